// The folder row cache: a reopened folder gives exactly the rows its files give,
// whatever was done to the folder while the reader was away, and a damaged or
// foreign cache file only costs a fresh reading.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>

#include "storage/folder_cache.h"
#include "storage/folder_reader.h"
#include "storage/header_sort.h"
#include "storage/hidden_read.h"
#include "storage/thread_shapes.h"
#include "storage/threader.h"
#include "storage_fixture.h"

using namespace storagetest;

namespace {

// Plays the program's side of a FolderReader: it answers with one folder and counts the stop and
// forget notices. The counters only grow, so a caller takes the count before it posts a message
// and waits for it to pass that value. They are read and written under m, since the notices may
// come from another thread.
struct Host : FolderReader::Host {
    std::mutex m;
    std::condition_variable news;
    std::string folder;
    int stops = 0, forgets = 0;
    // Reads the folder name without the lock, so the name must be set before the reader runs and
    // stay as it is afterwards.
    bool path(char *p, unsigned long size, int32_t *t) override {
        Text::copy(p, folder, size);
        *t = 2;
        return true;
    }
    bool daemonCont() override { return true; }
    void post(uint32_t what) override {
        std::lock_guard<std::mutex> g(m);
        if (what == FolderReader::msgStop) ++stops;
        if (what == FolderReader::msgForget) ++forgets;
        news.notify_all();
    }
    void queued() override {
        std::lock_guard<std::mutex> g(m);
        news.notify_all();
    }
    int stopped() {
        std::lock_guard<std::mutex> g(m);
        return stops;
    }
    int forgot() {
        std::lock_guard<std::mutex> g(m);
        return forgets;
    }
    // Sleeps until a notice or for 200 microseconds at most. There is no predicate, so a wakeup
    // may be early or missed; callers loop and check their own condition again.
    void wait() {
        std::unique_lock<std::mutex> g(m);
        news.wait_for(g, std::chrono::microseconds(200));
    }
};

// Everything of a row the header list shows or threads on.
std::string describe(const HeaderRow &r) {
    // The inode number is part of the text, so two descriptions agree only if both rows stand for
    // the same file on disk, not merely for equal messages. Flags and enums go through int to come
    // out as numbers rather than characters.
    const MessageFile::Data &d = r.data;
    return std::string(d.filename) + "|" + d.subject + "|" + d.author + "|" + d.email + "|" + d.to + "|" +
           d.newsgroups + "|" + d.msgid + "|" + d.references + "|" + std::to_string(d.dateTime) + "|" +
           std::to_string(d.lines) + "|" + std::to_string(d.size) + "|" + std::to_string(d.node) + "|" +
           std::to_string(int(d.type)) + "|" + std::to_string(int(d.read)) + "|" + std::to_string(int(d.charset)) +
           "|" + std::to_string(d.postServer) + "|" + std::to_string(int(d.generated));
}

// Gives each test a folder of message files and the means to read it through a real FolderReader.
// A reading without a session builds a new reader, which is what reopening the folder means here;
// tests that need one reader to live on pass a Session.
class FolderCacheTest : public StorageTest {
public:
    void SetUp() override {
        StorageTest::SetUp();
        folder = root() + "/news/alt.test";
        std::filesystem::create_directories(folder);
        // The test's changes follow each other within milliseconds.
        FolderCache::settleSet(0);
        // Rows by the author "Killed" count as killed. One of the outside changes brings such a
        // poster in after the cache was written.
        HeaderRow::killCheckSet([](const char *author, const char *) { return !strcmp(author, "Killed"); });
    }
    // The settling time and the kill check are static settings that outlive the fixture, so both
    // are put back here, or later tests in the same process would run with them.
    void TearDown() override {
        FolderCache::settleSet(FolderCache::settleNs);
        HeaderRow::killCheckSet(nullptr);
        StorageTest::TearDown();
    }
    std::string store(const std::string &name, const std::string &author, const std::string &subject,
                      const std::string &refs = "", int day = 7) {
        std::string path = folder + "/" + name;
        std::vector<std::string> h = {"From: " + author + " <" + author.substr(0, 1) + "@example.com>",
                                      "Subject: " + subject,
                                      "Date: " + std::to_string(day) + " Mar 2001 16:05:00 +0000",
                                      "Newsgroups: alt.test",
                                      "Message-ID: <" + name + "@example.com>",
                                      "Content-Type: text/plain; charset=KOI8-R"};
        // A message without references gets no References header at all, rather than an empty one.
        if (!refs.empty()) h.push_back("References: " + refs);
        spit(path, article(h, 2));
        EXPECT_TRUE(MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false, -1));
        return path;
    }
    // One whole reading of the folder, its operations applied as the header
    // list applies them: a create adds its row, a delete takes the row of its
    // node away.
    struct Reading {
        std::vector<std::unique_ptr<HeaderRow>> rows;
        FolderReader::ReadStats stats;
    };
    // A reader of the folder that reads it again on each reading(&session).
    struct Session {
        // Declared before the reader because members are destroyed in reverse order: the reader
        // holds a pointer to the host and has to go first.
        Host host;
        std::unique_ptr<FolderReader> reader;
        explicit Session(const std::string &folder) {
            host.folder = folder;
            reader = std::make_unique<FolderReader>(&host);
            reader->run();
        }
        // Stops following the folder, so that changing it queues nothing.
        void forget() {
            // Taken before the message is posted; taken later it could already include the answer,
            // and the loop would wait for a second one that never comes.
            const int before = host.forgot();
            reader->postMessage(FolderReader::msgForget);
            // At 200 microseconds a turn, 50000 turns give up after roughly ten seconds.
            for (int i = 0; i < 50000 && host.forgot() == before; ++i) host.wait();
            ASSERT_GT(host.forgot(), before);
            // Items queued before the reader let go of the folder are thrown away, or the next
            // reading would take them for its own. The queue hands over ownership, so each row is
            // deleted here.
            FolderReader::Item it;
            while (reader->get(&it)) delete it.item;
        }
    };
    // Asks for one reading, applies the queued operations until the reader has stopped and the
    // queue is empty, then waits until the cache is written. Without a session it makes one of its
    // own, which ends on return; the rows live on in the result.
    Reading reading(Session *session = nullptr) {
        std::unique_ptr<Session> own;
        if (!session) {
            own = std::make_unique<Session>(folder);
            session = own.get();
        }
        Host &host = session->host;
        FolderReader &reader = *session->reader;
        Reading out;
        const int stops = host.stopped();
        reader.postMessage(FolderReader::msgRead);
        // One deadline covers both loops, so a reader that hangs fails the checks below instead of
        // blocking the test run.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            FolderReader::Item it;
            while (reader.get(&it)) {
                // Takes ownership at once, so the row is freed whichever branch follows, unless it
                // is moved into the result.
                std::unique_ptr<HeaderRow> row(it.item);
                if (it.operation == FolderReader::opCreate && row) {
                    out.rows.push_back(std::move(row));
                } else if (it.operation == FolderReader::opDelete) {
                    // Looks the row up by inode and not by name, because a renamed file keeps its
                    // inode while its name changes.
                    auto at = std::find_if(out.rows.begin(), out.rows.end(),
                                           [&](const auto &r) { return r->data.node == it.node; });
                    EXPECT_NE(at, out.rows.end()) << "no row to remove: " << it.name;
                    if (at != out.rows.end()) out.rows.erase(at);
                } else {
                    ADD_FAILURE() << "operation " << it.operation << " while nothing changed";
                }
            }
            // Both conditions are needed: the stop can be counted while rows are still queued, and
            // an empty queue alone may only mean that the reader has not got further yet.
            if (host.stopped() > stops && reader.queued() == 0) break;
            host.wait();
        }
        // Exactly one stop belongs to one reading. A timeout leaves the count unchanged and fails
        // here too.
        EXPECT_EQ(host.stopped(), stops + 1);
        // The reader's end, or the next reading, would cut the cache's writing short.
        while (!reader.readStats().stored && std::chrono::steady_clock::now() < until) host.wait();
        // Copied only after the wait for stored, so the counts are those of the finished reading.
        out.stats = reader.readStats();
        EXPECT_TRUE(out.stats.stored);
        return out;
    }
    // The rows' descriptions by file name.
    std::map<std::string, std::string> read(FolderReader::ReadStats *stats = nullptr) {
        Reading r = reading();
        std::map<std::string, std::string> rows;
        for (const auto &row : r.rows)
            EXPECT_TRUE(rows.emplace(row->data.filename, describe(*row)).second) << row->data.filename;
        if (stats) *stats = r.stats;
        return rows;
    }
    // Counts the rows the cache holds for a path, by default the test's folder. It uses a handle
    // of its own and gives -1 if the cache cannot be opened, which keeps that apart from a folder
    // with no rows.
    int64_t cached(const std::string &path = "") {
        FolderCache c;
        return c.open(root()) ? c.count(path.empty() ? folder : path) : -1;
    }
    std::string cacheFile() const { return root() + "/" + FolderCache::fileName; }
    std::string folder;
};

// Each case builds the same three messages, has them cached, changes the folder with no reader
// running and reopens it. The expected rows are not written out: they come from a further reading
// after the cache has been removed.
TEST_F(FolderCacheTest, ReopenAgreesWithTheFilesAfterOutsideChanges) {
    struct Case {
        const char *name;
        void (*change)(FolderCacheTest *t);
    };
    // The changes are lambdas without captures, as plain function pointers require, so the fixture
    // is passed in. An ASSERT that fails inside one leaves only that lambda, not the test.
    const Case cases[] = {
        {"nothing", [](FolderCacheTest *) {}},
        {"file added",
         [](FolderCacheTest *t) { t->store("VM000010.vmf", "Dora", "Late", "<VM000001.vmf@example.com>"); }},
        {"file removed", [](FolderCacheTest *t) { ASSERT_EQ(::unlink((t->folder + "/VM000002.vmf").c_str()), 0); }},
        {"file renamed",
         [](FolderCacheTest *t) {
             ASSERT_EQ(::rename((t->folder + "/VM000002.vmf").c_str(), (t->folder + "/VM000099.vmf").c_str()), 0);
         }},
        {"renamed onto another",
         [](FolderCacheTest *t) {
             // The rename replaces the target: three files become two, and the name VM000001.vmf
             // now leads to the inode and the Message-ID of VM000003.vmf.
             ASSERT_EQ(::rename((t->folder + "/VM000003.vmf").c_str(), (t->folder + "/VM000001.vmf").c_str()), 0);
         }},
        {"marked read",
         [](FolderCacheTest *t) { ASSERT_NE(MessageFile::setRead((t->folder + "/VM000001.vmf").c_str(), true), -1); }},
        {"type changed",
         [](FolderCacheTest *t) {
             // Only an attribute changes here; name, inode and message text stay. The file's
             // change time is what gives it away.
             ASSERT_NE(MessageFile::setType((t->folder + "/VM000003.vmf").c_str(), typeNewsHeader), -1);
         }},
        {"rewritten in place",
         [](FolderCacheTest *t) { t->store("VM000002.vmf", "Bob", "Now another subject", "", 9); }},
        {"attributes lost",
         [](FolderCacheTest *t) {
             ASSERT_EQ(::removexattr((t->folder + "/VM000003.vmf").c_str(), DiskFile::attrXattr), 0);
         }},
        {"poster killed meanwhile", [](FolderCacheTest *t) { t->store("VM000002.vmf", "Killed", "Spam"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Removes the cache left by the previous case, so that the first reading has to take its
        // rows from the files.
        FolderCache::uninstall(root());
        store("VM000001.vmf", "Alice", "Question");
        store("VM000002.vmf", "Bob", "Re: Question", "<VM000001.vmf@example.com>");
        store("VM000003.vmf", "Carol", "Re: Question", "<VM000001.vmf@example.com> <VM000002.vmf@example.com>");
        // Must never become a row: the first reading and the cache are both expected to hold
        // three, not four.
        spit(folder + "/notes.txt", "not a message\n");
        std::map<std::string, std::string> first = read();
        ASSERT_EQ(first.size(), 3u);
        ASSERT_EQ(cached(), 3);
        usleep(20000); // a change time of its own, past the file system's clock step

        c.change(this);
        FolderReader::ReadStats stats;
        std::map<std::string, std::string> reopened = read(&stats);
        // Three in every case, even where a file was added or removed, because the count is of the
        // rows cached before the change. With a file removed, three rows are shown and a delete
        // then takes one away.
        EXPECT_EQ(stats.fromCache, 3u); // shown first, then corrected
        FolderCache::uninstall(root());
        std::map<std::string, std::string> fromFiles = read();
        EXPECT_EQ(reopened, fromFiles);
        // The cache now holds exactly the message files there are.
        size_t files = 0;
        // Adds one for each name that ends in ".vmf" with something before it, so notes.txt is
        // left out. It comes to four after "file added" and two after "file removed".
        for (const std::string &e : entries(folder)) files += e.size() > 4 && e.substr(e.size() - 4) == ".vmf";
        EXPECT_EQ(cached(), int64_t(files));
        std::map<std::string, std::string> again = read();
        EXPECT_EQ(again, fromFiles);
    }
}

TEST_F(FolderCacheTest, ARecordChangedWithinTheClockStepIsReadAgain) {
    // SetUp turned the settling wait off; this test is about that wait, so the real value is
    // needed.
    FolderCache::settleSet(FolderCache::settleNs);
    struct Case {
        // The entry holds inode, change time, size and the time of reading, in that order, with
        // times in nanoseconds. Inode, change time and size must all match the file, and the
        // reading must lie more than the wait after the change: 4 s less 1 s is 3 s and passes,
        // while 3 s less 1 s is exactly 2 s and does not.
        FolderCache::Entry cached;
        int64_t node, ctime;
        uint64_t size;
        bool trusted;
    } cases[] = {
        {{7, 1'000'000'000, 100, 4'000'000'000}, 7, 1'000'000'000, 100, true},
        {{7, 1'000'000'000, 100, 4'000'000'000}, 8, 1'000'000'000, 100, false}, // another inode
        {{7, 1'000'000'000, 100, 4'000'000'000}, 7, 1'000'000'001, 100, false}, // changed
        {{7, 1'000'000'000, 100, 4'000'000'000}, 7, 1'000'000'000, 101, false}, // grown
        {{7, 3'000'000'000, 100, 4'000'000'000}, 7, 3'000'000'000, 100, false}, // read too soon after
        {{7, 1'000'000'000, 100, 3'000'000'000}, 7, 1'000'000'000, 100, false}, // exactly the wait
    };
    for (const Case &c : cases)
        EXPECT_EQ(FolderCache::trusted(c.cached, c.node, c.ctime, c.size), c.trusted) << c.ctime << " " << c.size;

    // Files just written are read from the files until they settle.
    store("VM000001.vmf", "Alice", "Question");
    EXPECT_EQ(read().size(), 1u);
    // Comes right after the reading that cached the row, so the change may fall within the same
    // clock step. The reopened folder must still show the message as read.
    ASSERT_NE(MessageFile::setRead((folder + "/VM000001.vmf").c_str(), true), -1);
    std::map<std::string, std::string> reopened = read();
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_NE(reopened.begin()->second.find("|1|"), std::string::npos) << reopened.begin()->second;
}

TEST_F(FolderCacheTest, ATruncatedOrForeignCacheFileIsReplaced) {
    // The padding makes the cache span several pages: 60 subjects with 200 filler characters each
    // are 12,000 bytes before anything else is stored.
    for (int i = 1; i <= 60; ++i) {
        const std::string name = MessageFile::filename((unsigned long)i);
        store(name, i % 2 ? "Alice" : "Bob", "Subject " + std::to_string(i) + std::string(200, 'x'));
    }
    const std::map<std::string, std::string> truth = read();
    ASSERT_EQ(truth.size(), 60u);
    // Guards the "truncated" case: cutting to 6000 bytes only does damage if the file was longer
    // than that.
    ASSERT_GT(std::filesystem::file_size(cacheFile()), 8192u);

    // The spoiled files range from no SQLite file at all to a valid database of another origin.
    // "header only" joins the 16-byte SQLite signature, its closing zero byte kept by the explicit
    // length, with 84 filler bytes to the 100 bytes of a database header.
    const struct {
        const char *name;
        void (*spoil)(const std::string &file);
    } cases[] = {
        {"truncated", [](const std::string &f) { ASSERT_EQ(::truncate(f.c_str(), 6000), 0); }},
        {"text", [](const std::string &f) { spit(f, "this is not a database at all\n"); }},
        {"empty", [](const std::string &f) { spit(f, ""); }},
        {"header only",
         [](const std::string &f) { spit(f, std::string("SQLite format 3\0", 16) + std::string(84, 'z')); }},
        {"another program's database",
         [](const std::string &f) {
             // Without this, sqlite3_open would open the existing cache instead of creating a new
             // database.
             std::filesystem::remove(f);
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open(f.c_str(), &db), SQLITE_OK);
             // SQLite opens this file without complaint, so it has to be recognised by what it
             // holds: its application id is another one and its table has a different column.
             EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE row(x); PRAGMA application_id=1;", nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        read(); // a whole cache first
        c.spoil(cacheFile());
        EXPECT_EQ(read(), truth);
        // Opened only after the reading has ended. Had the reading left the damaged file in place,
        // this open would be the one to replace it, and replaced() would tell.
        FolderCache check;
        ASSERT_TRUE(check.open(root()));
        EXPECT_FALSE(check.replaced()); // the reading left a sound cache behind
        EXPECT_EQ(check.count(folder), 60);
    }
}

// With a reader running, a renamed or deleted folder's rows are moved or
// dropped on the reader's worker, after the reading it is busy with.
TEST_F(FolderCacheTest, ARenamedOrDeletedFolderTakesItsRowsAlong) {
    store("VM000001.vmf", "Alice", "Question");
    store("VM000002.vmf", "Bob", "Re: Question", "<VM000001.vmf@example.com>");
    // Kept to the end of the test, because the moves and deletions below are carried out by this
    // reader's worker.
    Session session(folder);
    ASSERT_EQ(reading(&session).stats.fromFiles, 2u);
    const std::string moved = root() + "/news/alt.moved";
    // Polls for up to about two seconds, since the work is done on another thread and may not be
    // finished when the call returns.
    auto settles = [&](const std::string &path, int64_t rows) {
        for (int i = 0; i < 2000 && cached(path) != rows; ++i) usleep(1000);
        return cached(path) == rows;
    };
    // The test itself does not rename the directory; it only announces the new path, and what it
    // checks is the path the cached rows are filed under.
    FolderReader::folderMoved(folder.c_str(), moved.c_str());
    EXPECT_TRUE(settles(moved, 2));
    // Together with the two rows under the new path, this shows that the rows were moved and not
    // copied.
    EXPECT_EQ(cached(folder), 0);
    FolderReader::folderGone(moved.c_str());
    EXPECT_TRUE(settles(moved, 0));
}

// The threader's eight shapes, their rows given to the files in every order
// of the file names (the order the reader gives them in), read from the files
// and then from the cache: the outline is the shape's each time.
TEST_F(FolderCacheTest, ThreadsAndOrderAreTheSameFromTheCache) {
    HeaderColumns::colDefaults(); // Date/Time, forward, the only key
    viewThreaded = true;
    // The shapes' short identifiers made whole ones ("<R>" to "<R@t>"), as a
    // message file must carry; the same in the expected outlines.
    auto whole = [](std::string text) {
        // For "<R>" the bracket is found at 2 and its opening at 0; with no @ between them, "@t"
        // goes in at 2 and the position moves on to 4, where the bracket now stands. Without that
        // step the same bracket would be found again. An identifier that already has an @ is left
        // alone.
        for (size_t at = 0; (at = text.find('>', at)) != std::string::npos; ++at) {
            size_t open = text.rfind('<', at);
            if (open != std::string::npos && text.find('@', open) > at) text.insert(at, "@t"), at += 2;
        }
        return text;
    };
    auto write = [&](const std::string &name, const RowSpec &r) {
        std::string path = folder + "/" + name;
        // The shape's date becomes the last digit of the seconds, so it has to lie between 0 and
        // 9: a date of 3 gives 16:05:03.
        std::vector<std::string> h = {"From: Poster <p@example.com>", std::string("Subject: Thread ") + r.subject,
                                      "Date: 7 Mar 2001 16:05:0" + std::to_string(r.date) + " +0000",
                                      "Newsgroups: alt.test", "Message-ID: " + whole(r.msgid)};
        if (*r.refs) h.push_back("References: " + whole(r.refs));
        spit(path, article(h, 1));
        ASSERT_TRUE(MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false, -1));
    };
    // The list owns the rows it is given (and frees the duplicates itself).
    auto outline = [&](Reading &reading, size_t *threadCount) {
        Threader threads;
        HeaderRows list;
        std::vector<HeaderRow *> batch;
        for (auto &r : reading.rows) batch.push_back(r.release());
        reading.rows.clear();
        // The batch is passed by pointer because duplicates are taken out of it; threading and the
        // list after it must see only the rows that remain.
        threads.listMsgIDadd(&batch, [](HeaderRow *) {});
        threads.listThreadAdd(batch);
        for (HeaderRow *r : batch) list.addAt(r, list.count());
        EXPECT_TRUE(HeaderSort::readStop(&list, &threads));
        *threadCount = threads.threadCount();
        std::string s;
        for (HeaderRow *r : list.rows()) s += std::string(r->outlineLevel, ' ') + r->data.msgid + "\n";
        // The rows were released from their unique_ptrs above, so those still in the list are
        // freed here, once the text is built.
        for (HeaderRow *r : list.rows()) delete r;
        return s;
    };
    FolderCache cache;
    ASSERT_TRUE(cache.open(root()));
    Session session(folder);
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        const size_t n = shape.rows.size();
        const std::string view = whole(shape.threadedView);
        std::vector<size_t> names(n);
        // Has to start in ascending order: next_permutation returns false on coming back to it, so
        // only then does the loop cover all orders, six for three rows.
        std::iota(names.begin(), names.end(), 0);
        int orders = 0;
        do {
            // Comes before the folder is emptied and filled again; a reader still following it
            // would queue those changes into the next reading.
            session.forget();
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
            // Drops the rows of the previous order, so that the next reading takes all n from the
            // files.
            ASSERT_TRUE(cache.forget(folder));
            for (size_t i = 0; i < n; ++i) {
                // With names {2, 0, 1} the shape's first row goes into file 3, the second into
                // file 1 and the third into file 2.
                write(MessageFile::filename((unsigned long)(names[i] + 1)), shape.rows[i]);
            }
            // The duplicates' rows are dropped by the list, never by the reader.
            Reading fromFiles = reading(&session);
            ASSERT_EQ(fromFiles.stats.fromFiles, n);
            Reading fromCache = reading(&session);
            ASSERT_EQ(fromCache.stats.fromCache, n) << "order " << orders;
            // Nothing changed between the two readings, so not one cached row may need correcting.
            ASSERT_EQ(fromCache.stats.corrected, 0u);
            size_t threadsFiles = 0, threadsCache = 0;
            ASSERT_EQ(outline(fromFiles, &threadsFiles), view) << "from the files, order " << orders;
            ASSERT_EQ(outline(fromCache, &threadsCache), view) << "from the cache, order " << orders;
            EXPECT_EQ(threadsFiles, shape.threads);
            EXPECT_EQ(threadsCache, shape.threads);
            ++orders;
        } while (std::next_permutation(names.begin(), names.end()));
        // Fails for a shape with a single row, which has only one order and would prove nothing
        // about order.
        EXPECT_GT(orders, 1);
    }
}

// Read messages hidden: a read root and a read reply marked so in one session
// stand as context rows over the unread replies when the folder is read again,
// from the changed files and then from the cache alone (a restart).
TEST_F(FolderCacheTest, HiddenReadAncestorsStayAfterARestart) {
    HeaderColumns::colDefaults();
    viewThreaded = true;
    // Matches the Message-ID that store() makes from the file name, for single-digit numbers only.
    auto id = [](int n) { return "<VM00000" + std::to_string(n) + ".vmf@example.com>"; };
    const std::string root = store("VM000001.vmf", "Alice", "Question", "", 1);
    const std::string reply = store("VM000002.vmf", "Bob", "Re: Question", id(1), 2);
    store("VM000003.vmf", "Carol", "Re: Question", id(1) + " " + id(2), 3);
    store("VM000004.vmf", "Dora", "Re: Question", id(1), 4);
    Session session(folder);
    Reading first = reading(&session);
    ASSERT_EQ(first.stats.fromFiles, 4u);
    // Marks 1, 2 and 4 read and leaves 3 as the only unread message. Of the read ones, 1 and 2 are
    // its ancestors, while 4 has no replies.
    ASSERT_GE(MessageFile::setRead(root.c_str(), true), 0);
    ASSERT_GE(MessageFile::setRead(reply.c_str(), true), 0);
    ASSERT_GE(MessageFile::setRead((folder + "/VM000004.vmf").c_str(), true), 0);
    // The tilde marks a context row and each level indents by one space. Message 4 is missing
    // because nothing unread hangs below it.
    const std::string view = "~" + id(1) + "\n ~" + id(2) + "\n  " + id(3) + "\n";
    // The first pass finds files changed since they were cached; the second finds them unchanged
    // and must get all four rows, read marks included, from the cache.
    for (const char *when : {"files changed", "from the cache"}) {
        SCOPED_TRACE(when);
        Reading again = reading(&session);
        if (!strcmp(when, "from the cache")) {
            EXPECT_EQ(again.stats.fromCache, 4u);
        }
        // New for each pass, so the ancestors have to be worked out from the rows just read and
        // not from what an earlier list knew.
        HiddenReadList list;
        std::vector<HeaderRow *> rows;
        for (auto &r : again.rows) rows.push_back(r.release());
        list.load(rows);
        EXPECT_EQ(list.render(), view);
        EXPECT_EQ(list.aside.size(), 1u); // the read leaf stays hidden
    }
}

} // namespace
