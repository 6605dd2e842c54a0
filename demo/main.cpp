// wynFingerPrint: the fingerprint demonstration program of wynBiometrics.
#include "application.h"

int main(int argc, char** argv) {
  return wyn::demo::RunFingerPrintApplication(argc, argv);
}
