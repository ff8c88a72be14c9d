// A reader that keeps every file's bytes in memory, as restore takes them (the walk's data
// mode), with the damage it was told of and which files had data or attributes in which block.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "reader/format/le.h"
#include "reader/blocks.h"
#include "reader/format/layout.h"
#include "reader/vms.h"

class TKeeper : public Tvms, public TOutputSink {
 public:
  using Tvms::Tvms;

  void DoDamage(const TDamage& d) override { damage.push_back(d.text); }
  void DoMessage(const std::string& text) override { messages.push_back(text); }
  void DoFile() override { blocksOf[fil.vmsname].insert(Number()); }
  void Open(const Tfil& file) override { files[file.vmsname]; }
  void Write(const Tfil& file, std::string_view bytes) override {
    files[file.vmsname].append(bytes);
    blocksOf[file.vmsname].insert(Number());
    vbns[file.vmsname].push_back(file.vbn);
  }

  // Walks the whole image in data mode, repair and the way back on or off; an error that
  // ends the walk is kept in error.
  void Run(bool repair) {
    TWalkOptions options;
    options.mode = TWalkMode::Data;
    options.sink = this;
    options.repair = repair;
    options.resync = repair;
    try {
      Walk(options);
    } catch (const TError& e) {
      error = e.what();
    }
  }

  // Every problem (with its files) and damage line as one text.
  std::string Told() const {
    std::string all;
    for (const TBlockProblem& p : Blocks().Problems()) {
      all += ProblemText(p) + ":";
      for (const std::string& f : p.files) all += " " + f;
      all += "\n";
    }
    for (const std::string& d : damage) all += d + "\n";
    return all;
  }

  std::map<std::string, std::string> files;
  std::map<std::string, std::set<uint32_t>> blocksOf;
  std::map<std::string, std::vector<uint32_t>> vbns;  // the address of each write
  std::vector<std::string> damage;
  std::vector<std::string> messages;
  std::string error;

 private:
  uint32_t Number() const { return le::U32(blockhdr.data() + layout::kBlockNumberOffset); }
};
