// Drives the real program on an X display (run under xvfb-run: no window manager, so a
// window's place is exactly where the program put it). Copies of the program are started
// with the settings in a throw-away folder; for each, the driver waits for its window, reads
// the window's title and place, closes it as a window manager would (WM_DELETE_WINDOW), and
// waits for the program to end on its own, so that its destroy handler writes the settings.
//
//   quelmoray       with settings stored for it: the caption, and the stored place applied
//   other           another name: the defaults, and a key of its own written at exit
//   quelmoray.old   a name that shortens to quelmoray: the settings of quelmoray
//
// Usage: program_driver PROGRAM. Exit 0 when all holds, 1 with a message otherwise. Nothing
// is left running: every program started is killed if the driver ends early (also by its own
// deadline), and a box that a program opens is a failure that ends it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned kDeadlineSeconds = 90;  // for the whole driver
constexpr auto kWindowWait = 20s;          // for a window to appear, and for a program to end
const char kCaption[] = "Sandreval, SAVE_SET to files v" QUELMORAY_VERSION;

volatile pid_t running = 0;  // the program started last, while it runs

[[noreturn]] void OnDeadline(int) {
  if (running > 0) kill(running, SIGKILL);
  const char text[] = "program_driver: deadline passed, program killed\n";
  (void)!write(2, text, sizeof text - 1);
  _exit(1);
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }  // a window may vanish while looked at

struct TWindow {
  Window id = 0;
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;
};

struct TDriver {
  Display* display = nullptr;
  fs::path config;
  std::vector<std::string> faults;

  void Fault(const std::string& text) {
    std::fprintf(stderr, "FAIL: %s\n", text.c_str());
    faults.push_back(text);
  }

  Atom AtomOf(const char* name) const { return XInternAtom(display, name, False); }

  // The viewable top-level windows of process pid.
  std::vector<TWindow> WindowsOf(pid_t pid) const {
    std::vector<TWindow> found;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
        continue;
      if (Cardinal(children[i], "_NET_WM_PID") != static_cast<long>(pid)) continue;
      found.push_back(
          {children[i], Title(children[i]), attributes.x, attributes.y, attributes.width, attributes.height});
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  long Cardinal(Window w, const char* name) const {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display, w, AtomOf(name), 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && items == 1 && format == 32)
      value = *reinterpret_cast<long*>(data);
    if (data != nullptr) XFree(data);
    return value;
  }

  // The title as the program set it: _NET_WM_NAME, UTF-8.
  std::string Title(Window w) const {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title = "(no title)";
    if (XGetWindowProperty(display, w, AtomOf("_NET_WM_NAME"), 0, 1024, False, AtomOf("UTF8_STRING"), &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr && format == 8)
      title.assign(reinterpret_cast<char*>(data), items);
    if (data != nullptr) XFree(data);
    return title;
  }

  void Close(Window w) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = AtomOf("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(AtomOf("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &event);
    XFlush(display);
  }

  // Starts the program file exe, waits for its one window, closes it and waits for the end.
  // The window as it was first seen, or an id of 0 when something went wrong (reported).
  TWindow RunAndClose(const fs::path& exe) {
    const std::string what = exe.filename().string();
    const pid_t pid = fork();
    if (pid < 0) {
      Fault(what + ": fork failed");
      return {};
    }
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    running = pid;

    TWindow window;
    int status = 0;
    bool ended = false;
    for (auto until = std::chrono::steady_clock::now() + kWindowWait;
         std::chrono::steady_clock::now() < until;) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      const std::vector<TWindow> windows = WindowsOf(pid);
      if (!windows.empty()) {
        window = windows.front();
        if (windows.size() > 1) Fault(what + ": more than one window (a box?): " + windows.back().title);
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (ended || window.id == 0) {
      Fault(what + (ended ? ": ended before its window appeared" : ": no window appeared"));
      if (!ended) kill(pid, SIGKILL), waitpid(pid, &status, 0);
      running = 0;
      return {};
    }

    std::this_thread::sleep_for(200ms);  // a box opened right after the window would show now
    for (const TWindow& other : WindowsOf(pid))
      if (other.id != window.id) Fault(what + ": a second window (a box?): " + other.title);
    Close(window.id);

    for (auto until = std::chrono::steady_clock::now() + kWindowWait;
         std::chrono::steady_clock::now() < until;) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      for (const TWindow& other : WindowsOf(pid)) {
        if (other.id == window.id) continue;  // still being taken down
        Fault(what + ": a window after the close (a box?): " + other.title);
        until = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(50ms);
    }
    if (!ended) {
      Fault(what + ": did not end after its window was closed");
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      Fault(what + ": ended with status " + std::to_string(status));
    }
    running = 0;
    return window;
  }

  // The values of a settings file, by name, as the file writes them.
  std::map<std::string, std::string> Values(const std::string& application) const {
    std::map<std::string, std::string> values;
    std::ifstream in(config / "Velmorak" / (application + ".conf"));
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }

  void Expect(bool ok, const std::string& text) {
    if (!ok) Fault(text);
  }

  void ExpectWindow(const TWindow& w, const std::string& what, int left, int top) {
    if (w.id == 0) return;
    std::printf("%s: \"%s\" at %d,%d, %dx%d\n", what.c_str(), w.title.c_str(), w.x, w.y, w.width, w.height);
    Expect(w.title == kCaption, what + ": title \"" + w.title + "\"");
    Expect(w.x == left && w.y == top, what + ": at " + std::to_string(w.x) + "," + std::to_string(w.y) +
                                          ", not " + std::to_string(left) + "," + std::to_string(top));
    // The client area of 611 by 339 below the menu bar.
    Expect(w.width == 611 && w.height > 339 && w.height < 339 + 60,
           what + ": size " + std::to_string(w.width) + "x" + std::to_string(w.height));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: program_driver PROGRAM\n");
    return 2;
  }
  signal(SIGALRM, OnDeadline);
  alarm(kDeadlineSeconds);

  TDriver d;
  d.display = XOpenDisplay(nullptr);
  if (d.display == nullptr) {
    std::fprintf(stderr, "program_driver: no X display (run it under xvfb-run)\n");
    return 1;
  }
  XSetErrorHandler(IgnoreXError);

  std::string pattern = (fs::temp_directory_path() / "quelmoray-xvfb-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("program_driver: mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  const fs::path bin = work / "bin";
  d.config = work / "config";
  fs::create_directories(bin);
  fs::create_directories(d.config / "Velmorak");
  for (const char* name : {"quelmoray", "other", "quelmoray.old"})
    fs::copy_file(argv[1], bin / name, fs::copy_options::overwrite_existing);

  // Settings stored for quelmoray; "File" as QSettings writes a text: a "\" doubled.
  const std::map<std::string, std::string> stored = {
      {"WinTop", "30"}, {"WinLeft", "40"}, {"File", "e:\\\\tapes\\\\stored.mtd"}};
  {
    std::ofstream out(d.config / "Velmorak" / "quelmoray.conf");
    out << "[General]\n";
    for (const auto& [name, value] : stored) out << name << '=' << value << '\n';
  }

  d.ExpectWindow(d.RunAndClose(bin / "quelmoray"), "quelmoray", 40, 30);
  d.Expect(d.Values("quelmoray") == stored, "quelmoray: the stored values changed");

  d.ExpectWindow(d.RunAndClose(bin / "other"), "other", 220, 250);
  const std::map<std::string, std::string> defaults = {
      {"WinTop", "250"}, {"WinLeft", "220"}, {"File", "d:\\\\usr\\\\vms\\\\test2.mtd"}};
  d.Expect(d.Values("other") == defaults, "other: its key does not hold the defaults");
  d.Expect(d.Values("quelmoray") == stored, "other: changed the values of quelmoray");

  d.ExpectWindow(d.RunAndClose(bin / "quelmoray.old"), "quelmoray.old", 40, 30);
  d.Expect(!fs::exists(d.config / "Velmorak" / "quelmoray.old.conf"), "quelmoray.old: a key of its own");

  XCloseDisplay(d.display);
  std::error_code ec;
  fs::remove_all(work, ec);
  if (!d.faults.empty()) return 1;
  std::printf("program_driver: all held\n");
  return 0;
}
