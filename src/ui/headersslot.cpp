// The header list's place in the main window.
#include "ui/headers.h"
#include "ui/slots.h"

PANE *headersPaneCreate(BEWINDOW *window) { return new HEADERS(window); }
