/*
 * Builds the about window from the strings it is given, then sizes, places and shows it, all
 * within the constructor.
 */
#include "ui/kit/about.h"
#include "ui/kit/tr.h"

#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

AboutWindow::AboutWindow(const std::string &name, const std::string &version, const std::string &text, const Rect *over)
    : Window(vmTr("About", "About %1").arg(QString::fromStdString(name)).toStdString(), DIALOG, "About") {
    auto *central = new QWidget;
    auto *box = new QVBoxLayout(central);
    box->setContentsMargins(24, 20, 24, 16);
    box->setSpacing(8);

    auto *title = new QLabel(QString::fromStdString(name));
    QFont f = title->font();
    f.setPixelSize(20);
    f.setBold(true);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    title->setObjectName("aboutName");
    box->addWidget(title);

    auto *ver = new QLabel(QString::fromStdString(version));
    ver->setAlignment(Qt::AlignCenter);
    ver->setObjectName("aboutVersion");
    ver->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addWidget(ver);

    // Without a text no label is made, so the layout leaves no empty gap above the button.
    if (!text.empty()) {
        auto *t = new QLabel(QString::fromStdString(text));
        t->setAlignment(Qt::AlignCenter);
        t->setWordWrap(true);
        box->addWidget(t);
    }

    auto *ok = new QPushButton(vmTr("About", "OK"));
    ok->setDefault(true);
    ok->setMinimumWidth(80);
    box->addSpacing(6);
    box->addWidget(ok, 0, Qt::AlignCenter);
    // The button is the connection's context as well as its sender, so the connection ends with
    // it.
    QObject::connect(ok, &QPushButton::clicked, ok, [this] { quit(); });

    setContent(central);
    host()->setMinimumWidth(300);
    // The size is settled before centerIn(), which would otherwise centre the window by a size it
    // does not keep.
    host()->adjustSize();
    if (over) centerIn(*over);
    show();
    // Focus on the button, which is also the default, lets the keyboard close the window at once.
    ok->setFocus();
}
