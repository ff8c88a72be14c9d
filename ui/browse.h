// The browse window: an image's save sets and folders in a tree, the files of the one chosen in
// a table that sorts by any column and filters by VMS wildcards or plain text, a preview of the
// current file, its blocks as a map, and restore of the files selected (a dialog, or dragging
// them out to a file manager). The listing and the view of it are app/listing.h's; the window
// holds widgets only.
//
// Like the classic window, a run (reading the image, a preview, a restore) goes on the
// user-interface thread and processes events as it goes: a progress bar shows how far it is,
// "Stop" ends it at the next block, and the status bar gets the line that ends it.
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/blockmap.h"
#include "app/listing.h"
#include "ui/restoredialog.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TBlockMapView;
class TBrowseWindow;

// The table's model: the rows of a TListingView over the window's listing.
class TBrowseModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  TBrowseModel(const TListing& listing, TListingView& view, QObject* parent = nullptr)
      : QAbstractTableModel(parent), listing_(listing), view_(view) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Changes the view under the model (a folder, a filter, a new listing).
  void Change(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
  }

 private:
  const TListing& listing_;
  TListingView& view_;
};

// The table: a drag of its selection restores the files into a scratch folder and hands their
// paths to whatever takes the drop (a file manager copies them where they are dropped).
class TBrowseTable : public QTableView {
  Q_OBJECT

 public:
  explicit TBrowseTable(TBrowseWindow* window);

 protected:
  void startDrag(Qt::DropActions actions) override;

 private:
  TBrowseWindow* window_;
};

class TBrowseWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit TBrowseWindow(QWidget* parent = nullptr);
  ~TBrowseWindow() override;

  // Reads the image into the window: the tree, the table of its first set, the block map.
  // False when it could not be read (the status bar and the error box say why).
  bool Open(const QString& image);

  // The files selected in the table (indexes into the listing), in the table's order.
  std::vector<uint32_t> Selected() const;
  // Restores files into folder with the choices given; the status bar gets the totals and
  // the log tab a line per file. Returns the paths restored (under folder), empty when failed.
  QStringList RestoreFiles(const std::vector<uint32_t>& files, const RestoreChoices& choices);
  // The scratch folder that drags restore into, made at the first drag.
  QString DragFolder();

  void BrowseClick();           // File > Browse...: another image in this window
  void RestoreSelectedClick();  // the restore dialog for the selection
  void VerifyClick();           // reads the image again and shows its block map

  const TListing& Listing() const { return listing_; }
  const QString& Image() const { return image_; }
  bool Running() const { return running_; }

  // Widgets, also found by their object names.
  QTreeWidget* Tree;
  TBrowseTable* Table;
  QLineEdit* Efilter;
  QTabWidget* Tabs;
  QPlainTextEdit* Preview;
  TBlockMapView* Map;
  QLabel* Lblock;  // the block clicked on the map and its files
  QPlainTextEdit* Log;
  QProgressBar* Progress;
  QPushButton* Bstop;
  QLabel* Status;
  QAction* ARestore;
  QAction* AVerify;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenu();
  void FillTree();
  void ShowFolder();
  void ShowPreview();
  void ShowBlock(uint32_t set, uint32_t number);
  // A run's frame: the progress bar and Stop shown, work done, an error shown in the status
  // bar and the error box; returns false on an error.
  bool Operate(const std::function<void()>& work);
  TListingTick Tick();
  void End(const QString& line);

  QString image_;
  TListing listing_;
  TListingView view_;
  TBrowseModel* model_;
  TBlockMap map_;
  RestoreChoices choices_;
  std::unique_ptr<QTemporaryDir> dragDir_;
  QTimer previewTimer_;
  QElapsedTimer ticked_;
  bool running_ = false;
  bool stopWanted_ = false;
  bool closeWanted_ = false;
};

// The block map: a grid of the image's blocks coloured by state, a legend below; the blocks'
// files show on hover, and a click reports the block.
class TBlockMapView : public QWidget {
  Q_OBJECT

 public:
  explicit TBlockMapView(QWidget* parent = nullptr);
  void SetMap(const TBlockMap* map, const TListing* listing);
  TMapGrid Grid() const;
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 signals:
  void BlockClicked(uint32_t set, uint32_t number);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  const TBlockMap* map_ = nullptr;
  const TListing* listing_ = nullptr;
};

// The text shown for a block of the map: "block 12 of SET.BCK: bad; files: [A]B.TXT;1, ...".
QString BlockText(const TListing& listing, const TBlockMap& map, uint32_t set, uint32_t number);

// The file dialogs' filters for images: "All supported files" first, then each kind, then
// all files.
QStringList ImageFilters();
