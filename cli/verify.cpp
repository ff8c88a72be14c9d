// quelmoray-cli verify: every block of every save set checked, with repair and the way back
// after lost bytes on, as restore reads them (app/verifyrun.h). Standard output: one line
// per problem, each naming the image, and a totals line over all images; errors on standard
// error.
#include "cli/commands.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "cli/images.h"
#include "cli/options.h"
#include "platform/errors.h"
#include "app/verifyrun.h"

namespace {

class VerifyReader : public Tvms {
 public:
  VerifyReader(std::unique_ptr<TImageSource> source, const std::string& image, TContainer format, TVerifyWalk& walk)
      : Tvms(std::move(source), image, format), walk_(walk) {}

  void DoDamage(const TDamage& damage) override { walk_.Damage(damage); }
  void DoBlock() override { progress_.Show(*this); }
  void ClearProgress() { progress_.Clear(); }

 private:
  TVerifyWalk& walk_;
  TProgress progress_;
};

}  // namespace

int RunVerify(TContainer format, const std::vector<std::string>& images, const std::string& memberGlob, bool rewind,
              const TSetChoice& sets) {
  TVerifyTotals totals;
  bool damaged = false, failed = false;
  TImageWalk walker(images, memberGlob, rewind);
  for (;;) {
    std::string name, member, image;
    try {
      std::unique_ptr<TImageSource> source = walker.Next(name, member);
      image = ImageLabel(name, member);
      if (!source) break;
      TVerifyWalk walk;
      walk.Choose(sets);
      VerifyReader reader(std::move(source), image, format, walk);
      try {
        walk.Walk(reader);
      } catch (...) {
        reader.ClearProgress();
        throw;
      }
      reader.ClearProgress();
      for (const std::string& text : walk.Lines(reader))
        std::printf("%s: %s\n", PathForTerminal(image).c_str(), ForTerminal(text).c_str());
      damaged = damaged || walk.Damaged(reader);
      totals.Add(walk.Counts(reader));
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
  if (std::fflush(stdout) != 0) return 1;
  return failed ? 1 : damaged ? 3 : 0;
}

void AddVerifyCommand(CLI::App& app, int& status) {
  struct Args {
    TImageArgs image;
    TSetChoice sets;
  };
  auto args = std::make_shared<Args>();
  CLI::App* command = app.add_subcommand("verify", "check every block of the images");
  AddImageOptions(command, args->image, false);
  AddSetOption(command, args->sets);
  command->callback([command, args, &status] {
    if ((status = TakeImages(command, args->image, false)) != 0) return;
    PrepareOutput();
    status = Guarded([&] { return RunVerify(args->image.container, args->image.images, args->image.member, args->image.rewind, args->sets); });
  });
}
