#include "cli/console.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/wide.h"

bool ErrorIsTerminal() {
  // GetConsoleMode succeeds on a console alone; _isatty would also take the NUL device for one.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool OutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// The classic console knows no escape sequences: the line is overwritten with blanks.
void ClearProgressLine() { std::fputs("\r    \r", stderr); }

// The arguments come as UTF-16 and go on as UTF-8, which the file layer hands to the "W" file
// functions; the console shows the UTF-8 that the program prints.
// Standard output and error carry the same bytes as on Linux, "\n" line ends and --raw's bytes
// unchanged: the C library's text mode would add a CR in front of every "\n", also inside a
// stored name. A console shows "\n" as a line end all the same.
int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(win32::Narrow(argv[i]));
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return CliMain(argc, pointers.data());
}
#else
#include <unistd.h>

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void ClearProgressLine() { std::fputs("\r\033[K", stderr); }

int main(int argc, char** argv) { return CliMain(argc, argv); }
#endif
