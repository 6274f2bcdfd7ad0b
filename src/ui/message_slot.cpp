// The message view's place in the main window.
#include "ui/message_pane.h"
#include "ui/slots.h"

Pane *messagePaneCreate(MainWindow *window) { return new MessagePane(window); }
