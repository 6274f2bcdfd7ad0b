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
#include "storage/kill_marks.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "ui/main_window.h"

namespace {
KillfileWindow *openOne = nullptr;
constexpr int64_t dayUsecs = 86400000000LL;

std::string when(int64_t t) {
    if (t == Killfile::never) return "Never";
    return Clock::minuteText(t);
}

const char *const expiryLabels[] = {"Never", "In a week", "In 30 days", "In 90 days", "In 180 days", "In a year"};
} // namespace

KillfileWindow *KillfileWindow::current() { return openOne; }

KillfileWindow *KillfileWindow::open() {
    if (!openOne) {
        openOne = new KillfileWindow;
        openOne->show();
    }
    openOne->fill();
    openOne->activate();
    return openOne;
}

KillfileWindow::KillfileWindow() : Window("Killfile", TITLED, "KillfileWindow") {
    auto *main = new QWidget;
    auto *box = new QVBoxLayout(main);
    list_ = new QTreeWidget;
    list_->setColumnCount(4);
    list_->setHeaderLabels({"Name", "E-mail address", "Added", "Expires"});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->header()->resizeSection(0, 170);
    list_->header()->resizeSection(1, 200);
    list_->header()->resizeSection(2, 120);
    box->addWidget(list_, 1);

    auto *edit = new QHBoxLayout;
    expiry_ = new QComboBox;
    for (const char *l : expiryLabels) expiry_->addItem(l);
    expiry_->setCurrentIndex(4);
    auto *setExpiry = new QPushButton("Set expiry");
    auto *remove = new QPushButton("Remove");
    edit->addWidget(new QLabel("Selected:"));
    edit->addWidget(remove);
    edit->addWidget(expiry_);
    edit->addWidget(setExpiry);
    edit->addStretch(1);
    box->addLayout(edit);

    auto *add = new QHBoxLayout;
    name_ = new QLineEdit;
    name_->setPlaceholderText("Display name");
    address_ = new QLineEdit;
    address_->setPlaceholderText("E-mail address");
    auto *addButton = new QPushButton("Add");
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

int64_t KillfileWindow::expiryOf(int choice) {
    if (choice <= 0 || choice >= int(sizeof expiryDays / sizeof expiryDays[0])) return Killfile::never;
    return Clock::timeGet() + int64_t(expiryDays[choice]) * dayUsecs;
}

void KillfileWindow::fill() {
    list_->clear();
    std::vector<Killfile::Bozo> all = Killfile::entries();
    for (const Killfile::Bozo &b : all) {
        size_t tab = b.name.find('\t');
        std::string name = b.name.substr(0, tab), address = tab == std::string::npos ? "" : b.name.substr(tab + 1);
        auto *it =
            new QTreeWidgetItem({QString::fromStdString(name), QString::fromStdString(address),
                                 QString::fromStdString(when(b.added)), QString::fromStdString(when(b.expires))});
        it->setData(0, Qt::UserRole, QString::fromStdString(b.name));
        list_->addTopLevelItem(it);
    }
    status_->setText(QString("%1 poster%2 in the killfile").arg(all.size()).arg(all.size() == 1 ? "" : "s"));
}

int KillfileWindow::rowCount() const { return list_->topLevelItemCount(); }

std::string KillfileWindow::rowText(int row, int column) const {
    QTreeWidgetItem *it = list_->topLevelItem(row);
    return it ? it->text(column).toStdString() : std::string();
}

void KillfileWindow::selectRow(int row, bool extend) {
    if (!extend) list_->clearSelection();
    if (QTreeWidgetItem *it = list_->topLevelItem(row)) it->setSelected(true);
}

std::string KillfileWindow::statusText() const { return status_->text().toStdString(); }

bool KillfileWindow::addPoster(const std::string &name, const std::string &address, int expiryChoice) {
    if (!Killfile::add(name.c_str(), address.c_str(), expiryOf(expiryChoice))) {
        status_->setText("That poster cannot be added: listed already, or no name and no address.");
        return false;
    }
    name_->clear();
    address_->clear();
    changed();
    return true;
}

void KillfileWindow::removeSelected() {
    bool any = false;
    std::map<long long, std::vector<std::string>> unread;
    for (QTreeWidgetItem *it : list_->selectedItems()) {
        std::string key = it->data(0, Qt::UserRole).toString().toStdString();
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
    int64_t t = expiryOf(choice);
    for (QTreeWidgetItem *it : list_->selectedItems())
        any |= Killfile::expirySet(it->data(0, Qt::UserRole).toString().toStdString(), t);
    if (any) changed();
}

void KillfileWindow::changed() {
    Killfile::save();
    fill();
    // The header list reads its node again: killed rows go, forgiven ones come
    // back, and the node's unread count in the tree is set from the new list.
    if (MainWindow *mw = MainWindow::current()) mw->post(Command::NodeRead);
}
