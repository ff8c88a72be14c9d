/*
 * Makes text and errors fit for a terminal and settles a command's exit status. Guarded calls
 * ReportFailure when the work throws and FlushOutput when it returns. TProgress remembers in
 * shown_ what it last drew, which lets Show skip repeats and Clear do nothing when no percentage
 * is showing.
 */
#include "cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/console.h"
#include "platform/codepage.h"
#include "platform/errors.h"

std::string ForTerminal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t run = 0;  // start of the bytes not yet converted
  auto flush = [&](size_t end) {
    if (end > run) out += Windows1252ToUtf8(text.substr(run, end - run));
    // Steps past the byte at end, which is written as an escape instead: for a, 0x07, b the flush
    // at 1 converts a and sets run to 2, so the last flush converts b alone.
    run = end + 1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    const char32_t cp = Windows1252ToUnicode(b);
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      flush(i);
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else if (cp == '\\') {
      flush(i);
      out += "\\\\";
    }
  }
  flush(text.size());
  return out;
}

TProgress::TProgress() : enabled_(ErrorIsTerminal()) {}

void TProgress::Show(const Tvms& vms) {
  if (!enabled_) return;
  const TImageSource::TProgress progress = vms.tape->Progress();
  if (progress.total == 0) return;
  // Capping done at total keeps the figure at 100 or below; 1 of 3 gives 33.
  const int percent = static_cast<int>(std::min(progress.done, progress.total) * 100 / progress.total);
  if (percent == shown_) return;
  std::fflush(stdout);
  std::fprintf(stderr, "\r%3d%%", percent);
  shown_ = percent;
}

void TProgress::Clear() {
  if (shown_ < 0) return;
  ClearProgressLine();
  shown_ = -1;
}

std::string PathForTerminal(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    // Bytes from 0x80 up pass unchanged, since escaping them would break UTF-8 sequences.
    if (b < 0x20 || b == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out;
}

void PrintError(const TError& e, const std::string& image) {
  const std::string& file = e.path.empty() ? image : e.path;
  const std::string text = ForTerminal(WithFullStop(e.what()));
  if (file.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  } else {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, PathForTerminal(file).c_str(), text.c_str());
  }
}

int ReportFailure(const std::exception& e, const std::string& image) {
  // Output still buffered goes out ahead of the error line.
  std::fflush(stdout);
  if (const auto* error = dynamic_cast<const TError*>(&e)) {
    PrintError(*error, image);
  } else {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
  }
  return 1;
}

int FlushOutput(int status) {
  // Buffered output may fail only when flushed, so even a status of 0 can become 1 here.
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s: cannot write the output: %s\n", kProgram, std::strerror(errno));
    return 1;
  }
  return status;
}
