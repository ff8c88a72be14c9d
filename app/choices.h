// The choices of one restore as both windows' dialogs gather them and both settings stores
// keep them, in plain strings: the folder as a file name (UTF-8), the pattern as typed (UTF-8).
#pragma once

#include <string>
#include <vector>

#include "output/restoresink.h"

struct RestoreChoices {
  using Mode = TRestoreMode;  // Auto: text files made text files (line ends); Binary: bytes as stored
  std::string folder;         // the folder the files are restored into; created when missing
  Mode mode = Mode::Auto;
  bool keepDates = true;  // the files get the dates the save set gives them
  bool replace = false;   // an existing file of the same name is replaced (else it is kept)
  std::string pattern;    // VMS names the restore selects, e.g. [USER...]*.COM; empty: every file

  bool operator==(const RestoreChoices&) const = default;
};

// The mode's name in the settings: "binary" or "auto".
std::string ModeName(RestoreChoices::Mode mode);
// The mode a stored name gives; false for a name that is neither (names are exact).
bool ModeFromName(const std::string& name, RestoreChoices::Mode& mode);

// The restore's patterns: the dialog's field holds one or more VMS names, separated by commas
// as in a BACKUP command ([A]*.COM, *.TXT), each trimmed of white space and converted to
// Windows-1252, the code page of stored names (a character it lacks becomes "?", which selects
// nothing); an empty field selects every file.
std::vector<std::string> Patterns(const std::string& field);

// The restore's settings from the choices.
TRestoreSettings RestoreSettings(const RestoreChoices& choices);
