// The compose window, opened by the storage tree's New, Edit and Reply commands.
#include "ui/compose_window.h"
#include "ui/slots.h"

bool editWindowCreate(const Rect &frame, long long server, long long newsgroup, const char *path, bool reply) {
    return ComposeWindow::create(frame, server, newsgroup, path, reply) != nullptr;
}

bool editWindowSupersede(const Rect &frame, long long server, const char *path) {
    return ComposeWindow::createSupersede(frame, server, path) != nullptr;
}
