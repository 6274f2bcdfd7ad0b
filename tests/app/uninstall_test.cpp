// "/uninstall" removes the two file types, the Message-ID index and the folder row cache of the store
// the settings file names, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "files/file_types.h"
#include "files/message_id_index.h"
#include "settings/ini_file.h"
#include "settings/schema.h"
#include "storage/folder_cache.h"
#include "storage/message_file.h"

namespace {

// A file that can't be opened reads as an empty string, with no error, so callers that need the
// file check for it on their own.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Makes the parent directories first and replaces what the file held. The stream is a temporary,
// so it is flushed and closed when the statement ends and the program started later sees the whole
// text.
void spit(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
// lstat() looks at the name itself, so a symbolic link left behind counts as existing even when
// its target is gone.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(Uninstall, RemovesTheTypesAndTheIndexOfTheStoreOnly) {
    char t[] = "/tmp/vm-uninstall-XXXXXX";
    std::string dir = mkdtemp(t);
    // These come before the first use of Settings or FileTypes and are inherited by the program
    // that system() starts, so both sides work inside the temporary directory and not in the
    // user's own.
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    std::string store = dir + "/store", other = dir + "/VellomarkData";

    // A settings file naming a store that is not the default one.
    Settings::programDefaults(dir.c_str());
    std::filesystem::create_directories(dir + "/config");
    IniFile ini;
    std::string settings = dir + "/config/vellomark.ini";
    ASSERT_EQ(ini.writeDefault(programSections, (dir + "/config/vellomark").c_str()), DiskFile::OK);
    std::string text = slurp(settings);
    // Finding the line also proves that the default store is `other`; otherwise the test could not
    // tell the named store from the default one.
    size_t at = text.find("Path = " + other);
    ASSERT_NE(at, std::string::npos) << text;
    // 7 is the length of "Path = ", so the label and the old path are replaced as one piece.
    text.replace(at, 7 + other.size(), "Path = " + store);
    spit(settings, text);

    ASSERT_TRUE(IniFile::mimeInstall());
    ASSERT_TRUE(MessageFile::mimeInstall());
    // Both stores get a real index, so removal from the one can be told from survival in the
    // other.
    for (const std::string &root : {store, other}) {
        std::filesystem::create_directories(root);
        MessageIdIndex x;
        ASSERT_TRUE(x.open(root)) << x.errorText();
        ASSERT_TRUE(x.update(root + "/news/VM000001.vmf", 1, "<a@b>"));
        x.close();
    }
    {
        // The block ends the cache object's life before the program works on the same store.
        FolderCache rows;
        ASSERT_TRUE(rows.open(store));
        ASSERT_TRUE(rows.store(store + "/news", {{"VM000001.vmf", {1, 1, 1, 1}, "r"}}, {}));
    }
    const std::string keep[] = {
        store + "/news/killfile.txt",
        store + "/news/Servers/ISP/comp.a/VM999999.vmf",
        dir + "/data/mime/packages/other-text-x-foo.xml",
        other + "/" + MessageIdIndex::fileName,
        other + "/" + FolderCache::fileName,
        settings,
    };
    // Fills in just the missing ones: the settings file and the index in `other` keep the real
    // content made above.
    for (const std::string &k : keep)
        if (!exists(k)) spit(k, "x\n");
    std::string settingsBefore = slurp(settings);
    // Without these two checks the later EXPECT_FALSE lines would also pass for packages that were
    // never installed.
    ASSERT_TRUE(exists(FileTypes::packagePath("text/x-vellomark")));
    ASSERT_TRUE(exists(FileTypes::packagePath("text/x-initialization")));

    std::string cmd = std::string(VM_PROGRAM) + " /uninstall >/dev/null 2>&1";
    int status = system(cmd.c_str());
    // system() returns a wait status, not an exit code, and WEXITSTATUS means something just when
    // the program ended by itself.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_FALSE(exists(FileTypes::packagePath("text/x-vellomark")));
    EXPECT_FALSE(exists(FileTypes::packagePath("text/x-initialization")));
    std::string icons = dir + "/data/icons/hicolor/scalable/mimetypes/";
    EXPECT_FALSE(exists(icons + FileTypes::iconFileName("text/x-vellomark")));
    EXPECT_FALSE(exists(icons + FileTypes::iconFileName("text/x-initialization")));
    // A database in SQLite's write-ahead mode may have these two companions beside it, and they
    // have to go with it.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        EXPECT_FALSE(exists(store + "/" + MessageIdIndex::fileName + suffix)) << suffix;
        EXPECT_FALSE(exists(store + "/" + FolderCache::fileName + suffix)) << suffix;
    }
    for (const std::string &k : keep) EXPECT_TRUE(exists(k)) << k;
    // Existence alone would not notice a settings file that was rewritten.
    EXPECT_EQ(slurp(settings), settingsBefore) << "the settings file is only read";

    std::filesystem::remove_all(dir);
}

} // namespace
