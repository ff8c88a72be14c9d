// The block source: the container's records to checked, held and rebuilt blocks.
//
// Repair (TBlockSource::Begin with repair):
// - BACKUP follows every n data blocks (n: summary entry 14, the group size) with an XOR block
//   whose body is the XOR of their bodies. With exactly one data block of a group bad or
//   missing, its body is the XOR block's body XOR the other bodies, and its header a
//   neighbour's with applic 1 and its own number. So the blocks of a group are held back until
//   its XOR block is read (at most the group size times the block size) and then handed out
//   one per Next, the rebuilt block in its place, walked as a good block.
// - A block belongs to group (number - 1) / (n + 1); a number past the group's end releases it
//   unrepaired (its XOR block was lost). The last group may be shorter: a good XOR block ends
//   any group. With block 1 itself bad the group size is not known until the first XOR block,
//   whose number then tells it; until then at most kMaxGroup blocks are held.
// - A group is rebuilt only from a whole group: its data blocks numbered one after the other
//   from the group's first number, every one present and good but the one rebuilt, and the
//   XOR block the one that closes exactly that group. Anything else rebuilds nothing.
// - A block that comes behind its place while its group is held (two blocks swapped) fills
//   the place kept for it, checked as any block is.
// - Two bad blocks in one group cannot be rebuilt; a bad XOR block costs nothing. Blocks that
//   cannot be rebuilt are walked as read (a missing one not at all), as without repair.
// - In a set without CRCs only the XOR block can prove a data block good: a group whose
//   bodies do not add up to its XOR block's, or that is released without that proof (its XOR
//   block lost, or more than one of its blocks bad), is a problem of its own ("group 3 (blocks
//   9 to 12) does not add up"), and its data blocks are handed out with it as their problem.
//   A set without CRCs and without XOR blocks has nothing to check them by.
//
// Save sets (every walk): a tape holds several one after another. A set's shape (reader/
// blocks.h) is replaced when a new set begins: at an HDR1 label, or at a data block numbered 1
// that begins with a summary record, behind a tape mark or naming another set. Blocks held of
// the set before are handed out first.
// - An error of the image (a cut file) met while blocks are held is caught and kept, and
//   raised again unchanged once they have been handed out and walked, so that nothing read
//   before it is lost. This is the one place below the front ends where an error is caught
//   for longer than a rethrow.
#include "reader/blocksource.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <vector>

#include "platform/errors.h"
#include "reader/containers/records.h"
#include "reader/format/layout.h"
#include "reader/format/le.h"
#include "reader/vms.h"

namespace {

constexpr uint32_t kMaxGroup = 100;  // the largest group BACKUP writes

}  // namespace

struct THeld {
  // The block's bytes: where the image source's read-ahead buffer holds them (view), copied
  // into bytes only when that buffer is refilled while the block is still held, when the record
  // was not viewed, or when it was rebuilt.
  std::vector<uint8_t> bytes;
  const uint8_t* view = nullptr;
  uint32_t size = 0;
  uint32_t length = 0;  // as the container stated it
  uint64_t origin = ~uint64_t{0};  // where the bytes lie in the image (TRecordBuffer::Origin)
  bool checkSize = true;
  uint32_t number = 0;
  bool good = false;
  bool rebuilt = false;
  bool missing = false;
  bool xorBlock = false;  // a good XOR block
  bool data = false;      // bad, but sound: its CRC proves it a data block (out of order...)
  int problem = -1;       // its own problem (a missing block's: its run)
  int gap = -1;           // the run of missing blocks before it
  uint64_t missingBefore = 0;
  uint32_t set = 1;       // the save set's position
  int64_t counted = 0;    // blockno once it was read (a missing block: once the block behind it was)

  const uint8_t* Data() const { return view ? view : bytes.data(); }
};

// The blocks that repair holds back until their group's XOR block is read.
struct TGroupHold {
  std::deque<THeld> ready;   // handed out one per Next
  std::vector<THeld> group;  // the current group, until its XOR block
  std::vector<std::vector<uint8_t>> pool;  // storage of blocks handed out, for reuse
  // The current group was proved by its XOR block: its bodies add up to the XOR block's, or
  // its one bad block was rebuilt from them.
  bool proved = false;
  bool ended = false;   // the container has nothing more
  bool handed = false;  // the last Next handed out a held block
  std::exception_ptr error;
  uint32_t endLength = 0;
  bool endCheck = true;

  std::vector<uint8_t> Storage(size_t n) {
    std::vector<uint8_t> v;
    if (!pool.empty()) {
      v = std::move(pool.back());
      pool.pop_back();
    }
    v.resize(n);
    return v;
  }

  // Takes the record in buf into b: viewed where it lies, or copied.
  void Take(THeld& b, const TRecordBuffer& buf) {
    b.size = buf.Length();
    if (buf.Viewed()) {
      if (!b.bytes.empty()) pool.push_back(std::move(b.bytes));
      b.bytes.clear();
      b.view = buf.Data();
    } else {
      b.bytes = Storage(buf.Length());
      std::memcpy(b.bytes.data(), buf.Data(), buf.Length());
      b.view = nullptr;
    }
  }

  // The read-ahead buffer is about to be refilled: every block held that views it is copied.
  static void CopyViews(void* self) {
    TGroupHold& h = *static_cast<TGroupHold*>(self);
    const auto copy = [&h](THeld& b) {
      if (!b.view) return;
      b.bytes = h.Storage(b.size);
      std::memcpy(b.bytes.data(), b.view, b.size);
      b.view = nullptr;
    };
    for (THeld& b : h.group) copy(b);
    for (THeld& b : h.ready) copy(b);
  }
};

namespace {

uint32_t GroupOf(const TSetShape& shape, uint32_t number) { return (number - 1) / (*shape.groupSize + 1u); }

}  // namespace

TBlockSource::TBlockSource(std::unique_ptr<TRecordSource> records, TBlockEvents events)
    : records_(std::move(records)), events_(std::move(events)), checks_(std::make_unique<TBlockChecks>()) {
  // A container without labels fixes the block length itself.
  if (const uint32_t size = records_->FixedBlockSize()) {
    stated_ = size;
    checks_->KnowBlockSize(size);
  }
}

TBlockSource::~TBlockSource() = default;

uint32_t TBlockSource::FixedBlockSize() const { return records_->FixedBlockSize(); }

namespace {

// A missing block of a run that comes to something of its own (rebuilt, or an XOR block whose
// loss costs nothing) takes its block's problem alone: the rest of the run stays lost. The
// missing blocks behind it in `others` that shared the run take the part behind it.
void Alone(TBlockChecks& checks, THeld& slot, std::vector<THeld>& others) {
  const int run = slot.problem;
  int after = -1;
  slot.problem = checks.Single(run, slot.number, after);
  if (after < 0) return;
  for (THeld& b : others)
    if (b.missing && b.problem == run && b.number > slot.number) b.problem = after;
}

}  // namespace

bool TBlockSource::AtEnd() const { return records_->AtEnd() && !(hold_ && hold_->handed); }

void TBlockSource::Begin(bool repair, bool resync) {
  repair_ = repair;
  if (repair_ && !hold_) hold_ = std::make_unique<TGroupHold>();
  TResync way;  // off unless asked for
  if (resync) {
    way.shape = &checks_->Shape();
    way.lost = [this](uint64_t at, uint64_t n) {
      checks_->Counts().lostBytes += n;
      TDamage d;
      d.kind = TDamage::Kind::BytesLost;
      d.at = at;
      d.bytes = n;
      d.text = std::to_string(n) + " bytes lost at byte " + std::to_string(at);
      events_.damage(d);
    };
  }
  records_->SetResync(std::move(way));
}

// Each record and tape mark counts (a raw save set has only blocks; a SIMH image also counts
// records flagged with an error, not its gaps). A label (a record of 80 bytes) goes to the
// reader; a tape mark reads nothing and leaves buf as it was.
uint32_t TBlockSource::NextRecord(TRecordBuffer& buf, int64_t& counted, bool& checkSize, bool& fresh) {
  using namespace layout;
  uint32_t length = 0;
  for (;;) {
    const TRecordEntry entry = records_->Next(buf, counted);
    switch (entry.kind) {
      case TRecordEntry::kRecord:
        if (entry.counted) ++counted;
        fresh = true;
        length = entry.length;
        misplaced_ = entry.misplaced;
        if (length == kLabelSize) {
          const std::optional<uint32_t> size = events_.label();
          if (std::memcmp(buf.Data(), "HDR1", 4) == 0) {
            std::string id(reinterpret_cast<const char*>(buf.Data()) + kHdr1NameOffset, kHdr1NameSize);
            while (!id.empty() && static_cast<unsigned char>(id.back()) <= 32) id.pop_back();
            BeginSet(std::move(id));
          } else if (size) {
            stated_ = *size;
            checks_->KnowBlockSize(*size);
          }
        }
        break;
      case TRecordEntry::kTapeMark:
        ++counted;
        length = 0;
        afterMark_ = true;
        break;
      case TRecordEntry::kFlagged:
        ++counted;
        break;
      case TRecordEntry::kPassed:
        break;
      case TRecordEntry::kMediumEnd:
        break;
      case TRecordEntry::kSetEnd:
        checkSize = false;
        break;
    }
    if (entry.kind == TRecordEntry::kMediumEnd || entry.kind == TRecordEntry::kSetEnd ||
        records_->AtEnd() || length > kLabelSize)
      return length;
  }
}

void TBlockSource::BeginSet(std::string label) {
  // The set being read gives way when it has met anything at all: blocks, bytes lost, or a
  // label of its own.
  const TSetTally current = checks_->Sets().back();
  if (current.counts.blocks + current.counts.repeated + current.counts.lostBytes != 0 ||
      !current.shape.label.empty()) {
    if (hold_) ReleaseGroup();  // with the set's own shape
    TSetShape shape;
    checks_->NewSet(shape);
    stated_ = records_->FixedBlockSize();
    if (stated_) checks_->KnowBlockSize(stated_);
  }
  checks_->Shape().label = std::move(label);
}

void TBlockSource::NewSetAt(const TRecordBuffer& buf) {
  using namespace layout;
  const uint8_t* p = buf.Data();
  const TSetShape& shape = checks_->Shape();
  if (buf.Length() < kBlockHeaderSize + kRecordHeaderSize || shape.lastNumber == 0) return;
  if (le::U16(p + kBlockHeaderSizeOffset) != kBlockHeaderSize ||
      le::U16(p + kBlockStructureOffset) != kBlockStructureLevel || le::U16(p + kBlockApplicOffset) != kApplicData ||
      le::U32(p + kBlockNumberOffset) != 1 ||
      le::U16(p + kBlockHeaderSize + kRecordTypeOffset) != kRecordSummary)
    return;
  if (!afterMark_ && BlockSetName(p) == shape.name) return;
  if (hold_) ReleaseGroup();
  checks_->NewSet(TSetShape{});
  stated_ = records_->FixedBlockSize();
  if (stated_) checks_->KnowBlockSize(stated_);
}

void TBlockSource::SetReach() {
  const uint32_t size = std::max<uint32_t>(checks_->Shape().blocksize, layout::kBlockHeaderSize);
  checks_->SetReach(imageSize_ ? static_cast<uint32_t>(std::min<uint64_t>(imageSize_ / size + 2, 1u << 30))
                               : 1u << 20);
}

int TBlockSource::CheckBlock(const TRecordBuffer& buf, TBlockVerdict& verdict, int& gap) {
  std::vector<TBlockProblem>& problems = checks_->Problems();
  const size_t before = problems.size();
  NewSetAt(buf);
  afterMark_ = false;
  SetReach();
  verdict = checks_->Check(buf.Data(), buf.Length(), stated_, misplaced_);
  if (verdict.skip && problems.size() == before) {
    TDamage d;
    d.kind = TDamage::Kind::Repeated;
    d.first = d.last = verdict.number;
    d.text = "block " + std::to_string(verdict.number) + ": " + verdict.what;
    events_.damage(d);
  }
  int own = -1;
  gap = -1;
  for (size_t i = before; i < problems.size(); ++i) {
    const TBlockProblem& p = problems[i];
    (p.missing ? gap : own) = static_cast<int>(i);
    TDamage d;
    d.kind = p.missing ? TDamage::Kind::Missing : TDamage::Kind::BadBlock;
    d.first = p.first;
    d.last = p.last;
    d.text = ProblemText(p);
    events_.damage(d);
  }
  return own;
}

TSourceBlock TBlockSource::Next(TRecordBuffer& buf, int64_t& counted) {
  using namespace layout;
  if (repair_) return NextHeld(buf, counted);
  TSourceBlock b;
  for (;;) {
    b.length = NextRecord(buf, counted, b.checkSize, b.fresh);
    if (b.length <= kLabelSize) break;
    TBlockVerdict verdict;
    b.problem = CheckBlock(buf, verdict, b.gap);
    if (verdict.skip) {  // passed over: the next block, or the end where the image ends here
      b.problem = b.gap = -1;
      if (!records_->AtEnd()) continue;
      b.length = 0;
      break;
    }
    b.state = verdict.good ? TSourceBlock::kGood : TSourceBlock::kBad;
    b.number = verdict.number;
    if (verdict.missingFrom != 0) b.missingBefore = uint64_t{verdict.missingTo} - verdict.missingFrom + 1;
    break;
  }
  b.set = &checks_->Shape();
  b.setPosition = checks_->Shape().position;
  b.counted = counted;
  return b;
}

TSourceBlock TBlockSource::NextHeld(TRecordBuffer& buf, int64_t& counted) {
  using namespace layout;
  TGroupHold& h = *hold_;
  TSourceBlock out;
  out.set = &checks_->Shape();
  h.handed = false;
  // While records are read, the blocks held that view the read-ahead buffer are copied before
  // it is refilled under them.
  struct TGuard {
    TRecordBuffer& buf;
    ~TGuard() { buf.OnRefill(nullptr, nullptr); }
  } guard{buf};
  buf.OnRefill(&TGroupHold::CopyViews, &h);
  while (h.ready.empty() && !h.ended) {
    bool checkSize = true;
    uint32_t length = 0;
    try {
      length = NextRecord(buf, counted, checkSize, out.fresh);
      counted_ = counted;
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
    if (!HoldBlock(buf, length, checkSize) && records_->AtEnd()) {
      h.ended = true;
      h.endCheck = checkSize;
      ReleaseGroup();
    }
  }
  if (!h.ready.empty()) {
    THeld b = std::move(h.ready.front());
    h.ready.pop_front();
    // Viewed where it is held: its storage goes back to the pool, and is taken again only for
    // a block read after the next Next has put a record of its own into buf.
    buf.View(b.Data(), b.size);
    buf.SetOrigin(b.origin);
    if (!b.view) h.pool.push_back(std::move(b.bytes));
    h.handed = true;
    out.state = b.rebuilt ? TSourceBlock::kRebuilt : b.good ? TSourceBlock::kGood : TSourceBlock::kBad;
    out.length = b.length;
    out.checkSize = b.checkSize;
    out.fresh = true;
    out.number = b.number;
    out.missingBefore = b.missingBefore;
    out.problem = b.problem;
    out.gap = b.gap;
    out.setPosition = b.set;
    out.counted = b.counted;
    return out;
  }
  if (h.error) {
    std::exception_ptr error = h.error;
    h.error = nullptr;
    std::rethrow_exception(error);
  }
  out.length = h.endLength;
  out.checkSize = h.endCheck;
  out.setPosition = checks_->Shape().position;
  out.counted = counted;
  return out;
}

bool TBlockSource::PutBack(const TRecordBuffer& buf, uint32_t length, bool checkSize) {
  using namespace layout;
  TGroupHold& h = *hold_;
  if (buf.Length() < kBlockHeaderSize || le::U16(buf.Data() + kBlockApplicOffset) != kApplicData) return false;
  const uint32_t own = le::U32(buf.Data() + kBlockNumberOffset);
  for (THeld& slot : h.group) {
    if (!slot.missing || slot.number != own) continue;
    if (!checks_->Sound(buf.Data(), buf.Length())) return false;
    h.Take(slot, buf);
    slot.length = length;
    slot.origin = buf.Origin();
    slot.checkSize = checkSize;
    slot.good = true;
    slot.missing = false;
    slot.problem = -1;
    checks_->PutBack(own);
    events_.message("Block " + std::to_string(own) + " found behind its place and put back");
    return true;
  }
  return false;
}

bool TBlockSource::HoldBlock(const TRecordBuffer& buf, uint32_t length, bool checkSize) {
  TGroupHold& h = *hold_;
  TSetShape& shape = checks_->Shape();
  if (PutBack(buf, length, checkSize)) return true;
  TBlockVerdict v;
  THeld b;
  b.problem = CheckBlock(buf, v, b.gap);
  if (v.skip) return false;
  b.set = shape.position;
  if (v.good && v.number == 1 && !shape.groupSize) shape.groupSize = SummaryGroupSize(buf.Data(), buf.Length());
  h.Take(b, buf);
  b.length = length;
  b.origin = buf.Origin();
  b.checkSize = checkSize;
  b.number = v.number;
  b.good = v.good;
  b.xorBlock = v.good && v.xorBlock;
  b.data = !v.good && v.sound && !v.xorBlock;
  b.counted = counted_;
  if (v.missingFrom != 0) b.missingBefore = uint64_t{v.missingTo} - v.missingFrom + 1;

  const uint32_t limit = shape.groupSize ? *shape.groupSize : kMaxGroup;
  std::vector<THeld> arriving;
  if (v.missingFrom != 0) {
    if (v.missingTo - v.missingFrom < limit + 1) {
      for (uint32_t m = v.missingFrom; m <= v.missingTo; ++m) {
        THeld gap;
        gap.number = m;
        gap.counted = counted_;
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
    if (shape.groupSize && *shape.groupSize == 0) {  // a set without XOR blocks: nothing to hold
      ReleaseGroup();
      h.group.push_back(std::move(a));
      ReleaseGroup();
      continue;
    }
    if (shape.groupSize && !h.group.empty() && GroupOf(shape, h.group.front().number) != GroupOf(shape, a.number))
      ReleaseGroup();
    if (a.xorBlock) {
      // The first XOR block of a set whose block 1 was lost tells the group size.
      if (!shape.groupSize && a.number >= 2 && a.number - 1 <= kMaxGroup && h.group.size() == a.number - 1)
        shape.groupSize = static_cast<uint16_t>(a.number - 1);
      h.group.push_back(std::move(a));
      RebuildGroup();
      ReleaseGroup();
      continue;
    }
    const bool xorSlot = shape.groupSize && a.number % (*shape.groupSize + 1u) == 0;
    // A bad block where the group's XOR block is due is taken for it (its loss costs no
    // data), unless its CRC proves its header, which says it is a data block.
    if (!a.good && !a.data && xorSlot) {
      if (a.problem >= 0) {
        if (a.missing) Alone(*checks_, a, arriving);
        checks_->Problems()[static_cast<size_t>(a.problem)].repair = TBlockProblem::kXorBlock;
      }
      h.group.push_back(std::move(a));
      ReleaseGroup();
      continue;
    }
    h.group.push_back(std::move(a));
    if (h.group.size() > limit) ReleaseGroup();
  }
  return true;
}

void TBlockSource::ReleaseGroup() {
  TGroupHold& h = *hold_;
  const TSetShape& shape = checks_->Shape();
  if (!shape.hasCrc.value_or(true) && !h.proved && shape.groupSize && *shape.groupSize > 0)
    UnprovedGroup("cannot be checked: its XOR block is lost or another of its blocks bad");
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
void TBlockSource::RebuildGroup() {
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
  // Only a whole group: the data blocks numbered one after the other from the group's first,
  // and the XOR block right behind the last of them, within the group size.
  const TSetShape& shape = checks_->Shape();
  const uint32_t first = shape.groupSize && *shape.groupSize > 0
                             ? GroupOf(shape, x.number) * (*shape.groupSize + 1u) + 1
                             : 1;
  bool whole = x.number >= first + 1 && h.group.size() == x.number - first + 1 &&
               (!shape.groupSize || x.number - first <= *shape.groupSize);
  for (size_t i = 0; whole && i < xorAt; ++i) whole = h.group[i].number == first + i;
  if (!whole) {
    for (const size_t i : bad) {
      const int problem = h.group[i].problem;
      if (problem >= 0) checks_->Problems()[static_cast<size_t>(problem)].repair = TBlockProblem::kNoGroup;
    }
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
    if (i != bad[0] && h.group[i].size != size) return;  // not one size: nothing sound to XOR
  if (x.size != size) return;

  THeld& t = h.group[bad[0]];
  std::vector<uint8_t> block = h.Storage(size);
  const THeld& from = neighbour ? *neighbour : x;
  std::memcpy(block.data(), from.Data(), kBlockHeaderSize);
  std::memcpy(block.data() + kBlockHeaderSize, x.Data() + kBlockHeaderSize, size - kBlockHeaderSize);
  for (size_t i = 0; i < xorAt; ++i) {
    if (i == bad[0]) continue;
    const uint8_t* p = h.group[i].Data();
    for (size_t k = kBlockHeaderSize; k < size; ++k) block[k] ^= p[k];
  }
  block[kBlockApplicOffset] = static_cast<uint8_t>(kApplicData);
  block[kBlockApplicOffset + 1] = 0;
  for (int k = 0; k < 4; ++k) block[kBlockNumberOffset + k] = static_cast<uint8_t>(t.number >> (8 * k));
  if (checks_->Shape().hasCrc.value_or(false)) StoreBlockCrc(block.data(), size);

  if (!t.bytes.empty()) h.pool.push_back(std::move(t.bytes));
  t.bytes = std::move(block);
  t.view = nullptr;
  t.size = size;
  t.length = size;
  t.origin = TRecordBuffer::kNoOrigin;
  t.checkSize = true;
  t.good = true;
  t.rebuilt = true;
  t.missing = false;
  if (t.problem >= 0) {
    Alone(*checks_, t, h.group);
    checks_->Problems()[static_cast<size_t>(t.problem)].repair = TBlockProblem::kRebuilt;
  }
  ++checks_->Counts().rebuilt;
  h.proved = true;
  events_.message("Block " + std::to_string(t.number) + " rebuilt from its XOR group");
}

void TBlockSource::UnprovedGroup(const std::string& what) {
  TGroupHold& h = *hold_;
  const auto doubtful = [](const THeld& b) { return !b.missing && !b.xorBlock && b.problem < 0; };
  if (std::none_of(h.group.begin(), h.group.end(), doubtful)) return;
  TBlockProblem p;
  p.first = h.group.front().number;
  p.last = h.group.back().number;
  p.group = GroupOf(checks_->Shape(), p.first) + 1;
  p.set = checks_->Shape().position;
  p.what = what;
  p.repair = TBlockProblem::kUnproved;
  std::vector<TBlockProblem>& problems = checks_->Problems();
  problems.push_back(std::move(p));
  const int index = static_cast<int>(problems.size() - 1);
  for (THeld& b : h.group)
    if (doubtful(b)) b.problem = index;
  ++checks_->Counts().unproved;
  TDamage d;
  d.kind = TDamage::Kind::Unproved;
  d.first = problems.back().first;
  d.last = problems.back().last;
  d.text = ProblemText(problems.back());
  events_.damage(d);
}

// The group's last block is its XOR block, and none of its data blocks is bad. With CRCs each
// block proved itself; without, the XOR block's body must be the XOR of the others' bodies.
void TBlockSource::CheckParity() {
  using namespace layout;
  TGroupHold& h = *hold_;
  if (checks_->Shape().hasCrc.value_or(true)) return;
  const uint32_t size = checks_->Shape().blocksize;
  const THeld& x = h.group.back();
  bool adds = x.size == size && size > kBlockHeaderSize;
  std::vector<uint8_t> sum;
  if (adds) sum.assign(x.Data() + kBlockHeaderSize, x.Data() + size);
  for (size_t i = 0; adds && i + 1 < h.group.size(); ++i) {
    const uint8_t* b = h.group[i].Data();
    adds = h.group[i].size == size;
    for (size_t k = 0; adds && k < sum.size(); ++k) sum[k] ^= b[kBlockHeaderSize + k];
  }
  adds = adds && std::all_of(sum.begin(), sum.end(), [](uint8_t v) { return v == 0; });
  if (adds) {
    h.proved = true;
  } else {
    UnprovedGroup("does not add up");
  }
}
