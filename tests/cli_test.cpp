// quelmoray-cli end to end: usage, exit status, error texts, log lines.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;

namespace {

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qm-cli-data-" + std::to_string(getpid()));
    RemoveTree(dir_);  // left by an earlier run of the same process number
    fs::create_directories(dir_);
  }
  void TearDown() override { RemoveTree(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(CliTest, UsageErrorsExitTwo) {
  struct Row {
    std::vector<std::string> args;
    const char* says;
  } rows[] = {
      {{}, "no command given"},
      {{"copy", "x"}, "unknown command 'copy'"},
      {{"list"}, "no image given"},
      {{"list", "--fast", "x"}, "unknown option '--fast'"},
      {{"extract", "a", "b"}, "more than one image given"},
      {{"list", "--format", "tap", "x"}, "unknown format 'tap'"},
      {{"list", "--format=TAPE", "x"}, "unknown format 'TAPE'"},  // names are lower case
      {{"extract", "--format=", "x"}, "unknown format ''"},
      {{"list", "x", "--format"}, "option '--format' needs a value"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.says);
    const CliRun r = RunCli(row.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: quelmoray-cli list"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliTest, HelpAndVersion) {
  const CliRun help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("extract"), std::string::npos);
  EXPECT_NE(help.out.find("--format tape|raw|simh"), std::string::npos);
  const CliRun version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quelmoray-cli " QUELMORAY_VERSION "\n");
}

// Each command's help gives its own usage: one IMAGE where it takes one, --format's values,
// no other command's words.
TEST_F(CliTest, EachCommandsHelpSaysWhatItTakes) {
  struct Row {
    const char* command;
    const char* usage;
    const char* not_in_it;
  } rows[] = {
      {"list", "usage: quelmoray-cli list    [--raw]", "IMAGE..."},
      {"extract", "usage: quelmoray-cli extract [--raw] [--diagnostics] [--format tape|raw|simh|auto] IMAGE\n",
       "IMAGE..."},
      {"restore", "usage: quelmoray-cli restore [-C DIR]", "TEXT"},
      {"verify", "usage: quelmoray-cli verify  [--set NAME|N]... [--map FILE.png] [--format tape|raw|simh|auto] IMAGE...\n",
       "restored"},
      {"cat", "usage: quelmoray-cli cat     [--mode auto|binary]", "IMAGE..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    const CliRun r = RunCli({row.command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(row.usage), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(row.not_in_it), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--format tape|raw|simh|auto"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Excludes"), std::string::npos) << r.out;
    // The program's usage names the command too.
    EXPECT_NE(RunCli({"--help"}).out.find(std::string("quelmoray-cli ") + row.command), std::string::npos);
  }
}

// Options in front of the command are the command's.
TEST_F(CliTest, OptionsBeforeTheCommand) {
  const fs::path image = dir_ / "set.bck";
  tw::SaveSet set("SET.BCK", 2048);
  set.AddRecords("[A]ONE.TXT;1", {"one"});
  tw::Bytes raw = set.Raw();
  raw.resize(raw.size() + 5, 0);
  tw::WriteFile(image.string(), raw);
  const CliRun after = RunCli({"list", "--diagnostics", "--format", "raw", image.string()});
  const CliRun before = RunCli({"--diagnostics", "--format", "raw", "list", image.string()});
  const CliRun mixed = RunCli({"--format=raw", "list", "--diagnostics", image.string()});
  EXPECT_EQ(after.status, 0);
  EXPECT_NE(after.err.find("Ignored 5 bytes"), std::string::npos) << after.err;
  for (const CliRun& r : {before, mixed}) {
    EXPECT_EQ(r.status, after.status);
    EXPECT_EQ(r.out, after.out);
    EXPECT_EQ(r.err, after.err);
  }
  // An option the command does not take is named as the command's unknown option.
  const CliRun wrong = RunCli({"--raw", "verify", image.string()});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err.rfind("quelmoray-cli: unknown option '--raw'\n", 0), 0u) << wrong.err;
  EXPECT_EQ(RunCli({"--help", "list"}).out, RunCli({"list", "--help"}).out);
}

TEST_F(CliTest, ErrorsEndWithTheBoxTextAndExitOne) {
  std::ofstream((dir_ / "cut.mtd").string(), std::ios::binary) << std::string("\x50\x00\x00", 3);
  struct Row {
    std::string image;
    const char* err;
  } rows[] = {
      {(dir_ / "missing.mtd").string(), "File not found.\n"},
      {(dir_ / "nofolder" / "x.mtd").string(), "Invalid filename.\n"},
      {dir_.string(), "A folder, not a file.\n"},     // a folder as the image
      {(dir_ / "cut.mtd").string(), "Read beyond end of file.\n"},  // cut in a prefix
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.image);
    const CliRun r = RunCli({"list", row.image});
    EXPECT_EQ(r.status, 1);
    // One line: the file it is about, then the box's text.
    EXPECT_EQ(r.err, "quelmoray-cli: " + row.image + ": " + row.err);
    EXPECT_EQ(r.out, "");
  }
}

// A file-size limit ends the run with the write error, naming the output file, and the lines
// printed before it are not lost with the program.
TEST_F(CliTest, FileSizeLimitIsAWriteError) {
  const fs::path image = dir_ / "big.mtd";
  tw::SaveSet set("BIG.BCK", 8192);
  set.AddRecords("[A]BIG.TXT;1", std::vector<std::string>(200, std::string(60, 'x')));
  set.WriteTape(image.string());
  const CliRun r = RunCli({"extract", image.string()}, false, 4096);
  if (r.status == 77) GTEST_SKIP() << "a file-size limit is a Linux test";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quelmoray-cli: " + (dir_ / "a_big-1.txt").string() + ": I/O error 27.\n");
  EXPECT_NE(r.out.find("[A]BIG.TXT;1 | "), std::string::npos);
}

// An empty file holds no image: every command says so and exits 1.
TEST_F(CliTest, EmptyImageIsNamedAsSuch) {
  const std::string empty = (dir_ / "empty.mtd").string();
  std::ofstream(empty, std::ios::binary);
  for (const char* command : {"list", "extract", "verify", "restore"}) {
    SCOPED_TRACE(command);
    const CliRun r = std::string(command) == "restore" ? RunCli({command, "-C", (dir_ / "out").string(), empty})
                                                        : RunCli({command, empty});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quelmoray-cli: " + empty + ": Empty file.\n"), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, UnreadableImage) {
#ifdef _WIN32
  GTEST_SKIP() << "file permissions are a Linux test";
#endif
  const fs::path image = dir_ / "locked.mtd";
  tw::WriteFile(image.string(), tw::Tape().Mark().Image());
  fs::permissions(image, fs::perms::none);
  const CliRun r = RunCli({"list", image.string()}, true);
  if (r.status == 77) GTEST_SKIP() << "cannot give root up";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quelmoray-cli: " + image.string() + ": File access denied.\n");
  EXPECT_EQ(r.out, "");
}

// An error that ends the walk part way: the lines printed before it stay, then the error.
TEST_F(CliTest, ErrorAfterTheFirstBlock) {
  tw::RecordAttributes rat;
  const tw::Bytes start =
      tw::Tape()
          .Hdr2(1024)
          .Mark()
          .Data(tw::Block(1024)
                    .Add(tw::SummaryRecord(tw::StandardSummary("SET.BCK", 1024)))
                    .Add(tw::FileRecord(tw::StandardFile("[A]ONE.TXT;1", rat))))
          .Image();
  const std::string lines =
      "SET.BCK | BACKUP [QUELMORAY...]*.*;* QUELMORAY.BCK/SAVE_SET\n"
      "[A]ONE.TXT;1 | 0 | blocks=1, fmt=2, att=2, rec=0\n";
  struct Row {
    const char* what;
    tw::Bytes rest;
    const char* err;
  } rows[] = {
      {"cut inside a record", tw::Tape().Prefix(1024).Raw(tw::Bytes(10, 0)).Image(), "Read beyond end of file.\n"},
      {"a block length that is not a number", tw::Tape().Mark().Label("HDR2F1024 ").Image(),
       "'1024 ' is not a valid integer value.\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path image = dir_ / "part.mtd";
    tw::WriteFile(image.string(), tw::Join({start, row.rest}));
    const CliRun r = RunCli({"list", image.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, lines);
    EXPECT_EQ(r.err, "quelmoray-cli: " + image.string() + ": " + row.err);
    // --long holds a set's rows to align them: those before the error are printed all the same.
    const CliRun l = RunCli({"list", "--long", image.string()});
    EXPECT_EQ(l.status, 1);
    EXPECT_NE(l.out.find("\n[A]ONE.TXT;1  "), std::string::npos) << l.out;
  }
}

// --long on a set of more rows than it holds in memory: every row in its order, each column as
// wide as its widest entry, the widest here the last row's name.
TEST_F(CliTest, LongListOfManyFilesLinesUp) {
  tw::SaveSet set("MANY.BCK", 32256);
  const auto data = std::make_shared<const tw::Bytes>(tw::VariableRecords({"line"}));
  constexpr int kFiles = 6000;
  for (int i = 0; i < kFiles; ++i)
    set.AddFile("[MANY]F" + std::to_string(i) + (i + 1 == kFiles ? std::string(60, 'X') : "") + ".TXT;1", 2, data);
  const fs::path image = dir_ / "many.mtd";
  set.WriteTape(image.string());
  const CliRun l = RunCli({"list", "--long", image.string()});
  ASSERT_EQ(l.status, 0) << l.err;
  std::istringstream in(l.out);
  std::string line;
  std::getline(in, line);  // the set's line
  int row = 0;
  size_t blocks = std::string::npos;
  while (std::getline(in, line) && line.rfind("Total", 0) != 0) {
    ASSERT_EQ(line.rfind("[MANY]F" + std::to_string(row) + (row + 1 == kFiles ? std::string(60, 'X') : "") + ".TXT;1", 0), 0u)
        << line;
    const size_t at = line.find("1/");  // the blocks column, aligned on the right
    if (row == 0) blocks = at;
    ASSERT_EQ(at, blocks) << line;
    ++row;
  }
  EXPECT_EQ(row, kFiles);
  EXPECT_GT(blocks, std::string("[MANY]F5999.TXT;1").size() + 60);
}

namespace {

// A save set whose one file name holds an escape sequence, a backslash, a Latin letter, a byte
// that Windows-1252 leaves undefined and the euro sign.
tw::SaveSet NamedSet() {
  tw::SaveSet set("CLI.BCK", 2048);
  set.AddRecords("[A]\x1B[2J\\\xE9\x81\x80.TXT;1", {"line"});
  return set;
}

}  // namespace

TEST_F(CliTest, EveryFormatListsTheSameLines) {
  const tw::SaveSet set = NamedSet();
  const std::string raw = (dir_ / "set.bck").string();
  const std::string tape = (dir_ / "set.mtd").string();
  const std::string simh = (dir_ / "set.tap").string();
  tw::WriteFile(raw, set.Raw());
  tw::WriteFile(tape, set.TapeImage());
  tw::WriteFile(simh, set.SimhImage());

  const CliRun expected = RunCli({"list", tape});
  ASSERT_EQ(expected.status, 0) << expected.err;
  // Escaped for the terminal: C0 and undefined bytes as \xHH, the backslash doubled, the rest
  // as UTF-8.
  EXPECT_EQ(expected.out.substr(expected.out.find('\n') + 1),
            "[A]\\x1B[2J\\\\\xC3\xA9\\x81\xE2\x82\xAC.TXT;1 | 6 | blocks=1, fmt=2, att=2, rec=0\n");
  const CliRun rawBytes = RunCli({"list", "--raw", tape});
  EXPECT_NE(rawBytes.out.find("[A]\x1B[2J\\\xE9\x81\x80.TXT;1 | 6"), std::string::npos);

  struct Row {
    std::vector<std::string> args;
  } rows[] = {
      {{"list", raw}},
      {{"list", simh}},
      {{"list", "--format", "raw", raw}},
      {{"list", "--format=simh", simh}},
      {{"list", "--format", "tape", tape}},
      {{"list", "--format", "auto", raw}},
      {{"list", raw, "--format", "raw"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[row.args.size() - 1] + " " + row.args[1]);
    const CliRun r = RunCli(row.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, "");
  }

  // extract writes the same one text file from every container.
  for (const std::string& image : {raw, tape, simh}) {
    SCOPED_TRACE(image);
    const CliRun r = RunCli({"extract", "--format", image == raw ? "raw" : "auto", image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
    std::vector<fs::path> written;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path() != raw && e.path() != tape && e.path() != simh) written.push_back(e.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(ReadWhole(written[0]), "line\r\n");
    fs::remove(written[0]);
  }
}

TEST_F(CliTest, AFormatThatDoesNotFitIsAnError) {
  const tw::SaveSet set = NamedSet();
  const std::string tape = (dir_ / "set.mtd").string();
  const std::string raw = (dir_ / "set.bck").string();
  tw::Bytes withTail = set.Raw();
  withTail.resize(withTail.size() + 5, 0);
  tw::WriteFile(tape, set.TapeImage());
  tw::WriteFile(raw, withTail);
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* err;
  } rows[] = {
      // Offset 40 of a tape image lies inside its VOL1 label: no block size.
      {{"list", "--format", "raw", tape}, 1, "Save-set block size 1126515744 is outside 2048 to 65535.\n"},
      // The second label's text, taken for a SIMH record length, runs past the file's end.
      {{"list", "--format", "simh", tape}, 1, "Read beyond end of file.\n"},
      {{"list", "--diagnostics", raw}, 0,
       "quelmoray-cli: record 1: Ignored 5 bytes after the last whole block\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[2]);
    const CliRun r = RunCli(row.args);
    EXPECT_EQ(r.status, row.status);
    // An error's one line names the image.
    const std::string file = row.status == 1 ? "quelmoray-cli: " + row.args.back() + ": " : "";
    EXPECT_EQ(r.err, file + row.err);
  }
}
