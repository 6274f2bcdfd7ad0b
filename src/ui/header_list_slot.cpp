// The header list's place in the main window.
#include "ui/header_list_pane.h"
#include "ui/slots.h"

Pane *headersPaneCreate(MainWindow *window) { return new HeaderListPane(window); }
