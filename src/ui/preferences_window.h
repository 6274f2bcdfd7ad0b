// The Preferences window (Edit menu): the settings a user changes, in tabs,
// built from the settings schema's own items (type, limits, names and checks)
// through the dialog framework. Save stores the values, applies what can be
// applied at once and writes the settings file as the settings engine does.
//
// To offer another setting, add a row to the table in preferences_window.cpp:
// its tab, section and key, the label, and what to do when it changed.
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
    // A CHOICE's names (null: the schema item's); for the character sets, charsetChoice.
    const Text::Index *choices;
    // Run after Save when this setting's value changed (null: nothing to do at once).
    void (*changed)(MainWindow *window);
};

class Preferences {
public:
    // The rows, ending with a row whose key is null.
    static const PreferenceRow rows[];
    // Stands for the character-set menu in PreferenceRow::choices.
    static const Text::Index charsetChoice[];

    // Opens the window as the main window's one dialog; false when another is open.
    static bool open(MainWindow *window);
    // The schema item of a row, or null when the section has no such key.
    static const IniFile::Item *itemOf(const PreferenceRow &row);
    // The dialog items the rows make (ends with END); tests look at them.
    static const Dialog::Layout *layout();
};
