// The compose window, opened by the storage tree's New, Edit and Reply
// commands. Not built yet: nothing opens.
#include "ui/slots.h"

bool editWindowCreate(const Rect &, long long, long long, const char *, bool) { return false; }
