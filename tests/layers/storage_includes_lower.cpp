// Compiled with the storage layer's include path: its own and lower headers.
#include "base/text.h"
#include "message/header_block.h"
#include "storage/storage_tree.h"
