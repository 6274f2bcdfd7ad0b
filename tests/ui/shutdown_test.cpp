// The whole program in this process: start-up with a store holding one
// account, a download that stalls on a server that stops answering, then the
// main window closed. The program must end within the thread registry's
// bounds (6 seconds, then by force), with the settings file written and the
// store intact.
#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/app.h"
#include "base/clock.h"
#include "base/thread.h"
#include "net/transfer_queue.h"
#include "settings/ini_file.h"
#include "settings/schema.h"
#include "storage/storage_tree.h"
#include "support/scripted_peer.h"
#include "ui/main_window.h"
#include "ui/storage_pane.h"

namespace {
std::string home;
std::unique_ptr<App> app;
ScriptedPeer peer;
long long serverNode = -1, groupNode = -1;

bool waitFor(const std::function<bool()> &done, int ms) {
    int64_t until = Clock::tickCount() + int64_t(ms) * 1000;
    while (!done()) {
        if (Clock::tickCount() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(5);
    }
    return true;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

class ShutdownTest : public QObject {
    Q_OBJECT

private slots:
    void closingDuringATransferEndsInTimeAndKeepsEverything() {
        // A settings file already there (no welcome alert), and a store with an
        // account on a server that greets and then falls silent.
        Settings::programDefaults(home.c_str());
        IniFile fresh;
        QCOMPARE(int(fresh.writeDefault(programSections, nullptr)), int(DiskFile::OK));
        peer.send("200 scripted news server ready\r\n").expect("GROUP comp.test", 20000).silent(60000);
        QVERIFY(peer.start());
        QVERIFY(Thread::start());
        QVERIFY(StorageTree::instance().start());
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "Slow", sizeof s.name);
        Text::copy(s.server.host, "127.0.0.1", sizeof s.server.host);
        s.server.port = peer.port();
        s.server.security = SECURITY_NONE;
        QVERIFY((serverNode = StorageTree::instance().serverCreate(&s)) != -1);
        QVERIFY((groupNode = StorageTree::instance().groupCreate(serverNode, "comp.test", DOWNLOAD_HEADERS)) != -1);
        StorageTree::instance().stop();
        Thread::stop();

        MainWindow::helpDirSet(VM_HELP_DIR);
        QVERIFY(app->cmdLine(1, nullptr));
        QVERIFY(app->start());
        QVERIFY(MainWindow::current());
        QVERIFY(waitFor([] { return StorageTree::instance().discovered(); }, 10000));
        QVERIFY(StoragePane::current()->list()->selectNode(groupNode));
        MainWindow::current()->post(Command::DownloadGroup);
        // The request runs: it stays at the head of the queue while the server is silent.
        QVERIFY(waitFor([] { return TransferQueue::instance().userCount() == 1; }, 5000));
        QVERIFY(waitFor([] { return !peer.received().empty(); }, 5000));
        QCOMPARE(peer.received()[0], std::string("GROUP comp.test"));
        QTest::qWait(500);
        QCOMPARE(TransferQueue::instance().userCount(), 1ul);

        int64_t closed = 0;
        QTimer::singleShot(0, [&] {
            closed = Clock::tickCount();
            MainWindow::current()->host()->close();
        });
        app->run();
        app->stop();
        int64_t ended = Clock::tickCount();
        qInfo("from closing the window to the end of shutdown: %lld ms", (long long)(ended - closed) / 1000);
        QVERIFY(closed != 0);
        QVERIFY2(ended - closed < 7000000, "within 6 seconds of waiting for the workers, and a little more");
        QVERIFY(MainWindow::current() == nullptr);

        // The settings file holds the frame of the moment of closing.
        std::string ini = slurp(home + "/config/vellomark.ini");
        Settings::programDefaults(home.c_str());
        IniFile again;
        QCOMPARE(int(again.read(programSections, nullptr)), int(DiskFile::OK));
        QVERIFY2(windowFrame.right > windowFrame.left && windowFrame.bottom > windowFrame.top, ini.c_str());

        // The store on disk: the account with its settings file, and the newsgroup.
        std::string serverDir = home + "/VellomarkData/news/Servers/Slow";
        QCOMPARE(StorageTree::nodeNumber(serverDir.c_str()), serverNode);
        QCOMPARE(StorageTree::nodeNumber((serverDir + "/comp.test").c_str()), groupNode);
        std::string serverFile = serverDir + "/Server.ini";
        struct stat st;
        QVERIFY(::stat(serverFile.c_str(), &st) == 0);
        QCOMPARE(unsigned(st.st_mode & 07777), 0600u);
        ServerSettings back{};
        QCOMPARE(int(Settings::serverRead(&back, (serverDir + "/Server").c_str())), int(DiskFile::OK));
        QCOMPARE(std::string(back.host), std::string("127.0.0.1"));
        QCOMPARE(int(back.port), int(peer.port()));
    }
};

int main(int argc, char **argv) {
    char tmpl[] = "/tmp/vm-shutdown-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The program's own application object, made as main makes it.
    int one = 1;
    char *args[] = {argv[0], nullptr};
    app = std::make_unique<App>(one, args);
    ShutdownTest t;
    int r = QTest::qExec(&t, argc, argv);
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return r;
}
#include "shutdown_test.moc"
