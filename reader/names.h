// Output file names: the flat name in the image's folder that a stored VMS file name gives.
#pragma once

#include <string>

// The output path for the stored name vmsname ([directory]name.type;version) next to the
// image file tapename: the image's folder (up to and including its last "/"), then the
// directory and name lower-cased and made safe, "-" and the version, and the type as the
// extension; [USER]LOGIN.COM;3 gives user_login-3.com. Returns an empty text when the
// name leaves nothing to name a file by.
std::string OutputPath(const std::string& vmsname, const std::string& tapename);
