#include "app/verifyrun.h"

#include "platform/errors.h"

namespace {

const char* RepairText(TBlockProblem::Repair repair) {
  switch (repair) {
    case TBlockProblem::kRebuilt: return "rebuilt from its XOR group";
    case TBlockProblem::kTooMany: return "its XOR group cannot rebuild it: another block of the group is bad too";
    case TBlockProblem::kNoGroup: return "no XOR group can rebuild it";
    case TBlockProblem::kXorBlock: return "an XOR block: no data lost";
    case TBlockProblem::kUnproved: return "nothing proves its blocks good";
    case TBlockProblem::kNotTried: break;
  }
  return "not rebuilt";
}

}  // namespace

std::vector<std::string> DamageLines(const Tvms& reader, bool cut) {
  std::vector<std::string> lines;
  for (const TBlockProblem& p : reader.Blocks().Problems()) {
    std::string text = ProblemText(p) + "; ";
    if (p.files.empty()) {
      text += "files: none known";
    } else {
      text += "files: ";
      for (size_t i = 0; i < p.files.size(); ++i) text += (i ? ", " : "") + p.files[i];
    }
    text += "; ";
    text += RepairText(p.repair);
    lines.push_back(std::move(text));
  }
  for (const TDamage& d : reader.OtherDamage()) lines.push_back(d.text);
  if (cut) lines.push_back("the image ends inside a block: the save set is cut short");
  return lines;
}

bool DataAtRisk(const Tvms& reader) {
  for (const TBlockProblem& p : reader.Blocks().Problems())
    if (!ProblemRecovered(p)) return true;
  return false;
}

void TVerifyWalk::Walk(Tvms& reader) {
  try {
    TWalkOptions options;
    options.repair = true;
    options.resync = true;
    reader.Walk(options);
  } catch (const TIOError& e) {
    if (e.kind != TIOError::Kind::ReadBeyondEnd) throw;
    cut_ = true;
  }
}

std::vector<std::string> TVerifyWalk::Lines(const Tvms& reader) const { return DamageLines(reader, cut_); }

bool TVerifyWalk::Damaged(const Tvms& reader) const {
  return !reader.Blocks().Problems().empty() || !reader.OtherDamage().empty() || cut_;
}

void TVerifyTotals::Add(const TBlockCounts& c) {
  counts.blocks += c.blocks;
  counts.crcGood += c.crcGood;
  counts.withoutCrc += c.withoutCrc;
  counts.bad += c.bad;
  counts.missing += c.missing;
  counts.rebuilt += c.rebuilt;
  counts.lostBytes += c.lostBytes;
  counts.unproved += c.unproved;
}

std::string TVerifyTotals::Line() const {
  const TBlockCounts& c = counts;
  std::string line = std::to_string(c.blocks) + " blocks: " + std::to_string(c.crcGood) + " CRC good, " +
                     std::to_string(c.withoutCrc) + " without CRC, " + std::to_string(c.bad) + " bad, " +
                     std::to_string(c.missing) + " missing";
  if (c.rebuilt) line += ", " + std::to_string(c.rebuilt) + " rebuilt";
  if (c.lostBytes) line += ", " + std::to_string(c.lostBytes) + " bytes lost";
  if (c.unproved) line += ", " + std::to_string(c.unproved) + (c.unproved == 1 ? " group" : " groups") + " not proved";
  return line;
}
