#include "lib/text.h"

#include <array>

#include "platform/codepage.h"

std::string GetToken(const std::string& text, int32_t n, char sep) {
  if (n == 0 || text.empty()) return {};
  size_t fields = 1;
  for (const char ch : text) fields += ch == sep;
  // Widened first: -n of the least 32-bit number does not fit 32 bits.
  const int64_t index = n > 0 ? int64_t{n} - 1 : static_cast<int64_t>(fields) + int64_t{n};
  if (index < 0 || index >= static_cast<int64_t>(fields)) return {};
  // Field i runs from behind the i-th separator up to the next one.
  size_t from = 0;
  for (int64_t i = 0; i < index; ++i) from = text.find(sep, from) + 1;
  const size_t end = text.find(sep, from);
  return text.substr(from, (end == std::string::npos ? text.size() : end) - from);
}

namespace {

// What each byte becomes once lower-cased.
constexpr std::array<char, 256> MakeSafeTable() {
  std::array<char, 256> t{};
  for (int b = 0; b < 256; ++b) {
    char c = '_';
    if (b == '!' || b == '-' || b == '_' || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z'))
      c = static_cast<char>(b);
    else if (b >= 0x3A && b <= 0x40)  // : ; < = > ? @
      c = '-';
    else if (b >= 0xE0 && b <= 0xE6)
      c = 'a';
    else if (b >= 0xE8 && b <= 0xEB)
      c = 'e';
    else if (b >= 0xEC && b <= 0xEF)
      c = 'i';
    else if (b >= 0xF2 && b <= 0xF8)  // the division sign 0xF7 among them
      c = 'o';
    else if (b >= 0xF9 && b <= 0xFC)
      c = 'u';
    t[static_cast<size_t>(b)] = c;
  }
  return t;
}

constexpr std::array<char, 256> kSafe = MakeSafeTable();

// The two steps in one table: what each byte becomes once lower-cased by the code page and
// looked up in kSafe.
const std::array<char, 256>& SafeOfByte() {
  static const std::array<char, 256> table = [] {
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b) all[static_cast<size_t>(b)] = static_cast<char>(b);
    platform::CharLowerBuffA(all);
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = kSafe[static_cast<uint8_t>(all[static_cast<size_t>(b)])];
    return t;
  }();
  return table;
}

}  // namespace

std::string SafeFileName(const std::string& text) {
  std::string out;
  AppendSafeFileName(out, text.data(), text.size());
  return out;
}

void AppendSafeFileName(std::string& out, const char* p, size_t n) {
  const std::array<char, 256>& safe = SafeOfByte();
  const size_t at = out.size();
  out.resize(at + n);
  for (size_t i = 0; i < n; ++i) out[at + i] = safe[static_cast<uint8_t>(p[i])];
}
