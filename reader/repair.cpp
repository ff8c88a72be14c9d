// Damaged save sets: the block checks as ReadBlock applies them, the repair of a bad or missing
// block from its XOR group, and the rule that keeps one file's data out of another's output.
//
// Repair (TWalkOptions::repair):
// - BACKUP follows every n data blocks (n: summary entry 14, the group size) with an XOR block
//   whose body is the XOR of their bodies. With exactly one data block of a group bad or
//   missing, its body is the XOR block's body XOR the other bodies, and its header a
//   neighbour's with applic 1 and its own number. So the blocks of a group are held back until
//   its XOR block is read (at most the group size times the block size) and then handed out
//   one per ReadBlock, the rebuilt block in its place, walked as a good block.
// - A block belongs to group (number - 1) / (n + 1); a number past the group's end releases it
//   unrepaired (its XOR block was lost). The last group may be shorter: a good XOR block ends
//   any group. With block 1 itself bad the group size is not known until the first XOR block,
//   whose number then tells it; until then at most kMaxGroup blocks are held.
// - Two bad blocks in one group cannot be rebuilt; a bad XOR block costs nothing. Blocks that
//   cannot be rebuilt are walked as read (a missing one not at all), as without repair.
// - An error of the image (a cut file) met while blocks are held is raised once they have been
//   handed out and walked, so that nothing read before it is lost.
//
// Data records (the walk, every mode): a data record carries the address of the file's first
// 512-byte block that it holds (offset 8 of its header). The first after a file attribute
// record is 1, each next continues where the previous ended: met / 512 + 1. One that does not
// belongs to a file whose attribute record was lost or refused, and writing it would give the
// current file another file's bytes. It is passed over, and so is every later one until the
// next accepted file attribute record; the file is reported as cut short.
#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <vector>

#include "platform/errors.h"
#include "reader/format/le.h"
#include "reader/blocks.h"
#include "reader/hold.h"
#include "reader/format/layout.h"
#include "reader/containers/records.h"
#include "reader/vms.h"

namespace {

constexpr uint32_t kMaxGroup = 100;  // the largest group BACKUP writes

}  // namespace

int Tvms::CheckBlock(TBlockVerdict& verdict, int& gap) {
  std::vector<TBlockProblem>& problems = checks_->Problems();
  const size_t before = problems.size();
  verdict = checks_->Check(buf.Data(), buf.Length(), hdrblocksize, misplaced_);
  int own = -1;
  gap = -1;
  for (size_t i = before; i < problems.size(); ++i) {
    (problems[i].missing ? gap : own) = static_cast<int>(i);
    DoDamage(ProblemText(problems[i]));
  }
  return own;
}

void Tvms::NoteFile(int problem, bool owing) {
  if (problem < 0 || fil.vmsname.empty()) return;
  if (owing && (fil.cut || fil.met >= FileEnd(fil))) return;
  std::vector<std::string>& files = checks_->Problems()[static_cast<size_t>(problem)].files;
  if (std::find(files.begin(), files.end(), fil.vmsname) == files.end()) files.push_back(fil.vmsname);
}

bool Tvms::HoldsBlock() const { return hold_ && hold_->handed; }

void Tvms::BeginWalk(const TWalkOptions& options) {
  repair_ = options.repair;
  if (repair_ && !hold_) hold_ = std::make_unique<TGroupHold>();
  TResync resync;  // off unless asked for
  if (options.resync) {
    resync.shape = &checks_->Shape();
    resync.lost = [this](uint64_t at, uint64_t n) {
      checks_->Counts().lostBytes += n;
      DoDamage(std::to_string(n) + " bytes lost at byte " + std::to_string(at));
    };
  }
  records_->SetResync(std::move(resync));
}

void Tvms::ReadHeld() {
  using namespace layout;
  TGroupHold& h = *hold_;
  h.handed = false;
  while (h.ready.empty() && !h.ended) {
    bool checkSize = true;
    uint32_t length = 0;
    try {
      length = NextRecord(checkSize);
    } catch (const TError&) {
      h.error = std::current_exception();
      h.ended = true;
      ReleaseGroup();
      break;
    }
    if (length <= kLabelSize) {  // only at the image's end
      h.ended = true;
      h.endLength = length;
      h.endCheck = checkSize;
      ReleaseGroup();
      break;
    }
    HoldBlock(length, checkSize);
  }
  if (!h.ready.empty()) {
    THeld b = std::move(h.ready.front());
    h.ready.pop_front();
    std::memcpy(buf.Prepare(static_cast<uint32_t>(b.bytes.size())), b.bytes.data(), b.bytes.size());
    buf.SetOrigin(b.origin);
    ix = 0;
    h.pool.push_back(std::move(b.bytes));
    h.handed = true;
    damaged_ = b.problem;
    NoteFile(b.gap, true);
    NoteFile(damaged_, true);
    FinishBlock(b.length, b.checkSize);
    return;
  }
  if (h.error) {
    std::exception_ptr error = h.error;
    h.error = nullptr;
    std::rethrow_exception(error);
  }
  damaged_ = -1;
  FinishBlock(h.endLength, h.endCheck);
}

void Tvms::HoldBlock(uint32_t length, bool checkSize) {
  TGroupHold& h = *hold_;
  TBlockVerdict v;
  THeld b;
  b.problem = CheckBlock(v, b.gap);
  if (v.good && v.number == 1 && !h.groupSize) h.groupSize = SummaryGroupSize(buf.Data(), buf.Length());
  b.bytes = h.Storage(buf.Length());
  std::memcpy(b.bytes.data(), buf.Data(), buf.Length());
  b.length = length;
  b.origin = buf.Origin();
  b.checkSize = checkSize;
  b.number = v.number;
  b.good = v.good;
  b.xorBlock = v.good && v.xorBlock;

  const uint32_t limit = h.groupSize ? *h.groupSize : kMaxGroup;
  std::vector<THeld> arriving;
  if (v.missingFrom != 0) {
    if (v.missingTo - v.missingFrom < limit + 1) {
      for (uint32_t m = v.missingFrom; m <= v.missingTo; ++m) {
        THeld gap;
        gap.number = m;
        gap.missing = true;
        gap.problem = b.gap;
        arriving.push_back(std::move(gap));
      }
    } else {
      ReleaseGroup();  // a long run of missing blocks: no group can rebuild them
    }
  }
  arriving.push_back(std::move(b));

  for (THeld& a : arriving) {
    if (h.groupSize && *h.groupSize == 0) {  // a set without XOR blocks: nothing to hold
      ReleaseGroup();
      h.group.push_back(std::move(a));
      ReleaseGroup();
      continue;
    }
    if (h.groupSize && !h.group.empty() && h.GroupOf(h.group.front().number) != h.GroupOf(a.number))
      ReleaseGroup();
    if (a.xorBlock) {
      // The first XOR block of a set whose block 1 was lost tells the group size.
      if (!h.groupSize && a.number >= 2 && a.number - 1 <= kMaxGroup && h.group.size() == a.number - 1)
        h.groupSize = static_cast<uint16_t>(a.number - 1);
      h.group.push_back(std::move(a));
      RebuildGroup();
      ReleaseGroup();
      continue;
    }
    const bool xorSlot = h.groupSize && a.number % (*h.groupSize + 1u) == 0;
    if (!a.good && xorSlot) {
      if (a.problem >= 0) checks_->Problems()[static_cast<size_t>(a.problem)].repair = TBlockProblem::kXorBlock;
      h.group.push_back(std::move(a));
      ReleaseGroup();
      continue;
    }
    h.group.push_back(std::move(a));
    if (h.group.size() > limit) ReleaseGroup();
  }
}

void Tvms::ReleaseGroup() {
  TGroupHold& h = *hold_;
  for (THeld& b : h.group) {
    if (b.problem >= 0) {
      TBlockProblem& p = checks_->Problems()[static_cast<size_t>(b.problem)];
      if (p.repair == TBlockProblem::kNotTried) p.repair = TBlockProblem::kNoGroup;
    }
    if (!b.missing) {
      h.ready.push_back(std::move(b));
    }
  }
  h.group.clear();
}

// The group's last block is its XOR block.
void Tvms::RebuildGroup() {
  using namespace layout;
  TGroupHold& h = *hold_;
  const size_t xorAt = h.group.size() - 1;
  const THeld& x = h.group[xorAt];
  std::vector<size_t> bad;
  const THeld* neighbour = nullptr;
  for (size_t i = 0; i < xorAt; ++i) {
    if (!h.group[i].good) {
      bad.push_back(i);
    } else if (!neighbour) {
      neighbour = &h.group[i];
    }
  }
  if (bad.empty()) return;
  if (bad.size() > 1) {
    for (const size_t i : bad) {
      const int problem = h.group[i].problem;
      if (problem >= 0) checks_->Problems()[static_cast<size_t>(problem)].repair = TBlockProblem::kTooMany;
    }
    return;
  }
  const uint32_t size = checks_->Shape().blocksize;
  for (size_t i = 0; i < xorAt; ++i)
    if (i != bad[0] && h.group[i].bytes.size() != size) return;  // not one size: nothing sound to XOR
  if (x.bytes.size() != size) return;

  THeld& t = h.group[bad[0]];
  std::vector<uint8_t> block = h.Storage(size);
  const THeld& from = neighbour ? *neighbour : x;
  std::memcpy(block.data(), from.bytes.data(), kBlockHeaderSize);
  std::memcpy(block.data() + kBlockHeaderSize, x.bytes.data() + kBlockHeaderSize, size - kBlockHeaderSize);
  for (size_t i = 0; i < xorAt; ++i) {
    if (i == bad[0]) continue;
    const uint8_t* p = h.group[i].bytes.data();
    for (size_t k = kBlockHeaderSize; k < size; ++k) block[k] ^= p[k];
  }
  block[kBlockApplicOffset] = static_cast<uint8_t>(kApplicData);
  block[kBlockApplicOffset + 1] = 0;
  for (int k = 0; k < 4; ++k) block[kBlockNumberOffset + k] = static_cast<uint8_t>(t.number >> (8 * k));
  if (checks_->Shape().hasCrc.value_or(false)) StoreBlockCrc(block.data(), size);

  if (!t.bytes.empty()) h.pool.push_back(std::move(t.bytes));
  t.bytes = std::move(block);
  t.length = size;
  t.origin = TRecordBuffer::kNoOrigin;
  t.checkSize = true;
  t.good = true;
  t.missing = false;
  if (t.problem >= 0) checks_->Problems()[static_cast<size_t>(t.problem)].repair = TBlockProblem::kRebuilt;
  ++checks_->Counts().rebuilt;
  DoMessage("Block " + std::to_string(t.number) + " rebuilt from its XOR group");
}

bool Tvms::TakeData() {
  using namespace layout;
  NoteFile(damaged_, false);
  if (fil.cut) {
    if (!fil.warned && !fil.vmsname.empty())
      DoDamage("Data behind a refused file attribute record passed over; not written to " + fil.vmsname);
    fil.warned = true;
    return false;
  }
  const uint32_t vbn = le::U32(rechdr.data() + kRecordAddressOffset);
  const uint64_t due = fil.met / kVmsBlock + 1;
  if (vbn != due) {
    fil.cut = true;
    fil.warned = true;
    fil.carry = 0;
    if (!fil.vmsname.empty())
      DoDamage("File " + fil.vmsname + " cut short: a data record for its block " + std::to_string(vbn) +
               " where block " + std::to_string(due) + " was due");
    return false;
  }
  fil.vbn = vbn;
  return true;
}

void Tvms::DataOwed() {
  if (fil.vmsname.empty() || fil.cut || fil.met >= FileEnd(fil)) return;
  fil.cut = true;
  DoDamage("File " + fil.vmsname + " cut short: its data end before its end of file");
}
