// The message view's place in the main window. Until the message view is
// built, a placeholder stands in.
#include "ui/placeholderpane.h"
#include "ui/slots.h"

PANE *messagePaneCreate(BEWINDOW *) { return new PLACEHOLDERPANE(BEVIEW::VIEW_MESSAGE); }
