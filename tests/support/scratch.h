// A fresh temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#ifdef _WIN32
// Removes a folder with everything in it. Windows refuses to delete a read-only file (a copy of
// a corpus file keeps that attribute), and the C++ library's removal fails on paths beyond
// 260 characters: here every entry goes by its "\\?\" path, its attributes cleared first.
inline void RemoveTree(const std::filesystem::path& folder) {
  const std::wstring root = L"\\\\?\\" + std::filesystem::absolute(folder).wstring();
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((root + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = root + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(std::filesystem::absolute(folder) / name);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(root.c_str());
}
#else
inline void RemoveTree(const std::filesystem::path& folder) {
  std::error_code ec;
  // A test may have taken the write permission away; give it back so that all goes.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(folder, ec);
}
#endif

class TScratchDir {
 public:
  TScratchDir() {
    static std::atomic<int> serial{0};
    path_ = std::filesystem::temp_directory_path() /
            ("quelmoray-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    RemoveTree(path_);  // left by an earlier run of the same process number
    std::filesystem::create_directories(path_);
  }
  ~TScratchDir() { RemoveTree(path_); }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The folder as the reader takes it: a text ending in "/" (on Windows in "\\").
#ifdef _WIN32
  std::string Folder() const { return path_.string() + "\\"; }
#else
  std::string Folder() const { return path_.string() + "/"; }
#endif

 private:
  std::filesystem::path path_;
};

// The whole content of a file, or an empty text when it cannot be read.
inline std::string ReadWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes bytes to a file, replacing what it held.
inline void WriteWhole(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
