// The storage node tree: one record per directory of the store (servers, their
// newsgroups, the fixed folders and the user's folders), loaded at start, kept in
// step with the directories and their attributes, with unread counts.
// Storage layer: uses files, message, settings and base; never the interface.
// Callers get copies of records and hand changes back with nodeSave; nobody
// outside this file holds a pointer into the list.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "base/thread.h"
#include "files/text_file.h"
#include "message/message_format.h"
#include "settings/schema.h"
#include "storage/message_file.h"

enum NodeType : int32_t {
    NODE_SERVER = 1,
    NODE_GROUP = 2,
    NODE_FOLDER = 3,
};

enum FixedFolder : int32_t {
    FIXED_NONE = 0,
    FIXED_OUTBOX = 1,
    FIXED_DRAFTS = 2,
    FIXED_SENT = 3,
};

// The storage tree orders siblings by sort class, then by name.
enum SortClass : int32_t {
    SORT_OUTBOX = 1,
    SORT_DRAFTS = 2,
    SORT_SENT = 3,
    SORT_FOLDER = 5,
    SORT_SERVER = 8,
    SORT_GROUP = 10,
    SORT_SUBFOLDER = 11,
};

// Also the values of the setting "DownloadDefault".
enum GroupDownload : int32_t {
    DOWNLOAD_UNKNOWN = 0,
    DOWNLOAD_NONE = 1,
    DOWNLOAD_HEADERS = 2,
    DOWNLOAD_BODIES = 3,
};

class StorageTree {
public:
    // The one instance of the process.
    static StorageTree &instance();
    // The longest name of a folder or server, in bytes; nameSize holds it and its terminator.
    static constexpr size_t nameMax = 72;
    static constexpr size_t nameSize = nameMax + 1;
    static constexpr size_t pathSize = 301;
    static constexpr uint32_t levelMax = 200;
    static constexpr uint32_t unreadMax = 1000000;

    struct GroupPart {
        GroupDownload download;
        uint32_t indexFirst;
        uint32_t indexLast;
        uint32_t nextFile; // last number used for a downloaded message file name
        Charset::Id charset;
        uint32_t oldest; // the lowest article number fetched; 0 none yet
        uint32_t older;  // articles the server held below it at the last look
    };
    struct FolderPart {
        FixedFolder fixed;
    };
    // Kept in the server's settings file, section "Server".
    typedef ServerSettings ServerPart;

    struct Node {
        bool expanded;
        uint32_t level;
        bool holdsMessages;
        char name[nameSize];
        int64_t inode;  // inode number of the directory, which numbers the node; -1 unknown
        int64_t parent; // node number of the parent; -1 for none
        char path[pathSize];
        SortClass sortClass;
        NodeType type;
        uint32_t unread;
        GroupPart group;   // newsgroups
        FolderPart folder; // folders
        ServerPart server; // servers
    };

    typedef bool (*NodeFunc)(const Node *node);
    typedef void (*DoneFunc)();
    typedef void (*NodeChangedFunc)(const Node *node);

    // The maintenance thread plugs in here: started and stopped with storage, and
    // given node deletions to carry out later (off the StorageTree lock). Without one,
    // a deletion trashes the directory at once, after the lock is released.
    struct Maintenance {
        bool (*start)();
        void (*stop)();
        // Queue the trashing of a deleted node's directory; the thread carries it
        // out with StorageTree::nodeTrash (pauseReaper first for servers and newsgroups).
        bool (*deleteNode)(const char *path, long long node, bool pauseReaper);
    };
    static void maintenanceSet(const Maintenance *m);

    StorageTree();
    ~StorageTree();
    StorageTree(const StorageTree &) = delete;
    StorageTree &operator=(const StorageTree &) = delete;

    // Life cycle.
    bool start();
    void stop();
    // Whether the discovery of the folders has run to its end.
    bool discovered();
    bool started();
    static bool volumeGet();
    // Not user folders, parents before children; called with the lock held.
    void iterateMain(NodeFunc function);
    // Discovery on the "FolderFind" thread; only the first call ever does anything.
    void iterateFolders(NodeFunc function, DoneFunc done);

    // Lookup.
    bool nodeRead(Node *out, long long node);
    bool serverNext(Node *out, unsigned long index);
    // The folders of servers the walk left out because their settings file
    // could not be read (its problem was shown then), as name and file path.
    std::vector<std::pair<std::string, std::string>> serversUnreadable();
    bool groupNext(long long server, Node *out, unsigned long index);
    bool groupRead(long long server, Node *out, const char *name);
    bool groupCount(long long server, unsigned long *count);
    bool folderFixedNode(FixedFolder fixed, long long *node);
    bool folderIsFixed(const char *path);
    static bool folderStorage(const Node *node);
    static bool downloadBodies(const Node *node);
    Charset::Id charsetGet(long long node);
    static long long nodeNumber(const char *path);
    uint32_t nodeLevel(long long node);

    // Creation: the new node number, or -1.
    static void serverDefault(Node *node);
    long long serverCreate(Node *node);
    long long groupCreate(long long server, const char *name, GroupDownload download);
    long long folderCreate(const char *name, long long parent);

    // Deletion.
    bool nodeDelete(long long node);
    bool serverDelete(long long node) { return nodeDelete(node); }
    bool groupDelete(long long node) { return nodeDelete(node); }
    bool folderDelete(long long node) { return nodeDelete(node); }
    // Trashes a deleted node's directory unless the directory at that path is no
    // longer that node (a node re-created at the same path survives).
    static bool nodeTrash(const char *path, long long node);

    // Update.
    bool nodeSave(const Node *node);
    // A download's progress: the group's saved range, kept with `counter` as
    // the file counter on disk (that of the last file in the Message-ID index)
    // while stores go on moving the counter and unread count in memory. A
    // restart finds the files past it again.
    bool groupRangeSave(long long node, uint32_t first, uint32_t last, uint32_t counter);

    // Unread counts. A node that holds messages counts its message files not
    // marked read, less, in a newsgroup, those of posters in the killfile (the
    // header list never shows them). The tree owns the count: it moves only by
    // deltas, every one through unreadShift, or by a recount the tree makes
    // itself; nodeSave leaves it alone, and nobody else sets it.
    //
    // Whoever changes message files first and tells the delta later brackets
    // the work: unreadOpen before the first file changes, unreadClose once the
    // deltas are told (a delta of 0 too, when changes cancelled out). A
    // recount that overlaps a bracket or a delta cannot tell which of the
    // changes it saw: it is set aside and made again on the worker "Recount",
    // and the count of deltas stands meanwhile.
    void unreadOpen(long long node);
    void unreadClose(long long node);
    // `delta` unread messages more (fewer when negative), held to 0..unreadMax,
    // written to the directory and told through nodeChanged. True only when
    // a changed count was written.
    bool unreadAdd(long long node, long delta);
    // Recounts the node's files now: true when the count found stands (written
    // when it changed); false for a node without a count, a failed walk, or a
    // recount set aside (then made again later).
    bool nodeUpdate(long long node);
    // The same on the worker "Recount"; unreadRecountGroups for every newsgroup,
    // after the killfile changed.
    void unreadRecountLater(long long node);
    void unreadRecountGroups();
    // A reading of all the node's files found `seen` unread: when that is not
    // the count, the files changed behind the tree's back and its worker
    // recounts them (at once, or once they rest). The figure itself never
    // becomes the count.
    void unreadVerify(long long node, unsigned long seen);

    // Names.
    static bool folderNameCheck(const char *name);
    // A letter, a digit, or one of the 22 characters " \"!#$&'(),-.;<>@[]_{}~".
    static bool folderNameChar(char c);
    static bool serverNameCheck(const char *name);
    static bool groupNameCheck(const char *name);
    static bool serverHostnameCheck(const char *name);
    bool serverIsDuplicate(const char *name);
    bool folderIsDuplicate(const char *name, long long parent);

    // Message files.
    bool messageCreate(TextFile *file);
    bool messageMove(long long node, bool read);
    // A downloaded message written straight into the newsgroup's directory under
    // the next free download number (no temporary file, no rename); the unread
    // count follows. The Message-ID index is the caller's to tell, in batches.
    // False after an alert that names the file and the cause, or, when the
    // caller takes *error to report itself, without one.
    bool messageStore(long long node, std::string_view text, HeaderBlock *header, MessageType type, bool read,
                      MessageFile::NewFile *out, DiskFile::Error *error = nullptr);
    // The same with the record made ahead; without `notify` telling the
    // change (nodeChanged) is the caller's, once for a batch.
    bool messageStore(long long node, std::string_view text, const MessageFile::NewRecord &record, bool read,
                      MessageFile::NewFile *out, DiskFile::Error *error, bool notify);
    // The text of a messageStore error; TOO_MANY_FILES is a full name space.
    static const char *storeErrorStr(DiskFile::Error error);
    bool messageSent(const char *path);
    unsigned long serverUploadCount(long long server);

    // The one notification slot for changed records (unread counts and the other
    // fields the storage tree pane shows). The pane registers its function; it is
    // called on the thread that made the change, never with the StorageTree lock held.
    bool nodeChangedRegister(NodeChangedFunc function);
    bool nodeChangedUnregister(NodeChangedFunc function);
    // Hands the node's record to the registered function: its unread count or
    // another field the storage tree shows changed.
    void nodeChanged(long long node);

    // Clears a record for a kind: every field zero, node number and parent -1,
    // then the kind's defaults.
    static void listNodeClear(Node *node, NodeType type);

private:
    struct Walk;
    static int64_t folderFind(void *data);
    bool walk(const char *dir, NodeType type, SortClass sortClass, long long parent, bool checkRun);
    bool listNodeRead(Node *node, const char *path, NodeType type, FixedFolder fixed, SortClass sortClass);
    // The stored copy, or null when the number is listed already.
    Node *listAdd(const Node &node);
    Node *listFind(long long node);
    long listIndex(long long node);
    void listRemove(long long node);
    void nodePath(Node *node);
    void nodePathChildren(Node *node);
    long long nodeCreate(Node *node);
    bool nodeWrite(Node *node, bool fresh);
    bool attrRead(Node *node);
    bool attrWrite(const Node *node);
    bool serverRead(Node *node);
    bool serverWrite(Node *node, bool fresh);
    bool countUnread(const char *dir, bool newsgroup, unsigned long *count);
    // With the lock held: the one place a count changes, in memory; whether
    // and when it is written is the caller's. True when it changed.
    bool unreadShift(Node *n, long delta);
    enum Recount { RECOUNT_DONE, RECOUNT_FAILED, RECOUNT_ASIDE };
    // `patient`: set aside too while the files changed only just now.
    Recount recount(long long node, bool patient, bool *changed);
    int64_t recountStep();
    void listFree();

    // Per node, what a recount needs to know it saw a still picture: brackets
    // open now, and a serial raised by every delta, with the tick count of the
    // last. A bracket open when the walk begins or ends, or a delta told in
    // between, sets the walk aside.
    struct Edits {
        uint32_t open = 0;
        uint64_t serial = 0;
        int64_t lastChange = 0;
    };

    Lock lock_;
    // By node number. Each node is allocated alone: pointers to it stay good
    // while others are added and removed.
    std::vector<std::unique_ptr<Node>> nodes_;
    bool listing_ = false; // from start() to stop(): nodes may be added
    std::unordered_map<long long, Edits> edits_;
    std::set<long long> recountDue_, recountWait_; // to do; set aside, for the next round
    std::atomic<bool> recountGroups_{false};       // set without the lock, from the killfile's hook
    Worker recounter_;                             // "Recount": recounts set aside, or asked for later
    bool discovered_ = false;
    std::vector<std::pair<std::string, std::string>> serversUnreadable_;
    bool discovery_ = false;
    Worker finder_; // "FolderFind": the one discovery of the folders
    bool started_ = false;
    NodeFunc nodeFunction_ = nullptr;
    DoneFunc doneFunction_ = nullptr;
    NodeChangedFunc changedFunction_ = nullptr;
};

// Device of the storage root; -1 while storage is stopped.
extern long long devStorage;
