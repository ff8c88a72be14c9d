// Restore's output folder on Windows. Windows opens nothing relative to a folder handle, so each
// folder is opened by its whole path below the output folder's ("\\?\" form, so that no length
// matters), component by component, and held open while it is in use, as on Linux: a folder that
// is a symbolic link or junction (a reparse point), or no folder at all, stops the walk there.
// Files are created new (CREATE_NEW) and never through a link.
#include "platform/outdir.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/errors.h"
#include "platform/win32/wide.h"

namespace {

[[noreturn]] void Fail(DWORD error, const std::string& path) { RaiseIOError(static_cast<int>(error), path); }

// The system's text for an error, as strerror gives it on Linux.
std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n > 0 && text != nullptr ? std::wstring(text, n) : L"error " + std::to_wstring(error);
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) wide.pop_back();
  return win32::Narrow(wide);
}

std::string Join(const std::vector<std::string>& folders, size_t n) {
  std::string path;
  for (size_t i = 0; i < n; ++i) path += (i ? "/" : "") + folders[i];
  return path.empty() ? "." : path;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A handle as the C library's descriptor, which the classes keep; -1 when none is left.
int Descriptor(HANDLE h) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

// A local calendar time as the file system's UTC time; false for none.
bool ToFileTime(const TLocalTime* t, FILETIME& out) {
  if (!t) return false;
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(t->year);
  local.wMonth = static_cast<WORD>(t->month);
  local.wDay = static_cast<WORD>(t->day);
  local.wHour = static_cast<WORD>(t->hour);
  local.wMinute = static_cast<WORD>(t->minute);
  local.wSecond = static_cast<WORD>(t->second);
  local.wMilliseconds = static_cast<WORD>(t->nanoseconds / 1000000);
  SYSTEMTIME utc{};
  // The zone's rule for that day decides, as mktime does.
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &out)) return false;
  ULARGE_INTEGER v{};
  v.LowPart = out.dwLowDateTime;
  v.HighPart = out.dwHighDateTime;
  v.QuadPart += (t->nanoseconds % 1000000) / 100;  // the rest in 100-nanosecond steps
  out.dwLowDateTime = v.LowPart;
  out.dwHighDateTime = v.HighPart;
  return true;
}

// Sets the times of an open file or folder; a null time stays.
bool SetTimes(HANDLE h, const TFinish& finish) {
  FILETIME accessed{}, modified{};
  const bool a = ToFileTime(finish.accessed, accessed);
  const bool m = ToFileTime(finish.modified, modified);
  if (!a && !m) return true;
  return SetFileTime(h, nullptr, a ? &accessed : nullptr, m ? &modified : nullptr) != FALSE;
}

// The whole path of an open folder, in the "\\?\" form.
std::wstring PathOf(HANDLE h) {
  std::wstring path(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  path.resize(n < path.size() ? n : 0);
  return path;
}

// The identity of the file at path itself (never what a link points to), as TImageFile::Id
// gives it; none when it cannot be opened.
TFileId IdOfPath(const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != FALSE;
  CloseHandle(h);
  if (!known) return {};
  return {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

// Opens a folder itself, never what a link or junction of that name points to.
HANDLE OpenFolder(const std::wstring& path, DWORD& error, bool& refused) {
  refused = false;
  const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return h;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    refused = true;
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

TOutputFile::~TOutputFile() {
  if (handle_ < 0) return;
  try {
    Flush();
  } catch (const TIOError&) {
    // the error that brought the file down here is the one reported
  }
  _close(handle_);
}

void TOutputFile::WriteAll(const char* data, size_t n) {
  while (n > 0) {
    const DWORD ask = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD put = 0;
    if (!WriteFile(HandleOf(handle_), data, ask, &put, nullptr)) Fail(GetLastError(), path_);
    data += put;
    n -= put;
  }
}

void TOutputFile::Skip(uint64_t n) {
  LARGE_INTEGER step{};
  step.QuadPart = static_cast<LONGLONG>(n);
  if (!SetFilePointerEx(HandleOf(handle_), step, nullptr, FILE_CURRENT)) Fail(GetLastError(), path_);
}

bool TOutputFile::Extend() {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(written_);
  if (SetFileInformationByHandle(HandleOf(handle_), FileEndOfFileInfo, &end, sizeof end)) return true;
  const DWORD error = GetLastError();
  // Past the file system's largest file, or more than the disk could ever hold.
  if (error != ERROR_FILE_TOO_LARGE && error != ERROR_INVALID_PARAMETER && error != ERROR_DISK_FULL)
    Fail(error, path_);
  return false;
}

// Windows keeps no POSIX permissions: a mode without the owner's write bit makes the file
// read-only, and the other bits have nothing to go to.
bool TOutputFile::Finish(const TFinish& finish) {
  Flush();
  const HANDLE h = HandleOf(handle_);
  bool whole = true;
  if (zeros_ > 0 && !Extend()) {
    written_ -= zeros_;
    whole = false;
  }
  zeros_ = 0;
  if (!SetTimes(h, finish)) Fail(GetLastError(), path_);
  if (!(finish.mode & 0200)) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) Fail(GetLastError(), path_);
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) Fail(GetLastError(), path_);
  }
  const int handle = handle_;
  handle_ = -1;
  if (_close(handle) != 0) Fail(ERROR_INVALID_HANDLE, path_);
  return whole;
}

void PinLocalZone() {}

unsigned UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
  return 1;
}

TOutputDir::TOutputDir(const std::string& path) {
  std::wstring wide;
  if (!win32::Widen(path, wide)) Fail(ERROR_INVALID_NAME, path);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(wide), ec);  // the folder the user named
  // The folder the user named may itself be reached through links: only what is made in it is
  // held to the rules.
  const HANDLE h = CreateFileW(win32::LongPath(wide).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(GetLastError(), path);
  top_ = Descriptor(h);
  if (top_ < 0) Fail(ERROR_TOO_MANY_OPEN_FILES, path);
  topFolder_ = std::make_shared<const TFolder>(top_);
  umask_ = 0;
}

TOutputDir::~TOutputDir() = default;  // the held folders close as they go

void TOutputDir::Release(int handle) { _close(handle); }

void TOutputDir::ProtectPath(const std::string& path) {
  std::wstring wide;
  if (!win32::Widen(path, wide)) return;
  // The image itself, through any link on the way: the file whose bytes are read.
  const HANDLE h = CreateFileW(win32::LongPath(wide).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info))
    Protect({info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow});
  CloseHandle(h);
}

// Walks down from the output folder: each component made (when missing) and then opened
// itself, so that a link, a junction or a file on the way stops the walk there. The last few
// folders stay open (kHandles), as on Linux.
TOutputDir::TFolderRef TOutputDir::Open(const std::vector<std::string>& folders, TMakeResult& result) {
  if (folders.empty()) return topFolder_;
  const std::string key = Join(folders, folders.size());
  if (TFolderRef held = Held(key)) return held;
  std::wstring path = PathOf(HandleOf(top_));
  int at = -1;
  for (size_t i = 0; i < folders.size(); ++i) {
    std::wstring name;
    if (!win32::Widen(folders[i], name) || name.find_first_of(L"\\/:") != std::wstring::npos) {
      result.made = TMade::Refused;
      result.why = Join(folders, i + 1) + ": no folder name";
      break;
    }
    path += L"\\" + name;
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      result.made = TMade::Failed;
      result.why = Join(folders, i + 1) + ": " + SystemText(GetLastError());
      break;
    }
    DWORD error = 0;
    bool refused = false;
    const HANDLE h = OpenFolder(path, error, refused);
    if (h == INVALID_HANDLE_VALUE) {
      result.made = refused ? TMade::Refused : TMade::Failed;
      result.why = Join(folders, i + 1) + (refused ? ": a symbolic link or no folder" : ": " + SystemText(error));
      break;
    }
    if (at >= 0) _close(at);
    at = Descriptor(h);
    if (at < 0) {
      result.made = TMade::Failed;
      result.why = Join(folders, i + 1) + ": " + SystemText(ERROR_TOO_MANY_OPEN_FILES);
      break;
    }
  }
  if (result.made != TMade::Made) {
    if (at >= 0) _close(at);
    return nullptr;
  }
  return Hold(key, at);
}

TMakeResult TOutputDir::MakeFolder(const std::vector<std::string>& folders) {
  TMakeResult result;
  Reach(folders, result);
  return result;
}

TMakeResult TOutputDir::MakeFile(const std::vector<std::string>& folders, const std::string& name,
                                 bool overwrite, unsigned mode) {
  TMakeResult result;
  const TFolderRef folder = Reach(folders, result);
  if (!folder) return result;
  const int at = folder->handle;
  std::vector<std::string> all = folders;
  all.push_back(name);
  const std::string path = Join(all, all.size());
  std::wstring wide;
  if (!win32::Widen(name, wide) || wide.find_first_of(L"\\/:") != std::wstring::npos) {
    result.made = TMade::Refused;
    result.why = path + ": no file name";
    return result;
  }
  const std::wstring full = PathOf(HandleOf(at)) + L"\\" + wide;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT: a file, link or folder of that name is
    // never opened, let alone followed.
    const HANDLE h = CreateFileW(full.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // A device name ("nul", "com1") opens the device: nothing is written to one.
      if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        result.made = TMade::Refused;
        result.why = path + ": a device name";
        return result;
      }
      const int fd = Descriptor(h);
      if (fd < 0) {
        result.made = TMade::Failed;
        result.why = path + ": " + SystemText(ERROR_TOO_MANY_OPEN_FILES);
        return result;
      }
      result.file = std::make_unique<TOutputFile>(fd, path, mode);
      return result;
    }
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
      result.made = TMade::Failed;
      result.why = path + ": " + SystemText(err);
      return result;
    }
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      result.made = TMade::Refused;
      result.why = path + ": a folder is in the way";
      return result;
    }
    // The image being read (or a hard link to it) is never replaced: --overwrite or not.
    if (IsProtected(IdOfPath(full))) {
      result.made = TMade::Refused;
      result.why = path + ": the image being read";
      return result;
    }
    if (!overwrite) {
      result.made = TMade::Exists;
      return result;
    }
    // Removed, not truncated: a link in its place goes, and what it pointed to is untouched.
    // A read-only file is made writable first, as a file replaced on purpose.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileW(full.c_str())) {
      result.made = TMade::Failed;
      result.why = path + ": " + SystemText(GetLastError());
      return result;
    }
  }
  result.made = TMade::Failed;
  result.why = path + ": made again while being replaced";
  return result;
}

bool TOutputDir::FinishFolder(const std::vector<std::string>& folders, const TFinish& finish, std::string& why) {
  TMakeResult result;
  const TFolderRef folder = Reach(folders, result);
  if (!folder) {
    why = result.why;
    return false;
  }
  const int fd = folder->handle;
  if (!SetTimes(HandleOf(fd), finish)) {
    why = Join(folders, folders.size()) + ": " + SystemText(GetLastError());
    return false;
  }
  return true;
}

bool TOutputDir::Rename(const std::vector<std::string>& folders, const std::string& from, const std::string& to,
                        std::string& why) {
  TMakeResult result;
  const TFolderRef held = Reach(folders, result);
  if (!held) {
    why = result.why;
    return false;
  }
  const int at = held->handle;
  std::wstring wideFrom, wideTo;
  if (!win32::Widen(from, wideFrom) || !win32::Widen(to, wideTo)) {
    why = "no file name";
    return false;
  }
  const std::wstring folder = PathOf(HandleOf(at)) + L"\\";
  // Without MOVEFILE_REPLACE_EXISTING: a name that is there already is never replaced.
  if (!MoveFileExW((folder + wideFrom).c_str(), (folder + wideTo).c_str(), 0)) {
    why = SystemText(GetLastError());
    return false;
  }
  return true;
}
