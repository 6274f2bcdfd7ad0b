// The killfile window (Message menu): the posters in the killfile with when
// they were added and when they lapse, and the edits: add a poster, remove the
// selected ones, give them a new expiry. Every edit is saved at once, and the
// header list reads its node again so that rows come and go with it.
//
// Interface layer: uses ui/kit and storage (the killfile).
#pragma once
#include <cstdint>
#include <string>

#include "ui/kit/window.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

class KillfileWindow : public Window {
public:
    static KillfileWindow *open();
    static KillfileWindow *current();

    // The expiry choices, in the menu's order: never, then days from now.
    static constexpr int expiryDays[] = {0, 7, 30, 90, 180, 365};

    // As the user would (GUI thread).
    void fill();
    int rowCount() const;
    std::string rowText(int row, int column) const;
    void selectRow(int row, bool extend = false);
    bool addPoster(const std::string &name, const std::string &address, int expiryChoice);
    void removeSelected();
    void expirySelected(int expiryChoice);
    std::string statusText() const;

private:
    KillfileWindow();
    ~KillfileWindow() override;
    // After an edit: save, refill, and have the header list follow.
    void changed();
    static int64_t expiryOf(int choice);

    QTreeWidget *list_ = nullptr;
    QLineEdit *name_ = nullptr;
    QLineEdit *address_ = nullptr;
    QComboBox *expiry_ = nullptr;
    QLabel *status_ = nullptr;
};
