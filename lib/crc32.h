// The CRC-32 of zlib and gzip (reflected polynomial 0xEDB88320, inverted before and after), and
// the arithmetic that joins the CRCs of two runs of bytes into the CRC of both, so that a CRC
// worked out piece by piece ahead of time gives the CRC of any run of bytes within them.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC carried on over n more bytes (0 to begin with).
uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n);

// The CRC of a run A followed by a run B of `lengthB` bytes, from the CRC of each.
uint32_t Crc32Join(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

// The CRC of the run B that follows a run A, from the CRC of A and that of A and B together:
// the CRCs of a run's prefixes give the CRC of any run between two of them.
inline uint32_t Crc32Between(uint32_t crcA, uint32_t crcAB, uint64_t lengthB) {
  return Crc32Join(crcA, 0, lengthB) ^ crcAB;
}
