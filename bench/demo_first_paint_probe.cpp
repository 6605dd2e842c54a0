// wynFingerPrint exactly as it starts, except that once its window has been painted for the first
// time it prints the moment (CLOCK_MONOTONIC, nanoseconds) on standard output and ends.
#include <QCoreApplication>
#include <cstdio>
#include <ctime>

#include "application.h"

int main(int argc, char** argv) {
  wyn::demo::TApplicationOptions options;
  options.AfterFirstPaint = [](QWidget&) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
    QCoreApplication::quit();
  };
  return wyn::demo::RunFingerPrintApplication(argc, argv, options);
}
