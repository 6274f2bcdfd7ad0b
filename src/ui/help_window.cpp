/*
 * Shows local HTML documents in a text browser and sends link clicks through follow(), which
 * either loads a help file or hands the address to the opener. The constructor records the window
 * in openWindow and the destructor clears it, so open() can reuse the window that is already
 * there. The browser's source drives the rest: a change of source sets the title, Back and Forward
 * follow its history, and relative links and the Contents button are worked out from it.
 */
#include "ui/help_window.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "base/alert.h"
#include "base/translate.h"
#include "ui/desktop_open.h"
#include "ui/kit/tr.h"

namespace {
HelpWindow *openWindow = nullptr;

// Style sheets and pictures come from the help folder only: nothing named by
// a document is ever fetched from elsewhere.
class HelpBrowser : public QTextBrowser {
public:
    QVariant loadResource(int type, const QUrl &name) override {
        // A relative name is resolved against the document shown, so that the test below sees a
        // whole URL. An empty QVariant tells the browser that the resource is not there.
        QUrl url = name.isRelative() ? source().resolved(name) : name;
        if (!url.isLocalFile()) return QVariant();
        return QTextBrowser::loadResource(type, url);
    }
};

bool openDefault(const char *url) { return DesktopOpen::openLink(url); }
HelpWindow::Opener opener = openDefault;

// Splits at the first '#': "/help/index.html#keys" becomes the file "/help/index.html" with the
// fragment "keys". Left in the path, the '#' would be taken by fromLocalFile() as part of the
// file's name.
QUrl localUrl(const std::string &path) {
    std::string file = path, anchor;
    size_t hash = path.find('#');
    if (hash != std::string::npos) {
        file = path.substr(0, hash);
        anchor = path.substr(hash + 1);
    }
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(file));
    if (!anchor.empty()) url.setFragment(QString::fromStdString(anchor));
    return url;
}
} // namespace

HelpWindow *HelpWindow::current() { return openWindow; }

void HelpWindow::openerSet(Opener o) { opener = o ? o : openDefault; }

HelpWindow::HelpWindow() : Window(vmTrS("HelpWindow", "Vellomark News Help"), TITLED, "Help") {
    setEscapeCloses(true);
    auto *central = new QWidget;
    auto *box = new QVBoxLayout(central);
    box->setContentsMargins(6, 6, 6, 6);
    box->setSpacing(6);
    auto *bar = new QHBoxLayout;
    back_ = new QPushButton(vmTr("HelpWindow", "< Back"));
    forward_ = new QPushButton(vmTr("HelpWindow", "Forward >"));
    contents_ = new QPushButton(vmTr("HelpWindow", "Contents"));
    for (QPushButton *b : {back_, forward_, contents_}) {
        b->setAutoDefault(false);
        bar->addWidget(b);
    }
    bar->addStretch(1);
    box->addLayout(bar);

    browser_ = new HelpBrowser;
    browser_->setAccessibleName(vmTr("HelpWindow", "Help text"));
    // Links are followed here, never by the browser's own loading: a local
    // document is shown, anything else goes to the desktop.
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    box->addWidget(browser_, 1);
    back_->setEnabled(false);
    forward_->setEnabled(false);

    QObject::connect(back_, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    QObject::connect(forward_, &QPushButton::clicked, browser_, &QTextBrowser::forward);
    QObject::connect(browser_, &QTextBrowser::backwardAvailable, back_, &QPushButton::setEnabled);
    QObject::connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QPushButton::setEnabled);
    QObject::connect(contents_, &QPushButton::clicked, browser_, [this] {
        // The contents page is looked for beside the document shown now, not at a fixed path.
        QFileInfo here(browser_->source().toLocalFile());
        show(here.dir().filePath("index.html").toStdString());
    });
    QObject::connect(browser_, &QTextBrowser::anchorClicked, browser_,
                     [this](const QUrl &url) { follow(url.toString().toStdString()); });
    QObject::connect(browser_, &QTextBrowser::sourceChanged, browser_, [this] {
        QString t = browser_->documentTitle();
        setTitle(t.isEmpty() ? vmTrS("HelpWindow", "Vellomark News Help") : t.toStdString());
    });

    setContent(central);
    host()->resize(720, 640);
    openWindow = this;
}

HelpWindow::~HelpWindow() {
    // The comparison keeps this from clearing the pointer to another window.
    if (openWindow == this) openWindow = nullptr;
}

HelpWindow *HelpWindow::open(const std::string &path, const Rect *over) {
    bool fresh = openWindow == nullptr;
    HelpWindow *w = fresh ? new HelpWindow : openWindow;
    w->show(path);
    // Only a new window is placed; one already open stays where the user put it.
    if (fresh && over) w->centerIn(*over);
    // Qualified because HelpWindow's own show(path) hides the base class's show().
    w->Window::show();
    w->activate();
    return w;
}

void HelpWindow::show(const std::string &path) { browser_->setSource(localUrl(path)); }

void HelpWindow::follow(const std::string &link) {
    QUrl url(QString::fromStdString(link));
    // A link such as "#keys" is relative too, and becomes the current file with that fragment.
    // toLocalFile() leaves the fragment out, so the ".html" test below still passes. Other local
    // files are dropped without a message.
    if (url.isRelative()) url = browser_->source().resolved(url);
    if (url.isLocalFile() || url.scheme().isEmpty()) {
        // Only the help documents' own kind of file is shown here.
        if (url.toLocalFile().endsWith(".html")) browser_->setSource(url);
        return;
    }
    // The scheme is cut to 40 bytes and the address to 400, which keeps the alert readable when a
    // link is very long.
    std::string address = url.toString().toStdString();
    if (!opener(address.c_str()))
        Alert::display(
            VM_TR_NOOP("Alert", "Couldn't open the link: no program is set to open \"%s\" links.\n\nLink: %s"),
            url.scheme().toStdString().substr(0, 40).c_str(), address.substr(0, 400).c_str());
}

std::string HelpWindow::document() const { return browser_->source().toLocalFile().toStdString(); }
