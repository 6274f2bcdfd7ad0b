// list: the messages of a newsgroup or folder, rows of the group store and
// files alike; and the reading of operands that name a message by
// GROUP:NUMBER or by Message-ID instead of by its file.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "cli/article.h"
#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "cli/json_writer.h"
#include "storage/group_store.h"
#include "storage/maintenance_thread.h"
#include "storage/message_file.h"
#include "storage/storage_tree.h"

namespace cli {

namespace {

// The newsgroup of that name on any server (the first), or on the one named.
bool groupByName(const std::string &name, const std::string &server, StorageTree::Node *out) {
    StorageTree::Node s;
    for (unsigned long i = 0; StorageTree::instance().serverNext(&s, i); ++i) {
        // A server name that matches nothing ends in false, just like a group that is not there.
        if (!server.empty() && server != s.name) continue;
        if (StorageTree::instance().groupRead(s.inode, out, name.c_str())) return true;
    }
    return false;
}

// stat follows symbolic links, so a link to a directory counts as one.
bool isDir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One line of output. It holds its own copies of the texts, so the message data can be freed as
// soon as it is filled.
struct Listed {
    std::string where; // the article number of a row, the file name of a file
    bool row = false;
    std::string msgid, date, from, subject;
    bool read = false, body = false;
};

// Null pointers and the noneStr placeholder both become empty strings, so the output code has one
// form of "absent" to test.
void listedFrom(const MessageFile::Data &d, Listed *out) {
    out->msgid = d.msgid ? d.msgid : "";
    // An empty date means unknown; it is printed as null in JSON and as "-" in text.
    out->date = d.dateUnknown ? "" : isoTime(d.dateTime);
    std::string author = d.author ? d.author : "", email = d.email ? d.email : "";
    if (author == MessageFile::noneStr) author.clear();
    if (email == MessageFile::noneStr) email.clear();
    // With both parts present the address follows the name in angle brackets; with one, that part
    // stands alone; with none, the result is empty.
    out->from = author.empty() ? email : email.empty() ? author : author + " <" + email + ">";
    out->subject = d.subject && strcmp(d.subject, MessageFile::noneStr) != 0 ? d.subject : "";
    out->read = d.read;
    out->body = typeHasBody(d.type);
}

} // namespace

// Tries the operand as an existing path, then as GROUP:NUMBER or a Message-ID in angle brackets.
// Storage is started only for the last two. On failure error is set and path holds no usable
// result.
bool messageOperand(Session &session, const std::string &operand, std::string *path, std::string *error) {
    struct stat st;
    *path = operand;
    // An existing file wins over the other readings, even if its name looks like GROUP:NUMBER.
    // lstat also accepts a link whose target is gone.
    if (::lstat(operand.c_str(), &st) == 0) return true;
    const bool byId = operand.size() > 2 && operand.front() == '<' && operand.back() == '>';
    // The last colon splits group from number. The Message-ID test comes first because an ID may
    // contain a colon too.
    const size_t colon = operand.rfind(':');
    uint32_t number = 0;
    bool byNumber = false;
    if (!byId && colon != std::string::npos && colon > 0 && colon + 1 < operand.size()) {
        std::string digits = operand.substr(colon + 1);
        // Ten digits are as many as the largest 32-bit number has. The digits are put into a row's
        // file name and nameNumber reads them back: "some.group:42" tries "VMN42" plus the
        // extension and leaves the result in number.
        byNumber = digits.size() <= 10 && std::all_of(digits.begin(), digits.end(), ::isdigit) &&
                   GroupStore::nameNumber("VMN" + digits + MessageFile::ext, &number);
    }
    if (!byId && !byNumber) {
        *error = operand + ": " + strerror(ENOENT);
        return false;
    }
    if (!session.startStorage()) {
        *error = operand + ": the store cannot be opened";
        return false;
    }
    if (byNumber) {
        StorageTree::Node g;
        const std::string name = operand.substr(0, colon);
        if (!groupByName(name, "", &g)) {
            *error = operand + ": there is no newsgroup '" + name + "' in the store";
            return false;
        }
        GroupStore s;
        // The row is fetched only to prove that it exists; the caller gets a path, not its
        // content.
        GroupStore::Row row;
        if (!s.open(g.path, false) || !s.get(number, &row)) {
            // Its row may have become its file.
            *path = Text::pathJoin(g.path, GroupStore::rowName(number).c_str());
            if (::lstat(path->c_str(), &st) == 0) return true;
            *error = operand + ": no header-only message of that number is stored";
            return false;
        }
        *path = Text::pathJoin(g.path, GroupStore::rowName(number).c_str());
        // No file need exist at this path: it stands for the row, and rowOperand reads the row by
        // it.
        return true;
    }
    // By Message-ID: a file first, then a row of any newsgroup.
    std::vector<MaintenanceThread::Copy> copies;
    // A query that fails is treated like one that finds nothing, and the search goes on in the
    // rows.
    if (MaintenanceThread::instance().queryMsgID(operand.c_str(), &copies, 1) && !copies.empty()) {
        *path = copies[0].path;
        return true;
    }
    StorageTree::Node s, g;
    for (unsigned long i = 0; StorageTree::instance().serverNext(&s, i); ++i)
        for (unsigned long j = 0; StorageTree::instance().groupNext(s.inode, &g, j); ++j) {
            GroupStore store;
            // A group whose store is absent or cannot be opened is passed over, so it does not end
            // the search in the others. find() leaves the row's number for the path below.
            if (!GroupStore::present(g.path) || !store.open(g.path, false) || !store.find(operand, &number)) continue;
            *path = Text::pathJoin(g.path, GroupStore::rowName(number).c_str());
            return true;
        }
    *error = operand + ": no stored message carries that Message-ID";
    return false;
}

bool rowOperand(const std::string &path, MessageFile::Data *data) { return GroupStore::rowDataByPath(path, data); }

// Collects everything before printing: files are read first, then the rows that have no file yet.
// Rows come out ahead of files. The store lock is not taken.
int listCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("list", in, {"--json", "--unread"}, {"--server"}, &args, &exitCode)) return exitCode;
    if (args.operands.size() != 1) return usageError("list", "one GROUP or FOLDER");
    if (!session.startSettings() || !session.startStorage()) return exitFailed;
    const std::string &what = args.operands[0];
    std::string dir;
    bool newsgroup = false;
    StorageTree::Node g;
    // A newsgroup's name wins over a directory of the same name. Any other directory must have a
    // name that nodeNumber accepts.
    if (groupByName(what, args.value("--server"), &g)) {
        dir = g.path;
        newsgroup = true;
    } else if (isDir(what) && StorageTree::nodeNumber(what.c_str()) != -1) {
        dir = what;
    } else {
        problem(what + ": no such newsgroup or folder in the store");
        return exitFailed;
    }
    std::vector<Listed> all;
    std::vector<uint32_t> filed; // row names that are files already
    DIR *d = opendir(dir.c_str());
    if (!d) {
        problem(dir + ": " + strerror(errno));
        return exitFailed;
    }
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || !MessageFile::nameIsMessage(e->d_name)) continue;
        MessageFile::Data data;
        const std::string path = Text::pathJoin(dir.c_str(), e->d_name);
        // A message file that cannot be read is left out without a word, and the exit status stays
        // good.
        if (!MessageFile::fileData(&data, path.c_str())) continue;
        Listed l;
        l.where = e->d_name;
        listedFrom(data, &l);
        MessageFile::fileFree(&data);
        all.push_back(std::move(l));
        uint32_t n;
        // A file with a row's name stands for that row: if its number is 42, row 42 is skipped
        // below and the message is listed once.
        if (GroupStore::nameNumber(e->d_name, &n)) filed.push_back(n);
    }
    closedir(d);
    std::sort(all.begin(), all.end(), [](const Listed &a, const Listed &b) { return a.where < b.where; });
    // binary_search below needs this order.
    std::sort(filed.begin(), filed.end());
    GroupStore store;
    if (newsgroup && GroupStore::present(dir)) {
        // Nothing has been printed yet, so this failure leaves no partial list on stdout.
        if (!store.open(dir, false)) {
            problem(dir + ": the newsgroup's store cannot be read: " + store.error());
            return exitFailed;
        }
        const Charset::Id charset = StorageTree::instance().charsetGet(g.inode);
        std::vector<Listed> rows;
        store.each([&](const GroupStore::Row &row) {
            // Skipped rows return true as well, so that the walk goes on to the next row.
            if (std::binary_search(filed.begin(), filed.end(), row.number)) return true;
            MessageFile::Data data;
            if (!GroupStore::rowData(row, charset, &data)) return true;
            Listed l;
            l.where = std::to_string(row.number);
            l.row = true;
            listedFrom(data, &l);
            MessageFile::fileFree(&data);
            rows.push_back(std::move(l));
            return true;
        });
        all.insert(all.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    const bool json = args.has("--json"), unreadOnly = args.has("--unread");
    // The JSON text is built in memory and printed in one piece at the end, so with no matching
    // message it is still a complete, empty array.
    JsonWriter w;
    if (json) w.arrayBegin();
    for (const Listed &l : all) {
        if (unreadOnly && l.read) continue;
        if (json) {
            w.objectBegin();
            if (l.row) {
                w.key("number");
                // where was made from a 32-bit row number, so the conversion back cannot fail.
                w.number(std::stoll(l.where));
            } else {
                w.key("file");
                w.string(Text::pathJoin(dir.c_str(), l.where.c_str()));
            }
            w.key("msgid");
            w.string(l.msgid);
            w.key("date");
            if (l.date.empty()) w.null();
            else w.string(l.date);
            w.key("from");
            w.string(l.from);
            w.key("subject");
            w.string(l.subject);
            w.key("read");
            w.boolean(l.read);
            w.key("body");
            w.boolean(l.body);
            w.objectEnd();
        } else {
            // Columns are separated by tabs, one message to a line. The header texts go through
            // controlsReplaced because a tab or line break inside them would shift the columns.
            std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", l.where.c_str(), Text::controlsReplaced(l.msgid).c_str(),
                        l.date.empty() ? "-" : l.date.c_str(), Text::controlsReplaced(l.from).c_str(),
                        Text::controlsReplaced(l.subject).c_str(), l.read ? "read" : "unread",
                        l.body ? "body" : "header");
        }
    }
    if (json) {
        w.arrayEnd();
        std::printf("%s\n", w.text().c_str());
    }
    return exitOk;
}

} // namespace cli
