#include "ui/preferences_window.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/alert.h"
#include "base/text.h"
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

const Text::Index downloadChoices[] = {
    {1, "No download"}, {2, "Headers only"}, {3, "Headers and bodies"}, {0, nullptr}};
const Text::Index loggingChoices[] = {{0, "Off"}, {1, "Actions only"}, {2, "Actions and transfers"}, {0, nullptr}};

constexpr const char *tabs[] = {"Downloading", "Reading", "Composing", "Display"};
constexpr size_t rowMax = 64;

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
        if (!it || !it->variable || before[i].size() != it->size) continue;
        if (memcmp(before[i].data(), it->variable, it->size) == 0) continue;
        void (*changed)(MainWindow *) = Preferences::rows[i].changed;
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

const Text::Index Preferences::charsetChoice[] = {{0, nullptr}};

// New rows go at the end of their tab's rows; a tab's rows keep their order.
const PreferenceRow Preferences::rows[] = {
    {"Downloading", &storageSect, "DownloadLimit", "Limit how much is downloaded at once", nullptr, nullptr},
    {"Downloading", &storageSect, "DownloadHeaders", "Headers at most:", nullptr, nullptr},
    {"Downloading", &storageSect, "DownloadArticles", "Articles at most:", nullptr, nullptr},
    {"Downloading", &storageSect, "DownloadDefault", "New newsgroups download:", downloadChoices, nullptr},
    {"Downloading", &storageSect, "FetchBodyOnOpen", "Fetch a message's body when it is opened", nullptr, nullptr},
    {"Downloading", &storageSect, "DaysToKeepMessages", "Days to keep messages:", nullptr, nullptr},
    {"Downloading", &killfileSect, "ApplyToDownload", "Apply the killfile while downloading", nullptr, nullptr},
    {"Downloading", &progressWindowSect, "TransferStart", "Open the transfer window when a transfer starts", nullptr,
     nullptr},
    {"Downloading", &storageSect, "TransferLogging", "Transfer log (NNTP.log):", loggingChoices, nullptr},
    {"Downloading", &storageSect, "TransferLogMaxMB", "Start NNTP.log afresh past (MB):", nullptr, nullptr},
    {"Downloading", &storageSect, "ArticleMaxMB", "Skip articles larger than (MB):", nullptr, nullptr},
    {"Downloading", &storageSect, "HeaderLineMaxKB", "Skip articles with a header line over (KB):", nullptr, nullptr},
    {"Reading", &viewSect, "ShowReadMessages", "Show messages already read", nullptr, rereadHeaders},
    {"Reading", &viewSect, "Threaded", "Group messages by thread", nullptr, resortHeaders},
    {"Reading", &viewSect, "ThreadExpanded", "Expand threads", nullptr, expandThreads},
    {"Reading", &viewSect, "AllowHTML", "Show HTML messages as HTML", nullptr, redisplayMessage},
    {"Reading", &viewSect, "ShowMessageHeaders", "Show all header lines", nullptr, redisplayMessage},
    {"Reading", &storageSect, "CharsetDefault", "Character set of new newsgroups:", Preferences::charsetChoice,
     nullptr},
    {"Reading", &storageSect, "SavePath", "Save attachments in:", nullptr, nullptr},
    {"Reading", &viewSect, "ThreadBySubject", "Join replies without references to threads by subject", nullptr,
     rereadHeaders},
    {"Reading", &storageSect, "NewsDeleteForGood", "Delete newsgroup messages for good, not to the Trash", nullptr,
     nullptr},
    {"Reading", &storageSect, "DeleteForGoodAskAbove", "Ask before deleting more messages than:", nullptr, nullptr},
    {"Composing", &messageSect, "Charset", "Character set of new messages:", Preferences::charsetChoice, nullptr},
    {"Composing", &messageSect, "LineLength", "Wrap lines at (characters):", nullptr, nullptr},
    {"Composing", &signatureSect, "Enabled", "Add the signature to new messages", nullptr, nullptr},
    {"Composing", &signatureSect, "Reply", "Add it to replies too", nullptr, nullptr},
    {"Composing", &signatureSect, "Filename", "Signature file:", nullptr, nullptr},
    {"Composing", &messageSect, "ProgramURL", "X-Program-URL (empty: none):", nullptr, nullptr},
    // The panes take their colours when they are built: the next start shows the change.
    {"Display", &windowColorSect, "DesktopColors", "Use the desktop's colours (off: the program's own; next start)",
     nullptr, nullptr},
    {"Display", &windowPosSect, "Toolbar", "Show the toolbar", nullptr, toolbarFollow},
    {"Display", &windowPosSect, "TextFontFamily", "Message font (empty: fixed width):", nullptr, fontFollow},
    {"Display", &windowPosSect, "TextFontStyle", "Font style:", nullptr, fontFollow},
    {"Display", &windowPosSect, "TextFontSize", "Font size:", nullptr, fontFollow},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const IniFile::Item *Preferences::itemOf(const PreferenceRow &row) {
    if (!row.section || !row.key) return nullptr;
    for (const IniFile::Item *it = row.section->items; it && it->name; ++it)
        if (strcmp(it->name, row.key) == 0 && it->count <= 1) return it;
    return nullptr;
}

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
            if (it->type == Field::typeBool) {
                kind = Dialog::Check;
                index = nullptr;
            } else if (row.choices == charsetChoice) {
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
    prefsLayout = {"Preferences", items, "Save", "Cancel", nullptr, 0, 0, nullptr};
    return &prefsLayout;
}

bool Preferences::open(MainWindow *window) {
    if (!window || window->dialogOpen()) return false;
    for (size_t r = 0; rows[r].key && r < rowMax; ++r) {
        const IniFile::Item *it = itemOf(rows[r]);
        if (it && it->variable) before[r].assign((const char *)it->variable, (const char *)it->variable + it->size);
        else before[r].clear();
    }
    owner = window;
    if (window->dialog(nullptr, stop, layout())) return true;
    owner = nullptr;
    return false;
}
