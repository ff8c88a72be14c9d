// A tape drive read directly, record by record: a Linux st device (/dev/nst0) or a Windows tape
// device (\\.\TAPE0). The drive is opened read-only and never written to; it is rewound only
// when asked. The records come out framed as a SIMH image frames them (a 32-bit length before
// and after each, odd lengths padded), a tape mark as SIMH's mark and the end of the recorded
// tape (two tape marks in a row) as SIMH's end of medium: the SIMH record source reads them,
// with every check and the way back it has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sources/source.h"

// What a drive does, as its driver offers it; the real drives below, and a fake in the tests.
class TTapeDevice {
 public:
  virtual ~TTapeDevice() = default;
  // Reads the next record into dst, which has room for n bytes: its length, or 0 for a tape
  // mark. A failed read raises the input/output error.
  virtual size_t ReadRecord(uint8_t* dst, size_t n) = 0;
};

// The most bytes a record may hold: a read asks for this much, as a variable-block drive needs.
constexpr size_t kTapeRecordMax = size_t{256} << 10;

// The drive as an image source.
std::unique_ptr<TImageSource> MakeTapeSource(std::unique_ptr<TTapeDevice> device);

// Opens `name` when it is a tape drive, in variable block mode, rewound first when `rewind`;
// null when it is no tape drive. Opening a drive that is one fails with the input/output error.
std::unique_ptr<TTapeDevice> OpenTapeDrive(const std::string& name, bool rewind);
