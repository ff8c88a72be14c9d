// Running part of a test in a child process: quelmoray-cli with its output captured, and
// operations that must be refused by file permissions, which do not stop root. On Windows
// (under Wine) there is no user to give root up for: those operations are skipped there.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "support/scratch.h"

// Gives root up for user nobody, so that file permissions hold. False when that fails.
#ifdef _WIN32
inline bool BecomeNobody() { return false; }
#else
inline bool BecomeNobody() {
  constexpr uid_t kNobody = 65534;
  return geteuid() != 0 || (setgid(kNobody) == 0 && setuid(kNobody) == 0);
}
#endif

// How an operation run as user nobody ended.
enum class TDenied {
  kDenied,      // with the input/output error "File access denied" (EACCES)
  kCompleted,   // without an error
  kOtherError,  // with another error
  kSkipped,     // root could not be given up
};

// Runs op in a child process that first gives root up.
#ifdef _WIN32
inline TDenied RunAsNobody(const std::function<void()>&) { return TDenied::kSkipped; }
#else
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
#endif

#ifdef QUELMORAY_CLI
struct CliRun {
  int status = -1;  // the exit status; -1 when the program did not exit
  std::string out;
  std::string err;
};

#ifdef _WIN32
// One argument quoted for a Windows command line, as the C library's start-up code splits it:
// backslashes double only in front of a quote.
inline std::wstring QuoteArgument(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (const wchar_t ch : arg) {
    if (ch == L'\\') {
      ++slashes;
      continue;
    }
    out.append(ch == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += ch;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

inline std::wstring WideArgument(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Runs quelmoray-cli with these arguments (UTF-8), its output and errors in files. asNobody,
// fileLimit and openLimit have no Windows counterpart: the run is not made and the status is 77.
inline CliRun RunCli(const std::vector<std::string>& args, bool asNobody = false, uint64_t fileLimit = 0,
                     uint64_t openLimit = 0) {
  CliRun r;
  if (asNobody || fileLimit != 0 || openLimit != 0) {
    r.status = 77;
    return r;
  }
  const TScratchDir dir;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto create = [&](const char* name) {
    return CreateFileW((dir.Path() / name).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE out = create("stdout");
  const HANDLE err = create("stderr");
  std::wstring line = QuoteArgument(WideArgument(QUELMORAY_CLI));
  for (const std::string& a : args) line += L" " + QuoteArgument(WideArgument(a));
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = out;
  start.hStdError = err;
  PROCESS_INFORMATION child{};
  // Under Wine a process now and then fails to start on a loaded machine; the run is tried
  // again, and a start that fails three times says why in the errors.
  bool started = false;
  DWORD why = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child) != 0;
    if (!started) why = GetLastError();
  }
  if (started) {
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(child.hProcess, &code)) r.status = static_cast<int>(code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
  r.out = ReadWhole(dir.Path() / "stdout");
  r.err = ReadWhole(dir.Path() / "stderr");
  if (!started) r.err += "the program did not start (error " + std::to_string(why) + ")\n";
  return r;
}
#else
// Runs quelmoray-cli with these arguments. With asNobody it runs as user nobody when the test
// runs as root, and exits 77 when root cannot be given up.
// With fileLimit, the files the program writes may grow to that many bytes at most
// (RLIMIT_FSIZE, as `ulimit -f` sets it); with openLimit, it holds that many files open at
// most (RLIMIT_NOFILE, `ulimit -n`). With input, standard input is read from that file.
inline CliRun RunCli(const std::vector<std::string>& args, bool asNobody = false, uint64_t fileLimit = 0,
                     uint64_t openLimit = 0, const std::string& input = {}) {
  const TScratchDir dir;
  const std::string out = (dir.Path() / "stdout").string();
  const std::string err = (dir.Path() / "stderr").string();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!input.empty()) dup2(open(input.c_str(), O_RDONLY), 0);
    dup2(o, 1);
    dup2(e, 2);
    if (asNobody && !BecomeNobody()) _exit(77);
    if (fileLimit) {
      const rlimit limit{fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (openLimit) {
      const rlimit limit{openLimit, openLimit};
      setrlimit(RLIMIT_NOFILE, &limit);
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
#endif
