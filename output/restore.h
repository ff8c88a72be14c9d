// What restore makes of a stored file: the folders and name it gets under the output folder,
// whether it is selected, whether its bytes become text or stay as stored, and that text.
// Pure rules on the reader's Tfil; the file system is platform/outdir.h's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reader/vms.h"

// ---------------------------------------------------------------------------------------------
// Names.

// A stored name taken apart: its folders, the file's name and type, its version, each
// component still the stored Windows-1252 bytes with their ODS-5 escapes.
struct TVmsName {
  std::vector<std::string> folders;  // [A.B] gives A, B; [000000] and [000000.A] start at the top
  std::string name;                  // NAME
  std::string type;                  // TYPE, without its dot; empty for README.;1
  bool dot = false;                  // the name holds the dot in front of the type
  std::string version;               // 3; empty where the name has no ";"
};

// Takes [A.B]NAME.TYPE;3 (or <A.B>NAME.TYPE;3) apart. A "^" escapes the character behind it,
// so "^." in a folder or a name is no separator. A name without a folder part has no folders.
TVmsName SplitVmsName(const std::string& vmsname);

// One stored component as UTF-8: ODS-5 escapes undone (^_ a space, ^. a dot, ^xx the byte of
// hex code xx, ^Uxxxx the UCS-2 character, ^c the character c), Windows-1252 bytes converted,
// lower-cased (by the code page's case rules) with `lower`. Then made safe for a file system:
// NUL, "/" and every control character (C0, DEL, C1) become "_", a component left
// empty, "." or ".." becomes "_" alone, and a leading "." becomes "_" (no hidden names).
std::string OutputComponent(const std::string& stored, bool lower);

// The output folders and file name of a stored file, as UTF-8 components under the output
// folder, each at most kMaxComponentBytes (ShortenComponent). A directory file ([A]B.DIR;1)
// names the folder A/B, its name without ".DIR".
struct TOutputName {
  std::vector<std::string> folders;
  std::string file;  // NAME.TYPE; NAME alone where the type is empty
  std::string version;
  std::string Path() const;  // folders and file joined by "/"
};
TOutputName MakeOutputName(const std::string& vmsname, bool lower, bool directory);

// The longest name of a file or folder that the file systems in use take, in bytes.
constexpr size_t kMaxComponentBytes = 255;

// A component longer than kMaxComponentBytes cut to fit, as extract shortens its names: the
// part behind the last dot (type and ";N") kept where it is short, the rest cut at a whole
// UTF-8 character and marked with "~" and a hash of the whole component, so that two long
// names cut to the same stem stay apart. Shorter components come back as they are.
std::string ShortenComponent(const std::string& component);

// A text for the report: bidirectional controls (U+200E, U+200F, U+061C, U+202A to U+202E,
// U+2066 to U+2069), which would make a terminal or a window show a name other than it is,
// written as \uXXXX. Everything else as it is.
std::string BidiEscaped(std::string_view utf8);

// 32-bit values by 64-bit hashes, in two arrays (open addressing in Robin Hood order, filled up
// to seven eighths): 12 bytes a slot, no allocation per entry. For tables of every file of a
// restore, whose memory must not grow by a node and a copy of a name for each file.
class THashTable {
 public:
  // The value of hash, set to value where hash was not in the table (second true). The
  // pointer holds until the next Emplace.
  std::pair<uint32_t*, bool> Emplace(uint64_t hash, uint32_t value);
  uint32_t* Find(uint64_t hash);

 private:
  void Grow();
  std::vector<uint64_t> hashes_;  // 0: a free slot
  std::vector<uint32_t> values_;
  size_t size_ = 0;
};

// A 64-bit hash of the bytes under a seed (THashTable's keys); never 0. A seed of its own for
// each table (NewHashSeed) keeps names made to meet in one hash from meeting in the next run.
uint64_t HashOf(std::string_view bytes, uint64_t seed);
uint64_t NewHashSeed(const void* table);

// The names given out in one restore, for files and for the folders they are in. The first
// version of a path met gets the plain name; every later file that would land on a path
// already given (to a file or a folder) gets ";N" (its version) behind it, and ";N~2",
// ";N~3"... should that be taken too. Paths are compared as they are written, or without case
// where the file system keeps none (Windows): there names equal but for case are two files.
// Each Take costs a few lookups whatever the names: the next "~N" of each name is kept. Paths
// are held by a 64-bit hash of each (seeded anew for every table), 12 to 24 bytes a path, so that
// a restore of hundreds of thousands of files keeps its memory within a few MiB.
class TNameTable {
 public:
  explicit TNameTable(bool caseless = kCaselessFileSystem);

#ifdef _WIN32
  static constexpr bool kCaselessFileSystem = true;
#else
  static constexpr bool kCaselessFileSystem = false;
#endif

  // The path for name, relative to the output folder, never one given out before; its folders
  // are taken as folders too (a caller that moves files calls TakeFolders first). name.file is
  // set to the name given.
  std::string Take(TOutputName& name);

  // The file given path was not made (it exists, or the system refused it): a folder that
  // needs its path later moves nothing, as nothing there is the restore's own.
  void NotMade(const std::string& path);

  // A file given out earlier whose path a folder now needs: it moves to its ";N" name.
  struct TMove {
    std::vector<std::string> folders;
    std::string from, to;  // names in folders
  };
  // Takes folders and every folder above them as folders. A file given out at one of them
  // before gets another name, returned so that the caller renames it on disk. settle, where
  // given, is called before such a file is looked at: a caller that makes its files later
  // (on other threads) learns there whether it was made (NotMade) and makes it before the move.
  std::vector<TMove> TakeFolders(const std::vector<std::string>& folders,
                                 const std::function<void()>& settle = nullptr);

 private:
  struct Entry {
    bool folder = false;
    std::string version;  // a file's, for the ";N" it gets when a folder needs its path
    bool made = true;     // a file's: the restore made it
  };

  uint64_t Key(const std::string& path) const;
  // An entry in 32 bits: a version that is no plain number below 10^8 is kept in versions_.
  uint32_t Code(const Entry& entry);
  Entry Decode(uint32_t code) const;
  std::string Free(const std::string& dir, const std::string& plain, const std::string& version);

  bool caseless_;
  uint64_t seed_;
  THashTable taken_;  // by Key of the path: the Code of its Entry
  THashTable next_;   // Key of "PATH;N": the next "~N" to try
  std::vector<std::string> versions_;
  std::vector<std::string> lastFolders_{std::string(1, '\0')};  // TakeFolders' last (never a real one)
};

// ---------------------------------------------------------------------------------------------
// Selection.

// VMS wildcards against the stored name, case-insensitive: "*" any characters, "%" one, "..."
// in the folder part any depth of folders ([KIT...]*.COM). A pattern without a folder part
// matches in every folder, one without a version every version.
class TPattern {
 public:
  explicit TPattern(const std::string& pattern);
  bool Matches(const std::string& vmsname) const;

 private:
  bool anyFolder_ = true;
  std::vector<std::string> folders_;  // "..." stands for any depth
  std::string file_;
  std::string version_;
  bool anyVersion_ = true;
};

// The patterns of one field, as BACKUP takes a list of names: separated by commas
// ([A]*.COM,*.TXT), blanks around each taken off, empty ones dropped.
std::vector<std::string> SplitPatterns(const std::string& field);

// --select patterns (none: every file) less --exclude patterns.
class TSelection {
 public:
  TSelection() = default;
  TSelection(const std::vector<std::string>& select, const std::vector<std::string>& exclude);
  // Exactly the stored names given, byte for byte (a browse window's selection): no wildcards.
  static TSelection Names(const std::vector<std::string>& names);
  bool Selected(const std::string& vmsname) const;

 private:
  std::set<std::string> names_;
  bool byName_ = false;
  std::vector<TPattern> select_;
  std::vector<TPattern> exclude_;
};

// ---------------------------------------------------------------------------------------------
// Kinds and text.

enum class TKind {
  Binary,     // the bytes as on the VMS disk, up to the end of file
  Text,       // records or stream lines as lines
  Directory,  // a directory file: a folder, never a file
};

// How restore's --mode auto takes a file: directory files are folders; variable and VFC files
// with carriage control, fixed files with carriage control, and sequential stream, stream_LF
// and stream_CR files are text; everything else keeps its bytes. (A stream file whose first
// data record holds a zero byte is binary too: TRestoreText::StreamIsBinary.)
TKind KindOf(const Tfil& file);

// A sequential variable-length file without carriage control: binary by KindOf (an object
// file's counts are part of its data), but text when every one of its records is printable
// text that carries its own line end, CR LF or LF (a record ending in CR alone overprints the
// next, as on a terminal; one ending in a form feed ends a page), the last ending in LF:
// TRestoreText joins such records as they are, and tells by Refused() when one is not.
bool MayBeJoinedText(const Tfil& file);

// The characteristic that marks a directory file.
constexpr uint32_t kDirectoryFile = 0x2000;

// Turns a file's bytes, as the walk hands them out in order, into its text: lines end in LF,
// or CR LF with crlf.
// - Variable and VFC: each record a 16-bit count and its bytes, a pad byte behind an odd
//   count; a count of 0xFFFF ends the records of its 512-byte block. VFC drops its fixed
//   control area. Fortran carriage control: the first byte is the control ("0" a blank line
//   before, "1" a form feed before, "+" no new line).
// - VFC print files: the control area's first byte (prefix) says what comes before the
//   record, its second (postfix) what comes after, as VMS prints them: 0 nothing; 1 to 127
//   that many new lines; 0x80 to 0x9F the control character of the low 5 bits (0x8D a
//   carriage return, 0x8C a form feed, 0x8A a new line); every other value nothing (a line
//   printer's format unit channel, or reserved). The new line that begins the file is its
//   first line's own and gives no empty line; a carriage return followed by a new line is one
//   line end, followed by text an overprint ("\r"), followed by a form feed a line end and
//   the form feed; a last line left open is ended.
// - Variable without carriage control (MayBeJoinedText): the records joined as they are.
// - Fixed: each record of the record size a line, the pad byte behind an odd size dropped;
//   with "no span", a record that would cross a 512-byte block starts the next.
// - Stream: CR LF ends a line; stream_LF: LF; stream_CR: CR.
class TRestoreText {
 public:
  TRestoreText(const Tfil& file, bool crlf);
  // Decodes bytes that follow those given before; the text is appended to out.
  void Feed(std::string_view bytes, std::string& out);
  // Bytes were lost in front of the next ones: a record cut by them is dropped, and decoding
  // starts again at the next 512-byte block, at file position `at`.
  void Lost(uint64_t at);
  // The file's end: a record cut short is written as far as it went.
  void Finish(std::string& out);

  // A stream file whose first data record holds a zero byte is binary data (a .ZIP stored as
  // stream), not text.
  static bool StreamIsBinary(std::string_view firstRecord);

  // A variable file without carriage control: a record was not text with its line end, or
  // none came; the file is binary after all.
  bool Refused() const { return !joinable_; }

 private:
  void Record(std::string_view body, std::string& out);
  void PrintRecord(std::string_view body, std::string& out);
  void PrintControl(uint8_t control, std::string& out);
  void Joined(std::string_view body, std::string& out);
  void Line(std::string& out);

  uint16_t fmt_;
  uint8_t att_;
  uint16_t rec_;
  uint8_t vfc_;
  std::string_view eol_;
  uint64_t pos_ = 0;        // file position of the next byte fed
  uint64_t skipTo_ = 0;     // bytes before this position are passed over (block ends, pads)
  int32_t need_ = -1;       // bytes the current record still needs; -1: a count comes next
  uint32_t recordSize_ = 0; // the current record's size, for its pad byte
  std::string count_;       // a count split across two feeds
  std::string record_;      // the current record's bytes
  bool pendingLine_ = false;  // Fortran: the last record's line end is still owed
  bool cr_ = false;           // stream: a CR was the last byte fed; print file: a CR is owed
  bool print_ = false;        // a VFC print file
  bool started_ = false;      // print file: something was written or a line begun
  bool open_ = false;         // print file: the current line holds text
  bool joined_ = false;       // a variable file without carriage control
  bool joinable_ = true;      // joined_: every record so far is text with its line end
  bool lineEnded_ = false;    // joined_: the last record ended in LF
};

// ---------------------------------------------------------------------------------------------
// Dates and protection.

// A VMS date: 100-nanosecond units since 17-Nov-1858 00:00, local time of the writer.
struct TVmsDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int hundredths = 0;
  uint32_t nanoseconds = 0;  // within the second
};
// False for 0 (no date).
bool DecodeVmsDate(uint64_t value, TVmsDate& date);
// 19-JUL-1993 09:20:06.18; "none" for 0.
std::string VmsDateText(uint64_t value);
// 1993-07-19T09:20:06.18 (no zone: VMS keeps none); empty for 0.
std::string IsoDateText(uint64_t value);

// (S:RWED,O:RWED,G:RE,W:) from the protection word: a set bit denies.
std::string ProtectionText(uint16_t protection);
// [350,1]: group and member in octal.
std::string OwnerText(uint32_t uic);
// The record format in words: "Variable, CR", "Fixed 512", "Indexed, Variable", "Stream_LF".
std::string RecordFormatText(const Tfil& file);
// Blocks used: the end-of-file block, less one where the first free byte is 0.
uint32_t BlocksUsed(const Tfil& file);

// POSIX permission bits from the protection: read and write of owner, group and world follow
// it, never execute; a folder gets rwx for its owner and r-x for group and world where their
// read is allowed.
unsigned FileMode(uint16_t protection);
unsigned FolderMode(uint16_t protection);
