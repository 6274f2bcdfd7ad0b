// The tab view: layers of content, one shown at a time, picked by their tabs.
#pragma once
#include <QTabWidget>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/looper.h"

class View;

class LayerView : public QTabWidget {
public:
    explicit LayerView(QWidget *parent = nullptr);

    // Adds a layer with its tab label; returns its index.
    int32_t addLayer(const std::string &label, QWidget *content);
    int32_t addLayer(const std::string &label, View *content);
    int32_t countLayers() const { return int32_t(count()); }
    QWidget *LayerAt(int32_t index) const { return widget(index); }
    // GUI thread.
    void select(int32_t index);
    // Any thread: the layer shown.
    int32_t selection() const { return selection_.load(); }
    // Posted (with "index") to `target` whenever the shown layer changes.
    void setSelectionMessage(const Message &m, Looper *target);

private:
    std::atomic<int32_t> selection_{-1};
    Message message_;
    Looper *target_ = nullptr;
};
