/*
 * Lays the problems a listing reports over a row of block states for each set, then draws those
 * states as coloured cells. CellAt and Hit are the two directions of one layout: both take their
 * rows from CaptionY and RowsOf, so a change to a size or gap has to reach both. For the PNG, the
 * cells, captions and legend are painted into a Canvas in memory, EncodePng packs its pixels with
 * zlib, and the output file is opened only when the whole PNG exists.
 */
#include "app/blockmap.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/errors.h"

const char* BlockStateText(TBlockState state) {
  switch (state) {
    case TBlockState::Good: return "good";
    case TBlockState::NoCrc: return "without CRC";
    case TBlockState::Rebuilt: return "rebuilt";
    case TBlockState::Bad: return "bad";
    case TBlockState::Missing: return "missing";
    case TBlockState::Count: break;
  }
  return "";
}

// Colours that stay apart for the common kinds of colour blindness: blue for good, a lighter
// blue-grey for blocks nothing could check, orange for rebuilt, red-purple for bad, black for
// missing.
uint32_t BlockStateColour(TBlockState state) {
  switch (state) {
    case TBlockState::Good: return 0x3B7DD8;
    case TBlockState::NoCrc: return 0x9DB8D9;
    case TBlockState::Rebuilt: return 0xF0A030;
    case TBlockState::Bad: return 0xC8144B;
    case TBlockState::Missing: return 0x202020;
    case TBlockState::Count: break;
  }
  return 0xFFFFFF;
}

uint64_t TBlockMap::Blocks() const {
  uint64_t n = 0;
  for (const TBlockMapSet& s : sets) n += s.blocks.size();
  return n;
}

std::vector<uint64_t> TBlockMap::Tally() const {
  // Count stands last in the enum, so its value is the number of real states and each state is its
  // own index.
  std::vector<uint64_t> tally(static_cast<size_t>(TBlockState::Count), 0);
  for (const TBlockMapSet& s : sets)
    for (TBlockState b : s.blocks) ++tally[static_cast<size_t>(b)];
  return tally;
}

TBlockMap MakeBlockMap(const TListing& listing) {
  TBlockMap map;
  for (const TListedSet& s : listing.sets) {
    TBlockMapSet m;
    m.name = s.name;
    m.blocks.assign(s.blocks, s.crc ? TBlockState::Good : TBlockState::NoCrc);
    // Problems are laid on in order, so where two cover the same block the later one decides. A
    // first of 0 names no block, and n - 1 below would wrap.
    for (const TBlockProblem& p : s.problems) {
      // Another set's block stood in no place of this set's; a block put back is in its own.
      if (p.first == 0 || p.repair == TBlockProblem::kForeign) continue;
      if (p.repair == TBlockProblem::kPutBack) continue;
      // Rebuilt is asked first: a missing block that was rebuilt has its data again and shows as
      // Rebuilt, not Missing.
      const TBlockState state = p.repair == TBlockProblem::kRebuilt ? TBlockState::Rebuilt
                                : p.missing                        ? TBlockState::Missing
                                                                   : TBlockState::Bad;
      // Numbers count from 1 and both ends belong to the span: first 3 and last 5 set indexes 2, 3
      // and 4. A span that runs past the set is cut off at its last block.
      for (uint64_t n = p.first; n <= p.last && n <= m.blocks.size(); ++n) m.blocks[n - 1] = state;
    }
    map.sets.push_back(std::move(m));
  }
  return map;
}

// Takes the files whose span covers the block, then those named by problems that cover it. The
// second pass can add an index lower than those already found, hence the sort at the end.
std::vector<uint32_t> FilesOfBlock(const TListing& listing, uint32_t set, uint32_t number) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < listing.files.size(); ++i) {
    const TListedFile& f = listing.files[i];
    if (f.set == set && f.firstBlock <= number && number <= f.lastBlock) out.push_back(i);
  }
  // Files whose data the checks found in a bad or missing block, where the spans cannot say.
  if (set < listing.sets.size())
    for (const TBlockProblem& p : listing.sets[set].problems) {
      if (number < p.first || number > p.last) continue;
      // A problem knows its files by name only, so each row of the set with that name is taken;
      // the find keeps out a row that its span has already brought in.
      for (const std::string& name : p.files)
        for (uint32_t i = 0; i < listing.files.size(); ++i)
          if (listing.files[i].set == set && listing.files[i].vmsname == name &&
              std::find(out.begin(), out.end(), i) == out.end())
            out.push_back(i);
    }
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------------------------------------
// The grid.

TMapGrid TMapGrid::For(const TBlockMap& map, int width, int cell) {
  (void)map;
  TMapGrid g;
  g.cell = cell;
  // A column is a cell and its gap: width 720 with margin 8 and cell 10 gives (720 - 16) / 11 = 64
  // columns. Below 16 columns the floor wins and the grid is wider than the width asked for.
  g.columns = std::max(16, (width - 2 * g.margin) / (cell + 1));
  return g;
}

namespace {

int RowsOf(const TBlockMapSet& s, int columns) {
  // Rounds up: 65 blocks in 64 columns take (65 + 63) / 64 = 2 rows. A set without blocks still
  // takes one row.
  return std::max<int>(1, static_cast<int>((s.blocks.size() + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns)));
}

}  // namespace

// Adds up the sets above this one. With 64 columns and the default sizes, a first set of 65 blocks
// puts the second caption at 8 + 16 + 2 * 11 + 8 = 54. Height passes the number of sets, one past
// the last, and so gets the bottom edge.
int TMapGrid::CaptionY(const TBlockMap& map, uint32_t set) const {
  int y = margin;
  for (uint32_t s = 0; s < set && s < map.sets.size(); ++s) y += caption + RowsOf(map.sets[s], columns) * (cell + 1) + margin;
  return y;
}

int TMapGrid::Height(const TBlockMap& map) const { return CaptionY(map, static_cast<uint32_t>(map.sets.size())); }

void TMapGrid::CellAt(const TBlockMap& map, uint32_t set, uint32_t number, int& x, int& y) const {
  // The number must be 1 or more. Block 65 in 64 columns has i = 64, which is column 0 of the
  // second row.
  const int i = static_cast<int>(number - 1);
  x = margin + (i % columns) * (cell + 1);
  y = CaptionY(map, set) + caption + (i / columns) * (cell + 1);
}

TMapGrid::Place TMapGrid::Hit(const TBlockMap& map, int x, int y) const {
  Place p;
  for (uint32_t s = 0; s < map.sets.size(); ++s) {
    const int top = CaptionY(map, s) + caption;
    const int rows = RowsOf(map.sets[s], columns);
    // Captions and the margins between sets lie in no set's range, so a point there ends with
    // number 0. Testing x before the division matters: it rounds towards zero and would put x = 5
    // with margin 8 in column 0.
    if (y < top || y >= top + rows * (cell + 1) || x < margin) continue;
    // The gap right of a cell belongs to that cell: x = 18 with margin 8 and cell 10 is 10 / 11 =
    // 0, still the first column.
    const int column = (x - margin) / (cell + 1);
    if (column >= columns) return p;
    const uint64_t i = static_cast<uint64_t>((y - top) / (cell + 1)) * static_cast<uint64_t>(columns) + static_cast<uint64_t>(column);
    // Behind the last block of a partly filled row, and in the row of an empty set, number stays
    // 0.
    if (i < map.sets[s].blocks.size()) {
      p.set = s;
      p.number = static_cast<uint32_t>(i + 1);
    }
    return p;
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// PNG.

namespace {

// Most significant byte first, as PNG stores its integers: 720 (0x2D0) goes out as 00 00 02 D0.
void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void Chunk(std::string& out, const char* type, const std::string& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  // Taken behind the length, because a chunk's CRC covers its type and data but not its length.
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  Put32(out, static_cast<uint32_t>(crc));
}

// A 5 by 7 pixel face for the captions and the legend: capitals, digits and a few signs, each
// row a 5-bit pattern with the leftmost pixel in bit 4. Lower-case letters are drawn as capitals.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}}, {'C', {14, 17, 16, 16, 16, 17, 14}},
    {'D', {30, 17, 17, 17, 17, 17, 30}}, {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}}, {'I', {14, 4, 4, 4, 4, 4, 14}},
    {'J', {7, 2, 2, 2, 2, 18, 12}},      {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}}, {'O', {14, 17, 17, 17, 17, 17, 14}},
    {'P', {30, 17, 17, 30, 16, 16, 16}}, {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},       {'U', {17, 17, 17, 17, 17, 17, 14}},
    {'V', {17, 17, 17, 17, 17, 10, 4}},  {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},     {'0', {14, 17, 19, 21, 25, 17, 14}},
    {'1', {4, 12, 4, 4, 4, 4, 14}},      {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},   {'6', {6, 8, 16, 30, 17, 17, 14}},
    {'7', {31, 1, 2, 4, 8, 8, 8}},       {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'.', {0, 0, 0, 0, 0, 12, 12}},      {',', {0, 0, 0, 0, 12, 4, 8}},       {':', {0, 12, 12, 0, 12, 12, 0}},
    {'-', {0, 0, 0, 31, 0, 0, 0}},       {'_', {0, 0, 0, 0, 0, 0, 31}},       {'(', {2, 4, 8, 8, 8, 4, 2}},
    {')', {8, 4, 2, 2, 2, 4, 8}},        {'/', {1, 1, 2, 4, 8, 16, 16}},      {'$', {4, 15, 20, 14, 5, 30, 4}},
};

// Pixels of three bytes, row after row from the top without padding, which is the layout EncodePng
// takes. The canvas starts white, and all drawing goes through Fill, so the edges are guarded in
// one place.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), rgb_(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0xFF) {}

  void Fill(int x, int y, int w, int h, uint32_t colour) {
    // Clipped on all four sides, so a caption too long for the picture is cut off at the edge.
    for (int j = std::max(0, y); j < std::min(h_, y + h); ++j)
      for (int i = std::max(0, x); i < std::min(w_, x + w); ++i) {
        uint8_t* p = &rgb_[(static_cast<size_t>(j) * static_cast<size_t>(w_) + static_cast<size_t>(i)) * 3];
        p[0] = static_cast<uint8_t>(colour >> 16);
        p[1] = static_cast<uint8_t>(colour >> 8);
        p[2] = static_cast<uint8_t>(colour);
      }
  }

  // Returns the x behind the text.
  int Text(int x, int y, const std::string& text, uint32_t colour) {
    for (char c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      for (const Glyph& g : kGlyphs) {
        if (g.c != c) continue;
        // Column col is bit 4 - col: the lower rows of T are 4 (00100), which sets column 2 alone.
        for (int row = 0; row < 7; ++row)
          for (int col = 0; col < 5; ++col)
            if (g.rows[row] & (1 << (4 - col))) Fill(x + col, y + row, 1, 1, colour);
      }
      // Five pixels of face and one of space. A character without a glyph, such as a blank, draws
      // nothing but still moves on: "5 BLOCKS" takes 8 * 6 = 48 pixels.
      x += 6;
    }
    return x;
  }

  const std::vector<uint8_t>& Pixels() const { return rgb_; }

 private:
  int w_, h_;
  std::vector<uint8_t> rgb_;
};

}  // namespace

// The rows are taken from rgb by offset alone, so it has to hold width * height * 3 bytes.
std::string EncodePng(int width, int height, const std::vector<uint8_t>& rgb) {
  std::string out("\x89PNG\r\n\x1A\n", 8);
  std::string header;
  Put32(header, static_cast<uint32_t>(width));
  Put32(header, static_cast<uint32_t>(height));
  header += '\x08';  // 8 bits a sample
  header += '\x02';  // RGB
  header += std::string(3, '\0');  // deflate, adaptive filtering, no interlace
  Chunk(out, "IHDR", header);
  // Every row behind filter byte 0 (none): the map is flat colour, which deflate packs well.
  std::string raw;
  // With its filter byte a row of 720 pixels takes 1 + 2160 = 2161 bytes in raw.
  const size_t stride = static_cast<size_t>(width) * 3;
  raw.reserve((stride + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<size_t>(y) * stride, stride);
  }
  // The bound is the most the packed data can need. compress2 sets size to what it used, and the
  // resize then drops the tail, which would otherwise go into the chunk.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw TError("The block map could not be compressed");
  packed.resize(size);
  Chunk(out, "IDAT", packed);
  Chunk(out, "IEND", std::string());
  return out;
}

void WriteBlockMapPng(const TBlockMap& map, const std::string& path) {
  const int width = 720;
  const TMapGrid grid = TMapGrid::For(map, width, 10);
  const int legendTop = grid.Height(map);
  const int height = legendTop + 3 * 14 + grid.margin;
  Canvas canvas(width, height);
  for (uint32_t s = 0; s < map.sets.size(); ++s) {
    const TBlockMapSet& set = map.sets[s];
    canvas.Text(grid.margin, grid.CaptionY(map, s) + 4,
                set.name + "  " + std::to_string(set.blocks.size()) + " BLOCKS", 0x000000);
    for (uint32_t n = 1; n <= set.blocks.size(); ++n) {
      int x = 0, y = 0;
      grid.CellAt(map, s, n, x, y);
      canvas.Fill(x, y, grid.cell, grid.cell, BlockStateColour(set.blocks[n - 1]));
    }
  }
  // The legend: a swatch, the state and its count, in up to three columns.
  const std::vector<uint64_t> tally = map.Tally();
  // The five states fill two rows: state 4 falls in column 1 of row 1, at x = 8 + 230 = 238 and y
  // = legendTop + 14.
  for (int k = 0; k < static_cast<int>(TBlockState::Count); ++k) {
    const int x = grid.margin + (k % 3) * 230;
    const int y = legendTop + (k / 3) * 14;
    const auto state = static_cast<TBlockState>(k);
    canvas.Fill(x, y, 10, 10, BlockStateColour(state));
    canvas.Text(x + 14, y + 2, std::string(BlockStateText(state)) + ": " + std::to_string(tally[static_cast<size_t>(k)]),
                0x000000);
  }
  const std::string png = EncodePng(width, height, canvas.Pixels());
  // Closes the file when a failed write leaves by an exception; a null pointer is not passed to
  // fclose.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) RaiseIOError(errno, path);
  if (std::fwrite(png.data(), 1, png.size(), file.get()) != png.size()) RaiseIOError(errno, path);
  // Buffered bytes may reach the disk only now, so a failure here is a failed write too. release()
  // gives the pointer up first, or it would be closed twice.
  if (std::fclose(file.release()) != 0) RaiseIOError(errno, path);
}
