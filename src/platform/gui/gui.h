// Thin glue between the program and Qt: alerts on the GUI thread, and the
// quit path for SIGTERM and SIGINT.
#pragma once
#include <string>

class QApplication;

namespace gui {
// Installs the alert presenter that shows Qt message boxes. Alerts from worker
// threads are handed to the GUI thread and the caller waits for the answer.
void installAlerts();
// What the Help button of an alert naming a help topic ("(Help menu)") does.
void helpHookSet(bool (*open)(const std::string &text));
// Makes SIGTERM and SIGINT ask the application to quit through `onQuit`,
// which runs on the GUI thread.
void installSignalQuit(void (*onQuit)());
bool onGuiThread();
} // namespace gui
