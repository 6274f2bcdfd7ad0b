// Send in the compose window against the real INN server, through the real
// transfer queue: the article is saved to the Outbox, uploaded at once and
// moved to Sent Messages, and the server has it; an article the server
// refuses stays in the Outbox with the server's reason in the transfer
// window's errors and in the transfer log.
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QTextEdit>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/thread.h"
#include "net/connections.h"
#include "net/nntp_session.h"
#include "net/transfer_queue.h"
#include "settings/schema.h"
#include "storage/draft.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "support/inn_server.h"
#include "ui/color_bank.h"
#include "ui/compose_window.h"
#include "ui/transfer_window.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// Full paths of the message files in a folder, in the order entries() gives. The size test keeps
// out a bare ".vmf" and makes the subtraction valid for shorter names.
std::vector<std::string> messageFiles(const std::string &dir) {
    std::vector<std::string> r;
    for (const std::string &e : entries(dir))
        if (e.size() > 4 && e.substr(e.size() - 4) == ".vmf") r.push_back(dir + "/" + e);
    return r;
}

// A file that cannot be opened gives an empty string, so a file that may not exist yet can be
// polled with this.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The status the server answers a STAT of the Message-ID with; 0 when none came.
int statOf(const InnProcess &inn, const std::string &msgid) {
    // A plain socket of its own, so the answer does not depend on the program's NNTP code that is
    // being tested.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(inn.port());
    inet_pton(AF_INET, inn.host().c_str(), &a.sin_addr);
    // Reads up to the line feed, one byte at a time. A closed connection ends the line early; an
    // empty line becomes status 0 through atoi.
    auto lineRead = [fd]() {
        std::string line;
        char ch;
        while (recv(fd, &ch, 1, 0) == 1 && ch != '\n') line += ch;
        return line;
    };
    int status = 0;
    if (connect(fd, (sockaddr *)&a, sizeof a) == 0) {
        // The server speaks first. Left unread, its greeting would be taken for the answer to
        // STAT.
        lineRead();
        std::string out = "STAT " + msgid + "\r\n";
        // atoi stops at the first character that is no digit, so "223 0 <id>" gives 223.
        if (send(fd, out.data(), out.size(), 0) == ssize_t(out.size())) status = atoi(lineRead().c_str());
    }
    close(fd);
    return status;
}

} // namespace

class ComposeSendTest : public QObject {
    Q_OBJECT
    Home *home = nullptr;
    InnProcess inn;
    TransferWindow *transfers = nullptr;
    long long server = -1, group = -1;

    // Gives a filled-in window ready to send, or null if it was not created or did not get ready.
    // The fields are set after filled(), because the window goes on filling itself after create()
    // returns.
    ComposeWindow *composed(const char *subject, const char *groups, const char *body) {
        ComposeWindow *w = ComposeWindow::create(Rect(100, 100, 900, 700), server, group, nullptr, false);
        if (!w) return nullptr;
        QApplication::setActiveWindow(w->host());
        if (!waitFor([&] { return w->filled(); })) return nullptr;
        w->subjectField()->setText(subject);
        w->newsgroupsField()->setText(groups);
        w->bodyText()->setPlainText(body);
        return w;
    }
    // True means that the window has closed, not that the article is uploaded; the callers poll
    // the folders or the error count for that. The window pointer must not be used afterwards.
    static bool send(ComposeWindow *w) {
        // QPointer turns null when the host is deleted, which is how the closing is seen.
        QPointer<QMainWindow> host = w->host();
        QAction *a = action(host->menuBar(), {"File", "Send"});
        if (!a) return false;
        a->trigger();
        return waitFor([&] { return host.isNull(); });
    }

private slots:
    void initTestCase() {
        std::string why = InnProcess::unavailable();
        // Skipping here leaves home null, and cleanupTestCase goes by that.
        if (!why.empty()) QSKIP(why.c_str());
        std::string err;
        QVERIFY2(inn.start({}, &err), err.c_str());
        home = new Home;
        installAlerts();
        storageTransferLogging = 2;
        transferWinStart = true;
        Thread::start();
        QVERIFY(Connections::instance().start());
        QVERIFY(StorageTree::instance().start());
        QVERIFY(NntpSession::start());
        QVERIFY(ColorBank::instance().start());
        transfers = TransferWindow::begin(Rect(100, 100, 899, 599));
        QVERIFY(transfers);
        QVERIFY(TransferQueue::instance().start());
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "Inn", sizeof s.name);
        Text::copy(s.server.host, inn.host().c_str(), sizeof s.server.host);
        s.server.port = inn.port();
        s.server.security = SECURITY_NONE;
        // A name and address are needed: a server left with the defaults posts as the example
        // identity, and Send refuses that.
        Text::copy(s.server.postName, "Sam Poster", sizeof s.server.postName);
        Text::copy(s.server.postMail, "sam@poster.test", sizeof s.server.postMail);
        QVERIFY((server = StorageTree::instance().serverCreate(&s)) != -1);
        QVERIFY((group = StorageTree::instance().groupCreate(server, "alt.test", DOWNLOAD_BODIES)) != -1);
        Draft::versionSet("Vellomark News 0.9.0");
        Thread::state(true);
    }

    void cleanupTestCase() {
        // Nothing was started if the set-up ended before home was made.
        if (!home) return;
        Thread::state(false);
        Thread::stop();
        // The queue stops before the transfer window that shows its errors, and the sessions stop
        // before the connections.
        TransferQueue::instance().stop();
        TransferWindow::end();
        ColorBank::instance().stop();
        NntpSession::stop();
        StorageTree::instance().stop();
        Connections::instance().stop();
        delete home;
        inn.stop();
    }

    void sendUploadsAtOnce() {
        ComposeWindow *w = composed("Sent at once", "alt.test", "Straight through the queue.\n");
        QVERIFY(w);
        QVERIFY(send(w));
        std::string sentDir = StoragePaths::pathSent();
        // Twenty seconds cover the whole way from the Outbox through the queue to the server and
        // into Sent Messages.
        QVERIFY(waitFor([&] { return messageFiles(sentDir).size() == 1; }, 20000));
        QVERIFY(messageFiles(StoragePaths::pathOutbox()).empty());
        MessageFile::Data d;
        QVERIFY(MessageFile::fileData(&d, messageFiles(sentDir)[0].c_str()));
        // Copied, because fileFree releases the strings of the data.
        std::string msgid = d.msgid ? d.msgid : "";
        MessageFile::fileFree(&d);
        QVERIFY(MessageIds::isValid(msgid));
        // 223 is the NNTP answer for an article that exists.
        QCOMPARE(statOf(inn, msgid), 223);
        // No errors so far also means that the error awaited in the next test is its own.
        QCOMPARE(transfers->errorCount(), 0ul);
    }

    void aRefusedSendStaysInTheOutboxWithTheReason() {
        ComposeWindow *w = composed("Nowhere to go", "alt.does.not.exist", "No such newsgroup.\n");
        QVERIFY(w);
        QVERIFY(send(w));
        QVERIFY(waitFor([&] { return transfers->errorCount() >= 1; }, 20000));
        QString errors = transfers->errorView()->toPlainText();
        // 441 is the NNTP status for a failed posting; the text around it must name the server.
        QVERIFY2(errors.contains("Couldn't post to server Inn") && errors.contains("441"), qPrintable(errors));
        std::vector<std::string> out = messageFiles(StoragePaths::pathOutbox());
        QCOMPARE(out.size(), size_t(1));
        QVERIFY(slurp(out[0]).find("Subject: Nowhere to go") != std::string::npos);
        // The one file is the article from sendUploadsAtOnce. Qt Test runs the slots in the order
        // they are declared, so this count needs that test to have run before.
        QCOMPARE(messageFiles(StoragePaths::pathSent()).size(), size_t(1));
        const std::string log = StoragePaths::pathTransferLog();
        // The log may be written later than the window's text, so it is polled.
        QVERIFY(waitFor([&] { return slurp(log).find("441") != std::string::npos; }));
    }
};

QTEST_MAIN(ComposeSendTest)
#include "compose_send_test.moc"
