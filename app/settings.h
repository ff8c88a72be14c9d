// The values a window keeps between runs, one table of names for both settings stores (the
// QSettings file of the Qt window, the registry key of the Win32 window), and the order in
// which the create and destroy handlers read and write them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/choices.h"

// The names of the values. Recent1 ... Recent8 are the recent images, Recent1 the latest.
namespace setting {
inline constexpr char kWinTop[] = "WinTop";
inline constexpr char kWinLeft[] = "WinLeft";
inline constexpr char kFile[] = "File";
inline constexpr char kRecent[] = "Recent";
inline constexpr char kRestoreFolder[] = "RestoreFolder";
inline constexpr char kRestoreMode[] = "RestoreMode";
inline constexpr char kRestoreKeepDates[] = "RestoreKeepDates";
inline constexpr char kRestoreReplace[] = "RestoreReplace";
inline constexpr char kRestorePattern[] = "RestorePattern";
}  // namespace setting

// How many images File > Open Recent keeps.
inline constexpr int kRecentImages = 8;

// An open key of a settings store, with the failures of the classic registry class (each
// store raises its own TRegistryError). Names are ASCII; texts UTF-8.
class TSettingsStore {
 public:
  virtual ~TSettingsStore() = default;
  virtual bool ValueExists(const std::string& name) const = 0;
  virtual int32_t ReadInteger(const std::string& name) const = 0;
  virtual std::string ReadString(const std::string& name) const = 0;
  virtual void WriteInteger(const std::string& name, int32_t value) = 0;
  virtual void WriteString(const std::string& name, const std::string& value) = 0;
  virtual void DeleteValue(const std::string& name) = 0;
};

// What the menus keep: the recent images (the latest first) and the last restore's choices.
struct TKeptValues {
  std::vector<std::string> recent;
  RestoreChoices restore;
  bool restoreKept = false;  // restore came from the store or the dialog: written at exit
};

// The window's side of the values applied as they are read.
struct TWindowPlace {
  std::function<void(int32_t)> top, left;
  std::function<void(const std::string&)> file;
};

// Applies each value the store holds as it stands, in this order: WinTop, WinLeft, File, the
// recent images, the restore's choices (a value missing keeps its default; a mode that is
// neither name is the default mode). The first value that cannot be read raises its error and
// ends the reading: what came before it stands.
void ReadSettings(const TSettingsStore& store, const TWindowPlace& place, TKeptValues& kept);

// Writes the position, the image file name and the recent images back (entries behind the last
// removed); the restore's choices only when kept.
void WriteSettings(TSettingsStore& store, int32_t top, int32_t left, const std::string& file,
                   const TKeptValues& kept);
