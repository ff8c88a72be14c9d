// quelmoray-cli verify: every block of every save set checked, with repair and the way back
// after lost bytes on, as restore reads them (app/verifyrun.h). Standard output: one line
// per problem, each naming the image, and a totals line over all images; errors on standard
// error. With --map, the blocks of every image as a PNG (app/blockmap.h).
#include "cli/commands.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "cli/images.h"
#include "cli/options.h"
#include "platform/errors.h"
#include "app/blockmap.h"
#include "app/listing.h"
#include "app/verifyrun.h"

namespace {

// The listing's reader runs verify's walk; the map of the blocks comes from what it lists.
class VerifyReader : public TListingReader {
 public:
  VerifyReader(std::unique_ptr<TImageSource> source, const std::string& image, TContainer format)
      : TListingReader(std::move(source), image, {}, format) {
    WithoutFiles();
  }

  void DoBlock() override {
    TListingReader::DoBlock();
    progress_.Show(*this);
  }
  void ClearProgress() { progress_.Clear(); }

 private:
  TProgress progress_;
};

}  // namespace

int RunVerify(TContainer format, const std::vector<std::string>& images, const std::string& memberGlob, bool rewind,
              const TSetChoice& sets, const std::string& map) {
  TVerifyTotals totals;
  TBlockMap blocks;
  bool damaged = false, failed = false;
  bool chosen = sets.wanted.empty();  // --set chose a set on some image
  TImageWalk walker(images, memberGlob, rewind);
  for (;;) {
    std::string name, member, image;
    try {
      std::unique_ptr<TImageSource> source = walker.Next(name, member);
      image = ImageLabel(name, member);
      if (!source) break;
      TListing listing;
      VerifyReader reader(std::move(source), image, format);
      try {
        reader.Read(listing, sets);
      } catch (...) {
        reader.ClearProgress();
        throw;
      }
      reader.ClearProgress();
      for (const std::string& text : listing.damage)
        std::printf("%s: %s\n", PathForTerminal(image).c_str(), ForTerminal(text).c_str());
      damaged = damaged || listing.damaged;
      totals.Add(listing.counts);
      for (TBlockMapSet& set : MakeBlockMap(listing).sets) blocks.sets.push_back(std::move(set));
      chosen = chosen || AnyChosen(reader, sets);
      reader.Destroy();
      if (reader.Blocks().Counts().blocks == 0) throw TIOError(0, "No save set on the image");
    } catch (const TError& e) {
      std::fflush(stdout);
      PrintError(e, image.empty() ? ImageLabel(name, member) : image);
      failed = true;
    } catch (const std::exception& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, PathForTerminal(image.empty() ? ImageLabel(name, member) : image).c_str(),
                   e.what());
      failed = true;
    }
  }
  std::printf("%s\n", totals.Line().c_str());
  if (!map.empty()) {
    try {
      WriteBlockMapPng(blocks, map);
    } catch (const TError& e) {
      std::fflush(stdout);
      PrintError(e, map);
      failed = true;
    }
  }
  if (std::fflush(stdout) != 0) return 1;
  if (!chosen && !failed) {
    std::fprintf(stderr, "%s: warning: no save set on the images matches --set\n", kProgram);
    return 3;
  }
  return failed ? 1 : damaged ? 3 : 0;
}

void AddVerifyCommand(CLI::App& app, int& status) {
  struct Args {
    TImageArgs image;
    TSetChoice sets;
    std::string map;
  };
  auto args = std::make_shared<Args>();
  CLI::App* command = app.add_subcommand("verify", "check every block of the images");
  SetSynopsis(command, "[--set NAME|N]... [--map FILE.png] [--format tape|raw|simh|auto] IMAGE...");
  AddImageOptions(command, args->image, "the image files, checked in turn");
  AddSetOption(command, args->sets);
  command->add_option("--map", args->map, "draw the blocks, coloured by their state, into a PNG file")
      ->type_name("FILE.png");
  command->callback([command, args, &status] {
    if ((status = TakeImages(command, args->image, false)) != 0) return;
    PrepareOutput();
    status = Guarded([&] {
      return RunVerify(args->image.container, args->image.images, args->image.member, args->image.rewind, args->sets,
                       args->map);
    });
  });
}
