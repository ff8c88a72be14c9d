// Output that what is already in the folder cannot turn against the user: symlinks, FIFOs,
// sockets and folders under an output name, the image's own name, hidden and over-long names,
// and a folder whose path is longer than the system takes with a name behind it.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;

namespace {

using Contents = std::map<std::string, std::string>;

// Every entry below folder, by its path relative to it: a file's content, "<dir>", "<link>"
// or "<other>"; links are not followed.
Contents Snapshot(const fs::path& folder) {
  Contents out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const fs::file_status st = it->symlink_status();
    const std::string name = it->path().lexically_relative(folder).string();
    if (fs::is_symlink(st)) {
      out[name] = "<link>";
    } else if (fs::is_regular_file(st)) {
      out[name] = ReadWhole(it->path());
    } else if (fs::is_directory(st)) {
      out[name] = "<dir>";
    } else {
      out[name] = "<other>";
    }
  }
  return out;
}

// Three text files; the second's output name is where each case plants its trap.
tw::SaveSet ThreeFiles(const std::string& second = "[A]SECOND.TXT;1") {
  tw::SaveSet set("SET.BCK", 2048);
  set.AddRecords("[A]FIRST.TXT;1", {"first"}).AddRecords(second, {"second"}).AddRecords("[A]THIRD.TXT;1", {"third"});
  return set;
}

// Extracting image ends with "File access denied", naming the output file `file`.
void ExpectRefused(const std::string& image, const fs::path& file) {
  TRecorder r(image);
  try {
    r.Extract();
    ADD_FAILURE() << "no error";
  } catch (const TIOError& e) {
    EXPECT_EQ(std::string(e.what()), "File access denied");
    EXPECT_EQ(e.path, file.string());
  }
}

class OutputSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_);
    fs::create_directories(outside_);
    WriteWhole(outside_ / "victim", "keep me\n");
  }
  TScratchDir dir_;
  const fs::path folder_ = dir_.Path() / "tape";
  const fs::path outside_ = dir_.Path() / "outside";
  const std::string image_ = (folder_ / "i.mtd").string();
};

// A special file under an output name is refused with "File access denied", naming the file;
// nothing outside the folder changes, and the file written before stays whole.
TEST_F(OutputSafety, SpecialFilesUnderAnOutputNameAreRefused) {
  struct Row {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& outside)> plant;
  } rows[] = {
#ifndef _WIN32  // links need rights a plain Windows user lacks; FIFOs and sockets are Linux's
      {"symlink to a file outside", [](const fs::path& at, const fs::path& o) { fs::create_symlink(o / "victim", at); }},
      {"dangling symlink", [](const fs::path& at, const fs::path& o) { fs::create_symlink(o / "new", at); }},
      {"symlink to a folder", [](const fs::path& at, const fs::path& o) { fs::create_directory_symlink(o, at); }},
      {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
      {"socket",
       [](const fs::path& at, const fs::path&) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(at.string().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, at.c_str());
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         close(s);
       }},
#endif
      {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ThreeFiles().WriteTape(image_);
    const fs::path trap = folder_ / "a_second-1.txt";
    row.plant(trap, outside_);
    const Contents outsideBefore = Snapshot(outside_);
    ExpectRefused(image_, trap);
    EXPECT_EQ(Snapshot(outside_), outsideBefore);
    EXPECT_EQ(ReadWhole(folder_ / "a_first-1.txt"), "first\r\n");
    EXPECT_FALSE(fs::exists(folder_ / "a_third-1.txt"));
  }
}

// Names that go on: the image's own name is passed over with a warning, a hidden name is made
// visible, an over-long name is shortened with a warning; every other file is written.
TEST_F(OutputSafety, NamesThatCannotBeUsedAsTheyStandNeverStopTheExtraction) {
  const std::string longName = "[A]" + std::string(300, 'L') + ".TXT;1";
  struct Row {
    const char* what;
    std::string second;   // the second file's stored name
    std::string written;  // its output name, or "" for none
    size_t warnings;
  } rows[] = {
      // The name rule drops the first character: "XI.MTD" names the image itself.
      {"the image's own name", "XI.MTD", "", 1},
      {"hidden file", "X.bashrc", "_bashrc", 0},
      {"300-byte name", longName, "", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ThreeFiles(row.second).WriteTape(image_);
    const std::string imageBytes = ReadWhole(image_);
    TRecorder r(image_);
    ASSERT_NO_THROW(r.Extract());
    EXPECT_EQ(r.warnings.size(), row.warnings);
    EXPECT_EQ(ReadWhole(image_), imageBytes);
    Contents files = Snapshot(folder_);
    files.erase("i.mtd");
    EXPECT_EQ(files.at("a_first-1.txt"), "first\r\n");
    EXPECT_EQ(files.at("a_third-1.txt"), "third\r\n");
    files.erase("a_first-1.txt");
    files.erase("a_third-1.txt");
    if (row.second == longName) {
      // Cut to 255 bytes, version and type kept, marked with a hash of the stored name.
      ASSERT_EQ(files.size(), 1u);
      const std::string name = files.begin()->first;
      EXPECT_EQ(name.size(), 255u);
      EXPECT_EQ(name.substr(name.size() - 6), "-1.txt");
      EXPECT_NE(name.find('~'), std::string::npos);
      EXPECT_EQ(files.begin()->second, "second\r\n");
      EXPECT_NE(r.warnings[0].find("shortened"), std::string::npos);
    } else if (!row.written.empty()) {
      EXPECT_EQ(files, (Contents{{row.written, "second\r\n"}}));
    } else {
      EXPECT_EQ(files, Contents{});
      EXPECT_NE(r.warnings[0].find("is the image being read"), std::string::npos);
    }
  }
}

// Two long names that differ only behind the cut stay two files.
TEST_F(OutputSafety, LongNamesCutAlikeStayApart) {
  tw::SaveSet set("SET.BCK", 2048);
  set.AddRecords("[A]" + std::string(300, 'L') + "1.TXT;1", {"one"})
      .AddRecords("[A]" + std::string(300, 'L') + "2.TXT;1", {"two"});
  set.WriteTape(image_);
  TRecorder r(image_);
  r.Extract();
  Contents files = Snapshot(folder_);
  files.erase("i.mtd");
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::string> texts;
  for (const auto& [name, text] : files) texts.push_back(text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"one\r\n", "two\r\n"}));
}

#ifdef _WIN32
// A device name as an output name ("nul.txt" is the NUL device wherever it stands) is refused:
// nothing is written to a device.
TEST_F(OutputSafety, DeviceNamesAreRefused) {
  ThreeFiles("XNUL.TXT").WriteTape(image_);
  ExpectRefused(image_, folder_ / "nul.txt");
  EXPECT_EQ(ReadWhole(folder_ / "a_first-1.txt"), "first\r\n");
}

// The folder's own path never matters: a folder beyond the classic 260 characters, with a long
// output name behind it. The test reaches it through "\\?\" itself; the reader is given the
// plain path.
TEST_F(OutputSafety, FolderPathLongerThanMaxPath) {
  const std::wstring longForm = L"\\\\?\\";
  fs::path deep = folder_;
  while (deep.wstring().size() < MAX_PATH + 100) deep /= std::string(100, 'd');
  fs::create_directories(longForm + deep.wstring());
  ThreeFiles("[A]" + std::string(200, 'S') + ".TXT;1").WriteTape(image_);
  const std::wstring image = deep.wstring() + L"\\i.mtd";
  ASSERT_TRUE(MoveFileW(fs::path(image_).wstring().c_str(), (longForm + image).c_str()));
  TRecorder r(fs::path(image).string());
  ASSERT_NO_THROW(r.Extract());
  const std::wstring longest = L"a_" + std::wstring(200, L's') + L"-1.txt";
  EXPECT_EQ(ReadWhole(longForm + deep.wstring() + L"\\a_third-1.txt"), "third\r\n");
  EXPECT_EQ(ReadWhole(longForm + deep.wstring() + L"\\" + longest), "second\r\n");
  EXPECT_GT(deep.wstring().size() + 1 + longest.size(), size_t{MAX_PATH});
}
#else
// The folder's own path never matters: a folder of nearly PATH_MAX bytes with a long output
// name behind it, the whole longer than the system takes in one call.
TEST_F(OutputSafety, FolderPathLongerThanPathMax) {
  fs::path deep = folder_;
  while (deep.string().size() < PATH_MAX - 400) deep /= std::string(200, 'd');
  deep /= std::string(PATH_MAX - 100 - deep.string().size() - 1, 'e');  // the image still opens
  fs::create_directories(deep);
  const std::string image = (deep / "i.mtd").string();
  ThreeFiles("[A]" + std::string(200, 'S') + ".TXT;1").WriteTape(image);
  TRecorder r(image);
  ASSERT_NO_THROW(r.Extract());
  // Looked at from inside the folder, where the names are short enough for the test's calls.
  const fs::path back = fs::current_path();
  fs::current_path(deep);
  const Contents files = Snapshot(".");
  const std::string longest = "a_" + std::string(200, 's') + "-1.txt";
  fs::remove(longest);  // so that the scratch folder can be removed by its path
  fs::current_path(back);
  EXPECT_EQ(files.size(), 4u);
  EXPECT_EQ(files.at("a_third-1.txt"), "third\r\n");
  EXPECT_EQ(files.at(longest), "second\r\n");
  EXPECT_GT(deep.string().size() + 1 + longest.size(), size_t{PATH_MAX});
}
#endif

}  // namespace
