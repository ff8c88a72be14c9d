// Reader texts are Windows-1252 bytes; the window shows Unicode.
#pragma once

#include <QString>
#include <string>

// text converted byte by byte from Windows-1252. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 controls of the same value, as
// Windows converts them; NUL bytes stay NUL characters.
QString FromAnsi(const std::string& text);
