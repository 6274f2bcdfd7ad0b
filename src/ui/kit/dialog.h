// Modeless dialogs built from a field list. Each field is bound to a program
// variable and converted with the Field conversions (or its own); OK converts
// every field, refuses bad input with a line naming the field, stores the
// values, asks the validation function and then posts the OK code to the
// target. Cancel, Escape and the close button post the cancel code. Either way
// the dialog then closes itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "settings/field.h"
#include "ui/kit/window.h"

class QWidget;
class QLabel;
class QPushButton;

class Dialog : public Window {
public:
    enum Kind : uint8_t {
        END = 0,  // ends the list
        TEXT,     // a line of text converted by `type` (texts, numbers, durations ...)
        PASSWORD, // a text shown masked
        Check,    // a check box on a 1-byte variable (0 or 1); `label` is its text
        CHOICE,   // a pop-up of the names in `index` for an unsigned variable of `type`;
                  // rows of value choiceHeading are headings that cannot be chosen
        BOX,      // starts a titled box (`label`, may be empty) holding the items up to BOX_END
        BOX_END,
        LABEL, // a line of text
        TAB,   // starts a tab page titled `label`, holding the items up to the next TAB
    };

    static constexpr uint32_t choiceHeading = 0xFFFFFFFF;

    struct Item {
        Kind kind;
        const char *label;
        Field::Type type;
        void *variable;
        unsigned long size; // bytes of the variable; a text's capacity with its terminator
        const Text::Index *index;
        long long minimum; // texts: shortest length; numbers: lowest value
        long long maximum;
        Field::Check check;
        // Own conversions; null takes Field's for `type`.
        Field::Convert load;
        Field::Convert save;
    };

    struct Layout {
        const char *title;
        const Item *items;       // ends with an END item
        const char *okLabel;     // for example "Save"
        const char *cancelLabel; // for example "Cancel"
        // Called after the fields were stored into their variables; false refuses
        // OK and puts the previous values back. It shows its own alert.
        bool (*validate)(Dialog *dialog);
        uint32_t okCode;     // 0: 'Doky'
        uint32_t cancelCode; // 0: 'Dcan'
        void *data;          // for the validation function
    };

    // GUI thread. The dialog is placed centred over `over` (screen rectangle)
    // when given; it shows itself.
    Dialog(const Layout *layout, Looper *target, const Rect *over = nullptr,
           RgbColor background = makeColor(216, 216, 216));

    const Layout *GetLayout() const { return layout_; }
    void *data() const { return layout_->data; }
    // What OK does; true when the dialog was accepted (and is closing).
    bool accept();
    void cancel();
    // The line under the fields telling why input was refused ("" when none).
    std::string errorText() const;
    void setErrorText(const std::string &text);

    // The editor of the item at `itemIndex` (a QLineEdit, QCheckBox or
    // QComboBox), or null for items without one.
    QWidget *editor(int itemIndex) const;
    QPushButton *okButton() const { return ok_; }
    QPushButton *cancelButton() const { return cancel_; }

    // Texts telling why a field refused its input, by conversion result.
    static std::string refusal(const Item &item, int result);

protected:
    bool quitRequested() override;
    void messageReceived(Message *m) override;

private:
    struct FieldState {
        const Item *item;
        QWidget *editor;
    };
    void build(RgbColor background);
    bool fieldText(const Item &it, std::string *text) const;
    int load(const FieldState &f, std::vector<char> &value) const;
    void finish(uint32_t code);

    const Layout *layout_;
    Looper *target_;
    std::vector<FieldState> fields_; // one per item of the layout
    QLabel *error_ = nullptr;
    QPushButton *ok_ = nullptr;
    QPushButton *cancel_ = nullptr;
    bool done_ = false;
};
