// Fuzz target: the bytes are an image (tape, raw or SIMH, recognised as the reader does), read
// from memory (the reader sees no file: the file layer is not what is fuzzed here), walked by
// List and by Extract into a fresh folder, and restored into a folder of its own
// (restored/, where folders are expected but no link, and the disk space used is bounded). Stops (aborts) on a sanitizer report, on
// an output name that would leave that folder, on a file or folder created anywhere in it but
// directly as a regular file, on anything created elsewhere in the fuzzer's temporary folder
// or in the current folder (which is an empty folder of its own), and on a walk whose reports,
// records or output grow faster than the image allows.
//
// Built with libFuzzer by scripts/fuzz; built with replay.cpp as a plain program, it runs the
// same checks on the seeds and on the inputs that once found a fault, as a test.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "platform/errors.h"
#include "platform/outdir.h"
#include "output/restoresink.h"
#include "reader/vms.h"
#include "sources/memory.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

class FuzzReader : public Tvms {
 public:
  FuzzReader(const uint8_t* data, size_t size, const std::string& name, const std::string& folder)
      : Tvms(std::make_unique<TMemorySource>(data, size), name), folder_(folder) {}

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
    if (!inside || leaf == "." || leaf == "..") Finding("output name leaves the image's folder: '" + w + "'");
  }

  uint64_t reports = 0;

 private:
  std::string folder_;
};

// The fuzzer's own temporary folder: work/ holds the output, cwd/ is the
// current folder, so that an output name without a folder would land there and be seen.
fs::path Root() {
  static const fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("quelmoray-fuzz-" + std::to_string(getpid()));
    fs::create_directories(p / "cwd");
    fs::current_path(p / "cwd");
    // Gone when the process ends normally; after a finding it stays for a look.
    std::atexit([] {
      std::error_code ec;
      fs::current_path(fs::temp_directory_path(ec), ec);
      fs::remove_all(fs::temp_directory_path(ec) / ("quelmoray-fuzz-" + std::to_string(getpid())), ec);
    });
    return p;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path dir = Root() / "work";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path image = dir / "image.mtd";  // the image's name: never written
  const std::string folder = dir.string() + "/";
  // List, Extract, and the walk of verify and restore: repair and the way back on.
  for (const int mode : {0, 1, 2}) {
    try {
      FuzzReader reader(data, size, image.string(), folder);
      try {
        if (mode == 2) {
          TWalkOptions options;
          options.repair = true;
          options.resync = true;
          reader.Walk(options);
        } else {
          mode == 1 ? reader.Extract() : reader.List();
        }
      } catch (const TError&) {
      }
      // Every report needs bytes of the image: a prefix (4), or a record header (16) inside
      // a record that the image holds, plus one last block at the end.
      if (reader.reports > size + 8)
        Finding(std::to_string(reader.reports) + " reports from " + std::to_string(size) + " bytes");
      // Each record walked takes 16 bytes at least of a data block that the image holds, and
      // each block is walked once.
      // The way back may read a block again from inside the one before it, behind its header:
      // blocks then begin 256 bytes apart at least, each of at most 65535 bytes.
      const uint64_t most = mode == 2 ? uint64_t{size} / 256 * 4096 + size / 8 + 8 : size / 8 + 8;
      if (reader.RecordsWalked() > most)
        Finding(std::to_string(reader.RecordsWalked()) + " records walked in " + std::to_string(size) + " bytes");
      reader.Destroy();
    } catch (const TError&) {
    }
  }
  const fs::path restored = dir / "restored";
  try {
    TOutputDir out(restored.string());
    const TRestoreSettings settings;
    uint64_t outcomes = 0;
    TRestoreSink sink(out, settings, [&](const TRestoreOutcome&) { ++outcomes; });
    FuzzReader reader(data, size, image.string(), folder);
    sink.Attach(reader);
    TWalkOptions options{TWalkMode::Data, &sink};
    options.repair = options.resync = true;
    try {
      reader.Walk(options);
      sink.End();
      sink.FinishFolders();
    } catch (const TError&) {
    }
    // Each outcome needs a file attribute record, of 16 bytes at least.
    if (outcomes > size / 16 + 8) Finding(std::to_string(outcomes) + " files restored from " + std::to_string(size) + " bytes");
    reader.Destroy();
  } catch (const TError&) {
  }
  uintmax_t used = 0;  // disk space: lost blocks are holes, which take none
  for (const auto& entry : fs::recursive_directory_iterator(restored)) {
    if (entry.is_symlink() || !(entry.is_regular_file() || entry.is_directory()))
      Finding("unexpected entry among the restored files: " + entry.path().string());
    struct stat st {};
    if (entry.is_regular_file() && stat(entry.path().c_str(), &st) == 0) used += static_cast<uintmax_t>(st.st_blocks) * 512;
  }
  if (used > 4096 * static_cast<uintmax_t>(size) + (uintmax_t{1} << 20))
    Finding(std::to_string(used) + " bytes of disk restored from " + std::to_string(size) + " bytes");
  fs::remove_all(restored);

  uintmax_t written = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.is_symlink())
      Finding("unexpected entry in the output folder: " + entry.path().string());
    written += entry.file_size();
  }
  // A data record yields at most its size plus a line end per two bytes; a record header
  // needs 16 bytes of the image, so output grows at most linearly with the image.
  if (written > 4096 * static_cast<uintmax_t>(size) + 65536 * 4)
    Finding(std::to_string(written) + " bytes written from " + std::to_string(size) + " bytes");
  for (const auto& entry : fs::directory_iterator(Root()))
    if (entry.path() != dir && entry.path() != Root() / "cwd")
      Finding("file created outside the output folder: " + entry.path().string());
  for (const auto& entry : fs::directory_iterator(Root() / "cwd"))
    Finding("file created in the current folder: " + entry.path().string());
  return 0;
}
