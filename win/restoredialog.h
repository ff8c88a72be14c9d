// The "Restore To Folder..." dialog of the Win32 window: where the files of the image go and
// how they are written. It only gathers the choices; the window's restore runs with them.
#pragma once

#include <windows.h>

#include <string>

// The choices of one restore.
struct RestoreChoices {
  enum class Mode {
    Binary,  // every file's data as it is stored
    Auto,    // files of text records made text files (line ends), every other file as it is
  };
  std::wstring folder;  // the folder the files are restored into; created when missing
  Mode mode = Mode::Auto;
  bool keepDates = true;  // the files get the dates the save set gives them
  bool replace = false;   // an existing file of the same name is replaced (else it is kept)
  std::wstring pattern;   // VMS names the restore selects, e.g. [USER...]*.COM; empty: every file

  bool operator==(const RestoreChoices&) const = default;
};

// The mode's name in the settings: "binary" or "auto".
std::wstring ModeName(RestoreChoices::Mode mode);
// The mode a stored name gives; false for a name that is neither.
bool ModeFromName(const std::wstring& name, RestoreChoices::Mode& mode);

// The dialog's controls, also how tests find them (GetDlgItem); OK and Cancel are IDOK and
// IDCANCEL.
enum TRestoreControlId : int {
  kRDfolder = 301,
  kRDbrowse,
  kRDbinary,
  kRDauto,
  kRDdates,
  kRDreplace,
  kRDpattern,
};

// Shows the modal dialog owned by `owner` with `choices`; on OK (enabled while the folder is
// not empty) `choices` takes the controls' values and the result is true.
bool AskRestoreChoices(HWND owner, RestoreChoices& choices);

// Called with the dialog once its controls stand, before it takes input; null but in tests,
// which drive the dialog through its messages from here.
extern void (*RestoreDialogShown)(HWND dialog);
