// The Preferences window (Edit menu): the settings a user changes, in tabs,
// built from the settings schema's own items (type, limits, names and checks)
// through the dialog framework. Save stores the values, applies what can be
// applied at once and writes the settings file as the settings engine does.
//
// A setting is offered by its row in settings/schema.h: the tab, its order
// there, the label and what to redo when it changed.
#pragma once
#include <cstdint>

#include "settings/ini_file.h"
#include "ui/kit/dialog.h"

class MainWindow;

struct PreferenceRow {
    const char *tab;           // "Downloading", "Reading", "Composing" or "Display"
    IniFile::Section *section; // of the program settings file
    const char *key;
    const char *label;
    // A CHOICE's names (null: the schema item's); for the character sets, settingCharsetMenu.
    const Text::Index *choices;
    // Run after Save when this setting's value changed (null: nothing to do at once).
    void (*changed)(MainWindow *window);
};

class Preferences {
public:
    // The rows made from the schema's, in tab order, ending with a row whose key is null.
    static const PreferenceRow *const rows;

    // Opens the window as the main window's one dialog; false when another is open.
    static bool open(MainWindow *window);
    // The schema item of a row, or null when the section has no such key.
    static const IniFile::Item *itemOf(const PreferenceRow &row);
    // The dialog items the rows make (ends with END); tests look at them.
    static const Dialog::Layout *layout();
};
