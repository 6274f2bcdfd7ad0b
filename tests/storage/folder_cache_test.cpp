// The folder row cache: a reopened folder gives exactly the rows its files give,
// whatever was done to the folder while the reader was away, and a damaged or
// foreign cache file only costs a fresh reading.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "storage/folder_cache.h"
#include "storage/folder_reader.h"
#include "storage/header_sort.h"
#include "storage/threader.h"
#include "storage_fixture.h"

using namespace storagetest;

namespace {

struct Host : FolderReader::Host {
    std::mutex m;
    std::string folder;
    int stops = 0;
    bool path(char *p, unsigned long size, int32_t *t) override {
        Text::copy(p, folder, size);
        *t = 2;
        return true;
    }
    bool daemonCont() override { return true; }
    void post(uint32_t what) override {
        std::lock_guard<std::mutex> g(m);
        if (what == FolderReader::msgStop) ++stops;
    }
    int stopped() {
        std::lock_guard<std::mutex> g(m);
        return stops;
    }
};

// Everything of a row the header list shows or threads on.
std::string describe(const HeaderRow &r) {
    const MessageFile::Data &d = r.data;
    return std::string(d.filename) + "|" + d.subject + "|" + d.author + "|" + d.email + "|" + d.to + "|" +
           d.newsgroups + "|" + d.msgid + "|" + d.references + "|" + std::to_string(d.dateTime) + "|" +
           std::to_string(d.lines) + "|" + std::to_string(d.size) + "|" + std::to_string(d.node) + "|" +
           std::to_string(int(d.type)) + "|" + std::to_string(int(d.read)) + "|" + std::to_string(int(d.charset)) +
           "|" + std::to_string(d.postServer) + "|" + std::to_string(int(d.generated));
}

class FolderCacheTest : public StorageTest {
public:
    void SetUp() override {
        StorageTest::SetUp();
        folder = root() + "/news/alt.test";
        std::filesystem::create_directories(folder);
        // The test's changes follow each other within milliseconds.
        FolderCache::settleSet(0);
        HeaderRow::killCheckSet([](const char *author, const char *) { return !strcmp(author, "Killed"); });
    }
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
        if (!refs.empty()) h.push_back("References: " + refs);
        spit(path, article(h, 2));
        EXPECT_TRUE(MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false, -1));
        return path;
    }
    // One whole reading of the folder: the rows' descriptions by file name.
    std::map<std::string, std::string> read(std::vector<std::unique_ptr<HeaderRow>> *keep = nullptr) {
        Host host;
        host.folder = folder;
        std::map<std::string, std::string> rows;
        {
            FolderReader reader(&host);
            reader.run();
            reader.postMessage(FolderReader::msgRead);
            for (int i = 0; i < 2500; ++i) {
                FolderReader::Item it;
                while (reader.get(&it)) {
                    std::unique_ptr<HeaderRow> row(it.item);
                    if (it.operation != FolderReader::opCreate || !row) continue;
                    EXPECT_TRUE(rows.emplace(row->data.filename, describe(*row)).second) << row->data.filename;
                    if (keep) keep->push_back(std::move(row));
                }
                if (host.stopped() && reader.queued() == 0) break;
                usleep(2000);
            }
            EXPECT_EQ(host.stopped(), 1);
        } // the reader's end waits for its cache writing
        return rows;
    }
    int64_t cached() {
        FolderCache c;
        return c.open(root()) ? c.count(folder) : -1;
    }
    std::string cacheFile() const { return root() + "/" + FolderCache::fileName; }
    std::string folder;
};

TEST_F(FolderCacheTest, ReopenAgreesWithTheFilesAfterOutsideChanges) {
    struct Case {
        const char *name;
        void (*change)(FolderCacheTest *t);
    };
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
             ASSERT_EQ(::rename((t->folder + "/VM000003.vmf").c_str(), (t->folder + "/VM000001.vmf").c_str()), 0);
         }},
        {"marked read",
         [](FolderCacheTest *t) { ASSERT_NE(MessageFile::setRead((t->folder + "/VM000001.vmf").c_str(), true), -1); }},
        {"type changed",
         [](FolderCacheTest *t) {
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
        FolderCache::uninstall(root());
        store("VM000001.vmf", "Alice", "Question");
        store("VM000002.vmf", "Bob", "Re: Question", "<VM000001.vmf@example.com>");
        store("VM000003.vmf", "Carol", "Re: Question", "<VM000001.vmf@example.com> <VM000002.vmf@example.com>");
        spit(folder + "/notes.txt", "not a message\n");
        std::map<std::string, std::string> first = read();
        ASSERT_EQ(first.size(), 3u);
        ASSERT_EQ(cached(), 3);
        usleep(20000); // a change time of its own, past the file system's clock step

        c.change(this);
        std::map<std::string, std::string> reopened = read();
        FolderCache::uninstall(root());
        std::map<std::string, std::string> fromFiles = read();
        EXPECT_EQ(reopened, fromFiles);
        // The cache now holds exactly the message files there are.
        size_t files = 0;
        for (const std::string &e : entries(folder)) files += e.size() > 4 && e.substr(e.size() - 4) == ".vmf";
        EXPECT_EQ(cached(), int64_t(files));
        std::map<std::string, std::string> again = read();
        EXPECT_EQ(again, fromFiles);
    }
}

TEST_F(FolderCacheTest, ARecordChangedWithinTheClockStepIsReadAgain) {
    FolderCache::settleSet(FolderCache::settleNs);
    struct Case {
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
    ASSERT_NE(MessageFile::setRead((folder + "/VM000001.vmf").c_str(), true), -1);
    std::map<std::string, std::string> reopened = read();
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_NE(reopened.begin()->second.find("|1|"), std::string::npos) << reopened.begin()->second;
}

TEST_F(FolderCacheTest, ATruncatedOrForeignCacheFileIsReplaced) {
    for (int i = 1; i <= 60; ++i) {
        char name[32];
        MessageFile::filename(name, (unsigned long)i, sizeof name);
        store(name, i % 2 ? "Alice" : "Bob", "Subject " + std::to_string(i) + std::string(200, 'x'));
    }
    const std::map<std::string, std::string> truth = read();
    ASSERT_EQ(truth.size(), 60u);
    ASSERT_GT(std::filesystem::file_size(cacheFile()), 8192u);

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
             std::filesystem::remove(f);
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open(f.c_str(), &db), SQLITE_OK);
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
        FolderCache check;
        ASSERT_TRUE(check.open(root()));
        EXPECT_FALSE(check.replaced()); // the reading left a sound cache behind
        EXPECT_EQ(check.count(folder), 60);
    }
}

TEST_F(FolderCacheTest, ThreadsAndOrderAreTheSameFromTheCache) {
    // A thread with a missing parent, a ghost root and a reply loop, named so
    // that the listing order differs from the date order.
    store("VM000009.vmf", "Root", "Question", "", 1);
    store("VM000003.vmf", "Reply", "Re: Question", "<VM000009.vmf@example.com> <gone@x>", 4);
    store("VM000001.vmf", "Reply", "Re: Question", "<VM000009.vmf@example.com> <VM000003.vmf@example.com>", 3);
    store("VM000005.vmf", "Orphan", "Re: Ghost", "<ghost@x>", 2);
    store("VM000002.vmf", "Orphan", "Re: Ghost", "<ghost@x> <VM000005.vmf@example.com>", 6);
    store("VM000007.vmf", "Loop", "Loop", "<VM000008.vmf@example.com>", 5);
    store("VM000008.vmf", "Loop", "Loop", "<VM000007.vmf@example.com>", 8);
    auto outline = [&] {
        std::vector<std::unique_ptr<HeaderRow>> rows;
        read(&rows);
        Threader threads;
        HeaderRows list;
        std::vector<HeaderRow *> batch;
        for (auto &r : rows) batch.push_back(r.get());
        threads.listMsgIDadd(&batch);
        threads.listThreadAdd(batch);
        for (HeaderRow *r : batch) list.addAt(r, list.count());
        EXPECT_TRUE(HeaderSort::readStop(&list, &threads));
        std::string s;
        for (HeaderRow *r : list.rows()) s += std::string(r->outlineLevel, ' ') + r->data.msgid + "\n";
        return s;
    };
    HeaderColumns::colDefaults();
    viewThreaded = true;
    const std::string fromFiles = outline();
    ASSERT_EQ(cached(), 7);
    EXPECT_EQ(outline(), fromFiles);
    EXPECT_EQ(fromFiles, "<VM000009.vmf@example.com>\n <VM000003.vmf@example.com>\n  <VM000001.vmf@example.com>\n"
                         "<VM000005.vmf@example.com>\n <VM000002.vmf@example.com>\n"
                         "<VM000007.vmf@example.com>\n <VM000008.vmf@example.com>\n");
}

} // namespace
