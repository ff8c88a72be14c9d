// The command line's set-up that the commands share: the options every command takes (the
// image files and their --format), the selection's --select and --exclude, and the checks a
// command's callback makes of them before it runs. Each command registers its own options
// and its callback in a function of its own file (AddListCommand in cli/list.cpp, ...).
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "output/restore.h"
#include "reader/containers/container.h"

// The image files and the kind they are read as.
struct TImageArgs {
  std::string format = "auto";
  std::vector<std::string> images;
  std::string member;  // --member GLOB: the archive members read
  bool rewind = false;  // --rewind: a tape drive rewound before it is read
  TContainer container = TContainer::Auto;  // set by TakeImages
};

// -h/--help, --format and the IMAGE arguments, described as images says; unknown options are
// kept for TakeImages, which names them in the program's own words.
void AddImageOptions(CLI::App* command, TImageArgs& args, const std::string& images);

// --format alone, for a command with arguments of its own.
void AddFormatOption(CLI::App* command, TImageArgs& args);

// The arguments CLI11 left over appended to arguments; an unknown option among them is a usage
// error, whose status (2) is returned after printing it.
int TakeLeftOver(CLI::App* command, std::vector<std::string>& arguments);

// What is left over after CLI11's parse joined to the images, then the format and the images
// checked in the order the program has always checked them. Returns 0, or the usage error's
// status (2) after printing it.
int TakeImages(CLI::App* command, TImageArgs& args, bool single);

// --select and --exclude.
struct TSelectionArgs {
  std::vector<std::string> select, exclude;
  // Each value may hold several patterns separated by commas, as the window's field does.
  TSelection Selection() const;
  bool Given() const { return !select.empty() || !exclude.empty(); }
};
void AddSelectionOptions(CLI::App* command, TSelectionArgs& args);

// What follows "quelmoray-cli NAME" in the usage: the command's options and arguments, lines
// separated by "\n". The usage the program prints on a usage error, and each command's --help,
// are made of the synopses in the order the commands were registered.
void SetSynopsis(CLI::App* command, const std::string& synopsis);
// "usage: quelmoray-cli list ...", a line per command and its continuations, and the line of
// --help and --version.
std::string UsageText();
// The help layout of every command: the usage from its synopsis, each option with the values
// it takes, nothing of CLI11's own notes.
std::shared_ptr<CLI::Formatter> HelpFormatter();
// --set NAME|N, repeatable: the save sets of an image of several that the command reads.
void AddSetOption(CLI::App* command, TSetChoice& sets);
// Whether the reader's image holds a save set that sets chooses.
bool AnyChosen(const Tvms& reader, const TSetChoice& sets);

// Standard output buffered in large pieces, and a file-size limit made a write error.
void PrepareOutput();

// Each command's set-up: its options and the callback that runs it, which leaves the
// command's exit status in status.
void AddListCommand(CLI::App& app, int& status);
void AddExtractCommand(CLI::App& app, int& status);
void AddRestoreCommand(CLI::App& app, int& status);
void AddVerifyCommand(CLI::App& app, int& status);
void AddCatCommand(CLI::App& app, int& status);
void AddMountCommand(CLI::App& app, int& status);
// Every command in the usage's order, or with `only` that command alone.
void AddCommands(CLI::App& app, int& status, const std::string& only = "");
bool IsCommand(const std::string& name);
