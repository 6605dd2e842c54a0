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
    "Touch (or Bad touch) to put that finger on the sensor, as wbiosensor touch does. The pad\n"
    "then says which unit took the touch.\n"
    "\n"
    "Unit:\n"
    "  the waiting one  the unit an operation waits on now. When several wait (an identify on\n"
    "                   the system pool waits on all of them), one that holds the finger's\n"
    "                   template: prints enrolled on a virtual sensor match only on virtual\n"
    "                   sensors, those of an image reader only on image readers.\n"
    "  1, 2, ...        that unit (wbio units lists them; the demo's log names the one it\n"
    "                   waits on). A touch nothing waits for is refused and not kept.\n"
    "\n"
    "Finger:\n"
    "  any text         names a finger; the same text is the same finger.\n"
    "\n"
    "Example: enroll in wynFingerPrint, keep \"the waiting one\", pick RH_INDEX_FINGER and\n"
    "press Touch once per swipe the demo asks for.\n"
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
