// General text routines of the utility unit. Texts are Windows-1252 byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Field n of text split at every sep: k separators give k + 1 fields, any of them possibly
// empty. n above 0 counts from the first field (1 is the first), n below 0 from the last
// (-1 is the last). n = 0, an empty text or a field beyond the fields there are give an
// empty text.
std::string GetToken(const std::string& text, int32_t n, char sep);

// text as a lower-case name of safe characters, of the same length: lower-cased by the
// code page's case rules, then "!", "-", digits, "_" and "a" to "z" kept, ":" to "@" turned
// into "-", the accented vowels folded to their plain vowel, and every other byte (the dot,
// "/", "\", the space, controls...) turned into "_".
std::string SafeFileName(const std::string& text);
// The same, the n bytes at p appended to out.
void AppendSafeFileName(std::string& out, const char* p, size_t n);
