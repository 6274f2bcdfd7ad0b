// Compiled with the storage layer's include path: an interface header is above it.
#include "ui/main_window.h"
