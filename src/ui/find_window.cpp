/*
 * Searches the stored articles for words and lists the hits, one row each. find() turns the query
 * and the chosen scope into a search call, reads the file of each hit for its subject, author and
 * date, and keeps the hit in hits_ under the same index as its row. openResult() depends on that
 * pairing: it goes from a row number to a path, and from there to a folder node and a file name
 * for the header list pane. The search runs on the calling thread, so the rows and the status line
 * are final when find() returns.
 */
#include "ui/find_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>

#include "base/clock.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "storage/text_search.h"
#include "ui/header_list_pane.h"
#include "ui/kit/tr.h"
#include "ui/main_window.h"
#include "ui/storage_pane.h"

namespace {
FindWindow *openOne = nullptr;

// Both a null pointer and the noneStr marker become an empty cell; a std::string must not be built
// from null.
std::string text(const char *s) { return s && strcmp(s, MessageFile::noneStr) != 0 ? s : ""; }

// Gives the directory part: "a/b/12" gives "a/b", and a path without a slash gives an empty
// string.
std::string parentOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string dateText(int64_t t) { return Clock::minuteText(t); }
} // namespace

FindWindow *FindWindow::current() { return openOne; }

FindWindow *FindWindow::open() {
    return single(openOne, [] { return new FindWindow; });
}

FindWindow::FindWindow() : Window(vmTrS("FindWindow", "Find Messages"), TITLED, "FindWindow") {
    setEscapeCloses(true);
    auto *main = new QWidget;
    auto *box = new QVBoxLayout(main);
    auto *row = new QHBoxLayout;
    query_ = new QLineEdit;
    query_->setAccessibleName(vmTr("FindWindow", "Words to find"));
    query_->setPlaceholderText(vmTr("FindWindow", "Words in subject, author or text"));
    scope_ = new QComboBox;
    // The order of the entries matters: scopeOf() gets the index, with 0 for the folder, 1 for the
    // server and 2 for everything.
    scope_->addItems(
        {vmTr("FindWindow", "This folder"), vmTr("FindWindow", "This server"), vmTr("FindWindow", "Everything")});
    auto *go = new QPushButton(vmTr("FindWindow", "Find"));
    go->setDefault(true);
    row->addWidget(query_, 1);
    row->addWidget(scope_);
    row->addWidget(go);
    box->addLayout(row);
    results_ = new QTreeWidget;
    results_->setAccessibleName(vmTr("FindWindow", "Messages found"));
    results_->setColumnCount(4);
    results_->setHeaderLabels({vmTr("FindWindow", "Subject"), vmTr("FindWindow", "Author"), vmTr("FindWindow", "Date"),
                               vmTr("FindWindow", "Folder")});
    results_->setRootIsDecorated(false);
    results_->setUniformRowHeights(true);
    results_->header()->resizeSection(0, 260);
    results_->header()->resizeSection(1, 150);
    results_->header()->resizeSection(2, 120);
    box->addWidget(results_, 1);
    status_ = new QLabel(vmTr("FindWindow", "Type words and press Enter."));
    box->addWidget(status_);
    setContent(main);
    resizeTo(720, 420);
    // main is the context object of these connections: Qt drops them when it is destroyed, so the
    // captured this is not used after that.
    QObject::connect(go, &QPushButton::clicked, main, [this] { find(); });
    QObject::connect(query_, &QLineEdit::returnPressed, main, [this] { find(); });
    QObject::connect(results_, &QTreeWidget::itemActivated, main,
                     [this](QTreeWidgetItem *it, int) { openResult(results_->indexOfTopLevelItem(it)); });
    if (MainWindow *mw = MainWindow::current()) centerIn(mw->frame());
}

FindWindow::~FindWindow() {
    // Clears the pointer only if it stands for this window, so that current() does not return a
    // destroyed one.
    if (openOne == this) openOne = nullptr;
}

void FindWindow::setQuery(const std::string &t, int scope) {
    query_->setText(QString::fromStdString(t));
    scope_->setCurrentIndex(scope);
}

// Choice 2 needs no node and leaves dir empty. The other two start from the node selected in the
// storage tree. The outputs are reset first, so after a false result they hold no usable scope.
bool FindWindow::scopeOf(int choice, TextIndex::Scope *scope, std::string *dir) const {
    *scope = TextIndex::SCOPE_ALL;
    dir->clear();
    if (choice == 2) return true;
    StorageItem *cur =
        StoragePane::current() && StoragePane::current()->list() ? StoragePane::current()->list()->current() : nullptr;
    StorageTree::Node n;
    if (!cur || !StorageTree::instance().nodeRead(&n, cur->node)) return false;
    if (choice == 0) {
        // A node that holds no messages cannot be searched as a folder; find() then asks for
        // another selection.
        if (!n.holdsMessages) return false;
        *scope = TextIndex::SCOPE_FOLDER;
        *dir = n.path;
        return true;
    }
    // A newsgroup's server; a server or a folder stands for itself.
    StorageTree::Node server;
    // The parent is read into a node of its own, so n stays the newsgroup if that read fails.
    if (n.type == NODE_GROUP && StorageTree::instance().nodeRead(&server, n.parent)) n = server;
    *scope = TextIndex::SCOPE_TREE;
    *dir = n.path;
    return true;
}

void FindWindow::find() {
    // Rows and hits are cleared together and before the early returns, so a failed search leaves
    // no row that points to an old hit.
    results_->clear();
    hits_.clear();
    std::string q = query_->text().toStdString();
    if (TextIndex::matchExpression(q).empty()) {
        status_->setText(vmTr("FindWindow", "Type one or more words."));
        return;
    }
    TextIndex::Scope scope;
    std::string dir;
    if (!scopeOf(scope_->currentIndex(), &scope, &dir)) {
        status_->setText(
            vmTr("FindWindow", "Select a folder or newsgroup in the storage tree first, or search everything."));
        return;
    }
    auto t0 = std::chrono::steady_clock::now();
    std::vector<TextIndex::Hit> hits;
    if (!TextSearch::instance().search(q, scope, dir, resultMax, &hits)) {
        std::string why = TextSearch::instance().index()->errorText();
        status_->setText(vmTr("FindWindow", "The search index cannot be used now") +
                         QString::fromStdString(why.empty() ? std::string(".") : ": " + why));
        return;
    }
    // Measured before the files are read for the rows, so the time shown is that of the search
    // alone.
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::string root = StoragePaths::pathRoot();
    for (TextIndex::Hit &h : hits) {
        MessageFile::Data d;
        // A hit whose file cannot be read gets neither a row nor a place in hits_, which keeps the
        // two in step.
        if (!MessageFile::fileData(&d, h.path.c_str())) continue;
        // The folder or newsgroup by the name the storage tree shows.
        std::string folder = parentOf(h.path);
        StorageTree::Node n;
        // Without a node the path below the root is shown: with root "/m", the folder "/m/a/b"
        // becomes "a/b". The min keeps the start within the string when the folder is the root
        // itself.
        long long node = StorageTree::nodeNumber(folder.c_str());
        if (node >= 0 && StorageTree::instance().nodeRead(&n, node)) folder = n.name;
        else if (folder.compare(0, root.size(), root) == 0)
            folder = folder.substr(std::min(folder.size(), root.size() + 1));
        auto *it = new QTreeWidgetItem({QString::fromStdString(text(d.subject)), QString::fromStdString(text(d.author)),
                                        QString::fromStdString(d.dateUnknown ? "" : dateText(d.dateTime)),
                                        QString::fromStdString(folder)});
        results_->addTopLevelItem(it);
        // Freed only now, since the row was built from the strings in d.
        MessageFile::fileFree(&d);
        // The hit is moved last, after its path has been used, and lands at the index of the row
        // just added.
        hits_.push_back(std::move(h));
    }
    char line[120];
    // With resultMax rows there may be more matches, so the line says that these are the best
    // ones.
    snprintf(line, sizeof line, "%zu message%s found in %.0f ms%s", hits_.size(), hits_.size() == 1 ? "" : "s", ms,
             hits_.size() >= resultMax ? " (the best ones shown)" : "");
    status_->setText(line);
}

// Returns false for a row out of range, for a folder that is not in the storage tree, and when
// there is no header list pane.
bool FindWindow::openResult(int row) {
    if (row < 0 || size_t(row) >= hits_.size()) return false;
    const std::string &path = hits_[size_t(row)].path;
    long long node = StorageTree::nodeNumber(parentOf(path).c_str());
    if (node < 0 || !HeaderListPane::current()) return false;
    // The pane takes the folder's node and the bare file name: "a/b/12" is passed as "12".
    HeaderListPane::current()->showFile(node, path.substr(path.rfind('/') + 1));
    if (MainWindow *mw = MainWindow::current()) mw->activate();
    return true;
}

int FindWindow::resultCount() const { return int(hits_.size()); }
std::string FindWindow::resultPath(int row) const {
    return row >= 0 && size_t(row) < hits_.size() ? hits_[size_t(row)].path : std::string();
}
std::string FindWindow::statusText() const { return status_->text().toStdString(); }
