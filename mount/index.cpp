#include "mount/index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "app/restorerun.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "reader/blocks.h"
#include "reader/format/layout.h"
#include "reader/format/le.h"


// ---------------------------------------------------------------------------------------------
// Building: restore's sink over a tree in memory. The builder is both the tree restore's sink
// writes to and the sink the walk hands its records to, so that it sees each data record as
// it passes on to restore's sink (where it lies in the image) and each file restore makes of
// it (its name, size, mode and dates, and whether its bytes are the record's or decoded).

class TMountIndex::TBuilder final : public TOutputTree, public TOutputSink {
 public:
  // The walk's restore sink takes every file as stored: text is decoded afterwards, file by
  // file on several threads (Decode), by a restore sink of the real settings.
  explicit TBuilder(TMountIndex& index)
      : index_(index), walkSettings_(WalkSettings(index.settings_)),
        restore_(*this, walkSettings_, [this](const TRestoreOutcome& o) { Outcome(o); }) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    umask_ = static_cast<unsigned>(mask);
    folderMode_ = 0777 & ~umask_;
    now_ = static_cast<int64_t>(std::time(nullptr));
    TMountNode root;
    root.folder = true;
    root.mode = folderMode_;
    root.seconds = now_;
    index_.nodes_.push_back(std::move(root));
  }

  // Room for about `nodes` nodes in the table of children, so that it is not rebuilt as it grows.
  void Reserve(size_t nodes) { children_.Reserve(nodes); }

  void Walk(Tvms& reader) {
    reader_ = &reader;
    restore_.Attach(reader);
    TWalkOptions options{TWalkMode::Data, this};
    options.repair = true;
    options.resync = true;
    options.sets = &index_.settings_.sets;
    try {
      reader.Walk(options);
    } catch (const TIOError& e) {
      // The image ends inside a block, as restore takes it: what came is kept, the file it
      // ends in is cut short there.
      if (e.error != 0 || !e.path.empty()) throw;
      restore_.Cut();
      cut_ = true;
    }
    restore_.End();
    restore_.FinishFolders();
    reader_ = nullptr;
  }

  // The files restore decodes as text, each replayed whole through a restore sink of the
  // real settings: its size, what it lost, and its outcome in place of the walk's.
  void Decode();

  // The outcomes in the walk's order: the totals, the report's lines, the damaged state.
  void Finish(std::string& totals, std::string& report) {
    using What = TRestoreOutcome::What;
    TRestoreTotals t;
    t.cut = cut_;
    if (cut_) report += index_.image_ + ": the image ends inside a block: the save set is cut short\n";
    for (const TOutcomeOf& o : outcomes_) {
      TRestoreOutcome counted;
      counted.what = o.what;
      counted.text = o.text;
      t.Count(counted);
      if (o.what != What::Skipped && o.what != What::Damaged) continue;
      const TRestoreLine line = RestoreLine(kept_[static_cast<size_t>(o.kept)], "the mount shows the first");
      report += line.head + Windows1252ToUtf8(line.name) + line.tail + "\n";
      if (o.what == What::Damaged && o.file >= 0) index_.files_[static_cast<size_t>(o.file)].state = TFileState::Damaged;
    }
    totals = t.Line();
    outcomes_ = {};
    kept_ = {};
  }

  // TOutputSink: the walk's records, passed on to restore's sink.
  void Open(const Tfil& file) override {
    pending_ = &file;  // restore's sink makes its node (or none) before Open returns
    pendingTaken_ = false;
    restore_.Open(file);
    pending_ = nullptr;
  }
  void Write(const Tfil& file, std::string_view bytes) override {
    if (current_ >= 0) Note(bytes);
    restore_.Write(file, bytes);
  }
  void Close(const Tfil& file) override { restore_.Close(file); }

  // TOutputTree.
  TMakeResult MakeFolder(const std::vector<std::string>& folders) override {
    TMakeResult result;
    const int64_t node = Folder(folders, result);
    if (node >= 0 && !pendingTaken_ && pending_ && (pending_->characteristics & kDirectoryFile)) {
      pendingTaken_ = true;  // the folder of a directory file: its attributes
      index_.nodes_[static_cast<size_t>(node)].file = static_cast<int32_t>(index_.files_.size());
      NewFile(static_cast<uint32_t>(node));
    }
    return result;
  }

  TMakeResult MakeFile(const std::vector<std::string>& folders, const std::string& name, bool overwrite,
                       unsigned mode) override {
    (void)overwrite;  // an empty tree: nothing to replace
    TMakeResult result;
    const int64_t parent = Folder(folders, result);
    if (parent < 0) return result;
    if (const auto found = Child(static_cast<uint32_t>(parent), name)) {
      if (index_.nodes_[*found].folder) {
        result.made = TMade::Refused;
        result.why = Path(folders, name) + ": a folder is in the way";
      } else {
        result.made = TMade::Exists;
      }
      return result;
    }
    const uint32_t node = AddNode(static_cast<uint32_t>(parent), name, false, mode);
    index_.nodes_[node].file = static_cast<int32_t>(index_.files_.size());
    TMountFile& f = NewFile(node);
    // What restore may decode: text files, and variable files that may be text joined as it is
    // (which only their decoding tells).
    f.text = index_.settings_.mode == TRestoreMode::Auto &&
             (KindOf(f.file) == TKind::Text || MayBeJoinedText(f.file));
    f.joined = f.text && KindOf(f.file) != TKind::Text;
    f.replay = f.text;
    pendingTaken_ = true;
    current_ = static_cast<int32_t>(node);
    result.file = std::make_unique<TIndexFile>(*this, node);
    return result;
  }

  // A file whose path a folder now needs takes its ";N" name.
  bool Rename(const std::vector<std::string>& folders, const std::string& from, const std::string& to,
              std::string& why) override {
    TMakeResult result;
    const int64_t parent = Folder(folders, result);
    const auto found = parent < 0 ? std::nullopt : Child(static_cast<uint32_t>(parent), from);
    if (!found || Child(static_cast<uint32_t>(parent), to)) {
      why = Path(folders, from) + ": cannot be renamed to " + to;
      return false;
    }
    children_.Erase(Key(static_cast<uint32_t>(parent), from), *found);
    index_.nodes_[*found].name = to;
    children_.Add(Key(static_cast<uint32_t>(parent), to), *found);
    return true;
  }

  bool FinishFolder(const std::vector<std::string>& folders, const TFinish& finish, std::string& why) override {
    TMakeResult result;
    const int64_t node = Folder(folders, result);
    if (node < 0) {
      why = result.why;
      return false;
    }
    Finish(index_.nodes_[static_cast<size_t>(node)], finish);
    return true;
  }

 private:
  // A file being made: notes where each write's bytes lie in the image.
  class TIndexFile final : public TTreeFile {
   public:
    TIndexFile(TBuilder& builder, uint32_t node) : b_(builder), node_(node) {}
    void Write(const char* data, size_t n) override {
      TMountFile& f = b_.FileOf(node_);
      const TRecordBuffer& buf = b_.reader_->buf;
      const char* const start = reinterpret_cast<const char*>(buf.Data());
      if (!f.replay && buf.Origin() != TRecordBuffer::kNoOrigin && data >= start && n <= buf.Length() &&
          data - start <= static_cast<ptrdiff_t>(buf.Length() - n)) {
        AddPiece(f.pieces, written_, buf.Origin() + static_cast<uint64_t>(data - start), static_cast<uint32_t>(n));
      } else {
        f.replay = true;  // decoded text, or bytes the image does not hold as they are
      }
      written_ += n;
    }
    void Zeros(uint64_t n) override {
      if (n == 0) return;
      b_.FileOf(node_).lost.emplace_back(written_, written_ + n);
      written_ += n;
    }
    bool Finish(const TFinish& finish) override {
      TMountNode& node = b_.index_.nodes_[node_];
      node.size = written_;
      b_.Finish(node, finish);
      TMountFile& f = b_.FileOf(node_);
      if (f.replay) {
        f.pieces = {};
        f.records.shrink_to_fit();
      } else {
        f.records = {};
        f.pieces.shrink_to_fit();
      }
      if (b_.current_ == static_cast<int32_t>(node_)) b_.current_ = -1;
      b_.finished_ = b_.index_.nodes_[node_].file;
      return true;  // any size: the index writes nothing
    }
    uint64_t Written() const override { return written_; }

   private:
    static void AddPiece(std::vector<TPieceRun>& runs, uint64_t offset, uint64_t image, uint32_t length) {
      if (!runs.empty()) {
        TPieceRun& r = runs.back();
        if (r.count == 1 && r.offset + r.length == offset && r.image + r.length == image &&
            uint64_t{r.length} + length <= UINT32_MAX) {
          r.length += length;  // straight on in the image too
          return;
        }
        if (r.length == length && r.offset + uint64_t{r.count} * r.length == offset) {
          if (r.count == 1 && image > r.image && image - r.image <= UINT32_MAX) {
            r.stride = static_cast<uint32_t>(image - r.image);
            r.count = 2;
            return;
          }
          if (r.count > 1 && image == r.image + uint64_t{r.count} * r.stride) {
            ++r.count;
            return;
          }
        }
      }
      runs.push_back(TPieceRun{offset, image, length, length, 1});
    }

    TBuilder& b_;
    uint32_t node_;
    uint64_t written_ = 0;
  };

  // The file of node `node`, with the attributes of the file being opened (all but the path
  // the reader made of its name, which the index does not need).
  TMountFile& NewFile(uint32_t node) {
    TMountFile& f = index_.files_.emplace_back();
    f.file = *pending_;
    std::string().swap(f.file.winname);
    f.node = node;
    return f;
  }

  TMountFile& FileOf(uint32_t node) {
    return index_.files_[static_cast<size_t>(index_.nodes_[node].file)];
  }

  // The data record restore's sink is about to get, noted for a replay of the current file.
  void Note(std::string_view bytes) {
    TMountFile& f = FileOf(static_cast<uint32_t>(current_));
    const TRecordBuffer& buf = reader_->buf;
    const uint16_t fmt = f.file.fmt;
    if (f.records.empty() && f.text &&
        (fmt == layout::kFmtStream || fmt == layout::kFmtStreamLf || fmt == layout::kFmtStreamCr))
      f.zeroFirst = TRestoreText::StreamIsBinary(bytes);
    TRawRecord r;
    r.vbn = reader_->RecordAddress();
    r.size = le::U16(reader_->rechdr.data() + layout::kRecordSizeOffset);
    r.length = static_cast<uint32_t>(bytes.size());
    const char* const start = reinterpret_cast<const char*>(buf.Data());
    const bool inBuffer = bytes.data() >= start && bytes.size() <= buf.Length() &&
                          bytes.data() - start <= static_cast<ptrdiff_t>(buf.Length() - bytes.size());
    if (inBuffer && buf.Origin() != TRecordBuffer::kNoOrigin) {
      r.image = buf.Origin() + static_cast<uint64_t>(bytes.data() - start);
    } else {
      // A block rebuilt from its XOR group, or a record cut by the image's end.
      if (inBuffer && f.state == TFileState::Whole) f.state = TFileState::Rebuilt;
      r.copied = true;
      r.image = index_.copies_.size();
      index_.copies_.emplace_back(bytes);
    }
    f.records.push_back(r);
  }

  // Restore's sink reports a file right after it finished it.
  // Only what the totals count is kept of each, but the whole outcome where it is reported
  // (skipped, damaged) or may be replaced by the text's decoding (Decode).
  void Outcome(const TRestoreOutcome& o) {
    using What = TRestoreOutcome::What;
    const int32_t file = o.what == What::Restored || o.what == What::Damaged ? finished_ : -1;
    finished_ = -1;
    if (o.what == What::Moved) return;  // neither counted nor reported
    TOutcomeOf of{o.what, o.text, file, -1};
    const bool joined = file >= 0 && index_.files_[static_cast<size_t>(file)].joined;
    if (o.what == What::Skipped || o.what == What::Damaged || joined) {
      of.kept = static_cast<int32_t>(kept_.size());
      kept_.push_back(o);
    }
    outcomes_.push_back(of);
  }

  static TRestoreSettings WalkSettings(const TRestoreSettings& real) {
    TRestoreSettings s = real;
    s.mode = TRestoreMode::Binary;
    return s;
  }

  static std::string Path(const std::vector<std::string>& folders, const std::string& name) {
    std::string path;
    for (const std::string& f : folders) path += f + "/";
    return path + name;
  }

  static uint64_t Key(uint32_t parent, const std::string& name) {
    const uint64_t k = (std::hash<std::string_view>{}(name) + parent) * 0x9E3779B97F4A7C15ull;
    return k ^ (k >> 29);
  }

  std::optional<uint32_t> Child(uint32_t parent, const std::string& name) const {
    std::optional<uint32_t> found;
    children_.Each(Key(parent, name), [&](uint32_t id) {
      const TMountNode& n = index_.nodes_[id];
      if (n.parent != parent || n.name != name) return false;
      found = id;
      return true;
    });
    return found;
  }

  uint32_t AddNode(uint32_t parent, const std::string& name, bool folder, unsigned mode) {
    const auto id = static_cast<uint32_t>(index_.nodes_.size());
    TMountNode& node = index_.nodes_.emplace_back();  // made in its place
    node.name = name;
    node.parent = parent;
    node.folder = folder;
    node.mode = mode;
    node.seconds = now_;
    index_.nodes_[parent].children.push_back(id);
    children_.Add(Key(parent, name), id);
    return id;
  }

  // The folder of these components, made where missing; -1 with result Refused when a file
  // is in the way.
  int64_t Folder(const std::vector<std::string>& folders, TMakeResult& result) {
    // Files come folder by folder, or in turn from a few folders: each folder made is kept by
    // its path (a folder stays one, under its name, once made).
    std::string& path = folderPath_;
    path.clear();
    for (const std::string& f : folders) {
      path += f;
      path += '/';
    }
    if (const auto known = folderNodes_.find(path); known != folderNodes_.end()) return known->second;
    uint32_t at = kRoot;
    for (size_t i = 0; i < folders.size(); ++i) {
      if (const auto found = Child(at, folders[i])) {
        if (!index_.nodes_[*found].folder) {
          result.made = TMade::Refused;
          result.why = Path({folders.begin(), folders.begin() + static_cast<ptrdiff_t>(i)}, folders[i]) +
                       ": not a folder";
          return -1;
        }
        at = *found;
      } else {
        at = AddNode(at, folders[i], true, folderMode_);
      }
    }
    folderNodes_.emplace(path, at);
    return at;
  }

  // The mode less the umask, as restore sets it.
  void Finish(TMountNode& node, const TFinish& finish) {
    node.mode = finish.mode & ~umask_;
    if (finish.modified) {
      node.seconds = LocalSeconds(*finish.modified);
      node.nanoseconds = finish.modified->nanoseconds;
    }
  }

  struct TOutcomeOf {
    TRestoreOutcome::What what;
    bool text;
    int32_t file;  // into files_, or -1
    int32_t kept;  // into kept_, or -1
  };

  // The nodes by a key of their parent and name, while building: open addressing, the keys
  // of several names may be the same (Each hears every node of a key).
  class TChildren {
   public:
    void Add(uint64_t key, uint32_t node) {
      if ((used_ + 1) * 2 > slots_.size()) Grow();
      slots_[Free(key | 1)] = {key | 1, node};
      ++used_;
    }
    void Erase(uint64_t key, uint32_t node) {
      Each(key, [&](uint32_t& id) {
        if (id != node) return false;
        id = kGone;  // the slot stays taken, so that the keys behind it are still found
        return true;
      });
    }
    // f(node) for each node of the key until it returns true.
    template <typename F>
    void Each(uint64_t key, F&& f) {
      key |= 1;
      if (slots_.empty()) return;
      for (size_t i = key & (slots_.size() - 1); slots_[i].key != 0; i = (i + 1) & (slots_.size() - 1))
        if (slots_[i].key == key && slots_[i].node != kGone && f(slots_[i].node)) return;
    }
    template <typename F>
    void Each(uint64_t key, F&& f) const {
      const_cast<TChildren*>(this)->Each(key, [&](uint32_t& id) { return f(static_cast<uint32_t>(id)); });
    }

    void Reserve(size_t nodes) {
      size_t size = 1024;
      while (size < nodes * 2) size *= 2;
      if (size > slots_.size() && used_ == 0) slots_.assign(size, Slot{});
    }

   private:
    static constexpr uint32_t kGone = ~uint32_t{0};
    struct Slot {
      uint64_t key = 0;  // 0: free (a key is never 0)
      uint32_t node = 0;
    };
    size_t Free(uint64_t key) const {
      size_t i = key & (slots_.size() - 1);
      while (slots_[i].key != 0) i = (i + 1) & (slots_.size() - 1);
      return i;
    }
    void Grow() {
      std::vector<Slot> old = std::move(slots_);
      slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
      for (const Slot& slot : old)
        if (slot.key != 0) slots_[Free(slot.key)] = slot;
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
  };

  TMountIndex& index_;
  const TRestoreSettings walkSettings_;
  TRestoreSink restore_;
  Tvms* reader_ = nullptr;
  const Tfil* pending_ = nullptr;  // the file restore's sink is opening, during Open
  bool pendingTaken_ = true;   // a node was made for it
  int32_t current_ = -1;       // the node of the file being written
  unsigned umask_ = 022;
  unsigned folderMode_ = 0755;
  int64_t now_ = 0;
  TChildren children_;
  std::unordered_map<std::string, uint32_t> folderNodes_;  // Folder()'s, by the components each with "/"
  std::string folderPath_;                                 // Folder()'s key, kept for its room
  int32_t finished_ = -1;  // the file restore's sink finished last
  bool cut_ = false;       // the image ended inside a block
  std::vector<TOutcomeOf> outcomes_;
  std::vector<TRestoreOutcome> kept_;
};

namespace {

class TIndexReader final : public Tvms {
 public:
  TIndexReader(const std::string& image, TContainer format, std::function<void(const std::string&)> damage)
      : Tvms(image, format), damage_(std::move(damage)) {}
  void DoDamage(const TDamage& damage) override {
    lines_ += Windows1252ToUtf8(damage.text) + "\n";
    if (damage_) damage_(damage.text);
  }
  const std::string& Lines() const { return lines_; }

 private:
  std::function<void(const std::string&)> damage_;
  std::string lines_;
};

}  // namespace

TMountIndex::TMountIndex(const std::string& image, const TMountOptions& options,
                         std::function<void(const std::string&)> damage)
    : image_(image), options_(options) {
  settings_.mode = options.mode;
  settings_.lowercase = options.lowercase;
  settings_.sets = options.sets;
  settings_.writers = 0;  // the index's trees end each file where it is made
  building_ = std::make_unique<TBuilder>(*this);
  TBuilder& builder = *building_;
  TIndexReader reader(image, options.format, std::move(damage));
  // Reads go straight to where a file's records lie in the image file: an image whose bytes
  // come from a decompressor, a pipe or memory has no such places to go back to.
  if (reader.tape->Id() == TFileId{})
    throw std::runtime_error("the mount reads each file where it lies in the image, and " + image +
                             " is not read from a plain file (compressed, or a pipe): unpack it first, or use restore");
  // Room for the files of an image of small ones (a few KiB each), so that the tables are
  // not copied as they grow: only what is used of it is ever touched.
  struct stat st {};
  if (::stat(image.c_str(), &st) == 0 && st.st_size > 0) {
    const auto guess = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size) / 4096, 1u << 22));
    nodes_.reserve(guess + 64);
    files_.reserve(guess + 64);
    builder.Reserve(guess + 64);
  }
  builder.Walk(reader);
  badBlocks_ = reader.Blocks().Counts().bad;
  reader.Destroy();
  if (!options.sets.wanted.empty() && nodes_.size() == 1) {
    std::string names;
    for (const std::string& w : options.sets.wanted) names += (names.empty() ? "'" : ", '") + w + "'";
    throw std::runtime_error("no files in save set " + names + " on the image");
  }
  fd_ = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) RaiseIOError(errno, image);
  builder.Decode();
  std::string lines;
  builder.Finish(totals_, lines);

  // (A stored file of that name at the top keeps it: the report is then not shown.)
  const bool taken = std::any_of(nodes_[kRoot].children.begin(), nodes_[kRoot].children.end(),
                                 [&](uint32_t c) { return nodes_[c].name == kReportName; });
  if (!taken && (!reader.Lines().empty() || !lines.empty())) {
    TMountNode report;
    report.name = kReportName;
    report.mode = 0444;
    report.seconds = nodes_[kRoot].seconds;
    report.content = "Damage in " + image + "\n\n" + reader.Lines() + (reader.Lines().empty() ? "" : "\n") +
                     lines + totals_ + "\n";
    report.size = report.content.size();
    nodes_[kRoot].children.push_back(static_cast<uint32_t>(nodes_.size()));
    nodes_.push_back(std::move(report));
  }
  // (Files mostly come in the order of their names already.)
  const auto byName = [&](uint32_t a, uint32_t b) { return nodes_[a].name < nodes_[b].name; };
  for (TMountNode& n : nodes_) {
    if (!std::is_sorted(n.children.begin(), n.children.end(), byName))
      std::sort(n.children.begin(), n.children.end(), byName);
    n.children.shrink_to_fit();
  }
}

TMountIndex::~TMountIndex() {
  if (fd_ >= 0) ::close(fd_);
}

void TMountIndex::Settle() { building_.reset(); }

std::optional<uint32_t> TMountIndex::Lookup(uint32_t parent, const std::string& name) const {
  const std::vector<uint32_t>& c = nodes_[parent].children;
  const auto it = std::lower_bound(c.begin(), c.end(), name,
                                   [&](uint32_t id, const std::string& n) { return nodes_[id].name < n; });
  if (it == c.end() || nodes_[*it].name != name) return std::nullopt;
  return *it;
}

void TMountIndex::ReadImage(uint64_t at, char* dst, size_t n) const {
  while (n > 0) {
    const ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) RaiseIOError(got < 0 ? errno : EIO, image_);
    dst += got;
    at += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
}

// ---------------------------------------------------------------------------------------------
// Reading.

// A replay: a fresh restore sink over a tree that keeps what the sink writes of its one file,
// fed the file's data records one by one.
class TMountIndex::TCursor final : public TOutputTree {
 public:
  // measure: nothing is kept, only the zeros' places and the outcome noted.
  TCursor(const TMountIndex& index, uint32_t node, bool measure = false)
      : index_(index), node_(node), measure_(measure) {}
  uint32_t node() const { return node_; }

  void Start() {
    const TMountFile& f = index_.files_[static_cast<size_t>(index_.nodes_[node_].file)];
    sink_ = std::make_unique<TRestoreSink>(*this, index_.settings_,
                                           [this](const TRestoreOutcome& o) { outcome_ = o; });
    sink_->Attach(rechdr_);
    out_.clear();
    start_ = 0;
    next_ = 0;
    ended_ = false;
    sink_->Open(f.file);
  }

  // Feeds the next data record, or ends the file; false once the file has ended.
  bool Step() {
    if (ended_) return false;
    const TMountFile& f = index_.files_[static_cast<size_t>(index_.nodes_[node_].file)];
    if (next_ == f.records.size()) {
      sink_->End();
      ended_ = true;
      return true;
    }
    const TRawRecord& r = f.records[next_++];
    rechdr_.fill(0);
    rechdr_[layout::kRecordSizeOffset] = static_cast<uint8_t>(r.size);
    rechdr_[layout::kRecordSizeOffset + 1] = static_cast<uint8_t>(r.size >> 8);
    rechdr_[layout::kRecordTypeOffset] = static_cast<uint8_t>(layout::kRecordData);
    for (int k = 0; k < 4; ++k) rechdr_[layout::kRecordAddressOffset + k] = static_cast<uint8_t>(r.vbn >> (8 * k));
    sink_->Write(f.file, Bytes(f, r));
    return true;
  }

  // What the sink has written, from file position Start() on.
  uint64_t start_ = 0;
  std::string out_;
  bool ended_ = false;
  bool started_ = false;
  // Measuring: the ranges written as zeros, and what became of the file.
  std::vector<std::pair<uint64_t, uint64_t>> zeros_;
  TRestoreOutcome outcome_;

  TMakeResult MakeFolder(const std::vector<std::string>&) override { return {}; }
  TMakeResult MakeFile(const std::vector<std::string>&, const std::string&, bool, unsigned) override {
    TMakeResult result;
    result.file = std::make_unique<TKept>(*this);
    return result;
  }
  bool FinishFolder(const std::vector<std::string>&, const TFinish&, std::string&) override { return true; }
  bool Rename(const std::vector<std::string>&, const std::string&, const std::string&, std::string&) override {
    return true;
  }

 private:
  class TKept final : public TTreeFile {
   public:
    explicit TKept(TCursor& c) : c_(c) {}
    void Write(const char* data, size_t n) override {
      if (!c_.measure_) c_.out_.append(data, n);
      written_ += n;
    }
    void Zeros(uint64_t n) override {
      if (c_.measure_ && n) c_.zeros_.emplace_back(written_, written_ + n);
      if (!c_.measure_) c_.out_.append(static_cast<size_t>(n), '\0');
      written_ += n;
    }
    bool Finish(const TFinish&) override { return true; }
    uint64_t Written() const override { return written_; }

   private:
    TCursor& c_;
    uint64_t written_ = 0;
  };

  // The bytes of record r, the record before next_ of file f. Its file's records mostly lie one
  // after another in the image, block headers between them: one read brings those that follow
  // too, up to a span of kSpan bytes, rather than a read for each.
  static constexpr uint64_t kSpan = 256u << 10;
  std::string_view Bytes(const TMountFile& f, const TRawRecord& r) {
    if (r.copied) return index_.copies_[static_cast<size_t>(r.image)];
    if (r.image < spanAt_ || r.image + r.length > spanAt_ + span_.size()) {
      uint64_t end = r.image + r.length;
      for (size_t k = next_; k < f.records.size(); ++k) {
        const TRawRecord& q = f.records[k];
        if (q.copied) continue;
        if (q.image < end || q.image + q.length - r.image > kSpan) break;
        end = q.image + q.length;
      }
      span_.resize(static_cast<size_t>(end - r.image));
      spanAt_ = r.image;
      index_.ReadImage(r.image, span_.data(), span_.size());
    }
    return std::string_view(span_.data() + (r.image - spanAt_), r.length);
  }

  const TMountIndex& index_;
  uint32_t node_;
  bool measure_;
  std::unique_ptr<TRestoreSink> sink_;
  std::array<uint8_t, 16> rechdr_{};
  std::string span_;  // the image from spanAt_ on
  uint64_t spanAt_ = 0;
  size_t next_ = 0;
};

// Restore's outcome of a text file needs its decoding only where the walk found it damaged
// (lost lines say so, the bytes written too) or where only the decoding tells whether it is
// text (MayBeJoinedText); a whole file is restored, as text unless it is a stream file whose
// first data record holds a zero byte. Its size is worked out when asked for.
void TMountIndex::TBuilder::Decode() {
  std::vector<uint32_t> damaged;
  for (TOutcomeOf& o : outcomes_) {
    if (o.file < 0) continue;
    TMountFile& f = index_.files_[static_cast<size_t>(o.file)];
    if (!f.text) continue;
    if (o.what == TRestoreOutcome::What::Damaged || f.joined) {
      damaged.push_back(f.node);
    } else {
      o.text = !f.zeroFirst;
      index_.nodes_[f.node].size = TMountNode::kUnknownSize;
    }
  }
  index_.Measure(damaged, [&](uint32_t node, TCursor& c) {
    TMountFile& f = index_.files_[static_cast<size_t>(index_.nodes_[node].file)];
    for (TOutcomeOf& o : outcomes_) {
      if (o.file != index_.nodes_[node].file || o.kept < 0) continue;
      TRestoreOutcome& outcome = kept_[static_cast<size_t>(o.kept)];
      std::string path = std::move(outcome.path);  // the walk's, behind any ";N" it was given
      const TRestoreOutcome walked = std::move(outcome);
      outcome = c.outcome_;
      outcome.path = std::move(path);
      // The walk knows what the replay cannot: blocks that nothing proved good.
      if (walked.what == TRestoreOutcome::What::Damaged && outcome.what == TRestoreOutcome::What::Restored) {
        outcome.what = TRestoreOutcome::What::Damaged;
        outcome.why = walked.why;
      }
      o.what = outcome.what;
      o.text = outcome.text;
    }
    f.lost = std::move(c.zeros_);
  });
}

void TMountIndex::Measure(const std::vector<uint32_t>& nodes,
                          const std::function<void(uint32_t, TCursor&)>& done) const {
  std::atomic<size_t> next{0};
  std::exception_ptr error;
  std::mutex lock;
  auto work = [&] {
    try {
      for (size_t k; (k = next++) < nodes.size();) {
        TCursor c(*this, nodes[k], true);
        c.Start();
        while (c.Step()) {
        }
        nodes_[nodes[k]].size = c.outcome_.bytes;
        if (done) {
          const std::lock_guard<std::mutex> hold(lock);
          done(nodes[k], c);
        }
      }
    } catch (...) {
      const std::lock_guard<std::mutex> hold(lock);
      if (!error) error = std::current_exception();
    }
  };
  // A thread for every 16 files, up to 8.
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>({cores, 8, nodes.size() / 16 + 1});
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

uint64_t TMountIndex::Size(uint32_t node) const {
  if (nodes_[node].size == TMountNode::kUnknownSize) Measure({node}, {});
  return nodes_[node].size;
}

void TMountIndex::Sizes(const std::vector<uint32_t>& nodes) const {
  std::vector<uint32_t> unknown;
  for (const uint32_t n : nodes)
    if (nodes_[n].size == TMountNode::kUnknownSize) unknown.push_back(n);
  if (!unknown.empty()) Measure(unknown, {});
}

TMountIndex::TCursorPtr TMountIndex::OpenCursor(uint32_t node) const { return TCursorPtr(new TCursor(*this, node)); }

void TMountIndex::TCursorEnd::operator()(TCursor* cursor) const { delete cursor; }

size_t TMountIndex::Read(TCursor& cursor, uint64_t at, char* dst, size_t n, bool& lostTouched) const {
  const TMountNode& node = nodes_[cursor.node()];
  lostTouched = false;
  const uint64_t size = Size(cursor.node());
  if (node.folder || at >= size) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, size - at));
  if (node.file < 0) {
    std::memcpy(dst, node.content.data() + at, n);
    return n;
  }
  const TMountFile& f = files_[static_cast<size_t>(node.file)];
  const uint64_t end = at + n;
  for (const auto& [from, to] : f.lost)
    if (from < end && to > at) lostTouched = true;
  if (!f.replay) {
    std::memset(dst, 0, n);  // what no piece covers is zeros (lost blocks)
    auto run = std::upper_bound(f.pieces.begin(), f.pieces.end(), at,
                                [](uint64_t pos, const TPieceRun& r) { return pos < r.offset; });
    if (run != f.pieces.begin()) --run;
    for (; run != f.pieces.end() && run->offset < end; ++run) {
      const uint64_t runEnd = run->offset + uint64_t{run->count} * run->length;
      if (runEnd <= at) continue;
      uint64_t k = at > run->offset ? (at - run->offset) / run->length : 0;
      for (; k < run->count; ++k) {
        const uint64_t pieceAt = run->offset + k * run->length;
        if (pieceAt >= end) break;
        const uint64_t from = std::max(at, pieceAt);
        const uint64_t to = std::min(end, pieceAt + run->length);
        ReadImage(run->image + k * run->stride + (from - pieceAt), dst + (from - at), static_cast<size_t>(to - from));
      }
    }
    return n;
  }
  if (!cursor.started_ || at < cursor.start_) {
    cursor.Start();
    cursor.started_ = true;
  }
  // Decoded bytes before `at` are no longer needed: reads of an open file mostly go forward.
  if (at > cursor.start_ + cursor.out_.size()) {
    cursor.start_ += cursor.out_.size();
    cursor.out_.clear();
  }
  while (cursor.start_ + cursor.out_.size() < end && cursor.Step()) {
    if (cursor.start_ + cursor.out_.size() <= at) {  // all before the range: dropped at once
      cursor.start_ += cursor.out_.size();
      cursor.out_.clear();
    }
  }
  if (at > cursor.start_) {
    cursor.out_.erase(0, static_cast<size_t>(at - cursor.start_));
    cursor.start_ = at;
  }
  const size_t got = static_cast<size_t>(std::min<uint64_t>(n, cursor.out_.size()));
  std::memcpy(dst, cursor.out_.data(), got);
  return got;
}

// ---------------------------------------------------------------------------------------------
// Attributes.

namespace {

std::string RecordFormatName(uint16_t fmt) {
  static const char* const kNames[] = {"UDF", "FIX", "VAR", "VFC", "STM", "STMLF", "STMCR"};
  const unsigned f = fmt & 0xF;
  return f < 7 ? kNames[f] : std::to_string(f);
}

std::string RecordAttributesText(uint16_t att) {
  std::string out;
  const std::pair<unsigned, const char*> bits[] = {{1, "FTN"}, {2, "CR"}, {4, "PRN"}, {8, "BLK"}};
  for (const auto& [bit, name] : bits)
    if (att & bit) out += (out.empty() ? "" : ",") + std::string(name);
  return out.empty() ? "NONE" : out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> TMountIndex::Attributes(uint32_t node) const {
  std::vector<std::pair<std::string, std::string>> out;
  const TMountNode& n = nodes_[node];
  if (n.file < 0) return out;
  const TMountFile& m = files_[static_cast<size_t>(n.file)];
  const Tfil& f = m.file;
  static const char* const kOrg[] = {"SEQ", "REL", "IDX", "HASH"};
  out.emplace_back("user.vms.name", Windows1252ToUtf8(f.vmsname));
  out.emplace_back("user.vms.org", (f.fmt >> 4) < 4 ? kOrg[f.fmt >> 4] : std::to_string(f.fmt >> 4));
  out.emplace_back("user.vms.rfm", RecordFormatName(f.fmt));
  out.emplace_back("user.vms.rat", RecordAttributesText(f.att));
  out.emplace_back("user.vms.lrl", std::to_string(f.rec));
  out.emplace_back("user.vms.mrs", std::to_string(f.maxrec));
  if ((f.fmt & 0xF) == layout::kFmtVfc) out.emplace_back("user.vms.fsz", std::to_string(f.vfcsize));
  out.emplace_back("user.vms.format", RecordFormatText(f));
  out.emplace_back("user.vms.uic", OwnerText(f.uic));
  out.emplace_back("user.vms.protection", ProtectionText(f.protection));
  out.emplace_back("user.vms.fid", "(" + std::to_string(f.fid[0]) + "," + std::to_string(f.fid[1]) + "," +
                                       std::to_string(f.fid[2]) + ")");
  out.emplace_back("user.vms.blocks", std::to_string(BlocksUsed(f)) + "/" + std::to_string(f.allocated));
  out.emplace_back("user.vms.revision", std::to_string(f.revision));
  const std::pair<const char*, uint64_t> dates[] = {
      {"user.vms.created", f.created},   {"user.vms.revised", f.revised},   {"user.vms.expires", f.expires},
      {"user.vms.backup", f.backedup},   {"user.vms.accessed", f.accessed}, {"user.vms.attributes-changed", f.attrchanged}};
  for (const auto& [name, value] : dates)
    if (value) out.emplace_back(name, VmsDateText(value));
  if (!n.folder) {
    static const char* const kStates[] = {"whole", "rebuilt", "damaged"};
    out.emplace_back("user.vms.state", kStates[static_cast<int>(m.state)]);
  }
  return out;
}
