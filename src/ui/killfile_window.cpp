/*
 * Lists the killfile's entries as rows and turns the buttons into calls on Killfile. Each row
 * carries its entry's whole key as item data, and the edits use that key instead of the text on
 * show. An edit that changed something ends in changed(), which saves, rebuilds the rows and posts
 * a re-read for the header list. Removing an entry also takes its stored read marks and has the
 * maintenance thread undo them.
 */
#include "ui/killfile_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

#include "base/clock.h"
#include "base/translate.h"
#include "storage/kill_marks.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "ui/kit/tr.h"
#include "ui/main_window.h"

namespace {
KillfileWindow *openOne = nullptr;
// A day in microseconds: 24 * 60 * 60 * 1,000,000 = 86,400,000,000, too large for a 32-bit int.
constexpr int64_t dayUsecs = 86400000000LL;

std::string when(int64_t t) {
    if (t == Killfile::never) return vmTrS("KillfileWindow", "Never");
    return Clock::minuteText(t);
}

// The position of a label is the choice passed to expiryOf(), so this list and expiryDays must
// keep the same order and length: index 2 is "In 30 days" here and 30 there. The strings are only
// marked for translation here and are translated when the combo box is filled.
const char *const expiryLabels[] = {
    VM_TR_NOOP("KillfileWindow", "Never"),       VM_TR_NOOP("KillfileWindow", "In a week"),
    VM_TR_NOOP("KillfileWindow", "In 30 days"),  VM_TR_NOOP("KillfileWindow", "In 90 days"),
    VM_TR_NOOP("KillfileWindow", "In 180 days"), VM_TR_NOOP("KillfileWindow", "In a year")};
} // namespace

KillfileWindow *KillfileWindow::current() { return openOne; }

KillfileWindow *KillfileWindow::open() {
    KillfileWindow *w = single(openOne, [] { return new KillfileWindow; });
    // Runs for a window that was already open too, so that it shows the killfile as it is now.
    w->fill();
    return w;
}

KillfileWindow::KillfileWindow() : Window(vmTrS("KillfileWindow", "Killfile"), TITLED, "KillfileWindow") {
    setEscapeCloses(true);
    auto *main = new QWidget;
    auto *box = new QVBoxLayout(main);
    list_ = new QTreeWidget;
    list_->setAccessibleName(vmTr("KillfileWindow", "Posters in the killfile"));
    list_->setColumnCount(4);
    list_->setHeaderLabels({vmTr("KillfileWindow", "Name"), vmTr("KillfileWindow", "E-mail address"),
                            vmTr("KillfileWindow", "Added"), vmTr("KillfileWindow", "Expires")});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->header()->resizeSection(0, 170);
    list_->header()->resizeSection(1, 200);
    list_->header()->resizeSection(2, 120);
    box->addWidget(list_, 1);

    auto *edit = new QHBoxLayout;
    expiry_ = new QComboBox;
    expiry_->setAccessibleName(vmTr("KillfileWindow", "Expiry"));
    for (const char *l : expiryLabels) expiry_->addItem(vmTr("KillfileWindow", l));
    // Index 4 is "In 180 days". The one combo box serves both Set expiry and Add.
    expiry_->setCurrentIndex(4);
    auto *setExpiry = new QPushButton(vmTr("KillfileWindow", "Set expiry"));
    auto *remove = new QPushButton(vmTr("KillfileWindow", "Remove"));
    edit->addWidget(new QLabel(vmTr("KillfileWindow", "Selected:")));
    edit->addWidget(remove);
    edit->addWidget(expiry_);
    edit->addWidget(setExpiry);
    edit->addStretch(1);
    box->addLayout(edit);

    auto *add = new QHBoxLayout;
    name_ = new QLineEdit;
    name_->setAccessibleName(vmTr("KillfileWindow", "Display name"));
    name_->setPlaceholderText(vmTr("KillfileWindow", "Display name"));
    address_ = new QLineEdit;
    address_->setAccessibleName(vmTr("KillfileWindow", "E-mail address"));
    address_->setPlaceholderText(vmTr("KillfileWindow", "E-mail address"));
    auto *addButton = new QPushButton(vmTr("KillfileWindow", "Add"));
    add->addWidget(name_, 1);
    add->addWidget(address_, 1);
    add->addWidget(addButton);
    box->addLayout(add);
    status_ = new QLabel;
    box->addWidget(status_);
    setContent(main);
    resizeTo(640, 380);

    QObject::connect(remove, &QPushButton::clicked, main, [this] { removeSelected(); });
    QObject::connect(setExpiry, &QPushButton::clicked, main, [this] { expirySelected(expiry_->currentIndex()); });
    QObject::connect(addButton, &QPushButton::clicked, main, [this] {
        addPoster(name_->text().trimmed().toStdString(), address_->text().trimmed().toStdString(),
                  expiry_->currentIndex());
    });
    if (MainWindow *mw = MainWindow::current()) centerIn(mw->frame());
}

KillfileWindow::~KillfileWindow() {
    if (openOne == this) openOne = nullptr;
}

// Choice 0, a negative index (an empty combo box gives -1) and an index past the table all mean no
// expiry. Choice 2 gives the present time plus 30 * 86,400,000,000 = 2,592,000,000,000
// microseconds; the cast makes the product 64 bits wide.
int64_t KillfileWindow::expiryOf(int choice) {
    if (choice <= 0 || choice >= int(sizeof expiryDays / sizeof expiryDays[0])) return Killfile::never;
    return Clock::timeGet() + int64_t(expiryDays[choice]) * dayUsecs;
}

void KillfileWindow::fill() {
    list_->clear();
    std::vector<Killfile::Bozo> all = Killfile::entries();
    for (const Killfile::Bozo &b : all) {
        // An entry's name holds the display name and the address with a tab between them. Without
        // a tab, substr(0, npos) takes the whole string as the name and the address stays empty.
        size_t tab = b.name.find('\t');
        std::string name = b.name.substr(0, tab), address = tab == std::string::npos ? "" : b.name.substr(tab + 1);
        auto *it =
            new QTreeWidgetItem({QString::fromStdString(name), QString::fromStdString(address),
                                 QString::fromStdString(when(b.added)), QString::fromStdString(when(b.expires))});
        // The unsplit name is kept with the row because removeSelected() and expirySelected() need
        // it as the key.
        it->setData(0, Qt::UserRole, QString::fromStdString(b.name));
        list_->addTopLevelItem(it);
    }
    status_->setText(QString("%1 poster%2 in the killfile").arg(all.size()).arg(all.size() == 1 ? "" : "s"));
}

int KillfileWindow::rowCount() const { return list_->topLevelItemCount(); }

std::string KillfileWindow::rowText(int row, int column) const {
    // topLevelItem() gives null for a row out of range, which reads as empty text.
    QTreeWidgetItem *it = list_->topLevelItem(row);
    return it ? it->text(column).toStdString() : std::string();
}

void KillfileWindow::selectRow(int row, bool extend) {
    if (!extend) list_->clearSelection();
    if (QTreeWidgetItem *it = list_->topLevelItem(row)) it->setSelected(true);
}

std::string KillfileWindow::statusText() const { return status_->text().toStdString(); }

// On failure the two fields keep their text, so that the user can correct it, and nothing is
// saved. On success changed() refills the list, which also replaces an earlier error in the status
// line.
bool KillfileWindow::addPoster(const std::string &name, const std::string &address, int expiryChoice) {
    if (!Killfile::add(name.c_str(), address.c_str(), expiryOf(expiryChoice))) {
        status_->setText(
            vmTr("KillfileWindow", "That poster cannot be added: listed already, or no name and no address."));
        return false;
    }
    name_->clear();
    address_->clear();
    changed();
    return true;
}

// The marks are gathered by node first, so that each node gets one file operation with all its
// message ids. changed() has to wait until the loop is over, because refilling deletes the items
// that the loop walks.
void KillfileWindow::removeSelected() {
    bool any = false;
    std::map<long long, std::vector<std::string>> unread;
    for (QTreeWidgetItem *it : list_->selectedItems()) {
        std::string key = it->data(0, Qt::UserRole).toString().toStdString();
        // An entry that could not be removed keeps its marks: they are taken only after the
        // removal succeeded.
        if (!Killfile::remove(key)) continue;
        any = true;
        // What the entry marked read when it was added is unread again.
        for (const KillMarks::Mark &m : KillMarks::take(key)) unread[m.node].push_back(m.msgid);
    }
    for (const auto &[node, ids] : unread)
        MaintenanceThread::instance().fileOpMany(MaintenanceThread::opMarkReadMsgID, node, ids, 0);
    if (any) changed();
}

void KillfileWindow::expirySelected(int choice) {
    bool any = false;
    // Worked out once, so that all selected entries lapse at the same moment.
    int64_t t = expiryOf(choice);
    // The |= does not short-circuit: expirySet() is called for each selected row even after one
    // has succeeded.
    for (QTreeWidgetItem *it : list_->selectedItems())
        any |= Killfile::expirySet(it->data(0, Qt::UserRole).toString().toStdString(), t);
    if (any) changed();
}

// The refill deletes the row items, so a caller must be done with its QTreeWidgetItem pointers
// before it calls this.
void KillfileWindow::changed() {
    Killfile::save();
    fill();
    // The header list reads its node again: killed rows go, forgiven ones come
    // back, and the node's unread count in the tree is set from the new list.
    if (MainWindow *mw = MainWindow::current()) mw->post(Command::NodeRead);
}
