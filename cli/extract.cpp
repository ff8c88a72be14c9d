// extract: list's lines, and each text file written next to the image (variable-length
// records as CR LF lines, stream files without their zero bytes), appended to, never
// overwritten.
#include <memory>

#include "cli/commands.h"
#include "cli/options.h"

void AddExtractCommand(CLI::App& app, int& status) {
  struct Args {
    TImageArgs image;
    ListOptions list;
  };
  auto args = std::make_shared<Args>();
  args->list.extract = true;
  CLI::App* command = app.add_subcommand("extract", "print what list prints and write each text file next to IMAGE");
  SetSynopsis(command, "[--raw] [--diagnostics] [--format tape|raw|simh|auto] IMAGE");
  AddImageOptions(command, args->image, "the image file (one)");
  command->add_flag("--raw", args->list.raw, "print names as the stored bytes (Windows-1252), unescaped");
  command->add_flag("--diagnostics", args->list.diagnostics, "report damage the walk passes over");
  command->callback([command, args, &status] {
    if ((status = TakeImages(command, args->image, true)) != 0) return;
    PrepareOutput();
    args->list.format = args->image.container;
    args->list.image = args->image.images[0];
    status = RunList(args->list);
  });
}
