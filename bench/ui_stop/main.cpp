// How the window answers during a long run, and how soon "Stop" ends one.
//
// Writes a generated tape image (1024 MiB unless --mib says otherwise) into a fresh folder,
// opens the window on it (offscreen unless QT_QPA_PLATFORM names a platform) and drives it
// as a user would, once for "File List..." and once for "Extract...":
//
//   full run   the walk to the end of the image; a zero-interval timer fires at every event
//              processing, so the gaps between its firings are how long the window stays
//              deaf. Printed: the run's time and speed, the number of event processings, the
//              mean and the longest gap.
//   stop runs  runs in which a timer ticks "Stop" at a set share of the full run's time. The
//              timer is due at that moment (the user's click) and fires at the next event
//              processing (the window takes the click); the run then ends at the next block
//              boundary. Printed per run: click to taken, taken to end, click to end.
//
// The image holds files of 16 MiB each, so most blocks lie far from a file attribute record
// and the window answers through the progress rule alone (every 50 blocks). Figures only:
// nothing here passes or fails on a time.
//
// Many-files mode (--list IMAGE --cli PROGRAM): "File List...", "Restore To Folder..." and
// "Verify" of an existing image, such as the benchmark's (thousands of small files, so the
// window works at every file report), through the window and, in the same run, as "PROGRAM
// list IMAGE", "PROGRAM restore --quiet -C FOLDER IMAGE" and "PROGRAM verify IMAGE" with their
// output thrown away, alternated, each side first in turn; each the best of --runs runs (3
// unless given), the window's each from an empty log and the restores each into a fresh folder
// beside the image. The
// window's restore goes through its dialog, timed from the press of "Restore". Printed: both
// times, their ratio, the bound the project holds (File List: twice the command line's time
// plus half a second; Restore and Verify: 1.2 times plus half a second), the event processings
// and the longest gap between them, and the processor time (user and system) of the best runs.
// Exits 1 when a bound is missed. --only JOB times only the job whose command is JOB (list,
// restore or verify), as for a profile of it.
//
// Usage: ui_stop [--mib N] [--dir FOLDER]
//        ui_stop --list IMAGE --cli PROGRAM [--runs N] [--only list|restore|verify]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

#include "support/tapewriter.h"
#include "ui/errorbox.h"
#include "ui/restoredialog.h"
#include "ui/window.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBlockSize = 8192;
constexpr uint64_t kFileBytes = 16u << 20;

// One file's data: variable-length records of 71 to 79 characters, as text files have them.
std::shared_ptr<const tw::Bytes> FileData() {
  std::vector<std::string> lines;
  uint64_t bytes = 0;
  for (uint32_t i = 0;; ++i) {
    std::string line = "LINE " + std::to_string(i) + " ";
    line.resize(71 + i % 9, static_cast<char>('A' + i % 26));
    bytes += 2 + line.size() + (line.size() & 1);
    if (bytes > kFileBytes) break;
    lines.push_back(std::move(line));
  }
  return std::make_shared<const tw::Bytes>(tw::VariableRecords(lines));
}

void WriteImage(const fs::path& image, uint64_t mib) {
  tw::SaveSet set("UISTOP.BCK", kBlockSize);
  const auto data = FileData();
  const uint64_t files = std::max<uint64_t>(1, (mib << 20) / kFileBytes);
  for (uint64_t i = 0; i < files; ++i)
    set.AddFile("[BENCH]FILE" + std::to_string(i) + ".TXT;1", 2, data);
  set.WriteTape(image.string());
}

void RemoveOutputs(const fs::path& dir, const fs::path& image) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path() != image) fs::remove(e.path());
}

void PrintBox(const QString& text) { std::fprintf(stderr, "ui_stop: error box: %s\n", qPrintable(text)); }

double Ms(qint64 ns) { return static_cast<double>(ns) / 1e6; }

double Seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system seconds this program has used so far, all its threads.
double CpuSoFar() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Seconds(u);
}

// Acts on the restore dialog once it is up, from inside its event loop.
class TWhenDialog {
 public:
  explicit TWhenDialog(std::function<void(TRestoreDialog*)> act) : act_(std::move(act)) {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The active modal widget, or where a loaded display has not made it active yet, the
      // visible modal dialog.
      auto* d = qobject_cast<TRestoreDialog*>(QApplication::activeModalWidget());
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* shown = qobject_cast<TRestoreDialog*>(w); d == nullptr && shown && shown->isVisible())
          d = shown;
      if (d != nullptr) {
        timer_.stop();
        act_(d);
      }
    });
    timer_.start();
  }

 private:
  std::function<void(TRestoreDialog*)> act_;
  QTimer timer_;
};

struct TFull {
  double seconds = 0;
  double cpu = 0;  // user and system seconds of the whole program (its threads too)
  size_t answers = 0;
  double meanGapMs = 0;
  double longestGapMs = 0;
};

// A run that ended `end` ns after its start, begun at processor time `cpu`, whose events were
// processed at the times `at`: its seconds, processor time and gaps between event processings.
TFull Finished(qint64 end, double cpu, const std::vector<qint64>& at) {
  TFull r;
  r.seconds = static_cast<double>(end) / 1e9;
  r.cpu = CpuSoFar() - cpu;
  r.answers = at.size();
  qint64 last = 0, longest = 0;
  for (qint64 t : at) longest = std::max(longest, t - last), last = t;
  r.longestGapMs = Ms(std::max(longest, end - last));
  r.meanGapMs = Ms(end) / static_cast<double>(at.size() + 1);
  return r;
}

// A run to the end, with the gaps between event processings.
template <class Control>
TFull FullRun(Control* control) {
  std::vector<qint64> at;
  QElapsedTimer clock;
  QTimer answer;
  answer.setInterval(0);
  QObject::connect(&answer, &QTimer::timeout, [&] { at.push_back(clock.nsecsElapsed()); });
  answer.start();
  const double cpu = CpuSoFar();
  clock.start();
  if constexpr (std::is_same_v<Control, QAction>)
    control->trigger();
  else
    control->click();
  const qint64 end = clock.nsecsElapsed();
  answer.stop();

  return Finished(end, cpu, at);
}

struct TStop {
  double clickToTakenMs = 0;
  double takenToEndMs = 0;
  double clickToEndMs = 0;
  QString count;  // SB when the run ended
};

// A run in which "Stop" is clicked `after` nanoseconds into it.
TStop StopRun(QPushButton* button, qint64 after) {
  QElapsedTimer clock;
  qint64 taken = -1;
  QTimer click;
  click.setSingleShot(true);
  click.setTimerType(Qt::PreciseTimer);
  click.setInterval(static_cast<int>(after / 1000000));
  QObject::connect(&click, &QTimer::timeout, [&] {
    taken = clock.nsecsElapsed();
    Fvms->CBstop->click();
  });
  Fvms->CBstop->setChecked(false);
  click.start();
  clock.start();
  button->click();
  const qint64 end = clock.nsecsElapsed();
  const qint64 due = click.interval() * qint64{1000000};
  TStop r;
  if (taken < 0) {  // the run ended before the click was due
    r.clickToTakenMs = r.takenToEndMs = r.clickToEndMs = -1;
  } else {
    r.clickToTakenMs = Ms(taken - due);
    r.takenToEndMs = Ms(end - taken);
    r.clickToEndMs = Ms(end - due);
  }
  r.count = Fvms->SB->currentMessage();
  Fvms->CBstop->setChecked(false);
  return r;
}

// Seconds of one run of the command line with its standard output on /dev/null, and in cpu its
// user and system seconds; negative when it could not be run or did not exit 0.
double CommandLine(const std::vector<std::string>& args, double& cpu) {
  QElapsedTimer clock;
  clock.start();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 1) < 0) _exit(127);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  cpu = Seconds(u);
  return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// Restore To Folder... as a user runs it: the menu entry, the dialog, "Restore" pressed with the
// folder typed in; timed from the press to the run's end.
TFull WindowRestore(const fs::path& out) {
  QElapsedTimer clock;
  double cpu = 0;
  TWhenDialog take([&](TRestoreDialog* d) {
    d->Efolder->setText(QFile::decodeName(out.c_str()));
    cpu = CpuSoFar();
    clock.start();
    d->Buttons->button(QDialogButtonBox::Ok)->click();
  });
  std::vector<qint64> at;
  QTimer answer;
  answer.setInterval(0);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (clock.isValid()) at.push_back(clock.nsecsElapsed());
  });
  answer.start();
  Fvms->ARestore->trigger();
  const qint64 end = clock.isValid() ? clock.nsecsElapsed() : 0;
  answer.stop();
  return Finished(end, cpu, at);
}

// The many-files mode: the window's File List..., Restore To Folder... and Verify against the
// command line's list, restore (--quiet) and verify of the same image, alternated, each the best
// of `runs`.
int AgainstCommandLine(const std::string& image, const std::string& cli, int runs, const std::string& only) {
  ErrorBox = PrintBox;
  Fvms = new TFvms;
  Fvms->show();
  Fvms->Efile->setText(QFile::decodeName(image.c_str()));
  const fs::path out = fs::path(image).parent_path() / "restored";
  // Each run restores into a folder of its own, made fresh; all are removed at the end, so that
  // no run pays for the removal of another's files.
  int serial = 0;
  const auto folder = [&] { return out / std::to_string(serial++); };
  struct TJob {
    const char* window;
    const char* cli;
    bool restore;
    double factor;
  } jobs[] = {
      {"File List...", "list", false, 2},
      {"Restore To Folder...", "restore --quiet", true, 1.2},
      {"Verify", "verify", false, 1.2},
  };
  std::printf("image: %s, %.1f MiB; the window on %s\n", image.c_str(),
              static_cast<double>(fs::file_size(image)) / (1 << 20), qPrintable(QGuiApplication::platformName()));
  bool within = true;
  for (const TJob& job : jobs) {
    if (!only.empty() && std::string(job.cli).find(only) != 0) continue;
    double best = 1e30, bestCpu = 0;
    TFull full;
    int lines = 0;
    for (int r = 0; r < runs; ++r) {
      const auto commandLine = [&] {
        std::vector<std::string> args = {cli, job.cli};
        if (job.restore) args = {cli, "restore", "--quiet", "-C", folder().string()};
        args.push_back(image);
        ::sync();
        double cpu = 0;
        const double s = CommandLine(args, cpu);
        if (s < 0) return false;
        if (s < best) best = s, bestCpu = cpu;
        return true;
      };
      const auto window = [&] {
        ::sync();
        Fvms->Mlog->clear();  // each run from an empty log, as the first run of a window
        const TFull run = !job.restore && job.factor == 2 ? FullRun(Fvms->Bfilelist)
                          : !job.restore                 ? FullRun(Fvms->AVerify)
                                                         : WindowRestore(folder());
        if (r == 0 || run.seconds < full.seconds) full = run;
        lines = Fvms->Mlog->document()->blockCount();
      };
      // Which goes first alternates: the second of a pair restores beside the first's files,
      // and the file system's allocation of them may favour either.
      if (r % 2 == 1) window();
      if (!commandLine()) {
        std::fprintf(stderr, "ui_stop: %s %s failed\n", cli.c_str(), job.cli);
        return 1;
      }
      if (r % 2 == 0) window();
    }
    fs::remove_all(out);
    const double bound = job.factor * best + 0.5;
    within = within && full.seconds <= bound;
    std::printf("%-21s window %.3f s, command line %s %.3f s (best of %d each): window / command line = %.2f; "
                "bound %.1f x + 0.5 s = %.3f s: %s\n",
                job.window, full.seconds, job.cli, best, runs, full.seconds / best, job.factor, bound,
                full.seconds <= bound ? "within" : "OVER");
    std::printf("%-21s %d log lines, event processings %zu, gap mean %.3f ms, longest %.3f ms; processor time of "
                "the best runs: window %.3f s, command line %.3f s\n",
                "", lines, full.answers, full.meanGapMs, full.longestGapMs, full.cpu, bestCpu);
  }
  fs::remove_all(out);
  delete Fvms;
  Fvms = nullptr;
  return within ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = 1024;
  std::string folder, listImage, cli, only;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--mib") && i + 1 < argc) {
      mib = std::stoull(argv[++i]);
    } else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) {
      folder = argv[++i];
    } else if (!std::strcmp(argv[i], "--list") && i + 1 < argc) {
      listImage = argv[++i];
    } else if (!std::strcmp(argv[i], "--cli") && i + 1 < argc) {
      cli = argv[++i];
    } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
      only = argv[++i];
    } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: ui_stop [--mib N] [--dir FOLDER]\n"
                           "       ui_stop --list IMAGE --cli PROGRAM [--runs N] [--only list|restore|verify]\n");
      return 2;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quelmoray"));
  if (!listImage.empty()) {
    if (cli.empty()) {
      std::fprintf(stderr, "ui_stop: --list needs --cli PROGRAM\n");
      return 2;
    }
    return AgainstCommandLine(listImage, cli, runs, only);
  }

  QTemporaryDir scratch(folder.empty() ? QDir::tempPath() + QStringLiteral("/ui_stop-XXXXXX")
                                       : QString::fromStdString(folder) + QStringLiteral("/ui_stop-XXXXXX"));
  if (!scratch.isValid()) {
    std::fprintf(stderr, "ui_stop: cannot make a scratch folder\n");
    return 1;
  }
  const fs::path dir = scratch.path().toStdString();
  const fs::path image = dir / "long.mtd";

  QElapsedTimer writing;
  writing.start();
  WriteImage(image, mib);
  const double imageMib = static_cast<double>(fs::file_size(image)) / (1 << 20);
  std::printf("image: %.0f MiB, %u-byte blocks, 16 MiB files, written in %.1f s\n", imageMib,
              kBlockSize, static_cast<double>(writing.nsecsElapsed()) / 1e9);

  ErrorBox = PrintBox;
  Fvms = new TFvms;
  Fvms->show();
  Fvms->Efile->setText(QFile::decodeName(image.c_str()));

  const struct {
    const char* name;
    QPushButton* button;
  } operations[] = {{"File List...", Fvms->Bfilelist}, {"Extract...", Fvms->Bextract}};
  const double shares[] = {0.1, 0.3, 0.5, 0.7, 0.8};

  for (const auto& op : operations) {
    RemoveOutputs(dir, image);
    const TFull full = FullRun(op.button);
    std::printf("\n%s full run: %.2f s (%.0f MiB/s), SB %s\n", op.name, full.seconds, imageMib / full.seconds,
                qPrintable(Fvms->SB->currentMessage()));
    std::printf("  event processings %zu, gap mean %.3f ms, longest %.3f ms\n", full.answers, full.meanGapMs,
                full.longestGapMs);
    double worst = 0;
    for (double share : shares) {
      RemoveOutputs(dir, image);
      const TStop s = StopRun(op.button, static_cast<qint64>(share * full.seconds * 1e9));
      if (s.clickToEndMs < 0) {
        std::printf("  stop at %2.0f%%: the run ended before the click\n", share * 100);
        continue;
      }
      worst = std::max(worst, s.clickToEndMs);
      std::printf("  stop at %2.0f%%: click to taken %.3f ms, taken to end %.3f ms, click to end %.3f ms (SB %s)\n",
                  share * 100, s.clickToTakenMs, s.takenToEndMs, s.clickToEndMs, qPrintable(s.count));
    }
    std::printf("  longest click to end: %.3f ms\n", worst);
  }
  RemoveOutputs(dir, image);
  delete Fvms;
  Fvms = nullptr;
  return 0;
}
