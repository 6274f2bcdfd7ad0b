// Shared helpers of the interface tests: a scratch home and store, an alert
// recorder with scripted answers, waiting while Qt runs, and finding menu
// actions and open dialogs.
#pragma once
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/alert.h"
#include "base/clock.h"
#include "base/text.h"
#include "message/attachment_decoder.h"
#include "settings/schema.h"
#include "ui/header_list_pane.h"
#include "ui/kit/dialog.h"
#include "ui/message_pane.h"

namespace uitest {

// Workers show alerts too: the recorder and the look-ups take `m`.
struct Alerts {
    std::vector<std::string> texts;
    std::deque<bool> answers; // for two-button alerts; empty answers the first button
    mutable std::mutex m;
    bool seen(const std::string &part) const {
        std::lock_guard<std::mutex> g(m);
        for (const std::string &t : texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    size_t count(const std::string &part) const {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (const std::string &t : texts)
            if (t.find(part) != std::string::npos) ++n;
        return n;
    }
};

inline Alerts &alerts() {
    static Alerts a;
    return a;
}

inline void installAlerts() {
    Alert::install({[](const std::string &t) {
                        std::lock_guard<std::mutex> g(alerts().m);
                        alerts().texts.push_back(t);
                    },
                    [](const std::string &, const std::string &, const std::string &t) {
                        std::lock_guard<std::mutex> g(alerts().m);
                        alerts().texts.push_back(t);
                        if (alerts().answers.empty()) return false;
                        bool a = alerts().answers.front();
                        alerts().answers.pop_front();
                        return a;
                    },
                    nullptr});
}

// Holds every decoding worker that reports exactly `at` lines while `hold` is
// set (installed with DecodeWindow::progressGateSet(decodeGateProc)).
struct DecodeGate {
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    uint64_t at = 0;
    int blocked = 0;
    void set(uint64_t lines) {
        std::lock_guard<std::mutex> g(m);
        hold = true;
        at = lines;
    }
    void release() {
        std::lock_guard<std::mutex> g(m);
        hold = false;
        cv.notify_all();
    }
    int waiting() {
        std::lock_guard<std::mutex> g(m);
        return blocked;
    }
};
inline DecodeGate &decodeGate() {
    static DecodeGate g;
    return g;
}
inline void decodeGateProc(const AttachmentDecoder::DecodeData &d) {
    DecodeGate &gate = decodeGate();
    std::unique_lock<std::mutex> g(gate.m);
    if (!gate.hold || d.lines != gate.at) return;
    ++gate.blocked;
    gate.cv.wait(g, [&gate] { return !gate.hold; });
    --gate.blocked;
}

// Runs Qt's events until `done` or `ms` passed; the limit is generous because CI runs the
// sanitizer builds with every test in parallel.
inline bool waitFor(const std::function<bool()> &done, int ms = 15000) {
    int64_t until = Clock::tickCount() + int64_t(ms) * 1000;
    for (;;) {
        if (done()) return true;
        if (Clock::tickCount() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
}

inline void settle(int ms = 100) {
    waitFor([] { return false; }, ms);
}

// A fresh home with the settings at their defaults and the store in it.
struct Home {
    std::string dir;
    Home() {
        char t[] = "/tmp/vm-ui-XXXXXX";
        dir = mkdtemp(t);
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        Settings::programDefaults(dir.c_str());
        Text::copy(storagePath, dir + "/root", sizeof storagePath);
    }
    ~Home() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string root() const { return dir + "/root"; }
};

inline unsigned modeOf(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
inline bool exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
inline std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> r;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(dir, ec)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

// A menu label without its mnemonic mark ("&File" is "File"; "&&" is "&").
inline QString plain(const QString &label) {
    QString s = label;
    s.replace("&&", QChar(1));
    s.remove('&');
    s.replace(QChar(1), '&');
    return s;
}

// The action at a menu path such as {"File", "Folder", "Create ..."}.
inline QAction *action(QMenuBar *bar, const std::vector<std::string> &path) {
    QList<QAction *> list = bar->actions();
    QAction *found = nullptr;
    for (size_t i = 0; i < path.size(); ++i) {
        found = nullptr;
        for (QAction *a : list)
            // A plain key stands after a tab in the text.
            if (plain(a->text().section('\t', 0, 0)).toStdString() == path[i]) {
                found = a;
                break;
            }
        if (!found) return nullptr;
        if (i + 1 < path.size()) {
            if (!found->menu()) return nullptr;
            list = found->menu()->actions();
        }
    }
    return found;
}

// The last command handed to the header list or the message view.
inline uint32_t lastCode(Pane *p) { return p ? uint32_t(p->lastCommand()) : 0; }

// The open field-list dialog titled `title`, or null.
inline Dialog *openDialog(const std::string &title) {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowTitle().toStdString() != title) continue;
        QVariant v = w->property("kitWindow");
        if (v.isValid())
            if (auto *d = dynamic_cast<Dialog *>(static_cast<Window *>(v.value<void *>()))) return d;
    }
    return nullptr;
}

} // namespace uitest
