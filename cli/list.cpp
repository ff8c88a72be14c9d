// list: the save-set summary and one line per file, as the window's log shows them (--long
// and --json for more of each file); extract prints the same lines and writes the text files
// (cli/extract.cpp). Standard output carries the lines, standard error the damage, the
// warnings and, with --diagnostics, what the walk passes over.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/report.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/images.h"
#include "cli/console.h"
#include "cli/options.h"
#include "platform/codepage.h"
#include "reader/format/layout.h"
#include "reader/vms.h"

namespace {

// Blanks and NULs that pad a stored text, taken off both ends.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(std::string(" \0", 2));
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(std::string(" \0", 2)) - first + 1);
}

std::string Utf8(const std::string& text) { return Windows1252ToUtf8(Trimmed(text)); }

// A date in VMS's own form with the day padded to two places ("  3-FEB-1989 ..."), so that
// dates line up; "none" padded the same where there is none.
std::string PaddedDate(uint64_t value) {
  std::string text = value ? VmsDateText(value) : "none";
  if (value && text.find('-') == 1) text.insert(0, 1, ' ');
  return text.size() < 23 ? text + std::string(23 - text.size(), ' ') : text;
}

// The operating system that wrote a save set, from its summary's code.
std::string OpsysText(uint16_t opsys) {
  switch (opsys) {
    case 0: return "";
    case 1024: return "OpenVMS VAX";
    case 2048: return "OpenVMS Alpha";
    case 4096: return "OpenVMS I64";
    default: return "operating system " + std::to_string(opsys);
  }
}

nlohmann::ordered_json OptionalDate(uint64_t value) {
  return value ? nlohmann::ordered_json(IsoDateText(value)) : nlohmann::ordered_json();
}

nlohmann::ordered_json SummaryJson(const Tsum& s) {
  return {{"type", "saveset"},
          {"name", Utf8(s.ssname)},
          {"command", Utf8(s.command)},
          {"date", OptionalDate(s.date)},
          {"user", Utf8(s.username)},
          {"uic", OwnerText(s.uic)},
          {"operating_system", OpsysText(s.opsys)},
          {"system", Utf8(s.sysver)},
          {"node", Utf8(s.nodename)},
          {"device", Utf8(s.driveid)},
          {"backup_version", Utf8(s.backver)},
          {"block_size", s.blocksize},
          {"group_size", s.xorsize},
          {"buffers", s.buffers}};
}

nlohmann::ordered_json FileJson(const Tfil& f) {
  nlohmann::ordered_json j = {
      {"type", "file"},
      {"name", Utf8(f.vmsname)},
      {"size", f.size},
      {"blocks_used", BlocksUsed(f)},
      {"blocks_allocated", f.allocated},
      {"eof_block", static_cast<uint32_t>(f.blocks)},
      {"first_free_byte", f.ffb},
      {"record_format", RecordFormatText(f)},
      {"format", f.fmt & 0xF},
      {"organization", f.fmt >> 4},
      {"record_attributes", f.att},
      {"record_size", f.rec},
      {"maximum_record_size", f.maxrec},
      {"vfc_size", f.vfcsize},
      {"owner", OwnerText(f.uic)},
      {"owner_group", f.uic >> 16},
      {"owner_member", f.uic & 0xFFFF},
      {"protection", ProtectionText(f.protection)},
      {"protection_value", f.protection},
      {"characteristics", f.characteristics},
      {"directory", (f.characteristics & kDirectoryFile) != 0},
      {"structure_level", f.structure},
      {"file_id", f.fid},
      {"directory_id", f.did},
      {"revision", f.revision},
  };
  const std::pair<const char*, uint64_t> dates[] = {
      {"created", f.created},   {"revised", f.revised},   {"expires", f.expires},
      {"backed_up", f.backedup}, {"accessed", f.accessed}, {"attributes_changed", f.attrchanged}};
  for (const auto& [key, value] : dates) j[key] = OptionalDate(value);
  return j;
}

// One field of RFC 4180: quoted where it holds a comma, a quote or a line end, a quote
// doubled inside. JSON's null is an empty field, an array its JSON text.
std::string CsvField(const nlohmann::ordered_json& value) {
  std::string text;
  if (value.is_null()) return "";
  if (value.is_string()) {
    text = value.get<std::string>();
  } else {
    text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string CsvRow(const std::vector<std::string>& fields) {
  std::string row;
  for (const std::string& f : fields) row += (row.empty() ? "" : ",") + f;
  return row + "\r\n";
}

// The record format and attributes in BACKUP/LIST/FULL's words.
std::string FullRecordFormat(const Tfil& f) {
  using namespace layout;
  switch (f.fmt & 0xF) {
    case kFmtUndefined: return "Undefined";
    case kFmtFixed: return "Fixed length " + std::to_string(f.rec) + " byte records";
    case kFmtVariable: return "Variable length, maximum " + std::to_string(f.rec) + " bytes";
    case kFmtVfc:
      return "VFC, " + std::to_string(f.vfcsize) + " byte header, maximum " + std::to_string(f.rec) + " bytes";
    case kFmtStream: return "Stream";
    case kFmtStreamLf: return "Stream_LF";
    case kFmtStreamCr: return "Stream_CR";
    default: return "Format " + std::to_string(f.fmt & 0xF);
  }
}

std::string FullRecordAttributes(const Tfil& f) {
  std::string out;
  if (f.att & 1) out = "Fortran carriage control";
  if (f.att & 2) out = "Carriage return carriage control";
  if (f.att & 4) out = "Print file carriage control";
  if (out.empty()) out = "No carriage control";
  if (f.att & 8) out += ", Non-spanned";
  return out;
}

std::string Organization(const Tfil& f) {
  static const char* const kNames[] = {"Sequential", "Relative", "Indexed", "Hashed"};
  const unsigned org = f.fmt >> 4;
  return org < 4 ? kNames[org] : "Organization " + std::to_string(org);
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string TotalLine(uint64_t files, uint64_t used, uint64_t allocated) {
  return "Total of " + std::to_string(files) + (files == 1 ? " file, " : " files, ") + std::to_string(used) + "/" +
         std::to_string(allocated) + " blocks";
}

// --long's rows of one save set, whose columns are as wide as their widest entry: the widths
// are kept as the rows come, the first rows in memory and, past kInMemory bytes, the rest in
// an unnamed temporary file, so that a set of any number of files costs the same memory.
class TRowStore {
 public:
  TRowStore() = default;
  TRowStore(const TRowStore&) = delete;
  TRowStore& operator=(const TRowStore&) = delete;
  ~TRowStore() { Clear(); }

  bool Empty() const { return rows_.empty() && spilled_ == 0; }
  const std::vector<size_t>& Widths() const { return widths_; }

  void Add(std::vector<std::string> row) {
    if (widths_.size() < row.size()) widths_.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths_[i] = std::max(widths_[i], row[i].size());
    if (held_ >= kInMemory && !spill_ && !noSpill_) noSpill_ = (spill_ = std::tmpfile()) == nullptr;
    if (spill_) {
      // Each cell its length, then its bytes: a stored name may hold any byte.
      for (const std::string& cell : row) {
        const auto size = static_cast<uint32_t>(cell.size());
        std::fwrite(&size, sizeof size, 1, spill_);
        std::fwrite(cell.data(), 1, cell.size(), spill_);
      }
      ++spilled_;
      return;
    }
    for (const std::string& cell : row) held_ += cell.size() + sizeof(std::string);
    rows_.push_back(std::move(row));
  }

  // Every row in the order added; then the store is empty. False when the temporary file
  // could not be read back.
  template <typename Each>
  bool Take(const Each& each) {
    for (const auto& row : rows_) each(row);
    bool ok = true;
    if (spilled_ > 0) {
      ok = std::fflush(spill_) == 0 && std::fseek(spill_, 0, SEEK_SET) == 0;
      std::vector<std::string> row(widths_.size());
      for (size_t n = 0; ok && n < spilled_; ++n) {
        for (std::string& cell : row) {
          uint32_t size = 0;
          ok = ok && std::fread(&size, sizeof size, 1, spill_) == 1;
          cell.resize(ok ? size : 0);
          ok = ok && std::fread(cell.data(), 1, cell.size(), spill_) == cell.size();
        }
        if (ok) each(row);
      }
    }
    Clear();
    return ok;
  }

 private:
  static constexpr size_t kInMemory = size_t{1} << 20;

  void Clear() {
    std::vector<std::vector<std::string>>().swap(rows_);
    if (spill_) std::fclose(spill_);
    spill_ = nullptr;
    spilled_ = held_ = 0;
    widths_.clear();
  }

  std::vector<std::vector<std::string>> rows_;
  std::FILE* spill_ = nullptr;  // none: every row in memory
  bool noSpill_ = false;         // no temporary file could be made
  size_t spilled_ = 0, held_ = 0;
  std::vector<size_t> widths_;
};

class CliReader : public Tvms {
 public:
  CliReader(std::unique_ptr<TImageSource> source, const ListOptions& options)
      : Tvms(std::move(source), options.image, options.format), options_(options) {
    if (options_.csv) {
      std::vector<std::string> names;
      const nlohmann::ordered_json fields = FileJson(Tfil{});
      for (const auto& item : fields.items()) names.push_back(CsvField(item.key()));
      Out(CsvRow(names));
    }
  }

  void DoMessage(const std::string& text) override {
    if (!options_.diagnostics) return;
    progress_.Clear();
    std::fflush(stdout);  // keep the diagnostic in its place among the lines
    std::fprintf(stderr, "%s: record %lld: %s\n", kProgram, static_cast<long long>(blockno),
                 ForTerminal(text).c_str());
  }
  // Damage is always shown: a bad block, bytes lost, a file cut short.
  void DoDamage(const TDamage& damage) override {
    progress_.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, ForTerminal(damage.text).c_str());
  }
  void DoWarning(const std::string& text) override {
    progress_.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, PathForTerminal(text).c_str());
  }
  void DoFile() override {
    ++listed_;
    fileWritten_ = false;
    if (!options_.selection.Selected(fil.vmsname)) return;
    if (options_.json) return Json(FileJson(fil));
    if (options_.csv) {
      std::vector<std::string> fields;
      const nlohmann::ordered_json values = FileJson(fil);
      for (const auto& item : values.items()) fields.push_back(CsvField(item.value()));
      return Out(CsvRow(fields));
    }
    if (!options_.longList && !options_.full) return Line(FileLine(fil));
    ++files_;
    used_ += BlocksUsed(fil);
    allocated_ += fil.allocated;
    ++setFiles_;
    setUsed_ += BlocksUsed(fil);
    setAllocated_ += fil.allocated;
    if (options_.full) return FullFile(fil);
    rows_.Add({fil.vmsname, std::to_string(BlocksUsed(fil)) + "/" + std::to_string(fil.allocated),
                     PaddedDate(fil.created), PaddedDate(fil.revised), OwnerText(fil.uic),
                     ProtectionText(fil.protection), RecordFormatText(fil)});
  }
  void DoSummary() override {
    if (options_.json) return Json(SummaryJson(sum));
    if (options_.csv) return;
    if (options_.full) return FullSummary(sum);
    if (!options_.longList) return Line(SummaryLine(sum));
    EndSet();
    std::string head = "Save set " + Trimmed(sum.ssname);
    if (sum.date) head += ", written " + VmsDateText(sum.date);
    const std::string system = Trimmed(OpsysText(sum.opsys) + " " + Trimmed(sum.sysver));
    if (!system.empty()) head += " on " + system;
    if (!Trimmed(sum.nodename).empty()) head += ", node " + Trimmed(sum.nodename);
    Line(head);
  }
  void DoBlock() override { progress_.Show(*this); }
  void ClearProgress() { progress_.Clear(); }

  void Done() {
    progress_.Clear();
    EndSet();
    if (options_.longList) Line(TotalLine(files_, used_, allocated_) + ".");
  }
  // An error ends the walk: the rows listed before it are not lost.
  void Interrupted() {
    progress_.Clear();
    Rows();
  }

  // extract: the files given text, each counted once.
  void Written() {
    if (fileWritten_) return;
    fileWritten_ = true;
    ++written_;
  }
  // The window's end line of an extract: "Done: 65 files written, 7 listed only".
  std::string DoneLine() const { return "Done: " + RunSummaryText(true, listed_, written_); }

 private:
  // The end of a save set: --full's totals of the set, --long's rows.
  void EndSet() {
    if (options_.full && sets_ > 0) {
      Line("");
      Line(TotalLine(setFiles_, setUsed_, setAllocated_));
      Line("");
    }
    Rows();
    setFiles_ = setUsed_ = setAllocated_ = 0;
  }

  // --long: the rows of the set so far, their columns as wide as their widest entry.
  void Rows() {
    if (rows_.Empty()) return;
    const std::vector<size_t> widths = rows_.Widths();
    const bool whole = rows_.Take([&](const std::vector<std::string>& row) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) {
        // The blocks column is aligned on the right, the last one not padded.
        const bool right = i == 1;
        const std::string cell = i + 1 == row.size() ? row[i]
                                 : right ? std::string(widths[i] - row[i].size(), ' ') + row[i]
                                         : Padded(row[i], widths[i]);
        line += (i ? "  " : "") + cell;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      Line(line);
    });
    if (!whole) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: the rows of the listing could not be read back from their temporary file\n", kProgram);
    }
  }

  void FullSummary(const Tsum& s) {
    EndSet();
    ++sets_;
    auto field = [&](const char* name, const std::string& value) { Line(Padded(name, 19) + value); };
    field("Save set:", Trimmed(s.ssname));
    field("Written by:", Trimmed(s.username));
    field("UIC:", OwnerText(s.uic));
    field("Date:", s.date ? VmsDateText(s.date) : "none");
    field("Command:", Trimmed(s.command));
    field("Operating system:", Trimmed(OpsysText(s.opsys) + " version " + Trimmed(s.sysver)));
    field("BACKUP version:", Trimmed(s.backver));
    field("Node name:", Trimmed(s.nodename));
    field("Written on:", Trimmed(s.driveid));
    field("Block size:", std::to_string(s.blocksize));
    field("Group size:", std::to_string(s.xorsize));
    field("Buffer count:", std::to_string(s.buffers));
    Line("");
  }

  void FullFile(const Tfil& f) {
    auto field = [&](const char* name, const std::string& value) { Line(Padded(name, 20) + value); };
    auto date = [](uint64_t value, const char* none) { return value ? VmsDateText(value) : std::string(none); };
    const std::string id = "(" + std::to_string(f.fid[0]) + "," + std::to_string(f.fid[1]) + "," +
                           std::to_string(f.fid[2]) + ")";
    Line(Padded(f.vmsname, 42) + " File ID:  " + id);
    Line(Padded("Size:", 12) + Padded(std::to_string(BlocksUsed(f)) + "/" + std::to_string(f.allocated), 31) +
         "Owner:    " + OwnerText(f.uic));
    Line(Padded("Created:", 12) + date(f.created, "<None specified>"));
    Line(Padded("Revised:", 12) + date(f.revised, "<None specified>") + " (" + std::to_string(f.revision) + ")");
    Line(Padded("Expires:", 12) + date(f.expires, "<None specified>"));
    Line(Padded("Backup:", 12) + date(f.backedup, "<No backup recorded>"));
    field("File organization:", Organization(f));
    field("File attributes:", "Allocation: " + std::to_string(f.allocated) + ", Size: " + std::to_string(f.size) +
                                  " bytes" + ((f.characteristics & kDirectoryFile) ? ", Directory file" : ""));
    field("Record format:", FullRecordFormat(f));
    field("Record attributes:", FullRecordAttributes(f));
    field("File protection:", ProtectionText(f.protection));
    Line("");
  }

  void Json(const nlohmann::ordered_json& j) {
    Out(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
  }

  void Out(const std::string& text) {
    progress_.Clear();
    std::fwrite(text.data(), 1, text.size(), stdout);
  }

  void Line(const std::string& line) {
    progress_.Clear();
    const std::string out = options_.raw ? line : ForTerminal(line);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
  }

  const ListOptions& options_;
  TProgress progress_;
  uint64_t files_ = 0, used_ = 0, allocated_ = 0;
  uint64_t setFiles_ = 0, setUsed_ = 0, setAllocated_ = 0, sets_ = 0;
  int64_t listed_ = 0, written_ = 0;
  bool fileWritten_ = false;
  TRowStore rows_;
};

}  // namespace

int RunList(const ListOptions& options) {
  return Guarded([&] {
    TImageWalk images({options.image}, options.member, options.rewind);
    std::string name, member;
    while (std::unique_ptr<TImageSource> source = images.Next(name, member)) {
      // An archive's members, each named before its sets.
      if (!member.empty()) {
        const std::string line = member + ":";
        const std::string out = options.raw ? line : PathForTerminal(line);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fputc('\n', stdout);
      }
      CliReader reader(std::move(source), options);
      try {
        if (options.extract) {
          TNotingAppendSink sink(reader, [&] { reader.Written(); });
          reader.Walk(TWalkOptions{TWalkMode::Extract, &sink});
        } else {
          TWalkOptions walk;
          walk.sets = &options.sets;
          reader.Walk(walk);
          if (!options.sets.wanted.empty() && !AnyChosen(reader, options.sets)) {
            reader.ClearProgress();
            std::fflush(stdout);
            std::fprintf(stderr, "%s: warning: no save set on the image matches --set\n", kProgram);
          }
        }
      } catch (...) {
        reader.Interrupted();
        throw;
      }
      reader.Done();
      reader.Destroy();
      // On a terminal the files written are named at the end, as the window does; never in a
      // pipe, whose reader gets the lines alone.
      if (options.extract && OutputIsTerminal()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", reader.DoneLine().c_str());
      }
    }
    return 0;
  }, options.image);
}

void AddListCommand(CLI::App& app, int& status) {
  struct Args {
    TImageArgs image;
    TSelectionArgs selection;
    ListOptions list;
  };
  auto args = std::make_shared<Args>();
  CLI::App* command = app.add_subcommand("list", "print the save-set summary and one line per file");
  SetSynopsis(command,
              "[--raw] [--diagnostics] [--format tape|raw|simh|auto]\n[--long | --full | --json | --csv] "
              "[--select PATTERN]... [--exclude PATTERN]...\n[--set NAME|N]... IMAGE");
  AddImageOptions(command, args->image, "the image file (one)");
  command->add_flag("--raw", args->list.raw, "print names as the stored bytes (Windows-1252), unescaped");
  command->add_flag("--diagnostics", args->list.diagnostics, "report damage the walk passes over");
  CLI::Option* longOpt = command->add_flag("--long", args->list.longList,
                                           "a header line per save set, then sizes, dates, owner, protection and "
                                           "record format of each file in aligned columns");
  CLI::Option* fullOpt = command->add_flag("--full", args->list.full,
                                           "every field of each save set's header and of each file, and the "
                                           "totals per save set, laid out as BACKUP/LIST/FULL");
  CLI::Option* jsonOpt =
      command->add_flag("--json", args->list.json, "one JSON object per line for each save set and each file");
  CLI::Option* csvOpt = command->add_flag("--csv", args->list.csv,
                                          "one CSV row (RFC 4180) per file, the fields of --json's files, after "
                                          "a header row");
  jsonOpt->excludes(longOpt)->excludes(fullOpt)->excludes(csvOpt);
  longOpt->excludes(fullOpt)->excludes(csvOpt);
  fullOpt->excludes(csvOpt);
  AddSelectionOptions(command, args->selection);
  AddSetOption(command, args->list.sets);
  command->callback([command, args, &status] {
    if ((status = TakeImages(command, args->image, true)) != 0) return;
    PrepareOutput();
    args->list.format = args->image.container;
    args->list.image = args->image.images[0];
    args->list.member = args->image.member;
    args->list.rewind = args->image.rewind;
    args->list.selection = args->selection.Selection();
    status = RunList(args->list);
  });
}
