// The walk's options: what becomes of data records, where output goes, and how damaged save
// sets are read (Tvms::Walk, reader/walk.cpp).
#pragma once

#include <string>
#include <vector>

#include "output/output.h"

struct Tfil;
struct TSetShape;

// The save sets a walk reads of an image that holds several: each wanted text is a set's
// name (the set name its blocks carry or its HDR1 label's file identifier, case-insensitive)
// or its position on the image from 1. No wanted text: every set.
struct TSetChoice {
  std::vector<std::string> wanted;
  bool Chosen(const TSetShape& set) const;
};

// What a walk does with data records.
enum class TWalkMode {
  List,     // passes them over
  Extract,  // writes their text (Tvms::WriteData) to the sink
  Data,     // hands their bytes, up to the file's end, to the sink as stored
};

struct TWalkOptions {
  TWalkMode mode = TWalkMode::List;
  TOutputSink* sink = nullptr;  // null: a TAppendSink
  // Damaged save sets: rebuild a bad or missing block from its XOR group (blocks are then
  // held back by group, at most the group size times the block size), and find the way back
  // to the next block after lost or added bytes, reporting files whose data end early. list
  // and extract walk without them; verify and restore with both.
  bool repair = false;
  bool resync = false;
  // The file the previous volume of a multi-volume save set ended in, unfinished: when the
  // walk's first file attribute record is that file again (same name and file ID), as BACKUP
  // writes it at the start of the next volume, its data go on from where they stopped.
  const Tfil* resume = nullptr;
  // The save sets whose records are walked; null: every set. Blocks of the others are read
  // and checked all the same.
  const TSetChoice* sets = nullptr;
};
