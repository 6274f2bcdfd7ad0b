// The storage node tree: one record per directory of the store (servers, their
// newsgroups, the fixed folders and the user's folders), loaded at start, kept in
// step with the directories and their attributes, with unread counts.
// Storage layer: uses files, message, settings and base; never the interface.
// Callers get copies of records and hand changes back with nodeSave; nobody
// outside this file holds a pointer into the list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/array_list.h"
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
    static constexpr size_t nameSize = 73;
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
        int64_t node;   // inode number of the directory; -1 unknown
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
    typedef void (*UnreadFunc)(const Node *node);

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
    bool final();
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
    bool nodeUnreadCount(long long node, int mode, unsigned long count);
    bool nodeUpdate(long long node);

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
    // The same with the record made ahead; without `notify` the unread callback
    // is the caller's to call, once for a batch.
    bool messageStore(long long node, std::string_view text, const MessageFile::NewRecord &record, bool read,
                      MessageFile::NewFile *out, DiskFile::Error *error, bool notify);
    // The text of a messageStore error; TOO_MANY_FILES is a full name space.
    static const char *storeErrorStr(DiskFile::Error error);
    bool messageSent(const char *path);
    unsigned long serverUploadCount(long long server);

    // The one unread-count notification slot. The storage tree pane registers its
    // function; it is called on the thread that changed the count, never with the
    // StorageTree lock held.
    bool unreadCallbackRegister(UnreadFunc function);
    bool unreadCallbackUnregister(UnreadFunc function);
    // Hands the node's record to the registered function: its unread count or
    // another field the storage tree shows changed.
    void unreadCallback(long long node);

    // Clears a record for a kind: every field zero, node number and parent -1,
    // then the kind's defaults.
    static void listNodeClear(Node *node, NodeType type);

private:
    struct Walk;
    static int64_t folderFind(void *data);
    bool walk(const char *dir, NodeType type, SortClass sortClass, long long parent, bool checkRun);
    bool listNodeRead(Node *node, const char *path, NodeType type, FixedFolder fixed, SortClass sortClass);
    bool listAdd(Node *node);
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
    bool countUnread(const char *dir, unsigned long *count);

    Lock lock_;
    ArrayList *list_ = nullptr;
    bool final_ = false;
    std::vector<std::pair<std::string, std::string>> serversUnreadable_;
    bool discovery_ = false;
    Worker finder_; // "FolderFind": the one discovery of the folders
    bool started_ = false;
    NodeFunc nodeFunction_ = nullptr;
    DoneFunc doneFunction_ = nullptr;
    UnreadFunc unreadFunction_ = nullptr;
};

// Device of the storage root; -1 while storage is stopped.
extern long long devStorage;
