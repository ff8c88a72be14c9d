/*
 * Chooses a reader from the kind of name and, for a disk file, from its first bytes, then hands
 * out the images one at a time. The constructor makes the whole choice: standard input and pipes
 * go straight to the archive reader or a plain descriptor read, while a disk file is peeked at for
 * its packing first. Each path that succeeds fills just one of single_, archive_ and zip_, and
 * Next draws from that one.
 */
#include "sources/imageset.h"

#include <cerrno>
#include <filesystem>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/errors.h"
#include "platform/ondemand.h"
#include "sources/archive.h"
#include "sources/file.h"
#include "sources/gzip.h"
#include "sources/packing.h"
#include "sources/stream.h"
#include "sources/tape.h"
#include "sources/zip.h"

namespace {

// True where libarchive can be used: this build has it and, where it is loaded on its first use
// (platform/ondemand.h), the system too; `missing` then names the file the system lacks. Asked
// only of inputs that need it, so that a plain image never loads it.
bool HaveArchives(std::string* missing = nullptr) {
#ifdef QUELMORAY_HAVE_LIBARCHIVE
  return HaveLibrary(TLibrary::Archive, missing);
#else
  (void)missing;
  return false;
#endif
}

// A pipe read as it comes, where no archive reader is built in.
std::unique_ptr<TImageSource> ReadDescriptor(int fd) {
  return std::make_unique<TStreamSource>([fd](uint8_t* dst, size_t n) -> size_t {
    for (;;) {
#ifdef _WIN32
      // _read reports its count in an int, so a request is held to 1 GiB (1u << 30), which an int
      // can still carry.
      const int got = ::_read(fd, dst, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
#else
      const ssize_t got = ::read(fd, dst, n);
#endif
      if (got >= 0) return static_cast<size_t>(got);
      // A signal that interrupts the read before a byte has come is no error, so the loop asks
      // again.
      if (errno != EINTR) RaiseIOError(errno);
    }
  });
}

}  // namespace

bool TImageSet::IsStandardInput(const std::string& name) { return name == "-" || name == "/dev/stdin"; }

TImageSet::TImageSet(const std::string& name, bool rewind) {
  if (IsStandardInput(name)) {
#ifdef _WIN32
    // In text mode Windows would turn CR LF into LF and stop at a Ctrl-Z byte, which corrupts
    // binary data.
    _setmode(0, _O_BINARY);
#endif
    if (HaveArchives()) {
      archive_ = std::make_unique<TArchiveReader>(name, 0);
    } else {
      single_ = ReadDescriptor(0);
    }
    return;
  }
#ifndef _WIN32
  struct stat st {};
  // c_str() ends at a NUL, so a name holding one would have stat look at a different, shorter
  // name. Where stat fails, the name goes on to TFileSource, whose open reports the error.
  if (!name.empty() && name.find('\0') == std::string::npos && stat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw TIOError(EISDIR, "A folder, not a file");
    if (S_ISFIFO(st.st_mode)) {
      const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) RaiseIOError(errno);
      if (HaveArchives()) {
        // This descriptor was opened here, so the reader is told to own it; standard input above
        // is left open.
        archive_ = std::make_unique<TArchiveReader>(name, fd, true);
      } else {
        single_ = ReadDescriptor(fd);  // the descriptor stays open with the process
      }
      return;
    }
    if (S_ISCHR(st.st_mode)) {
      if (std::unique_ptr<TTapeDevice> drive = OpenTapeDrive(name, rewind)) {
        single_ = MakeTapeSource(std::move(drive));
        return;
      }
    }
    if (!S_ISREG(st.st_mode)) throw TIOError(ENODEV, "Not a regular file or tape device");
  }
#else
  if (std::unique_ptr<TTapeDevice> drive = OpenTapeDrive(name, rewind)) {
    single_ = MakeTapeSource(std::move(drive));
    return;
  }
  std::error_code ec;
  std::wstring wide;
  if (!name.empty() && win32::Widen(name, wide) && std::filesystem::is_directory(std::filesystem::path(wide), ec))
    throw TIOError(5 /* ERROR_ACCESS_DENIED */, "A folder, not a file");
#endif
  auto file = std::make_unique<TFileSource>(name);
  uint8_t head[kPackingHead];
  const size_t got = file->Peek(0, head, sizeof head);
  uint8_t iso[kIsoSize];
  // A file too short to fill the whole ISO buffer counts as having none, so PackingOf never
  // compares bytes that were not read.
  const bool isoRead = file->Peek(kIsoAt, iso, sizeof iso) == sizeof iso;
  const TPacking packing = PackingOf(head, got, isoRead ? iso : nullptr);
  if (packing == TPacking::None) {
    single_ = std::move(file);
    return;
  }
  std::string missing;
  const bool haveArchives = HaveArchives(&missing);
  if (!haveArchives && packing == TPacking::Zip) {
    // The file is closed before the next reader opens it again by name.
    file.reset();
    zip_ = std::make_unique<TZipMembers>(name);
    return;
  }
  if (!haveArchives && packing == TPacking::Gzip) {
    file.reset();
    single_ = OpenGzip(name);
    return;
  }
  if (!haveArchives) {
    const std::string why = missing.empty() ? "which this build cannot read"
                                            : "which needs libarchive (" + missing + " is not installed)";
    throw TIOError(0, "Packed as " + PackingName(packing) + ", " + why + ": unpack it first (" +
                          UnpackHint(packing) + ")");
  }
  file.reset();
  archive_ = std::make_unique<TArchiveReader>(name, -1);
}

TImageSet::~TImageSet() = default;

// For archive_ the answer is known only after the first Next, which reads the header that tells an
// archive from a lone compressed file; before that it is false.
bool TImageSet::IsArchive() const { return zip_ || (archive_ && archive_->IsArchive()); }

std::unique_ptr<TImageSource> TImageSet::Next(std::string& member) {
  member.clear();
  // The move leaves single_ null, so a second call falls through to the null at the end.
  if (single_) return std::move(single_);
  if (zip_) return zip_->Next(member);
  if (!archive_) return nullptr;
  return archive_->Next(member);
}
