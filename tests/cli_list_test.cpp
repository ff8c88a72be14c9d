// list's --full, --csv and --json on the real save sets of the corpus: the CSV rows hold the
// JSON's values, the full listing every header field the set has, no text keeps its padding.
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child.h"
#include "support/corpus.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

const fs::path kCorpus = QUELMORAY_CORPUS_DIR;

// RFC 4180: fields split on commas, rows on CR LF, quoted fields with doubled quotes.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // A row is closed only by CR LF. A lone CR or LF outside quotes goes into the field, so output
  // with bare line feeds would parse to too few rows and fail the row count in the caller.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // The doubled quote has to be tested before the closing one: in "a""b" the second quote
      // would otherwise end the quoted part. The field comes out as a"b, and the extra step of i
      // passes over the second quote of the pair.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
      ++i;
    } else {
      field += c;
    }
  }
  // Text after the last CR LF is still in field or row here, since a row is stored only at its
  // line end. Empty text passes and gives no rows.
  EXPECT_TRUE(field.empty() && row.empty()) << "the last row ends in CR LF";
  return rows;
}

// Strings are taken raw because dump() would put them in quotes and escape them. Other values use
// their JSON spelling, so 12 gives 12 and true gives true, while null becomes an empty field.
std::string AsCsv(const ordered_json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

class CliListTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the tests need no folder check of
  // their own.
  void SetUp() override {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus folder at " << kCorpus;
  }
};

}  // namespace

TEST_F(CliListTest, CsvHoldsTheJsonValues) {
  // Counts files over the whole corpus. Without the check at the end, a folder with no save sets
  // would pass with nothing compared.
  size_t rows = 0;
  for (const fs::path& set : SaveSets(kCorpus)) {
    SCOPED_TRACE(set.filename().string());
    const CliRun json = RunCli({"list", "--json", set.string()});
    const CliRun csv = RunCli({"list", "--csv", set.string()});
    ASSERT_EQ(json.status, 0);
    ASSERT_EQ(csv.status, 0);
    std::vector<ordered_json> files;
    std::istringstream in(json.out);
    // The JSON output is one object per line, so each line is parsed by itself.
    for (std::string line; std::getline(in, line);) {
      const ordered_json j = ordered_json::parse(line);
      for (const auto& item : j.items()) {
        if (!item.value().is_string()) continue;
        const std::string text = item.value().get<std::string>();
        // Every object is checked for padding, not just the files. The empty test comes first
        // because front() and back() are undefined on an empty string.
        EXPECT_TRUE(text.empty() || (text.front() != ' ' && text.back() != ' ')) << item.key() << ": " << text;
      }
      if (j["type"] == "file") files.push_back(j);
    }
    const std::vector<std::vector<std::string>> table = ParseCsv(csv.out);
    // One row more than the files, for the column names. It must be fatal, as the loop below
    // indexes table by file.
    ASSERT_EQ(table.size(), files.size() + 1);
    for (size_t r = 0; r < files.size(); ++r) {
      ASSERT_EQ(table[r + 1].size(), table[0].size());
      size_t c = 0;
      // ordered_json keeps the keys as printed, so the nth key can be held against the nth column;
      // plain json would sort them.
      for (const auto& item : files[r].items()) {
        EXPECT_EQ(table[0][c], item.key());
        EXPECT_EQ(table[r + 1][c], AsCsv(item.value())) << item.key();
        ++c;
      }
    }
    rows += files.size();
  }
  EXPECT_GT(rows, 0u);
}

TEST_F(CliListTest, FullShowsEveryHeaderField) {
  const std::pair<const char*, const char*> labels[] = {
      {"name", "Save set:"},          {"user", "Written by:"},          {"uic", "UIC:"},
      {"command", "Command:"},         {"operating_system", "Operating system:"},
      {"backup_version", "BACKUP version:"}, {"node", "Node name:"},    {"device", "Written on:"},
      {"block_size", "Block size:"},   {"group_size", "Group size:"},    {"buffers", "Buffer count:"}};
  for (const fs::path& set : SaveSets(kCorpus)) {
    SCOPED_TRACE(set.filename().string());
    const CliRun full = RunCli({"list", "--full", set.string()});
    const CliRun json = RunCli({"list", "--json", set.string()});
    ASSERT_EQ(full.status, 0);
    // The first JSON line describes the save set; the file objects come after it.
    const ordered_json head = ordered_json::parse(json.out.substr(0, json.out.find('\n')));
    for (const auto& [key, label] : labels) {
      const std::string text = "\n" + full.out;  // every line, the first too, behind a line end
      const size_t at = text.find(std::string("\n") + label);
      ASSERT_NE(at, std::string::npos) << label;
      const std::string rest = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
      // Values start at column 19, behind the padded label. The min keeps substr from throwing
      // when a line is shorter than that.
      const std::string value = rest.substr(std::min(rest.size(), size_t{19}));
      // A label is expected even when the set lacks the field; its value must then be blank, and
      // must not be blank otherwise.
      EXPECT_EQ(value.empty(), AsCsv(head[key]).empty()) << label << " " << head[key];
      // Strings must appear in the listing's value, which may hold more text around them. Numbers
      // are checked for presence only.
      if (head[key].is_string()) {
        EXPECT_NE(value.find(head[key].get<std::string>()), std::string::npos) << label;
      }
    }
    EXPECT_NE(full.out.find("\nDate:              "), std::string::npos);
    EXPECT_NE(full.out.find("File ID:  ("), std::string::npos);
    EXPECT_NE(full.out.find("\nTotal of "), std::string::npos);
    EXPECT_NE(full.out.find("File protection:    (S:"), std::string::npos);
  }
}

TEST_F(CliListTest, LongColumnsLineUp) {
  const fs::path set = kCorpus / "osk_vaxfms024_vax_backup50.a";
  if (!fs::exists(set)) GTEST_SKIP() << "no " << set;
  const CliRun l = RunCli({"list", "--long", set.string()});
  ASSERT_EQ(l.status, 0);
  // rfind with position 0 can match only at the start, so this tests the first line.
  EXPECT_EQ(l.out.rfind("Save set VAXFMS024.A, written 3-FEB-1989 12:41:36.23 on OpenVMS VAX V5.1, node _OHIO::\n", 0),
            0u)
      << l.out;
  std::istringstream in(l.out);
  std::string line;
  std::getline(in, line);
  // The offset of the owner column in each file row, up to the total line; equal offsets mean the
  // column lines up.
  std::vector<size_t> owners;
  while (std::getline(in, line) && line.rfind("Total", 0) != 0) owners.push_back(line.find("  [1,4]"));
  ASSERT_EQ(owners.size(), 3u);
  EXPECT_EQ(owners[0], owners[1]);
  EXPECT_EQ(owners[1], owners[2]);
  EXPECT_NE(l.out.find("   3-FEB-1989 11:51:32.37"), std::string::npos);  // the day padded
  // Two layouts at once are a usage error, status 2. The first pair spells out its type so that
  // the list's element type can be deduced; the bare braces after it convert to that type.
  for (const auto& both : {std::vector<std::string>{"--csv", "--json"}, {"--full", "--long"}, {"--csv", "--full"}})
    EXPECT_EQ(RunCli({"list", both[0], both[1], set.string()}).status, 2);
}
