// Fuzz target: the bytes are a tape image, walked by List and by Extract into a fresh
// folder. Stops (aborts) on a sanitizer report, on an output name that would leave that
// folder, on a file or folder created anywhere in it but directly as a regular file, and on a
// walk whose reports or output grow faster than the image allows.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "reader/vms.h"

namespace fs = std::filesystem;

namespace {

class FuzzReader : public Tvms {
 public:
  FuzzReader(const std::string& name, const std::string& folder) : Tvms(name), folder_(folder) {}

  void DoMessage(const std::string&) override { ++reports; }
  void DoSummary() override { ++reports; }
  void DoBlock() override { ++reports; }
  void DoFile() override {
    ++reports;
    const std::string& w = fil.winname;
    if (w.empty()) return;
    // Every output file lies directly in the image's folder and is not the folder itself.
    const bool inside = w.size() > folder_.size() && w.compare(0, folder_.size(), folder_) == 0 &&
                        w.find('/', folder_.size()) == std::string::npos;
    const std::string leaf = inside ? w.substr(folder_.size()) : std::string();
    if (!inside || leaf == "." || leaf == "..") {
      std::fprintf(stderr, "output name leaves the image's folder: '%s'\n", w.c_str());
      std::abort();
    }
  }

  uint64_t reports = 0;

 private:
  std::string folder_;
};

fs::path Root() {
  static const fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("quelmoray-fuzz-" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path dir = Root() / "work";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path image = dir / "image.mtd";
  {
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::string folder = dir.string() + "/";
  for (const bool extract : {false, true}) {
    try {
      FuzzReader reader(image.string(), folder);
      try {
        extract ? reader.Extract() : reader.List();
      } catch (const TError&) {
      }
      // Every report needs bytes of the image: a prefix (4), or a record header (16) inside
      // a record that the image holds, plus one last block at the end.
      if (reader.reports > size + 8) {
        std::fprintf(stderr, "%llu reports from %zu bytes\n",
                     static_cast<unsigned long long>(reader.reports), size);
        std::abort();
      }
      reader.Destroy();
    } catch (const TError&) {
    }
  }
  uintmax_t written = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.is_symlink()) {
      std::fprintf(stderr, "unexpected entry in the output folder: %s\n", entry.path().c_str());
      std::abort();
    }
    if (entry.path() != image) written += entry.file_size();
  }
  // A data record yields at most its size plus a line end per two bytes; a record header
  // needs 16 bytes of the image, so output grows at most linearly with the image.
  if (written > 4096 * static_cast<uintmax_t>(size) + 65536 * 4) {
    std::fprintf(stderr, "%ju bytes written from %zu bytes\n", written, size);
    std::abort();
  }
  for (const auto& entry : fs::directory_iterator(Root())) {
    if (entry.path() != dir) {
      std::fprintf(stderr, "file created outside the output folder: %s\n", entry.path().c_str());
      std::abort();
    }
  }
  return 0;
}
