// list: the save-set summary and one line per file, as the window's log shows them (--long
// and --json for more of each file); extract prints the same lines and writes the text files
// (cli/extract.cpp). Standard output carries the lines, standard error the damage, the
// warnings and, with --diagnostics, what the walk passes over.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "app/report.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/images.h"
#include "cli/options.h"
#include "platform/codepage.h"
#include "reader/vms.h"

namespace {

class CliReader : public Tvms {
 public:
  CliReader(std::unique_ptr<TImageSource> source, const ListOptions& options)
      : Tvms(std::move(source), options.image, options.format), options_(options) {}

  void DoMessage(const std::string& text) override {
    if (!options_.diagnostics) return;
    progress_.Clear();
    std::fflush(stdout);  // keep the diagnostic in its place among the lines
    std::fprintf(stderr, "%s: record %lld: %s\n", kProgram, static_cast<long long>(blockno),
                 ForTerminal(text).c_str());
  }
  // Damage is always shown: a bad block, bytes lost, a file cut short.
  void DoDamage(const std::string& text) override {
    progress_.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, ForTerminal(text).c_str());
  }
  void DoWarning(const std::string& text) override {
    progress_.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, PathForTerminal(text).c_str());
  }
  void DoFile() override {
    if (!options_.selection.Selected(fil.vmsname)) return;
    if (options_.json) return Json(FileJson(fil));
    if (!options_.longList) return Line(FileLine(fil));
    ++files_;
    used_ += BlocksUsed(fil);
    allocated_ += fil.allocated;
    Line(fil.vmsname + "  " + std::to_string(BlocksUsed(fil)) + "/" + std::to_string(fil.allocated) + "  " +
         VmsDateText(fil.created) + "  " + VmsDateText(fil.revised) + "  " + OwnerText(fil.uic) + "  " +
         ProtectionText(fil.protection) + "  " + RecordFormatText(fil));
  }
  void DoSummary() override {
    if (options_.json) return Json(SummaryJson(sum));
    Line(SummaryLine(sum));
  }
  void DoBlock() override { progress_.Show(*this); }

  void Done() {
    progress_.Clear();
    if (options_.longList)
      Line("Total of " + std::to_string(files_) + (files_ == 1 ? " file, " : " files, ") + std::to_string(used_) +
           "/" + std::to_string(allocated_) + " blocks.");
  }
  void ClearProgress() { progress_.Clear(); }

 private:
  static std::string Utf8(const std::string& text) { return Windows1252ToUtf8(text); }

  static nlohmann::ordered_json SummaryJson(const Tsum& s) {
    return {{"type", "saveset"},      {"name", Utf8(s.ssname)},   {"command", Utf8(s.command)},
            {"user", Utf8(s.username)}, {"system", Utf8(s.sysver)}, {"node", Utf8(s.nodename)},
            {"device", Utf8(s.driveid)}, {"backup_version", Utf8(s.backver)}, {"block_size", s.blocksize},
            {"group_size", s.xorsize},  {"buffers", s.buffers}};
  }

  static nlohmann::ordered_json FileJson(const Tfil& f) {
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
    for (const auto& [key, value] : dates) j[key] = value ? nlohmann::ordered_json(IsoDateText(value)) : nlohmann::ordered_json();
    return j;
  }

  void Json(const nlohmann::ordered_json& j) {
    progress_.Clear();
    const std::string out = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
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
};

}  // namespace

int RunList(const ListOptions& options) {
  return Guarded([&] {
    TImageWalk images({options.image}, options.member);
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
          reader.Extract();
        } else {
          reader.List();
        }
      } catch (...) {
        reader.ClearProgress();
        throw;
      }
      reader.Done();
      reader.Destroy();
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
  AddImageOptions(command, args->image, true);
  command->add_flag("--raw", args->list.raw, "print names as the stored bytes (Windows-1252), unescaped");
  command->add_flag("--diagnostics", args->list.diagnostics, "report damage the walk passes over");
  CLI::Option* longOpt = command->add_flag("--long", args->list.longList,
                                           "sizes, dates, owner, protection and record format of each file");
  command->add_flag("--json", args->list.json, "one JSON object per line for each save set and each file")
      ->excludes(longOpt);
  AddSelectionOptions(command, args->selection);
  command->callback([command, args, &status] {
    if ((status = TakeImages(command, args->image, true)) != 0) return;
    PrepareOutput();
    args->list.format = args->image.container;
    args->list.image = args->image.images[0];
    args->list.member = args->image.member;
    args->list.selection = args->selection.Selection();
    status = RunList(args->list);
  });
}
