// wbiopad: a small window that touches the service's virtual sensor for people without a reader.
// Choose the unit and a finger (any text naming a physical finger; the same text always matches
// the same template) and press Touch, or choose a reject detail and press Bad touch.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "wyn/platform.h"

class QComboBox;
class QLabel;
class QPushButton;
class QString;
class QSpinBox;

namespace wyn::demo {

class TFRMSensorPad : public QWidget {
  Q_OBJECT

 public:
  // What running wbiosensor gave: whether it ran, its exit code and what it printed.
  struct TPadRun {
    bool started = false;
    std::uint32_t exitCode = 0;
    std::u16string output;
  };
  using TRunProgram = std::function<TPadRun(const std::u16string& aCommandLine)>;
  // aRunProgram runs a command line (default: RunSensorTool).
  explicit TFRMSensorPad(TRunProgram aRunProgram = {}, QWidget* aParent = nullptr);

 private:
  void Send(const std::u16string& aCommandLine);
  // Shows a message under the fields, growing the window when the message needs more room.
  void ShowResult(const QString& aText);
  // Runs the tool, letting the window's events run meanwhile, and keeps what it printed.
  static TPadRun RunSensorTool(const std::u16string& aCommandLine);

  TRunProgram FRunProgram;
  std::u16string FTool;
  QSpinBox* spnUnit = nullptr;
  QComboBox* cboFinger = nullptr;
  QComboBox* cboRejectDetail = nullptr;
  QPushButton* btnTouch = nullptr;
  QPushButton* btnBadTouch = nullptr;
  QLabel* lblResult = nullptr;
};

}  // namespace wyn::demo
