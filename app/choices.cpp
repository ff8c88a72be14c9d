/*
 * Turns the plain strings and flags of a restore dialog into the settings a restore takes, with
 * the typed pattern split up by Patterns on the way, and maps modes to their stored names and
 * back.
 */
#include "app/choices.h"

#include "platform/codepage.h"

std::string ModeName(RestoreChoices::Mode mode) { return mode == RestoreChoices::Mode::Binary ? "binary" : "auto"; }

// On false, mode keeps the value it had.
bool ModeFromName(const std::string& name, RestoreChoices::Mode& mode) {
  if (name == "binary") {
    mode = RestoreChoices::Mode::Binary;
  } else if (name == "auto") {
    mode = RestoreChoices::Mode::Auto;
  } else {
    return false;
  }
  return true;
}

std::vector<std::string> Patterns(const std::string& field) {
  constexpr char kSpace[] = " \t\n\v\f\r";
  std::vector<std::string> patterns;
  size_t start = 0;
  for (;;) {
    const size_t comma = field.find(',', start);
    const std::string part = field.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t first = part.find_first_not_of(kSpace);
    // A piece of nothing but white space is dropped: "*.COM, ,*.TXT" gives two patterns, and an
    // empty field gives none.
    if (first != std::string::npos)
      patterns.push_back(Utf8ToWindows1252(part.substr(first, part.find_last_not_of(kSpace) - first + 1)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return patterns;
}

TRestoreSettings RestoreSettings(const RestoreChoices& choices) {
  TRestoreSettings settings;
  settings.mode = choices.mode;
  settings.dates = choices.keepDates;
  settings.overwrite = choices.replace;
  settings.selection = TSelection(Patterns(choices.pattern), {});
  return settings;
}
