// Runs the fuzz target's checks on files, without libFuzzer: every file named, and every file
// in every folder named, is one input. Used as a test on the seeds and on fuzz/regressions/,
// the inputs that once found a fault; a failed check aborts, which fails the test.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
#define QUELMORAY_REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELMORAY_REPLAY_ASAN 1
#endif
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
#if !defined(_WIN32) && !defined(QUELMORAY_REPLAY_ASAN)
  // An input that makes the reader take memory far beyond what its size calls for fails here as
  // it does under the fuzzer's memory limit: the address space is bounded, so that such an
  // allocation throws. (Not under the address sanitizer, which reserves terabytes of it.)
  constexpr rlim_t kAddressSpace = rlim_t{1536} << 20;
  const rlimit limit{kAddressSpace, kAddressSpace};
  setrlimit(RLIMIT_AS, &limit);
#endif
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path p = fs::absolute(argv[i]);  // the target changes the current folder
    if (!fs::exists(p)) continue;  // a folder with nothing kept in it yet
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) inputs.push_back(e.path());
    } else {
      inputs.push_back(p);
    }
  }
  for (const fs::path& p : inputs) {
    std::ifstream in(p, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::fprintf(stderr, "%s (%zu bytes)\n", p.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
