// The user's language for the texts of the layers without Qt. The interface
// installs a look-up in its catalogue (ui/translation.h); without one, and for
// a text the catalogue lacks, the text stays as written.
//
// A literal meant for the catalogue that is not written at an alert's call is
// marked with VM_TR_NOOP(context, text): the catalogue's update finds it.
// Translated alert texts are printf formats: a translation keeps the source's
// conversions in their order (the catalogue's test checks this).
#pragma once
#include <string>

#define VM_TR_NOOP(context, text) text

namespace Translate {

// Looks `text` of `context` up; returns the translation, or an empty string
// for none. Any thread.
using Hook = std::string (*)(const char *context, const char *text);
void install(Hook hook);

// `text` in the user's language, or `text` itself. The result stays valid
// for the program's life. Any thread.
const char *text(const char *context, const char *text);

} // namespace Translate
