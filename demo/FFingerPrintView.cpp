#include "FFingerPrintView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>

#include "application.h"
#include "pictures.h"

namespace wyn::demo {

namespace {

constexpr int kClientWidth = 1056;
constexpr int kClientHeight = 683;
constexpr int kMargin = 3;

QString Q(std::u16string_view s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

QFont WindowFont(int aPixels, bool aBold) {
  QFont font(WindowFontFamily());
  font.setPixelSize(aPixels);
  font.setBold(aBold);
  return font;
}

QLabel* AddLabel(QWidget* aParent, const char* aName, const QString& aCaption, const QRect& aPlace,
                 bool aWrap = false) {
  auto* label = new QLabel(aCaption, aParent);
  label->setObjectName(QString::fromLatin1(aName));
  label->setGeometry(aPlace);
  label->setWordWrap(aWrap);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QWidget* AddPanel(QWidget* aParent, const char* aName, const QRect& aPlace) {
  auto* panel = new QWidget(aParent);
  panel->setObjectName(QString::fromLatin1(aName));
  panel->setGeometry(aPlace);
  return panel;
}

QColor ToQColor(TColor c) {
  return QColor(c.Red, c.Green, c.Blue);
}

}  // namespace

TFRMFingerPrintView::TFRMFingerPrintView(TFormServices aServices, QWidget* aParent)
    : QWidget(aParent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  BuildWindow();

  TFormServices services = std::move(aServices);
  if (!services.ProcessMessages) {
    services.ProcessMessages = [] { QCoreApplication::processEvents(); };
  }
  if (!services.ShowErrorBox) {
    services.ShowErrorBox = [this](const std::u16string& aText) {
      QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), Q(aText),
                      QMessageBox::Ok, this);
      box.exec();
    };
  }
  if (!services.PostToUiThread) {
    services.PostToUiThread = [](std::function<void()> aCall) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(aCall),
                                Qt::QueuedConnection);
    };
  }
  if (!services.LoadPicture) {
    services.LoadPicture = [this](const std::u16string& aPath) { LoadPicture(aPath); };
  }
  auto changed = std::move(services.Changed);
  services.Changed = [this, changed] {
    Refresh();
    if (changed) {
      changed();
    }
  };
  FForm = std::make_unique<TFRMFingerPrint>(std::move(services));
  Refresh();
}

TFRMFingerPrintView::~TFRMFingerPrintView() {
  // The form first: it unassigns its components' events while the widgets still exist.
  FForm.reset();
}

void TFRMFingerPrintView::BuildWindow() {
  setObjectName(QStringLiteral("FRMFingerPrint"));
  setWindowTitle(QStringLiteral("Fingerprint Demo Application - wynBiometrics"));
  setFixedSize(kClientWidth, kClientHeight);
  setFont(WindowFont(11, false));
  setAutoFillBackground(true);
  QPalette buttonFace = palette();
  buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
  setPalette(buttonFace);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }

  // The branding column.
  pnlLeft = AddPanel(this, "pnlLeft", QRect(0, 0, 137, kClientHeight));
  QLabel* image1 = AddLabel(pnlLeft, "Image1", QString(), QRect(3, 3, 125, 128));
  image1->setPixmap(DrawLogo(QSize(125, 128)));
  QLabel* label6 = AddLabel(pnlLeft, "Label6", QStringLiteral("Wynetic"), QRect(14, 568, 120, 26));
  label6->setFont(WindowFont(21, true));
  QLabel* label10 =
      AddLabel(pnlLeft, "Label10", QStringLiteral("wynBiometrics"), QRect(14, 599, 120, 20));
  label10->setFont(WindowFont(16, true));
  QLabel* label11 =
      AddLabel(pnlLeft, "Label11", QStringLiteral("www.wynetic.com"), QRect(14, 624, 120, 17));
  label11->setFont(WindowFont(13, false));
  QPalette blue = label11->palette();
  blue.setColor(QPalette::WindowText, Qt::blue);
  label11->setPalette(blue);

  // Pages, status line and buttons above; the log below.
  const int left = 137 + kMargin;
  QWidget* panel2 =
      AddPanel(this, "Panel2",
               QRect(left, kMargin, kClientWidth - left - kMargin, kClientHeight - 2 * kMargin));
  QWidget* panel1 = AddPanel(panel2, "Panel1", QRect(0, 0, panel2->width(), 365));

  PageControl1 = new QTabWidget(panel1);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  PageControl1->setGeometry(0, 0, panel1->width(), 320);
  PageControl1->tabBar()->hide();  // the pages are reached with Next and Previous only
  const char* const pageNames[] = {"tabStart", "tabPrivatePoolSensor", "tabSensors",
                                   "tabDeleteTemplate", "tabEnroll"};
  const char* const pageCaptions[] = {"Start", "Private Pool Sensor", "Sensors", "Delete Template",
                                      "Enroll"};
  QWidget* pages[5];
  for (int i = 0; i < 5; ++i) {
    pages[i] = new QWidget();
    pages[i]->setObjectName(QString::fromLatin1(pageNames[i]));
    PageControl1->addTab(pages[i], QString::fromLatin1(pageCaptions[i]));
  }
  BuildStartPage(pages[0]);
  BuildPrivatePoolSensorPage(pages[1]);
  BuildSensorsPage(pages[2]);
  BuildDeleteTemplatePage(pages[3]);
  BuildEnrollPage(pages[4]);

  lblLog = AddLabel(panel1, "lblLog", QStringLiteral("Select an option"), QRect(89, 331, 729, 22));
  lblLog->setFont(WindowFont(16, true));
  lblLog->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  btnPrevious = new QPushButton(QStringLiteral("Previous"), panel1);
  btnPrevious->setObjectName(QStringLiteral("btnPrevious"));
  btnPrevious->setGeometry(8, 327, 75, 25);
  btnPrevious->setEnabled(false);
  connect(btnPrevious, &QPushButton::clicked, this,
          [this] { Handle(&TFRMFingerPrint::btnPreviousClick); });

  btnNext = new QPushButton(QStringLiteral("Next"), panel1);
  btnNext->setObjectName(QStringLiteral("btnNext"));
  btnNext->setGeometry(824, 327, 75, 25);
  connect(btnNext, &QPushButton::clicked, this, [this] { Handle(&TFRMFingerPrint::btnNextClick); });

  QWidget* pnlLog = AddPanel(panel2, "pnlLog",
                             QRect(kMargin, 365 + kMargin, panel2->width() - 2 * kMargin,
                                   panel2->height() - 365 - 2 * kMargin));
  memoLog = new QPlainTextEdit(pnlLog);
  memoLog->setObjectName(QStringLiteral("memoLog"));
  memoLog->setGeometry(kMargin, kMargin, pnlLog->width() - 2 * kMargin,
                       pnlLog->height() - 2 * kMargin);
  memoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
}

QRadioButton* TFRMFingerPrintView::AddRadio(QWidget* aPage, TRadio aRadio, const QString& aCaption,
                                            int aLeft, int aTop, int aWidth, bool aBold) {
  auto* radio = new QRadioButton(aCaption, aPage);
  radio->setObjectName(Q(RadioName(aRadio)));
  radio->setGeometry(aLeft, aTop, aWidth, aCaption.isEmpty() ? 17 : 19);
  radio->setAutoExclusive(false);  // the form decides which button of a page is selected
  if (aBold) {
    radio->setFont(WindowFont(11, true));
  }
  connect(radio, &QRadioButton::clicked, this, [this, aRadio] { FForm->CheckRadio(aRadio); });
  FRadios[static_cast<std::size_t>(aRadio)] = radio;
  return radio;
}

void TFRMFingerPrintView::BuildStartPage(QWidget* aPage) {
  AddLabel(
      aPage, "Label7",
      QStringLiteral("The Windows Biometric Service groups the biometric units of the computer "
                     "into sensor pools. Pools let the same sensors serve Windows sign-in as "
                     "well as the sign-in schemes and devices of other vendors."),
      QRect(16, 10, 860, 44), true);
  AddRadio(aPage, TRadio::optSystemSensorPool, QStringLiteral("System Sensor Pool"), 16, 64, 200,
           true);
  AddLabel(aPage, "Label8",
           QStringLiteral("The system pool holds the shared units that serve Windows "
                          "authentication and every client that ties a template to an account "
                          "(SID)."),
           QRect(230, 64, 640, 44), true);
  AddRadio(aPage, TRadio::optPrivateSensorPool, QStringLiteral("Private Sensor Pool"), 16, 116, 200,
           true);
  AddLabel(aPage, "Label9",
           QStringLiteral("A private pool reserves units for one application, for its own "
                          "authentication methods and for vendor-specific control commands."),
           QRect(230, 116, 640, 44), true);
  AddRadio(aPage, TRadio::optCaptureSample, QStringLiteral("Capture Raw Sample"), 16, 168, 200,
           true);
  AddLabel(aPage, "Label14", QStringLiteral("Application captures raw biometric data"),
           QRect(230, 168, 400, 17));

  imgFingerprint = AddLabel(aPage, "imgFingerprint", QString(), QRect(432, 188, 89, 65));
  imgFingerprint->setScaledContents(false);
  imgFingerprint->setAlignment(Qt::AlignCenter);

  chkAsynchronous = new QCheckBox(QStringLiteral("Asynchronous"), aPage);
  chkAsynchronous->setObjectName(QStringLiteral("chkAsynchronous"));
  chkAsynchronous->setGeometry(16, 268, 200, 19);
  connect(chkAsynchronous, &QCheckBox::clicked, this, [this](bool aChecked) {
    FForm->SetAsynchronousChecked(aChecked);
    Handle(&TFRMFingerPrint::chkAsynchronousClick);
  });
  AddLabel(aPage, "Label18", QStringLiteral("Events will be processed Asynchronously"),
           QRect(230, 268, 400, 17));
}

void TFRMFingerPrintView::BuildPrivatePoolSensorPage(QWidget* aPage) {
  AddLabel(aPage, "Label4",
           QStringLiteral("A private pool is a set of biometric units reserved for one client "
                          "application. It supports the application's own authentication methods "
                          "and vendor-specific control commands."),
           QRect(16, 10, 860, 30), true);
  AddLabel(aPage, "Label5",
           QStringLiteral("Private pools serve authentication that does not go through Windows "
                          "sign-in and give vendor-defined access to the hardware. There can be as "
                          "many private pools as there are biometric units."),
           QRect(16, 46, 860, 44), true);
  AddRadio(aPage, TRadio::optCreateStorage,
           QStringLiteral("Create Storage (* requires admin privileges)"), 16, 110, 400, true);
  AddRadio(aPage, TRadio::optOpenStorage, QStringLiteral("Open Storage"), 16, 140, 400, true);
  AddRadio(aPage, TRadio::optRebuildStorage,
           QStringLiteral("Rebuild Storage (* requires admin privileges)"), 16, 170, 400, true);
}

void TFRMFingerPrintView::BuildSensorsPage(QWidget* aPage) {
  AddLabel(aPage, "Label12",
           QStringLiteral("The following methods show how to enroll a biometric template, identify "
                          "a sample, delete a template and locate sensor."),
           QRect(16, 10, 860, 17));
  struct Row {
    TRadio radio;
    const char* caption;
    const char* label;
    const char* description;
  };
  const Row rows[] = {
      {TRadio::optIdentify, "Identify Sample", "Label1",
       "Captures a biometric sample and determines whether it matches an existing biometric "
       "template"},
      {TRadio::optEnroll, "Enroll", "Label2",
       "Captures a biometric sample and adds it to a template"},
      {TRadio::optLocate, "Locate Sensor", "Label3",
       "Retrieves the ID number of a biometric unit selected interactively by a user"},
      {TRadio::optDeleteTemplate, "Delete Template", "Label15", "Deletes a biometric template"},
  };
  int top = 44;
  for (const Row& row : rows) {
    AddRadio(aPage, row.radio, QString::fromLatin1(row.caption), 16, top, 160, true);
    AddLabel(aPage, row.label, QString::fromLatin1(row.description), QRect(190, top + 1, 680, 17));
    top += 40;
  }
}

void TFRMFingerPrintView::BuildDeleteTemplatePage(QWidget* aPage) {
  AddLabel(aPage, "Label16", QStringLiteral("Select a Finger:"), QRect(16, 16, 200, 17));
  cboDeleteTemplateSubFactor = new QComboBox(aPage);
  cboDeleteTemplateSubFactor->setObjectName(QStringLiteral("cboDeleteTemplateSubFactor"));
  cboDeleteTemplateSubFactor->setGeometry(16, 34, 320, 21);
  cboDeleteTemplateSubFactor->setEditable(false);
  for (std::u16string_view item : kSubFactorItems) {
    cboDeleteTemplateSubFactor->addItem(Q(item));
  }
  connect(cboDeleteTemplateSubFactor, &QComboBox::activated, this,
          [this](int aIndex) { FForm->SetDeleteTemplateSubFactorIndex(aIndex); });

  AddLabel(aPage, "Label17", QStringLiteral("Introduce GUID or SID"), QRect(16, 70, 200, 17));
  txtDeleteTemplateId = new QLineEdit(aPage);
  txtDeleteTemplateId->setObjectName(QStringLiteral("txtDeleteTemplateId"));
  txtDeleteTemplateId->setGeometry(16, 88, 320, 21);
  connect(txtDeleteTemplateId, &QLineEdit::textEdited, this,
          [this](const QString& aText) { FForm->SetDeleteTemplateId(aText.toStdU16String()); });

  AddRadio(aPage, TRadio::optGUID, QStringLiteral("GUID"), 16, 124, 100, false);
  AddRadio(aPage, TRadio::optSID, QStringLiteral("SID"), 16, 148, 100, false);
}

void TFRMFingerPrintView::BuildEnrollPage(QWidget* aPage) {
  AddLabel(aPage, "Label13",
           QStringLiteral("Select a finger and press Next to start the enrollment sequence, finger "
                          "swipes will be captured on the sensor and if successful, template will "
                          "be saved in the store."),
           QRect(16, 8, 870, 30), true);
  QLabel* image2 = AddLabel(aPage, "Image2", QString(), QRect(192, 38, 233, 233));
  image2->setAlignment(Qt::AlignCenter);
  image2->setPixmap(DrawHand(false, 233));
  QLabel* image3 = AddLabel(aPage, "Image3", QString(), QRect(472, 38, 233, 233));
  image3->setPixmap(DrawHand(true, 233));

  struct Tip {
    TRadio radio;
    int left;
    int top;
  };
  const Tip tips[] = {
      {TRadio::optLH_LITTLE_FINGER, 226, 90}, {TRadio::optLH_RING_FINGER, 259, 64},
      {TRadio::optLH_MIDDLE_FINGER, 293, 48}, {TRadio::optLH_INDEX_FINGER, 326, 64},
      {TRadio::optLH_THUMB, 374, 134},        {TRadio::optRH_THUMB, 508, 134},
      {TRadio::optRH_INDEX_FINGER, 556, 64},  {TRadio::optRH_MIDDLE_FINGER, 591, 48},
      {TRadio::optRH_RING_FINGER, 624, 64},   {TRadio::optRH_LITTLE_FINGER, 658, 90},
  };
  for (const Tip& tip : tips) {
    AddRadio(aPage, tip.radio, QString(), tip.left, tip.top, 17, false);
  }

  prgEnroll = new QProgressBar(aPage);
  prgEnroll->setObjectName(QStringLiteral("prgEnroll"));
  prgEnroll->setGeometry(192, 280, 513, 18);
  prgEnroll->setFormat(QStringLiteral("%v of %m good samples"));
  prgEnroll->setVisible(false);
  lblEnrollPercent = AddLabel(aPage, "lblEnrollPercent", QString(), QRect(712, 280, 190, 18));
  lblEnrollPercent->setFont(WindowFont(11, true));
  lblEnrollPercent->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);  // level with the bar's text
  lblEnrollPercent->setVisible(false);

  // The last capture, beside the right hand, as the Start page shows a raw sample.
  imgEnrollSample = AddLabel(aPage, "imgEnrollSample", QString(), QRect(720, 38, 180, 233));
  imgEnrollSample->setAlignment(Qt::AlignCenter);
}

void TFRMFingerPrintView::Handle(void (TFRMFingerPrint::*aHandler)(TObject*)) {
  FForm->HandleEvent([this, aHandler] { (FForm.get()->*aHandler)(nullptr); });
}

void TFRMFingerPrintView::LoadPicture(const std::u16string& aPath) {
  // Read through QImage: QPixmap::load caches by file name and time stamp, and would show the
  // previous capture again when the file is rewritten within the same second.
  QImage picture;
  if (!picture.load(Q(aPath), "BMP")) {
    throw Exception(u"Cannot load the picture \"" + aPath + u"\"");
  }
  // The whole sample, scaled into the box with its proportions kept, centred.
  imgFingerprint->setPixmap(QPixmap::fromImage(
      picture.scaled(imgFingerprint->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TFRMFingerPrintView::ShowEnrollSample(const TwynFingerPrintImage& aImage) {
  if (aImage.Pixels.empty() || aImage.Pixels.size() != std::size_t{aImage.Width} * aImage.Height) {
    imgEnrollSample->clear();
    return;
  }
  const QImage picture(aImage.Pixels.data(), static_cast<int>(aImage.Width),
                       static_cast<int>(aImage.Height), static_cast<qsizetype>(aImage.Width),
                       QImage::Format_Grayscale8);
  // Scaled into the box with its proportions kept; the scaled copy owns its pixels.
  imgEnrollSample->setPixmap(QPixmap::fromImage(
      picture.scaled(imgEnrollSample->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TFRMFingerPrintView::Refresh() {
  if (!FForm || FRefreshing) {
    return;
  }
  FRefreshing = true;
  const TFRMFingerPrint& form = *FForm;
  PageControl1->setCurrentIndex(static_cast<int>(form.ActivePage()));
  for (std::size_t i = 0; i < kRadioCount; ++i) {
    const TRadioState& state = form.Radio(static_cast<TRadio>(i));
    FRadios[i]->setChecked(state.Checked);
    FRadios[i]->setEnabled(state.Enabled);
  }
  chkAsynchronous->setChecked(form.chkAsynchronousChecked());
  cboDeleteTemplateSubFactor->setCurrentIndex(form.cboDeleteTemplateSubFactorIndex());
  const QString id = Q(form.txtDeleteTemplateIdText());
  if (txtDeleteTemplateId->text() != id) {
    txtDeleteTemplateId->setText(id);
  }
  btnPrevious->setEnabled(form.btnPreviousEnabled());

  lblLog->setText(Q(form.lblLogCaption()));
  QPalette status = lblLog->palette();
  status.setColor(QPalette::WindowText, ToQColor(form.lblLogColor()));
  lblLog->setPalette(status);

  const auto& lines = form.memoLogLines();
  for (; FLogShown < lines.size(); ++FLogShown) {
    memoLog->appendPlainText(Q(lines[FLogShown]));
  }

  const TEnrollProgress& progress = form.EnrollProgress();
  prgEnroll->setVisible(progress.Visible);
  lblEnrollPercent->setVisible(progress.Visible);
  if (progress.Visible) {
    prgEnroll->setRange(0, progress.Max);
    prgEnroll->setValue(progress.Position);
    lblEnrollPercent->setText(Q(EnrollPercentText(progress.Percent)));
  }
  if (form.imgEnrollSampleGeneration() != FEnrollSampleShown) {
    FEnrollSampleShown = form.imgEnrollSampleGeneration();
    ShowEnrollSample(form.imgEnrollSample());
  }
  FRefreshing = false;
}

}  // namespace wyn::demo
