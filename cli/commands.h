// The commands of quelmoray-cli beyond list and extract, each in a file of its own.
#pragma once

#include <string>
#include <vector>

#include "reader/vms.h"

// verify: reads every block of every save set given, prints one line per problem and a totals
// line; returns the exit status: 0 nothing wrong, 3 damage found, 1 an error.
int RunVerify(TContainer format, const std::vector<std::string>& images);

// Windows-1252 bytes as UTF-8 for a terminal, control characters shown as \xHH (cli/main.cpp).
std::string ForTerminal(const std::string& text);
