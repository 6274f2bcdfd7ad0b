// Opening links and files through the desktop's associations, with real
// xdg-mime and xdg-open over a scratch set of XDG folders: nothing set means
// nothing started and false; a program set is run with the link.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/desktop_open.h"

namespace {

// Gives an empty string while the file does not exist yet, so a caller can poll it.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes the parent folders first. The temporary stream closes with the statement, so a program
// started next reads the whole text.
void write(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

} // namespace

class DesktopOpenTest : public QObject {
    Q_OBJECT
    std::string root;

private slots:
    void initTestCase() {
        // mkdtemp() writes the chosen name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/vm-desktop-XXXXXX";
        QVERIFY(mkdtemp(tmpl));
        root = tmpl;
        // Only the scratch folders count: no system association, no desktop.
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        // The variables are set in this process and inherited by the tools it starts, so they must
        // be in place before the first DesktopOpen call.
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root + "/none").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
        for (const char *v :
             {"BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            unsetenv(v);
        // xdg-open looks for a program only where there is a display to show it on.
        setenv("DISPLAY", ":97", 1);
        std::filesystem::create_directories(root + "/config");
        std::filesystem::create_directories(root + "/none");
    }
    void cleanupTestCase() { std::filesystem::remove_all(root); }

    void aLinkWithoutAProgramIsRefusedAndOneWithAProgramOpens() {
        // The scheme is lowered: VMTest gives vmtest, the spelling the association files below
        // use.
        QCOMPARE(QString::fromStdString(DesktopOpen::linkHandlerType("VMTest:abc")),
                 QString("x-scheme-handler/vmtest"));
        QCOMPARE(QString::fromStdString(DesktopOpen::defaultHandler("x-scheme-handler/vmtest")), QString());
        std::string marker = root + "/opened";
        QVERIFY(!DesktopOpen::openLink("vmtest:abc"));
        QTest::qWait(300);
        QVERIFY(!std::filesystem::exists(marker));

        std::string script = root + "/opener.sh";
        // Writes its first argument with no newline, so the marker must equal the link exactly.
        write(script, "#!/bin/sh\nprintf '%s' \"$1\" > " + marker + "\n");
        chmod(script.c_str(), 0755);
        // An association takes two files: this one describes the program and the type it takes,
        // and mimeapps.list makes it the default for that type. %u is where the link goes in the
        // command.
        write(root + "/data/applications/vmtest-opener.desktop",
              "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + script +
                  " %u\nMimeType=x-scheme-handler/vmtest;\n");
        write(root + "/config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/vmtest=vmtest-opener.desktop\n");
        QCOMPARE(QString::fromStdString(DesktopOpen::defaultHandler("x-scheme-handler/vmtest")),
                 QString("vmtest-opener.desktop"));
        QVERIFY(DesktopOpen::openLink("vmtest:abc"));
        QElapsedTimer t;
        // The program runs by itself after openLink() returns, so the marker is polled for up to
        // ten seconds. Its text is compared, not its presence, because the shell creates the file
        // before printf fills it.
        t.start();
        while (slurp(marker) != "vmtest:abc" && t.elapsed() < 10000) QTest::qWait(50);
        QCOMPARE(QString::fromStdString(slurp(marker)), QString("vmtest:abc"));
    }

    void aFileOfATypeNoProgramOpensIsRefused() {
        std::string file = root + "/notes.txt";
        write(file, "plain words\n");
        std::string type = DesktopOpen::fileType(file);
        // Telling a file's type depends on the tools installed on the machine, so an empty answer
        // skips the test and does not fail it.
        if (type.empty()) QSKIP("xdg-mime cannot tell file types here");
        QCOMPARE(QString::fromStdString(type), QString("text/plain"));
        // The type is known, but no scratch association names a program for it, so the open must
        // be refused.
        QVERIFY(!DesktopOpen::openFile(file));
    }
};

QTEST_MAIN(DesktopOpenTest)
#include "desktop_open_test.moc"
