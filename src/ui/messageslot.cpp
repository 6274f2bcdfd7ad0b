// The message view's place in the main window.
#include "ui/message.h"
#include "ui/slots.h"

PANE *messagePaneCreate(BEWINDOW *window) { return new MESSAGE(window); }
