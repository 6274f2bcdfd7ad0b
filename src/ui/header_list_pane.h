// The header pane of the main window: the column bar, the list of the messages
// of the node selected in the storage tree, and the commands on them. Rows come
// from the folder reader (FolderReader) and are threaded and ordered by
// Threader and HeaderSort; files are changed only by the maintenance
// thread, and the list follows what the folder reader reports back.
//
// Threads: the "Headers" worker reads, sorts and carries out commands; it
// changes the outline only with the main window locked. Mouse, keys, drawing
// and the commands handed to the pane run on the GUI thread with the window
// locked.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base/thread.h"
#include "base/word_filter.h"
#include "storage/folder_reader.h"
#include "storage/header_sort.h"
#include "storage/node_rows.h"
#include "storage/posting_fold.h"
#include "storage/read_aside.h"
#include "storage/threader.h"
#include "ui/kit/group_list.h"
#include "ui/kit/pop_up_menu.h"
#include "ui/pane.h"

class MainWindow;
class HeaderListPane;
class QLineEdit;

// The outline row standing for one HeaderRow; the row owns its item.
class HeaderListRow : public GroupListItem {
public:
    explicit HeaderListRow(HeaderRow *item);
    ~HeaderListRow() override;
    void drawItem(View *owner, Rect frame, bool complete = false) override;
    void update(View *owner, const Font *font) override;
    std::string accessibleText() const override;
    std::string accessibleDescription() const override;
    HeaderRow *item;
    // The list's rows by node, which this row leaves when it goes.
    NodeRows<HeaderListRow> *rows = nullptr;
    int64_t rowNode = -1;
};

// The column bar over the list.
class HeaderColumnBar : public View {
public:
    explicit HeaderColumnBar(HeaderListPane *owner);
    // The right edge of the last shown column, 0 when none.
    static float width();
    // One column header per shown column (accessibility.cpp).
    std::vector<AccessiblePart> accessibleParts() const override;
    void accessiblePress(size_t index) override;

protected:
    void draw(Rect update) override;
    void mouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) override;
    void mouseUp(Point where, uint32_t buttons, uint32_t modifiers) override;
    void mouseMoved(Point where, uint32_t transit, const Message *drag) override;

private:
    HeaderListPane *owner_;
    HeaderColumns::ColumnInfo *resizing_ = nullptr;
    HeaderColumns::ColumnInfo *pressed_ = nullptr;
    bool clickPending_ = false;
};

class HeaderList : public GroupListOutline, public HeaderOutline {
public:
    explicit HeaderList(HeaderListPane *owner);
    ~HeaderList() override;

    // The current row: the first selected one. Main window locked.
    HeaderRow *currentItem() const { return current_; }
    HeaderListRow *rowOf(const HeaderRow *item) const {
        return item ? static_cast<HeaderListRow *>(item->view) : nullptr;
    }
    Threader *threads() { return &threads_; }

    // HeaderOutline over the full list.
    size_t count() const override;
    HeaderRow *itemAt(size_t index) const override;
    std::vector<HeaderRow *> all() const override;
    long indexOf(const HeaderRow *row) const override;
    bool addAt(HeaderRow *row, size_t index) override;
    bool addAtMany(const std::vector<std::pair<size_t, HeaderRow *>> &at) override;
    bool remove(HeaderRow *row) override;
    void replace(const std::vector<HeaderRow *> &order) override;
    void changed(HeaderRow *row) override;

    // Reading (worker).
    void readStart(int32_t storageType);
    void readAdd(HeaderRow *row);
    // The rows read so far go into the list when enough have come, or when
    // they have waited long enough.
    void readFlushDue();
    void readFlush();
    void readStop();
    // What the folder reader has queued (the reading's rows, changes,
    // deletions, renames), for up to a few milliseconds.
    void readerWork();
    // How long the worker may sleep after readerWork(): see Worker::Step.
    int64_t wakeAfter() const;
    // A batch of operations of the folder reader; false when the queue ran dry.
    bool readerRound(FolderReader *reader);
    // Changes, deletions and renames in one go: rows found by node, the window
    // locked once (for 8 ms at most at a time), the status line set once.
    void readerApply(const std::vector<FolderReader::Item> &ops);
    // Takes the rows out of the list; their replies that stay are placed again.
    // `going`: rows that are deleted next, whose replies need no new place.
    void itemDel(const std::vector<HeaderRow *> &rows, const std::unordered_set<HeaderRow *> *going = nullptr);
    void sort();
    void expand(bool expanded);
    // `giveBack`: a big list's memory is handed back to the system (not when
    // the program ends anyway).
    void clear(bool giveBack = true);
    void statusFinal();
    // Shows only the rows the words match (and the rows above them); an empty
    // text shows every row. Worker.
    void filterApply(const std::string &text);
    bool filtering() const { return !filter_.empty(); }
    unsigned long readHidden() const { return readHidden_; }
    void itemChange(HeaderRow *row);
    HeaderRow *listFindNode(int64_t node) const;
    bool unreadOnly() const;

    // Commands (worker unless said otherwise), run once what their rows need
    // (commands.h) is there.
    enum ReadMode { readUnmark = 0, readMark = 1, readToggle = 2 };
    void fileReadRows(const std::vector<HeaderRow *> &rows, int mode);
    void fileReadItem(HeaderRow *row, bool read);
    void fileReadOne(bool read);
    void fileReadSelected(bool read);
    void fileReadThread(bool read);
    void fileReadAll(bool read);
    void fileReadToggle();
    void fileReadThreadToggle();
    void fileDownloadRows(const std::vector<HeaderRow *> &rows, bool mark);
    void fileDownloadItem(HeaderRow *row, bool mark);
    void fileDownloadSelected(bool mark);
    void fileDownloadThread(bool mark);
    void fileDownloadAll(bool mark);
    // To the Trash, or for good: newsgroup messages when the settings say so,
    // and after a question past the settings' number of messages.
    int32_t deleteMode(unsigned long count) const;
    // `lastFirst`: the rows come in the reverse of the list's order already.
    void fileDeleteRows(const std::vector<HeaderRow *> &rows, bool lastFirst = false);
    void fileDeleteSelected();
    void fileDeleteThread();
    void fileDeleteAll();
    void killfile();
    // Watch Thread / Ignore Thread: a rule on the current row's thread, which
    // its rows here take at once; Apply Rules Now: the folder judged again.
    void threadRule(bool watch);
    void rulesApply();
    // GUI thread.
    void download();
    void openCurrent();
    void menuRun();
    PopUpMenu *menuCreate() const;
    void navigate(bool next);
    // The next unread row below the current one (the first when none is current),
    // inside collapsed threads too; rows the filter hides are passed over.
    void navigateUnread();
    // The first shown message of the next thread, or the first of the thread
    // before the current one; without threads, the next or previous row.
    void navigateThread(bool next);
    // The row of the file named `name` is selected when the read that runs ends.
    void selectAfterRead(long long node, const std::string &name) {
        selectAfterNode_ = node;
        selectAfterRead_ = name;
    }
    bool attachList(std::vector<std::string> *files, const HeaderRow *row);
    // Why a join failed: the part numbers of the posting that are absent or
    // present only as headers (`headerOnly`, with their message files' names).
    // False when the row's subject carries no part marker of two or more parts.
    struct JoinGaps {
        std::vector<uint32_t> missing;
        std::vector<uint32_t> headerOnly;
        std::vector<std::string> headerOnlyFiles; // file names in the folder
    };
    bool attachGaps(const HeaderRow *row, JoinGaps *gaps);
    // Marks the named messages of the shown folder for body download.
    void markForDownload(const std::vector<std::string> &filenames);
    // Saves the posting the current row stands for into the save folder:
    // the bodies of its parts that are not here are fetched first, then the
    // whole file is decoded in the decoding window and the parts become read
    // (GUI thread).
    void postingSave();
    // An NZB file of the posting the current row stands for (else of the
    // selected messages), NAME.nzb in the save folder; the status line says
    // where, and which parts it lacks (GUI thread).
    void postingNzbSave();
    // The part files of the posting a listed row stands for, in part order
    // (one per part there), and the part numbers absent; false when the row
    // stands for no posting.
    bool postingFiles(const HeaderRow *row, std::vector<std::string> *files, std::vector<uint32_t> *absent,
                      std::vector<std::string> *headerOnly);

    unsigned long totalCount() const { return total_; }
    unsigned long unreadCount() const { return unread_; }
    bool loading() const { return loading_; }
    // Rows of the selection, in list order (main window locked).
    std::vector<HeaderRow *> selectedItems() const;

    // A table of the shown columns (accessibility.cpp).
    int32_t accessibleColumns() const override;
    std::string accessibleColumnName(int32_t column) const override;
    std::string accessibleColumnDescription(int32_t column) const override;
    std::string accessibleCell(const GroupListItem *item, int32_t column) const override;
    bool accessibleColumnRange(int32_t column, float *left, float *right) const override;
    void accessibleColumnPress(int32_t column) override;
    // A click on a column's title, as the column bar takes it.
    void columnClick(int32_t column, uint32_t modifiers);

protected:
    void selectionChanged() override;
    bool initiateDrag(Point where, int32_t index, bool wasSelected) override;
    void mouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) override;
    void mouseUp(Point where, uint32_t buttons, uint32_t modifiers) override;
    void mouseMoved(Point where, uint32_t transit, const Message *drag) override;
    bool keyDown(const char *bytes, int32_t count, uint32_t modifiers) override;
    void menuKey() override;
    void windowActivated(bool active) override;
    void makeFocus(bool focused) override;
    void frameResized(float width, float height) override;
    void scrollChanged(float x, float y) override;
    void messageDropped(Message *m, Point where) override;

private:
    friend class HeaderListPane;
    HeaderListRow *wrap(HeaderRow *item);
    // Empties the node map before every listed row is freed.
    void rowsForget();
    void destroy(HeaderRow *item);
    std::vector<HeaderRow *> threadRows(HeaderRow *row) const;
    // The rows whose subjects name the same posting of two or more parts as
    // `row`'s, with their part numbers; false when `row`'s names none.
    // Main window locked.
    bool postingParts(const HeaderRow *row, std::vector<std::pair<HeaderRow *, uint32_t>> *rows,
                      unsigned long *parts) const;
    bool cont() const;
    void post(Command c) const;

    HeaderListPane *owner_;
    Threader threads_;
    std::atomic<HeaderRow *> current_{nullptr}; // set on the GUI thread, read by the worker
    // Read by the GUI thread and tests while the Headers worker counts.
    std::atomic<unsigned long> total_{0}, unread_{0};
    // Read messages of a newsgroup left out while read messages are hidden.
    std::atomic<unsigned long> readHidden_{0}; // read on the GUI thread too
    WordFilter filter_;                        // worker
    unsigned long shown_ = 0;                  // rows the filter shows, worker
    int32_t storageType_ = 0;
    bool showRead_ = true;     // viewRead as the reading began (worker)
    bool foldPostings_ = true; // viewFoldPostings as the reading began (worker)
    int64_t lastAdd_ = 0;
    std::atomic<bool> loading_{false};
    std::string selectAfterRead_; // under the window lock
    long long selectAfterNode_ = -1;
    std::vector<HeaderRow *> batch_;
    // Read rows left out while read messages are hidden; those a shown row
    // stands under come back as context rows (worker).
    ReadAside aside_;
    // The parts of binary postings folded into one row each (worker; the
    // GUI thread with the window locked).
    PostingFold fold_;
    void postingDecode(const std::vector<std::string> &files);
    static constexpr int postingPollMs = 500, postingWaitMs = 600000;
    // Appends to `rows` the hidden read rows they need to keep their threads
    // whole, in the threaded view; returns how many.
    size_t contextBring(std::vector<HeaderRow *> *rows, const std::vector<HeaderRow *> &shown);
    // Sends back to the aside context rows nothing shown stands under.
    void contextDrop();
    // Rows the loading has put in the list; read without the window lock, which
    // the GUI thread may hold for a paint.
    size_t loaded_ = 0;
    static constexpr size_t loadBatchMax = 4000;
    // Clearing at least this many rows gives their memory back to the system.
    static constexpr size_t trimAfterRows = 5000;
    NodeRows<HeaderListRow> nodeRows_;
    bool batching_ = false; // readerApply runs: per-row status updates wait
    // Context menu by a held secondary button.
    Point menuPoint_;
    bool menuWaiting_ = false;
};

class HeaderListPane : public View, public Pane, public FolderReader::Host {
public:
    // The one open instance, null while none is open.
    static HeaderListPane *&current();
    explicit HeaderListPane(MainWindow *window);
    ~HeaderListPane() override;

    // Pane
    View *paneView() override { return this; }
    bool paneCurrentFile(char *path, unsigned long size) override;
    void paneSelectAfterRead(long long node, const char *name) override;
    // The list takes the keys, not the pane around it.
    void paneFocus() override { list_->makeFocusNow(true); }

    // FolderReader::HOST; path is also HeaderRow's folder hook.
    bool path(char *path, unsigned long size, int32_t *storageType) override;
    bool daemonCont() override;
    // The folder reader's answers, handed on as their commands.
    void post(uint32_t what) override;
    void post(Command c);
    void queued() override { worker_.wake(); }
    bool path(char *path, unsigned long size) { return this->path(path, size, nullptr); }
    int32_t storageType() const { return storageType_; }
    // The node selected in the storage tree when the list was last asked to read.
    long long node() const { return node_; }

    void colUpdate();
    // GUI thread: shows the message file `filename` of storage node `node`,
    // selecting the node first and the row once the list has read it.
    void showFile(long long node, const std::string &filename);
    // The filter box's text, and a request to the worker to apply it again.
    void filterSet(const std::string &text);
    void filterRequest() {
        filterDue_ = true;
        worker_.wake();
    }
    QLineEdit *filterBox() const { return filterBox_; }
    // A sort key changed: redraw and sort fully.
    void sortRequest() {
        sort_ = true;
        worker_.wake();
    }
    HeaderList *list() const { return list_; }
    HeaderColumnBar *cols() const { return cols_; }
    FolderReader *reader() const { return reader_.get(); }
    // The checks of the commands, each with its alert.
    bool checkNode() const;
    bool checkCurrent() const;

    // Commands (GUI thread, main window locked). nodeTake: the node selected in
    // the storage tree is read (the message view lets go of its message).
    void nodeTake();
    // The folder reader has forgotten the last reading, or stopped one.
    void readerStart();
    void readerStop();
    // The columns' settings changed.
    void columnsFollow();
    // Files dropped on the list go to the storage tree's current node.
    void dataDropped(Message *m);
    // Hands `c` to the worker; commandAfterRelease once the message view has
    // let go of its file (a delete).
    void commandQueue(Command c);
    void commandAfterRelease(Command c);

protected:
    void frameResized(float width, float height) override;

private:
    friend class HeaderList;
    int64_t daemon();
    void readStart();
    void layout(float width, float height);
    void colFit();

    MainWindow *window_;
    QLineEdit *filterBox_ = nullptr;
    std::string filterText_; // main window locked
    std::atomic<bool> filterDue_{false};
    HeaderColumnBar *cols_ = nullptr;
    HeaderList *list_ = nullptr;
    std::unique_ptr<FolderReader> reader_;
    Worker worker_;
    Command deferred_ = Command::None; // waits for the message view, main window locked
    Command pending_ = Command::None;  // for the worker, main window locked
    std::atomic<bool> readStart_{false}, readStop_{false}, sort_{false};
    std::atomic<int32_t> storageType_{0};
    std::atomic<long long> node_{-1};
};

// The header pane, or null.
