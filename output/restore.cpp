#include "output/restore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/codepage.h"
#include "reader/format/layout.h"

namespace {

// The position of the first unescaped `ch` in text from `from` on, or npos. A "^" takes the
// character behind it along (and for ^Uxxxx, ^xx the digits are letters and no separator).
size_t FindUnescaped(std::string_view text, char ch, size_t from = 0) {
  // Before the first "^" (most names have none), the first ch is the one.
  const size_t at = text.find(ch, from), caret = text.find('^', from);
  if (caret == std::string_view::npos || at < caret) return at;
  for (size_t i = caret; i < text.size(); ++i) {
    if (text[i] == '^') {
      ++i;
      continue;
    }
    if (text[i] == ch) return i;
  }
  return std::string::npos;
}

size_t FindLastUnescaped(std::string_view text, char ch) {
  if (text.find('^') == std::string_view::npos) return text.rfind(ch);
  size_t found = std::string::npos;
  for (size_t i = FindUnescaped(text, ch); i != std::string::npos; i = FindUnescaped(text, ch, i + 1))
    found = i;
  return found;
}

// f(folder) for each folder of the text between a stored name's brackets: split on unescaped
// dots, a first 000000 (the top) left out; [] and [000000] have none.
template <typename F>
void EachFolder(std::string_view text, F&& f) {
  constexpr size_t npos = std::string_view::npos;
  const size_t firstDot = FindUnescaped(text, '.');
  size_t start = 0;
  if (text.substr(0, firstDot) == "000000") {
    if (firstDot == npos) return;
    start = firstDot + 1;
    if (start == text.size()) return;  // [000000.]: what is left is one empty folder, none
  } else if (text.empty()) {
    return;
  }
  for (;;) {
    const size_t dot = FindUnescaped(text, '.', start);
    f(text.substr(start, dot == npos ? npos : dot - start));
    if (dot == npos) break;
    start = dot + 1;
  }
}

// A stored name taken apart as SplitVmsName does, each part a view into vmsname; the folders
// as the text between the brackets (EachFolder).
struct TVmsNameParts {
  std::string_view folders;
  std::string_view name, type, version;
  bool dot = false;
};

TVmsNameParts SplitVmsNameParts(std::string_view vmsname) {
  TVmsNameParts out;
  std::string_view rest = vmsname;
  if (!rest.empty() && (rest[0] == '[' || rest[0] == '<')) {
    const size_t close = FindUnescaped(rest, rest[0] == '[' ? ']' : '>', 1);
    if (close != std::string::npos) {
      out.folders = rest.substr(1, close - 1);
      rest = rest.substr(close + 1);
    }
  }
  const size_t semi = FindLastUnescaped(rest, ';');
  if (semi != std::string::npos) {
    out.version = rest.substr(semi + 1);
    rest = rest.substr(0, semi);
  }
  const size_t dot = FindLastUnescaped(rest, '.');
  if (dot != std::string::npos) {
    out.dot = true;
    out.type = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
  }
  out.name = rest;
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A character no file name may hold: the folder separator, and controls, which the file
// system takes but no terminal or program shows as they are.
bool Unsafe(char32_t cp) {
  return cp < 0x20 || cp == '/' || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || (cp >= 0xD800 && cp < 0xE000);
}

// One Windows-1252 byte to out, lower-cased with `lower`.
void PutByte(std::string& out, uint8_t b, bool lower) {
  if (lower) {
    std::string one(1, static_cast<char>(b));
    platform::CharLowerBuffA(one);
    b = static_cast<uint8_t>(one[0]);
  }
  const char32_t cp = Windows1252ToUnicode(b);
  AppendUtf8(out, Unsafe(cp) ? U'_' : cp);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Glob of "*" (any characters) and "%" (one character: one UTF-8 sequence) against text,
// ASCII letters compared without case.
bool Glob(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t starP = std::string_view::npos, starT = 0;
  auto next = [&](size_t i) {  // behind the UTF-8 sequence at i
    ++i;
    while (i < text.size() && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
    return i;
  };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == '%') {
      ++p;
      t = next(t);
    } else if (p < pattern.size() && Lower(pattern[p]) == Lower(text[t])) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = starT = next(starT);
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Folder patterns against folders; "..." takes any number of them, none too. The folders
// each pattern element can leave off at are kept as a set, so the time is the patterns times
// the folders, however many "..." there are.
bool MatchFolders(const std::vector<std::string>& pattern, const std::vector<std::string>& folders) {
  std::vector<char> at(folders.size() + 1, 0), next(folders.size() + 1, 0);
  at[0] = 1;
  for (const std::string& p : pattern) {
    std::fill(next.begin(), next.end(), 0);
    if (p == "...") {
      for (size_t f = 0, reached = 0; f <= folders.size(); ++f) {
        reached |= at[f];
        next[f] = static_cast<char>(reached);
      }
    } else {
      for (size_t f = 0; f < folders.size(); ++f)
        if (at[f] && Glob(p, folders[f])) next[f + 1] = 1;
    }
    at.swap(next);
  }
  return at[folders.size()] != 0;
}

const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names.

TVmsName SplitVmsName(const std::string& vmsname) {
  const TVmsNameParts parts = SplitVmsNameParts(vmsname);
  TVmsName out;
  EachFolder(parts.folders, [&](std::string_view f) { out.folders.emplace_back(f); });
  out.name = parts.name;
  out.type = parts.type;
  out.dot = parts.dot;
  out.version = parts.version;
  return out;
}

namespace {

// OutputComponent of stored, appended to out (which holds start bytes before it).
void AppendComponent(std::string& out, std::string_view stored, bool lower) {
  const size_t start = out.size();
  // The same in UTF-8, and safe: a run of them is copied as it is.
  const auto plain = [&](char c) { return !lower && c > 0x20 && c < 0x7F && c != '^' && c != '/'; };
  for (size_t i = 0; i < stored.size(); ++i) {
    const char c = stored[i];
    if (plain(c)) {
      size_t end = i + 1;
      while (end < stored.size() && plain(stored[end])) ++end;
      out.append(stored.data() + i, end - i);
      i = end - 1;
      continue;
    }
    if (c != '^' || i + 1 == stored.size()) {
      PutByte(out, static_cast<uint8_t>(c), lower);
      continue;
    }
    const char e = stored[i + 1];
    if (e == 'U' && i + 5 < stored.size() && HexDigit(stored[i + 2]) >= 0 && HexDigit(stored[i + 3]) >= 0 &&
        HexDigit(stored[i + 4]) >= 0 && HexDigit(stored[i + 5]) >= 0) {
      const char32_t cp = static_cast<char32_t>((HexDigit(stored[i + 2]) << 12) | (HexDigit(stored[i + 3]) << 8) |
                                                (HexDigit(stored[i + 4]) << 4) | HexDigit(stored[i + 5]));
      AppendUtf8(out, Unsafe(cp) ? U'_' : cp);
      i += 5;
    } else if (i + 2 < stored.size() && HexDigit(e) >= 0 && HexDigit(stored[i + 2]) >= 0) {
      PutByte(out, static_cast<uint8_t>((HexDigit(e) << 4) | HexDigit(stored[i + 2])), lower);
      i += 2;
    } else if (e == '_') {
      out += ' ';
      ++i;
    } else {
      PutByte(out, static_cast<uint8_t>(e), lower);
      ++i;
    }
  }
  const std::string_view made = std::string_view(out).substr(start);
  if (made.empty() || made == "." || made == "..") {
    out.resize(start);
    out += '_';
    return;
  }
  // No name is a hidden file or folder: a leading "." (".ssh", ".bash_profile") becomes "_", as
  // extract makes it.
  if (out[start] == '.') out[start] = '_';
}

// The component OutputComponent and ShortenComponent make of stored.
std::string ShortComponent(std::string_view stored, bool lower) {
  std::string out;
  out.reserve(stored.size());
  AppendComponent(out, stored, lower);
  return out.size() <= kMaxComponentBytes ? out : ShortenComponent(out);
}

}  // namespace

std::string OutputComponent(const std::string& stored, bool lower) {
  std::string out;
  AppendComponent(out, stored, lower);
  return out;
}

std::string TOutputName::Path() const {
  std::string path;
  for (const std::string& f : folders) path += f + "/";
  return path + file;
}

TOutputName MakeOutputName(const std::string& vmsname, bool lower, bool directory) {
  const TVmsNameParts parts = SplitVmsNameParts(vmsname);
  TOutputName out;
  EachFolder(parts.folders, [&](std::string_view f) { out.folders.push_back(ShortComponent(f, lower)); });
  // A directory file names its folder without ".DIR"; a name without a type loses its dot.
  const bool dirType = parts.type.size() == 3 && Lower(parts.type[0]) == 'd' && Lower(parts.type[1]) == 'i' &&
                       Lower(parts.type[2]) == 'r';
  if (!parts.type.empty() && !(directory && dirType)) {
    std::string file;
    file.reserve(parts.name.size() + 1 + parts.type.size());
    file += parts.name;
    file += '.';
    file += parts.type;
    out.file = ShortComponent(file, lower);
  } else {
    out.file = ShortComponent(parts.name, lower);
  }
  AppendComponent(out.version, parts.version, false);
  return out;
}

std::string ShortenComponent(const std::string& component) {
  if (component.size() <= kMaxComponentBytes) return component;
  // A 32-bit FNV-1a hash of the whole component, as extract marks the names it cuts.
  uint32_t h = 2166136261u;
  for (const char ch : component) h = (h ^ static_cast<uint8_t>(ch)) * 16777619u;
  static const char kHex[] = "0123456789abcdef";
  std::string mark = "~00000000";
  for (size_t i = 8; i >= 1; --i, h >>= 4) mark[i] = kHex[h & 15];
  const size_t dot = component.rfind('.');
  std::string suffix = dot != std::string::npos && dot > 0 && component.size() - dot <= 64 ? component.substr(dot) : "";
  size_t keep = kMaxComponentBytes - mark.size() - suffix.size();
  while (keep > 0 && (static_cast<uint8_t>(component[keep]) & 0xC0) == 0x80) --keep;  // a whole character
  return component.substr(0, keep) + mark + suffix;
}

std::string BidiEscaped(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b0 = static_cast<uint8_t>(utf8[i]);
    // Every bidirectional control is three bytes in UTF-8 (E2 80 8E/8F/AA-AE, E2 81 A6-A9) but
    // U+061C, two (D8 9C).
    char32_t cp = 0;
    size_t n = 0;
    if (b0 == 0xE2 && i + 2 < utf8.size()) {
      cp = ((b0 & 0x0Fu) << 12) | ((static_cast<uint8_t>(utf8[i + 1]) & 0x3Fu) << 6) |
           (static_cast<uint8_t>(utf8[i + 2]) & 0x3Fu);
      n = 3;
    } else if (b0 == 0xD8 && i + 1 < utf8.size()) {
      cp = ((b0 & 0x1Fu) << 6) | (static_cast<uint8_t>(utf8[i + 1]) & 0x3Fu);
      n = 2;
    }
    const bool bidi = n > 0 && (cp == 0x200E || cp == 0x200F || cp == 0x061C || (cp >= 0x202A && cp <= 0x202E) ||
                                (cp >= 0x2066 && cp <= 0x2069));
    if (!bidi) {
      out += utf8[i];
      continue;
    }
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(cp));
    out += esc;
    i += n - 1;
  }
  return out;
}

TNameTable::TNameTable(bool caseless)
    : caseless_(caseless), seed_(NewHashSeed(this)) {}

namespace {

uint64_t Mixed(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  x ^= x >> 33;
  return x;
}

constexpr uint32_t kFolder = 1u << 31, kNotMade = 1u << 30, kText = 1u << 29, kLow = kText - 1;

}  // namespace

// Eight bytes at a time, each step a bijection of the state and the next eight bytes; the
// length goes in first.
uint64_t HashOf(std::string_view bytes, uint64_t seed) {
  uint64_t h = Mixed(seed ^ (bytes.size() * 0x9E3779B97F4A7C15ULL));
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    h = Mixed(h ^ word) + 0x9E3779B97F4A7C15ULL;
  }
  uint64_t word = 0;
  if (at < bytes.size()) std::memcpy(&word, bytes.data() + at, bytes.size() - at);
  h = Mixed(h ^ word ^ 0xA5A5A5A5A5A5A5A5ULL);
  return h != 0 ? h : 1;
}

uint64_t NewHashSeed(const void* table) {
  return Mixed(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               reinterpret_cast<uintptr_t>(table));
}

std::pair<uint32_t*, bool> THashTable::Emplace(uint64_t hash, uint32_t value) {
  if ((size_ + 1) * 8 > hashes_.size() * 7) Grow();
  const size_t mask = hashes_.size() - 1;
  uint32_t* placed = nullptr;
  size_t at = hash & mask, distance = 0;
  for (;; at = (at + 1) & mask, ++distance) {
    const uint64_t there = hashes_[at];
    if (there == 0) {
      hashes_[at] = hash;
      values_[at] = value;
      ++size_;
      return {placed ? placed : &values_[at], true};
    }
    if (!placed && there == hash) return {&values_[at], false};
    // An entry nearer its own slot than this one gives its place up and moves on.
    const size_t theirs = (at - (there & mask)) & mask;
    if (theirs < distance) {
      std::swap(hashes_[at], hash);
      std::swap(values_[at], value);
      if (!placed) placed = &values_[at];
      distance = theirs;
    }
  }
}

uint32_t* THashTable::Find(uint64_t hash) {
  if (hashes_.empty()) return nullptr;
  const size_t mask = hashes_.size() - 1;
  for (size_t at = hash & mask, distance = 0;; at = (at + 1) & mask, ++distance) {
    const uint64_t there = hashes_[at];
    if (there == hash) return &values_[at];
    if (there == 0 || ((at - (there & mask)) & mask) < distance) return nullptr;
  }
}

void THashTable::Grow() {
  std::vector<uint64_t> hashes(std::max<size_t>(16, hashes_.size() * 2), 0);
  std::vector<uint32_t> values(hashes.size(), 0);
  hashes.swap(hashes_);
  values.swap(values_);
  size_ = 0;
  for (size_t i = 0; i < hashes.size(); ++i)
    if (hashes[i] != 0) Emplace(hashes[i], values[i]);
}

uint32_t TNameTable::Code(const Entry& entry) {
  uint32_t code = (entry.folder ? kFolder : 0) | (entry.made ? 0 : kNotMade);
  const std::string& v = entry.version;
  const bool number = !v.empty() && v.size() <= 8 && (v[0] != '0' || v.size() == 1) &&
                      v.find_first_not_of("0123456789") == std::string::npos;
  if (v.empty()) return code;
  if (number) return code | (static_cast<uint32_t>(std::stoul(v)) + 1);
  versions_.push_back(v);
  return code | kText | static_cast<uint32_t>(versions_.size() - 1);
}

TNameTable::Entry TNameTable::Decode(uint32_t code) const {
  Entry e;
  e.folder = (code & kFolder) != 0;
  e.made = (code & kNotMade) == 0;
  if (code & kText) e.version = versions_[code & kLow];
  else if ((code & kLow) != 0) e.version = std::to_string((code & kLow) - 1);
  return e;
}

// Without case: ASCII and the Latin letters that Windows-1252 names can hold, as Windows
// compares them; anything else as it is.
uint64_t TNameTable::Key(const std::string& path) const {
  if (!caseless_) return HashOf(path, seed_);
  std::string key;
  key.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const auto b = static_cast<uint8_t>(path[i]);
    if (b >= 'A' && b <= 'Z') {
      key += static_cast<char>(b + 32);
    } else if (b == 0xC3 && i + 1 < path.size()) {  // U+00C0..U+00FF
      const auto c = static_cast<uint8_t>(path[i + 1]);
      key += path[i];
      key += static_cast<char>(c >= 0x80 && c <= 0x9E && c != 0x97 ? c + 0x20 : c);
      ++i;
    } else if ((b == 0xC5 || b == 0xC6) && i + 1 < path.size()) {  // Š Œ Ž Ÿ among them
      const auto c = static_cast<uint8_t>(path[i + 1]);
      key += path[i];
      const bool upper = b == 0xC5 && (c == 0xA0 || c == 0x92 || c == 0xBD);  // Š Œ Ž
      if (b == 0xC5 && c == 0xB8) {  // Ÿ to ÿ
        key.back() = static_cast<char>(0xC3);
        key += static_cast<char>(0xBF);
      } else {
        key += static_cast<char>(upper ? c + 1 : c);
      }
      ++i;
    } else {
      key += path[i];
    }
  }
  return HashOf(key, seed_);
}

std::string TNameTable::Free(const std::string& dir, const std::string& plain, const std::string& version) {
  const std::string first = ShortenComponent(plain + ";" + version);
  const uint64_t base = Key(dir + first);
  uint32_t& next = *next_.Emplace(base, 0).first;
  if (next == 0) {
    next = 2;
    if (taken_.Emplace(base, Code(Entry{})).second) return first;
  }
  for (;; ++next) {
    const std::string name = ShortenComponent(plain + ";" + version + "~" + std::to_string(next));
    if (taken_.Emplace(Key(dir + name), Code(Entry{})).second) {
      ++next;
      return name;
    }
  }
}

std::string TNameTable::Take(TOutputName& name) {
  TakeFolders(name.folders);
  std::string path;  // the folders, then the plain name
  size_t length = name.file.size() + 1;
  for (const std::string& f : name.folders) length += f.size() + 1;
  path.reserve(length);
  for (const std::string& f : name.folders) {
    path += f;
    path += '/';
  }
  const size_t dirLength = path.size();
  if (name.file.size() <= kMaxComponentBytes) path += name.file;
  else path += ShortenComponent(name.file);
  if (taken_.Emplace(Key(path), Code(Entry{false, name.version})).second) {
    name.file.assign(path, dirLength);
    return path;
  }
  path.resize(dirLength);
  name.file = Free(path, name.file, name.version);
  path += name.file;
  *taken_.Find(Key(path)) = Code(Entry{false, name.version});
  return path;
}

void TNameTable::NotMade(const std::string& path) {
  if (uint32_t* found = taken_.Find(Key(path)); found && (*found & kFolder) == 0) *found |= kNotMade;
}

std::vector<TNameTable::TMove> TNameTable::TakeFolders(const std::vector<std::string>& folders,
                                                       const std::function<void()>& settle) {
  // Paths taken as folders stay folders: the same folders again (files come folder by
  // folder, and Take takes a file's folders again) change nothing.
  if (folders == lastFolders_) return {};
  if (!folders.empty()) {
    // A path taken as a folder stays one, and every folder above it was taken with it.
    std::string whole;
    for (const std::string& f : folders) {
      if (!whole.empty()) whole += '/';
      whole += f;
    }
    if (const uint32_t* found = taken_.Find(Key(whole)); found && (*found & kFolder) != 0) {
      lastFolders_ = folders;
      return {};
    }
  }
  std::vector<TMove> moves;
  std::string dir;
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string parent = dir;
    dir += folders[i];
    const auto [at, made] = taken_.Emplace(Key(dir), kFolder);
    if (!made && settle && !Decode(*at).folder) settle();  // may mark it not made
    const Entry there = Decode(*at);
    if (!made && !there.folder && !there.made) {
      *at = kFolder;  // not the restore's file: the folder meets it on disk
    } else if (!made && !there.folder) {
      // A file took this path first ([Y]SAME.;1 before [Y.SAME]...): it gets its ";N" name.
      const std::string version = there.version;
      *at = kFolder;
      TMove move;
      move.folders.assign(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(i));
      move.from = folders[i];
      move.to = Free(parent, folders[i], version);
      *taken_.Find(Key(parent + move.to)) = Code(Entry{false, version});
      moves.push_back(std::move(move));
    }
    dir += "/";
  }
  lastFolders_ = folders;
  return moves;
}

// ---------------------------------------------------------------------------------------------
// Selection.

TPattern::TPattern(const std::string& pattern) {
  std::string rest = pattern;
  if (!rest.empty() && (rest[0] == '[' || rest[0] == '<')) {
    const size_t close = rest.find(rest[0] == '[' ? ']' : '>');
    const std::string inner = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    rest = close == std::string::npos ? "" : rest.substr(close + 1);
    anyFolder_ = false;
    std::string cur;
    for (size_t i = 0; i < inner.size();) {
      if (inner.compare(i, 3, "...") == 0) {
        if (!cur.empty()) folders_.push_back(cur);
        folders_.push_back("...");
        cur.clear();
        i += 3;
      } else if (inner[i] == '.') {
        folders_.push_back(cur);
        cur.clear();
        ++i;
      } else {
        cur += inner[i++];
      }
    }
    if (!cur.empty()) folders_.push_back(cur);
    if (!folders_.empty() && folders_[0] == "000000") folders_.erase(folders_.begin());
  }
  const size_t semi = rest.find(';');
  if (semi != std::string::npos) {
    version_ = rest.substr(semi + 1);
    anyVersion_ = version_.empty() || version_ == "*";
    rest.resize(semi);
  }
  // No name: every file of the folders; a name without a type: every type.
  if (rest.empty()) rest.assign(1, '*');
  if (rest.find('.') == std::string::npos) rest += ".*";
  file_ = rest;
}

bool TPattern::Matches(const std::string& vmsname) const {
  const TVmsName parts = SplitVmsName(Windows1252ToUtf8(vmsname));
  if (!anyFolder_ && !MatchFolders(folders_, parts.folders)) return false;
  const std::string file = parts.name + (parts.dot ? "." : "") + parts.type;
  if (!Glob(file_, file)) return false;
  return anyVersion_ || Glob(version_, parts.version);
}

std::vector<std::string> SplitPatterns(const std::string& field) {
  std::vector<std::string> patterns;
  size_t start = 0;
  for (;;) {
    const size_t comma = field.find(',', start);
    std::string part = field.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t first = part.find_first_not_of(" \t");
    if (first != std::string::npos) patterns.push_back(part.substr(first, part.find_last_not_of(" \t") - first + 1));
    if (comma == std::string::npos) return patterns;
    start = comma + 1;
  }
}

TSelection::TSelection(const std::vector<std::string>& select, const std::vector<std::string>& exclude) {
  for (const std::string& s : select) select_.emplace_back(s);
  for (const std::string& s : exclude) exclude_.emplace_back(s);
}

TSelection TSelection::Names(const std::vector<std::string>& names) {
  TSelection s;
  s.names_.insert(names.begin(), names.end());
  s.byName_ = true;
  return s;
}

bool TSelection::Selected(const std::string& vmsname) const {
  if (byName_) return names_.count(vmsname) != 0;
  if (!select_.empty() &&
      std::none_of(select_.begin(), select_.end(), [&](const TPattern& p) { return p.Matches(vmsname); }))
    return false;
  return std::none_of(exclude_.begin(), exclude_.end(), [&](const TPattern& p) { return p.Matches(vmsname); });
}

// ---------------------------------------------------------------------------------------------
// Kinds and text.

namespace {

constexpr uint8_t kAttFortran = 1, kAttCr = 2, kAttPrint = 4, kAttNoSpan = 8;
constexpr uint8_t kCarriageControl = kAttFortran | kAttCr | kAttPrint;

}  // namespace

TKind KindOf(const Tfil& file) {
  using namespace layout;
  if (file.characteristics & kDirectoryFile) return TKind::Directory;
  if (file.fmt >> 4) return TKind::Binary;  // relative and indexed files are RMS structures
  const bool cc = (file.att & kCarriageControl) != 0;
  switch (file.fmt) {
    case kFmtVariable:
    case kFmtVfc:
      return cc ? TKind::Text : TKind::Binary;
    case kFmtFixed:
      return cc && file.rec > 0 ? TKind::Text : TKind::Binary;
    case kFmtStream:
    case kFmtStreamLf:
    case kFmtStreamCr:
      return TKind::Text;
    default:
      return TKind::Binary;
  }
}

bool MayBeJoinedText(const Tfil& file) {
  return file.fmt == layout::kFmtVariable && (file.att & kCarriageControl) == 0 &&
         !(file.characteristics & kDirectoryFile);
}

bool TRestoreText::StreamIsBinary(std::string_view firstRecord) {
  return firstRecord.find('\0') != std::string_view::npos;
}

TRestoreText::TRestoreText(const Tfil& file, bool crlf)
    : fmt_(file.fmt), att_(file.att), rec_(file.rec), vfc_(file.vfcsize), eol_(crlf ? "\r\n" : "\n") {
  print_ = fmt_ == layout::kFmtVfc && (att_ & kAttPrint) && !(att_ & kAttFortran);
  joined_ = MayBeJoinedText(file);
}

void TRestoreText::Line(std::string& out) { out += eol_; }

namespace {

// Text as a line of a VMS text file holds it: printable ASCII, tab, form feed, and the
// letters of DEC's multinational set above 0xA0.
bool PrintableText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto b = static_cast<uint8_t>(ch);
    return (b >= 0x20 && b < 0x7F) || b >= 0xA0 || b == '\t' || b == '\f';
  });
}

}  // namespace

void TRestoreText::Joined(std::string_view body, std::string& out) {
  std::string_view text = body;
  lineEnded_ = !text.empty() && text.back() == '\n';
  if (lineEnded_) text.remove_suffix(1);
  if (!text.empty() && (text.back() == '\r' || (!lineEnded_ && text.back() == '\f'))) {
    text.remove_suffix(1);
  } else if (!lineEnded_) {
    joinable_ = false;  // no line end behind the text: neither CR LF, LF, CR nor a form feed
  }
  if (!PrintableText(text)) joinable_ = false;
  out.append(body);
}

// One carriage-control byte of a print file.
void TRestoreText::PrintControl(uint8_t control, std::string& out) {
  auto newLines = [&](unsigned n) {
    for (; n > 0; --n) {
      if (cr_ || started_) Line(out);  // the file's first new line begins its first line
      cr_ = false;
      started_ = true;
      open_ = false;
    }
  };
  if (control == 0) return;
  if (control < 0x80) return newLines(control);
  if (control >= 0xA0) return;  // a format unit channel, or reserved: nothing printed
  const char c = static_cast<char>(control & 0x1F);
  if (c == '\r') {
    cr_ = true;
    started_ = true;
  } else if (c == '\n') {
    newLines(1);
  } else if (c == '\f') {
    if (cr_ || open_) Line(out);
    cr_ = false;
    open_ = false;
    started_ = true;
    out += '\f';
  } else {
    if (cr_) out += '\r';
    cr_ = false;
    started_ = true;
    out += c;
  }
}

void TRestoreText::PrintRecord(std::string_view body, std::string& out) {
  const uint8_t prefix = vfc_ >= 1 && !body.empty() ? static_cast<uint8_t>(body[0]) : 0;
  const uint8_t postfix = vfc_ >= 2 && body.size() >= 2 ? static_cast<uint8_t>(body[1]) : 0;
  body.remove_prefix(std::min<size_t>(vfc_, body.size()));
  PrintControl(prefix, out);
  if (!body.empty()) {
    if (cr_) out += '\r';  // a carriage return and then text: the text overprints the line
    cr_ = false;
    started_ = true;
    open_ = true;
    out.append(body);
  }
  PrintControl(postfix, out);
}

void TRestoreText::Record(std::string_view body, std::string& out) {
  if (joined_) return Joined(body, out);
  if (print_) return PrintRecord(body, out);
  if (fmt_ == layout::kFmtVfc) body.remove_prefix(std::min<size_t>(vfc_, body.size()));
  if (!(att_ & kAttFortran)) {
    out.append(body);
    Line(out);
    return;
  }
  const char control = body.empty() ? ' ' : body[0];
  if (!body.empty()) body.remove_prefix(1);
  if (control != '+' && pendingLine_) Line(out);
  if (control == '0') Line(out);
  if (control == '1') out += '\f';
  out.append(body);
  pendingLine_ = true;
}

void TRestoreText::Feed(std::string_view bytes, std::string& out) {
  using namespace layout;
  const uint64_t start = pos_;
  pos_ += bytes.size();
  if (fmt_ == kFmtStream || fmt_ == kFmtStreamLf || fmt_ == kFmtStreamCr) {
    const char end = fmt_ == kFmtStreamCr ? '\r' : '\n';
    for (size_t i = 0; i < bytes.size();) {
      if (fmt_ == kFmtStream) {
        // CR LF ends a line; a CR before anything else is kept. The bytes up to the next CR
        // are copied as one run.
        if (cr_) {
          cr_ = false;
          if (bytes[i] == '\n') {
            Line(out);
            ++i;
            continue;
          }
          out += '\r';
        }
        const size_t stop = bytes.find('\r', i);
        const size_t n = (stop == std::string_view::npos ? bytes.size() : stop) - i;
        out.append(bytes.substr(i, n));
        i += n;
        if (i < bytes.size()) {
          cr_ = true;
          ++i;
        }
        continue;
      }
      const size_t stop = bytes.find(end, i);
      const size_t n = (stop == std::string_view::npos ? bytes.size() : stop) - i;
      out.append(bytes.substr(i, n));
      i += n;
      if (i < bytes.size()) {
        Line(out);
        ++i;
      }
    }
    return;
  }
  // Records: variable and VFC behind their counts, fixed of the record size.
  const bool fixed = fmt_ == kFmtFixed;
  size_t i = 0;
  while (i < bytes.size()) {
    const uint64_t p = start + i;
    if (p < skipTo_) {
      i = static_cast<size_t>(std::min<uint64_t>(bytes.size(), skipTo_ - start));
      continue;
    }
    if (need_ < 0) {
      if (fixed) {
        if ((att_ & kAttNoSpan) && rec_ <= kVmsBlock && p % kVmsBlock + rec_ > kVmsBlock) {
          skipTo_ = (p / kVmsBlock + 1) * kVmsBlock;
          continue;
        }
        need_ = rec_;
        recordSize_ = rec_;
      } else {
        uint32_t count;
        if (count_.empty() && i + 1 < bytes.size()) {  // the usual case: the count is whole here
          count = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
          i += 2;
        } else {
          count_ += bytes[i++];
          if (count_.size() < 2) continue;
          count = static_cast<uint8_t>(count_[0]) | (static_cast<uint8_t>(count_[1]) << 8);
          count_.clear();
        }
        if (count == 0xFFFF) {
          skipTo_ = (p / kVmsBlock + 1) * kVmsBlock;  // no more records in this block
          continue;
        }
        need_ = static_cast<int32_t>(count);
        recordSize_ = count;
      }
      record_.clear();
      if (bytes.size() - i >= static_cast<size_t>(need_)) {  // whole here: decoded in place
        Record(bytes.substr(i, static_cast<size_t>(need_)), out);
        i += static_cast<size_t>(need_);
        need_ = -1;
        if (recordSize_ & 1) skipTo_ = start + i + 1;  // the pad byte
        continue;
      }
    }
    const size_t take = std::min<size_t>(static_cast<size_t>(need_), bytes.size() - i);
    record_.append(bytes.substr(i, take));
    i += take;
    need_ -= static_cast<int32_t>(take);
    if (need_ == 0) {
      Record(record_, out);
      need_ = -1;
      if (recordSize_ & 1) skipTo_ = start + i + 1;  // the pad byte
    }
  }
}

void TRestoreText::Lost(uint64_t at) {
  need_ = -1;
  count_.clear();
  record_.clear();
  cr_ = false;
  pos_ = at;
  skipTo_ = at;
}

void TRestoreText::Finish(std::string& out) {
  if (need_ > 0 && !record_.empty()) Record(record_, out);
  need_ = -1;
  record_.clear();
  if (print_) {
    if (cr_ || open_) Line(out);  // the last line ends
    cr_ = open_ = false;
    return;
  }
  if (joined_ && !lineEnded_) joinable_ = false;  // no records, or the last left its line open
  if (cr_) out += '\r';
  cr_ = false;
  if (pendingLine_) Line(out);
  pendingLine_ = false;
}

// ---------------------------------------------------------------------------------------------
// Dates and protection.

bool DecodeVmsDate(uint64_t value, TVmsDate& date) {
  if (value == 0) return false;
  constexpr uint64_t kUnits = 10000000;  // per second
  const uint64_t seconds = value / kUnits;
  const uint64_t fraction = value % kUnits;
  // Days since 1858-11-17 to a civil date (days from 0000-03-01, the era algorithm).
  const int64_t days = static_cast<int64_t>(seconds / 86400) - 40587 + 719468;  // via 1970-01-01
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  date.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  date.year = static_cast<int>(yoe + era * 400 + (date.month <= 2 ? 1 : 0));
  const uint64_t inDay = seconds % 86400;
  date.hour = static_cast<int>(inDay / 3600);
  date.minute = static_cast<int>(inDay / 60 % 60);
  date.second = static_cast<int>(inDay % 60);
  date.hundredths = static_cast<int>(fraction / 100000);
  date.nanoseconds = static_cast<uint32_t>(fraction * 100);
  return true;
}

std::string VmsDateText(uint64_t value) {
  TVmsDate d;
  if (!DecodeVmsDate(value, d)) return "none";
  char text[40];
  std::snprintf(text, sizeof text, "%d-%s-%04d %02d:%02d:%02d.%02d", d.day, kMonths[d.month - 1], d.year, d.hour,
                d.minute, d.second, d.hundredths);
  return text;
}

std::string IsoDateText(uint64_t value) {
  TVmsDate d;
  if (!DecodeVmsDate(value, d)) return "";
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%02d", d.year, d.month, d.day, d.hour, d.minute,
                d.second, d.hundredths);
  return text;
}

std::string ProtectionText(uint16_t protection) {
  static const char kWho[] = {'S', 'O', 'G', 'W'};
  static const char kWhat[] = {'R', 'W', 'E', 'D'};
  std::string out = "(";
  for (int who = 0; who < 4; ++who) {
    if (who) out += ',';
    out += kWho[who];
    out += ':';
    const unsigned denied = (protection >> (4 * who)) & 0xF;
    for (int what = 0; what < 4; ++what)
      if (!(denied & (1u << what))) out += kWhat[what];
  }
  return out + ")";
}

std::string OwnerText(uint32_t uic) {
  char text[32];
  std::snprintf(text, sizeof text, "[%o,%o]", uic >> 16, uic & 0xFFFF);
  return text;
}

std::string RecordFormatText(const Tfil& file) {
  using namespace layout;
  static const char* const kOrg[] = {"", "Relative, ", "Indexed, ", "Hashed, "};
  const unsigned org = file.fmt >> 4;
  std::string out = org < 4 ? kOrg[org] : "Organization " + std::to_string(org) + ", ";
  switch (file.fmt & 0xF) {
    case kFmtUndefined: out += "Undefined"; break;
    case kFmtFixed: out += "Fixed " + std::to_string(file.rec); break;
    case kFmtVariable: out += "Variable"; break;
    case kFmtVfc: out += "VFC " + std::to_string(file.vfcsize); break;
    case kFmtStream: out += "Stream"; break;
    case kFmtStreamLf: out += "Stream_LF"; break;
    case kFmtStreamCr: out += "Stream_CR"; break;
    default: out += "Format " + std::to_string(file.fmt & 0xF); break;
  }
  const bool stream = (file.fmt & 0xF) >= kFmtStream && (file.fmt & 0xF) <= kFmtStreamCr;
  if (file.att & kAttFortran) out += ", Fortran";
  if ((file.att & kAttCr) && !stream) out += ", CR";
  if (file.att & kAttPrint) out += ", Print";
  if (file.att & kAttNoSpan) out += ", No span";
  return out;
}

uint32_t BlocksUsed(const Tfil& file) {
  const auto blocks = static_cast<uint32_t>(file.blocks);
  return file.ffb == 0 && blocks > 0 ? blocks - 1 : blocks;
}

unsigned FileMode(uint16_t protection) {
  unsigned mode = 0;
  const unsigned shifts[] = {6, 3, 0};  // owner, group, world
  for (int who = 0; who < 3; ++who) {
    const unsigned denied = (protection >> (4 * (who + 1))) & 0xF;
    if (!(denied & 1)) mode |= 4u << shifts[who];
    if (!(denied & 2)) mode |= 2u << shifts[who];
  }
  return mode;
}

unsigned FolderMode(uint16_t protection) {
  unsigned mode = 0700;
  if (!((protection >> 8) & 1)) mode |= 050;
  if (!((protection >> 12) & 1)) mode |= 005;
  return mode;
}
