/*
 * Turns what a walk of an image found into report lines, yes-or-no answers and counts. TVerifyWalk
 * keeps only the choice of sets and whether the image was cut short; problems and counts stay in
 * the reader. Walk must therefore come first, and the later calls need that same reader. The
 * choice filters block problems and counts, but not the other damage or the cut.
 */
#include "app/verifyrun.h"

#include "platform/errors.h"

namespace {

const char* RepairText(TBlockProblem::Repair repair) {
  switch (repair) {
    case TBlockProblem::kRebuilt: return "rebuilt from its XOR group";
    case TBlockProblem::kTooMany: return "its XOR group cannot rebuild it: another block of the group is bad too";
    case TBlockProblem::kNoGroup: return "no XOR group can rebuild it";
    case TBlockProblem::kXorBlock: return "an XOR block: no data lost";
    case TBlockProblem::kPutBack: return "found later in its group and put back in place";
    case TBlockProblem::kForeign: return "not walked: nothing of this save set in it";
    case TBlockProblem::kUnproved: return "nothing proves its blocks good";
    // Falls to the text after the switch, which also answers for a value outside the listed ones.
    case TBlockProblem::kNotTried: break;
  }
  return "not rebuilt";
}

// Whether the problem's save set is one of those chosen.
bool InChosenSet(const TBlockProblem& p, const std::vector<TSetTally>& sets, const TSetChoice& chosen) {
  // Sets count from 1, so set 2 is sets[1]. A problem whose number matches no listed set is told
  // whatever was chosen; testing the range first also keeps the index valid.
  return p.set < 1 || p.set > sets.size() || chosen.Chosen(sets[p.set - 1].shape);
}

std::string SetPrefix(uint32_t position, const std::vector<TSetTally>& sets) {
  if (position < 1 || position > sets.size()) return {};
  const TSetShape& shape = sets[position - 1].shape;
  // A set with neither a name nor a label is named by its position: "set 2", not "set set 2".
  return (shape.name.empty() && shape.label.empty() ? "" : "set ") + SetName(shape) + ": ";
}

}  // namespace

std::vector<std::string> DamageLines(const Tvms& reader, bool cut, const TSetChoice& chosen) {
  std::vector<std::string> lines;
  const std::vector<TSetTally> sets = reader.Blocks().Sets();
  const bool several = sets.size() > 1;
  for (const TBlockProblem& p : reader.Blocks().Problems()) {
    if (!InChosenSet(p, sets, chosen)) continue;
    std::string text = (several ? SetPrefix(p.set, sets) : std::string()) + ProblemText(p) + "; ";
    if (p.files.empty()) {
      text += "files: none known";
    } else {
      text += "files: ";
      // An empty name shows as '' so that it stays visible between the commas: A, an empty name
      // and B give "A, '', B".
      for (size_t i = 0; i < p.files.size(); ++i) text += (i ? ", " : "") + (p.files[i].empty() ? "''" : p.files[i]);
    }
    text += "; ";
    text += RepairText(p.repair);
    lines.push_back(std::move(text));
  }
  for (const TDamage& d : reader.OtherDamage()) lines.push_back(d.text);
  if (cut) lines.push_back("the image ends inside a block: the save set is cut short");
  return lines;
}

bool DataAtRisk(const Tvms& reader, const TSetChoice& chosen) {
  const std::vector<TSetTally> sets = reader.Blocks().Sets();
  // A problem that ProblemRecovered accepts does not count here, though it still makes Damaged
  // true.
  for (const TBlockProblem& p : reader.Blocks().Problems())
    if (InChosenSet(p, sets, chosen) && !ProblemRecovered(p)) return true;
  return false;
}

void TVerifyWalk::Walk(Tvms& reader) {
  try {
    TWalkOptions options;
    options.repair = true;
    options.resync = true;
    reader.Walk(options);
  } catch (const TIOError& e) {
    // Only running out of image is a finding; the bare throw passes on any other kind unchanged.
    // Nothing sets cut_ back to false, so each image needs its own TVerifyWalk.
    if (e.kind != TIOError::Kind::ReadBeyondEnd) throw;
    cut_ = true;
  }
}

std::vector<std::string> TVerifyWalk::Lines(const Tvms& reader) const {
  std::vector<std::string> lines = DamageLines(reader, cut_, sets_);
  // On an image of several save sets each set has its totals.
  const std::vector<TSetTally> sets = reader.Blocks().Sets();
  // Tests how many sets the image holds, not how many are chosen: one chosen out of two still gets
  // its totals line.
  if (sets.size() > 1)
    for (const TSetTally& t : sets)
      if (sets_.Chosen(t.shape)) lines.push_back(SetPrefix(t.shape.position, sets) + CountsLine(t.counts));
  return lines;
}

bool TVerifyWalk::Damaged(const Tvms& reader) const {
  const std::vector<TSetTally> sets = reader.Blocks().Sets();
  for (const TBlockProblem& p : reader.Blocks().Problems())
    if (InChosenSet(p, sets, sets_)) return true;
  return !reader.OtherDamage().empty() || cut_;
}

TBlockCounts TVerifyWalk::Counts(const Tvms& reader) const {
  // An empty wanted list means no choice was made, so the reader's own totals serve; otherwise the
  // chosen sets are summed.
  if (sets_.wanted.empty()) return reader.Blocks().Counts();
  TBlockCounts c;
  for (const TSetTally& t : reader.Blocks().Sets())
    if (sets_.Chosen(t.shape)) c.Add(t.counts);
  return c;
}

void TVerifyTotals::Add(const TBlockCounts& c) { counts.Add(c); }

std::string TVerifyTotals::Line() const { return CountsLine(counts); }

std::string CountsLine(const TBlockCounts& c) {
  std::string line = std::to_string(c.blocks) + " blocks: " + std::to_string(c.crcGood) + " CRC good, " +
                     std::to_string(c.withoutCrc) + " without CRC, " + std::to_string(c.bad) + " bad, " +
                     std::to_string(c.missing) + " missing";
  // The counts from here on appear only when not zero, so an undamaged image gets the short line.
  if (c.rebuilt) line += ", " + std::to_string(c.rebuilt) + " rebuilt";
  if (c.lostBytes) line += ", " + std::to_string(c.lostBytes) + " bytes lost";
  if (c.repeated) line += ", " + std::to_string(c.repeated) + " repeated";
  if (c.foreign) line += ", " + std::to_string(c.foreign) + " of another save set";
  // Counts groups, not blocks: 1 gives "1 group not proved", 2 gives "2 groups not proved".
  if (c.unproved) line += ", " + std::to_string(c.unproved) + (c.unproved == 1 ? " group" : " groups") + " not proved";
  return line;
}
