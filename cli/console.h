// What the command line needs of the system it runs on: whether standard error is a terminal
// (for the progress line) and how to take the progress line away again. The program's entry
// (main, or wmain on Windows) is in cli/console.cpp and calls CliMain with UTF-8 arguments.
#pragma once

int CliMain(int argc, char** argv);

// True when standard error is a terminal (on Windows a console).
bool ErrorIsTerminal();
// True when standard output is one: not a pipe, not a file.
bool OutputIsTerminal();

// Takes the progress line off the terminal.
void ClearProgressLine();
