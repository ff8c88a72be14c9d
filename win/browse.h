// The browse window on Windows, in plain Win32: the same window as the Qt one over the same
// listing (app/listing.h). A tree view of the save sets and their folders; a virtual list view
// of the files (the rows are TListingView's, asked for as they are painted) that sorts by a
// click on a column's header; a filter edit (VMS wildcards or plain text); the preview of the
// current file as text; the block map painted with GDI, a block's files shown under it when
// the pointer rests on the block; Restore Selected... through the restore dialog; a progress
// bar and "Stop" in the status bar while a run goes, the run's last line after it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app/blockmap.h"
#include "app/listing.h"
#include "win/restoredialog.h"

// Control identifiers of the browse window, also how tests find them (GetDlgItem).
enum TBrowseControlId : int {
  kBWtree = 401,
  kBWfilter,
  kBWlist,
  kBWpreview,
  kBWmap,
  kBWblock,  // the block pointed at or clicked, and its files
  kBWstatus,
  kBWprogress,
  kBWstop,
  // Menu entries.
  kBWmenuBrowse = 421,
  kBWmenuClose,
  kBWmenuRestore,
  kBWmenuVerify,
};

class TBrowseWin {
 public:
  // Creates the window at the size and place the settings keep (hidden until shown).
  TBrowseWin();
  ~TBrowseWin();
  TBrowseWin(const TBrowseWin&) = delete;
  TBrowseWin& operator=(const TBrowseWin&) = delete;

  HWND handle = nullptr;
  HWND Tree = nullptr, Filter = nullptr, List = nullptr, Preview = nullptr, Map = nullptr, Block = nullptr;
  HWND Status = nullptr, Progress = nullptr, Stop = nullptr;
  // Destroying the window ends the message loop (the program was started on an image).
  bool endsProgram = false;
  // Deleted when its window is destroyed (a window opened from the classic window's menu).
  bool ownsItself = false;
  HACCEL accelerators = nullptr;

  // Reads the image into the window; false when it could not be read (the status bar and the
  // error box say why).
  bool Open(const std::wstring& image);
  // The files selected in the list (indexes into the listing), in the list's order.
  std::vector<uint32_t> Selected() const;
  // Sorts by a column, as a click on its header does (a second click the other way).
  void SortBy(TColumn column, bool descending);
  void ShowPreview();  // the current file in the preview
  // Restores the files into choices.folder; the status bar gets the totals. False on an error.
  bool RestoreFiles(const std::vector<uint32_t>& files, const RestoreChoices& choices);
  void RestoreSelectedClick();
  void VerifyClick();
  void BrowseClick();
  // The text of the block at a point of the map's client area, empty where there is none.
  std::wstring BlockAt(int x, int y) const;

  const TListing& Listing() const { return listing_; }
  const TBlockMap& BlockMap() const { return map_; }
  const TListingView& View() const { return view_; }
  std::wstring StatusText() const;
  bool Running() const { return running_; }

  // Takes a message of the thread's loop meant for a browse window: its shortcuts and its
  // dialog navigation (Tab). True when it was taken.
  static bool TranslateMessageFor(MSG& msg);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  static LRESULT CALLBACK MapProc(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  LRESULT Notify(NMHDR* header);
  void Layout();
  void FillTree();
  void ShowFolder();
  void PaintMap(HDC dc, const RECT& area);
  bool Operate(const std::function<void()>& work);
  TListingTick Tick();
  void End(const std::wstring& line);

  std::wstring image_;
  TListing listing_;
  TListingView view_;
  TBlockMap map_;
  RestoreChoices choices_;
  std::wstring cell_;  // the text the list view asked for last
  HFONT font_ = nullptr, fixed_ = nullptr;
  ULONGLONG ticked_ = 0;
  bool running_ = false, stopWanted_ = false, closeWanted_ = false;
};

// The file dialog's filters for images: "All supported files" first.
extern const wchar_t kImageFilters[];
