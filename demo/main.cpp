// wynFingerPrint: the fingerprint demonstration program of wynBiometrics.
#include <cstdio>
#include <cstring>

#include "application.h"

namespace {

// Answered before any window exists, so it works without a display (the man page is made from it).
constexpr char kHelp[] =
    "Usage: wynFingerPrint\n"
    "The fingerprint wizard of wynBiometrics. On the system pool or a private pool it enrolls\n"
    "a finger, identifies the finger on a sensor, locates the sensor that is touched and\n"
    "deletes a template (by GUID or SID and finger); it captures raw samples (administrators)\n"
    "and creates, opens or rebuilds a private pool's storage (administrators; creating and\n"
    "rebuilding restart the biometric service and end the program).\n"
    "\n"
    "The log names the sensor an operation waits on and the sensor that read the finger. On\n"
    "a machine without a reader, wbiopad touches the service's virtual sensors.\n"
    "\n"
    "Example: System Sensor Pool, Next, Enroll, Next, pick a finger, Next, then touch the\n"
    "sensor the log names (wbiopad: Touch) until the enrollment is complete.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this text and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "The private pool's database id is read from wynFingerPrint.ini beside the program\n"
    "(section STORAGE, key DatabaseId).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("wynFingerPrint " WYN_VERSION);
    return 0;
  }
  return wyn::demo::RunFingerPrintApplication(argc, argv);
}
