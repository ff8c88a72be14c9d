// Reader texts are Windows-1252 bytes; the window shows Unicode.
#pragma once

#include <QString>
#include <string>

// text converted byte by byte from Windows-1252 (Windows1252ToUnicode): the five bytes the
// code page leaves undefined become the C1 controls of the same value, as Windows converts
// them; NUL bytes stay NUL characters.
QString FromAnsi(const std::string& text);

// text converted to Windows-1252, the code page of stored names: every character the code
// page holds becomes its byte; any other character becomes "?", which no stored VMS name holds,
// so that a pattern with such a character selects nothing rather than something else.
std::string ToAnsi(const QString& text);
