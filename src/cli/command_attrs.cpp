/*
 * Carries out the attrs command, which prints or changes the attributes of message files, and
 * marks header-only messages for download. attrsCommand checks its options, resolves each operand
 * to a path and passes it to attrsPrint, or to readSet and markSet. For a file in the store those
 * two queue the change with the maintenance thread, wait for the queue and read the attributes
 * again to learn the outcome; elsewhere they write directly. bodyMark leads to markSet without
 * going through the command.
 */
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cli/article.h"
#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "cli/json_writer.h"
#include "storage/maintenance_thread.h"
#include "storage/message_file.h"
#include "storage/storage_tree.h"

namespace cli {

namespace {
const char *typeName(int32_t type) {
    switch (type) {
    case typeMail: return "mail";
    case typeNewsHeader: return "header";
    case typeNewsMarked: return "marked";
    case typeNewsFailed: return "failed";
    case typeNews: return "news";
    default: return "unknown";
    }
}

// The attributes of a message file; a file without them is an error here
// (reading one as a message file would write them).
bool dataRead(const std::string &path, MessageFile::Data *data, std::string *error) {
    struct stat st;
    // After true the caller releases *data with fileFree, whichever way it was filled. When
    // rowOperand supplies it, the file checks below are skipped.
    if (rowOperand(path, data)) return true;
    if (::stat(path.c_str(), &st) != 0) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    TextFile probe;
    if (!S_ISREG(st.st_mode) || probe.open(path.c_str(), TextFile::READ) != DiskFile::OK) {
        *error = path + ": not a readable file";
        return false;
    }
    int32_t kind;
    bool stored =
        MessageFile::fileCheck(&probe) && MessageFile::attrRead(&probe, MessageFile::ATTR_TYPE, &kind, sizeof kind);
    probe.close();
    if (!stored) {
        *error = path + ": not a message file (no attributes)";
        return false;
    }
    if (!MessageFile::fileData(data, path.c_str())) {
        *error = path + ": the attributes cannot be read";
        return false;
    }
    return true;
}

// The pointer belongs to d and must not be used after its fileFree. Null means a null field or an
// attribute that is not text.
const char *stringOf(const MessageFile::Data &d, MessageFile::AttrNum n) {
    switch (n) {
    case MessageFile::ATTR_SUBJECT: return d.subject;
    case MessageFile::ATTR_AUTHOR: return d.author;
    case MessageFile::ATTR_EMAIL: return d.email;
    case MessageFile::ATTR_TO: return d.to;
    case MessageFile::ATTR_NEWSGROUPS: return d.newsgroups;
    case MessageFile::ATTR_MSGID: return d.msgid;
    case MessageFile::ATTR_REFERENCES: return d.references;
    default: return nullptr;
    }
}

// Names and order come from attrTable. With json each file becomes an object on a line of its own,
// not an element of one array, so the output for several files is read line by line.
void attrsPrint(const std::string &path, const MessageFile::Data &d, bool json) {
    JsonWriter w;
    if (json) {
        w.objectBegin();
        w.key("file");
        w.string(path);
    }
    for (const MessageFile::AttrInfo &a : MessageFile::attrTable) {
        std::string text;
        // At most one of these is set, and it picks the form; with none of them the value is text.
        // An unknown date becomes null in JSON and an empty value in the plain form.
        bool number = false, flag = false, none = false;
        int64_t value = 0;
        switch (a.number) {
        case MessageFile::ATTR_DATETIME:
            none = d.dateUnknown;
            if (!none) text = isoTime(d.dateTime);
            break;
        case MessageFile::ATTR_LINES: number = true, value = d.lines; break;
        case MessageFile::ATTR_READ: flag = true; break;
        case MessageFile::ATTR_TYPE: text = typeName(d.type); break;
        case MessageFile::ATTR_CHARSET: text = Charset::name(d.charset); break;
        case MessageFile::ATTR_POSTSERVER: number = true, value = d.postServer; break;
        default: text = stringOf(d, a.number) ? stringOf(d, a.number) : ""; break;
        }
        if (json) {
            w.key(a.name);
            if (none) w.null();
            else if (number) w.number(value);
            else if (flag) w.boolean(d.read);
            else w.string(text);
        } else {
            if (number) text = std::to_string(value);
            if (flag) text = d.read ? "yes" : "no";
            // One line each, whatever a header held.
            std::string quoted = JsonWriter::quote(text);
            // The text is printed bare when quoting added nothing but the two quotes. A quote or a
            // tab inside is escaped and makes the quoted form longer: say "hi" has 8 characters
            // and 12 when quoted, not 10, so the quoted form is printed.
            bool plain = quoted.size() == text.size() + 2 && quoted.compare(1, text.size(), text) == 0;
            std::printf("%s: %s\n", a.name, plain ? text.c_str() : quoted.c_str());
        }
    }
    if (json) {
        w.objectEnd();
        std::printf("%s\n", w.text().c_str());
    }
}

// Changes reported by the maintenance thread wake the wait for its queue.
std::mutex changeLock;
// changed notifies without taking changeLock, so a notice can fall between the check of pending
// and the wait; the 50 ms limit in maintenanceWait makes up for that. Without a registered
// callback the same limit paces the wait.
std::condition_variable changeCond;
void changed(long long) { changeCond.notify_all(); }

// Waits until the maintenance thread has carried out what was queued.
void maintenanceWait() {
    MaintenanceThread &m = MaintenanceThread::instance();
    std::unique_lock<std::mutex> g(changeLock);
    // After 20 seconds the wait gives up silently; the callers find out from the attributes
    // whether the change was made.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m.pending() > 0 && std::chrono::steady_clock::now() < until)
        changeCond.wait_for(g, std::chrono::milliseconds(50));
}

// The newsgroup or folder node that holds the file, or -1 for a file outside the store.
long long holderNode(const std::string &path, std::string *leaf) {
    // "news/a/12" splits into "news/a" and "12"; a bare "12" lies in ".", and "/12" leaves an
    // empty folder part, which means the root. *leaf is set even when the result is -1.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    if (dir.empty()) dir = "/";
    *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    long long node = StorageTree::nodeNumber(dir.c_str());
    StorageTree::Node n;
    // A folder the tree knows but that holds no messages counts as outside the store.
    if (node == -1 || !StorageTree::instance().nodeRead(&n, node) || !n.holdsMessages) return -1;
    return node;
}

// Marks through the maintenance thread, as the header list does, so the unread
// counts of the storage tree follow; a file outside the store is set directly.
bool readSet(const std::string &path, bool read, std::string *error) {
    MessageFile::Data d{};
    if (!dataRead(path, &d, error)) return false;
    // Copied out because it is needed for the queue after d has been freed.
    std::string msgid = d.msgid ? d.msgid : "";
    bool was = d.read;
    MessageFile::fileFree(&d);
    if (was == read) return true;
    std::string leaf;
    long long node = holderNode(path, &leaf);
    MaintenanceThread &m = MaintenanceThread::instance();
    if (node == -1) {
        if (MessageFile::setRead(path.c_str(), read) == -1) {
            *error = path + ": the read state cannot be written";
            return false;
        }
        return true;
    }
    if (!m.fileOp(MaintenanceThread::opMarkRead, node, leaf.c_str(), read)) {
        *error = path + ": the change cannot be queued";
        return false;
    }
    // The same mark is queued by message id as well. This one is extra: its result is ignored, and
    // the state of the file named decides success.
    if (!msgid.empty() && msgid != MessageFile::noneStr)
        (void)m.fileOp(MaintenanceThread::opMarkReadMsgID, node, msgid.c_str(), read);
    maintenanceWait();
    // Queued is not yet done: the operation may fail or the wait run out, so the state is read
    // afresh.
    if (!dataRead(path, &d, error)) return false;
    const bool now = d.read;
    MessageFile::fileFree(&d);
    if (now != read) {
        *error = path + ": the read state did not change";
        return false;
    }
    return true;
}

// Marks a header-only message for its body's download, or takes the mark away,
// as the header list's "Mark for download" does.
bool markSet(const std::string &path, bool mark, std::string *error) {
    MessageFile::Data d{};
    if (!dataRead(path, &d, error)) return false;
    int32_t was = d.type;
    MessageFile::fileFree(&d);
    // These two types change into each other; a message of another type, a failed one included, is
    // refused and keeps its type.
    if (was != typeNewsHeader && was != typeNewsMarked) {
        *error = path + ": only a header-only message can be marked for download (this one is " + typeName(was) + ")";
        return false;
    }
    MessageType want = mark ? typeNewsMarked : typeNewsHeader;
    if (was == want) return true;
    std::string leaf;
    long long node = holderNode(path, &leaf);
    if (node == -1) {
        if (MessageFile::setType(path.c_str(), want) == -1) {
            *error = path + ": the type cannot be written";
            return false;
        }
        return true;
    }
    if (!MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkDownload, node, leaf.c_str(), mark)) {
        *error = path + ": the change cannot be queued";
        return false;
    }
    maintenanceWait();
    if (!dataRead(path, &d, error)) return false;
    bool done = d.type == want;
    MessageFile::fileFree(&d);
    if (!done) *error = path + ": the type did not change";
    return done;
}
} // namespace

// *group receives the holding node, or -1, even when the result is false. A message in a folder of
// the store is refused like one outside it; a message already marked gives true.
bool bodyMark(const std::string &path, long long *group, std::string *error) {
    std::string leaf;
    *group = holderNode(path, &leaf);
    StorageTree::Node n;
    if (*group == -1 || !StorageTree::instance().nodeRead(&n, *group) || n.type != NODE_GROUP) {
        *error = path + ": not in a newsgroup of the store, so there is no server to ask for its body";
        return false;
    }
    return markSet(path, true, error);
}

int attrsCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("attrs", in, {"--json"}, {"--set"}, &args, &exitCode)) return exitCode;
    if (args.operands.empty()) return usageError("attrs", "no file given");
    std::vector<std::string> sets = args.all("--set");
    if (!sets.empty() && args.has("--json")) return usageError("attrs", "--set and --json do not go together");
    // -1 means not asked for; when the same name is given twice, the last value counts.
    int read = -1, mark = -1;
    for (const std::string &s : sets) {
        size_t eq = s.find('=');
        // "read=yes" splits at 4 into "read" and "yes". Without "=" the whole string is the name
        // and the value is empty, which both names refuse.
        std::string name = s.substr(0, eq), value = eq == std::string::npos ? "" : s.substr(eq + 1);
        if (name == "read") {
            if (value == "yes" || value == "true" || value == "1") read = 1;
            else if (value == "no" || value == "false" || value == "0") read = 0;
            else return usageError("attrs", "read takes yes or no, not '" + value + "'");
        } else if (name == "type") {
            if (value == "marked") mark = 1;
            else if (value == "header") mark = 0;
            else return usageError("attrs", "type takes marked or header, not '" + value + "'");
        } else {
            return usageError("attrs", "'" + name + "' cannot be set (read=yes|no and type=marked|header can)");
        }
    }
    // The option errors have been returned by now, so a mistyped --set starts no threads and
    // writes no settings file.
    if (!session.startSettings()) return exitFailed;
    if (!sets.empty()) {
        // The lock comes before the tree, so a command that finds the store in use ends before
        // opening it.
        if (!session.lockStore("attrs") || !session.startStorage()) return exitFailed;
        MaintenanceThread::instance().changeCallbackRegister(&changed);
    }
    int status = exitOk;
    std::string error;
    for (const std::string &operand : args.operands) {
        std::string path;
        if (!messageOperand(session, operand, &path, &error)) {
            // One bad operand does not end the run: the others are still handled, and the exit
            // status tells of the failure.
            problem(error);
            status = exitFailed;
            continue;
        }
        if (!sets.empty()) {
            // When the read state cannot be set, the type of that file is left alone; a read state
            // already changed is not taken back if the marking then fails.
            if ((read != -1 && !readSet(path, read == 1, &error)) ||
                (mark != -1 && !markSet(path, mark == 1, &error))) {
                problem(error);
                status = exitFailed;
            }
            continue;
        }
        MessageFile::Data d{};
        if (!dataRead(path, &d, &error)) {
            problem(error);
            status = exitFailed;
            continue;
        }
        attrsPrint(path, d, args.has("--json"));
        MessageFile::fileFree(&d);
    }
    if (!sets.empty()) MaintenanceThread::instance().changeCallbackUnregister(&changed);
    return status;
}

} // namespace cli
