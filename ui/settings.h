// The per-user store of the values kept between runs, with the operations of the Windows
// registry class that the window's create and destroy handlers use.
//
// A key "\Software\<organisation>\<application>" below HKEY_CURRENT_USER is the QSettings
// store of that organisation and application in the user's scope: on Linux the INI file
// <organisation>/<application>.conf in the user's configuration folder ($XDG_CONFIG_HOME,
// by default ~/.config). Only that file is read: the organisation-wide and system-wide files
// that QSettings would otherwise fall back on are not, as a registry key has no such fallbacks.
//
// The INI file keeps every value as text, so the kind of a value is what its text reads as:
// "WinTop=220" is an integer; "WinTop=abc" or "WinTop=1.5" is not. A text that QSettings reads
// as a list ("File=a, b", written only by hand: QSettings quotes such a text) or as binary
// ("@ByteArray(...)") is not a text.
#pragma once

#include <QSettings>
#include <QString>
#include <cstdint>
#include <memory>

#include "platform/errors.h"

// A value of the store that cannot be read or written; the message names the value.
class TRegistryError : public TError {
 public:
  using TError::TError;
};

// The key of the program's settings: "\Software\Velmorak\" followed by AppName.
QString SettingsKey();

class TRegistry {
 public:
  // The root of every key: only the current user's store (HKEY_CURRENT_USER) is kept.
  QSettings::Scope RootKey = QSettings::UserScope;

  // Opens `key` ("\Software\<organisation>\<application>", the leading "\" optional).
  // With CanCreate the key is created when missing: its folder and an empty file. True when
  // the key is open and can be read and written; false, with nothing open, when the key does
  // not have that form, is missing and may not be created, cannot be created, cannot be
  // written (the file or its folder is read-only, or is no file), or cannot be read as a
  // store (a file that QSettings finds malformed is left as it is: it is never written over).
  bool OpenKey(const QString& key, bool CanCreate);

  bool ValueExists(const QString& name) const;

  // The value as a 32-bit signed integer. Fails with "Invalid data type for '<name>'" when it
  // is not one: a text that is no decimal number within 32 bits, or a list or binary value;
  // and with "Failed to get data for '<name>'" for an integer that the store keeps in more
  // than four bytes.
  int32_t ReadInteger(const QString& name) const;

  // The value as a text, up to its first NUL. Fails with "Invalid data type for '<name>'" when
  // it is not a text.
  QString ReadString(const QString& name) const;

  // Write the value and hand it to the store at once. Fail with "Failed to set data for
  // '<name>'" when the store refuses it.
  void WriteInteger(const QString& name, int32_t value);
  void WriteString(const QString& name, const QString& value);

  // Removes the value; a value that does not exist is no error. Fails with "Failed to delete
  // data for '<name>'" when the store refuses it.
  void DeleteValue(const QString& name);

  // Closes the open key, if any. Also done when the object is released.
  void CloseKey();

 private:
  void Write(const QString& name, const QVariant& value);

  std::unique_ptr<QSettings> key_;
};
