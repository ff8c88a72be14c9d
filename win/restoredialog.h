// The "Restore To Folder..." dialog of the Win32 window: where the files of the image go and
// how they are written. It only gathers the choices; the window's restore runs with them.
#pragma once

#include <windows.h>

#include <string>

#include "app/choices.h"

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
