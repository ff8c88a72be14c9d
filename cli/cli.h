// What the commands of quelmoray-cli share: the program's name, names made safe for a
// terminal, the progress line, the usage error and the error that ends a command.
#pragma once

#include <string>
#include <vector>

#include <exception>

#include "platform/errors.h"
#include "reader/vms.h"

inline constexpr const char* kProgram = "quelmoray-cli";

// Windows-1252 bytes as UTF-8 for a terminal. Control characters (C0, DEL, and the C1 range
// that 0x81, 0x8D, 0x8F, 0x90, 0x9D stand for) are shown as \xHH, so that no stored name can
// send a control sequence to the terminal; a backslash is doubled so that the escapes stay
// unambiguous.
std::string ForTerminal(const std::string& text);

// A UTF-8 text (a path as the file system holds it, or a message naming one) for a terminal:
// its bytes kept, but control characters shown as \xHH.
std::string PathForTerminal(const std::string& text);

// Prints problem and the usage on standard error; returns the usage error's exit status, 2.
int Usage(const std::string& problem);

// The share of the image read, on standard error when it is a terminal: "\r 42%", shown
// when the percentage changes and cleared before any other line is printed.
class TProgress {
 public:
  TProgress();
  void Show(const Tvms& vms);
  void Clear();

 private:
  const bool enabled_;
  int shown_ = -1;
};

// Runs one command's work and turns the error that ends it into its line on standard error
// ("quelmoray-cli: FILE: " and the error box's text, FILE the file it is about: an output
// file, or else image) and exit status 1; a standard output that cannot be written is an
// error too. Returns work's status otherwise.
template <class Work>
int Guarded(Work&& work, const std::string& image = {});

int ReportFailure(const std::exception& e, const std::string& image);
int FlushOutput(int status);

// One line: "quelmoray-cli: FILE: " and the error box's text, FILE the error's own file or else
// image; "quelmoray-cli: " and the text alone where there is neither.
void PrintError(const TError& e, const std::string& image);

template <class Work>
int Guarded(Work&& work, const std::string& image) {
  int status = 0;
  try {
    status = work();
  } catch (const std::exception& e) {
    return ReportFailure(e, image);
  }
  return FlushOutput(status);
}
