// Compiled with the storage layer's include path: a network header is above it.
#include "net/transfer_queue.h"
