// Restore's rules: output names, the name table, selection patterns, text decoding, dates,
// protection and the record format in words.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/format/layout.h"
#include "output/restore.h"
#include "support/tapewriter.h"

namespace {

TEST(RestoreNames, OutputNames) {
  struct Row {
    const char* vmsname;
    bool lower;
    bool directory;
    const char* path;
  } rows[] = {
      {"[A.B]NAME.TYPE;3", false, false, "A/B/NAME.TYPE"},
      {"<A.B>NAME.TYPE;3", false, false, "A/B/NAME.TYPE"},
      {"[000000]TOP.TXT;1", false, false, "TOP.TXT"},        // the top folder is the output folder
      {"[000000.A]X.C;1", false, false, "A/X.C"},
      {"[]X.C;1", false, false, "X.C"},                       // no folder
      {"[000000.]X.C;1", false, false, "X.C"},               // the top and no folder in it
      {"[000000..]X.C;1", false, false, "_/_/X.C"},          // the top, then two empty components
      {"[.A]X.C;1", false, false, "_/A/X.C"},
      {"NOFOLDER.TXT;1", false, false, "NOFOLDER.TXT"},
      {"[A]README.;1", false, false, "A/README"},            // no type: no dot
      {"[Mixed.Case]File.Txt;1", false, false, "Mixed/Case/File.Txt"},  // case as stored
      {"[A.B]NAME.TYPE;3", true, false, "a/b/name.type"},
      {"[A]\xC9T\xC9.TXT;1", true, false, "a/\xC3\xA9t\xC3\xA9.txt"},  // Windows-1252 É lower-cased
      {"[A]B.DIR;1", false, true, "A/B"},                    // a directory file names its folder
      {"[A]B.DIR;1", false, false, "A/B.DIR"},               // ... only when it is one
      // ODS-5 escapes.
      {"[A]MY^_FILE.TXT;1", false, false, "A/MY FILE.TXT"},
      {"[A^.B]X^.Y.TXT;1", false, false, "A.B/X.Y.TXT"},     // an escaped dot separates nothing
      {"[A]^E9t^E9.TXT;1", false, false, "A/\xC3\xA9t\xC3\xA9.TXT"},
      {"[A]^U20ACSIGN.TXT;1", false, false, "A/\xE2\x82\xAC" "SIGN.TXT"},
      {"[A]X^;Y.TXT;2", false, false, "A/X;Y.TXT"},          // ^c: the character itself
      {"[A]X^[Y.TXT;2", false, false, "A/X[Y.TXT"},
      // Unsafe components and bytes.
      {"[..]X.TXT;1", false, false, "_/_/_/X.TXT"},        // three empty components
      {"[A...B]X.TXT;1", false, false, "A/_/_/B/X.TXT"},
      {"[A]^2E^2E.;1", false, false, "A/_"},                // "..", written with escapes
      {"[A]^2E.;1", false, false, "A/_"},                   // "."
      {"[A]^2F^2F.TXT;1", false, false, "A/__.TXT"},        // "/" cannot be held
      {"[A]^00X.TXT;1", false, false, "A/_X.TXT"},          // NUL
      {"[A]\x1B[2J.TXT;1", false, false, "A/_[2J.TXT"},     // a control byte
      {"[A]\x81.TXT;1", false, false, "A/_.TXT"},           // undefined in Windows-1252: a C1 control
      {"[A]^UD800.TXT;1", false, false, "A/_.TXT"},         // a lone surrogate
      {"[A].;1", false, false, "A/_"},                      // nothing to name it by
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.vmsname);
    EXPECT_EQ(MakeOutputName(row.vmsname, row.lower, row.directory).Path(), row.path);
  }
}

// The first version met keeps the plain name; later ones, and other names that land on the same
// path, get their version behind it. Paths compared with their case, as on Linux.
TEST(RestoreNames, NameTable) {
  TNameTable table(false);
  struct Row {
    const char* vmsname;
    bool lower;
    const char* path;
  } rows[] = {
      {"[A]X.TXT;3", false, "A/X.TXT"},
      {"[A]X.TXT;2", false, "A/X.TXT;2"},
      {"[A]X.TXT;1", false, "A/X.TXT;1"},
      {"[B]X.TXT;1", false, "B/X.TXT"},
      {"[A]x.txt;5", true, "a/x.txt"},
      {"[a]X.TXT;5", true, "a/x.txt;5"},    // another stored name, the same path
      {"[a]X.TXT;5", true, "a/x.txt;5~2"},  // and once more
      {"[A]X/.TXT;1", false, "A/X_.TXT"},
      {"[A]X^2F.TXT;1", false, "A/X_.TXT;1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.vmsname);
    TOutputName name = MakeOutputName(row.vmsname, row.lower, false);
    EXPECT_EQ(table.Take(name), row.path);
  }
}

// Where the file system keeps no case (Windows), names equal but for case are two files; a
// file and a folder of one path too, whichever comes first (the file moves to its ";N").
TEST(RestoreNames, NameTableWithoutCaseAndFolders) {
  TNameTable caseless(true);
  struct Row {
    const char* vmsname;
    const char* path;
  } rows[] = {
      {"[A]Read.Me;1", "A/Read.Me"},
      {"[a]READ.ME;2", "a/READ.ME;2"},        // the folder a is A: the same path
      {"[A]\xC9T\xC9.TXT;1", "A/\xC3\x89T\xC3\x89.TXT"},
      {"[A]\xE9t\xE9.txt;1", "A/\xC3\xA9t\xC3\xA9.txt;1"},  // É and é
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.vmsname);
    TOutputName name = MakeOutputName(row.vmsname, false, false);
    EXPECT_EQ(caseless.Take(name), row.path);
  }

  TNameTable table(false);
  TOutputName file = MakeOutputName("[Y]SAME.;1", false, false);
  EXPECT_EQ(table.Take(file), "Y/SAME");
  const std::vector<TNameTable::TMove> moves = table.TakeFolders({"Y", "SAME"});
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].folders, std::vector<std::string>{"Y"});
  EXPECT_EQ(moves[0].from, "SAME");
  EXPECT_EQ(moves[0].to, "SAME;1");
  EXPECT_TRUE(table.TakeFolders({"Y", "SAME"}).empty());
  TOutputName again = MakeOutputName("[Y]SAME.;2", false, false);
  EXPECT_EQ(table.Take(again), "Y/SAME;2");
  TOutputName inside = MakeOutputName("[Y.SAME]X.;1", false, false);
  EXPECT_EQ(table.Take(inside), "Y/SAME/X");

  // Many files of one name: each its own "~N", handed out in order.
  TNameTable many;
  for (int i = 0; i < 1000; ++i) {
    TOutputName n = MakeOutputName("[A]SAME.TXT;1", false, false);
    const std::string want = i == 0 ? "A/SAME.TXT" : i == 1 ? "A/SAME.TXT;1" : "A/SAME.TXT;1~" + std::to_string(i);
    ASSERT_EQ(many.Take(n), want);
  }
}

// Tens of thousands of paths, as a large set has them: each its plain name the first time and
// its ";N" the second, whatever the order they come in and however the table grew meanwhile.
TEST(RestoreNames, NameTableOfManyPaths) {
  TNameTable table(false);
  constexpr int kNames = 20000;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kNames; ++i) {
      const int n = round == 0 ? i : kNames - 1 - i;
      const std::string folder = "D" + std::to_string(n % 37);
      TOutputName name = MakeOutputName("[" + folder + "]F" + std::to_string(n) + ".TXT;7", false, false);
      const std::string want = folder + "/F" + std::to_string(n) + ".TXT" + (round == 0 ? "" : ";7");
      ASSERT_EQ(table.Take(name), want);
    }
}

TEST(RestoreNames, LongNamesAndBidiControls) {
  const std::string stem(300, 'N');
  const std::string cut = ShortenComponent(stem + ".TXT;1");
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 6), ".TXT;1");            // type and version kept
  EXPECT_EQ(cut.substr(0, 240), std::string(240, 'N'));
  EXPECT_EQ(cut[cut.size() - 15], '~');                        // the hash's mark
  EXPECT_NE(ShortenComponent(stem + "X.TXT;1"), cut);          // another name, another hash
  EXPECT_EQ(ShortenComponent("SHORT.TXT"), "SHORT.TXT");
  // A cut never splits a UTF-8 character.
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
  const std::string e = ShortenComponent(euros);
  EXPECT_LE(e.size(), 255u);
  EXPECT_EQ(e.substr(0, e.size() - 9).size() % 3, 0u);
  // Each component of a stored name is held to the limit, folders too.
  const TOutputName n = MakeOutputName("[" + stem + "]" + stem + ".C;1", false, false);
  EXPECT_EQ(n.folders[0].size(), 255u);
  EXPECT_EQ(n.file.size(), 255u);

  struct Row {
    const char* text;
    const char* shown;
  } rows[] = {
      {"plain.txt", "plain.txt"},
      {"a\xE2\x80\xAE" "cod.exe", "a\\u202Ecod.exe"},  // RIGHT-TO-LEFT OVERRIDE
      {"\xE2\x80\x8F\xE2\x81\xA6x\xE2\x81\xA9", "\\u200F\\u2066x\\u2069"},
      {"\xD8\x9C" "x", "\\u061Cx"},                    // ARABIC LETTER MARK
      {"\xE2\x82\xAC \xD8\xA7", "\xE2\x82\xAC \xD8\xA7"},  // a euro sign and an alef stay
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(BidiEscaped(row.text), row.shown);
  }
}

// Many "..." and "*" against a deep name: the answer, and in time linear in their sizes (the
// old recursion took seconds here).
TEST(RestoreSelection, DeepNamesAndManyWildcards) {
  std::string deep = "[";
  for (int i = 0; i < 1000; ++i) deep += (i ? "." : "") + std::string(i % 7 == 0 ? "D" : "E");
  const std::string vmsname = deep + "]FILE.TXT;1";
  struct Row {
    const char* pattern;
    bool matches;
  } rows[] = {
      {"[...D...D...X]", false},
      {"[...D...D...D...D...D...X]*", false},
      {"[...D...D...E]*", true},
      {"[D...E]FILE.TXT", true},
      {"[D...D]*", false},  // the last folder is E
      {"[...]*A*A*A*A*A*B", false},
      {"[...]F*I*L*E*.*T*", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    EXPECT_EQ(TPattern(row.pattern).Matches(vmsname), row.matches);
  }
}

TEST(RestoreSelection, Patterns) {
  struct Row {
    const char* pattern;
    const char* vmsname;
    bool matches;
  } rows[] = {
      {"*.COM", "[KIT.SUB]INSTALL.COM;2", true},  // no folder: every folder
      {"*.com", "[KIT]INSTALL.COM;2", true},      // case-insensitive
      {"*.COM", "[KIT]INSTALL.TXT;2", false},
      {"[KIT]*.COM", "[KIT]INSTALL.COM;2", true},
      {"[KIT]*.COM", "[KIT.SUB]INSTALL.COM;2", false},
      {"[KIT...]*.COM", "[KIT]INSTALL.COM;2", true},  // ... : none or more folders
      {"[KIT...]*.COM", "[KIT.A.B]INSTALL.COM;2", true},
      {"[KIT...]*.COM", "[OTHER.KIT]INSTALL.COM;2", false},
      {"[...]X.C", "[A.B]X.C;1", true},
      {"[000000]X.C", "[000000]X.C;1", true},
      {"[000000]X.C", "[A]X.C;1", false},
      {"<K%T>*", "[KIT]A.B;1", true},      // % one character, <> as []
      {"[K%T]*", "[KT]A.B;1", false},
      {"INSTALL.COM;2", "[KIT]INSTALL.COM;2", true},
      {"INSTALL.COM;1", "[KIT]INSTALL.COM;2", false},
      {"INSTALL.COM;*", "[KIT]INSTALL.COM;2", true},
      {"INSTALL", "[KIT]INSTALL.COM;2", true},  // no type: every type
      {"INST*", "[KIT]INSTALL.COM;2", true},
      {"*.T%T", "[A]\xC9T\xC9.TXT;1", true},
      {"%T%.TXT", "[A]\xC9T\xC9.TXT;1", true},  // % takes the one character É
      {"[A]", "[A]X.Y;1", true},                // a folder alone: all of its files
      {"*X*Y*", "[A]AXBBY.Z;1", true},
      {"*X*Y.", "[A]AXBBY.Z;1", false},  // an empty type
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " " + row.vmsname);
    EXPECT_EQ(TPattern(row.pattern).Matches(row.vmsname), row.matches);
  }
  const TSelection both({"[KIT...]*"}, {"*.OBJ", "*.EXE"});
  EXPECT_TRUE(both.Selected("[KIT]A.COM;1"));
  EXPECT_FALSE(both.Selected("[KIT.X]A.OBJ;1"));
  EXPECT_FALSE(both.Selected("[OTHER]A.COM;1"));
  EXPECT_TRUE(TSelection().Selected("[ANY]THING.AT;1"));
  EXPECT_FALSE(TSelection({}, {"*"}).Selected("[ANY]THING.AT;1"));
}

Tfil File(uint16_t fmt, uint8_t att, uint16_t rec = 0, uint8_t vfc = 2) {
  Tfil f;
  f.fmt = fmt;
  f.att = att;
  f.rec = rec;
  f.vfcsize = vfc;
  return f;
}

std::string Decode(const Tfil& f, const std::string& bytes, bool crlf = false, size_t piece = 0) {
  TRestoreText text(f, crlf);
  std::string out;
  if (piece == 0) piece = bytes.size() ? bytes.size() : 1;
  for (size_t at = 0; at < bytes.size(); at += piece) text.Feed(std::string_view(bytes).substr(at, piece), out);
  text.Finish(out);
  return out;
}

std::string Var(const std::vector<std::string>& records, bool nospan = false) {
  const tw::Bytes b = tw::VariableRecords(records, nospan);
  return std::string(b.begin(), b.end());
}

TEST(RestoreText, Decoding) {
  using namespace layout;
  const std::string vfc = Var({std::string("\x01\x8D") + "first", std::string("\x01\x8D") + "second"});
  const std::string fixed("ABCDEFG\0HIJKLMN\0", 16);  // records of 7 and their pad bytes
  struct Row {
    const char* what;
    Tfil file;
    std::string bytes;
    bool crlf;
    std::string text;
  } rows[] = {
      {"variable", File(kFmtVariable, 2), Var({"one", "", "three"}), false, "one\n\nthree\n"},
      {"variable, CR LF", File(kFmtVariable, 2), Var({"one", "two"}), true, "one\r\ntwo\r\n"},
      {"no span: 0xFFFF ends a block's records", File(kFmtVariable, 10),
       Var({std::string(500, 'a'), "bb"}, true), false, std::string(500, 'a') + "\nbb\n"},
      {"VFC drops its control area", File(kFmtVfc, 4), vfc, false, "first\nsecond\n"},
      {"VFC of a 3-byte area", File(kFmtVfc, 2, 0, 3), Var({"123abc"}), false, "abc\n"},
      {"Fortran", File(kFmtVariable, 1), Var({" plain", "0double", "1page", "+over", "xother"}), false,
       "plain\n\ndouble\n\fpageover\nother\n"},
      {"fixed with carriage control", File(kFmtFixed, 2, 7), fixed, false, "ABCDEFG\nHIJKLMN\n"},
      {"stream: CR LF ends a line", File(kFmtStream, 2), "a\r\nb\rc\nd\r\n", false, "a\nb\rc\nd\n"},
      {"stream, CR LF kept", File(kFmtStream, 2), "a\r\nb\r\n", true, "a\r\nb\r\n"},
      {"stream_LF as stored", File(kFmtStreamLf, 2), "a\nb\r\n", false, "a\nb\r\n"},
      {"stream_LF, CR LF", File(kFmtStreamLf, 2), "a\nb\n", true, "a\r\nb\r\n"},
      {"stream_CR", File(kFmtStreamCr, 2), "a\rb\r", false, "a\nb\n"},
      {"a record cut by the end", File(kFmtVariable, 2), Var({"whole", "cut"}).substr(0, 11), false,
       "whole\nc\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Decode(row.file, row.bytes, row.crlf), row.text);
    // Fed in pieces of every size, a record or a CR LF split anywhere: the same text.
    for (size_t piece : {1, 2, 3, 5, 511}) EXPECT_EQ(Decode(row.file, row.bytes, row.crlf, piece), row.text) << piece;
  }
}

// A print file's prefix and postfix bytes as VMS prints them, one case a row: records of a
// VFC file with the print attribute, each its two control bytes and its text.
TEST(RestoreText, PrintFileCarriageControl) {
  using namespace layout;
  auto prn = [](std::initializer_list<std::string> records) {
    return Var(std::vector<std::string>(records));
  };
  auto r = [](uint8_t prefix, uint8_t postfix, const std::string& text) {
    return std::string{static_cast<char>(prefix), static_cast<char>(postfix)} + text;
  };
  struct Row {
    const char* what;
    std::string bytes;
    bool crlf;
    std::string text;
  } rows[] = {
      {"new line before, CR after: one line each", prn({r(1, 0x8D, "a"), r(1, 0x8D, "b")}), false, "a\nb\n"},
      {"the same in CR LF", prn({r(1, 0x8D, "a"), r(1, 0x8D, "b")}), true, "a\r\nb\r\n"},
      {"an empty record: an empty line", prn({r(1, 0x8D, "a"), r(1, 0x8D, ""), r(1, 0x8D, "b")}), false,
       "a\n\nb\n"},
      {"three new lines before: two blank lines", prn({r(1, 0x8D, "a"), r(3, 0x8D, "b")}), false, "a\n\n\nb\n"},
      {"two new lines at the start: one blank line", prn({r(2, 0x8D, "a")}), false, "\na\n"},
      {"a form feed before: a new page", prn({r(1, 0x8D, "a"), r(0x8C, 0x8D, "b")}), false, "a\n\fb\n"},
      {"a form feed at the start", prn({r(0x8C, 0x8D, "a")}), false, "\fa\n"},
      {"CR then text: an overprint", prn({r(1, 0x8D, "word"), r(0, 0x8D, "____"), r(1, 0x8D, "b")}), false,
       "word\r____\nb\n"},
      {"no carriage control: records run on", prn({r(1, 0, "a"), r(0, 0, "b"), r(0, 0x8D, "c")}), false,
       "abc\n"},
      {"new lines after instead of before", prn({r(0, 1, "a"), r(0, 1, "b")}), false, "a\nb\n"},
      {"a new line as a control character", prn({r(0x8A, 0x8D, "a"), r(0x8A, 0x8D, "b")}), false, "a\nb\n"},
      {"another control character is kept", prn({r(1, 0x87, "bell")}), false, "bell\x07\n"},
      {"a format unit channel prints nothing", prn({r(1, 0xC1, "a"), r(1, 0xE5, "b")}), false, "a\nb\n"},
      {"the last line left open is ended", prn({r(1, 0, "a"), r(1, 0, "b")}), false, "a\nb\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Decode(File(kFmtVfc, 4), row.bytes, row.crlf), row.text);
    for (size_t piece : {1, 3}) EXPECT_EQ(Decode(File(kFmtVfc, 4), row.bytes, row.crlf, piece), row.text) << piece;
  }
  // Without the print attribute the control area is dropped and each record is a line.
  EXPECT_EQ(Decode(File(kFmtVfc, 2), prn({r(0x8C, 0, "a"), r(0, 0, "b")})), "a\nb\n");
}

// A variable file without carriage control: its records joined as they are when each is text
// with its own line end; any other record makes it binary (Refused).
TEST(RestoreText, JoinedRecords) {
  using namespace layout;
  struct Row {
    const char* what;
    std::vector<std::string> records;
    bool text;
  } rows[] = {
      {"CR LF in every record", {"one\r\n", "\r\n", "two\r\n"}, true},
      {"LF in every record", {"one\n", "two\n"}, true},
      {"a CR alone overprints, a form feed ends a page", {"title\r", "_____\r\n", "\f", "next\r\n"}, true},
      {"tabs and DEC multinational letters", {"\tcaf\xE9\r\n"}, true},
      {"a record without a line end (an object file)", {"one\r\n", "\x01\x02\x03"}, false},
      {"a control byte inside", {"on\x1B[1me\r\n"}, false},
      {"an empty record", {"one\n", ""}, false},
      {"the last record's line left open", {"one\n", "two\r"}, false},
      {"no records at all", {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string joined;
    for (const std::string& rec : row.records) joined += rec;
    for (size_t piece : {0, 1, 3}) {
      TRestoreText text(File(kFmtVariable, 0), false);
      std::string out;
      const std::string bytes = Var(row.records);
      if (piece == 0) piece = bytes.size() ? bytes.size() : 1;
      for (size_t at = 0; at < bytes.size(); at += piece) text.Feed(std::string_view(bytes).substr(at, piece), out);
      text.Finish(out);
      EXPECT_EQ(!text.Refused(), row.text) << piece;
      if (row.text) {
        EXPECT_EQ(out, joined) << piece;
      }
    }
  }
  EXPECT_TRUE(MayBeJoinedText(File(kFmtVariable, 8)));  // no span alone is no carriage control
  EXPECT_FALSE(MayBeJoinedText(File(kFmtVariable, 2)));
  EXPECT_FALSE(MayBeJoinedText(File(0x22, 0)));  // indexed
  EXPECT_FALSE(MayBeJoinedText(File(kFmtVfc, 0)));
}

TEST(RestoreText, Kinds) {
  using namespace layout;
  struct Row {
    const char* what;
    Tfil file;
    TKind kind;
  } rows[] = {
      {"variable, CR", File(kFmtVariable, 2), TKind::Text},
      {"variable, no carriage control (an object file)", File(kFmtVariable, 0), TKind::Binary},
      {"variable, no span only", File(kFmtVariable, 8), TKind::Binary},
      {"VFC print file", File(kFmtVfc, 4), TKind::Text},
      {"fixed 512, no carriage control", File(kFmtFixed, 0, 512), TKind::Binary},
      {"fixed 80, CR", File(kFmtFixed, 2, 80), TKind::Text},
      {"undefined", File(kFmtUndefined, 0), TKind::Binary},
      {"stream", File(kFmtStream, 2), TKind::Text},
      {"stream_CR", File(kFmtStreamCr, 2), TKind::Text},
      {"indexed variable", File(0x22, 2), TKind::Binary},
      {"relative fixed", File(0x11, 2, 80), TKind::Binary},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(KindOf(row.file), row.kind);
  }
  Tfil dir = File(kFmtVariable, 8, 512);
  dir.characteristics = kDirectoryFile;
  EXPECT_EQ(KindOf(dir), TKind::Directory);
  EXPECT_TRUE(TRestoreText::StreamIsBinary(std::string("PK\3\4\0\0", 6)));
  EXPECT_FALSE(TRestoreText::StreamIsBinary("text\r\n"));
}

// The value of 19-JUL-1993 09:20:06.18 as VMS stores it.
constexpr uint64_t kJul1993 = ((uint64_t{49187} * 86400 + 9 * 3600 + 20 * 60 + 6) * 10000000) + 1800000;

TEST(RestoreAttributes, DatesProtectionFormats) {
  EXPECT_EQ(VmsDateText(kJul1993), "19-JUL-1993 09:20:06.18");
  EXPECT_EQ(IsoDateText(kJul1993), "1993-07-19T09:20:06.18");
  EXPECT_EQ(VmsDateText(0), "none");
  EXPECT_EQ(IsoDateText(0), "");
  EXPECT_EQ(VmsDateText(uint64_t{1} * 10000000), "17-NOV-1858 00:00:01.00");  // the epoch's first second
  EXPECT_EQ(VmsDateText(uint64_t{469} * 86400 * 10000000), "29-FEB-1860 00:00:00.00");  // a leap day

  struct Row {
    uint16_t protection;
    const char* text;
    unsigned file, folder;
  } rows[] = {
      {0xAA00, "(S:RWED,O:RWED,G:RE,W:RE)", 0644, 0755},
      {0xFF00, "(S:RWED,O:RWED,G:,W:)", 0600, 0700},
      {0x0000, "(S:RWED,O:RWED,G:RWED,W:RWED)", 0666, 0755},
      {0xEE20, "(S:RWED,O:RED,G:R,W:R)", 0444, 0755},  // owner's write denied
      {0x000F, "(S:,O:RWED,G:RWED,W:RWED)", 0666, 0755},
      {0x1100, "(S:RWED,O:RWED,G:WED,W:WED)", 0622, 0700},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ProtectionText(row.protection), row.text);
    EXPECT_EQ(FileMode(row.protection), row.file);
    EXPECT_EQ(FolderMode(row.protection), row.folder);
  }
  EXPECT_EQ(OwnerText((uint32_t{0350} << 16) | 1), "[350,1]");

  using namespace layout;
  struct Format {
    Tfil file;
    const char* text;
  } formats[] = {
      {File(kFmtVariable, 2), "Variable, CR"},
      {File(kFmtFixed, 0, 512), "Fixed 512"},
      {File(0x22, 2), "Indexed, Variable, CR"},
      {File(0x22, 0), "Indexed, Variable"},
      {File(kFmtStreamLf, 2), "Stream_LF"},
      {File(kFmtVfc, 4), "VFC 2, Print"},
      {File(kFmtVariable, 1), "Variable, Fortran"},
      {File(kFmtUndefined, 0), "Undefined"},
  };
  for (const Format& f : formats) EXPECT_EQ(RecordFormatText(f.file), f.text);
  Tfil used;
  used.blocks = 5;
  used.ffb = 0;
  EXPECT_EQ(BlocksUsed(used), 4u);  // the end-of-file block holds nothing yet
  used.ffb = 1;
  EXPECT_EQ(BlocksUsed(used), 5u);
}

}  // namespace
