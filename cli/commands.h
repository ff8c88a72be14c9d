// The commands of quelmoray-cli, each in a file of its own (cli/list.cpp, extract.cpp,
// restore.cpp, verify.cpp, mount.cpp) with the function that registers its options (cli/options.h).
#pragma once

#include <string>
#include <vector>

#include "output/restore.h"
#include "output/restoresink.h"
#include "reader/vms.h"

struct ListOptions {
  bool extract = false;
  bool raw = false;
  bool diagnostics = false;
  bool longList = false;
  bool json = false;
  bool full = false;
  bool csv = false;
  TContainer format = TContainer::Auto;
  std::string image;
  std::string member;  // --member: the archive members read ("" all)
  bool rewind = false;  // --rewind
  TSelection selection;
  TSetChoice sets;  // list only
};

// list, and extract when options.extract: exit 0 when the walk completed, 1 on an error.
int RunList(const ListOptions& options);

// verify: reads every image through the block checks and reports what is damaged; exit 0
// when all is whole, 3 when something is damaged, 1 on an error. Of an image of several save
// sets, only the chosen ones. A map that is not empty names the PNG file the blocks of every
// image are drawn into. member (--member) and rewind (--rewind) as TImageWalk takes them.
int RunVerify(TContainer format, const std::vector<std::string>& images, const std::string& member, bool rewind,
              const TSetChoice& sets = {}, const std::string& map = {});

struct TRestoreCommand {
  TRestoreSettings settings;
  std::string dir = ".";
  bool quiet = false;
  bool diagnostics = false;
  bool latest = false;    // only the highest version of each name
  bool selected = false;  // --select or --exclude given: a selection that matches nothing is a problem
  TContainer format = TContainer::Auto;
  std::vector<std::string> images;
  std::string member;  // --member
  bool rewind = false;  // --rewind
};

// restore: every image in turn into one folder; one report line per selected file and a
// totals line. Exit 0 when every selected file was restored whole, 3 when one was skipped or
// damaged, 1 on an error.
int RunRestore(const TRestoreCommand& command);

struct TMountCommand {
  TRestoreMode mode = TRestoreMode::Auto;
  TSetChoice sets;
  bool lowercase = false;
  bool foreground = false;
  bool zeros = false;
  TContainer format = TContainer::Auto;
  std::string image;
  std::string dir;
};

// mount: the image's files as a read-only file system on a folder (mount/), what restore would
// write there; exit 0 once mounted (in the foreground, once unmounted), 1 on an error, 2 for a
// usage error. Where the program was built without FUSE (and on Windows) it says so, exit 1.
int RunMount(const TMountCommand& command);
