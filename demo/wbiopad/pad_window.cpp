#include "pad_window.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "pad_commands.h"

namespace wyn::demo {

namespace {

// The narrowest the message may be; its height follows from its text at this width.
constexpr int kResultWidth = 360;

QString Q(std::u16string_view s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

TFRMSensorPad::TFRMSensorPad(TRunProgram aRunProgram, QWidget* aParent)
    : QWidget(aParent),
      FRunProgram(std::move(aRunProgram)),
      FTool(SensorToolCommand(platform::ExecutablePath())) {
  setObjectName(QStringLiteral("FRMSensorPad"));
  setWindowTitle(QStringLiteral("Virtual sensor pad - wynBiometrics"));

  spnUnit = new QSpinBox(this);
  spnUnit->setObjectName(QStringLiteral("spnUnit"));
  // The lowest value follows the demo: it touches whichever unit an operation waits on.
  spnUnit->setRange(static_cast<int>(kWaitingUnit), std::numeric_limits<int>::max());
  spnUnit->setSpecialValueText(QStringLiteral("the waiting one"));
  spnUnit->setValue(static_cast<int>(kWaitingUnit));

  cboFinger = new QComboBox(this);
  cboFinger->setObjectName(QStringLiteral("cboFinger"));
  cboFinger->setEditable(true);
  for (std::u16string_view key : kFingerKeys) {
    cboFinger->addItem(Q(key));
  }
  btnTouch = new QPushButton(QStringLiteral("Touch"), this);
  btnTouch->setObjectName(QStringLiteral("btnTouch"));

  cboRejectDetail = new QComboBox(this);
  cboRejectDetail->setObjectName(QStringLiteral("cboRejectDetail"));
  for (const TRejectDetailName& detail : kRejectDetails) {
    cboRejectDetail->addItem(Q(detail.Name), QVariant::fromValue(detail.Detail));
  }
  btnBadTouch = new QPushButton(QStringLiteral("Bad touch"), this);
  btnBadTouch->setObjectName(QStringLiteral("btnBadTouch"));

  lblResult = new QLabel(this);
  lblResult->setObjectName(QStringLiteral("lblResult"));
  lblResult->setWordWrap(true);
  lblResult->setMinimumWidth(kResultWidth);
  lblResult->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ShowResult(QString());

  auto* form = new QFormLayout();
  form->addRow(QStringLiteral("Unit:"), spnUnit);
  auto* finger = new QHBoxLayout();
  finger->addWidget(cboFinger, 1);
  finger->addWidget(btnTouch);
  form->addRow(QStringLiteral("Finger:"), finger);
  auto* bad = new QHBoxLayout();
  bad->addWidget(cboRejectDetail, 1);
  bad->addWidget(btnBadTouch);
  form->addRow(QStringLiteral("Reject detail:"), bad);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(lblResult, 1);
  // The window never gets smaller than what its fields and the message need.
  layout->setSizeConstraint(QLayout::SetMinimumSize);

  connect(btnTouch, &QPushButton::clicked, this, [this] {
    const std::u16string key = cboFinger->currentText().toStdU16String();
    if (!IsUsableFingerKey(key)) {
      ShowResult(QStringLiteral(
          "Type a finger: up to 256 bytes of text, not starting with '-', without line breaks."));
      return;
    }
    Send(TouchCommandLine(FTool, static_cast<std::uint32_t>(spnUnit->value()), key));
  });
  connect(btnBadTouch, &QPushButton::clicked, this, [this] {
    Send(BadTouchCommandLine(FTool, static_cast<std::uint32_t>(spnUnit->value()),
                             cboRejectDetail->currentData().value<WINBIO_REJECT_DETAIL>()));
  });
}

void TFRMSensorPad::Send(const std::u16string& aCommandLine) {
  btnTouch->setEnabled(false);
  btnBadTouch->setEnabled(false);
  const TPadRun run = FRunProgram ? FRunProgram(aCommandLine) : RunSensorTool(aCommandLine);
  ShowResult(Q(TouchResultText(run.started, run.exitCode, aCommandLine, run.output)));
  btnTouch->setEnabled(true);
  btnBadTouch->setEnabled(true);
}

void TFRMSensorPad::ShowResult(const QString& aText) {
  lblResult->setText(aText);
  // The message gets the height it needs at the narrowest the window allows (never less than a
  // few lines): the layout then keeps the window at least that tall, so no message squeezes the
  // fields above it, however long its command line.
  const int lines = lblResult->fontMetrics().lineSpacing() * 5;
  lblResult->setMinimumHeight(std::max(lines, lblResult->heightForWidth(kResultWidth)));
}

TFRMSensorPad::TPadRun TFRMSensorPad::RunSensorTool(const std::u16string& aCommandLine) {
  // wbiosensor says which unit took the touch: its output is what the pad shows.
  const std::vector<std::u16string> args = platform::SplitCommandLine(aCommandLine);
  TPadRun run;
  if (args.empty()) {
    return run;
  }
  QStringList arguments;
  for (std::size_t i = 1; i < args.size(); ++i) {
    arguments << Q(args[i]);
  }
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(Q(args[0]), arguments);
  if (!process.waitForStarted()) {
    return run;
  }
  while (!process.waitForFinished(50)) {
    QCoreApplication::processEvents();  // the window keeps painting while a touch waits
  }
  run.started = process.exitStatus() == QProcess::NormalExit;
  run.exitCode = static_cast<std::uint32_t>(process.exitCode());
  run.output = QString::fromUtf8(process.readAll()).trimmed().toStdU16String();
  return run;
}

}  // namespace wyn::demo
