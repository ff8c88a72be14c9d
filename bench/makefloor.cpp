// The file system's part of a restore, alone: makes the folders and files that a plan names
// (create, one write of its size, its date, close) and does nothing else, so that the benchmark
// can time what making a set's tree costs on this disk with no reading, no checking and no
// decoding, and next to it restore and tar -x of the same tree.
//
//   quelmoray_make_floor PLAN IMAGE FOLDER
//
// PLAN holds one line for each folder ("D PATH", in an order where a folder comes before what
// it holds) and for each file ("F FOLDER SIZE SECONDS NANOSECONDS NAME", FOLDER the number of
// its folder's line from 0, -1 for FOLDER itself). The bytes written come from IMAGE mapped, as
// restore takes them from its image: where they come from in it does not matter here.
//
// Only system calls and no C++ library: its start-up is that of the smallest program.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void Fail(const char* what, const char* path) {
  std::fprintf(stderr, "quelmoray_make_floor: %s %s\n", what, path);
  std::exit(1);
}

// The next space-separated word of a line, NUL-ended in place.
char* Word(char*& at) {
  while (*at == ' ') ++at;
  char* word = at;
  while (*at != ' ' && *at != '\n' && *at != '\0') ++at;
  if (*at == ' ') *at++ = '\0';
  return word;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: quelmoray_make_floor PLAN IMAGE FOLDER\n");
    return 2;
  }
  const int planFd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat planStat {};
  if (planFd < 0 || fstat(planFd, &planStat) != 0) Fail("cannot open", argv[1]);
  char* plan = static_cast<char*>(std::malloc(static_cast<size_t>(planStat.st_size) + 1));
  if (plan == nullptr || read(planFd, plan, static_cast<size_t>(planStat.st_size)) != planStat.st_size)
    Fail("cannot read", argv[1]);
  plan[planStat.st_size] = '\0';
  close(planFd);

  const int imageFd = open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat imageStat {};
  if (imageFd < 0 || fstat(imageFd, &imageStat) != 0 || imageStat.st_size == 0) Fail("cannot open", argv[2]);
  const size_t imageSize = static_cast<size_t>(imageStat.st_size);
  void* mapped = mmap(nullptr, imageSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, imageFd, 0);
  if (mapped == MAP_FAILED) Fail("cannot map", argv[2]);
  const char* bytes = static_cast<const char*>(mapped);

  const int root = open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) Fail("cannot open", argv[3]);
  constexpr int kMostFolders = 4096;
  int folders[kMostFolders];
  int made = 0;
  char* const stop = plan + planStat.st_size;
  for (char* line = plan; line < stop;) {
    char* end = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(stop - line)));
    if (end == nullptr) end = stop;
    *end = '\0';
    char* at = line;
    const char kind = *Word(at);
    if (kind == 'D') {
      const char* path = at;  // the rest of the line
      if (mkdirat(root, path, 0777) != 0) Fail("cannot make", path);
      if (made == kMostFolders) Fail("too many folders in", argv[1]);
      folders[made] = openat(root, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (folders[made] < 0) Fail("cannot open", path);
      ++made;
    } else if (kind == 'F') {
      const long folder = std::strtol(Word(at), nullptr, 10);
      size_t size = std::strtoull(Word(at), nullptr, 10);
      const time_t seconds = static_cast<time_t>(std::strtoll(Word(at), nullptr, 10));
      const long nanoseconds = std::strtol(Word(at), nullptr, 10);
      const char* name = at;  // the rest of the line
      if (folder >= made) Fail("no such folder for", name);
      const int fd = openat(folder < 0 ? root : folders[folder], name,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) Fail("cannot make", name);
      while (size > 0) {
        const size_t n = size < imageSize ? size : imageSize;
        if (write(fd, bytes, n) != static_cast<ssize_t>(n)) Fail("cannot write", name);
        size -= n;
      }
      const timespec dates[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
      if (futimens(fd, dates) != 0 || close(fd) != 0) Fail("cannot end", name);
    }
    line = end + 1;
  }
  return 0;
}
