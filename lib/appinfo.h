// The program's knowledge of itself: its own path and base name, and the version texts of its
// file. Set once at start-up by LibStart, before the window exists, and kept until LibEnd.
#pragma once

#include <memory>
#include <string>

// The version texts of a program file. Texts are Windows-1252 bytes.
class TAppInfo {
 public:
  // lang "0409", every other field empty.
  TAppInfo();

  // Fills the ten values from the version information of `filename`, from the string table
  // named by `lang` followed by "04E4". A file without version information leaves the values
  // as they were; a key the table lacks gives an empty text.
  void ReadInfo();

  std::string lang;      // language part of the string table's name, four hexadecimal digits
  std::string filename;  // file whose version information is read
  std::string CompanyName;
  std::string FileDescription;
  std::string FileVersion;
  std::string InternalName;
  std::string LegalCopyright;
  std::string LegalTradeMarks;
  std::string OriginalFilename;
  std::string ProductName;
  std::string ProductVersion;
  std::string Comments;
};

// Full path of the running program's file.
extern std::string AppPath;
// File name of the running program by AppNameFor; names the settings.
extern std::string AppName;
// Version texts of the running program, read from AppPath with lang "041D".
extern std::unique_ptr<TAppInfo> AppInfo;

// The base name for a program path: its file name (everything after the last "/", on Windows
// after the last "\", ":" or "/"), less 12
// characters from its first "." (or all that follow when fewer remain). So tool.exe and
// tool.old.exe give tool, a.b.c.d.e.f.g.exe gives a.exe, and a name without "." stays whole.
std::string AppNameFor(const std::string& path);

// Sets AppPath, AppName and AppInfo for the running program. Runs once, before anything else.
void LibStart();
// Frees AppInfo and clears it. Runs once, after the main window is gone.
void LibEnd();

// Runs LibStart when made and LibEnd when it goes: the program entry holds one, so that Lib ends
// however the entry is left.
struct TLibScope {
  TLibScope() { LibStart(); }
  ~TLibScope() { LibEnd(); }
  TLibScope(const TLibScope&) = delete;
  TLibScope& operator=(const TLibScope&) = delete;
};
