// Writes its arguments after the first, each followed by a NUL, to the file named by the first,
// so a test can see exactly what a started program received.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    return 3;
  }
  for (int i = 2; i < argc; ++i) {
    std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
  }
  return std::fclose(out) == 0 ? 0 : 4;
}
