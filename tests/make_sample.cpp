// Writes the bundled sample image. From the project folder:
//   ninja -C build make_sample && build/tests/make_sample sample/sample.mtd
#include <cstdio>
#include <exception>

#include "support/sample.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT\n");
    return 2;
  }
  try {
    sample::SaveSet().WriteTape(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
