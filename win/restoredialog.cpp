/*
 * Builds and runs a modal dialog from a template held in memory. AskRestoreChoices keeps a
 * TDialogState on its stack and passes its address with WM_INITDIALOG; DialogProc stores it in
 * DWLP_USER for later messages and has Build make the controls. Read turns the controls back into
 * choices when OK is accepted, so Cancel leaves the caller's choices as they were.
 */
#include "win/restoredialog.h"

#include <shlobj.h>

#include <cstdint>
#include <cstring>

#include "platform/win32/wide.h"
#include "win/window.h"

void (*RestoreDialogShown)(HWND dialog) = nullptr;

namespace {

// A choice's text (UTF-8) as the controls show it.
std::wstring Wide(const std::string& text) {
  std::wstring wide;
  // Text that Widen refuses is taken byte by byte as Windows-1252.
  if (!win32::Widen(text, wide)) wide = FromAnsi(text);
  return wide;
}

// Laid out in pixels, as the window: the client area is kWidth by kHeight.
constexpr int kWidth = 460;
// The lowest row, the buttons at 190 with a height of 26, ends at 216 and leaves 8 pixels; Cancel
// ends at 375 + 75 = 450, 10 short of kWidth. A new row needs a greater height here.
constexpr int kHeight = 224;

// Owns neither member: both belong to AskRestoreChoices or its caller and outlast the modal call.
struct TDialogState {
  RestoreChoices* choices;
  HFONT font;
};

// A child window has no menu, so the HMENU argument carries its id; -1 marks labels and the frame,
// which are not looked up.
HWND Add(HWND dialog, HFONT font, const wchar_t* kind, DWORD exStyle, DWORD style, int id, int left, int top,
         int width, int height, const wchar_t* text) {
  const HWND control =
      CreateWindowExW(exStyle, kind, text, WS_CHILD | WS_VISIBLE | style, left, top, width, height, dialog,
                      reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), GetModuleHandleW(nullptr), nullptr);
  // The control keeps the handle, not a copy, so the font must live until the dialog is gone.
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

void Build(HWND dialog, const TDialogState& state) {
  const RestoreChoices& c = *state.choices;
  const HFONT f = state.font;
  SetWindowTextW(dialog, L"Restore To Folder");
  RECT outer{0, 0, kWidth, kHeight};
  // Grows the client size by the frame and caption. Left and top turn negative: with 3 pixels a
  // side, left is -3 and right 463, so the width is 466.
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  // In focus order: the folder and Browse, the mode, the two boxes, the pattern, OK, Cancel.
  Add(dialog, f, L"STATIC", 0, SS_LEFT, -1, 10, 13, 56, 13, L"&Folder:");
  Add(dialog, f, L"EDIT", WS_EX_CLIENTEDGE, WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL, kRDfolder, 70, 10, 290, 21,
      Wide(c.folder).c_str());
  Add(dialog, f, L"BUTTON", 0, WS_TABSTOP | BS_PUSHBUTTON, kRDbrowse, 366, 8, 84, 25, L"&Browse...");
  Add(dialog, f, L"BUTTON", 0, BS_GROUPBOX | WS_GROUP, -1, 10, 40, 440, 62, L"Files");
  Add(dialog, f, L"BUTTON", 0, WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, kRDbinary, 20, 58, 420, 17,
      L"All files as they are (&binary)");
  // Without WS_GROUP this button joins the group begun by the one before; the next check box's
  // WS_GROUP ends it. The arrow keys and the automatic unchecking rely on that.
  Add(dialog, f, L"BUTTON", 0, BS_AUTORADIOBUTTON, kRDauto, 20, 78, 420, 17,
      L"&Text files made text, the others as they are (auto)");
  Add(dialog, f, L"BUTTON", 0, WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, kRDdates, 10, 110, 300, 17,
      L"Keep the files' &dates");
  Add(dialog, f, L"BUTTON", 0, WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, kRDreplace, 10, 132, 300, 17,
      L"&Replace existing files");
  Add(dialog, f, L"STATIC", 0, SS_LEFT | WS_GROUP, -1, 10, 161, 56, 13, L"&Select:");
  Add(dialog, f, L"EDIT", WS_EX_CLIENTEDGE, WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL, kRDpattern, 70, 158, 380, 21,
      Wide(c.pattern).c_str());
  Add(dialog, f, L"BUTTON", 0, WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, IDOK, 290, 190, 75, 26, L"Restore");
  Add(dialog, f, L"BUTTON", 0, WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, 375, 190, 75, 26, L"Cancel");

  // Clears the whole id range before checking one, so kRDbinary and kRDauto (303 and 304) must
  // stay adjacent.
  CheckRadioButton(dialog, kRDbinary, kRDauto, c.mode == RestoreChoices::Mode::Binary ? kRDbinary : kRDauto);
  CheckDlgButton(dialog, kRDdates, c.keepDates ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, kRDreplace, c.replace ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(GetDlgItem(dialog, IDOK), !c.folder.empty());
}

// Starts from a fresh RestoreChoices, so a field without a control here would come back with its
// default.
RestoreChoices Read(HWND dialog) {
  RestoreChoices c;
  c.folder = win32::Narrow(TextOf(GetDlgItem(dialog, kRDfolder)));
  c.mode = IsDlgButtonChecked(dialog, kRDbinary) == BST_CHECKED ? RestoreChoices::Mode::Binary
                                                                 : RestoreChoices::Mode::Auto;
  c.keepDates = IsDlgButtonChecked(dialog, kRDdates) == BST_CHECKED;
  c.replace = IsDlgButtonChecked(dialog, kRDreplace) == BST_CHECKED;
  c.pattern = win32::Narrow(TextOf(GetDlgItem(dialog, kRDpattern)));
  return c;
}

// The folder dialog starts at the folder typed so far.
int CALLBACK BrowseStart(HWND browser, UINT message, LPARAM, LPARAM start) {
  // TRUE says that the last argument is a path string, not an item list.
  if (message == BFFM_INITIALIZED) SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, start);
  return 0;
}

void Browse(HWND dialog) {
  const std::wstring start = TextOf(GetDlgItem(dialog, kRDfolder));
  BROWSEINFOW ask{};
  ask.hwndOwner = dialog;
  ask.lpszTitle = L"Restore To Folder";
  ask.ulFlags = BIF_RETURNONLYFSDIRS;
  ask.lpfn = BrowseStart;
  ask.lParam = reinterpret_cast<LPARAM>(start.c_str());
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&ask);
  if (chosen == nullptr) return;
  wchar_t path[MAX_PATH] = {};
  // Setting the text raises EN_CHANGE, which updates the OK button as typing does.
  if (SHGetPathFromIDListW(chosen, path)) SetDlgItemTextW(dialog, kRDfolder, path);
  // The item list belongs to the caller and is freed even when it yields no path.
  CoTaskMemFree(chosen);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
  // Null until WM_INITDIALOG has stored it; of the commands, only IDOK uses it.
  auto* state = reinterpret_cast<TDialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, l);
      Build(dialog, *reinterpret_cast<TDialogState*>(l));
      if (RestoreDialogShown != nullptr) RestoreDialogShown(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(w)) {
        case kRDfolder:
          if (HIWORD(w) == EN_CHANGE)
            EnableWindow(GetDlgItem(dialog, IDOK), GetWindowTextLengthW(GetDlgItem(dialog, kRDfolder)) > 0);
          return TRUE;
        case kRDbrowse:
          if (HIWORD(w) == BN_CLICKED) Browse(dialog);
          return TRUE;
        case IDOK:
          // Enter in an edit presses the default button even while it is disabled.
          if (GetWindowTextLengthW(GetDlgItem(dialog, kRDfolder)) == 0) return TRUE;
          *state->choices = Read(dialog);
          EndDialog(dialog, IDOK);
          return TRUE;
        // Esc and the caption's close button arrive here too.
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

bool AskRestoreChoices(HWND owner, RestoreChoices& choices) {
  // An empty template: a modal frame with a caption, centred on its owner; the controls are
  // made in WM_INITDIALOG.
  alignas(DWORD) WORD data[32] = {};
  DLGTEMPLATE head{};
  head.style = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  head.cx = 100;
  head.cy = 50;
  // The header takes 18 of the 64 zeroed bytes; the next three zero words stand for menu, class
  // and title.
  std::memcpy(data, &head, sizeof head);  // then no menu, the standard class and no title
  const HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
  TDialogState state{&choices, font};
  const INT_PTR result =
      DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(data), owner, DialogProc,
                              reinterpret_cast<LPARAM>(&state));
  DeleteObject(font);
  // A dialog that could not be made gives 0 or -1, which counts as not accepted.
  return result == IDOK;
}
