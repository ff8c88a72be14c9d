// Wraps a raw save set as a tape image, as the corpus tests do in memory: for the comparison of
// the Windows command line with the Linux one (tests/windows/cli_corpus).
//   wrap_image RAW TAPE
#include <cstdio>
#include <exception>

#include "support/tapewriter.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wrap_image RAW TAPE\n");
    return 2;
  }
  try {
    const tw::Bytes raw = tw::ReadFile(argv[1]);
    tw::WriteFile(argv[2], tw::WrapSaveSet(raw, tw::RawBlockSize(raw)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wrap_image: %s\n", e.what());
    return 1;
  }
  return 0;
}
