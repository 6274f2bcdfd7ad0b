#include "ui/kit/dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "settings/storage_settings.h"
#include "ui/kit/tr.h"

namespace {
// Long enough for any text a conversion writes (a formatted line is cut at 300).
constexpr unsigned long textMax = 1001;

std::string fieldName(const char *label) {
    std::string s = label && *label ? vmTrS("Dialog", label) : "";
    while (!s.empty() && (s.back() == ':' || s.back() == ' ')) s.pop_back();
    return s.empty() ? vmTrS("Dialog", "The field") : s;
}

// Turns Enter and Escape into button clicks, so the keys take the same path as the mouse,
// including the window lock in the click handlers. A disabled button ignores click(), and the key
// is still consumed.
class KeyFilter : public QObject {
public:
    KeyFilter(QObject *parent, QPushButton *ok, QPushButton *cancel) : QObject(parent), ok_(ok), cancel_(cancel) {}

protected:
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() == QEvent::KeyPress) {
            int k = static_cast<QKeyEvent *>(e)->key();
            if (k == Qt::Key_Return || k == Qt::Key_Enter) {
                ok_->click();
                return true;
            }
            if (k == Qt::Key_Escape) {
                cancel_->click();
                return true;
            }
        }
        return QObject::eventFilter(o, e);
    }

private:
    QPushButton *ok_, *cancel_;
};

// For these types the limits are lengths and spaces belong to the value, so build() may cap the
// typing and load() does not trim.
bool isText(Field::Type t) { return t == Field::typeString || t == Field::typePhnum; }

// A label, title or name of a dialog in the user's language.
QString shown(const char *text) { return text && *text ? vmTr("Dialog", text) : QString(); }

} // namespace

std::string Dialog::refusal(const Item &it, int result) {
    return Field::refusal(fieldName(it.label), it.type, result, it.minimum, it.maximum);
}

Dialog::Dialog(const Layout *layout, Looper *target, const Rect *over, RgbColor background)
    : Window(vmTrS("Dialog", layout && layout->title ? layout->title : ""), DIALOG, "Dialog"), layout_(layout),
      target_(target) {
    build(background);
    host()->adjustSize();
    if (over) centerIn(*over);
    show();
}

// False means the item has no variable, and *text is then left alone. A failed conversion still
// returns true, with an empty text.
bool Dialog::fieldText(const Item &it, std::string *text) const {
    char buf[textMax];
    buf[0] = 0;
    if (!it.variable) return false;
    // strnlen stops at it.size, so a text that fills its variable without a terminator is not read
    // past the end.
    if (it.type == Field::typeString) {
        // Shown as stored, whatever the limits say.
        Text::copy(buf, std::string_view((const char *)it.variable, strnlen((const char *)it.variable, it.size)),
                   sizeof buf);
    } else {
        // The item's limits are withheld here: a stored number outside them is still shown, and
        // the user can correct it. They apply on the way back, in load().
        Field::Convert save = it.save;
        int r = save
                    ? save(buf, it.variable, sizeof buf, it.size, it.index, Field::noMinimum, Field::noMaximum, nullptr)
                    : Field::convert(Field::typeString, buf, it.type, it.variable, sizeof buf, it.size, it.index,
                                     Field::noMinimum, Field::noMaximum, nullptr);
        if (r != Field::resultOK) buf[0] = 0;
    }
    *text = buf;
    return true;
}

void Dialog::build(RgbColor background) {
    auto *central = new QWidget;
    QPalette pal = central->palette();
    pal.setColor(QPalette::Window, QColor(background.red, background.green, background.blue));
    central->setPalette(pal);
    central->setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(10);

    QFormLayout *form = nullptr;
    auto newForm = [&](QWidget *parent) {
        form = new QFormLayout(parent);
        form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        form->setHorizontalSpacing(8);
        form->setVerticalSpacing(6);
    };
    QWidget *topForm = nullptr;
    // Where forms and boxes go: the dialog itself, or the current tab page.
    QVBoxLayout *column = outer;
    QTabWidget *tabs = nullptr;
    auto ensureTop = [&] {
        if (!topForm) {
            topForm = new QWidget;
            newForm(topForm);
            column->addWidget(topForm);
        }
    };

    for (const Item *it = layout_ ? layout_->items : nullptr; it && it->kind != END; ++it) {
        QWidget *editor = nullptr;
        switch (it->kind) {
        case BOX: {
            auto *box = new QGroupBox(shown(it->label));
            newForm(box);
            column->addWidget(box);
            topForm = nullptr;
            break;
        }
        case TAB: {
            if (!tabs) {
                tabs = new QTabWidget;
                outer->addWidget(tabs);
            }
            if (column != outer) column->addStretch(1);
            auto *page = new QWidget;
            column = new QVBoxLayout(page);
            column->setContentsMargins(10, 10, 10, 10);
            tabs->addTab(page, shown(it->label));
            topForm = nullptr;
            form = nullptr;
            break;
        }
        case BOX_END: form = nullptr; break;
        case LABEL: {
            if (!form) ensureTop();
            auto *l = new QLabel(shown(it->label));
            l->setWordWrap(true);
            form->addRow(l);
            break;
        }
        case TEXT:
        case PASSWORD: {
            if (!form) ensureTop();
            auto *e = new QLineEdit;
            std::string text;
            fieldText(*it, &text);
            e->setText(QString::fromStdString(text));
            if (it->kind == PASSWORD) e->setEchoMode(QLineEdit::Password);
            if (isText(it->type) && it->maximum != Field::noMaximum && it->maximum > 0 && it->maximum < 32767)
                e->setMaxLength(int(it->maximum));
            e->setMinimumWidth(220);
            form->addRow(shown(it->label), e);
            editor = e;
            break;
        }
        case Check: {
            if (!form) ensureTop();
            auto *c = new QCheckBox(shown(it->label));
            c->setChecked(it->variable && *(const uint8_t *)it->variable != 0);
            form->addRow(c);
            editor = c;
            break;
        }
        case CHOICE: {
            if (!form) ensureTop();
            auto *c = new QComboBox;
            auto *model = qobject_cast<QStandardItemModel *>(c->model());
            std::vector<uint32_t> seen;
            for (const Text::Index *p = it->index; p && p->name; ++p) {
                if (p->value == choiceHeading) {
                    if (c->count() > 0) c->insertSeparator(c->count());
                    c->addItem(shown(p->name));
                    if (QStandardItem *h = model ? model->item(c->count() - 1) : nullptr) {
                        h->setFlags(h->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
                        QFont bold = h->font();
                        bold.setBold(true);
                        h->setFont(bold);
                    }
                    continue;
                }
                // A value may have several names; the first is the one shown.
                if (std::find(seen.begin(), seen.end(), p->value) != seen.end()) continue;
                seen.push_back(p->value);
                // Shown in the user's language; the name the field reads back is kept as data.
                c->addItem(shown(p->name), QString::fromUtf8(p->name));
            }
            std::string text;
            fieldText(*it, &text);
            int at = c->findData(QString::fromStdString(text), Qt::UserRole, Qt::MatchFixedString);
            // Never a heading: the first row that can be chosen instead.
            for (int k = at >= 0 ? at : 0; model && k < c->count(); ++k) {
                QStandardItem *row = model->item(k);
                if (row && (row->flags() & Qt::ItemIsEnabled) && !c->itemText(k).isEmpty()) {
                    at = k;
                    break;
                }
            }
            if (at >= 0) c->setCurrentIndex(at);
            form->addRow(shown(it->label), c);
            editor = c;
            break;
        }
        case END: break;
        }
        fields_.push_back({it, editor});
    }

    if (column != outer) column->addStretch(1);
    error_ = new QLabel;
    error_->setWordWrap(true);
    error_->setStyleSheet("color: #b00000;");
    error_->hide();
    outer->addWidget(error_);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(shown(layout_ && layout_->cancelLabel ? layout_->cancelLabel : "Cancel"));
    ok_ = new QPushButton(shown(layout_ && layout_->okLabel ? layout_->okLabel : "OK"));
    int w = std::max(cancel_->sizeHint().width(), ok_->sizeHint().width());
    w = std::max(w, 80);
    cancel_->setMinimumWidth(w);
    ok_->setMinimumWidth(w);
    ok_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);
    outer->addLayout(buttons);

    QObject::connect(ok_, &QPushButton::clicked, ok_, [this] {
        WindowLock lock(this);
        if (lock.held()) accept();
    });
    QObject::connect(cancel_, &QPushButton::clicked, cancel_, [this] {
        WindowLock lock(this);
        if (lock.held()) cancel();
    });
    // A window that is not a QDialog has no default button of its own: Enter and
    // Escape that the fields leave unused come up to the content.
    central->installEventFilter(new KeyFilter(central, ok_, cancel_));

    setContent(central);
    for (const FieldState &f : fields_)
        if (f.editor) {
            f.editor->setFocus(Qt::OtherFocusReason);
            if (auto *e = dynamic_cast<QLineEdit *>(f.editor)) e->selectAll();
            break;
        }
}

QWidget *Dialog::editor(int itemIndex) const {
    return itemIndex >= 0 && size_t(itemIndex) < fields_.size() ? fields_[size_t(itemIndex)].editor : nullptr;
}

std::string Dialog::errorText() const { return error_ ? error_->text().toStdString() : std::string(); }

// An empty text hides the label, which then takes no room in the layout.
void Dialog::setErrorText(const std::string &text) {
    if (!error_) return;
    error_->setText(QString::fromStdString(text));
    error_->setVisible(!text.empty());
}

int Dialog::load(const FieldState &f, std::vector<char> &value) const {
    const Item &it = *f.item;
    value.assign(it.size, 0);
    if (it.kind == Check) {
        auto *c = static_cast<QCheckBox *>(f.editor);
        if (it.size < 1) return Field::resultMalformed;
        value[0] = c->isChecked() ? 1 : 0;
        if (it.check && !it.check(value.data())) return Field::resultRefused;
        return Field::resultOK;
    }
    std::string text;
    if (it.kind == CHOICE) {
        auto *c = static_cast<QComboBox *>(f.editor);
        QVariant name = c->currentData();
        text = (name.isValid() ? name.toString() : c->currentText()).toStdString();
    } else text = static_cast<QLineEdit *>(f.editor)->text().toStdString();
    std::string_view trimmed = isText(it.type) || it.kind == PASSWORD ? std::string_view(text) : Text::trim(text);
    std::string t(trimmed);
    if (it.load)
        return it.load(value.data(), t.c_str(), it.size, t.size() + 1, it.index, it.minimum, it.maximum, it.check);
    return Field::convert(it.type, value.data(), Field::typeString, t.c_str(), it.size, t.size() + 1, it.index,
                          it.minimum, it.maximum, it.check);
}

bool Dialog::accept() {
    if (done_) return false;
    setErrorText("");
    std::vector<std::vector<char>> values(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i) {
        const FieldState &f = fields_[i];
        if (!f.editor || !f.item->variable) continue;
        int r = load(f, values[i]);
        // An empty field is a value only where the least allowed is nothing.
        if (r == Field::resultEmpty && (f.item->minimum == Field::noMinimum || f.item->minimum <= 0))
            r = Field::resultOK;
        if (r != Field::resultOK) {
            setErrorText(refusal(*f.item, r));
            // A field on another tab page brings its page to the front.
            for (QWidget *p = f.editor; p && p->parentWidget(); p = p->parentWidget())
                if (auto *tw = qobject_cast<QTabWidget *>(p->parentWidget()->parentWidget())) {
                    tw->setCurrentWidget(p);
                    break;
                }
            f.editor->setFocus(Qt::OtherFocusReason);
            if (auto *e = dynamic_cast<QLineEdit *>(f.editor)) e->selectAll();
            return false;
        }
    }
    std::vector<std::vector<char>> old(fields_.size());
    {
        // Workers read settings through accessors that take this lock.
        std::lock_guard<std::mutex> g(StorageSettings::valuesLock());
        for (size_t i = 0; i < fields_.size(); ++i) {
            const Item &it = *fields_[i].item;
            if (!fields_[i].editor || !it.variable) continue;
            old[i].assign((const char *)it.variable, (const char *)it.variable + it.size);
            memcpy(it.variable, values[i].data(), it.size);
        }
    }
    if (layout_->validate && !layout_->validate(this)) {
        std::lock_guard<std::mutex> g(StorageSettings::valuesLock());
        for (size_t i = 0; i < fields_.size(); ++i) {
            const Item &it = *fields_[i].item;
            if (!fields_[i].editor || !it.variable) continue;
            memcpy(it.variable, old[i].data(), it.size);
        }
        return false;
    }
    finish(layout_->okCode ? layout_->okCode : fourcc("Doky"));
    return true;
}

void Dialog::cancel() {
    if (done_) return;
    finish(layout_->cancelCode ? layout_->cancelCode : fourcc("Dcan"));
}

// done_ is set before quit(), so a quitRequested() that follows finds the dialog finished and
// posts no cancel code after the OK code.
void Dialog::finish(uint32_t code) {
    done_ = true;
    if (target_) target_->postMessage(Message(code));
    quit();
}

// A close that came through neither button counts as a cancel. The close itself is not refused.
bool Dialog::quitRequested() {
    if (!done_) {
        done_ = true;
        if (target_) target_->postMessage(Message(layout_->cancelCode ? layout_->cancelCode : fourcc("Dcan")));
    }
    return true;
}

void Dialog::messageReceived(Message *m) { Window::messageReceived(m); }
