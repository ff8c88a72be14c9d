// The blocks that repair holds back until their group's XOR block is read (reader/repair.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <vector>

struct THeld {
  std::vector<uint8_t> bytes;
  uint32_t length = 0;  // as the container stated it
  uint64_t origin = ~uint64_t{0};  // where the bytes lie in the image (TRecordBuffer::Origin)
  bool checkSize = true;
  uint32_t number = 0;
  bool good = false;
  bool missing = false;
  bool xorBlock = false;  // a good XOR block
  int problem = -1;       // its own problem (a missing block's: its run)
  int gap = -1;           // the run of missing blocks before it
};

struct TGroupHold {
  std::deque<THeld> ready;   // handed out one per ReadBlock
  std::vector<THeld> group;  // the current group, until its XOR block
  std::vector<std::vector<uint8_t>> pool;  // storage of blocks handed out, for reuse
  std::optional<uint16_t> groupSize;
  bool ended = false;   // the container has nothing more
  bool handed = false;  // the last ReadBlock handed out a held block
  std::exception_ptr error;
  uint32_t endLength = 0;
  bool endCheck = true;

  std::vector<uint8_t> Storage(size_t n) {
    std::vector<uint8_t> v;
    if (!pool.empty()) {
      v = std::move(pool.back());
      pool.pop_back();
    }
    v.resize(n);
    return v;
  }
  uint32_t GroupOf(uint32_t number) const { return (number - 1) / (*groupSize + 1u); }
};

