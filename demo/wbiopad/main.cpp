// wbiopad: touches the virtual sensor of the biometric service through wbiosensor.
#include <QApplication>

#include "pad_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("wbiopad"));
  wyn::demo::TFRMSensorPad pad;
  pad.show();
  return QApplication::exec();
}
