// The main window of wynFingerPrint as Qt 6 widgets: every control of the window, named and placed
// as the window keeps them. It shows the state of its TFRMFingerPrint and forwards what the user
// does to it; it holds no state of its own beyond the widgets.
#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "FFingerPrint.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace wyn::demo {

class TFRMFingerPrintView : public QWidget {
  Q_OBJECT

 public:
  // aServices may replace any of the view's own services (error box, waits, the program's end,
  // running commands...); those left empty are the view's.
  explicit TFRMFingerPrintView(TFormServices aServices = {}, QWidget* aParent = nullptr);
  ~TFRMFingerPrintView() override;

  TFRMFingerPrint& Form() { return *FForm; }

 private:
  void BuildWindow();
  void BuildStartPage(QWidget* aPage);
  void BuildPrivatePoolSensorPage(QWidget* aPage);
  void BuildSensorsPage(QWidget* aPage);
  void BuildDeleteTemplatePage(QWidget* aPage);
  void BuildEnrollPage(QWidget* aPage);
  QRadioButton* AddRadio(QWidget* aPage, TRadio aRadio, const QString& aCaption, int aLeft,
                         int aTop, int aWidth, bool aBold);
  // Runs a window event through the form's message-loop rules, then shows the result.
  void Handle(void (TFRMFingerPrint::*aHandler)(TObject*));
  void Refresh();
  void LoadPicture(const std::u16string& aPath);
  // Draws the enrollment's last capture on imgEnrollSample; clears it for an empty image.
  void ShowEnrollSample(const TwynFingerPrintImage& aImage);

  std::unique_ptr<TFRMFingerPrint> FForm;
  bool FRefreshing = false;
  std::size_t FLogShown = 0;

  QWidget* pnlLeft = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QLabel* lblLog = nullptr;
  QPushButton* btnPrevious = nullptr;
  QPushButton* btnNext = nullptr;
  QPlainTextEdit* memoLog = nullptr;
  QCheckBox* chkAsynchronous = nullptr;
  QLabel* imgFingerprint = nullptr;
  QComboBox* cboDeleteTemplateSubFactor = nullptr;
  QLineEdit* txtDeleteTemplateId = nullptr;
  QProgressBar* prgEnroll = nullptr;
  QLabel* lblEnrollPercent = nullptr;
  QLabel* imgEnrollSample = nullptr;
  std::uint64_t FEnrollSampleShown = 0;  // the form's picture generation on imgEnrollSample
  std::array<QRadioButton*, kRadioCount> FRadios{};
};

}  // namespace wyn::demo
