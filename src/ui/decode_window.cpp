// Decoding jobs and their progress windows.
//
// The queue, the slot count and the windows are touched on the GUI thread
// only; a worker shares with its window nothing but the job record, whose
// progress copy is guarded by the job's own lock and whose cancel flag is
// read by the progress callback. Nothing waits on anything: a job starts when
// a slot frees (a window closing), a waiting job expires by a timer, and the
// worker posts its end to the GUI thread as its last act.
#include "ui/decode_window.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "base/alert.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/translate.h"
#include "platform/gui/gui.h"
#include "ui/desktop_open.h"
#include "ui/kit/tr.h"
#include "ui/main_window.h"
#include "ui/translation.h"

struct DecodeWindow::Job {
    Data data;
    std::mutex m;
    AttachmentDecoder::DecodeData latest; // under m
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false}; // the worker has let go of the window
    bool ok = false;
    AttachmentDecoder::Result result;
    std::thread worker;
    WindowHandle window;
    bool started = false;
};

namespace {

struct Queue {
    std::mutex m; // the count of decoding jobs
    int decoding = 0;
    std::deque<std::shared_ptr<DecodeWindow::Job>> waiting;
    std::vector<std::shared_ptr<DecodeWindow::Job>> running; // their workers, joined when they end
    bool stopping = false;
};

Queue &queue() {
    static Queue q;
    return q;
}

bool openDefault(const std::string &path) { return DesktopOpen::openFile(path); }

// The decoded file kept under a name and in a folder the user picks, for a
// program the desktop does not know of.
void saveAs(const std::string &path) {
    QString from = QString::fromStdString(path);
    QString to = QFileDialog::getSaveFileName(nullptr, vmTr("DecodeWindow", "Save Attachment As"), from);
    if (to.isEmpty() || to == from) return;
    // The dialog has asked before replacing a file.
    if (QFile::exists(to)) QFile::remove(to);
    if (!QFile::copy(from, to))
        Alert::display(VM_TR_NOOP("Alert", "Couldn't save the attachment as '%s'."),
                       to.toStdString().substr(0, 400).c_str());
}
DecodeWindow::Launcher launcher = nullptr;
std::atomic<DecodeWindow::ProgressGate> gate{nullptr};

void later(std::function<void()> fn) { gui::post(std::move(fn)); }

std::string leafOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string numberList(const std::vector<uint32_t> &parts) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) s += i + 1 == parts.size() ? " and " : ", ";
        s += std::to_string(parts[i]);
    }
    return s;
}

std::string partsText(const std::vector<uint32_t> &parts) {
    return (parts.size() == 1 ? "part " : "parts ") + numberList(parts);
}

// The attachment's name as the alerts give it: the destination's file name.
std::string alertName(const DecodeWindow::Data &d) { return leafOf(d.destination).substr(0, 300); }

void missingAlert(const DecodeWindow::Data &d, const std::vector<uint32_t> &missing,
                  const std::vector<uint32_t> &headerOnly, const std::function<void()> &mark) {
    std::string text = "Couldn't find all messages for attachment '" + alertName(d) +
                       "'.  Make sure all message parts are in the same folder or newsgroup and that all have had "
                       "their message bodies downloaded.";
    if (!missing.empty()) text += "\n\nMissing: " + partsText(missing) + ".";
    if (!headerOnly.empty() && mark) {
        text += "\n\nOnly the headers of " + partsText(headerOnly) +
                " are here.  Mark them so that their bodies are downloaded with the next transfer?";
        if (Alert::choice(VM_TR_NOOP("Alert", "Cancel"), VM_TR_NOOP("Alert", "Mark for Download"), "%s", text.c_str()))
            mark();
        return;
    }
    Alert::display("%s", text.c_str());
}

} // namespace

void DecodeWindow::launcherSet(Launcher l) { launcher = l; }

bool DecodeWindow::runsAsProgram(const std::string &path, const std::string &mimeType) {
    static const char *const types[] = {"application/x-executable",
                                        "application/x-sharedlib",
                                        "application/x-pie-executable",
                                        "application/x-shellscript",
                                        "application/x-desktop",
                                        "application/x-ms-dos-executable",
                                        "application/x-msdownload",
                                        "application/x-msi",
                                        "application/java-archive",
                                        "application/vnd.microsoft.portable-executable",
                                        "application/x-perl",
                                        "application/x-python",
                                        "text/x-python",
                                        "application/x-ruby",
                                        "application/x-sh",
                                        "text/x-shellscript",
                                        "application/x-bat"};
    std::string mime = Text::lowerStr(mimeType);
    for (const char *t : types)
        if (mime == t) return true;
    static const char *const extensions[] = {"exe",  "com", "bat",      "cmd", "scr",     "pif", "msi", "sh",
                                             "bash", "csh", "ksh",      "zsh", "desktop", "jar", "py",  "pl",
                                             "rb",   "run", "appimage", "vbs", "js",      "ps1", "lnk"};
    size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string ext = Text::lowerStr(std::string_view(path).substr(dot + 1));
        for (const char *e : extensions)
            if (ext == e) return true;
    }
    // What the file begins with: an ELF or PE image, or a script with "#!".
    char head[4] = {};
    if (FILE *f = fopen(path.c_str(), "rb")) {
        size_t n = fread(head, 1, sizeof head, f);
        fclose(f);
        if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
        if (n >= 2 && head[0] == 'M' && head[1] == 'Z') return true;
        if (n == 4 && memcmp(head,
                             "\x7f"
                             "ELF",
                             4) == 0)
            return true;
    }
    return false;
}
void DecodeWindow::progressGateSet(ProgressGate g) { gate = g; }

// ---- the queue

bool DecodeWindow::create(Data data) {
    Queue &q = queue();
    if (q.stopping || Thread::quitting()) return false;
    if (data.files.empty()) {
        // Nothing to decode from: said at once, nothing written or opened.
        later([data] { missingAlert(data, data.missing, data.headerOnly, data.markForDownload); });
        return true;
    }
    auto job = std::make_shared<Job>();
    job->data = std::move(data);
    q.waiting.push_back(job);
    std::weak_ptr<Job> weak = job;
    // A job that finds no slot in time ends without a message.
    QTimer::singleShot(int(slotWaitMs), qApp, [weak] {
        std::shared_ptr<Job> j = weak.lock();
        if (!j || j->started) return;
        auto &w = queue().waiting;
        w.erase(std::remove(w.begin(), w.end(), j), w.end());
    });
    schedule();
    return true;
}

int DecodeWindow::decoding() {
    std::lock_guard<std::mutex> g(queue().m);
    return queue().decoding;
}

int DecodeWindow::waiting() { return int(queue().waiting.size()); }

std::vector<DecodeWindow *> DecodeWindow::windows() {
    std::vector<DecodeWindow *> out;
    for (const auto &j : queue().running)
        if (Window *w = j->window.window()) out.push_back(static_cast<DecodeWindow *>(w));
    return out;
}

void DecodeWindow::schedule() {
    Queue &q = queue();
    for (;;) {
        if (q.stopping || Thread::quitting()) {
            q.waiting.clear();
            return;
        }
        int number;
        {
            std::lock_guard<std::mutex> g(q.m);
            if (q.decoding >= slotCount || q.waiting.empty()) return;
            number = ++q.decoding;
        }
        std::shared_ptr<Job> job = q.waiting.front();
        q.waiting.pop_front();
        job->started = true;
        auto *w = new DecodeWindow(job, number);
        job->window = WindowHandle(w);
        q.running.push_back(job);
        w->show();
        start(job);
    }
}

void DecodeWindow::start(const std::shared_ptr<Job> &job) {
    Job *j = job.get();
    j->worker = std::thread([j] {
        const Data &d = j->data;
        j->ok = AttachmentDecoder::decode(d.files, d.offset, d.destination.c_str(), d.mimeType.c_str(), d.kind,
                                          &DecodeWindow::progress, j, &j->result);
        // The record stays alive in the queue until finished() has joined this thread.
        later([j] {
            for (const auto &r : queue().running)
                if (r.get() == j) {
                    std::shared_ptr<Job> keep = r; // finished() takes it out of the list
                    DecodeWindow::finished(keep);
                    return;
                }
        });
    });
}

void DecodeWindow::finished(std::shared_ptr<Job> job) {
    if (job->worker.joinable()) job->worker.join();
    Queue &q = queue();
    q.running.erase(std::remove(q.running.begin(), q.running.end(), job), q.running.end());
    const Data &d = job->data;
    bool quiet = job->cancel.load() || q.stopping || Thread::quitting();
    Error error = NONE;
    std::function<void()> alert;
    // The desktop runs programs and scripts it is handed, and a news posting
    // can be one whatever it calls itself: opening such a file asks first.
    // A name the folder's file system refused was saved with those characters replaced.
    const std::string savedPath = job->result.renamedTo.empty() ? d.destination : job->result.renamedTo;
    bool refused =
        job->ok && d.launch && !quiet && runsAsProgram(savedPath, d.mimeType) &&
        !Alert::choice(VM_TR_NOOP("Alert", "Cancel"), VM_TR_NOOP("Alert", "Open"),
                       VM_TR_NOOP("Alert",
                                  "The attachment '%s' is a program or a script: opening it may run it on this "
                                  "computer.\n\nOpen it anyway?"),
                       alertName(d).c_str());
    if (job->ok && !refused) {
        if (d.launch && !quiet && !(launcher ? launcher : openDefault)(savedPath)) {
            error = LAUNCH_FAILED;
            alert = [d] {
                // Files are opened with xdg-open, which needs a program registered for the type.
                if (Alert::choice(
                        VM_TR_NOOP("Alert", "OK"), VM_TR_NOOP("Alert", "Save As..."),
                        VM_TR_NOOP("Alert",
                                   "Couldn't launch attachment '%s'.  No program is set to open files of its MIME "
                                   "type (for example with \"xdg-mime default <program>.desktop %s\", or in your "
                                   "desktop's default applications).\n\nMIME type: %s"),
                        alertName(d).c_str(), d.mimeType.c_str(), d.mimeType.c_str()))
                    saveAs(d.destination);
            };
        }
        if (!alert && !quiet && savedPath != d.destination) {
            std::string leaf = leafOf(savedPath);
            alert = [d, leaf] {
                Alert::display(
                    VM_TR_NOOP("Alert",
                               "Attachment '%s' was saved as '%s': the folder's file system does not allow some "
                               "characters of its name."),
                    alertName(d).c_str(), leaf.c_str());
            };
        }
    } else if (!quiet) {
        const AttachmentDecoder::Result &r = job->result;
        if (r.error == AttachmentDecoder::PARTS_MISSING) {
            error = FILES_MISSING;
            std::vector<uint32_t> missing = r.missing;
            alert = [d, missing] { missingAlert(d, missing, {}, nullptr); };
        } else if (r.error == AttachmentDecoder::CHECK_FAILED) {
            error = DECODE_FAILED;
            std::vector<uint32_t> bad;
            for (uint32_t p : r.failed)
                if (p) bad.push_back(p);
            std::string what = bad.empty() ? "the file as a whole" : partsText(bad);
            std::string saved = leafOf(r.savedAs);
            alert = [d, what, saved] {
                Alert::display(
                    VM_TR_NOOP("Alert",
                               "Attachment '%s' was decoded, but %s failed the CRC or size check, so the file is "
                               "damaged.  It was saved as '%s' and not opened."),
                    alertName(d).c_str(), what.c_str(), saved.c_str());
            };
        } else {
            error = DECODE_FAILED;
            bool several = d.files.size() > 1;
            alert = [d, several] {
                Alert::display(
                    VM_TR_NOOP("Alert",
                               "There was a problem decoding attachment '%s'.  The original message%s may be corrupt "
                               "or you might not have enough free disk space."),
                    alertName(d).c_str(), several ? "s" : "");
            };
        }
    }
    job->done = true;
    // A launched file is given a moment before its window goes.
    int pause = job->ok && d.launch && error == NONE && !quiet ? launchPauseMs : 0;
    WindowHandle handle = job->window;
    QTimer::singleShot(pause, qApp, [handle] {
        if (Window *w = handle.window()) w->quit();
    });
    if (alert && !q.stopping) later(alert);
}

void DecodeWindow::shutdown() {
    Queue &q = queue();
    q.stopping = true;
    q.waiting.clear();
    for (const auto &j : q.running) j->cancel = true;
    // The workers stop at their next progress report and never wait on this thread.
    for (const auto &j : q.running)
        if (j->worker.joinable()) j->worker.join();
    for (const auto &j : q.running)
        if (Window *w = j->window.window()) w->quit();
    q.running.clear();
    q.stopping = false;
}

bool DecodeWindow::progress(void *cookie, const AttachmentDecoder::DecodeData *data) {
    Job *j = static_cast<Job *>(cookie);
    if (j->cancel.load() || Thread::quitting()) return false;
    {
        std::lock_guard<std::mutex> g(j->m);
        j->latest = *data;
    }
    if (ProgressGate g = gate.load()) g(*data);
    return true;
}

// ---- the window

DecodeWindow::DecodeWindow(std::shared_ptr<Job> job, int number)
    : Window(vmTr("DecodeWindow", "Decoding %1")
                 .arg(QString::fromStdString(leafOf(job->data.destination)))
                 .toStdString()
                 .substr(0, 339),
             TITLED, "DecodeWindow"),
      job_(std::move(job)) {
    const Data &d = job_->data;
    expectedLines_ = d.rowLines / (d.attachments > 1 ? d.attachments : 1);
    auto *main = new QWidget;
    auto *box = new QVBoxLayout(main);
    box->setContentsMargins(10, 10, 10, 10);
    bar_ = new QProgressBar;
    bar_->setRange(0, 101);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    fileLine_ = new QLabel;
    linesLine_ = new QLabel;
    cancel_ = new QPushButton(vmTr("DecodeWindow", "Cancel"));
    box->addWidget(bar_);
    box->addWidget(fileLine_);
    box->addWidget(linesLine_);
    box->addWidget(cancel_, 0, Qt::AlignRight);
    setContent(main);
    resizeTo(300, 130);
    setResizable(false);
    QObject::connect(cancel_, &QPushButton::clicked, main, [this] { cancel(); });
    pulse_ = new QTimer(main);
    QObject::connect(pulse_, &QTimer::timeout, main, [this] { pulse(); });
    pulse_->start(pulseMs);
    if (MainWindow *mw = MainWindow::current()) {
        Rect f = mw->frame();
        if (number == 1) {
            centerIn(f);
        } else {
            static std::mt19937 rng(std::random_device{}());
            float w = std::max(0.0f, f.width() - 300), h = std::max(0.0f, f.height() - 130);
            moveTo(f.left + std::uniform_real_distribution<float>(0, w)(rng),
                   f.top + std::uniform_real_distribution<float>(0, h)(rng));
            moveOnScreen();
        }
    }
}

DecodeWindow::~DecodeWindow() {
    // The job is counted out with its window, and the next one may start.
    {
        std::lock_guard<std::mutex> g(queue().m);
        --queue().decoding;
    }
    later([] { DecodeWindow::schedule(); });
}

void DecodeWindow::pulse() {
    {
        std::lock_guard<std::mutex> g(job_->m);
        shown_ = job_->latest;
    }
    if (shown_.lines == 0) return;
    fileLine_->setText(QString::fromStdString(fileLine()));
    linesLine_->setText(QString::fromStdString(linesLine()));
    bar_->setValue(barValue());
}

std::string DecodeWindow::fileLine() const {
    if (shown_.lines == 0) return "";
    return vmTr("DecodeWindow", "File: %1 of %2").arg(shown_.part).arg(shown_.parts).toStdString();
}

std::string DecodeWindow::linesLine() const {
    if (shown_.lines == 0) return "";
    return vmTr("DecodeWindow", "Lines: %1").arg(QString::fromStdString(localNumber(shown_.lines))).toStdString();
}

int DecodeWindow::barValue() const {
    if (shown_.done) return 101;
    if (!expectedLines_ || !shown_.parts) return 0;
    uint64_t doneFiles = shown_.part ? shown_.part - 1 : 0;
    uint64_t counted = doneFiles * expectedLines_ + std::min<uint64_t>(shown_.partLines, expectedLines_);
    uint64_t all = uint64_t(shown_.parts) * expectedLines_;
    return int(std::min<uint64_t>(100, counted * 100 / all));
}

const std::string &DecodeWindow::destination() const { return job_->data.destination; }

void DecodeWindow::cancel() {
    job_->cancel = true;
    postQuitRequest();
}

bool DecodeWindow::quitRequested() {
    job_->cancel = true;
    if (job_->done.load()) return true;
    // The worker stops within 40 lines and removes its partial file; the window
    // goes once it has, or after a few seconds whatever it does.
    WindowHandle self(this);
    QTimer::singleShot(closeWaitMs, qApp, [self] {
        if (Window *w = self.window()) w->quit();
    });
    return false;
}
