/*
 * Shows the contents of one image in a window: folder tree, filtered and sorted file table,
 * preview, block map and log, with restore, verify and dragging files out. Open reads the image
 * into a new listing, swaps it in and rebuilds map, tree and table; ShowFolder then narrows the
 * table by tree item and filter. A table row leads through view_ to an index into listing_.files,
 * so both change together inside model_->Change. Reading and restoring go through Operate, one at
 * a time, while the Tick callback processes events, shows progress and passes on the wish to stop.
 */
#include "ui/browse.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/report.h"
#include "app/restorerun.h"
#include "app/run.h"
#include "app/verifyrun.h"
#include "platform/errors.h"
#include "ui/ansi.h"
#include "ui/errorbox.h"
#include "ui/settings.h"

namespace {

// The value names under SettingsKey(): the destructor writes them and the constructor reads them
// back.
const QString kBrowseLeft = QStringLiteral("BrowseLeft");
const QString kBrowseTop = QStringLiteral("BrowseTop");
const QString kBrowseWidth = QStringLiteral("BrowseWidth");
const QString kBrowseHeight = QStringLiteral("BrowseHeight");

// During a run the window processes events and shows the progress at most this often (ms).
constexpr qint64 kTickInterval = 40;

// For texts that are UTF-8 already, such as cell texts and previews; stored names go through
// FromAnsi instead. The length is passed along, so a NUL byte does not end the text.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The name in the encoding of the file system, as the readers and the restore run get it; Operate
// turns a name in a failure back with QFile::decodeName.
std::string DiskName(const QString& name) {
  const QByteArray bytes = QFile::encodeName(name);
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool Numeric(TColumn c) { return c == TColumn::Version || c == TColumn::Size || c == TColumn::Blocks; }

}  // namespace

// The file dialog starts with the first filter, so that one joins the patterns of the others. The
// pattern *.[a-zA-Z] takes an extension of one letter.
QStringList ImageFilters() {
  return {QStringLiteral("All supported files (*.mtd *.MTD *.tap *.TAP *.bck *.BCK *.sav *.SAV *.[a-zA-Z] *.gz *.bz2 *.xz *.zst *.lz4 *.zip *.ZIP *.tar *.tgz *.7z *.iso *.ISO)"),
          QStringLiteral("Tape images (*.mtd *.MTD)"),
          QStringLiteral("Raw save sets (*.bck *.BCK *.sav *.SAV *.[a-zA-Z])"),
          QStringLiteral("SIMH images (*.tap *.TAP)"), QStringLiteral("All files (*)")};
}

// ---------------------------------------------------------------------------------------------
// The model.

int TBrowseModel::rowCount(const QModelIndex& parent) const {
  // A table has no rows below a row: Qt asks with a valid parent as well, and must then get 0.
  return parent.isValid() ? 0 : static_cast<int>(view_.Rows());
}

int TBrowseModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(TColumn::Count);
}

QVariant TBrowseModel::data(const QModelIndex& index, int role) const {
  // A row past the end of the view gives an empty value; without the test view_.Row would be asked
  // for a row it does not have.
  if (!index.isValid() || static_cast<size_t>(index.row()) >= view_.Rows()) return {};
  const auto column = static_cast<TColumn>(index.column());
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Numeric(column) ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
  // The shown row is not the index of the file: view_.Row translates it, after filter and sorting.
  const TListedFile& f = listing_.files[view_.Row(static_cast<size_t>(index.row()))];
  if (role == Qt::DisplayRole) return Utf8(CellText(listing_, f, column));
  if (role == Qt::ToolTipRole && column == TColumn::Name) return FromAnsi(f.vmsname);
  // A whole file gets no colour of its own, so the view paints it in the palette's. Damaged files
  // are red, those in any other state orange.
  if (role == Qt::ForegroundRole && column == TColumn::State && f.state != TFileState::Whole)
    return QColor(f.state == TFileState::Damaged ? Qt::red : QColor(0xB0, 0x60, 0x00));
  return {};
}

QVariant TBrowseModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  return QString::fromLatin1(ColumnTitle(static_cast<TColumn>(section)));
}

void TBrowseModel::sort(int column, Qt::SortOrder order) {
  beginResetModel();
  // Column -1 means no sorting column; it is handed on as TColumn::Count, the value after the last
  // real column. The reset around the sort also drops the selection, whose row numbers would
  // otherwise point at other files.
  view_.Sort(listing_, column < 0 ? TColumn::Count : static_cast<TColumn>(column), order == Qt::DescendingOrder);
  endResetModel();
}

Qt::ItemFlags TBrowseModel::flags(const QModelIndex& index) const {
  // The view starts a drag only from items that carry this flag.
  return QAbstractTableModel::flags(index) | (index.isValid() ? Qt::ItemIsDragEnabled : Qt::NoItemFlags);
}

// ---------------------------------------------------------------------------------------------
// The table.

TBrowseTable::TBrowseTable(TBrowseWindow* window) : QTableView(window), window_(window) {
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
}

// The files are restored (text files as text, with their dates) into a folder of their own
// under the scratch folder; the drop gets their paths, the way a file manager takes files.
void TBrowseTable::startDrag(Qt::DropActions actions) {
  (void)actions;
  const std::vector<uint32_t> files = window_->Selected();
  // During a run Operate would refuse the restore, so no drag begins.
  if (files.empty() || window_->Running()) return;
  // Counts the drags of all windows together. The number goes up before the restore, so a drag
  // that fails uses one up too, and a later drag never meets the files of an earlier one.
  static int drags = 0;
  RestoreChoices choices;
  choices.folder = QDir(window_->DragFolder()).filePath(QString::number(++drags)).toStdString();
  // The files are written before the drag begins, so the paths are there whenever the drop comes.
  // The list is empty after a failure or when nothing was restored.
  const QStringList paths = window_->RestoreFiles(files, choices);
  if (paths.isEmpty()) return;
  QList<QUrl> urls;
  for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
  auto* data = new QMimeData;
  data->setUrls(urls);
  // The drag object takes over the mime data, and Qt deletes the drag itself after exec, so
  // neither is deleted here.
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  // Copying is the only action offered: a target cannot ask for a move, which would call for
  // removing the source.
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// ---------------------------------------------------------------------------------------------
// The window.

TBrowseWindow::TBrowseWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("Browse"));
  // Closing deletes the window, so it has to be created with new.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Quelmoray"));

  Tree = new QTreeWidget;
  Tree->setObjectName(QStringLiteral("Tree"));
  Tree->setHeaderHidden(true);
  Tree->setColumnCount(1);

  // The model shows the window's own listing_ and view_; whoever changes them must do so inside
  // model_->Change or a model reset.
  model_ = new TBrowseModel(listing_, view_, this);
  Table = new TBrowseTable(this);
  Table->setObjectName(QStringLiteral("Table"));
  Table->setModel(model_);
  Table->verticalHeader()->hide();
  Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 4);
  // No sort column is set before sorting is enabled, because setSortingEnabled sorts at once by
  // the column of the indicator. In the other order the table would start sorted by its first
  // column instead of in image order.
  Table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  Table->setSortingEnabled(true);
  Table->setWordWrap(false);
  Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  Table->setColumnWidth(static_cast<int>(TColumn::Name), 240);
  Table->setColumnWidth(static_cast<int>(TColumn::Blocks), 150);
  Table->setColumnWidth(static_cast<int>(TColumn::Version), 60);
  Table->setColumnWidth(static_cast<int>(TColumn::Revised), 170);
  Table->setColumnWidth(static_cast<int>(TColumn::Protection), 180);
  Table->setColumnWidth(static_cast<int>(TColumn::RecordFormat), 130);

  Efilter = new QLineEdit;
  Efilter->setObjectName(QStringLiteral("Efilter"));
  Efilter->setPlaceholderText(QStringLiteral("Filter: text in the name, or VMS wildcards such as *.COM or [KIT...]*.TXT"));
  Efilter->setClearButtonEnabled(true);

  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  Preview = new QPlainTextEdit;
  Preview->setObjectName(QStringLiteral("Preview"));
  Preview->setReadOnly(true);
  Preview->setLineWrapMode(QPlainTextEdit::NoWrap);
  Preview->setFont(fixed);
  Map = new TBlockMapView;
  Map->setObjectName(QStringLiteral("Map"));
  auto* mapScroll = new QScrollArea;
  mapScroll->setWidget(Map);
  mapScroll->setWidgetResizable(true);
  Lblock = new QLabel(QStringLiteral("Point at a block to see its files; click to keep them here."));
  Lblock->setObjectName(QStringLiteral("Lblock"));
  Lblock->setWordWrap(true);
  Lblock->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* mapPage = new QWidget;
  auto* mapColumn = new QVBoxLayout(mapPage);
  mapColumn->setContentsMargins(0, 0, 0, 0);
  mapColumn->addWidget(mapScroll, 1);
  mapColumn->addWidget(Lblock);
  Log = new QPlainTextEdit;
  Log->setObjectName(QStringLiteral("Log"));
  Log->setReadOnly(true);
  Log->setLineWrapMode(QPlainTextEdit::NoWrap);
  Log->setFont(fixed);
  Tabs = new QTabWidget;
  Tabs->setObjectName(QStringLiteral("Tabs"));
  Tabs->addTab(Preview, QStringLiteral("&Preview"));
  // VerifyClick selects this page by its index 1, so a tab added before it changes what that
  // shows.
  Tabs->addTab(mapPage, QStringLiteral("Block &map"));
  Tabs->addTab(Log, QStringLiteral("&Log"));

  auto* tablePane = new QWidget;
  auto* tableColumn = new QVBoxLayout(tablePane);
  tableColumn->setContentsMargins(0, 0, 0, 0);
  tableColumn->addWidget(Efilter);
  tableColumn->addWidget(Table, 1);
  auto* right = new QSplitter(Qt::Vertical);
  right->addWidget(tablePane);
  right->addWidget(Tabs);
  right->setStretchFactor(0, 3);
  right->setStretchFactor(1, 2);
  auto* split = new QSplitter(Qt::Horizontal);
  split->setObjectName(QStringLiteral("Split"));
  split->addWidget(Tree);
  split->addWidget(right);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 4);
  split->setSizes({220, 880});
  setCentralWidget(split);

  Status = new QLabel;
  Status->setObjectName(QStringLiteral("Status"));
  Progress = new QProgressBar;
  Progress->setObjectName(QStringLiteral("Progress"));
  // Tick sets the value in thousandths of the whole.
  Progress->setRange(0, 1000);
  Progress->setMaximumWidth(200);
  Progress->hide();
  Bstop = new QPushButton(QStringLiteral("Stop"));
  Bstop->setObjectName(QStringLiteral("Bstop"));
  Bstop->setEnabled(false);
  statusBar()->addWidget(Status, 1);
  statusBar()->addPermanentWidget(Progress);
  statusBar()->addPermanentWidget(Bstop);

  BuildMenu();

  // Tree and filter both lead to ShowFolder, which reads the state of the two afresh, so neither
  // change needs to know of the other.
  connect(Tree, &QTreeWidget::currentItemChanged, this, [this] { ShowFolder(); });
  connect(Efilter, &QLineEdit::textChanged, this, [this] { ShowFolder(); });
  // Return in the filter goes on to the files it found, the first one current.
  connect(Efilter, &QLineEdit::returnPressed, this, [this] {
    Table->setFocus();
    if (model_->rowCount() > 0) Table->selectRow(0);
  });
  // The click only sets the flag; the run ends when the reader next calls the tick and gets true
  // back.
  connect(Bstop, &QPushButton::clicked, this, [this] { stopWanted_ = true; });
  // Each change of the current row starts the 120 ms anew. Holding an arrow key down therefore
  // reads nothing from the image until the cursor rests on a row.
  previewTimer_.setSingleShot(true);
  previewTimer_.setInterval(120);
  connect(&previewTimer_, &QTimer::timeout, this, &TBrowseWindow::ShowPreview);
  // The selection model belongs to the model set above, so this connection must come after
  // setModel.
  connect(Table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { previewTimer_.start(); });
  connect(Table, &QTableView::doubleClicked, this, [this] { Tabs->setCurrentWidget(Preview); });
  connect(Map, &TBlockMapView::BlockClicked, this, &TBrowseWindow::ShowBlock);

  resize(1100, 720);
  try {
    TRegistry reg;
    if (reg.OpenKey(SettingsKey(), false)) {
      // Width and height count only as a pair, as do left and top below. A stored size of 100 by
      // 900 opens as 320 by 900.
      if (reg.ValueExists(kBrowseWidth) && reg.ValueExists(kBrowseHeight))
        resize(std::max(320, reg.ReadInteger(kBrowseWidth)), std::max(240, reg.ReadInteger(kBrowseHeight)));
      if (reg.ValueExists(kBrowseLeft) && reg.ValueExists(kBrowseTop))
        move(reg.ReadInteger(kBrowseLeft), reg.ReadInteger(kBrowseTop));
    }
  } catch (const TError&) {
    // A value of the wrong kind: the window opens at its default place and size.
  }
}

// The size and place are kept for the next browse window; a store that cannot be written is
// left alone.
TBrowseWindow::~TBrowseWindow() {
  // Nothing may be thrown out of a destructor, or the program ends; so a TError from the settings
  // stops here.
  try {
    TRegistry reg;
    if (!reg.OpenKey(SettingsKey(), true)) return;
    const QRect frame = normalGeometry();
    // x() and y() include the window frame, as move() expects, while the width and height leave it
    // out, as resize() expects. Mixing the two would shift or grow the window each time it is
    // opened.
    reg.WriteInteger(kBrowseLeft, x());
    reg.WriteInteger(kBrowseTop, y());
    reg.WriteInteger(kBrowseWidth, frame.width());
    reg.WriteInteger(kBrowseHeight, frame.height());
  } catch (const TError&) {
  }
}

// Creates ARestore and AVerify, which Operate disables and enables, so it has to run before the
// first operation.
void TBrowseWindow::BuildMenu() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  QAction* browse = file->addAction(QStringLiteral("&Browse..."), this, &TBrowseWindow::BrowseClick);
  browse->setObjectName(QStringLiteral("ABrowse"));
  browse->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
  file->addSeparator();
  QAction* close = file->addAction(QStringLiteral("&Close"), this, &QWidget::close);
  close->setShortcut(QKeySequence::Close);
  // Sorting from the keyboard, as a click on a column's header does: an entry sorts by its
  // column, the same entry again the other way.
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  QMenu* sortBy = view->addMenu(QStringLiteral("&Sort By"));
  // One entry for each TColumn, in the same order: the loop uses c both as index here and as
  // column number. A new column needs its entry here too, or the loop reads past the end.
  static const char* const kSortEntries[] = {"&Name",       "&Version",      "&Size",  "&Blocks",  "&Revised",
                                             "&Owner",      "&Protection",   "Record &format", "S&tate", "Fol&der"};
  for (int c = 0; c < static_cast<int>(TColumn::Count); ++c)
    sortBy->addAction(QString::fromLatin1(kSortEntries[c]), this, [this, c] {
      QHeaderView* header = Table->horizontalHeader();
      // Choosing Size three times in a row sorts ascending, descending and ascending again;
      // another column always starts ascending.
      const bool again = header->sortIndicatorSection() == c;
      Table->sortByColumn(c, again && header->sortIndicatorOrder() == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                                        : Qt::AscendingOrder);
    });
  sortBy->addSeparator();
  // Column -1 clears the sort indicator and reaches TBrowseModel::sort as no column.
  sortBy->addAction(QStringLiteral("&Image Order"), this, [this] { Table->sortByColumn(-1, Qt::AscendingOrder); });

  QMenu* actions = menuBar()->addMenu(QStringLiteral("&Actions"));
  ARestore = actions->addAction(QStringLiteral("&Restore Selected..."), this, &TBrowseWindow::RestoreSelectedClick);
  ARestore->setObjectName(QStringLiteral("ARestoreSelected"));
  ARestore->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  AVerify = actions->addAction(QStringLiteral("&Verify"), this, &TBrowseWindow::VerifyClick);
  AVerify->setObjectName(QStringLiteral("AVerify"));
  actions->addSeparator();
  QAction* filter = actions->addAction(QStringLiteral("&Filter"), this, [this] {
    Efilter->setFocus();
    Efilter->selectAll();
  });
  filter->setShortcut(QKeySequence::Find);
  // Escape with no run going on sets the flag too; that does no harm, since Operate clears it
  // before it starts its work.
  QAction* stop = actions->addAction(QStringLiteral("&Stop"), this, [this] { stopWanted_ = true; });
  stop->setShortcut(QKeySequence(Qt::Key_Escape));
}

// Makes the callback that the readers call as they go. It holds a pointer to this window and must
// not outlive it. The stop flag is returned at every call, also at those too early to update the
// window.
TListingTick TBrowseWindow::Tick() {
  return [this](const TListingProgress& p) {
    if (!ticked_.isValid() || ticked_.elapsed() >= kTickInterval) {
      ticked_.start();
      // With 3 of 8 done this gives 375; a total of 0 shows as 0 instead of dividing by it.
      Progress->setValue(p.total ? static_cast<int>(p.done * 1000 / p.total) : 0);
      if (p.files) Status->setText(QStringLiteral("%1 files").arg(p.files));
      // Clicks, painting and a wish to close are handled here, in the middle of the run. Any slot
      // can therefore be entered while the work below it on the stack is unfinished, which is why
      // the slots test running_.
      QApplication::processEvents();
    }
    return stopWanted_;
  };
}

// Runs the work with the controls set for a run and returns whether it ended without a failure.
// False also means that another run was under way and the work was not started. Whether a run was
// stopped is for the caller to find out, as Open does with Stopped().
bool TBrowseWindow::Operate(const std::function<void()>& work) {
  if (running_) return false;
  running_ = true;
  // Clears a wish to stop that came after the last run, which would end this one at its first
  // tick.
  stopWanted_ = false;
  Progress->setValue(0);
  Progress->show();
  Bstop->setEnabled(true);
  ARestore->setEnabled(false);
  AVerify->setEnabled(false);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  // A failure comes back as a value rather than an exception, so the steps below that undo the
  // settings above are reached after a failure too.
  const TWorkEnd ended = RunCatching(work);
  const bool failed = ended.failed;
  const std::string& failure = ended.failure;
  const std::string& concerned = ended.concerned;
  QApplication::restoreOverrideCursor();
  Progress->hide();
  Bstop->setEnabled(false);
  ARestore->setEnabled(true);
  AVerify->setEnabled(true);
  // Cleared before the error is shown and before close(): closeEvent puts off closing for as long
  // as this is set.
  running_ = false;
  if (failed) {
    // The line names the file the failure concerns, or the image where none is given.
    End(QStringLiteral("Failed: ") + (concerned.empty() ? image_ : QFile::decodeName(concerned.c_str())) +
        QStringLiteral(": ") + FromAnsi(WithFullStop(failure)));
    ShowError(failure);
  }
  // closeEvent left this wish during the run. The window is deleted only later, from the event
  // loop, so the caller can still use its members after Operate returns.
  if (closeWanted_) {
    closeWanted_ = false;
    close();
  }
  return !failed;
}

// The status line holds the result until the next message; the log keeps it.
void TBrowseWindow::End(const QString& line) {
  Status->setText(line);
  Log->appendPlainText(line);
}

bool TBrowseWindow::Open(const QString& image) {
  // Apart from Open nothing replaces listing_, so this refusal also keeps the listing unchanged
  // under a preview or a restore that is processing events.
  if (running_) return false;
  image_ = image;
  setWindowTitle(QFileInfo(image).fileName() + QStringLiteral(" - Quelmoray"));
  Status->setText(QStringLiteral("Reading %1...").arg(image));
  bool stopped = false;
  // The image is read into a listing of its own: the run processes events, and the table, the
  // tree and the map (painting, a tooltip, a click) go on showing the listing they were made
  // of until the read ends. Then all of them change to the new one with no event between.
  TListing read;
  const bool ok = Operate([&] {
    TListingReader reader(DiskName(image), Tick());
    reader.Read(read);
    stopped = reader.Stopped();
    reader.Destroy();
  });
  // This happens after a failure as well: the window then shows whatever was read up to that
  // point. Listing and view change in one step, so that no row of the old view is looked up in the
  // new listing.
  model_->Change([&] {
    listing_ = std::move(read);
    view_.Show(listing_, -1, {});
  });
  map_ = MakeBlockMap(listing_);
  // The addresses are the same at each call, but the map view has to work out its height again and
  // repaint.
  Map->SetMap(&map_, &listing_);
  FillTree();
  for (const std::string& line : listing_.damage) Log->appendPlainText(FromAnsi(line));
  // After a failure Operate has already written its line to status and log.
  if (ok) {
    TVerifyTotals totals;
    totals.Add(listing_.counts);
    const QString files = QString::fromStdString(RunSummaryText(false, static_cast<int64_t>(listing_.files.size()), 0));
    // Comes after FillTree, whose ShowFolder puts a file count in the status line that this result
    // replaces.
    End((stopped ? QStringLiteral("Stopped: ") : QStringLiteral("Done: ")) + files + QStringLiteral("; ") +
        QString::fromStdString(totals.Line()));
  }
  return ok;
}

void TBrowseWindow::FillTree() {
  // Clearing the tree and choosing an item would each call ShowFolder through currentItemChanged,
  // the first with a half-built tree. It is called once at the end instead.
  const QSignalBlocker block(Tree);
  Tree->clear();
  std::function<void(QTreeWidgetItem*, uint32_t)> add = [&](QTreeWidgetItem* item, uint32_t folder) {
    // A copy is sorted, so the order of the children in listing_ stays as it was read.
    std::vector<uint32_t> children = listing_.folders[folder].children;
    std::sort(children.begin(), children.end(),
              [&](uint32_t a, uint32_t b) { return listing_.folders[a].name < listing_.folders[b].name; });
    for (uint32_t c : children) {
      auto* child = new QTreeWidgetItem(item, {FromAnsi(listing_.folders[c].name)});
      // The item carries the index of its folder in listing_.folders; ShowFolder reads it from
      // here.
      child->setData(0, Qt::UserRole, c);
      add(child, c);
    }
  };
  for (const TListedSet& s : listing_.sets) {
    auto* item = new QTreeWidgetItem(Tree, {FromAnsi(s.name.empty() ? std::string("(no save-set name)") : s.name)});
    item->setData(0, Qt::UserRole, s.top);
    item->setToolTip(0, FromAnsi(s.command));
    add(item, s.top);
    item->setExpanded(true);
  }
  if (Tree->topLevelItemCount() > 0) Tree->setCurrentItem(Tree->topLevelItem(0));
  ShowFolder();
}

// Fits the table to the current tree item and the filter text; -1 stands for no item, as with an
// empty listing.
void TBrowseWindow::ShowFolder() {
  QTreeWidgetItem* item = Tree->currentItem();
  const int32_t folder = item ? item->data(0, Qt::UserRole).toInt() : -1;
  model_->Change([&] { view_.Show(listing_, folder, ToAnsi(Efilter->text())); });
  // During a run the status line belongs to the progress.
  if (!running_) Status->setText(QStringLiteral("%1 of %2 files").arg(view_.Rows()).arg(listing_.files.size()));
}

// Returns indexes into listing_.files, not rows, in the order of the table. Qt gives the rows in
// no promised order: rows 7 and 2 come out as the files of row 2, then row 7.
std::vector<uint32_t> TBrowseWindow::Selected() const {
  std::vector<int> rows;
  for (const QModelIndex& index : Table->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  std::vector<uint32_t> files;
  for (int row : rows)
    if (static_cast<size_t>(row) < view_.Rows()) files.push_back(view_.Row(static_cast<size_t>(row)));
  return files;
}

void TBrowseWindow::ShowPreview() {
  const QModelIndex current = Table->currentIndex();
  if (!current.isValid() || static_cast<size_t>(current.row()) >= view_.Rows()) return;
  if (running_) {
    // The timer fires once per start, so this tries again every 120 ms until the run is over, and
    // then previews the row that is current by that time.
    previewTimer_.start();  // after the run
    return;
  }
  const TListedFile& f = listing_.files[view_.Row(static_cast<size_t>(current.row()))];
  const QString name = FromAnsi(f.vmsname);
  if (f.directory) {
    Preview->setPlainText(name + QStringLiteral(": a directory file, restored as a folder"));
    return;
  }
  TPreview preview;
  const uint32_t ordinal = f.ordinal;
  // The file is read from the image again, found by its ordinal. After a failure the former
  // preview stays.
  if (!Operate([&] { preview = ReadPreview(DiskName(image_), ordinal, Tick()); })) return;
  QString shown = preview.text ? Utf8(DisplayText(preview.bytes)) : Utf8(HexDump(preview.bytes));
  if (preview.more) shown += QStringLiteral("\n[the first 64 KiB of the file]");
  Preview->setPlainText(shown);
  Status->setText(QStringLiteral("Preview of %1: %2").arg(name, preview.text ? QStringLiteral("text as restore makes it")
                                                                              : QStringLiteral("its bytes as stored")));
}

// The folder is made at the first drag and then reused. QTemporaryDir deletes it with its contents
// when the window goes, so dropped files must have been copied by then.
QString TBrowseWindow::DragFolder() {
  if (!dragDir_) dragDir_ = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("quelmoray-drag-XXXXXX")));
  return dragDir_->path();
}

// Restores the given files, named by their indexes in listing_.files, and returns the paths
// written. After a stop these are the files done so far; after a failure the list is empty even if
// some were written.
QStringList TBrowseWindow::RestoreFiles(const std::vector<uint32_t>& files, const RestoreChoices& choices) {
  TRestoreSettings settings;
  settings.mode = choices.mode == RestoreChoices::Mode::Binary ? TRestoreMode::Binary : TRestoreMode::Auto;
  settings.dates = choices.keepDates;
  settings.overwrite = choices.replace;
  settings.selection = TSelection::Names(NamesOf(listing_, files));
  QStringList paths;
  const QString folder = QString::fromStdString(choices.folder);
  TRestoreRun run(settings, [&](const TRestoreOutcome& o) {
    const TRestoreLine line = RestoreLine(o, "\"Replace existing files\" replaces it");
    // The three parts differ in encoding: a fixed head, the stored name in Windows-1252, and a
    // tail in UTF-8.
    Log->appendPlainText(QString::fromLatin1(line.head) + FromAnsi(line.name) + Utf8(line.tail));
    // A damaged file is written as well, so its path counts; other outcomes leave no path to
    // report.
    if (o.what == TRestoreOutcome::What::Restored || o.what == TRestoreOutcome::What::Damaged)
      paths.append(QDir(folder).filePath(Utf8(o.path)));
  });
  bool done = true;
  const bool ok = Operate([&] {
    // The run gets its reader from this function, so that the restore ticks too: without it there
    // would be no progress, and Stop would go unnoticed.
    done = run.Run(DiskName(folder), {DiskName(image_)}, [this](const std::string& image) {
      return std::unique_ptr<Tvms>(std::make_unique<TTickingReader>(image, Tick()));
    });
  });
  if (!ok) return {};
  const QString totals = QString::fromStdString(run.Totals().Line());
  End(done ? totals : QStringLiteral("Stopped: ") + totals);
  return paths;
}

void TBrowseWindow::RestoreSelectedClick() {
  if (running_) return;
  std::vector<uint32_t> files = Selected();
  if (files.empty()) files = view_.RowList();  // nothing selected: every file shown
  if (files.empty()) return;
  RestoreChoices choices = choices_;
  // Until a folder has been chosen in the dialog, the one the image lies in is proposed.
  if (choices.folder.empty()) choices.folder = QFileInfo(image_).absolutePath().toStdString();
  QStringList names;
  for (uint32_t i : files) names.append(FromAnsi(listing_.files[i].vmsname));
  // The names only show what will be restored, hence the read-only field below; RestoreFiles goes
  // by the indexes in files.
  choices.pattern = names.join(QStringLiteral(", ")).toStdString();
  TRestoreDialog dialog(choices, this);
  dialog.setWindowTitle(files.size() == 1 ? QStringLiteral("Restore 1 File")
                                          : QStringLiteral("Restore %1 Files").arg(files.size()));
  dialog.Epattern->setReadOnly(true);
  dialog.Epattern->setToolTip(QStringLiteral("The files selected in the table"));
  if (dialog.exec() != QDialog::Accepted) return;
  choices_ = dialog.Choices();
  // The names belong to this selection alone; folder and options are kept for the next restore.
  choices_.pattern.clear();
  Tabs->setCurrentWidget(Log);
  RestoreFiles(files, choices_);
}

void TBrowseWindow::BrowseClick() {
  if (running_) return;
  const QFileInfo current(image_);
  QFileDialog dialog(this, QStringLiteral("Browse Image"), image_.isEmpty() ? QString() : current.absolutePath());
  dialog.setObjectName(QStringLiteral("OpenDialog"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(ImageFilters());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  Open(dialog.selectedFiles().first());
}

// Verifies by opening the image again: the new read gives new block states, from which Open makes
// the map examined here.
void TBrowseWindow::VerifyClick() {
  if (running_ || image_.isEmpty()) return;
  Tabs->setCurrentIndex(1);
  if (!Open(image_)) return;
  // The first block that is not good, with its files, where there is one.
  for (uint32_t s = 0; s < map_.sets.size(); ++s)
    for (uint32_t n = 1; n <= map_.sets[s].blocks.size(); ++n) {
      // Block numbers start at 1, the vector at 0. Good and NoCrc are passed over; the first block
      // in any other state is shown.
      const TBlockState state = map_.sets[s].blocks[n - 1];
      if (state != TBlockState::Good && state != TBlockState::NoCrc) {
        ShowBlock(s, n);
        return;
      }
    }
  Lblock->setText(QStringLiteral("Every block is good."));
}

void TBrowseWindow::ShowBlock(uint32_t set, uint32_t number) { Lblock->setText(BlockText(listing_, map_, set, number)); }

// While a run is on, its functions are still on the stack and use this window. Closing is
// therefore refused for now, the run is asked to stop, and Operate closes the window once it has
// ended.
void TBrowseWindow::closeEvent(QCloseEvent* event) {
  if (running_) {
    closeWanted_ = true;
    stopWanted_ = true;
    event->ignore();
    return;
  }
  previewTimer_.stop();  // no preview of a window that is going
  QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// The block map.

QString BlockText(const TListing& listing, const TBlockMap& map, uint32_t set, uint32_t number) {
  // In a set of 50 blocks the numbers 1 to 50 are valid; 0 and 51 give an empty text, as does a
  // set that does not exist.
  if (set >= map.sets.size() || number == 0 || number > map.sets[set].blocks.size()) return {};
  QString text = QStringLiteral("Block %1 of %2: %3").arg(number).arg(FromAnsi(map.sets[set].name),
                                                                     QString::fromLatin1(BlockStateText(map.sets[set].blocks[number - 1])));
  const std::vector<uint32_t> files = FilesOfBlock(listing, set, number);
  text += files.empty() ? QStringLiteral("; no files known") : QStringLiteral("; files: ");
  constexpr size_t kShown = 12;
  for (size_t i = 0; i < files.size() && i < kShown; ++i)
    text += (i ? QStringLiteral(", ") : QString()) +
            (listing.files[files[i]].vmsname.empty() ? QStringLiteral("''") : FromAnsi(listing.files[files[i]].vmsname));
  // With 15 files the first 12 are named and "and 3 more" follows.
  if (files.size() > kShown) text += QStringLiteral(" and %1 more").arg(files.size() - kShown);
  return text;
}

TBlockMapView::TBlockMapView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
}

// Keeps the pointers and copies nothing: map and listing must live as long as this view uses them.
void TBlockMapView::SetMap(const TBlockMap* map, const TListing* listing) {
  map_ = map;
  listing_ = listing;
  updateGeometry();
  // Before the first layout the width can be very small, which would give a tall, narrow grid; 400
  // is the least assumed here. paintEvent sets the height for the real width.
  setMinimumHeight(heightForWidth(std::max(width(), 400)));
  update();
}

// Worked out anew from the current width at each call, so that painting, clicks and tooltips agree
// on where a block lies. The 10 must match the one in heightForWidth.
TMapGrid TBlockMapView::Grid() const {
  static const TBlockMap none;
  return TMapGrid::For(map_ ? *map_ : none, width(), 10);
}

int TBlockMapView::heightForWidth(int width) const {
  static const TBlockMap none;
  const TBlockMap& map = map_ ? *map_ : none;
  // Below the cells there is room for three legend lines and 8 pixels of space: with a font height
  // of 16 that adds 3 * 20 + 8 = 68.
  return TMapGrid::For(map, width, 10).Height(map) + 3 * (fontMetrics().height() + 4) + 8;
}

QSize TBlockMapView::sizeHint() const { return {600, heightForWidth(600)}; }

void TBlockMapView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (map_ == nullptr) return;
  // The width may have changed since the last painting. Setting the same height again has no
  // effect, so this does not lead to endless repainting.
  setMinimumHeight(heightForWidth(width()));
  const TMapGrid grid = Grid();
  const int line = fontMetrics().height();
  for (uint32_t s = 0; s < map_->sets.size(); ++s) {
    const TBlockMapSet& set = map_->sets[s];
    p.setPen(palette().color(QPalette::Text));
    p.drawText(grid.margin, grid.CaptionY(*map_, s) + line - 2,
               QStringLiteral("%1: %2 blocks").arg(FromAnsi(set.name)).arg(set.blocks.size()));
    for (uint32_t n = 1; n <= set.blocks.size(); ++n) {
      int x = 0, y = 0;
      grid.CellAt(*map_, s, n, x, y);
      p.fillRect(x, y, grid.cell, grid.cell, QColor::fromRgb(BlockStateColour(set.blocks[n - 1])));
    }
  }
  // The legend: each state's colour, name and count.
  const std::vector<uint64_t> tally = map_->Tally();
  int x = grid.margin;
  int y = grid.Height(*map_) + 4;
  for (int k = 0; k < static_cast<int>(TBlockState::Count); ++k) {
    const auto state = static_cast<TBlockState>(k);
    const QString label = QStringLiteral("%1: %2").arg(QString::fromLatin1(BlockStateText(state))).arg(tally[static_cast<size_t>(k)]);
    // 16 pixels for the colour square and its gap, then the text, then 16 before the next entry: a
    // text 80 wide takes 112.
    const int w = 16 + fontMetrics().horizontalAdvance(label) + 16;
    // An entry that does not fit goes to the next line, unless it is the first on its line: one
    // wider than the window would otherwise leave an empty line.
    if (x + w > width() && x > grid.margin) {
      x = grid.margin;
      y += line + 4;
    }
    p.fillRect(x, y + 2, 12, 12, QColor::fromRgb(BlockStateColour(state)));
    p.setPen(palette().color(QPalette::Text));
    p.drawText(x + 16, y + line - 2, label);
    x += w;
  }
}

void TBlockMapView::mousePressEvent(QMouseEvent* event) {
  if (map_ == nullptr) return;
  // The scroll area moves this widget as a whole, so the event's position is already in the grid's
  // coordinates. Hit gives number 0 where there is no block.
  const TMapGrid::Place at = Grid().Hit(*map_, static_cast<int>(event->position().x()), static_cast<int>(event->position().y()));
  if (at.number != 0) emit BlockClicked(at.set, at.number);
}

// The tooltip text is made when Qt asks for it, for the one block under the pointer.
bool TBlockMapView::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip && map_ != nullptr && listing_ != nullptr) {
    auto* help = static_cast<QHelpEvent*>(e);
    const TMapGrid::Place at = Grid().Hit(*map_, help->pos().x(), help->pos().y());
    if (at.number != 0) {
      QToolTip::showText(help->globalPos(), BlockText(*listing_, *map_, at.set, at.number), this);
    } else {
      // Between the blocks the text of the last one must not stay up.
      QToolTip::hideText();
    }
    return true;
  }
  return QWidget::event(e);
}
