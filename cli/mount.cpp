// mount: the files of a tape image as a read-only file system, through FUSE (mount/). The
// index is built before anything is mounted, so that an image that cannot be read fails here,
// on standard error, with the same line as restore's.
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "cli/commands.h"

#if defined(QUELMORAY_HAVE_FUSE)
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "mount/fuse.h"
#include "mount/index.h"
#include "platform/errors.h"

int RunMount(const TMountCommand& command) {
  TMountOptions options;
  if (command.mode == "binary") {
    options.mode = TRestoreMode::Binary;
  } else if (command.mode != "auto") {
    return Usage("unknown mode '" + ForTerminal(command.mode) + "'");
  }
  options.lowercase = command.lowercase;
  options.set = command.set;
  options.format = command.format;
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    std::fprintf(stderr, "%s: mount needs /dev/fuse, which cannot be opened here: use restore to write the files into a folder\n",
                 kProgram);
    return 1;
  }
  // The process leaves its working folder when it detaches: the image by its full path.
  char full[PATH_MAX];
  const std::string image = ::realpath(command.image.c_str(), full) ? std::string(full) : command.image;
  return Guarded([&] {
    TMountIndex index(image, options);
    std::string error;
    TServeOptions serve;
    serve.foreground = command.foreground;
    serve.zeros = command.zeros;
    serve.mounted = [&] {
      std::printf("%s\n", index.Totals().c_str());
      if (index.Lookup(TMountIndex::kRoot, TMountIndex::kReportName))
        std::printf("damage: see %s/%s\n", PathForTerminal(command.dir).c_str(), TMountIndex::kReportName);
      std::printf("mounted on %s; fusermount3 -u %s (or umount) ends it\n", PathForTerminal(command.dir).c_str(),
                  PathForTerminal(command.dir).c_str());
    };
    const int status = ServeMount(index, command.dir, serve, error);
    if (status != 0) std::fprintf(stderr, "%s: %s\n", kProgram, PathForTerminal(error).c_str());
    return status;
  }, command.image);
}

#else

int RunMount(const TMountCommand& command) {
  (void)command;
#if defined(_WIN32)
  std::fprintf(stderr, "%s: mount is not available on Windows: use restore to write the files into a folder\n",
               kProgram);
#else
  std::fprintf(stderr,
               "%s: this build has no mount (it was built without libfuse3): use restore to write the files "
               "into a folder\n",
               kProgram);
#endif
  return 1;
}

#endif
