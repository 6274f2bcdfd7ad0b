/*
 * Turns the schema's shown settings into one table of rows, from which the dialog, the snapshots
 * and the follow-ups are made. Opening copies the raw bytes behind each row, then starts the
 * dialog with stop() as its callback. On saving, stop() compares those bytes with the variables,
 * writes the settings file and runs the follow-ups of the changed rows. A row's index also finds
 * its snapshot and its character-set menu.
 */
#include "ui/preferences_window.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/alert.h"
#include "base/text.h"
#include "base/translate.h"
#include "settings/schema.h"
#include "ui/main_window.h"

namespace {

void post(MainWindow *w, Command c) {
    if (w) w->post(c);
}

// The panes re-read or redraw with the new value, as when the View menu changes it.
void rereadHeaders(MainWindow *w) { post(w, Command::NodeRead); }
void resortHeaders(MainWindow *w) { post(w, Command::Threaded); }
void expandThreads(MainWindow *w) { post(w, Command::Expand); }
void redisplayMessage(MainWindow *w) { post(w, Command::Redisplay); }
void fontFollow(MainWindow *w) { post(w, Command::FontFollow); }
void toolbarFollow(MainWindow *w) {
    if (w) w->toolbarApply();
}

// The tabs by SettingPlace, from downloading on.
constexpr const char *tabs[] = {VM_TR_NOOP("Dialog", "Downloading"), VM_TR_NOOP("Dialog", "Reading"),
                                VM_TR_NOOP("Dialog", "Composing"), VM_TR_NOOP("Dialog", "Display")};
// Bounds the arrays below and the loops over them: a row at index 64 or beyond gets neither a
// dialog item nor a snapshot.
constexpr size_t rowMax = 64;

// Equal follow-ups give equal pointers, which is how stop() finds duplicates. Null means nothing
// is run.
void (*followOf(SettingFollow f))(MainWindow *) {
    switch (f) {
    case SettingFollow::headersReread: return rereadHeaders;
    case SettingFollow::headersResort: return resortHeaders;
    case SettingFollow::threadsExpand: return expandThreads;
    case SettingFollow::messageRedisplay: return redisplayMessage;
    case SettingFollow::font: return fontFollow;
    case SettingFollow::toolbar: return toolbarFollow;
    case SettingFollow::none: break;
    }
    return nullptr;
}

// The settings the schema places in a tab, by tab and then by their order there.
std::vector<PreferenceRow> rowsBuild() {
    std::vector<PreferenceRow> rows;
    for (const SettingEntry *e :
         Settings::shownIn(Settings::programSettings(), SettingPlace::downloading, SettingPlace::display)) {
        const SettingShown &w = e->row->shown;
        // The place minus downloading is the index into tabs: downloading gives 0, a place one
        // above it 1. The enum and tabs must keep the same order.
        rows.push_back({tabs[size_t(w.place) - size_t(SettingPlace::downloading)], e->section, e->row->key, w.label,
                        w.choices, followOf(w.follow)});
    }
    rows.push_back({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    return rows;
}

// A row fits one tab at most, so 64 rows, 4 tab items and the END item need 69 of the 72 places.
Dialog::Item items[rowMax + 8];
Dialog::Layout prefsLayout{};
// The character-set menus, one per row that has one.
std::vector<Text::Index> charsetMenus[rowMax];
// What each row's variable held when the window opened.
std::vector<char> before[rowMax];
MainWindow *owner = nullptr;

size_t rowCount() {
    size_t n = 0;
    while (Preferences::rows[n].key) ++n;
    return n;
}

void stop(unsigned long code) {
    MainWindow *w = owner;
    owner = nullptr;
    if (code != fourcc("Doky")) return;
    size_t n = rowCount();
    std::vector<void (*)(MainWindow *)> calls;
    for (size_t i = 0; i < n && i < rowMax; ++i) {
        const IniFile::Item *it = Preferences::itemOf(Preferences::rows[i]);
        // A row without a snapshot has an empty vector, whose size differs from the item's.
        if (!it || !it->variable || before[i].size() != it->size) continue;
        if (memcmp(before[i].data(), it->variable, it->size) == 0) continue;
        void (*changed)(MainWindow *) = Preferences::rows[i].changed;
        // Two changed rows with the same follow-up queue it once, at the place of the first.
        if (changed && std::find(calls.begin(), calls.end(), changed) == calls.end()) calls.push_back(changed);
    }
    // Written at once, as the settings engine writes it, so that nothing is
    // lost should the program not end normally.
    IniFile ini;
    (void)ini.write(programSections, nullptr);
    for (auto call : calls) call(w);
    if (w) w->menu()->marksUpdate();
}

} // namespace

// The static vector is not changed after it is built, so this pointer into it stays valid.
const PreferenceRow *const Preferences::rows = [] {
    static const std::vector<PreferenceRow> built = rowsBuild();
    return built.data();
}();

const IniFile::Item *Preferences::itemOf(const PreferenceRow &row) {
    if (!row.section || !row.key) return nullptr;
    // An entry with a count above 1 is passed over even when its name fits, so a row stands for a
    // single value.
    for (const IniFile::Item *it = row.section->items; it && it->name; ++it)
        if (strcmp(it->name, row.key) == 0 && it->count <= 1) return it;
    return nullptr;
}

// Goes through the rows once per tab, which groups the items by tab. The result points into shared
// arrays that the next call fills again.
const Dialog::Layout *Preferences::layout() {
    size_t n = 0, r = 0;
    for (const char *tab : tabs) {
        items[n++] = {Dialog::TAB, tab, Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr};
        for (r = 0; rows[r].key && r < rowMax; ++r) {
            const PreferenceRow &row = rows[r];
            if (strcmp(row.tab, tab) != 0) continue;
            const IniFile::Item *it = itemOf(row);
            if (!it) continue;
            Dialog::Kind kind = Dialog::TEXT;
            const Text::Index *index = row.choices ? row.choices : it->index;
            // A boolean becomes a check box even when names are given. Other types become a choice
            // when there are names, the row's before the schema item's, and otherwise a text
            // field.
            if (it->type == Field::typeBool) {
                kind = Dialog::Check;
                index = nullptr;
            } else if (row.choices == settingCharsetMenu) {
                // The item keeps a pointer into this vector, so the menu has to outlive the call.
                MainWindow::charsetMenuFill(&charsetMenus[r], Charset::Id(*(const uint32_t *)it->variable));
                index = charsetMenus[r].data();
                kind = Dialog::CHOICE;
            } else if (index) {
                kind = Dialog::CHOICE;
            }
            items[n++] = {kind,        row.label,   it->type,  it->variable, it->size, index,
                          it->minimum, it->maximum, it->check, nullptr,      nullptr};
        }
    }
    items[n] = {Dialog::END, nullptr, Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr};
    prefsLayout = {VM_TR_NOOP("Dialog", "Preferences"),
                   items,
                   VM_TR_NOOP("Dialog", "Save"),
                   VM_TR_NOOP("Dialog", "Cancel"),
                   nullptr,
                   0,
                   0,
                   nullptr};
    return &prefsLayout;
}

bool Preferences::open(MainWindow *window) {
    if (!window || window->dialogOpen()) return false;
    for (size_t r = 0; rows[r].key && r < rowMax; ++r) {
        const IniFile::Item *it = itemOf(rows[r]);
        if (it && it->variable) before[r].assign((const char *)it->variable, (const char *)it->variable + it->size);
        else before[r].clear();
    }
    // Set before the dialog starts because stop() reads it; taken back below when no dialog
    // opened.
    owner = window;
    if (window->dialog(nullptr, stop, layout())) return true;
    owner = nullptr;
    return false;
}
