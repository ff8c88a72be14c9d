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
  if (std::find(fileProblems_.begin(), fileProblems_.end(), problem) == fileProblems_.end())
    fileProblems_.push_back(problem);
}

bool Tvms::BlockProved() const {
  return damaged_ < 0 || checks_->Problems()[static_cast<size_t>(damaged_)].repair == TBlockProblem::kRebuilt;
}

void Tvms::TellDamage(const std::string& text) {
  otherDamage_.push_back(text);
  DoDamage(text);
}

void Tvms::WalkFault(const std::string& what) {
  if (BlockProved()) {
    TBlockProblem p;
    p.first = p.last = walkNumber_;
    p.what = what;
    std::vector<TBlockProblem>& problems = checks_->Problems();
    problems.push_back(std::move(p));
    damaged_ = static_cast<int>(problems.size() - 1);
    // The block passed its checks: it is a bad block now.
    TBlockCounts& c = checks_->Counts();
    uint64_t& good = checks_->Shape().hasCrc.value_or(false) ? c.crcGood : c.withoutCrc;
    if (good > 0) --good;
    ++c.bad;
    DoDamage(ProblemText(problems.back()));
  }
  NoteFile(damaged_, false);
}

bool Tvms::HoldsBlock() const { return hold_ && hold_->handed; }

void Tvms::BeginWalk(const TWalkOptions& options) {
  repair_ = options.repair;
  resync_ = options.resync;
  if (repair_ && !hold_) hold_ = std::make_unique<TGroupHold>();
  TResync resync;  // off unless asked for
  if (options.resync) {
    resync.shape = &checks_->Shape();
    resync.lost = [this](uint64_t at, uint64_t n) {
      checks_->Counts().lostBytes += n;
      TellDamage(std::to_string(n) + " bytes lost at byte " + std::to_string(at));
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
    ix = 0;
    h.pool.push_back(std::move(b.bytes));
    h.handed = true;
    damaged_ = b.problem;
    walkNumber_ = b.number;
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
  // In a set without CRCs only the XOR block can prove a data block good: a group released
  // without that proof (its XOR block lost, or more than one of its blocks bad) leaves its
  // other blocks unproved.
  const bool noCrc = !checks_->Shape().hasCrc.value_or(true);
  if (noCrc && !h.proved && h.groupSize && *h.groupSize > 0) {
    UnprovedGroup("cannot be checked: its XOR block is lost or another of its blocks bad");
  }
  h.proved = false;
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
  if (bad.empty()) {
    CheckParity();
    return;
  }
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
  t.checkSize = true;
  t.good = true;
  t.missing = false;
  if (t.problem >= 0) checks_->Problems()[static_cast<size_t>(t.problem)].repair = TBlockProblem::kRebuilt;
  ++checks_->Counts().rebuilt;
  h.proved = true;
  DoMessage("Block " + std::to_string(t.number) + " rebuilt from its XOR group");
}

void Tvms::UnprovedGroup(const std::string& what) {
  TGroupHold& h = *hold_;
  bool any = false;
  for (const THeld& b : h.group) any = any || (!b.missing && !b.xorBlock && b.problem < 0);
  if (!any) return;
  TBlockProblem p;
  p.first = h.group.front().number;
  p.last = h.group.back().number;
  p.group = h.GroupOf(p.first) + 1;
  p.what = what;
  p.repair = TBlockProblem::kUnproved;
  std::vector<TBlockProblem>& problems = checks_->Problems();
  problems.push_back(std::move(p));
  const int index = static_cast<int>(problems.size() - 1);
  for (THeld& b : h.group)
    if (!b.missing && !b.xorBlock && b.problem < 0) b.problem = index;
  ++checks_->Counts().unproved;
  DoDamage(ProblemText(problems.back()));
}

// The group's last block is its XOR block, and none of its data blocks is bad. With CRCs each
// block proved itself; without, the XOR block's body must be the XOR of the others' bodies.
void Tvms::CheckParity() {
  using namespace layout;
  TGroupHold& h = *hold_;
  if (checks_->Shape().hasCrc.value_or(true)) return;
  const uint32_t size = checks_->Shape().blocksize;
  const std::vector<uint8_t>& x = h.group.back().bytes;
  bool adds = x.size() == size && size > kBlockHeaderSize;
  std::vector<uint8_t> sum;
  if (adds) sum.assign(x.begin() + kBlockHeaderSize, x.end());
  for (size_t i = 0; adds && i + 1 < h.group.size(); ++i) {
    const std::vector<uint8_t>& b = h.group[i].bytes;
    if (b.size() != size) {
      adds = false;
      break;
    }
    for (size_t k = 0; k < sum.size(); ++k) sum[k] ^= b[kBlockHeaderSize + k];
  }
  adds = adds && std::all_of(sum.begin(), sum.end(), [](uint8_t v) { return v == 0; });
  if (adds) {
    h.proved = true;
  } else {
    UnprovedGroup("does not add up");
  }
}

bool Tvms::TakeData(uint32_t start) {
  using namespace layout;
  NoteFile(damaged_, false);
  if (fil.cut) {
    if (!fil.warned && !fil.vmsname.empty())
      TellDamage("Data behind a refused file attribute record passed over; not written to " + fil.vmsname);
    fil.warned = true;
    return false;
  }
  const uint32_t vbn = le::U32(rechdr.data() + kRecordAddressOffset);
  const uint64_t due = fil.met / kVmsBlock + 1;
  if (vbn != due && !PlacedAfterLoss(vbn, due, start)) {
    fil.cut = true;
    fil.warned = true;
    fil.carry = 0;
    if (!fil.vmsname.empty())
      TellDamage("File " + fil.vmsname + " cut short: a data record for its block " + std::to_string(vbn) +
                 " where block " + std::to_string(due) + " was due");
    return false;
  }
  fil.vbn = vbn;
  fil.lastBlock = walkNumber_;
  fil.lastDoubt = !BlockProved();
  return true;
}

// BACKUP writes a file's data whole, record after record, before the next file's attribute
// record. So when blocks were lost since the file's last record and the file still owes more
// bytes than they (with the part of this block before the record, and all of the last block
// where that was not proved good) could have held, the file did not end in them: the first
// data record behind them is the file's own, and its address says where its bytes go. The
// bytes it skips must fit in what was lost, and it must begin before the file's end.
bool Tvms::PlacedAfterLoss(uint32_t vbn, uint64_t due, uint32_t start) {
  using namespace layout;
  if (!resync_ || vbn < due || fil.vmsname.empty() || fil.doubtful || walkNumber_ <= fil.lastBlock) return false;
  const uint64_t room = checks_->Shape().blocksize > kBlockHeaderSize ? checks_->Shape().blocksize - kBlockHeaderSize : 0;
  const uint64_t lost = (walkNumber_ - fil.lastBlock - 1) * room + (fil.lastDoubt ? room : 0) +
                        (start > kBlockHeaderSize + kRecordHeaderSize ? start - kBlockHeaderSize - kRecordHeaderSize : 0);
  const uint64_t end = FileEnd(fil);
  const uint64_t owed = end > fil.met ? end - fil.met : 0;
  const uint64_t skipped = (vbn - due) * kVmsBlock;
  if (lost == 0 || owed <= lost || skipped > lost || uint64_t{vbn - 1} * kVmsBlock >= end) return false;
  TellDamage("File " + fil.vmsname + ": its blocks " + std::to_string(due) + " to " + std::to_string(vbn - 1) +
             " lost; its data go on at block " + std::to_string(vbn));
  fil.met = uint64_t{vbn - 1} * kVmsBlock;
  fil.carry = 0;
  return true;
}

uint32_t Tvms::OverrunEnd(uint32_t start, uint16_t size, int32_t blocksize) {
  using namespace layout;
  const uint64_t blocks = std::max<uint64_t>(static_cast<uint32_t>(fil.blocks), fil.allocated);
  const uint64_t first = fil.met / kVmsBlock;  // the file's blocks before the record
  const uint64_t records = (uint64_t{size} + kVmsBlock - 1) / kVmsBlock;
  if (fil.doubtful || first + records <= blocks) return 0;
  WalkFault("a data record runs past what its file can hold");
  // Behind the file's last bytes, then behind its last allocated block, a record header of a
  // known type that ends inside the block; else nothing more of the block is walked.
  const uint64_t end = FileEnd(fil);
  const uint64_t limit = static_cast<uint64_t>(std::max(blocksize, 0));
  for (const uint64_t owed : {(end > fil.met ? end - fil.met + kVmsBlock - 1 : 0) / kVmsBlock * kVmsBlock,
                              blocks > first ? (blocks - first) * kVmsBlock : 0}) {
    const uint64_t at = start + owed;
    if (owed == 0 || at + kRecordHeaderSize > limit) continue;
    const uint16_t nextSize = uint16_t(buf.At(at) | buf.At(at + 1) << 8);
    const uint16_t nextType = uint16_t(buf.At(at + 2) | buf.At(at + 3) << 8);
    if (nextType <= kRecordLast && at + kRecordHeaderSize + nextSize <= limit) return static_cast<uint32_t>(at);
  }
  return static_cast<uint32_t>(limit);
}

void Tvms::DataOwed() {
  if (fil.vmsname.empty() || fil.cut || fil.met >= FileEnd(fil)) return;
  fil.cut = true;
  TellDamage("File " + fil.vmsname + " cut short: its data end before its end of file");
}
