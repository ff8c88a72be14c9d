// quelmoray-cli verify: every block of every save set checked, with repair and the way back
// after lost bytes on, as restore reads them. Standard output: one line per problem, each
// naming the image, and a totals line over all images; errors on standard error.
#include "cli/commands.h"

#include <cstdio>
#include <exception>
#include <string>

#include "cli/cli.h"
#include "platform/errors.h"
#include "reader/blocks.h"

namespace {

const char* RepairText(TBlockProblem::Repair repair) {
  switch (repair) {
    case TBlockProblem::kRebuilt: return "rebuilt from its XOR group";
    case TBlockProblem::kTooMany: return "its XOR group cannot rebuild it: another block of the group is bad too";
    case TBlockProblem::kNoGroup: return "no XOR group can rebuild it";
    case TBlockProblem::kXorBlock: return "an XOR block: no data lost";
    case TBlockProblem::kNotTried: break;
  }
  return "not rebuilt";
}

bool IsBlockProblem(const std::string& text) {
  return text.rfind("block ", 0) == 0 || text.rfind("blocks ", 0) == 0;
}

class VerifyReader : public Tvms {
 public:
  VerifyReader(const std::string& image, TContainer format) : Tvms(image, format) {}

  // Block problems are printed at the end, with the files the walk found in them; the rest
  // (bytes lost, files cut short) as they come.
  void DoDamage(const std::string& text) override {
    if (!IsBlockProblem(text)) others.push_back(text);
  }
  void DoBlock() override { progress_.Show(*this); }
  void ClearProgress() { progress_.Clear(); }

  std::vector<std::string> others;

 private:
  TProgress progress_;
};

void Line(const std::string& image, const std::string& text) {
  std::printf("%s: %s\n", PathForTerminal(image).c_str(), ForTerminal(text).c_str());
}

}  // namespace

int RunVerify(TContainer format, const std::vector<std::string>& images) {
  TBlockCounts total;
  bool damaged = false, failed = false;
  for (const std::string& image : images) {
    try {
      VerifyReader reader(image, format);
      std::string cut;
      try {
        TWalkOptions options;
        options.repair = true;
        options.resync = true;
        reader.Walk(options);
      } catch (const TIOError& e) {
        // The image ends inside a block or a record: what came before has been checked.
        if (std::string(e.what()) != "Read beyond end of file") {
          reader.ClearProgress();
          throw;
        }
        cut = "the image ends inside a block: the save set is cut short";
      }
      reader.ClearProgress();
      const TBlockChecks& checks = reader.Blocks();
      for (const TBlockProblem& p : checks.Problems()) {
        std::string text = ProblemText(p) + "; ";
        if (p.files.empty()) {
          text += "files: none known";
        } else {
          text += "files: ";
          for (size_t i = 0; i < p.files.size(); ++i) text += (i ? ", " : "") + p.files[i];
        }
        text += "; ";
        text += RepairText(p.repair);
        Line(image, text);
      }
      for (const std::string& text : reader.others) Line(image, text);
      if (!cut.empty()) Line(image, cut);
      const TBlockCounts& c = checks.Counts();
      damaged = damaged || !checks.Problems().empty() || !reader.others.empty() || !cut.empty();
      total.blocks += c.blocks;
      total.crcGood += c.crcGood;
      total.withoutCrc += c.withoutCrc;
      total.bad += c.bad;
      total.missing += c.missing;
      total.rebuilt += c.rebuilt;
      total.lostBytes += c.lostBytes;
      reader.Destroy();
    } catch (const TError& e) {
      std::fflush(stdout);
      PrintError(e, image);
      failed = true;
    } catch (const std::exception& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, PathForTerminal(image).c_str(), e.what());
      failed = true;
    }
  }
  std::string totals = std::to_string(total.blocks) + " blocks: " + std::to_string(total.crcGood) +
                       " CRC good, " + std::to_string(total.withoutCrc) + " without CRC, " +
                       std::to_string(total.bad) + " bad, " + std::to_string(total.missing) + " missing";
  if (total.rebuilt) totals += ", " + std::to_string(total.rebuilt) + " rebuilt";
  if (total.lostBytes) totals += ", " + std::to_string(total.lostBytes) + " bytes lost";
  std::printf("%s\n", totals.c_str());
  if (std::fflush(stdout) != 0) return 1;
  return failed ? 1 : damaged ? 3 : 0;
}
