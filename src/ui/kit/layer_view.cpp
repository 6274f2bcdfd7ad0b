/*
 * Shows content in tabs and mirrors the current tab's index into an atomic, so other threads can
 * read it, while changes of tab are posted to a target Looper.
 */
#include "ui/kit/layer_view.h"

#include "ui/kit/view.h"

LayerView::LayerView(QWidget *parent) : QTabWidget(parent) {
    setDocumentMode(false);
    QObject::connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        selection_.store(index);
        if (target_) {
            // The index goes into a copy, so message_ does not gather one more with every change.
            Message m = message_;
            m.addInt("index", index);
            target_->postMessage(m);
        }
    });
}

int32_t LayerView::addLayer(const std::string &label, QWidget *content) {
    int i = addTab(content, QString::fromStdString(label));
    selection_.store(currentIndex());
    return i;
}

int32_t LayerView::addLayer(const std::string &label, View *content) { return addLayer(label, content->widget()); }

void LayerView::select(int32_t index) {
    if (index >= 0 && index < count()) setCurrentIndex(index);
}

void LayerView::setSelectionMessage(const Message &m, Looper *target) {
    message_ = m;
    target_ = target;
}
