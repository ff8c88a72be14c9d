// The output name rule and the text routines under it.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/text.h"
#include "reader/vms.h"
#include "support/scratch.h"
#include "platform/codepage.h"
#include "reader/format/names.h"

namespace {

std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

TEST(GetToken, Table) {
  struct Row {
    std::string text;
    int32_t n;
    std::string want;
  };
  const std::vector<Row> rows = {
      {".com;3", 1, ".com"},
      {".com;3", 2, "3"},
      {"a;b;c", 3, "c"},
      {"a;b;c", 4, ""},  // beyond the fields
      {"a;b;c", -1, "c"},
      {"a;b;c", -2, "b"},
      {"a;b;c", -3, "a"},
      {"a;b;c", -4, ""},  // before the first field
      {"a;;b", 2, ""},    // an empty field between two separators
      {"abc;", 2, ""},    // a separator at the end adds an empty last field
      {"abc;", -1, ""},
      {";abc", 1, ""},
      {"abc", 0, ""},  // field 0 is never there
      {"abc", 1, "abc"},
      {"abc", -1, "abc"},
      {"", 1, ""},
      {"", -1, ""},
      {"a;b", INT32_MAX, ""},
      {"a;b", INT32_MIN, ""},  // -n does not fit 32 bits
      {std::string("a\0;b", 4), 1, std::string("a\0", 2)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text + " " + std::to_string(r.n));
    EXPECT_EQ(GetToken(r.text, r.n, ';'), r.want);
  }
  EXPECT_EQ(GetToken("a;b,c", 2, ','), "c");  // only sep splits
}

TEST(CharLowerBuffA, EveryByte) {
  // What Windows' CharLowerBuffA gives for each byte under code page 1252, row by row: A to Z,
  // the accented capitals 0xC0 to 0xDE but the multiplication sign 0xD7, and S caron, OE,
  // Z caron and Y diaeresis (0x8A, 0x8C, 0x8E, 0x9F) change; every other byte stays.
  static const uint8_t kLower[256] = {
      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  // 0x00
      0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,  // 0x10
      0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,  // 0x20
      0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,  // 0x30
      0x40, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,  // 0x40
      0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,  // 0x50
      0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,  // 0x60
      0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,  // 0x70
      0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x9A, 0x8B, 0x9C, 0x8D, 0x9E, 0x8F,  // 0x80
      0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0xFF,  // 0x90
      0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,  // 0xA0
      0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,  // 0xB0
      0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,  // 0xC0
      0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xD7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xDF,  // 0xD0
      0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,  // 0xE0
      0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,  // 0xF0
  };
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string s = Byte(b);
    platform::CharLowerBuffA(s);
    EXPECT_EQ(s, Byte(kLower[b]));
  }
}

// The combined effect of lower-casing and the character table, byte by byte.
TEST(SafeFileName, EveryByte) {
  struct Range {
    int lo, hi;
    char to;  // 0: the byte itself; 1: the byte 0x20 higher
  };
  const std::vector<Range> ranges = {
      {'!', '!', 0},   {'-', '-', 0},   {'0', '9', 0},   {'_', '_', 0},   {'a', 'z', 0},
      {'A', 'Z', 1},   {0x3A, 0x40, '-'},  // : ; < = > ? @
      {0xC0, 0xC6, 'a'}, {0xE0, 0xE6, 'a'}, {0xC8, 0xCB, 'e'}, {0xE8, 0xEB, 'e'},
      {0xCC, 0xCF, 'i'}, {0xEC, 0xEF, 'i'}, {0xD2, 0xD6, 'o'}, {0xD8, 0xD8, 'o'},
      {0xF2, 0xF8, 'o'},  // the division sign 0xF7 among them
      {0xD9, 0xDC, 'u'}, {0xF9, 0xFC, 'u'},
  };
  std::string all, want;
  for (int b = 0; b < 256; ++b) {
    char to = '_';  // everything else: controls, space, dot, slashes, brackets, $, C1, ...
    for (const Range& r : ranges) {
      if (b < r.lo || b > r.hi) continue;
      to = r.to == 0 ? static_cast<char>(b) : r.to == 1 ? static_cast<char>(b + 0x20) : r.to;
    }
    SCOPED_TRACE(b);
    EXPECT_EQ(SafeFileName(Byte(b)), std::string(1, to));
    all += Byte(b);
    want += to;
  }
  EXPECT_EQ(SafeFileName(all), want);  // one text: same length, byte by byte
  EXPECT_EQ(SafeFileName(""), "");
}

TEST(Windows1252ToUtf8, Table) {
  struct Row {
    int byte;
    std::string utf8;
  };
  const std::vector<Row> rows = {
      {0x00, std::string(1, '\0')}, {0x41, "A"},           {0x7F, "\x7F"},
      {0x80, "\xE2\x82\xAC"},  // euro sign
      {0x81, "\xC2\x81"},      // undefined: the C1 control of the same value
      {0x8D, "\xC2\x8D"},       {0x8F, "\xC2\x8F"},      {0x90, "\xC2\x90"},  {0x9D, "\xC2\x9D"},
      {0x8A, "\xC5\xA0"},      // S caron
      {0x92, "\xE2\x80\x99"},  // right single quotation mark
      {0x9F, "\xC5\xB8"},      // Y diaeresis
      {0xA0, "\xC2\xA0"},       {0xC9, "\xC3\x89"},      {0xFF, "\xC3\xBF"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.byte);
    EXPECT_EQ(Windows1252ToUtf8(Byte(r.byte)), r.utf8);
  }
  EXPECT_EQ(Windows1252ToUtf8("R\xC9SUM\xC9"), "R\xC3\x89SUM\xC3\x89");
  // Every byte has a code point of its own, Latin-1 outside 0x80 to 0x9F.
  std::vector<bool> seen(0x2200);
  for (int b = 0; b < 256; ++b) {
    const char32_t cp = Windows1252ToUnicode(static_cast<uint8_t>(b));
    if (b < 0x80 || b >= 0xA0) {
      EXPECT_EQ(cp, static_cast<char32_t>(b));
    }
    ASSERT_LT(cp, seen.size());
    EXPECT_FALSE(seen[cp]) << b;
    seen[cp] = true;
  }
}

// The name rule's worked examples: each name comes after the image's folder.
TEST(OutputName, WorkedExamples) {
  struct Row {
    std::string vmsname, name;
  };
  const std::vector<Row> rows = {
      {"[USER]LOGIN.COM;3", "user_login-3.com"},
      {"[USER.SUB]README.TXT;1", "user_sub_readme-1.txt"},
      {"[PROJ.V1.2]MAKE.COM;14", "proj_v1_2_make-14.com"},
      {"[000000]A.B.C;2", "000000_a_b-2.c"},
      {"[USER.SUB]README;1", "user-1.sub]readme"},  // the last dot lies in the directory
      {"[USER]README.;1", "user_readme-1."},
      {"[USER]LOGIN.COM", "user_login.com"},
      {"[USER]LOGIN.COM;", "user_login.com"},
      {"[USER]NOTES;7", "user_notes.7"},
      {"[USER]NONAME", "user_noname."},
      {"[USER]SYS$LOGIN.COM;1", "user_sys_login-1.com"},
      {"[USER]X.C$D;1", "user_x-1.c$d"},
      {"[USER]DATA.LONGEXTENSIONNAME;12", "user_data.longextensionna"},
      {"[A]B.ABCDEFGHIJKL;123", "a_b-12.abcdefghijkl"},
      {"[A]B.C;1;2", "a_b-1.c"},
      {"LOGIN.COM;3", "ogin-3.com"},
      {"[USER]R\xC9SUM\xC9.TXT;1", "user_resume-1.txt"},
      {"[USER]A.B\xC9;1", "user_a-1.b\xC9"},  // the type keeps its upper-case accent
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.vmsname);
    EXPECT_EQ(OutputName(r.vmsname), r.name);
    // The Linux form of the image C:\tapes\backup.mtd: the folder, then the name in UTF-8.
    EXPECT_EQ(OutputPath(r.vmsname, "/tapes/backup.mtd"), "/tapes/" + Windows1252ToUtf8(r.name));
  }
}

TEST(OutputName, EdgeCases) {
  struct Row {
    std::string vmsname, name;
  };
  const std::vector<Row> rows = {
      {"<USER>LOGIN.COM;3", "user-login-3.com"},  // the closing angle bracket becomes "-"
      {"[A.B]C.D;1", "a_b_c-1.d"},                // three names, one output file
      {"[A]B$C.D;1", "a_b_c-1.d"},
      {"[A]B_C.D;1", "a_b_c-1.d"},
      {"[A]B.C;-1", "a_b--1.c"},                    // a version that begins with "-" keeps it
      {"[A]B.ABCDEFGHIJKLMN;5", "a_b.abcdefghijklmn"},  // a 14-character type loses the version
      {"[A]B.ABCDEFGHIJKLMNOPQ;5", "a_b.abcdefghijklmno"},  // a longer type is cut to 15
      {"[A]B;12345678901234567890", "a_b.1234567890123456"},  // without a dot: 16 of the version
      {"[A]B", "a_b."},
      {"[A]", "a_."},
      {"[A].C;1", "a_-1.c"},
      {"[A]Ab.Cd;1", "a_ab-1.cd"},
      // Characters no file system takes become "_" in the type and the version, so no
      // stored name reaches outside the image's folder.
      {"[A]B.C/D;1", "a_b-1.c_d"},
      {"[A]B.C;1/../x", "a_b_c-1__._x"},  // the last dot is in the version
      {"[A]B.<>:\"|?*\\;1", "a_b-1.________"},
      {"[A]B.C\x01;\x1B" "1", "a_b-_1.c_"},
      {"[A]B;..\\../x", "a_b-____._x"},
      {"[A]B;1/2", "a_b.1_2"},
      {"[A]B/C", "a_b_c."},  // before the last dot everything unsafe was "_" already
      {"[A/B]C.D;1", "a_b_c-1.d"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.vmsname);
    EXPECT_EQ(OutputName(r.vmsname), r.name);
  }
  // A NUL inside a stored name is a byte like any other.
  EXPECT_EQ(OutputName(std::string("[A]B.C;1\0", 9)), "a_b-1_.c");
}

// A name made of any one byte in every part never names a folder, a parent, or a path.
TEST(OutputName, NeverLeavesTheFolder) {
  for (int b = 0; b < 256; ++b) {
    const std::string c = Byte(b);
    for (const std::string& v : {"[" + c + "]" + c + "." + c + ";" + c, c + c + ";" + c + c, c + "." + c,
                                 "[" + c + c + c + c + c + c}) {
      SCOPED_TRACE(v);
      const std::string name = OutputName(v);
      EXPECT_EQ(name.find('/'), std::string::npos);
      EXPECT_EQ(name.find('\\'), std::string::npos);
      for (const char ch : name) EXPECT_GE(static_cast<uint8_t>(ch), 0x20);
      EXPECT_NE(name, "..");
      const std::string path = OutputPath(v, "/t/x.mtd");
      if (!path.empty()) {
        EXPECT_EQ(path.rfind('/'), 2u);
        EXPECT_NE(path, "/t/.");
      }
    }
  }
}

// The folder ends at the last "/" on Linux, at the last "\\", ":" or "/" on Windows.
TEST(OutputFolder, LinuxFolder) {
  struct Row {
    std::string tapename, onLinux, onWindows;
  };
  const std::vector<Row> rows = {
      {"/data/tapes/x.mtd", "/data/tapes/", "/data/tapes/"},
      {"x.mtd", "", ""},  // the current folder
      {"/x.mtd", "/", "/"},
      {"tapes/x.mtd", "tapes/", "tapes/"},
      {"./a.b/x", "./a.b/", "./a.b/"},
      // On Linux "\\" and ":" are characters of a name.
      {"C:\\tapes\\backup.mtd", "", "C:\\tapes\\"},
      {"d:image.mtd", "", "d:"},  // drive d's current folder
      {"\\\\server\\share\\x.mtd", "", "\\\\server\\share\\"},
      {"C:\\a/b\\x.mtd", "C:\\a/", "C:\\a/b\\"},  // Windows takes both separators
      {"c:/t/x.mtd", "c:/t/", "c:/t/"},
      {"/data/\xC9t\xE9/x", "/data/\xC9t\xE9/", "/data/\xC9t\xE9/"},  // the folder's bytes stay as given
      {"", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tapename);
#ifdef _WIN32
    EXPECT_EQ(OutputFolder(r.tapename), r.onWindows);
#else
    EXPECT_EQ(OutputFolder(r.tapename), r.onLinux);
#endif
  }
}

TEST(OutputPath, JoinsFolderAndUtf8Name) {
  struct Row {
    std::string vmsname, tapename, path;
  };
  const std::vector<Row> rows = {
      {"[USER]LOGIN.COM;3", "/data/tapes/backup.mtd", "/data/tapes/user_login-3.com"},
      {"[USER]LOGIN.COM;3", "backup.mtd", "user_login-3.com"},
#ifdef _WIN32
      {"[USER]LOGIN.COM;3", "d:image.mtd", "d:user_login-3.com"},
      {"[USER]LOGIN.COM;3", "C:\\t\\x.mtd", "C:\\t\\user_login-3.com"},
#else
      {"[USER]LOGIN.COM;3", "d:image.mtd", "user_login-3.com"},
#endif
      {"[USER]A.B\xC9;1", "/t/x", "/t/user_a-1.b\xC3\x89"},  // the name part in UTF-8
      {"[USER]A.B\x80;1", "/t\xC9/x", "/t\xC9/user_a-1.b\xE2\x82\xAC"},  // the folder as given
      {"[USER]R\xC9SUM\xC9.TXT;1", "/t/x", "/t/user_resume-1.txt"},
      // Names the rule leaves with nothing to name a file by give no path at all.
      {"", "/t/x", ""},
      {"[", "/t/x", ""},
      {"[.", "/t/x", ""},
      {"[;", "/t/x", ""},
      {"[.;", "/t/x", ""},
      {"", "x.mtd", ""},
      // Near misses that do name a file.
      // A name that would begin with "." is no hidden file: its first "." becomes "_".
      {"[.C", "/t/x", "/t/_c"},
      {"[;1", "/t/x", "/t/_1"},
      {"X.bashrc", "/home/u/tape.mtd", "/home/u/_bashrc"},
      {"X.PROFILE", "/t/x", "/t/_profile"},
      {"[.;7", "/t/x", "/t/-7."},
      {"[..", "/t/x", "/t/_."},
      {"[A", "/t/x", "/t/a."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.vmsname + " " + r.tapename);
    EXPECT_EQ(OutputPath(r.vmsname, r.tapename), r.path);
  }
}

// ParseFile names the output file for every name entry; a name the rule leaves without a
// file name is reported and leaves winname empty.
class NamingReader : public Tvms {
 public:
  using Tvms::Tvms;
  void DoMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;

  // A file attribute record at ix 16 with the given name entries, then ParseFile on it.
  Tfil Parse(const std::vector<std::string>& names) {
    std::string body = "\x01\x01";  // structure level
    for (const std::string& n : names) {
      body += static_cast<char>(n.size());
      body += '\0';
      body += std::string("\x2A\x00", 2);  // entry 42, the file name
      body += n;
    }
    body += std::string(4, '\0');  // the end entry
    uint8_t* p = buf.Prepare(static_cast<uint32_t>(16 + body.size()));
    std::fill(p, p + 16, 0);
    std::copy(body.begin(), body.end(), p + 16);
    rechdr.fill(0);
    rechdr[0] = static_cast<uint8_t>(body.size());
    rechdr[2] = 3;
    ix = 16;
    Tfil f;
    ParseFile(0, f);
    return f;
  }
};

TEST(OutputPath, ParseFileNamesEveryFile) {
  TScratchDir dir;
  const std::string image = dir.Folder() + "tape.mtd";
  WriteWhole(image, "");
  NamingReader r(image);

  EXPECT_EQ(r.Parse({"[USER]LOGIN.COM;3"}).winname, dir.Folder() + "user_login-3.com");
  EXPECT_TRUE(r.messages.empty());
  // The last name entry decides.
  EXPECT_EQ(r.Parse({"[", "[A]B.C;1"}).winname, dir.Folder() + "a_b-1.c");
  EXPECT_TRUE(r.messages.empty());

  struct Row {
    std::vector<std::string> names;
    std::string message;
  };
  const std::vector<Row> rows = {
      {{"["}, "No output name for file '['; its data are passed over"},
      {{"[.;"}, "No output name for file '[.;'; its data are passed over"},
      {{""}, "No output name for file ''; its data are passed over"},
      {{}, "No output name for file ''; its data are passed over"},  // no name entry at all
      {{"[A]B.C;1", "X"}, "No output name for file 'X'; its data are passed over"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    r.messages.clear();
    const Tfil f = r.Parse(row.names);
    EXPECT_EQ(f.winname, "");
    EXPECT_EQ(r.messages, std::vector<std::string>{row.message});
  }
}

}  // namespace
