// Where the walk's output goes: a sink that gets each file's bytes. Extract's default sink
// appends every text to the file its output name names, as the window always has; restore and
// the benchmark plug in sinks of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"

struct Tfil;
class Tvms;

class TOutputSink {
 public:
  virtual ~TOutputSink() = default;

  // The walk takes data for `file` (fil, after DoFile had its say): a file attribute record
  // was met, or a refused one handed the walk back the last accepted file.
  virtual void Open(const Tfil& file) { (void)file; }
  // Bytes for `file`: Extract's text of one data record, or in data mode the data record's
  // bytes as stored, up to the file's end. Never empty. file.vbn is the record's address:
  // the bytes begin at the file's byte (vbn - 1) * 512. Only records that continue the file
  // come here (Tvms::TakeData, reader/walk.cpp), so in data mode the bytes follow one another without a gap.
  virtual void Write(const Tfil& file, std::string_view bytes) = 0;
  // The walk leaves `file`: before the next Open, and at the walk's normal end.
  virtual void Close(const Tfil& file) { (void)file; }
};

// Each text appended to the file that file.winname names: opened (created when missing, never
// truncated), written and closed within the call, so that every file is complete after each
// data record. A file with an empty winname gets nothing. An output file that is the image
// being read is passed over with a warning (Tvms::DoWarning), and the walk goes on.
class TAppendSink final : public TOutputSink {
 public:
  explicit TAppendSink(Tvms& reader) : reader_(reader) {}
  void Open(const Tfil& file) override;
  void Write(const Tfil& file, std::string_view bytes) override;

 private:
  Tvms& reader_;
  TOutputFolder folder_;
  std::string path_, folder_part_, name_;  // the last winname and its split behind its folder
  bool refused_ = false;  // the current file is the image: nothing more is written to it
};

// The append sink that also tells `written` of every text that goes to a file with an output
// name: the windows count the files that extraction gave text.
class TNotingAppendSink final : public TOutputSink {
 public:
  TNotingAppendSink(Tvms& reader, std::function<void()> written)
      : append_(reader), written_(std::move(written)) {}
  void Open(const Tfil& file) override { append_.Open(file); }
  void Write(const Tfil& file, std::string_view bytes) override;
  void Close(const Tfil& file) override { append_.Close(file); }

 private:
  TAppendSink append_;
  std::function<void()> written_;
};
