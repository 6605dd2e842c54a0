// A program for the process tests: waits the milliseconds given second (if any), then ends with
// the exit code given first (any 32-bit value).
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) {
    return 2;
  }
  if (argc > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(argv[2], nullptr, 10)));
  }
  return static_cast<int>(std::strtoul(argv[1], nullptr, 10));
}
