/*
 * Shows NZB download jobs in a single window, while the queue behind it belongs to the process and
 * outlives that window. NZB paths arrive from the file dialog or from drops on a host window, and
 * both ways lead to add(), which creates the queue if needed and then opens the window. When the
 * queue changes, its callback posts MSG_CHANGED through a handle guarded by a mutex, and the
 * window answers by reading a fresh set of rows and updating its tree. The buttons work the other
 * way, turning selected rows into job ids and passing those to the queue.
 */
#include "ui/downloads_window.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/alert.h"
#include "net/article_fetch.h"
#include "net/spread_fetcher.h"
#include "settings/schema.h"
#include "storage/storage_tree.h"
#include "ui/main_window.h"

namespace {

// The one open window or null; the destructor clears it, so the next open() builds a new one.
DownloadsWindow *openOne = nullptr;
std::unique_ptr<NzbQueue> theQueue;
// Where the queue's changes go: the open window, if any (any thread reads it).
std::mutex handleLock;
// Read and written only under handleLock; it is empty whenever no window is open.
WindowHandle handle;

// The order must match the header labels set in the constructor; COLUMNS comes last so that its
// value is the column count.
enum Column { NAME, PROGRESS, SEGMENTS, RATE, LEFT, STATE, COLUMNS };

std::string listDir() {
    const char *x = getenv("XDG_CONFIG_HOME");
    const char *h = getenv("HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules require. With it unset and
    // HOME=/home/u the result is /home/u/.config/vellomark-downloads; without HOME the base is
    // /tmp/.config.
    std::string base = x && *x == '/' ? x : std::string(h && *h ? h : "/tmp") + "/.config";
    return base + "/vellomark-downloads";
}

// Every server by priority, over all their connections; a segment one lacks is asked of the next.
std::unique_ptr<SegmentFetcher> serverFetcher(std::function<bool()> cancel) {
    std::vector<long long> servers = ArticleFetch::byPriority();
    // With no servers there is nothing to fetch from, so the caller gets null instead of a
    // fetcher.
    if (servers.empty()) return nullptr;
    return std::make_unique<SpreadFetcher>(
        std::move(servers), [](const char *line) { (void)line; }, std::move(cancel));
}

// Zero or less gives an empty cell rather than "0 KB/s". The unit changes at 1048576 bytes:
// 2621440 gives "2.5 MB/s", while 512000 gives "500 KB/s".
std::string rateText(double bytesPerSecond) {
    if (bytesPerSecond <= 0) return "";
    char t[40];
    if (bytesPerSecond >= 1 << 20) snprintf(t, sizeof t, "%.1f MB/s", bytesPerSecond / (1 << 20));
    else snprintf(t, sizeof t, "%.0f KB/s", bytesPerSecond / 1024);
    return t;
}

std::string leftText(double seconds) {
    if (seconds < 0) return "";
    long s = lround(seconds);
    char t[40];
    if (s >= 3600) snprintf(t, sizeof t, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else snprintf(t, sizeof t, "%ld:%02ld", s / 60, s % 60);
    return t;
}

const char *stateText(NzbQueue::State s) {
    switch (s) {
    case NzbQueue::QUEUED: return "Waiting";
    case NzbQueue::RUNNING: return "Downloading";
    case NzbQueue::PAUSED: return "Paused";
    case NzbQueue::DONE: return "Done";
    case NzbQueue::FAILED: return "Failed";
    }
    // The switch has no default, so a compiler can warn when a new state is not handled; a value
    // outside the enum ends here.
    return "";
}

// Keeps only local files with an NZB name. A mixed drag therefore counts as usable if it holds at
// least one such file, and the rest are left out.
std::vector<std::string> nzbFiles(const QMimeData *data) {
    std::vector<std::string> out;
    if (!data || !data->hasUrls()) return out;
    for (const QUrl &u : data->urls())
        if (u.isLocalFile() && NzbQueue::isNzbName(u.toLocalFile().toStdString()))
            out.push_back(u.toLocalFile().toStdString());
    return out;
}

// Takes .nzb drops on the main window.
class NzbDrops : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
            // Qt derives the drag enter and drag move events from QDropEvent, so one cast serves
            // both.
            auto *d = static_cast<QDropEvent *>(e);
            if (!nzbFiles(d->mimeData()).empty()) {
                d->acceptProposedAction();
                // Returning true ends the event here; anything without an NZB file falls through
                // to the host's normal handling.
                return true;
            }
        } else if (e->type() == QEvent::Drop) {
            auto *d = static_cast<QDropEvent *>(e);
            std::vector<std::string> files = nzbFiles(d->mimeData());
            if (!files.empty()) {
                d->acceptProposedAction();
                DownloadsWindow::add(files);
                return true;
            }
        }
        return QObject::eventFilter(o, e);
    }
};

// Creates the row's progress bar on first use and reuses it afterwards. The range of 1000 gives
// finer steps than the whole percentage in the text: a fraction of 0.256 sets the value 256 and
// shows "26%".
void bar(QTreeWidget *list, QTreeWidgetItem *it, double fraction) {
    auto *b = static_cast<QProgressBar *>(list->itemWidget(it, PROGRESS));
    if (!b) {
        b = new QProgressBar;
        b->setRange(0, 1000);
        b->setTextVisible(true);
        list->setItemWidget(it, PROGRESS, b);
    }
    b->setValue(int(lround(fraction * 1000)));
    b->setFormat(QString::asprintf("%.0f%%", fraction * 100));
}

} // namespace

// Only the first call creates the queue; while one exists, a fetcher passed later is ignored. A
// caller that wants its own fetcher must therefore call this before open() or add(), which both
// start the queue with the default.
void DownloadsWindow::start(NzbQueue::FETCHERFUNC fetcher) {
    if (theQueue) return;
    theQueue = std::make_unique<NzbQueue>(listDir(), fetcher ? std::move(fetcher) : serverFetcher, [] {
        // The lock is held across the post, so the window's destructor cannot clear the handle
        // halfway through it.
        std::lock_guard<std::mutex> g(handleLock);
        handle.postMessage(MSG_CHANGED);
    });
}

// Destroys the queue; a later start() builds a new one from the same directory.
void DownloadsWindow::stop() { theQueue.reset(); }

NzbQueue *DownloadsWindow::queue() { return theQueue.get(); }

DownloadsWindow *DownloadsWindow::current() { return openOne; }

DownloadsWindow *DownloadsWindow::open() {
    start();
    if (!openOne) {
        openOne = new DownloadsWindow;
        openOne->show();
    }
    // Filled on every call, because changes made while no window was open had no window to reach.
    openOne->fill();
    openOne->activate();
    return openOne;
}

void DownloadsWindow::openNzb() {
    QStringList picked =
        QFileDialog::getOpenFileNames(nullptr, "Open NZB", QString(), "NZB files (*.nzb *.NZB);;All files (*)");
    // A cancelled dialog returns an empty list, and then neither the queue nor the window is
    // started.
    std::vector<std::string> paths;
    for (const QString &p : picked) paths.push_back(p.toStdString());
    if (!paths.empty()) add(paths);
}

// A file that fails raises an alert and the loop goes on, so one bad file does not hold back the
// others. The result is false if at least one failed, and the window opens in either case.
bool DownloadsWindow::add(const std::vector<std::string> &paths) {
    start();
    bool all = true;
    std::string dir = storageSavePath;
    for (const std::string &p : paths) {
        std::string error;
        if (!theQueue->add(p, dir, &error)) {
            Alert::display("The NZB file cannot be downloaded: %s.", error.c_str());
            all = false;
        }
    }
    open();
    return all;
}

void DownloadsWindow::acceptDropsOn(QMainWindow *host) {
    host->setAcceptDrops(true);
    // The filter is a child of the host, which deletes it along with itself.
    host->installEventFilter(new NzbDrops(host));
}

DownloadsWindow::DownloadsWindow() : Window("Downloads", TITLED, "DownloadsWindow") {
    auto *main = new QWidget;
    auto *box = new QVBoxLayout(main);
    list_ = new QTreeWidget;
    list_->setColumnCount(COLUMNS);
    list_->setHeaderLabels({"Name", "Progress", "Segments", "Rate", "Time left", "State"});
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->header()->resizeSection(NAME, 260);
    list_->header()->resizeSection(PROGRESS, 140);
    list_->header()->resizeSection(SEGMENTS, 90);
    list_->header()->resizeSection(RATE, 90);
    list_->header()->resizeSection(LEFT, 80);
    box->addWidget(list_, 1);
    auto *buttons = new QHBoxLayout;
    auto *openButton = new QPushButton("Open NZB...");
    auto *pause = new QPushButton("Pause");
    auto *resume = new QPushButton("Resume");
    auto *remove = new QPushButton("Remove");
    buttons->addWidget(openButton);
    buttons->addStretch(1);
    buttons->addWidget(pause);
    buttons->addWidget(resume);
    buttons->addWidget(remove);
    box->addLayout(buttons);
    status_ = new QLabel;
    box->addWidget(status_);
    setContent(main);
    resizeTo(820, 360);
    // Passing main as the context ends these connections when the content widget is destroyed, so
    // no click can reach a lambda whose window is gone.
    QObject::connect(openButton, &QPushButton::clicked, main, [] { openNzb(); });
    QObject::connect(pause, &QPushButton::clicked, main, [this] { pauseSelected(); });
    QObject::connect(resume, &QPushButton::clicked, main, [this] { resumeSelected(); });
    QObject::connect(remove, &QPushButton::clicked, main, [this] { removeSelected(); });
    if (MainWindow *mw = MainWindow::current()) centerIn(mw->frame());
    // The handle is published last, once list_ and status_ exist, since from here on a queue
    // thread may post to this window.
    std::lock_guard<std::mutex> g(handleLock);
    handle = WindowHandle(this);
}

DownloadsWindow::~DownloadsWindow() {
    // Waits for a post in progress, then empties the handle so that later changes no longer aim at
    // this window.
    std::lock_guard<std::mutex> g(handleLock);
    handle = WindowHandle();
    if (openOne == this) openOne = nullptr;
}

// Closing needs no question, since the queue is not owned by the window.
bool DownloadsWindow::quitRequested() { return true; }

void DownloadsWindow::messageReceived(Message *m) {
    if (m->what == MSG_CHANGED) fill();
    else Window::messageReceived(m);
}

// Matches tree rows to jobs by position: surplus rows are deleted from the end, missing ones are
// appended and the rest are overwritten. Without a queue the list simply becomes empty.
void DownloadsWindow::fill() {
    std::vector<NzbQueue::JobRow> rows = theQueue ? theQueue->rows() : std::vector<NzbQueue::JobRow>();
    // Rows are kept and changed in place, so selection and scrolling stay.
    while (list_->topLevelItemCount() > int(rows.size()))
        delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
    double rate = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const NzbQueue::JobRow &r = rows[i];
        QTreeWidgetItem *it = list_->topLevelItem(int(i));
        if (!it) {
            it = new QTreeWidgetItem(list_);
            it->setExpanded(true);
        }
        // Rewritten on each pass, because after a removal the same row may stand for another job.
        // selectedIds() reads it back.
        it->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(r.id));
        uint32_t done = 0, all = 0;
        for (const NzbQueue::FileRow &f : r.files) {
            // Capped so that a file never counts for more than its total: 12 done of 10 adds 10.
            done += std::min(f.done, f.segments);
            all += f.segments;
        }
        it->setText(NAME, QString::fromStdString(r.title));
        it->setText(SEGMENTS, QString::asprintf("%u / %u", done, all));
        it->setText(RATE, QString::fromStdString(rateText(r.rate)));
        it->setText(LEFT, QString::fromStdString(leftText(r.secondsLeft)));
        std::string state = stateText(r.state);
        // The outcome is added only to finished jobs, giving text such as "Failed: " and the
        // reason.
        if (!r.outcome.empty() && (r.state == NzbQueue::DONE || r.state == NzbQueue::FAILED)) state += ": " + r.outcome;
        it->setText(STATE, QString::fromStdString(state));
        it->setToolTip(STATE, QString::fromStdString(state));
        bar(list_, it, r.fraction());
        rate += r.rate;
        while (it->childCount() > int(r.files.size())) delete it->takeChild(it->childCount() - 1);
        for (size_t k = 0; k < r.files.size(); ++k) {
            const NzbQueue::FileRow &f = r.files[k];
            QTreeWidgetItem *c = it->child(int(k));
            if (!c) c = new QTreeWidgetItem(it);
            c->setText(NAME, QString::fromStdString(f.name));
            c->setText(SEGMENTS, QString::asprintf("%u / %u", std::min(f.done, f.segments), f.segments));
            c->setText(STATE, QString::fromStdString(f.outcome));
            // A file with no segments shows 0% instead of dividing by zero.
            bar(list_, c, f.segments ? double(std::min(f.done, f.segments)) / f.segments : 0);
        }
        // Applies to existing rows too, so a job the user has collapsed opens again at the next
        // refresh.
        it->setExpanded(true);
    }
    status_->setText(QString::fromStdString(std::to_string(rows.size()) + (rows.size() == 1 ? " job" : " jobs") +
                                            (rate > 0 ? ", " + rateText(rate) : "")));
}

int DownloadsWindow::jobCount() const { return list_->topLevelItemCount(); }

// A negative file index means the job's own row, and an index out of range gives an empty string.
// Progress is read from the bar widget, since that column holds no item text.
std::string DownloadsWindow::rowText(int job, int file, int column) const {
    QTreeWidgetItem *it = list_->topLevelItem(job);
    if (it && file >= 0) it = it->child(file);
    if (!it) return "";
    if (column == PROGRESS) {
        auto *b = static_cast<QProgressBar *>(list_->itemWidget(it, PROGRESS));
        return b ? b->text().toStdString() : "";
    }
    return it->text(column).toStdString();
}

// An index out of range just leaves nothing selected.
void DownloadsWindow::selectJob(int job) {
    list_->clearSelection();
    if (QTreeWidgetItem *it = list_->topLevelItem(job)) it->setSelected(true);
}

// A selected file row stands for its whole job, so the climb goes up to the top-level row.
// Selecting a job and two of its files yields its id once, and the action is not repeated.
std::vector<uint64_t> DownloadsWindow::selectedIds() const {
    std::vector<uint64_t> ids;
    for (QTreeWidgetItem *it : list_->selectedItems()) {
        while (it->parent()) it = it->parent();
        uint64_t id = it->data(0, Qt::UserRole).toULongLong();
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

void DownloadsWindow::pauseSelected() {
    // The ids are copied out before the loop, so it does not depend on the tree rows staying as
    // they are.
    for (uint64_t id : selectedIds()) theQueue->pause(id);
}

void DownloadsWindow::resumeSelected() {
    for (uint64_t id : selectedIds()) theQueue->resume(id);
}

void DownloadsWindow::removeSelected() {
    for (uint64_t id : selectedIds()) theQueue->remove(id);
}
