#include "ui/kit/layer_view.h"

#include "ui/kit/view.h"

LayerView::LayerView(QWidget *parent) : QTabWidget(parent) {
    setDocumentMode(false);
    QObject::connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        selection_.store(index);
        if (target_) {
            Message m = message_;
            m.addInt("index", index);
            target_->PostMessage(m);
        }
    });
}

int32_t LayerView::AddLayer(const std::string &label, QWidget *content) {
    int i = addTab(content, QString::fromStdString(label));
    selection_.store(currentIndex());
    return i;
}

int32_t LayerView::AddLayer(const std::string &label, View *content) { return AddLayer(label, content->Widget()); }

void LayerView::Select(int32_t index) {
    if (index >= 0 && index < count()) setCurrentIndex(index);
}

void LayerView::SetSelectionMessage(const Message &m, Looper *target) {
    message_ = m;
    target_ = target;
}
