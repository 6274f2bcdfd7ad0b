// The header list's place in the main window. Until the header list is built,
// a placeholder stands in.
#include "ui/placeholderpane.h"
#include "ui/slots.h"

PANE *headersPaneCreate(BEWINDOW *) { return new PLACEHOLDERPANE(BEVIEW::VIEW_HEADERS); }
