/*
 * Carries a window's position, file name, recent images and restore choices between a settings
 * store and the running program. Reading hands the first three to callbacks one by one and puts
 * the rest into the kept values, which writing takes back. The restoreKept flag links the two:
 * finding a stored restore value sets it, and without it writing leaves those values untouched.
 */
#include "app/settings.h"

namespace {

std::string RecentName(int i) { return setting::kRecent + std::to_string(i); }

}  // namespace

void ReadSettings(const TSettingsStore& store, const TWindowPlace& place, TKeptValues& kept) {
  using namespace setting;
  if (store.ValueExists(kWinTop)) place.top(store.ReadInteger(kWinTop));
  if (store.ValueExists(kWinLeft)) place.left(store.ReadInteger(kWinLeft));
  if (store.ValueExists(kFile)) place.file(store.ReadString(kFile));
  // Emptied only after the position and file name were read, so an error raised there leaves the
  // old list.
  kept.recent.clear();
  // Gaps close up: Recent1 and Recent3 alone give two entries, later written as Recent1 and
  // Recent2.
  for (int i = 1; i <= kRecentImages; ++i)
    if (store.ValueExists(RecentName(i))) kept.recent.push_back(store.ReadString(RecentName(i)));
  for (const char* name : {kRestoreFolder, kRestoreMode, kRestoreKeepDates, kRestoreReplace, kRestorePattern})
    kept.restoreKept = kept.restoreKept || store.ValueExists(name);
  RestoreChoices& c = kept.restore;
  if (store.ValueExists(kRestoreFolder)) c.folder = store.ReadString(kRestoreFolder);
  if (store.ValueExists(kRestoreMode)) ModeFromName(store.ReadString(kRestoreMode), c.mode);
  if (store.ValueExists(kRestoreKeepDates)) c.keepDates = store.ReadInteger(kRestoreKeepDates) != 0;
  if (store.ValueExists(kRestoreReplace)) c.replace = store.ReadInteger(kRestoreReplace) != 0;
  if (store.ValueExists(kRestorePattern)) c.pattern = store.ReadString(kRestorePattern);
}

void WriteSettings(TSettingsStore& store, int32_t top, int32_t left, const std::string& file,
                   const TKeptValues& kept) {
  using namespace setting;
  store.WriteInteger(kWinTop, top);
  store.WriteInteger(kWinLeft, left);
  store.WriteString(kFile, file);
  // Only what was used is written: a window whose menus kept nothing leaves the restore's values.
  for (int i = 1; i <= kRecentImages; ++i) {
    // With three entries, Recent1 to Recent3 are written and Recent4 to Recent8 deleted; entries
    // past the eighth are not stored.
    if (static_cast<size_t>(i) <= kept.recent.size())
      store.WriteString(RecentName(i), kept.recent[static_cast<size_t>(i) - 1]);
    else
      store.DeleteValue(RecentName(i));
  }
  if (kept.restoreKept) {
    const RestoreChoices& c = kept.restore;
    store.WriteString(kRestoreFolder, c.folder);
    store.WriteString(kRestoreMode, ModeName(c.mode));
    store.WriteInteger(kRestoreKeepDates, c.keepDates ? 1 : 0);
    store.WriteInteger(kRestoreReplace, c.replace ? 1 : 0);
    store.WriteString(kRestorePattern, c.pattern);
  }
}
