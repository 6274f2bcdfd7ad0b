// Message files in one newsgroup: how fast downloaded articles are stored with
// their attributes (written to the temporary message file, given their thirteen
// attributes, moved into the group), how fast their attribute records are read
// back, and what one message costs on disk, data, attributes and directory entry
// together. 100,000 files; --quick: 5,000.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/alert.h"
#include "base/text.h"
#include "base/thread.h"
#include "bench_home.h"
#include "message/header_block.h"
#include "settings/schema.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Stores generated articles through the same steps a download takes, then reads every attribute
// record back and adds up the disk blocks used. Each article goes through one shared temporary
// file: StorageTree::messageCreate opens it, the lines are written and parsed into a HeaderBlock,
// MessageFile::attrCreate attaches the attributes, and messageMove puts it into the group. These
// steps must stay in that order for one article at a time. The first failure sets rc, which skips
// the remaining work but still lets the cleanup at the end run.
double seconds(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

std::string scratch() { return benchhome::scratch("storage"); }

// A header as a server sends it, and a short body: about 1.3 KB.
std::vector<std::string> articleLines(long n) {
    char id[80], ref[80];
    snprintf(id, sizeof id, "Message-ID: <bench.%ld@news.example.org>", n);
    // Points to an earlier article, so the references form a tree: article 7 refers to 3. Article
    // 0 refers to itself.
    snprintf(ref, sizeof ref, "References: <bench.%ld@news.example.org>", n / 2);
    std::vector<std::string> lines = {
        "Path: news.example.org!not-for-mail",
        "From: Benchmark Poster <poster@example.org>",
        "Newsgroups: alt.test.bench",
        "Subject: Re: A question about storing many articles, part " + std::to_string(n % 97),
        "Date: Wed, 07 Mar 2001 16:05:00 +0000",
        "Organization: Example Organisation",
        "Lines: 20",
        id,
        ref,
        "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=ISO-8859-1",
        "Content-Transfer-Encoding: 8bit",
        "",
    };
    // Twenty lines, to agree with the Lines header above and the 20 given to attrCreate.
    for (int i = 0; i < 20; ++i) lines.push_back("A line of body text that is about as long as a usual line of news.");
    return lines;
}

void quiet(const std::string &text) { fprintf(stderr, "alert: %s\n", text.c_str()); }

} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    const long files = quick ? 5000 : 100000;
    std::string dir = scratch();
    if (dir.empty()) return 1;
    Alert::install({quiet, nullptr, nullptr});
    // Set, like storagePath below, before the storage starts, so that the benchmark works inside
    // its scratch directory.
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    Text::copy(storagePath, dir + "/root", sizeof storagePath);
    Thread::start();
    int rc = 0;
    if (!StorageTree::instance().start()) {
        fprintf(stderr, "storage did not start\n");
        rc = 1;
    }
    StorageTree::Node server;
    StorageTree::serverDefault(&server);
    // A group of -1 stands for any failure so far and keeps the next line from creating a
    // newsgroup without a server.
    long long group = rc ? -1 : StorageTree::instance().serverCreate(&server);
    if (group != -1) group = StorageTree::instance().groupCreate(group, "alt.test.bench", DOWNLOAD_BODIES);
    if (!rc && group == -1) {
        fprintf(stderr, "no newsgroup\n");
        rc = 1;
    }

    if (!rc) {
        // Asked for once, outside the clock, as all articles pass through the same temporary path.
        const std::string temp = StoragePaths::pathMessageTemp();
        SteadyClock::time_point t0 = SteadyClock::now();
        for (long n = 0; n < files && !rc; ++n) {
            // As a download does: the header is parsed while it arrives.
            std::vector<std::string> lines = articleLines(n);
            HeaderBlock header;
            TextFile file;
            if (!StorageTree::instance().messageCreate(&file)) rc = 1;
            bool inHeader = true;
            for (const std::string &l : lines) {
                // The first empty line ends the header. It is still written to the file, like
                // every line after it, but is not added to the header block.
                if (inHeader && l.empty()) {
                    header.end();
                    inHeader = false;
                } else if (inHeader) {
                    header.add(l);
                }
                if (!rc && file.write(l.c_str()) != DiskFile::OK) rc = 1;
            }
            // Closed before the attributes are set and the file is moved, so that its text is
            // complete by then.
            file.close();
            if (!rc &&
                !MessageFile::attrCreate(temp.c_str(), typeNews, &header, Charset::ISO_8859_1, false, 20, false, -1))
                rc = 1;
            if (!rc && !StorageTree::instance().messageMove(group, false)) rc = 1;
            if (rc) fprintf(stderr, "storing article %ld failed\n", n);
        }
        double created = seconds(t0);

        StorageTree::Node g;
        StorageTree::instance().nodeRead(&g, group);
        std::vector<std::string> paths;
        for (auto &e : fs::directory_iterator(g.path)) paths.push_back(e.path().string());
        // Each article must have become a file of its own; a name used twice would leave fewer
        // entries than articles.
        if (!rc && long(paths.size()) != files) {
            fprintf(stderr, "%zu files in the group, %ld expected\n", paths.size(), files);
            rc = 1;
        }
        // Cold reads would measure the disk, not this code: the files were just written.
        SteadyClock::time_point t1 = SteadyClock::now();
        long unread = 0;
        for (const std::string &p : paths) {
            MessageFile::Data d;
            if (!MessageFile::fileData(&d, p.c_str())) {
                fprintf(stderr, "reading %s failed\n", p.c_str());
                rc = 1;
                break;
            }
            // Every article was stored as unread, so the sum must equal the number of files. This
            // shows that the loop really got the attribute values back and did not just open
            // files.
            unread += !d.read;
            MessageFile::fileFree(&d);
        }
        double read = seconds(t1);
        if (!rc && unread != files) {
            fprintf(stderr, "%ld unread, %ld expected\n", unread, files);
            rc = 1;
        }

        unsigned long long bytes = 0;
        struct stat st;
        // Counts allocated space, which st_blocks gives in units of 512 bytes, and not the length:
        // a 1.3 KB article in one 4 KB block has 8 units and counts as 4,096 bytes.
        for (const std::string &p : paths)
            if (lstat(p.c_str(), &st) == 0) bytes += (unsigned long long)st.st_blocks * 512;
        // The directory's own blocks hold the entries, so they are shared out over the messages
        // too.
        if (lstat(g.path, &st) == 0) bytes += (unsigned long long)st.st_blocks * 512;
        if (!rc) {
            printf("create_files: %.0f files/s\n", files / created);
            printf("read_attributes: %.0f files/s\n", files / read);
            printf("storage_per_message: %.0f bytes\n", double(bytes) / double(files));
        }
    }
    StorageTree::instance().stop();
    Thread::stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
