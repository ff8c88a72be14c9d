// extract: list's lines, and each text file written next to the image (variable-length
// records as CR LF lines, stream files without their zero bytes), appended to, never
// overwritten.
#include <memory>

#include "cli/commands.h"
#include "cli/cli.h"
#include "cli/options.h"
#include "sources/imageset.h"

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
    // The text files go next to the image: standard input has no folder to put them in.
    if (TImageSet::IsStandardInput(args->image.images[0])) {
      status = Usage("extract writes its files next to the image, and standard input has none: "
                     "use restore -C FOLDER to restore from standard input");
      return;
    }
    PrepareOutput();
    args->list.format = args->image.container;
    args->list.image = args->image.images[0];
    args->list.member = args->image.member;
    args->list.rewind = args->image.rewind;
    status = RunList(args->list);
  });
}
