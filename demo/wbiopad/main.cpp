// wbiopad: touches the virtual sensor of the biometric service through wbiosensor.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "pad_window.h"

namespace {

// Answered before any window exists, so it works without a display (the man page is made from it).
constexpr char kHelp[] =
    "Usage: wbiopad\n"
    "A pad for the biometric service's virtual sensors: pick a unit and a finger, then press\n"
    "Touch (or Bad touch) to put that finger on the sensor, as wbiosensor touch does.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this text and exit\n"
    "  --version      show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("wbiopad " WYN_VERSION);
    return 0;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("wbiopad"));
  wyn::demo::TFRMSensorPad pad;
  pad.show();
  return QApplication::exec();
}
