// The user's language: the catalogue of the program's texts (Qt Linguist's
// .qm files, installed under share/vellomark/translations and standing in the
// build tree beside the program), chosen by the Language setting or else the
// desktop's locale (LANG), and the locale dates and numbers are shown in.
// The layers without Qt reach the catalogue through base/translate.h.
#pragma once
#include <string>

// Loads the catalogue for the chosen language into the application, with
// Qt's own texts for its dialogs; English needs none. GUI thread, with the
// application made and the settings read. The name of the language that is in
// force, "en" when none was found for the one asked for.
std::string translationInstall();
// A count in the locale's form ("1.234" in German) while a catalogue is in
// force; English keeps the program's own plain digits.
std::string localNumber(unsigned long long n);
// Whether a catalogue other than English is in force.
bool translationActive();
// A header column's label as shown: the user's own label as typed, a default
// one through the catalogue.
std::string columnLabel(const char *label);
