// Thin glue between the program and Qt: alerts on the GUI thread, calls handed
// to it, and the quit path for SIGTERM and SIGINT.
#pragma once
#include <functional>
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
// Runs `fn` on the GUI thread after `delayMs` (any thread; false without an
// application). The call is published through an atomic the GUI thread
// reads back, so a race detector sees the hand-over that Qt's own queue,
// built on futexes it cannot follow, hides.
bool post(std::function<void()> fn, int delayMs = 0);
// As post, and waits until `fn` has run (at once on the GUI thread).
void call(const std::function<void()> &fn);
} // namespace gui
