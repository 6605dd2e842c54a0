// wynFingerPrint: the fingerprint demonstration program of wynBiometrics.
#include <cstdio>
#include <cstring>

#include "application.h"

namespace {

// Answered before any window exists, so it works without a display (the man page is made from it).
constexpr char kHelp[] =
    "Usage: wynFingerPrint\n"
    "The fingerprint wizard of wynBiometrics: enroll, identify, verify, locate and delete\n"
    "fingers on the system pool or a private pool, and capture raw samples (administrators).\n"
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
