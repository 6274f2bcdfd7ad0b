/*
 * Shows the stored rules as a list, with an editor below it and a box for trying the edited rule.
 * Selecting a row loads its rule into the editor; the buttons read the editor back into a rule and
 * pass it to the rule store. A successful edit goes through changed(), which saves, fills the list
 * again and selects a row. The row position is the rule's index in the store, so the list must
 * stay in the store's order. Testing leaves the stored rules alone and works on a set that holds
 * just the edited rule.
 */
#include "ui/rules_window.h"

#include <dirent.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/clock.h"
#include "base/text.h"
#include "storage/rules.h"
#include "storage/storage_tree.h"
#include "ui/header_list_pane.h"
#include "ui/main_view.h"
#include "ui/main_window.h"

namespace {
// The one window: set by open() and cleared by the destructor, so that a later open() builds a new
// one.
RulesWindow *openOne = nullptr;

// The position in the combo box is cast to Rule::Action and back, so these labels must stand in
// the order of the enum. The same holds for opLabels and Rule::Op.
const char *const actionLabels[] = {
    "Score",         "Kill (never store)",      "Hide", "Mark read", "Watch (highlight, keep)",
    "Download body", "Ignore (hide, mark read)"};
const char *const opLabels[] = {"contains",     "is",           "matches wildcard", "matches regular expression",
                                "is less than", "is more than", "equals",           "is at most",
                                "is at least"};
// Suggestions only: the box is editable and its text, not its index, goes into the rule.
const char *const headerChoices[] = {"Subject",    "From",       "Poster", "Author", "Email", "Thread", "Message-ID",
                                     "References", "Newsgroups", "Xref",   "Lines",  "Bytes", "Age"};
constexpr int testMax = 500; // rows of the test box

// The node the header list shows, and whether it is a newsgroup.
bool shownNode(StorageTree::Node *node) {
    MainWindow *mw = MainWindow::current();
    if (!mw || !mw->view()) return false;
    // The pane can be of another class, such as a placeholder; the cast then gives null and the
    // function returns false.
    auto *headers = dynamic_cast<HeaderListPane *>(mw->view()->headersPane());
    return headers && headers->node() >= 0 && StorageTree::instance().nodeRead(node, headers->node());
}
} // namespace

RulesWindow *RulesWindow::current() { return openOne; }

// Reloads the list but not the editor, so a rule being typed is kept.
void RulesWindow::refillOpen() {
    if (openOne) openOne->fill();
}

RulesWindow *RulesWindow::open() {
    if (!openOne) {
        openOne = new RulesWindow;
        openOne->show();
    }
    // Done for a window that was already open too, so that it shows the current rules when it
    // comes to the front.
    openOne->fill();
    openOne->activate();
    return openOne;
}

RulesWindow::RulesWindow() : Window("Rules", TITLED, "RulesWindow") {
    auto *main = new QWidget;
    auto *box = new QVBoxLayout(main);
    list_ = new QTreeWidget;
    list_->setColumnCount(3);
    list_->setHeaderLabels({"#", "Rule", "Last download"});
    list_->setRootIsDecorated(false);
    list_->header()->resizeSection(0, 36);
    list_->header()->resizeSection(1, 520);
    box->addWidget(list_, 2);

    auto *order = new QHBoxLayout;
    auto *up = new QPushButton("Move Up"), *down = new QPushButton("Move Down"), *remove = new QPushButton("Remove");
    order->addWidget(up);
    order->addWidget(down);
    order->addWidget(remove);
    order->addStretch(1);
    box->addLayout(order);

    auto *grid = new QGridLayout;
    action_ = new QComboBox;
    for (const char *l : actionLabels) action_->addItem(l);
    score_ = new QSpinBox;
    score_->setRange(-Rule::scoreMax, Rule::scoreMax);
    score_->setValue(-10);
    header_ = new QComboBox;
    header_->setEditable(true); // any header name
    for (const char *h : headerChoices) header_->addItem(h);
    negate_ = new QCheckBox("not");
    op_ = new QComboBox;
    for (const char *l : opLabels) op_->addItem(l);
    text_ = new QLineEdit;
    text_->setPlaceholderText("Text, wildcard, regular expression or number");
    groups_ = new QLineEdit;
    groups_->setPlaceholderText("Every newsgroup (or: comp.lang.*, !comp.lang.java)");
    days_ = new QSpinBox;
    days_->setRange(0, Rule::daysMax);
    // Qt shows this text in place of the minimum, so a value of 0 days reads "never".
    days_->setSpecialValueText("never");
    case_ = new QCheckBox("Match case");
    grid->addWidget(new QLabel("Do:"), 0, 0);
    grid->addWidget(action_, 0, 1);
    grid->addWidget(new QLabel("Points:"), 0, 2);
    grid->addWidget(score_, 0, 3);
    grid->addWidget(new QLabel("When:"), 1, 0);
    grid->addWidget(header_, 1, 1);
    grid->addWidget(negate_, 1, 2);
    grid->addWidget(op_, 1, 3);
    grid->addWidget(text_, 2, 1, 1, 3);
    grid->addWidget(case_, 2, 4);
    grid->addWidget(new QLabel("In:"), 3, 0);
    grid->addWidget(groups_, 3, 1, 1, 3);
    grid->addWidget(new QLabel("Lapses after days without a match:"), 4, 0, 1, 2);
    grid->addWidget(days_, 4, 3);
    box->addLayout(grid);

    auto *edit = new QHBoxLayout;
    auto *add = new QPushButton("Add"), *replace = new QPushButton("Change Selected"),
         *test = new QPushButton("Test on Shown Folder");
    edit->addWidget(add);
    edit->addWidget(replace);
    edit->addStretch(1);
    edit->addWidget(test);
    box->addLayout(edit);
    test_ = new QTreeWidget;
    test_->setColumnCount(2);
    test_->setHeaderLabels({"Subject", "From"});
    test_->setRootIsDecorated(false);
    test_->header()->resizeSection(0, 380);
    box->addWidget(test_, 1);
    status_ = new QLabel;
    status_->setWordWrap(true);
    box->addWidget(status_);
    setContent(main);
    resizeTo(760, 620);

    // With main as the context object, Qt drops these connections when main is destroyed, so the
    // captured pointer is not used by a later click.
    QObject::connect(up, &QPushButton::clicked, main, [this] { moveSelected(-1); });
    QObject::connect(down, &QPushButton::clicked, main, [this] { moveSelected(1); });
    QObject::connect(remove, &QPushButton::clicked, main, [this] { removeSelected(); });
    QObject::connect(add, &QPushButton::clicked, main, [this] { addRule(); });
    QObject::connect(replace, &QPushButton::clicked, main, [this] { replaceSelected(); });
    QObject::connect(test, &QPushButton::clicked, main, [this] { testRule(); });
    // Points are open to input only for the score action; editorRule() stores 0 for the others.
    QObject::connect(action_, &QComboBox::currentIndexChanged, main,
                     [this](int i) { score_->setEnabled(i == int(Rule::Action::score)); });
    QObject::connect(list_, &QTreeWidget::itemSelectionChanged, main, [this] {
        int n = selected();
        std::vector<Rule> all = Rules::list();
        // With nothing selected the index is -1 and the editor keeps what it holds. The upper
        // check covers a store that has become shorter than the list.
        if (n >= 0 && size_t(n) < all.size()) editorSet(all[size_t(n)]);
    });
    if (MainWindow *mw = MainWindow::current()) centerIn(mw->frame());
}

RulesWindow::~RulesWindow() {
    if (openOne == this) openOne = nullptr;
}

// Rebuilds the rows from the store and keeps the selection by position, not by rule. If the last
// of 5 rows was selected and 4 remain, index 4 no longer exists and nothing is selected.
void RulesWindow::fill() {
    int keep = selected();
    // Clearing and reselecting would otherwise fire the selection handler, which would overwrite
    // the rule being edited.
    list_->blockSignals(true);
    list_->clear();
    std::vector<Rule> all = Rules::list();
    std::vector<uint32_t> counts = Rules::lastCounts();
    for (size_t i = 0; i < all.size(); ++i) {
        // The counts can be fewer than the rules; a rule without one shows 0.
        uint32_t n = i < counts.size() ? counts[i] : 0;
        auto *it = new QTreeWidgetItem(
            {QString::number(i + 1), QString::fromStdString(RuleSet::format(all[i])), QString("%1 matched").arg(n)});
        list_->addTopLevelItem(it);
    }
    if (keep >= 0 && keep < list_->topLevelItemCount()) list_->topLevelItem(keep)->setSelected(true);
    list_->blockSignals(false);
    std::string text = std::to_string(all.size()) + (all.size() == 1 ? " rule in " : " rules in ") + Rules::path();
    for (const auto &p : Rules::problems())
        text += "\nLine " + std::to_string(p.first) + " of the file is not read (kept as it is): " + p.second;
    status_->setText(QString::fromStdString(text));
}

int RulesWindow::rowCount() const { return list_->topLevelItemCount(); }

std::string RulesWindow::rowText(int row, int column) const {
    QTreeWidgetItem *it = list_->topLevelItem(row);
    return it ? it->text(column).toStdString() : std::string();
}

// Signals are not blocked here, so the selected rule is also loaded into the editor. A row out of
// range, such as -1, only clears the selection.
void RulesWindow::selectRow(int row) {
    list_->clearSelection();
    if (QTreeWidgetItem *it = list_->topLevelItem(row)) it->setSelected(true);
}

// Gives the zero-based position, which is one less than the number in the "#" column, or -1 when
// nothing is selected.
int RulesWindow::selected() const {
    QList<QTreeWidgetItem *> s = list_->selectedItems();
    return s.isEmpty() ? -1 : list_->indexOfTopLevelItem(s.first());
}

std::string RulesWindow::statusText() const { return status_->text().toStdString(); }

void RulesWindow::editorSet(const Rule &r) {
    action_->setCurrentIndex(int(r.action));
    score_->setValue(r.score);
    // Set here as well because the combo box signals only a change of index, so the handler does
    // not run when the action stays the same.
    score_->setEnabled(r.action == Rule::Action::score);
    header_->setCurrentText(QString::fromStdString(r.header));
    negate_->setChecked(r.negate);
    op_->setCurrentIndex(int(r.op));
    text_->setText(QString::fromStdString(r.text));
    groups_->setText(QString::fromStdString(r.groups));
    days_->setValue(r.days);
    case_->setChecked(r.matchCase);
}

// Builds the rule in a local and assigns it only after both checks pass, so the caller's rule is
// untouched on failure. The match text is taken as typed, blanks included, while the header and
// groups are trimmed.
bool RulesWindow::editorRule(Rule *r) {
    Rule out;
    out.action = Rule::Action(action_->currentIndex());
    out.score = out.action == Rule::Action::score ? score_->value() : 0;
    out.header = std::string(Text::trim(header_->currentText().toStdString()));
    out.negate = negate_->isChecked();
    out.op = Rule::Op(op_->currentIndex());
    out.text = text_->text().toStdString();
    out.groups = std::string(Text::trim(groups_->text().toStdString()));
    out.days = days_->value();
    out.matchCase = case_->isChecked();
    std::string why;
    // Outer blanks are already trimmed, so this catches inner ones: "Message ID" is refused,
    // "Message-ID" passes.
    if (out.header.empty() || out.header.find_first_of(": \t") != std::string::npos) {
        status_->setText("The header name is empty or holds a colon or a blank.");
        return false;
    }
    if (!RuleSet::check(out, &why)) {
        status_->setText(QString::fromStdString("This rule cannot be used: " + why + "."));
        return false;
    }
    *r = std::move(out);
    return true;
}

bool RulesWindow::addRule() {
    Rule r;
    std::string why;
    if (!editorRule(&r)) return false;
    if (!Rules::add(r, &why)) {
        status_->setText(QString::fromStdString("This rule cannot be used: " + why + "."));
        return false;
    }
    // Selects the last row, where the added rule is expected.
    changed(int(Rules::list().size()) - 1);
    return true;
}

// Selecting a row loads its rule into the editor, so the usual course is select, alter, then
// replace at the same index. The selection is checked first, so its message comes before one about
// the fields.
bool RulesWindow::replaceSelected() {
    int n = selected();
    Rule r;
    std::string why;
    if (n < 0) {
        status_->setText("Select the rule to change first.");
        return false;
    }
    if (!editorRule(&r)) return false;
    if (!Rules::replace(size_t(n), r, &why)) {
        status_->setText(QString::fromStdString("This rule cannot be used: " + why + "."));
        return false;
    }
    changed(n);
    return true;
}

void RulesWindow::removeSelected() {
    int n = selected();
    // The list is read after the removal. Removing index 4 of 5 leaves 4 rules, so min(4, 3)
    // selects index 3; removing the only rule gives -1 and no selection.
    if (n >= 0 && Rules::remove(size_t(n))) changed(std::min(n, int(Rules::list().size()) - 1));
}

void RulesWindow::moveSelected(int by) {
    int n = selected();
    // Stops at both ends: moving the first row up would give -1, moving the last down would give
    // rowCount().
    if (n < 0 || n + by < 0 || n + by >= rowCount()) return;
    if (Rules::move(size_t(n), size_t(n + by))) changed(n + by);
}

// The common end of every successful edit. The selection comes last because fill() replaces all
// the row items.
void RulesWindow::changed(int select) {
    if (!Rules::save()) status_->setText("The rules could not be written: they hold until the program ends.");
    fill();
    selectRow(select);
}

// Returns the number of matches, or -1 when the editor holds no usable rule or no folder is shown.
// The old results are cleared in either case.
int RulesWindow::testRule() {
    test_->clear();
    Rule r;
    if (!editorRule(&r)) return -1;
    StorageTree::Node node;
    if (!shownNode(&node)) {
        status_->setText("Select a newsgroup or folder in the main window to try the rule on its messages.");
        return -1;
    }
    RuleSet set;
    // A set of one rule, which is why matches() is asked about index 0 below.
    set.assign({r});
    const bool newsgroup = node.type == NODE_GROUP;
    // A folder that is not a newsgroup is tried with an empty group name.
    const std::string group = newsgroup ? node.name : "";
    const bool applies = !set.forGroup(group).empty();
    // Read once, so that all messages are judged against the same moment.
    const int64_t now = Clock::timeGet();
    int seen = 0, matched = 0;
    if (DIR *d = opendir(node.path)) {
        while (struct dirent *e = readdir(d)) {
            if (!MessageFile::nameIsMessage(e->d_name)) continue;
            std::string path = Text::pathJoin(node.path, e->d_name);
            MessageFile::Data data;
            if (!MessageFile::fileData(&data, path.c_str())) continue;
            // Counts only the message files that could be read, whether or not the rule applies
            // here.
            ++seen;
            if (applies && set.matches(0, Rules::article(data, group), now)) {
                // Counting goes on after the box is full: with 620 matches the box holds 500 rows,
                // while the status line and the result say 620.
                if (matched++ < testMax)
                    test_->addTopLevelItem(
                        new QTreeWidgetItem({QString::fromUtf8(data.subject ? data.subject : ""),
                                             QString::fromUtf8((std::string(data.author ? data.author : "") + " <" +
                                                                (data.email ? data.email : "") + ">")
                                                                   .c_str())}));
            }
            // Comes after the row is made, since the row's strings are converted from the fields
            // freed here.
            MessageFile::fileFree(&data);
        }
        closedir(d);
    }
    // Directory entries come in no set order, so the rows are sorted by subject.
    test_->sortItems(0, Qt::AscendingOrder);
    std::string text = std::to_string(matched) + " of the " + std::to_string(seen) + " messages of " + node.name +
                       (matched == 1 ? " matches" : " match") + " the rule as it stands above.";
    if (!applies) text = std::string("This rule does not apply in ") + node.name + ": see its newsgroups.";
    status_->setText(QString::fromStdString(text));
    return matched;
}

int RulesWindow::testCount() const { return test_->topLevelItemCount(); }

std::string RulesWindow::testText(int row) const {
    QTreeWidgetItem *it = test_->topLevelItem(row);
    return it ? it->text(0).toStdString() : std::string();
}
