// The file layer on Windows: the image and output files through the Win32 file functions, with
// the names in UTF-8 given to the "W" functions. Error numbers are Win32 error codes; the
// messages are the same as on Linux (platform/errors.cpp).
#include "platform/file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace {

// A name the system can take, or the error for one it cannot: an empty name, a NUL in it, or
// bytes that are not UTF-8 name no file.
std::wstring SystemName(const std::string& name) {
  std::wstring wide;
  if (!win32::Widen(name, wide)) RaiseIOError(ERROR_INVALID_NAME);
  return win32::LongPath(std::move(wide));
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// One ReadFile at a given offset. With an OVERLAPPED offset on a handle opened for
// synchronous reading the call waits for the bytes and moves nothing but its own position,
// so Peek and the read-ahead do not disturb each other. The end of the file reads as 0 bytes.
bool ReadAtOffset(HANDLE h, uint64_t at, uint8_t* dst, size_t n, size_t& got) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  DWORD read = 0;
  const DWORD ask = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  got = 0;
  if (!ReadFile(h, dst, ask, &read, &where)) return GetLastError() == ERROR_HANDLE_EOF;
  got = read;
  return true;
}

// The file's identity: its volume and its index on the volume.
TFileId IdOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return {};
  return {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

}  // namespace

TImageFile::~TImageFile() {
  StopReading();
  if (fd_ >= 0) _close(fd_);
}

void TImageFile::Open(const std::string& name) {
  if (name.empty()) throw TIOError(ERROR_FILE_NOT_FOUND, "No tape image file name given");
  const std::wstring wide = SystemName(name);
  // Others may read and write the image meanwhile, as with the C library's own open.
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) RaiseIOError(static_cast<int>(GetLastError()));
  // The image's end is its size: a console, a pipe or a device (NUL, COM1) has none, so an
  // image read from one would end before its first record. Such a file is refused, as a folder
  // is by CreateFileW itself.
  LARGE_INTEGER size{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    RaiseIOError(ERROR_ACCESS_DENIED);
  }
  if (!GetFileSizeEx(h, &size)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    RaiseIOError(static_cast<int>(err));
  }
  // The C library's descriptor owns the handle from here on: the class keeps one int.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    RaiseIOError(ERROR_TOO_MANY_OPEN_FILES);
  }
  fd_ = fd;
  id_ = IdOf(h);
  StartReading(static_cast<uint64_t>(size.QuadPart));
}

void TImageFile::Close() {
  StopReading();
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (_close(fd) != 0) RaiseIOError(ERROR_INVALID_HANDLE);
}

size_t TImageFile::ReadAt(uint64_t at, uint8_t* dst, size_t n) {
  size_t got = 0;
  if (!ReadAtOffset(HandleOf(fd_), at, dst, n, got)) RaiseIOError(static_cast<int>(GetLastError()));
  return got;
}

size_t TImageFile::Peek(uint64_t at, uint8_t* dst, size_t n) const {
  if (fd_ < 0 || at >= size_) return 0;
  if (n > size_ - at) n = static_cast<size_t>(size_ - at);
  size_t done = 0;
  while (done < n) {
    size_t got = 0;
    if (!ReadAtOffset(HandleOf(fd_), at + done, dst + done, n - done, got) || got == 0) break;
    done += got;
  }
  return done;
}

TOutputFolder::~TOutputFolder() = default;

// Windows opens no file relative to a folder handle: the folder is checked once while it stays
// the same, and each name is opened by its whole path (made long-path safe, so that the folder's
// length never matters). Output names hold no folder separator, so a name still stands for a
// file directly in the folder.
void TOutputFolder::OpenFolder(const std::string& folder, const std::string& path) {
  folder_.clear();
  if (!folder.empty()) {
    const DWORD attributes = GetFileAttributesW(SystemName(folder).c_str());
    // A missing folder on the way is an invalid file name, as for the image.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      RaiseIOError(ERROR_PATH_NOT_FOUND, path);
  }
  folder_ = folder;
  fd_ = 0;  // checked
}

bool TOutputFolder::Append(const std::string& folder, const std::string& name, const void* data, size_t n,
                           const TFileId* avoid) {
  const auto fail = [&](DWORD err) { RaiseIOError(static_cast<int>(err), folder + name); };
  std::wstring wide;
  if (!win32::Widen(folder + name, wide)) fail(ERROR_INVALID_NAME);
  if (fd_ < 0 || folder != folder_) OpenFolder(folder, folder + name);
  // FILE_APPEND_DATA alone: every write goes to the file's end, whoever else writes to it, and
  // nothing already in the file can be overwritten. OPEN_ALWAYS creates a missing file.
  // FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or junction of the output name is opened
  // itself, never followed out of the folder, and refused below.
  const HANDLE h = CreateFileW(win32::LongPath(std::move(wide)).c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail(GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : GetLastError());
  // Only a file on a disk: a device name ("nul.txt", "com1.lis") or a pipe is refused.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(h);
    fail(ERROR_ACCESS_DENIED);
  }
  if (avoid && IdOf(h) == *avoid) {
    CloseHandle(h);
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const DWORD ask = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD put = 0;
    if (!WriteFile(h, p, ask, &put, nullptr)) {
      const DWORD err = GetLastError();
      CloseHandle(h);
      fail(err);
    }
    p += put;
    n -= put;
  }
  if (!CloseHandle(h)) fail(GetLastError());
  return true;
}

void AppendToFile(const std::string& path, const void* data, size_t n) {
  const size_t cut = FolderPartLength(path);
  TOutputFolder folder;
  folder.Append(path.substr(0, cut), path.substr(cut), data, n);
}
