// The header list's rule commands: Watch Thread, Ignore Thread and Apply Rules
// Now. The rules themselves live in the storage layer (storage/rules.h).
#include <cstring>

#include "base/alert.h"
#include "settings/schema.h"
#include "storage/maintenance_thread.h"
#include "storage/rules.h"
#include "storage/storage_tree.h"
#include "ui/header_list_pane.h"
#include "ui/main_window.h"
#include "ui/rules_window.h"

void HeaderList::threadRule(bool watch) {
    HeaderRow *cur = current_;
    if (!cur) return;
    std::string root;
    {
        WindowLock lock(window());
        root = std::string(cur->refRootView());
    }
    std::string why;
    if (!Rules::threadRule(root, watch, &why)) {
        Alert::display("Couldn't %s this thread: %s.", watch ? "watch" : "ignore", why.c_str());
        return;
    }
    if (MainWindow::current()) MainWindow::current()->post(Command::RulesRefill);
    // The rows of the thread here take the rule at once; later replies take it as they arrive.
    StorageTree::Node group;
    if (!StorageTree::instance().nodeRead(&group, owner_->node())) return;
    std::vector<HeaderRow *> rows = threadRows(cur), gone, read;
    RuleRun run(group.name);
    {
        WindowLock lock(window());
        for (HeaderRow *r : rows) {
            RuleVerdict v = run.judge(Rules::article(r->data, group.name));
            if (v.kill) v.hide = v.read = true;
            std::string path;
            if (r->filename(&path)) (void)Rules::fileMark(path.c_str(), v);
            r->data.score = v.score;
            r->data.ruleMarks = uint8_t(v.marks());
            if (v.read && !r->data.read) read.push_back(r);
            if (Rules::hidden(r->data.score, r->data.ruleMarks)) gone.push_back(r);
        }
    }
    fileReadRows(read, readMark);
    if (!gone.empty()) itemDel(gone);
    invalidate();
}

void HeaderList::rulesApply() {
    StorageTree::Node group;
    if (!StorageTree::instance().nodeRead(&group, owner_->node())) return;
    const bool newsgroup = owner_->storageType() == NODE_GROUP;
    Rules::Applied a = Rules::applyToFolder(group.path, newsgroup ? group.name : "", newsgroup);
    auto leaves = [](const std::vector<std::string> &paths) {
        std::vector<std::string> out;
        for (const std::string &p : paths) out.push_back(p.substr(p.rfind('/') + 1));
        return out;
    };
    if (!a.readPaths.empty())
        MaintenanceThread::instance().fileOpMany(MaintenanceThread::opMarkRead, group.inode, leaves(a.readPaths), 1);
    if (!a.downloadPaths.empty()) markForDownload(leaves(a.downloadPaths));
    if (a.failed)
        Alert::display("Couldn't write the score of %lu message%s of %s.", a.failed, a.failed == 1 ? "" : "s",
                       group.name);
    // The list is read again: scores, highlights and hidden rows as the rules say now.
    if (MainWindow::current()) MainWindow::current()->post(Command::NodeRead);
}
