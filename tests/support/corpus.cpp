/*
 * Reads save sets straight from their bytes, so that tests have an answer to hold the reader
 * against. SaveSets picks files by what IsSaveSet finds in their first header. StoredFiles then
 * walks one set block by block and record by record, and StoredRecords splits the data of one such
 * file. StoredFiles needs the nonzero block size that IsSaveSet checks, since its loop advances by
 * it.
 */
#include "support/corpus.h"

#include <algorithm>

namespace fs = std::filesystem;

bool IsSaveSet(const tw::Bytes& raw) {
  if (raw.size() < 256 || tw::GetWord(raw, 0) != 256) return false;
  const uint32_t size = tw::RawBlockSize(raw);
  return size >= 2048 && size <= 65535 && raw.size() >= size;
}

std::vector<fs::path> SaveSets(const fs::path& folder) {
  std::vector<fs::path> sets;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && IsSaveSet(tw::ReadFile(e.path().string()))) sets.push_back(e.path());
  std::sort(sets.begin(), sets.end());
  return sets;
}

// BACKUP writes each file's data in records of whole 512-byte blocks, each record's header
// giving the number of its first block at offset 8.
std::vector<StoredFile> StoredFiles(const tw::Bytes& raw) {
  std::vector<StoredFile> files;
  const uint32_t bs = tw::RawBlockSize(raw);
  for (size_t b = 0; b + bs <= raw.size(); b += bs) {
    if (tw::GetWord(raw, b + 6) == tw::kApplicXor) continue;
    size_t at = b + 256;
    while (at + 16 <= b + bs) {
      const uint16_t size = tw::GetWord(raw, at), type = tw::GetWord(raw, at + 2);
      const uint32_t vbn = tw::GetLong(raw, at + 8);
      const size_t body = at + 16;
      // An empty record moves on by its 16-byte header alone, whatever its size field says.
      at = type == tw::kRecEmpty ? body : body + size;
      if (at > b + bs) break;
      if (type == tw::kRecFile) {
        StoredFile f;
        for (size_t e = body + 2; e + 4 <= body + size;) {
          const uint16_t vsize = tw::GetWord(raw, e), etype = tw::GetWord(raw, e + 2);
          const size_t v = e + 4;
          if (etype == tw::kSumEnd) break;
          if (etype == tw::kFileName) f.vmsname.assign(raw.begin() + v, raw.begin() + std::min(v + vsize, body + size));
          if (etype == 51) f.characteristics = tw::GetLong(raw, v);
          if (etype == tw::kFileRecordAttributes) {
            f.fmt = raw[v];
            f.att = raw[v + 1];
            const uint32_t blocks = (uint32_t{tw::GetWord(raw, v + 8)} << 16) | tw::GetWord(raw, v + 10);
            // The end entry names the block after the last full one and the bytes used in it:
            // blocks 3 and 100 bytes give 3 * 512 - 512 + 100 = 1124.
            const int64_t end = int64_t{blocks} * 512 - 512 + tw::GetWord(raw, v + 12);
            f.end = end > 0 ? static_cast<uint64_t>(end) : 0;
          }
          e = v + vsize;
        }
        files.push_back(f);
      } else if (type == tw::kRecData && !files.empty() && vbn > 0) {
        std::string& data = files.back().data;
        const size_t pos = size_t{vbn - 1} * 512;
        // Records may leave gaps: a first record at VBN 3 goes to offset 1024, and the resize
        // fills what lies before it with zeros.
        if (data.size() < pos + size) data.resize(pos + size);
        std::copy(raw.begin() + body, raw.begin() + body + size, data.begin() + pos);
      }
    }
  }
  return files;
}

std::vector<std::string> StoredRecords(const StoredFile& f, bool& cut) {
  const std::string d = f.data.substr(0, f.end);
  std::vector<std::string> records;
  cut = false;
  size_t p = 0;
  while (p + 1 < d.size()) {
    const size_t n = static_cast<uint8_t>(d[p]) | (static_cast<uint8_t>(d[p + 1]) << 8);
    if (n == 0xFFFF) {
      // On to the next 512-byte boundary: from 700 to 1024.
      p = (p / 512 + 1) * 512;
      continue;
    }
    records.push_back(d.substr(p + 2, n));
    if (p + 2 + n > d.size()) {
      cut = true;
      break;
    }
    // A record of 5 bytes takes 8: the count, the bytes and the pad.
    p += 2 + n + (n & 1);
  }
  return records;
}
