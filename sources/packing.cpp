/*
 * Tells what a file is from its leading bytes, without unpacking anything. PackingOf compares
 * fixed signatures and yields a TPacking, which the name, hint and archive tests turn into words
 * and choices for the caller. DescribeContent serves content in general: it asks libmagic where
 * that can be used, then falls back on a small table and a test for plain text.
 */
#include "sources/packing.h"

#include <cstring>
#include <string_view>

#ifdef QUELMORAY_HAVE_LIBMAGIC
#include <magic.h>

#include "platform/ondemand.h"
#endif

namespace {

bool At(const uint8_t* head, size_t n, size_t at, std::string_view magic) {
  // The length is checked before the compare, so a short file simply does not match: "ustar" at
  // 257 needs 262 bytes.
  return n >= at + magic.size() && std::memcmp(head + at, magic.data(), magic.size()) == 0;
}

#ifdef QUELMORAY_HAVE_LIBMAGIC
std::string WithArticle(const std::string& what) {
  if (what.empty()) return what;
  // Setting bit 0x20 lowercases an ASCII letter, so "ELF" (0x45 becomes 0x65, 'e') gets "an" and
  // "PDF" gets "a". The choice goes by the letter, not the sound.
  const char c = static_cast<char>(what[0] | 0x20);
  const bool vowel = c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
  return (vowel ? "an " : "a ") + what;
}
#endif

}  // namespace

// A save set's first word is 256 (its header size), a tape image's a record length (80, 52,
// 0 or the block size) in a 4-byte prefix, a SIMH image's a 32-bit length: none of them begins
// with any of the signatures below, which are checked as the tools that write them define them.
TPacking PackingOf(const uint8_t* head, size_t n, const uint8_t* iso) {
  using namespace std::string_view_literals;
  if (At(head, n, 0, "\x1F\x8B"sv)) return TPacking::Gzip;
  // The three letters alone could begin ordinary text, so the block size digit must follow: "BZh9"
  // matches, "BZhello" does not.
  if (At(head, n, 0, "BZh"sv) && n >= 4 && head[3] >= '1' && head[3] <= '9') return TPacking::Bzip2;
  // The literal is split because a hex escape takes in every hex digit after it, here the 7. The
  // sv suffix keeps the final NUL as part of the signature.
  if (At(head, n, 0, "\xFD" "7zXZ\0"sv)) return TPacking::Xz;
  if (At(head, n, 0, "\x28\xB5\x2F\xFD"sv)) return TPacking::Zstd;
  if (At(head, n, 0, "\x04\x22\x4D\x18"sv)) return TPacking::Lz4;
  if (At(head, n, 0, "\x1F\x9D"sv)) return TPacking::Compress;
  // The second signature is the end record, with which a ZIP file without members begins.
  if (At(head, n, 0, "PK\x03\x04"sv) || At(head, n, 0, "PK\x05\x06"sv)) return TPacking::Zip;
  if (At(head, n, 0, "7z\xBC\xAF\x27\x1C"sv)) return TPacking::SevenZip;
  if (At(head, n, 257, "ustar"sv)) return TPacking::Tar;
  if (iso && At(iso, kIsoSize, 0, "CD001"sv)) return TPacking::Iso9660;
  return TPacking::None;
}

std::string PackingName(TPacking packing) {
  switch (packing) {
    case TPacking::None: return "";
    case TPacking::Gzip: return "gzip";
    case TPacking::Bzip2: return "bzip2";
    case TPacking::Xz: return "xz";
    case TPacking::Zstd: return "zstd";
    case TPacking::Lz4: return "lz4";
    case TPacking::Compress: return "compress (.Z)";
    case TPacking::Zip: return "ZIP archive";
    case TPacking::Tar: return "tar archive";
    case TPacking::SevenZip: return "7z archive";
    case TPacking::Iso9660: return "ISO 9660 image";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn of an enumerator left out.
  return "";
}

bool IsArchive(TPacking packing) {
  return packing == TPacking::Zip || packing == TPacking::Tar || packing == TPacking::SevenZip ||
         packing == TPacking::Iso9660;
}

std::string UnpackHint(TPacking packing) {
  switch (packing) {
    case TPacking::None: return "";
    case TPacking::Gzip: return "gzip -dk FILE";
    case TPacking::Bzip2: return "bzip2 -dk FILE";
    case TPacking::Xz: return "xz -dk FILE";
    case TPacking::Zstd: return "zstd -d FILE";
    case TPacking::Lz4: return "lz4 -d FILE";
    case TPacking::Compress: return "uncompress FILE";
    case TPacking::Zip: return "unzip FILE";
    case TPacking::Tar: return "tar -xf FILE";
    case TPacking::SevenZip: return "7z x FILE";
    case TPacking::Iso9660: return "7z x FILE";
  }
  return "";
}

std::string DescribeContent(const uint8_t* head, size_t n) {
#ifdef QUELMORAY_HAVE_LIBMAGIC
  // The library is asked for before any of its functions is called; without it the cookie is null
  // and the table below decides.
  if (magic_t cookie = HaveLibrary(TLibrary::Magic) ? magic_open(MAGIC_NONE) : nullptr) {
    std::string what;
    if (magic_load(cookie, nullptr) == 0) {
      // The text belongs to the cookie, so it is copied before magic_close frees it.
      if (const char* d = magic_buffer(cookie, head, n)) what = d;
    }
    magic_close(cookie);
    // The first phrase of the description: "PDF document, version 1.4" -> "PDF document".
    what = what.substr(0, what.find(','));
    // "data" is libmagic's answer for content it does not know, so the table gets its turn, as it
    // does when no database could be loaded.
    if (!what.empty() && what != "data") return WithArticle(what);
  }
#endif
  using namespace std::string_view_literals;
  const struct {
    size_t at;
    std::string_view magic;
    const char* what;
  } kKnown[] = {
      {0, "%PDF"sv, "a PDF document"},
      {0, "\x7F" "ELF"sv, "an ELF executable"},
      {0, "MZ"sv, "a DOS or Windows executable"},
      {0, "\x89PNG"sv, "a PNG image"},
      {0, "\xFF\xD8\xFF"sv, "a JPEG image"},
      {0, "GIF8"sv, "a GIF image"},
      {0, "#!"sv, "a script"},
      {0, "<?xml"sv, "an XML document"},
      {0, "%!PS"sv, "a PostScript document"},
      {0, "{\\rtf"sv, "an RTF document"},
      {0, "\xD0\xCF\x11\xE0"sv, "an Office document"},
      {0, "Rar!"sv, "a RAR archive"},
  };
  for (const auto& k : kKnown)
    if (At(head, n, k.at, k.magic)) return k.what;
  // Empty input is not text. Bytes from 0x80 up pass, so UTF-8 and Latin-1 count as text, while
  // one NUL or other control byte outside the four listed ends the test.
  bool text = n > 0;
  for (size_t i = 0; i < n && text; ++i)
    text = head[i] >= 0x20 || head[i] == '\t' || head[i] == '\n' || head[i] == '\r' || head[i] == '\f';
  return text ? "text" : "data of no known kind";
}
