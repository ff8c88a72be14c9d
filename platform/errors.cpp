/*
 * Turns system error numbers into short messages and throws them as typed exceptions, and holds
 * two text helpers, one parsing whole numbers and one ending messages. The message table and the
 * system's own wording have a Win32 and an errno form chosen at compile time, while the raising
 * functions below them are common to both. Numbers outside the table keep their value in the
 * message.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32
// The Win32 error codes that the file functions give, sorted as the errno values below are:
// the messages are those Windows programs have always shown for the first five codes.
std::string IOErrorMessage(int error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "File not found";
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE:
    case ERROR_DIRECTORY:
      return "Invalid filename";
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return "File access denied";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files";
    default:
      return "I/O error " + std::to_string(error);
  }
}

void RaiseClosedFile() { RaiseIOError(ERROR_INVALID_HANDLE); }

std::string SystemErrorText(int error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(error);
  // The system allocated this buffer, so it is freed here, after its text was copied into out.
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  return out;
}
#else
std::string IOErrorMessage(int error) {
  switch (error) {
    case ENOENT:
      return "File not found";
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return "Invalid filename";
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return "File access denied";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    default:
      return "I/O error " + std::to_string(error);
  }
}

// EBADF has no case in the table, so the message is the numbered "I/O error" form.
void RaiseClosedFile() { RaiseIOError(EBADF); }

std::string SystemErrorText(int error) { return std::strerror(error); }
#endif

void RaiseIOError(int error) { throw TIOError(error, IOErrorMessage(error)); }

void RaiseIOError(int error, const std::string& path) {
  TIOError e(error, IOErrorMessage(error));
  // The path travels only in the field; the message does not name it.
  e.path = path;
  throw e;
}

void RaiseReadBeyondEnd() { throw TIOError(TIOError::Kind::ReadBeyondEnd, "Read beyond end of file"); }

int32_t StrToInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t digits = i;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stopping here keeps value far from overflowing 64 bits. 2147483648 itself passes, as it is
    // valid behind a minus sign. The break leaves i on the last digit read, so the length test
    // below rejects the field.
    if (value > int64_t{INT32_MAX} + 1) break;
  }
  const int64_t signedValue = negative ? -value : value;
  // i == digits catches a blank field or a lone sign; i != text.size() catches what follows the
  // digits, as in "12 ", where i stops at 2 of 3.
  if (i == digits || i != text.size() || signedValue > INT32_MAX || signedValue < INT32_MIN)
    throw TConvertError("'" + text + "' is not a valid integer value");
  return static_cast<int32_t>(signedValue);
}

std::string WithFullStop(const std::string& message) {
  // The cast keeps bytes from 0x80 up from comparing as negative where char is signed. "?" gets a
  // full stop, "!" and ")" do not.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}
