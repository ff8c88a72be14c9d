// The map of an image's blocks: each block of each save set with the state the block checks
// gave it, the files with data in it, and a grid to draw it in. Both windows paint it; the
// command line writes it as a PNG (WriteBlockMapPng) with nothing but zlib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/listing.h"

enum class TBlockState : uint8_t {
  Good,     // CRC checked and good
  NoCrc,    // good, in a set written without CRCs
  Rebuilt,  // bad or missing, rebuilt from its XOR group
  Bad,      // bad and not rebuilt (or a bad XOR block)
  Missing,  // never read and not rebuilt
  Count
};
const char* BlockStateText(TBlockState state);  // "good", "without CRC", "rebuilt", "bad", "missing"
uint32_t BlockStateColour(TBlockState state);   // 0xRRGGBB

struct TBlockMapSet {
  std::string name;                  // the save set's name (Windows-1252)
  std::vector<TBlockState> blocks;   // block number n at n - 1
};

struct TBlockMap {
  std::vector<TBlockMapSet> sets;
  uint64_t Blocks() const;
  // How many blocks of every set are in each state.
  std::vector<uint64_t> Tally() const;
};

// The map of a listing: every block a good one unless a problem of its set says otherwise.
TBlockMap MakeBlockMap(const TListing& listing);

// The files (indexes into listing.files) whose attribute record or data lie in block `number`
// of set `set`, in the image's order.
std::vector<uint32_t> FilesOfBlock(const TListing& listing, uint32_t set, uint32_t number);

// The grid the map is drawn in: the sets one below the other, each a caption row and rows of
// `columns` cells of `cell` pixels (a 1-pixel gap between cells), then the legend.
struct TMapGrid {
  int columns = 64;
  int cell = 10;
  int caption = 16;  // height of a set's caption row
  int margin = 8;
  struct Place {
    uint32_t set = 0, number = 0;  // block number from 1; 0: no block there
  };
  // The grid for a map drawn `width` pixels wide (columns fit the width; 16 at least).
  static TMapGrid For(const TBlockMap& map, int width, int cell = 10);
  int Height(const TBlockMap& map) const;  // without the legend
  // The top-left corner of a block's cell.
  void CellAt(const TBlockMap& map, uint32_t set, uint32_t number, int& x, int& y) const;
  int CaptionY(const TBlockMap& map, uint32_t set) const;
  // The block under a point, number 0 where there is none.
  Place Hit(const TBlockMap& map, int x, int y) const;
};

// Writes the map as an 8-bit RGB PNG (a grid of its blocks, each set under a caption bar, and a
// legend of the five states). Raises TIOError when the file cannot be written.
void WriteBlockMapPng(const TBlockMap& map, const std::string& path);

// A PNG of width x height RGB pixels (3 bytes each, rows top to bottom).
std::string EncodePng(int width, int height, const std::vector<uint8_t>& rgb);
