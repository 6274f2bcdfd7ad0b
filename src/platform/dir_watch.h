// Watching a directory's entries (inotify), reported as Messages to Loopers.
// Platform layer: the C++ library, POSIX and Linux only.
//
// One reader thread serves every watch of the process. A watch reports each
// entry created in, removed from, moved into, moved out of and renamed within
// the directory as one Message with the code DirWatch::MessagePane ('NDMN'):
//
//   "opcode"          int     an Opcode below
//   "node"            int     node number (inode) of the entry; for RESCAN,
//                             the directory's
//   "name"            string  the entry's (new) name; empty for RESCAN
//   "directory"       int     node number of the watched directory this
//                             message is for
//   "from directory"  int     ENTRY_MOVED: directory the entry left, -1 when
//                             it came from a directory nobody watches
//   "to directory"    int     ENTRY_MOVED: directory the entry entered, -1
//                             when it went to a directory nobody watches
//   "from name"       string  ENTRY_MOVED, when known: the entry's old name
//
// So for a watch of directory D, an ENTRY_MOVED means: renamed within D when
// from and to directory are both D, moved in when only "to directory" is D,
// moved out when only "from directory" is D. A move between two watched
// directories reaches the watchers of both with both directories filled in.
//
// The entries present when a watch starts (and at a RESCAN) are the baseline
// the caller reads itself by walking the directory; events describe changes
// after it. An entry that was already gone by the time its creation was seen
// is not reported at all, nor is its removal.
//
// A looper must be taken off (watchStop) before it is destroyed; once
// watchStop returns nothing more is posted to it. Messages are posted from the
// reader thread with the watch table locked, so a Dispatcher's schedule() must
// not call back into DirWatch.
#pragma once
#include <cstdint>
#include <string>

#include "platform/looper.h"

class DirWatch {
public:
    static constexpr uint32_t MessagePane = fourcc("NDMN");

    enum Opcode : int32_t {
        ENTRY_CREATED = 1,
        ENTRY_REMOVED = 2,
        ENTRY_MOVED = 3,
        // The kernel's event queue overflowed and events were lost: the
        // watcher has re-read the directory; the receiver must do the same.
        RESCAN = 4,
    };

    // Starts reporting the entries of the directory at path to looper. A looper
    // may watch several directories, and several loopers the same one.
    // Returns 0, or an errno value: ENOENT, ENOTDIR, EACCES, ENOSPC (the
    // system's watch limit) ... dirNode, when given, receives the directory's
    // node number.
    static int watchStart(Looper *looper, const std::string &path, int64_t *dirNode = nullptr);
    // Ends every watch of looper.
    static void watchStop(Looper *looper);
    // Ends every watch and the reader thread (the next watchStart starts over).
    static void stopAll();

    // Milliseconds an IN_MOVED_FROM waits for its IN_MOVED_TO before it is
    // reported as moved out; the kernel queues the two back to back, so this
    // only covers a pair split across two reads.
    static constexpr int MOVE_GRACE_MS = 20;

    // For tests: while held, the reader thread reads nothing, so the kernel's
    // queue fills up as it does under a heavy load.
    static void holdForTest(bool hold);
};
