// The CRC-32: where Intel's ISA-L is there (libisal, on x86-64), its carry-less multiply version,
// several times faster than zlib's table version with the same value.
//
// Joining: the CRC is linear over the field GF(2) in the bytes it covers, once the inversions
// before and after are taken out. A run A followed by B of n bytes has the CRC of A multiplied
// by x^(8n) modulo the polynomial, added to the CRC of B. The powers x^(2^k) are worked out once;
// x^(8n) is the product of those its bits name, kept for the few lengths asked most often.
#include "lib/crc32.h"

#if QUELMORAY_HAVE_ISAL
#include <isa-l/crc.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected: bit 31 is x^0

// a times b modulo the polynomial, both reflected.
uint32_t Multiply(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(2^k) for k from 0 to 63.
struct TPowers {
  std::array<uint32_t, 64> of{};
  TPowers() {
    uint32_t p = 1u << 30;  // x^1
    for (uint32_t& v : of) {
      v = p;
      p = Multiply(p, p);
    }
  }
};

// x^(8n).
uint32_t PowerOfBytes(uint64_t n) {
  static const TPowers powers;
  uint32_t p = 1u << 31;  // x^0
  for (int k = 3; n != 0; n >>= 1, ++k)
    if (n & 1) p = Multiply(powers.of[static_cast<size_t>(k & 63)], p);
  return p;
}

// The powers of the lengths joined last on this thread: a walk joins runs of one or two
// lengths, block after block.
struct TPowerCache {
  std::array<uint64_t, 4> length{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
  std::array<uint32_t, 4> power{};
  size_t next = 0;

  uint32_t Of(uint64_t n) {
    for (size_t i = 0; i < length.size(); ++i)
      if (length[i] == n) return power[i];
    const uint32_t p = PowerOfBytes(n);
    length[next] = n;
    power[next] = p;
    next = (next + 1) % length.size();
    return p;
  }
};

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) {
#if QUELMORAY_HAVE_ISAL
  while (n > 0) {
    const size_t piece = std::min<size_t>(n, uint64_t{1} << 30);
    crc = crc32_gzip_refl(crc, p, piece);
    p += piece;
    n -= piece;
  }
  return crc;
#else
  uLong c = crc;
  while (n > 0) {  // crc32 takes at most a uInt at a time
    const size_t piece = std::min<size_t>(n, 1u << 30);
    c = crc32(c, p, static_cast<uInt>(piece));
    p += piece;
    n -= piece;
  }
  return static_cast<uint32_t>(c);
#endif
}

uint32_t Crc32Join(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  thread_local TPowerCache cache;
  return Multiply(cache.Of(lengthB), crcA) ^ crcB;
}
