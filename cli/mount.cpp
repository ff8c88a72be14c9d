// mount: the files of a tape image as a read-only file system, through FUSE (mount/). The
// index is built before anything is mounted, so that an image that cannot be read fails here,
// on standard error, with the same line as restore's. Builds without libfuse3, and Windows,
// have the command all the same, to say that it is missing and what to use instead.
//
// In the background the process forks first: the child builds the index, mounts and serves,
// and the parent, which has built nothing, waits for its word and ends with it. Forking a
// process that holds the index, and ending one, costs a few milliseconds of a mount that takes
// tens.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/options.h"

#if defined(QUELMORAY_HAVE_FUSE)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mount/fuse.h"
#include "mount/index.h"
#include "platform/ondemand.h"

namespace {

// The child's word to its waiting parent, over a pipe: one byte, 0 once the file system is
// mounted and the child has left the terminal, or the status it ends with after failing (its
// message is on standard error, which it shares with the parent until then).
class TBackground {
 public:
  // Forks. In the parent, returns the status to end with once the child's word came; in the
  // child (or, where the pipe or the fork fails, in the process itself after saying so: status 1),
  // -1.
  int Fork() {
    int fds[2];
    std::fflush(nullptr);  // nothing written so far is written twice
    if (::pipe2(fds, O_CLOEXEC) != 0) return Failed("cannot make a pipe");
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return Failed("cannot fork");
    }
    if (pid == 0) {
      ::close(fds[0]);
      fd_ = fds[1];
      return -1;
    }
    ::close(fds[1]);
    unsigned char word = 0;
    ssize_t got;
    do got = ::read(fds[0], &word, 1);
    while (got < 0 && errno == EINTR);
    ::close(fds[0]);
    if (got == 1) return word;
    std::fprintf(stderr, "%s: the mount process ended before the file system was mounted\n", kProgram);
    return 1;
  }

  // The child, mounted: it leaves the terminal's session and folder, its standard streams go to
  // /dev/null, and the parent hears that it may end.
  void Detach() {
    ::setsid();
    const int left = ::chdir("/");  // (the image is named by its full path)
    (void)left;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
    Tell(0);
  }

  // The child's status, unless it has told one already.
  void Tell(int status) {
    if (fd_ < 0) return;
    const auto word = static_cast<unsigned char>(status);
    while (::write(fd_, &word, 1) < 0 && errno == EINTR) {
    }
    ::close(fd_);
    fd_ = -1;
  }

 private:
  static int Failed(const char* what) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, what, std::strerror(errno));
    return 1;
  }

  int fd_ = -1;
};

}  // namespace

int RunMount(const TMountCommand& command) {
  TMountOptions options;
  options.mode = command.mode;
  options.lowercase = command.lowercase;
  options.sets = command.sets;
  options.format = command.format;
  std::string missing;
  if (!HaveLibrary(TLibrary::Fuse, &missing)) {
    std::fprintf(stderr, "%s: mount needs libfuse3 (%s is not installed): use restore to write the files into a "
                 "folder\n", kProgram, missing.c_str());
    return 1;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    std::fprintf(stderr, "%s: mount needs /dev/fuse, which cannot be opened here: use restore to write the files "
                 "into a folder\n", kProgram);
    return 1;
  }
  // The process leaves its working folder when it detaches: the image by its full path.
  char full[PATH_MAX];
  const std::string image = ::realpath(command.image.c_str(), full) ? std::string(full) : command.image;
  TBackground background;
  if (!command.foreground)
    if (const int parent = background.Fork(); parent >= 0) return parent;
  const int status = Guarded([&] {
    TMountIndex index(image, options);
    std::string error;
    TServeOptions serve;
    serve.foreground = command.foreground;
    serve.zeros = command.zeros;
    serve.mounted = [&] {
      const std::string dir = PathForTerminal(command.dir);
      std::printf("%s\n", index.Totals().c_str());
      if (index.Lookup(TMountIndex::kRoot, TMountIndex::kReportName))
        std::printf("damage: see %s/%s\n", dir.c_str(), TMountIndex::kReportName);
      std::printf("mounted on %s; fusermount3 -u %s (or umount) ends it\n", dir.c_str(), dir.c_str());
    };
    serve.settled = [&] { index.Settle(); };
    if (!command.foreground) serve.detach = [&] { background.Detach(); };
    const int status = ServeMount(index, command.dir, serve, error);
    if (status != 0) std::fprintf(stderr, "%s: %s\n", kProgram, PathForTerminal(error).c_str());
    return status;
  }, command.image);
  background.Tell(status);  // it failed before it was mounted
  return status;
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

void AddMountCommand(CLI::App& app, int& status) {
  struct Args {
    TImageArgs image;
    TMountCommand mount;
    std::string mode = "auto";
  };
  auto args = std::make_shared<Args>();
  TMountCommand& mount = args->mount;
  CLI::App* command =
      app.add_subcommand("mount", "the files restore would write, as a read-only file system on DIR (FUSE)");
  SetSynopsis(command, "[--mode auto|binary] [--set NAME|N]... [--lowercase] [--zeros] [-f] "
                       "[--format tape|raw|simh|auto] IMAGE DIR");
  AddImageOptions(command, args->image, "the image file, then the folder to mount it on");
  command->add_option("--mode", args->mode, "auto: text files as text, the rest as stored; binary: every file as stored")
      ->type_name("auto|binary");
  command->add_flag("--lowercase", mount.lowercase, "lower-case the names");
  AddSetOption(command, mount.sets);
  command->add_flag("--zeros", mount.zeros, "read blocks that were lost as zeros instead of failing with EIO");
  command->add_flag("-f,--foreground", mount.foreground, "stay in the foreground until unmounted");
  command->callback([command, args, &status] {
    if ((status = TakeImages(command, args->image, false)) != 0) return;
    const std::vector<std::string>& names = args->image.images;
    if (names.size() != 2) {
      status = Usage(names.size() < 2 ? "mount needs IMAGE and DIR" : "mount takes one IMAGE and one DIR");
      return;
    }
    TMountCommand& mount = args->mount;
    if (args->mode == "binary") {
      mount.mode = TRestoreMode::Binary;
    } else if (args->mode != "auto") {
      status = Usage("unknown mode '" + ForTerminal(args->mode) + "'");
      return;
    }
    mount.format = args->image.container;
    mount.image = names[0];
    mount.dir = names[1];
    status = RunMount(mount);
  });
}
