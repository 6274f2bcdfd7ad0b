#include "ui/desktop_open.h"

#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>

namespace DesktopOpen {

namespace {

// xdg-mime answers from files on disk; it is slow only when the disk is.
constexpr int queryMs = 5000;

// What `xdg-mime query ...` prints, trimmed; "?" when it could not run.
std::string query(const QStringList &args) {
    if (QStandardPaths::findExecutable("xdg-mime").isEmpty()) return "?";
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start("xdg-mime", QStringList{"query"} + args);
    if (!p.waitForStarted(queryMs)) return "?";
    if (!p.waitForFinished(queryMs)) {
        p.kill();
        p.waitForFinished(queryMs);
        return "?";
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
}

// xdg-open itself, as the desktop's own services would run it: it returns
// only once the program has started, so it goes on by itself.
bool launch(const std::string &what) {
    if (QStandardPaths::findExecutable("xdg-open").isEmpty()) return false;
    return QProcess::startDetached("xdg-open", {QString::fromStdString(what)});
}

} // namespace

std::string defaultHandler(const std::string &type) {
    if (type.empty()) return "";
    return query({"default", QString::fromStdString(type)});
}

std::string fileType(const std::string &path) {
    std::string t = query({"filetype", QString::fromStdString(path)});
    return t == "?" ? "" : t;
}

std::string linkHandlerType(const std::string &address) {
    size_t colon = address.find(':');
    std::string scheme = colon == std::string::npos ? "" : address.substr(0, colon);
    for (char &c : scheme) c = char(tolower((unsigned char)c));
    return "x-scheme-handler/" + scheme;
}

bool openLink(const std::string &address) {
    std::string type = linkHandlerType(address);
    // Web links go to $BROWSER when no association is set (xdg-open does that too).
    bool web = type == "x-scheme-handler/http" || type == "x-scheme-handler/https";
    const char *browser = std::getenv("BROWSER");
    if (defaultHandler(type).empty() && !(web && browser && *browser)) return false;
    return launch(address);
}

bool openFile(const std::string &path) {
    std::string type = fileType(path);
    if (!type.empty() && defaultHandler(type).empty()) return false;
    return launch(path);
}

} // namespace DesktopOpen
