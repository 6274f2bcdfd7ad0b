// A text of the interface in the user's language: `text` as the catalogue's
// `context` has it (ui/translation.h loads the catalogue). The catalogue's
// update finds the literals written in these calls.
#pragma once
#include <QCoreApplication>
#include <QString>

#include <string>

inline QString vmTr(const char *context, const char *text) { return QCoreApplication::translate(context, text); }
inline std::string vmTrS(const char *context, const char *text) {
    return QCoreApplication::translate(context, text).toStdString();
}
