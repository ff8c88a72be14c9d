/*
 * Builds a listing from one walk over an image, reads the start of a single file for a preview,
 * and filters, sorts and words the rows of the table. During the walk DoBlock notes the block
 * number, DoSummary opens a set and DoFile adds a row; set_, current_ and block_ carry the
 * position from one callback to the next. Finish spreads the block problems over the files, which
 * can only be done when the rows are there. TListingView holds just indexes into listing.files, so
 * it has to be shown again when the listing changes.
 */
#include "app/listing.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "app/verifyrun.h"
#include "output/restore.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "reader/blocks.h"
#include "reader/format/layout.h"
#include "reader/format/le.h"
#include "sources/source.h"

const char* StateText(TFileState state) {
  switch (state) {
    case TFileState::Whole: return "whole";
    case TFileState::Rebuilt: return "rebuilt";
    case TFileState::Damaged: return "damaged";
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Reading.

TListingReader::TListingReader(const std::string& image, TListingTick tick, TContainer format)
    : Tvms(image, format), tick_(std::move(tick)) {}

TListingReader::TListingReader(std::unique_ptr<TImageSource> source, const std::string& image, TListingTick tick,
                               TContainer format)
    : Tvms(std::move(source), image, format), tick_(std::move(tick)) {}

void TListingReader::Read(TListing& listing, const TSetChoice& sets) {
  out_ = &listing;
  listing = TListing{};
  TVerifyWalk walk;
  walk.Choose(sets);
  try {
    walk.Walk(*this);
  } catch (...) {
    // What was read before the failure stays usable: the last set gets its length and the files
    // their states before the exception goes on.
    Finish();
    throw;
  }
  // A stop that came when the image was already at its end cut nothing off, so it does not count.
  stopped_ = stop && !AtImageEnd();
  listing.damage = walk.Lines(*this);
  listing.damaged = walk.Damaged(*this);
  listing.cut = walk.Cut();
  Finish();
  // Finish puts the block counts into the same field, so the walk's figures have to be stored
  // after it.
  listing.counts = walk.Counts(*this);
}

void TListingReader::Tick() {
  if (!tick_) return;
  TListingProgress p;
  const TImageSource::TProgress at = tape->Progress();
  p.done = std::min(at.done, at.total);
  p.total = at.total;
  p.files = out_->files.size();
  if (tick_(p)) stop = true;
}

void TListingReader::DoSummary() {
  const int32_t previous = set_;
  TListedSet s;
  s.name = sum.ssname;
  s.command = sum.command;
  // The index the top folder is about to get; it holds because that folder is the next one pushed.
  s.top = static_cast<uint32_t>(out_->folders.size());
  s.crc = (le::U32(blockhdr.data() + layout::kBlockFlagsOffset) & layout::kBlockFlagNoCrc) == 0;
  s.position = Blocks().Shape().position;
  TListedFolder top;
  top.name = sum.ssname;
  top.set = static_cast<uint32_t>(out_->sets.size());
  out_->folders.push_back(std::move(top));
  out_->sets.push_back(std::move(s));
  // A set's length is known only when the next one begins, and has to be stored before blocksSeen_
  // is reset. The last set has no successor, so Finish stores its length.
  if (previous >= 0) out_->sets[static_cast<size_t>(previous)].blocks = blocksSeen_;
  set_ = static_cast<int32_t>(out_->sets.size() - 1);
  blocksSeen_ = 0;
}

// Goes down from the set's top folder name by name and creates what is not there: A and B lead
// through "A" to "A.B". No parts at all give the top folder itself.
uint32_t TListingReader::FolderOf(uint32_t set, const std::vector<std::string>& parts) {
  uint32_t at = out_->sets[set].top;
  std::string path;
  for (const std::string& part : parts) {
    path += path.empty() ? part : "." + part;
    const std::vector<uint32_t>& children = out_->folders[at].children;
    const auto found = std::find_if(children.begin(), children.end(),
                                    [&](uint32_t c) { return out_->folders[c].name == part; });
    if (found != children.end()) {
      at = *found;
      continue;
    }
    TListedFolder f;
    f.name = part;
    f.path = path;
    f.set = set;
    f.parent = static_cast<int32_t>(at);
    const auto index = static_cast<uint32_t>(out_->folders.size());
    out_->folders.push_back(std::move(f));
    // The push may have moved the whole vector, so the parent is looked up by index again; the
    // children reference from above is no longer valid.
    out_->folders[at].children.push_back(index);
    at = index;
  }
  return at;
}

void TListingReader::DoFile() {
  if (set_ < 0) {  // files before any summary: a set of their own, nameless
    DoSummary();
  }
  if (withoutFiles_) return;
  const auto set = static_cast<uint32_t>(set_);
  // A file whose attribute record begins its block ended the previous file's data in the block
  // before.
  const uint16_t size = le::U16(rechdr.data() + layout::kRecordSizeOffset);
  const bool begins = static_cast<uint32_t>(ix) == layout::kBlockHeaderSize + layout::kRecordHeaderSize + size;
  if (current_ >= 0) {
    // DoBlock stretches the last file into each new block, so this assignment has to be able to
    // pull the end back: a record that begins block 7 ends the file before it in block 6. The end
    // never falls below firstBlock.
    TListedFile& last = out_->files[static_cast<size_t>(current_)];
    if (last.set == set) last.lastBlock = std::max(last.firstBlock, begins && block_ > 0 ? block_ - 1 : block_);
  }
  TListedFile f;
  f.vmsname = fil.vmsname;
  const TVmsName split = SplitVmsName(fil.vmsname);
  f.name = split.name + (split.dot || !split.type.empty() ? "." + split.type : "");
  // An empty version text gives 0.
  f.version = static_cast<uint32_t>(std::strtoul(split.version.c_str(), nullptr, 10));
  f.set = set;
  f.folder = FolderOf(set, split.folders);
  f.ordinal = static_cast<uint32_t>(out_->files.size());
  f.size = FileEnd(fil);
  f.used = BlocksUsed(fil);
  f.allocated = fil.allocated;
  f.revised = fil.revised ? fil.revised : fil.created;
  f.uic = fil.uic;
  f.protection = fil.protection;
  f.recordFormat = RecordFormatText(fil);
  f.directory = (fil.characteristics & kDirectoryFile) != 0;
  f.firstBlock = f.lastBlock = block_;
  // A refused attribute record hands back the last file: that one goes on, no new row.
  if (fil.cut && current_ >= 0 && out_->files[static_cast<size_t>(current_)].vmsname == fil.vmsname) {
    Tick();
    return;
  }
  out_->files.push_back(std::move(f));
  current_ = static_cast<int32_t>(out_->files.size() - 1);
  Tick();
}

void TListingReader::DoBlock() {
  block_ = le::U32(blockhdr.data() + layout::kBlockNumberOffset);
  // A bad block's number may be anything: only numbers that the blocks read so far can reach
  // count towards the set's length.
  const TBlockCounts& c = Blocks().Counts();
  // With 10 blocks read and 2 missing, number 12 counts but 4000 does not.
  if (block_ <= c.blocks + c.missing) blocksSeen_ = std::max(blocksSeen_, block_);
  if (current_ >= 0) {
    TListedFile& f = out_->files[static_cast<size_t>(current_)];
    // After a new summary current_ still names a file of the set before, until the first file of
    // the new set arrives.
    if (f.set == static_cast<uint32_t>(set_)) f.lastBlock = std::max(f.lastBlock, block_);
  }
  // Every 16th block reports progress, so a long file does so too, not only the start of the next
  // one.
  if ((++ticks_ & 15) == 0) Tick();
}

void TListingReader::DoDamage(const TDamage& damage) {
  // A file cut short, or whose data behind a refused attribute record were passed over: its
  // data are not all there. Block problems come to the files at the end (Finish).
  if (damage.IsBlockProblem() || damage.kind == TDamage::Kind::BytesLost || damage.files.empty()) return;
  // From the newest row back, so of several rows with the same name the latest is marked; the
  // search ends where the set before begins.
  for (size_t i = out_->files.size(); i-- > 0;) {
    TListedFile& f = out_->files[i];
    if (static_cast<int32_t>(f.set) != set_) break;
    if (f.vmsname == damage.files[0]) {
      f.state = TFileState::Damaged;
      break;
    }
  }
}

void TListingReader::Finish() {
  TListing& l = *out_;
  l.counts = Blocks().Counts();
  if (set_ >= 0) l.sets[static_cast<size_t>(set_)].blocks = blocksSeen_;
  // Each problem to the set the checks found it in.
  for (const TBlockProblem& p : Blocks().Problems())
    for (TListedSet& set : l.sets)
      if (set.position == p.set) {
        set.problems.push_back(p);
        break;
      }
  for (uint32_t s = 0; s < l.sets.size(); ++s) {
    TListedSet& set = l.sets[s];
    // The rows behind each name the problems mention. The names go in first and one pass over the
    // files then fills them, which saves a search of all files for every problem.
    std::map<std::string, std::vector<uint32_t>> byName;
    // As restore judges them: a problem that cost no data leaves its files whole, one rebuilt
    // makes them rebuilt.
    for (const TBlockProblem& p : set.problems) {
      // Comes before the NothingLost test, so every problem counts towards the length. Blocks
      // missing at the set's end were never read, and only their problem gives their numbers.
      set.blocks = std::max(set.blocks, p.last);
      if (NothingLost(p)) continue;
      for (const std::string& name : p.files) byName[name];
    }
    if (byName.empty()) continue;
    for (uint32_t i = 0; i < l.files.size(); ++i)
      if (l.files[i].set == s) {
        const auto found = byName.find(l.files[i].vmsname);
        if (found != byName.end()) found->second.push_back(i);
      }
    for (const TBlockProblem& p : set.problems) {
      if (NothingLost(p)) continue;
      for (const std::string& name : p.files)
        for (uint32_t i : byName[name]) {
          TFileState& state = l.files[i].state;
          // Rebuilt replaces only Whole, while Damaged replaces either. The order of the problems
          // therefore does not matter, and a mark set by DoDamage stays.
          if (p.repair == TBlockProblem::kRebuilt) {
            if (state == TFileState::Whole) state = TFileState::Rebuilt;
          } else {
            state = TFileState::Damaged;
          }
        }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Preview.

void TTickingReader::DoBlock() {
  // The low four bits are 0 on every 16th block, the same pace as in the listing.
  if (!tick_ || (++ticks_ & 15) != 0) return;
  TListingProgress p;
  const TImageSource::TProgress at = tape->Progress();
  p.done = std::min(at.done, at.total);
  p.total = at.total;
  if (tick_(p)) stop = true;
}

namespace {

// Picks one file out of a walk over the image. Open counts up to the wanted file, Write gathers
// its bytes, and Close or a full preview stops the reader. The reader and the preview are held by
// reference and have to outlive the sink.
class PreviewSink final : public TOutputSink {
 public:
  PreviewSink(Tvms& reader, uint32_t ordinal, TPreview& out) : reader_(reader), ordinal_(ordinal), out_(out) {}

  void Open(const Tfil& file) override {
    // Counts every file opened, wanted or not, from 0: ordinal 2 is the third.
    active_ = opened_++ == ordinal_;
    if (!active_) return;
    out_.found = true;
    const TKind kind = KindOf(file);
    out_.text = kind == TKind::Text;
    stream_ = file.fmt == layout::kFmtStream || file.fmt == layout::kFmtStreamLf || file.fmt == layout::kFmtStreamCr;
    decided_ = !(out_.text && stream_);
    if (out_.text) text_ = std::make_unique<TRestoreText>(file, false);
  }

  void Write(const Tfil& file, std::string_view bytes) override {
    (void)file;
    if (!active_ || full_) return;
    // Settled on the first bytes, before anything is converted; later, out_.bytes would already
    // hold converted text in front of the raw bytes.
    if (!decided_) {
      decided_ = true;
      if (TRestoreText::StreamIsBinary(bytes)) {
        out_.text = false;
        text_.reset();
      }
    }
    if (text_) {
      text_->Feed(bytes, out_.bytes);
    } else {
      out_.bytes.append(bytes);
    }
    // The limit applies to the output, after conversion. One write can overshoot it, hence the
    // cut, and full_ turns away whatever still arrives before the walk ends.
    if (out_.bytes.size() >= kPreviewLimit) {
      full_ = true;
      out_.more = true;
      out_.bytes.resize(kPreviewLimit);
      reader_.stop = true;
    }
  }

  void Close(const Tfil& file) override {
    (void)file;
    if (!active_) return;
    // Finish can add to the output, so the limit is applied once more. A full preview is already
    // cut and takes no more.
    if (text_ && !full_) {
      text_->Finish(out_.bytes);
      if (out_.bytes.size() > kPreviewLimit) {
        out_.bytes.resize(kPreviewLimit);
        out_.more = true;
      }
    }
    active_ = false;
    reader_.stop = true;
  }

 private:
  Tvms& reader_;
  uint32_t ordinal_;
  TPreview& out_;
  uint32_t opened_ = 0;
  bool active_ = false, full_ = false, stream_ = false, decided_ = true;
  std::unique_ptr<TRestoreText> text_;
};

}  // namespace

TPreview ReadPreview(const std::string& image, uint32_t ordinal, const TListingTick& tick) {
  TPreview preview;
  TTickingReader reader(image, tick);
  PreviewSink sink(reader, ordinal, preview);
  TWalkOptions options{TWalkMode::Data, &sink};
  options.repair = true;
  options.resync = true;
  // An error with a nonzero code goes on to the caller, and so does one that comes before the
  // wanted file was opened.
  try {
    reader.Walk(options);
  } catch (const TIOError& e) {
    // An image that ends inside the file: what came of it is shown.
    if (e.error != 0 || !preview.found) throw;
  }
  reader.Destroy();
  return preview;
}

std::string HexDump(const std::string& bytes) {
  std::string out;
  // A full line has 9 characters of offset, 49 of hex, 2 blanks, 16 of text and the line end, 77
  // in all; the 80 cover a last line that is not full.
  out.reserve(bytes.size() / 16 * 78 + 80);
  char line[96];
  for (size_t at = 0; at < bytes.size(); at += 16) {
    int n = std::snprintf(line, sizeof line, "%08zx ", at);
    std::string chars;
    for (size_t i = 0; i < 16; ++i) {
      if (at + i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[at + i]);
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s%02x", i == 8 ? "  " : " ", b);
        chars += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
      } else {
        // Blanks as wide as a byte keep the text column in place: of 20 bytes, the second line
        // shows 4 and 12 blanks.
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s  ", i == 8 ? "  " : " ");
      }
    }
    out.append(line, static_cast<size_t>(n));
    out += "  ";
    out += chars;
    out += '\n';
  }
  return out;
}

namespace {

// True when the bytes are UTF-8; a sequence cut by the end (a preview stops anywhere) counts
// as whole.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The number of bytes that must follow. 0x80 to 0xBF only continue a sequence, and 0xC0, 0xC1
    // and 0xF5 upwards occur nowhere in UTF-8, so none of them can begin one.
    size_t n = 0;
    if (c < 0x80) n = 0;
    else if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c >= 0xE0 && c <= 0xEF) n = 2;
    else if (c >= 0xF0 && c <= 0xF4) n = 3;
    else return false;
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return true;
      // A following byte has the top bits 10. In Windows-1252 an e with an acute accent and a
      // blank are E9 20: E9 asks for two more bytes, but 0x20 >> 6 is 0, so the text is not UTF-8.
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

// The text is taken as one or the other as a whole. Plain ASCII passes as UTF-8 and comes back
// unchanged.
std::string DisplayText(const std::string& bytes) {
  return ValidUtf8(bytes) ? bytes : Windows1252ToUtf8(bytes);
}

// ---------------------------------------------------------------------------------------------
// The table.

const char* ColumnTitle(TColumn column) {
  switch (column) {
    case TColumn::Name: return "Name";
    case TColumn::Version: return "Version";
    case TColumn::Size: return "Size";
    case TColumn::Blocks: return "Blocks used/allocated";
    case TColumn::Revised: return "Revised";
    case TColumn::Owner: return "Owner";
    case TColumn::Protection: return "Protection";
    case TColumn::RecordFormat: return "Record format";
    case TColumn::State: return "State";
    case TColumn::Folder: return "Folder";
    case TColumn::Count: break;
  }
  return "";
}

std::string CellText(const TListing& listing, const TListedFile& f, TColumn column) {
  switch (column) {
    case TColumn::Name: return Windows1252ToUtf8(f.name);
    case TColumn::Version: return std::to_string(f.version);
    case TColumn::Size: return std::to_string(f.size);
    case TColumn::Blocks: return std::to_string(f.used) + "/" + std::to_string(f.allocated);
    case TColumn::Revised: return f.revised ? VmsDateText(f.revised) : std::string();
    case TColumn::Owner: return OwnerText(f.uic);
    case TColumn::Protection: return ProtectionText(f.protection);
    case TColumn::RecordFormat: return f.recordFormat;
    case TColumn::State: return StateText(f.state);
    case TColumn::Folder: {
      // FolderOf gives a path to the folders below the top one, so an empty path is the top
      // folder, shown by the VMS name of a root directory.
      const std::string& path = listing.folders[f.folder].path;
      return path.empty() ? std::string("[000000]") : "[" + Windows1252ToUtf8(path) + "]";
    }
    case TColumn::Count: break;
  }
  return {};
}

namespace {

// ASCII letters only: an accented Windows-1252 letter keeps its case and matches only itself.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only hay is lowered here, so the needle has to come in lowered; a capital in it would match
// nothing.
bool ContainsNoCase(const std::string& hay, const std::string& lowerNeedle) {
  if (lowerNeedle.empty()) return true;
  if (hay.size() < lowerNeedle.size()) return false;
  for (size_t i = 0; i + lowerNeedle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < lowerNeedle.size() && Lower(hay[i + k]) == lowerNeedle[k]) ++k;
    if (k == lowerNeedle.size()) return true;
  }
  return false;
}

int CompareNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = Lower(a[i]), y = Lower(b[i]);
    // Compared as unsigned, or bytes from 0x80 up would sort before the ASCII ones where char is
    // signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  // Equal as far as the shorter one goes, so the shorter comes first: "AB" before "ABC".
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Needs nothing but <, so it serves pairs as well: used blocks decide first, then allocated ones.
template <class T>
int Three(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

void TListingView::Show(const TListing& listing, int32_t folder, const std::string& filter) {
  rows_.clear();
  const uint32_t set = folder >= 0 ? listing.folders[static_cast<size_t>(folder)].set : 0;
  const bool top = folder >= 0 && listing.folders[static_cast<size_t>(folder)].parent < 0;
  // One of these signs makes the filter a pattern for TPattern; without them it is a piece of text
  // looked for anywhere in the name, so "login" finds LOGIN.COM.
  const bool wild = filter.find_first_of("*%[;") != std::string::npos;
  std::string needle;
  for (char c : filter) needle += Lower(c);
  std::unique_ptr<TPattern> pattern;
  if (wild) pattern = std::make_unique<TPattern>(filter);
  for (uint32_t i = 0; i < listing.files.size(); ++i) {
    const TListedFile& f = listing.files[i];
    if (folder >= 0) {
      // The top folder stands for its whole set, while any other shows the files directly in it
      // and not those of its subfolders. A negative folder takes the files of all sets.
      if (top ? f.set != set : f.folder != static_cast<uint32_t>(folder)) continue;
    }
    if (wild ? !pattern->Matches(f.vmsname) : !ContainsNoCase(f.vmsname, needle)) continue;
    rows_.push_back(i);
  }
  // The rows were gathered in the image's order, so the sort chosen last has to be applied again.
  Order(listing);
}

void TListingView::Sort(const TListing& listing, TColumn column, bool descending) {
  column_ = column;
  descending_ = descending;
  Order(listing);
}

void TListingView::Order(const TListing& listing) {
  const std::vector<TListedFile>& fs = listing.files;
  // Count stands for no column: the indexes themselves are then the order.
  if (column_ == TColumn::Count) {
    std::sort(rows_.begin(), rows_.end());
    if (descending_) std::reverse(rows_.begin(), rows_.end());
    return;
  }
  const TColumn c = column_;
  auto compare = [&](uint32_t x, uint32_t y) {
    const TListedFile& a = fs[x];
    const TListedFile& b = fs[y];
    int r = 0;
    switch (c) {
      case TColumn::Name: r = CompareNoCase(a.name, b.name); break;
      case TColumn::Version: r = Three(a.version, b.version); break;
      case TColumn::Size: r = Three(a.size, b.size); break;
      case TColumn::Blocks: r = Three(std::pair(a.used, a.allocated), std::pair(b.used, b.allocated)); break;
      case TColumn::Revised: r = Three(a.revised, b.revised); break;
      case TColumn::Owner: r = Three(a.uic, b.uic); break;
      case TColumn::Protection: r = Three(a.protection, b.protection); break;
      case TColumn::RecordFormat: r = a.recordFormat.compare(b.recordFormat); break;
      case TColumn::State: r = Three(a.state, b.state); break;
      case TColumn::Folder: r = CompareNoCase(listing.folders[a.folder].path, listing.folders[b.folder].path); break;
      case TColumn::Count: break;
    }
    // No index is in rows_ twice, so r stays 0 only for a row compared with itself. std::sort
    // promises nothing about equal rows, which could otherwise change places from one sort to the
    // next.
    if (r == 0) r = Three(x, y);  // ties in the image's order, whichever way
    return descending_ ? r > 0 : r < 0;
  };
  std::sort(rows_.begin(), rows_.end(), compare);
}

// One name for each index in the order given, so two rows of the same name give it twice. Each
// index has to lie within listing.files.
std::vector<std::string> NamesOf(const TListing& listing, const std::vector<uint32_t>& files) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (uint32_t i : files) names.push_back(listing.files[i].vmsname);
  return names;
}
