// A small image is mapped into memory whole on Linux (platform/posix/file.cpp) rather than read
// into the read-ahead buffers. Another program may cut the file short while it is read: the
// reads must then end as at the file's end, as the reads of a shorter file do, never with the
// SIGBUS that a touch of a mapped page past a file's end raises.
#ifndef _WIN32

#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/file.h"
#include "support/scratch.h"

namespace {

uint8_t ByteAt(size_t i) { return static_cast<uint8_t>(i * 131 + (i >> 12)); }

}  // namespace

TEST(MappedImage, FileCutShortWhileReadEndsAsAtItsEnd) {
  TScratchDir dir;
  const std::string path = dir.Folder() + "image.bck";
  constexpr size_t kSize = TImageFile::kReadAhead + 5 * 4096, kCut = 3 * 4096, kPiece = 4096;
  std::string bytes(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>(ByteAt(i));
  WriteWhole(path, bytes);

  for (const bool view : {false, true}) {
    SCOPED_TRACE(view ? "views" : "exact reads");
    TImageFile file;
    file.Open(path);
    uint8_t piece[kPiece];
    file.ReadExact(piece, kPiece);
    EXPECT_EQ(piece[100], ByteAt(100));
    ASSERT_EQ(truncate(path.c_str(), kCut), 0);
    // The bytes before the cut are as they were; past it, at most the piece under way when the
    // cut is found holds zeros, and the next read ends as at the file's end.
    size_t at = kPiece;
    bool ended = false;
    try {
      for (; at < kSize; at += kPiece) {
        const uint8_t* p = piece;
        if (view) {
          p = file.ReadView(kPiece);
          if (!p) file.ReadExact(piece, kPiece);  // reports the end
        } else {
          file.ReadExact(piece, kPiece);
        }
        const uint8_t seen = p[7];  // a touch of the page, as the reader's would be
        if (at < kCut) {
          EXPECT_EQ(seen, ByteAt(at + 7)) << at;
        }
      }
    } catch (const TIOError& e) {
      ended = true;
      EXPECT_EQ(e.kind, TIOError::Kind::ReadBeyondEnd) << e.what();
    }
    EXPECT_TRUE(ended);
    EXPECT_LE(at, kCut + kPiece);
    WriteWhole(path, bytes);  // whole again for the next round
  }
}

#endif
