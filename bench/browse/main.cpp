// How soon the browse window is browsable on a set of many files, against the command line's
// `list --json` of the same image, and how long sorting and scrolling its table take.
//
// Writes a generated tape image (49,158 files in 256 MiB unless --files and --mib say
// otherwise: small text files in 37 folders, in 32256-byte blocks) into a fresh folder, then,
// each the best of --runs runs (3 unless given):
//   cli list --json   "PROGRAM list --json IMAGE" with its output thrown away
//   listing           the listing alone (app/listing.h), as both windows read it
//   browsable         a browse window opened on the image until its table holds every file
//                     and has painted (offscreen unless QT_QPA_PLATFORM names a platform)
//   sort              a sort of the whole table by each column, and back to the image's order
//   scroll            the table scrolled to its end and painted, then back to its top
// Printed: the times, and the bound of twice the command line's time plus half a second.
// Figures only: nothing here passes or fails on a time.
//
// Usage: browse_bench --cli PROGRAM [--files N] [--mib N] [--runs N] [--dir FOLDER] [--keep]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/listing.h"
#include "support/tapewriter.h"
#include "ui/browse.h"
#include "ui/errorbox.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBlockSize = 32256;

// Files of a few sizes around the mean that the image's size and file count give, each made
// of variable-length text records.
void WriteImage(const fs::path& image, uint64_t files, uint64_t mib) {
  tw::SaveSet set("BROWSE.BCK", kBlockSize);
  // A file costs its attribute record and the rest of its last 512-byte block on top of its
  // data: about 400 bytes.
  const uint64_t mean = std::max<uint64_t>(600, (mib << 20) / files - 400);
  std::vector<std::shared_ptr<const tw::Bytes>> data;
  for (uint64_t k = 0; k < 7; ++k) {
    const uint64_t target = mean / 2 + mean * k / 6;
    std::vector<std::string> lines;
    uint64_t bytes = 0;
    for (uint32_t i = 0; bytes < target; ++i) {
      std::string line = "LINE " + std::to_string(i) + " OF A FILE OF SIZE CLASS " + std::to_string(k) + " ";
      line.resize(60 + i % 19, static_cast<char>('A' + i % 26));
      bytes += 2 + line.size() + (line.size() & 1);
      lines.push_back(std::move(line));
    }
    data.push_back(std::make_shared<const tw::Bytes>(tw::VariableRecords(lines)));
  }
  char name[64];
  for (uint64_t i = 0; i < files; ++i) {
    std::snprintf(name, sizeof name, "[BROWSE.D%02llu]FILE%05llu.TXT;1", static_cast<unsigned long long>(i % 37),
                  static_cast<unsigned long long>(i));
    set.AddFile(name, 2, data[i % data.size()]);
  }
  set.WriteTape(image.string());
}

double Seconds(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e9; }

// Seconds of "program list --json image", its output on /dev/null; negative when it failed.
double CommandLineJson(const std::string& program, const std::string& image) {
  QElapsedTimer clock;
  clock.start();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 1) < 0) _exit(127);
    execl(program.c_str(), program.c_str(), "list", "--json", image.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Seconds(clock);
}

void PrintBox(const QString& text) { std::fprintf(stderr, "browse_bench: error box: %s\n", qPrintable(text)); }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quelmoray"));
  std::string cli, dir;
  uint64_t files = 49158, mib = 256;
  int runs = 3;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cli" && i + 1 < argc) cli = argv[++i];
    else if (a == "--files" && i + 1 < argc) files = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--mib" && i + 1 < argc) mib = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr, "usage: browse_bench --cli PROGRAM [--files N] [--mib N] [--runs N] [--dir FOLDER] [--keep]\n");
      return 2;
    }
  }
  if (cli.empty()) {
    std::fprintf(stderr, "browse_bench: --cli PROGRAM is needed\n");
    return 2;
  }
  const fs::path folder = dir.empty() ? fs::temp_directory_path() / ("quelmoray-browse-" + std::to_string(getpid())) : fs::path(dir);
  fs::create_directories(folder);
  const fs::path image = folder / "browse.mtd";
  if (!fs::exists(image)) {
    std::printf("generating %llu files ...\n", static_cast<unsigned long long>(files));
    std::fflush(stdout);
    WriteImage(image, files, mib);
  }
  std::printf("image: %.1f MiB, %llu files\n", static_cast<double>(fs::file_size(image)) / (1 << 20),
              static_cast<unsigned long long>(files));
  ErrorBox = PrintBox;

  double json = 1e30, listing = 1e30, browsable = 1e30;
  for (int r = 0; r < runs; ++r) {
    const double s = CommandLineJson(cli, image.string());
    if (s < 0) {
      std::fprintf(stderr, "browse_bench: %s list --json failed\n", cli.c_str());
      return 1;
    }
    json = std::min(json, s);
  }
  for (int r = 0; r < runs; ++r) {
    QElapsedTimer clock;
    clock.start();
    TListing l;
    TListingReader reader(image.string(), {});
    reader.Read(l);
    reader.Destroy();
    listing = std::min(listing, Seconds(clock));
  }
  std::unique_ptr<TBrowseWindow> kept;
  for (int r = 0; r < runs; ++r) {
    auto* w = new TBrowseWindow;
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->resize(1100, 720);
    QElapsedTimer clock;
    clock.start();
    w->show();
    if (!w->Open(QFile::decodeName(image.c_str()))) return 1;
    w->Table->viewport()->repaint();
    QApplication::processEvents();
    browsable = std::min(browsable, Seconds(clock));
    if (static_cast<uint64_t>(w->Table->model()->rowCount()) != files) {
      std::fprintf(stderr, "browse_bench: the table holds %d rows\n", w->Table->model()->rowCount());
      return 1;
    }
    kept.reset(w);
  }
  std::printf("cli list --json   %8.3f s\n", json);
  std::printf("listing           %8.3f s\n", listing);
  std::printf("browsable         %8.3f s   (bound: 2 x cli + 0.5 s = %.3f s)\n", browsable, 2 * json + 0.5);

  // Sorting: every column, then the image's order; the table painted after each.
  TBrowseWindow* w = kept.get();
  double longest = 0;
  std::string longestColumn;
  for (int c = -1; c < static_cast<int>(TColumn::Count); ++c) {
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
      QElapsedTimer clock;
      clock.start();
      w->Table->sortByColumn(c, order);
      w->Table->viewport()->repaint();
      const double ms = Seconds(clock) * 1000;
      if (ms > longest) {
        longest = ms;
        longestColumn = c < 0 ? "image order" : ColumnTitle(static_cast<TColumn>(c));
      }
    }
  }
  std::printf("sort, longest     %8.1f ms  (%s)\n", longest, longestColumn.c_str());
  QElapsedTimer clock;
  clock.start();
  w->Table->scrollToBottom();
  w->Table->viewport()->repaint();
  const double down = Seconds(clock) * 1000;
  clock.start();
  w->Table->scrollToTop();
  w->Table->viewport()->repaint();
  const double up = Seconds(clock) * 1000;
  clock.start();
  for (int i = 0; i < 20; ++i) {
    w->Table->verticalScrollBar()->setValue(w->Table->verticalScrollBar()->value() + w->Table->verticalScrollBar()->pageStep());
    w->Table->viewport()->repaint();
  }
  const double page = Seconds(clock) * 1000 / 20;
  std::printf("scroll to end     %8.1f ms, to top %.1f ms, a page %.1f ms\n", down, up, page);
  kept.reset();
  if (!keep && dir.empty()) fs::remove_all(folder);
  return 0;
}
