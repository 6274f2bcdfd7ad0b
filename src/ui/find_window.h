// The Find window (Edit menu): words searched in the subject, author and body
// of the stored articles through the full-text index, in the folder or
// newsgroup selected in the storage tree, its server, or everywhere. A result
// opens its message in the main window.
//
// Interface layer: uses ui/kit, storage (TextSearch, the storage tree).
#pragma once
#include <string>
#include <vector>

#include "files/text_index.h"
#include "ui/kit/window.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

class FindWindow : public Window {
public:
    // GUI thread: opens the window, or brings the open one to the front.
    static FindWindow *open();
    static FindWindow *current();

    static constexpr size_t resultMax = 500;

    // As the user would: the query, the scope (0 this folder, 1 this server,
    // 2 everything), the Find button, a double click on result `row`.
    void setQuery(const std::string &text, int scope);
    void find();
    bool openResult(int row);
    int resultCount() const;
    std::string resultPath(int row) const;
    std::string statusText() const;

private:
    FindWindow();
    ~FindWindow() override;
    // The directory and scope of the storage tree's current node; false when
    // the scope needs a node and none is selected.
    bool scopeOf(int choice, TextIndex::Scope *scope, std::string *dir) const;

    QLineEdit *query_ = nullptr;
    QComboBox *scope_ = nullptr;
    QTreeWidget *results_ = nullptr;
    QLabel *status_ = nullptr;
    std::vector<TextIndex::Hit> hits_;
};
