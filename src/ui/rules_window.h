// The rules window (Edit menu): the rules in order with how many messages each
// matched in the last download, and the edits: add, change, remove, move up or
// down. The rule being edited can be tried on the messages of the folder shown
// before it is saved. Every edit is saved at once.
//
// Interface layer: uses ui/kit and storage (the rules).
#pragma once
#include <string>

#include "storage/rule_set.h"
#include "ui/kit/window.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTreeWidget;

class RulesWindow : public Window {
public:
    static RulesWindow *open();
    static RulesWindow *current();
    // Fills the open window again, if there is one (GUI thread).
    static void refillOpen();

    // As the user would (GUI thread).
    void fill();
    int rowCount() const;
    std::string rowText(int row, int column) const;
    void selectRow(int row);
    // The editor's fields from a rule, and a rule from them; false with a
    // reason on the status line when they make none.
    void editorSet(const Rule &rule);
    bool editorRule(Rule *rule);
    bool addRule();
    bool replaceSelected();
    void removeSelected();
    void moveSelected(int by);
    // Which messages of the folder shown the editor's rule matches.
    int testRule();
    int testCount() const;
    std::string testText(int row) const;
    std::string statusText() const;

private:
    RulesWindow();
    ~RulesWindow() override;
    void changed(int select);
    int selected() const;

    QTreeWidget *list_ = nullptr;
    QComboBox *action_ = nullptr;
    QSpinBox *score_ = nullptr;
    QComboBox *header_ = nullptr;
    QCheckBox *negate_ = nullptr;
    QComboBox *op_ = nullptr;
    QLineEdit *text_ = nullptr;
    QLineEdit *groups_ = nullptr;
    QSpinBox *days_ = nullptr;
    QCheckBox *case_ = nullptr;
    QTreeWidget *test_ = nullptr;
    QLabel *status_ = nullptr;
};
