// Extract end to end: written save sets extracted into a folder, every output file compared
// byte for byte with the text its VMS file should give.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/child.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;

namespace {

using Outputs = std::map<std::string, std::string>;

// The lines of a variable-length file as the text they become.
std::string CrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// Every entry of the folder but the image, with its content; a sub-folder shows as "<dir>".
Outputs FolderContent(const fs::path& folder, const std::string& image) {
  Outputs out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name == image) continue;
    out[name] = e.is_regular_file() ? ReadWhole(e.path()) : "<dir>";
  }
  return out;
}

// Records of lengths 0 to about 700, odd and even, enough of them to fill several blocks of
// 2048 bytes, so that file records run from one data record into the next.
std::vector<std::string> LongRecords() {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    const size_t len = static_cast<size_t>(i * 137 % 701);
    std::string l;
    for (size_t k = 0; k < len; ++k) l += static_cast<char>('a' + (i + k) % 26);
    lines.push_back(l);
  }
  lines.push_back("");
  lines.push_back(std::string(1100, 'Z'));  // longer than two VMS blocks
  lines.push_back("end");
  return lines;
}

const std::vector<std::string> kLogin = {"$ SET NOVERIFY", "", "$ SHOW TIME", "$ EXIT"};
const std::vector<std::string> kNospan = {std::string(300, 'p'), std::string(300, 'q'), "r",
                                          std::string(509, 's'), "t"};
// Print-file records: two fixed control bytes, then the line.
const std::vector<std::string> kVfc = {"\x01\x8D" "first", std::string("\0\0", 2) + "zeros in front",
                                       "\x01\x8D" "last"};

// One save set with a file of every kind the text writer knows, in blocks of 2048 bytes.
tw::SaveSet MixedSaveSet() {
  tw::SaveSet set("MIXED.BCK", 2048);
  set.AddRecords("[USER]LOGIN.COM;3", kLogin)
      .AddRecords("[USER]LONG.TXT;12", LongRecords())
      .AddFile("[USER]NOSPAN.DIR;1", 2, tw::VariableRecords(kNospan, true))
      .AddRecords("[USER]REPORT.LIS;2", kVfc, 3)
      .AddFile("[USER]HELLO.C;1", 5, tw::Text("int main()\n{\n}\n"))
      .AddFile("[USER]CRLF.TXT;1", 4, tw::Join({tw::Text("ab"), tw::Bytes{0, 0}, tw::Text("c\r\nd\r\n")}))
      .AddFile("[USER]IMAGE.EXE;1", 1, tw::Bytes(1536, 0x41))       // fixed length: no text
      .AddFile("[USER]INDEX.IDX;1", 0x22, tw::VariableRecords({"x"}))  // indexed: no text
      .AddFile("[USER]ZERO.DAT;1", 5, tw::Bytes(700, 0));             // stream of zeros: no text
  return set;
}

Outputs MixedOutputs() {
  return {
      {"user_login-3.com", CrLf(kLogin)},
      {"user_long-12.txt", CrLf(LongRecords())},
      {"user_nospan-1.dir", CrLf(kNospan)},
      {"user_report-2.lis", CrLf(kVfc)},
      {"user_hello-1.c", "int main()\n{\n}\n"},
      {"user_crlf-1.txt", "abc\r\nd\r\n"},
  };
}

class ExtractTest : public ::testing::Test {
 protected:
  std::string Image() const { return (dir_.Path() / kImage).string(); }
  Outputs Content() const { return FolderContent(dir_.Path(), kImage); }

  static constexpr const char* kImage = "set.mtd";
  TScratchDir dir_;
};

// The data lie behind the file's end in zero-filled VMS blocks, which must yield nothing;
// XOR blocks must neither add files nor repeat their data.
TEST_F(ExtractTest, EveryFileByteForByte) {
  for (const uint16_t group : {0, 2}) {
    SCOPED_TRACE(group ? "with XOR blocks" : "without XOR blocks");
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    tw::SaveSet set = MixedSaveSet();
    set.XorGroup(group).WriteTape(Image());

    TRecorder r(Image());
    bool carried = false;  // a file record was open at a block's end
    r.after = [&](TRecorder&, const TReport& rep) {
      if (rep.kind == TReport::kBlock && rep.fil.carry != 0) carried = true;
    };
    r.Extract();
    EXPECT_TRUE(carried) << "no file record ran from one data record into the next";
    EXPECT_EQ(r.Count(TReport::kFile), set.Files().size());
    EXPECT_EQ(r.Count(TReport::kMessage), 0u);  // the closing tape marks are no data block
    EXPECT_EQ(Content(), MixedOutputs());
  }
}

// Output files are only ever appended to: a second extraction doubles each, and a file that
// was there before keeps its bytes in front.
TEST_F(ExtractTest, ExtractingTwiceAppends) {
  MixedSaveSet().WriteTape(Image());
  WriteWhole(dir_.Path() / "user_login-3.com", "kept\n");
  for (int i = 0; i < 2; ++i) {
    TRecorder r(Image());
    r.Extract();
  }
  Outputs want = MixedOutputs();
  for (auto& [name, text] : want) text += text;
  want["user_login-3.com"] = "kept\n" + want["user_login-3.com"];
  EXPECT_EQ(Content(), want);
}

// Different stored names that give one output name share the file, in save-set order.
TEST_F(ExtractTest, TwoNamesOneFile) {
  tw::SaveSet set("SAME.BCK", 2048);
  set.AddRecords("[A.B]C.D;1", {"from [A.B]C.D"})
      .AddRecords("[X]OTHER.TXT;1", {"other"})
      .AddRecords("[A]B$C.D;1", {"from [A]B$C.D"})
      .AddFile("[A]B_C.D;1", 5, tw::Text("stream\n"));
  set.WriteTape(Image());
  TRecorder r(Image());
  r.Extract();
  EXPECT_EQ(Content(), (Outputs{{"a_b_c-1.d", "from [A.B]C.D\r\nfrom [A]B$C.D\r\nstream\n"},
                                {"x_other-1.txt", "other\r\n"}}));
}

// A data record before any file finds no file and yields nothing. After a file attribute
// record that is refused, the data records that follow are the refused file's: the previous
// file is handed back to the walk, but none of them is appended to its output file.
TEST_F(ExtractTest, DataRecordsWithoutTheirFile) {
  tw::RecordAttributes rat;
  rat.blocks = 2;  // 512 bytes: all of each data record below lies before the end
  rat.ffb = 0;
  // Structure level 0 0 refuses the record, and the walk goes on right behind its header:
  // its 16 zero bytes read as an empty record, and the data record follows.
  const tw::Bytes refused(16, 0);
  tw::Tape tape;
  tape.Vol1("QUELMO").Hdr1("PIECES.BCK").Hdr2(2048).Mark();
  tape.Data(tw::Block(2048)
                .Add(tw::DataRecord(tw::VariableRecords({"orphan"})))
                .Add(tw::SummaryRecord(tw::StandardSummary("PIECES.BCK", 2048)))
                .Add(tw::FileRecord(tw::StandardFile("[A]ONE.TXT;1", rat)))
                .Add(tw::DataRecord(tw::Join({tw::VariableRecords({"one"}), tw::Text(std::string("\x09\x00" "cut", 5))})))
                .Add(tw::FileRecord(refused))
                .Add(tw::DataRecord(tw::VariableRecords({"two", "2"}))));
  tape.Mark().Eof1("PIECES.BCK").Mark().Mark();
  tape.Write(Image());

  TRecorder r(Image());
  r.Extract();
  std::vector<std::string> log;
  for (const std::string& line : r.Log())
    if (line[0] != 'B') log.push_back(line);
  EXPECT_EQ(log, (std::vector<std::string>{"S PIECES.BCK", "F [A]ONE.TXT;1", "M Snark: invalid data header",
                                           "F [A]ONE.TXT;1"}));
  // "cut" owed 6 more bytes; they are not taken from the next data record, which is not ONE's.
  EXPECT_EQ(Content(), (Outputs{{"a_one-1.txt", "one\r\ncut"}}));
}

// A stored name that leaves no output name is passed over with a diagnostic; the files
// around it are extracted.
TEST_F(ExtractTest, NameLeftEmpty) {
  tw::SaveSet set("EMPTY.BCK", 2048);
  set.AddRecords("[A]FIRST.TXT;1", {"first"})
      .AddRecords("[", {"lost"})
      .AddFile("X", 5, tw::Text("lost too\n"))
      .AddRecords("[A]NEXT.TXT;1", {"next"});
  set.WriteTape(Image());
  TRecorder r(Image());
  r.Extract();
  EXPECT_EQ(r.Count(TReport::kFile), 4u);
  std::vector<std::string> messages;
  for (const TReport& m : r.Of(TReport::kMessage)) messages.push_back(m.text);
  EXPECT_EQ(messages, (std::vector<std::string>{"No output name for file '['; its data are passed over",
                                                "No output name for file 'X'; its data are passed over"}));
  EXPECT_EQ(Content(), (Outputs{{"a_first-1.txt", "first\r\n"}, {"a_next-1.txt", "next\r\n"}}));
}

// The folder separator of the system.
#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Windows drops a dot that ends a file name when it creates the file, as it always has for
// the program's output: the name "a." is the file "a" there.
#ifdef _WIN32
#define kTrailingDot ""
#else
#define kTrailingDot "."
#endif

// Names beyond ASCII: the image in a folder that the user named in UTF-8 ("b\u00E4nder-\u00C9t\u00E9"),
// a stored type in Windows-1252. The file lands in that folder, its name in UTF-8 (on Windows,
// the Unicode name through the "W" functions); the data keep their bytes.
TEST_F(ExtractTest, Windows1252NameInAUnicodeFolder) {
  const std::string folderName = "b\xC3\xA4nder-\xC3\x89t\xC3\xA9";
  const fs::path folder = dir_.Path() / fs::path(std::u8string(folderName.begin(), folderName.end()));
  fs::create_directory(folder);
  tw::SaveSet set("NAMES.BCK", 2048);
  set.AddRecords("[A]R\xC9SUM\xC9.T\xC9X;1", {"caf\xE9"});
  set.WriteTape(Image());
  fs::rename(Image(), folder / "set.mtd");
  const std::u8string base = dir_.Path().u8string();
  const std::string image = std::string(base.begin(), base.end()) + kSeparator + folderName + kSeparator + "set.mtd";
  TRecorder r(image);
  r.Extract();
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::u8string name = e.path().filename().u8string();
    files.emplace_back(std::string(name.begin(), name.end()), ReadWhole(e.path()));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{
                       {"a_resume-1.t\xC3\x89x", "caf\xE9\r\n"}, {"set.mtd", ReadWhole(folder / "set.mtd")}}));
  ASSERT_EQ(r.Of(TReport::kFile).size(), 1u);
  EXPECT_EQ(r.Of(TReport::kFile)[0].fil.winname, image.substr(0, image.size() - 7) + "a_resume-1.t\xC3\x89x");
}

// Stored names built to reach out of the folder give plain files in it.
TEST_F(ExtractTest, NamesStayInTheImageFolder) {
  const fs::path folder = dir_.Path() / "img";
  fs::create_directory(folder);
  tw::SaveSet set("SAFE.BCK", 2048);
  set.AddRecords("[A]B.C;1/../../x", {"1"})
      .AddRecords("[A]B./..;1", {"2"})
      .AddRecords("[..]..;..", {"3"})
      .AddRecords("[A]B;/etc/passwd", {"4"})
      .AddRecords("[A]B.\\..\\X;1", {"5"})
      .AddRecords("/../../UP.TXT;1", {"6"})
      .AddRecords("[A]B.TXT;1\x1B[2J", {"7"});
  set.WriteTape((folder / "set.mtd").string());
  TRecorder r((folder / "set.mtd").string());
  r.Extract();
  EXPECT_EQ(FolderContent(dir_.Path(), "img"), Outputs{});  // nothing beside the folder
  EXPECT_EQ(FolderContent(folder, "set.mtd"), (Outputs{
                                                  {"a_b_c-1_____._x", "1\r\n"},
                                                  {"a_b___-1" kTrailingDot, "2\r\n"},
                                                  {"_____-_" kTrailingDot, "3\r\n"},
                                                  {"a_b._etc_passwd", "4\r\n"},
                                                  {"a_b___-1._x", "5\r\n"},
                                                  {"______up-1.txt", "6\r\n"},
                                                  {"a_b-1_[2j.txt", "7\r\n"},
                                              }));
}

// An output path that names a folder fails with "File access denied" and ends the
// extraction; the files written before stay whole.
TEST_F(ExtractTest, OutputPathNamesAFolder) {
  MixedSaveSet().WriteTape(Image());
  fs::create_directory(dir_.Path() / "user_nospan-1.dir");
  TRecorder r(Image());
  try {
    r.Extract();
    ADD_FAILURE() << "no error";
  } catch (const TIOError& e) {
    EXPECT_EQ(std::string(e.what()), "File access denied");
  }
  const Outputs all = MixedOutputs();
  EXPECT_EQ(Content(), (Outputs{{"user_login-3.com", all.at("user_login-3.com")},
                                {"user_long-12.txt", all.at("user_long-12.txt")},
                                {"user_nospan-1.dir", "<dir>"}}));
}

// A folder that may not be written: a file that is there already is appended to, the first
// one that would have to be created fails with "File access denied" and ends the extraction.
// As root a folder's permissions stop nothing, so the extraction runs in a child process that
// gives root up first.
TEST_F(ExtractTest, ReadOnlyFolder) {
  MixedSaveSet().WriteTape(Image());
  const fs::path login = dir_.Path() / "user_login-3.com";
  WriteWhole(login, "old\n");
  fs::permissions(login, fs::perms::all);
  fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir_.Path(), fs::perms::owner_write, fs::perm_options::remove);

  const TDenied outcome = RunAsNobody([&] {
    TRecorder r(Image());
    r.Extract();
  });
  fs::permissions(dir_.Path(), fs::perms::owner_all, fs::perm_options::add);
  if (outcome == TDenied::kSkipped) GTEST_SKIP() << "cannot give root up";
  EXPECT_EQ(outcome, TDenied::kDenied);
  EXPECT_EQ(Content(), (Outputs{{"user_login-3.com", "old\n" + MixedOutputs().at("user_login-3.com")}}));
}

}  // namespace
