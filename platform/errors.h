// Errors that end a running operation. The reader raises them; the window and the command
// line show their message. Inside the reader only the block source (reader/blocksource.cpp)
// and the walk (reader/walk.cpp) catch one, each to rethrow it unchanged: the block source
// after handing out the blocks it held when the image failed, the walk after noting the
// file the failure cut short.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Base of every error the reader raises: carries the message text, Windows-1252 bytes.
class TError : public std::runtime_error {
 public:
  explicit TError(const std::string& message) : std::runtime_error(message) {}
  // The file the error is about where it is not the image being read: an output file's path.
  std::string path;
};

// A failure of the image file or of an output file. `error` is the system's error number
// (errno on Linux, the Win32 error code on Windows), or 0 where no system call failed. `kind`
// tells the failures apart for the code that decides on them; the message is for people.
class TIOError : public TError {
 public:
  enum class Kind {
    System,         // a system call failed: error holds its number
    ReadBeyondEnd,  // the image ends inside a prefix, a record or a block
    Framing,        // a container's framing contradicts itself (a SIMH length pair that differs)
    BlockSize,      // a raw save set's block size outside what BACKUP writes
  };
  TIOError(int error, const std::string& message) : TError(message), error(error) {}
  TIOError(Kind kind, const std::string& message) : TError(message), error(0), kind(kind) {}
  int error;
  Kind kind = Kind::System;
};

// A label field that is not a whole number.
class TConvertError : public TError {
 public:
  explicit TConvertError(const std::string& message) : TError(message) {}
};

// The message for a system error number (errno, or on Windows the Win32 error code), by the
// table of the file layer:
// "File not found", "Invalid filename", "File access denied", "Too many open files",
// otherwise "I/O error %d".
std::string IOErrorMessage(int error);

// The system's own words for an error number ("No space left on device"), for reports that
// name what went wrong beside the file layer's message.
std::string SystemErrorText(int error);

// Raises the input/output error for `error` with its message.
[[noreturn]] void RaiseIOError(int error);
// The same, about the file at path (an output file).
[[noreturn]] void RaiseIOError(int error, const std::string& path);

// Raised for a read of an image file that is not open.
[[noreturn]] void RaiseClosedFile();

// Raised when the image ends inside a length prefix or a record.
[[noreturn]] void RaiseReadBeyondEnd();

// Converts a label field to a whole number: leading blanks and one sign are allowed in
// front of the digits; a blank field, a blank or any other character behind the digits,
// or a number outside 32 bits fails with "'%s' is not a valid integer value", quoting
// the field as it stands.
int32_t StrToInt(const std::string& text);

// The text the error box shows: the message with a full stop added when its last character
// has a code above that of "."; a message ending in "." or a lower code is left as it is.
std::string WithFullStop(const std::string& message);
