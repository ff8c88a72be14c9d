// Output file names: the flat name in the image's folder that a stored VMS file name gives.
#pragma once

#include <string>

// The name that the stored name vmsname ([directory]name.type;version) gives, as
// Windows-1252 bytes, without a folder: the first character dropped, the rest lower-cased
// (A to Z only); the part before the last dot made safe by SafeFileName; then "-" and the
// version, and the type from the last dot on as the extension, the two together at most 16
// characters from that dot. Without a dot the version becomes the extension.
// [USER]LOGIN.COM;3 gives user_login-3.com. In the type and the version each of
// < > : " / \ | ? * and every byte below 0x20 becomes "_", so the name never holds a
// folder separator. A name with nothing to name a file by gives "." alone.
std::string OutputName(const std::string& vmsname);

// The folder that output files go to: tapename up to and including its last "/" (on Windows
// its last "\", ":" or "/"), or empty (the current folder) when it has none. Its bytes are
// kept as they stand.
std::string OutputFolder(const std::string& tapename);

// The output path for vmsname next to the image file tapename: OutputFolder, then
// OutputName converted to UTF-8. Returns an empty text when the name is "." alone, which
// would name the folder itself rather than a file in it. Two changes keep the name safe and
// usable: a leading "." becomes "_", so that no output file is hidden (or a shell's start-up
// file); and a name longer than the 255 bytes a file system takes has its name part cut and
// marked with "~" and a hash of the whole stored name, keeping version and type, with
// *shortened (when given) set to true.
std::string OutputPath(const std::string& vmsname, const std::string& tapename,
                       bool* shortened = nullptr);
