// Internal: the Qt side of a View. Not for use outside the toolkit.
#pragma once
#include <QMimeData>
#include <QWidget>

#include "platform/looper.h"
#include "ui/kit/view.h"

class QPaintEvent;

namespace kit {

// Carries a Message through a Qt drag.
class MessageMime : public QMimeData {
public:
    explicit MessageMime(const Message &m) : message(m) {}
    Message message;
    static constexpr const char *format = "application/x-vellomark-message";
};

// Translates Qt input on `target` into the View's hooks. Used by plain views and
// by the list viewports.
class EventBridge {
public:
    explicit EventBridge(View *v) : view(v) {}
    View *view;
    bool handle(QWidget *target, QEvent *e);
    // Paints `view` on `target` under the window lock, shifted by the view's origin.
    void paint(QWidget *target, QPaintEvent *e);

private:
    Message *dragMessage(const QMimeData *mime, Message &scratch);
    bool inside_ = false;
    bool dragging_ = false;
    Message lastDrag_;
};

class ViewWidget : public QWidget {
public:
    explicit ViewWidget(View *v);
    ~ViewWidget() override;
    View *owner;
    EventBridge bridge;

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
};

uint32_t qtModifiers(Qt::KeyboardModifiers m);
uint32_t qtButtons(Qt::MouseButtons b);
// The key bytes of a key event; empty when the key has none.
std::string keyBytes(int key, const QString &text, Qt::KeyboardModifiers mods);

} // namespace kit
