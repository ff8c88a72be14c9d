// One restore as both front ends run it: every image in turn into one output folder, a file
// that one volume ends in going on in the next, the report line of each selected file and the
// totals. The front ends print the lines; nothing here prints.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/restoresink.h"
#include "reader/vms.h"

// The report line of one outcome in three parts, so that each front end shows the stored name
// its own way: `head` ("restored ", "folder   ", "skipped  ", "damaged  "), the stored name as
// it is (Windows-1252), and `tail`, UTF-8 (" -> PATH (N bytes, text)", ...). An existing file
// left alone ends in "exists (HINT)", the hint saying how the front end replaces it.
struct TRestoreLine {
  std::string head;
  std::string name;
  std::string tail;
};
TRestoreLine RestoreLine(const TRestoreOutcome& outcome, const std::string& existsHint);

// What became of the files of a restore.
struct TRestoreTotals {
  uint64_t files = 0, restored = 0, text = 0, binary = 0, folders = 0, skipped = 0, damaged = 0;
  bool cut = false;  // an image ended inside a block: what it held behind is not known

  void Count(const TRestoreOutcome& outcome);
  // "342 files: 339 restored (294 text, 45 binary), 3 folders, 0 skipped, 0 damaged".
  std::string Line() const;
  bool Problems() const { return skipped != 0 || damaged != 0 || cut; }
};

class TRestoreRun {
 public:
  // Opens the reader of one image; the front end's subclass of Tvms, with its reports.
  using Open = std::function<std::unique_ptr<Tvms>(const std::string& image)>;

  // report gets every selected file's outcome, counted in Totals() before the call.
  TRestoreRun(const TRestoreSettings& settings, TRestoreSink::Report report);

  // The account of each image's damage (DamageLines of app/verifyrun.h, the lines verify
  // prints), given line by line once the image's walk has ended, by an error or a stop too.
  using Findings = std::function<void(const std::string& image, const std::string& line)>;
  void TellFindings(Findings findings) { findings_ = std::move(findings); }

  // Restores images in turn into the folder dir (created when missing), walking each with
  // repair and the way back after lost bytes on. A walk that ends on the reader's stop ends
  // the restore there: the file being written is completed as far as it came, and the
  // images behind it are not read. Returns false when stopped so. Errors (TError) end the
  // restore; Current() then names the image being read, and files made so far stay.
  bool Run(const std::string& dir, const std::vector<std::string>& images, const Open& open);
  // The same over images that come one after the other (an archive's members): next opens the
  // reader of the next one and names it in `image`, or returns null when none is left; no
  // output replaces a file that `images` names. An image in which the walk met no block of a
  // save set ends the restore with "No save set on the image".
  using Next = std::function<std::unique_ptr<Tvms>(std::string& image)>;
  bool RunEach(const std::string& dir, const std::vector<std::string>& images, const Next& next);

  const TRestoreTotals& Totals() const { return totals_; }
  // Every selected file of every image came back whole: none damaged or skipped, and no block
  // lost that might have held a file the restore never met (its attribute record with it).
  bool Whole() const { return !totals_.Problems() && !atRisk_; }
  // The image the restore is at (the one an error that carries no path of its own is about).
  const std::string& Current() const { return current_; }

 private:
  const TRestoreSettings& settings_;
  TRestoreSink::Report report_;
  TRestoreTotals totals_;
  Findings findings_;
  bool atRisk_ = false;
  std::string current_;
};
