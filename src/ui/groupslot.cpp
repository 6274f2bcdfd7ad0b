// The newsgroup selection window, opened by "Select newsgroups". Not built
// yet: nothing opens.
#include "ui/slots.h"

bool groupWindowCreate(const Rect &, long long) { return false; }
