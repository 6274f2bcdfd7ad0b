#include "ui/translation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "base/clock.h"
#include "base/translate.h"
#include "settings/schema.h"

#ifndef VM_TRANSLATIONS_INSTALL_DIR
#define VM_TRANSLATIONS_INSTALL_DIR ""
#endif

namespace {

QTranslator *own = nullptr;
QTranslator *qtOwn = nullptr;

// The catalogues stand beside the program in the build tree, and under
// share/vellomark/translations when installed.
// VM_TRANSLATIONS names another folder first (the tests' build tree).
QStringList catalogueDirs() {
    return {qEnvironmentVariable("VM_TRANSLATIONS"), QCoreApplication::applicationDirPath() + "/translations",
            QString(VM_TRANSLATIONS_INSTALL_DIR)};
}

// A moment as the locale writes it, short: "05.03.24 08:01" in German.
bool localTime(std::string *text, int64_t time) {
    QDateTime t = QDateTime::fromMSecsSinceEpoch(time / 1000);
    if (!t.isValid()) return false;
    *text = QLocale().toString(t, QLocale::ShortFormat).toStdString();
    return true;
}

std::string lookUp(const char *context, const char *text) {
    QString t = QCoreApplication::translate(context, text);
    return t == QLatin1String(text) ? std::string() : t.toStdString();
}

// The locale the setting asks for; Desktop: the one of LANG (Qt reads LC_ALL,
// LC_MESSAGES and LANG in that order).
QLocale wanted() {
    switch (windowLanguage) {
    case 1: return QLocale(QLocale::English, QLocale::UnitedStates);
    case 2: return QLocale(QLocale::German, QLocale::Germany);
    default: return QLocale::system();
    }
}

} // namespace

std::string translationInstall() {
    if (!QCoreApplication::instance()) return "en";
    for (QTranslator **t : {&own, &qtOwn})
        if (*t) {
            QCoreApplication::removeTranslator(*t);
            delete *t;
            *t = nullptr;
        }
    QLocale locale = wanted();
    // Dates and numbers follow the locale, whatever the catalogue.
    QLocale::setDefault(locale);
    Translate::install(nullptr);
    Clock::timeFormatHookSet(nullptr);
    if (locale.language() == QLocale::English || locale.language() == QLocale::C) return "en";
    auto *t = new QTranslator;
    bool found = false;
    for (const QString &dir : catalogueDirs())
        if (!dir.isEmpty() && t->load(locale, "vellomark", "_", dir)) {
            found = true;
            break;
        }
    if (!found) {
        delete t;
        return "en";
    }
    own = t;
    QCoreApplication::installTranslator(own);
    // Qt's own texts: the buttons of its message boxes and file dialogs.
    auto *q = new QTranslator;
    if (q->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qtOwn = q;
        QCoreApplication::installTranslator(qtOwn);
    } else {
        delete q;
    }
    Translate::install(&lookUp);
    Clock::timeFormatHookSet(&localTime);
    return QLocale::languageToCode(locale.language()).toStdString();
}

bool translationActive() { return own != nullptr; }

std::string localNumber(unsigned long long n) {
    return own ? QLocale().toString(qulonglong(n)).toStdString() : std::to_string(n);
}

std::string columnLabel(const char *label) {
    return label ? QCoreApplication::translate("Column", label).toStdString() : std::string();
}
