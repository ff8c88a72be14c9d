// verify: a stand-in until the block checks are built.
#include <cstdio>

#include "cli/commands.h"

int RunVerify(TContainer format, const std::vector<std::string>& images) {
  (void)format;
  (void)images;
  std::fputs("verify: not built yet\n", stderr);
  return 1;
}
