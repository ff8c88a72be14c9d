// Writes the fuzz target's seed inputs with the project's save-set writer: a few small tape
// images that between them hold every kind of record and label the reader knows, a raw save
// set, and a SIMH tape image. scripts/fuzz-seeds runs it into fuzz/seeds/.
// Usage: quelmoray_fuzz_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "support/tapewriter.h"

namespace {

using tw::Bytes;

// A SIMH tape image of the standard framing around a raw save set: each record a 32-bit
// length, its bytes, a pad byte after an odd length and the length again; a tape mark is a
// length of 0; the end-of-medium mark 0xFFFFFFFF ends the tape.
Bytes Simh(const Bytes& raw, uint32_t blocksize) {
  Bytes out;
  auto record = [&](const Bytes& r) {
    tw::PutLong(out, static_cast<uint32_t>(r.size()));
    tw::PutBytes(out, r);
    if (r.size() & 1) tw::PutByte(out, 0);
    tw::PutLong(out, static_cast<uint32_t>(r.size()));
  };
  auto mark = [&] { tw::PutLong(out, 0); };
  record(tw::Vol1Label("SIMH01"));
  record(tw::Hdr1Label("SIMH.BCK"));
  record(tw::Hdr2Label(blocksize));
  mark();
  for (size_t at = 0; at + blocksize <= raw.size(); at += blocksize)
    record(Bytes(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + blocksize)));
  mark();
  record(tw::Eof1Label("SIMH.BCK"));
  mark();
  mark();
  tw::PutLong(out, 0xFFFFFFFF);
  return out;
}

std::vector<std::string> Lines(int n, int longest) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back(std::string(static_cast<size_t>((i * 29) % (longest + 1)), 'a' + i % 26));
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quelmoray_fuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";

  // Two files, standard labels.
  tw::SaveSet small("SMALL.BCK", 2048);
  small.AddRecords("[USER]LOGIN.COM;3", {"$ SET NOON", "", "$ EXIT"}).AddFile("[USER]NOTES.LIS;1", 5, tw::Text("a\nbc\n"));
  tw::WriteFile(dir + "tape-small.mtd", small.TapeImage());

  // Every record format, records that run from one data record into the next, names that the
  // name rule bends, an XOR group.
  tw::SaveSet mixed("MIXED.BCK", 2048);
  mixed.XorGroup(2)
      .AddRecords("[A.B]LONG.TXT;12", Lines(20, 900))
      .AddRecords("[A]VFC.DAT;1", {std::string("\x01\x8D", 2) + "x", std::string("\0\0", 2)}, 3)
      .AddFile("[A]STREAM.TXT;1", 4, tw::Text(std::string("one\r\ntwo\0\r\n", 11)))
      .AddFile("[A]FIXED.BIN;1", 1, Bytes(600, 0x5A))
      .AddRecords("[A]R\xC9SUM\xC9.TXT;1", {"caf\xE9"})
      .AddRecords("[A]NOTYPE;7", {"n"})
      .AddRecords("X", {"short name"});
  tw::WriteFile(dir + "tape-mixed.mtd", mixed.TapeImage());

  // A lead record, a block that draws "Bad block size", a refused attribute record, a record
  // of type 0 with a size, a record running past its block, then a second save set.
  tw::Tape odd;
  odd.Lead().Vol1("ODD").Hdr1("ODD.BCK").Hdr2(1024).Mark();
  odd.Data(tw::Block(1024)
               .Add(tw::SummaryRecord(tw::StandardSummary("ODD.BCK", 1024)))
               .Add(tw::FileRecord(tw::StandardFile("[O]A.TXT;1", {})))
               .Add(tw::DataRecord(tw::VariableRecords({"abc", "de"}))));
  odd.Data(tw::Block(2048).Add(tw::FileRecord(tw::Attributes(0, 0).End())).Add(tw::EmptyRecord(40)));
  odd.Data(tw::Block(1024).Add(tw::Record(4, tw::Text("zz"), 60000)));
  odd.Mark().Eof1("ODD.BCK").Mark();
  odd.Raw(small.TapeImage());
  odd.Write(dir + "tape-odd.mtd");

  // Stops in the middle of a data block.
  const Bytes whole = small.TapeImage();
  tw::WriteFile(dir + "tape-cut.mtd", Bytes(whole.begin(), whole.begin() + 400));

  // The other two containers.
  tw::SaveSet raw("RAW.BCK", 2048);
  raw.AddRecords("[R]ONE.TXT;1", Lines(12, 300)).AddFile("[R]TWO.LIS;1", 5, tw::Text("x\ny\n"));
  tw::WriteFile(dir + "raw.bck", raw.Raw());
  tw::WriteFile(dir + "simh.tap", Simh(raw.Raw(), 2048));
  return 0;
}
