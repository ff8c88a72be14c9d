// Running part of a test in a child process: quelmoray-cli with its output captured, and
// operations that must be refused by file permissions, which do not stop root.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "support/scratch.h"

// Gives root up for user nobody, so that file permissions hold. False when that fails.
inline bool BecomeNobody() {
  constexpr uid_t kNobody = 65534;
  return geteuid() != 0 || (setgid(kNobody) == 0 && setuid(kNobody) == 0);
}

// How an operation run as user nobody ended.
enum class TDenied {
  kDenied,      // with the input/output error "File access denied" (EACCES)
  kCompleted,   // without an error
  kOtherError,  // with another error
  kSkipped,     // root could not be given up
};

// Runs op in a child process that first gives root up.
inline TDenied RunAsNobody(const std::function<void()>& op) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return TDenied::kOtherError;
  if (pid == 0) {
    if (!BecomeNobody()) _exit(77);
    try {
      op();
      _exit(2);
    } catch (const TIOError& e) {
      _exit(std::string(e.what()) == "File access denied" && e.error == EACCES ? 0 : 3);
    } catch (...) {
      _exit(3);
    }
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return TDenied::kOtherError;
  switch (WEXITSTATUS(status)) {
    case 0: return TDenied::kDenied;
    case 2: return TDenied::kCompleted;
    case 77: return TDenied::kSkipped;
    default: return TDenied::kOtherError;
  }
}

#ifdef QUELMORAY_CLI
struct CliRun {
  int status = -1;  // the exit status; -1 when the program did not exit
  std::string out;
  std::string err;
};

// Runs quelmoray-cli with these arguments. With asNobody it runs as user nobody when the test
// runs as root, and exits 77 when root cannot be given up.
// With fileLimit, the files the program writes may grow to that many bytes at most
// (RLIMIT_FSIZE, as `ulimit -f` sets it).
inline CliRun RunCli(const std::vector<std::string>& args, bool asNobody = false, uint64_t fileLimit = 0) {
  const TScratchDir dir;
  const std::string out = (dir.Path() / "stdout").string();
  const std::string err = (dir.Path() / "stderr").string();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    if (asNobody && !BecomeNobody()) _exit(77);
    if (fileLimit) {
      const rlimit limit{fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::string prog = QUELMORAY_CLI;
    std::vector<std::string> copy = args;
    std::vector<char*> argv{prog.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  CliRun r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = ReadWhole(out);
  r.err = ReadWhole(err);
  return r;
}
#endif
