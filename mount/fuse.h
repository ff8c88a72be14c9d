// The mount's file system: the index (mount/index.h) served read-only through libfuse's
// low-level interface, one inode per node of the tree.
#pragma once

#include <functional>
#include <string>

#include "mount/index.h"

struct TServeOptions {
  bool foreground = false;  // stay in the foreground (else the process detaches once mounted)
  bool zeros = false;       // reads of lost ranges give zeros instead of EIO
  // Called once the file system is mounted, before the process detaches: the front end's
  // line saying so.
  std::function<void()> mounted;
  // Called on a thread of its own once the process has detached, while requests are served:
  // the clearing up that mounting need not wait for.
  std::function<void()> settled;
  // Where set, called once mounted (after `mounted`) in place of libfuse's detaching, which
  // forks: for a front end that forked before it built the index (cli/mount.cpp).
  std::function<void()> detach;
};

// Mounts the index on folder dir and serves it until it is unmounted (umount, fusermount3 -u)
// or the process gets SIGINT, SIGTERM or SIGHUP. Returns 0 then; on a failure to mount, 1
// with error set (libfuse has printed its own reason on standard error too).
int ServeMount(const TMountIndex& index, const std::string& dir, const TServeOptions& options,
               std::string& error);
