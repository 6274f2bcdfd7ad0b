/*
 * Runs the program's own setting tables through whole files in the test's folder. Program settings
 * live in global variables that programDefaults sets and the program file is read into; server
 * settings live in a ServerSettings record handed to each call. Many program tests write a fresh
 * file, change its text with setKey or dropLines, read it again and compare variables, result code
 * and alerts. The later tests cover access modes, keeping the password out of alerts, and reading
 * from the backup when the file itself is broken.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/host_name.h"
#include "files/file_replace.h"
#include "files/file_types.h"
#include "files/paths.h"
#include "settings/schema.h"
#include "settings/storage_settings.h"
#include "settings_fixture.h"

using namespace settingstest;

namespace {

// One day in microseconds, the unit the time settings are held in: 24 * 60 * 60 * 1000000.
constexpr long long DAY = 86400000000LL;

// Shared by the tests of the program file and of the server files. It keeps the program file's
// path in two forms: `stem` for the calls that add the ending themselves, and `ini` for looking at
// the file directly.
class Schema : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // A fixed home directory makes the default paths the same on every machine, so tests can
        // compare with "/home/tester/VellomarkData".
        Settings::programDefaults("/home/tester");
        stem = path("vellomark");
        ini = stem + ".ini";
    }
    void TearDown() override {
        // The settings are globals, so the defaults are put back before the next test, which may
        // belong to another fixture.
        Settings::programDefaults();
        SettingsTest::TearDown();
    }
    // Writes the program file from the current values of the variables and returns its text. Any
    // earlier file at that path is replaced, so a test that wants the defaults calls this before
    // changing variables.
    std::string fresh() {
        IniFile f;
        EXPECT_EQ(f.writeDefault(programSections, stem.c_str()), DiskFile::OK);
        return slurp(ini);
    }
    // Uses a new reader for each call. The values land in the globals and the problems in
    // alerts().
    DiskFile::Error readProgram() {
        IniFile r;
        return r.read(programSections, stem.c_str());
    }
    std::string stem, ini;
};

// The file with the value of `key` replaced (the line keeps its comment).
std::string setKey(const std::string &text, const std::string &key, const std::string &value) {
    std::string out;
    bool done = false;
    for (const std::string &l : lines(text)) {
        if (!done && l.rfind(key + " = ", 0) == 0) {
            size_t semi = l.find(';');
            out += key + " = " + value + (semi == std::string::npos ? "" : " " + l.substr(semi)) + "\n";
            done = true;
        } else {
            out += l + "\n";
        }
    }
    EXPECT_TRUE(done) << key;
    return out;
}

// Returns the text without the lines for which `drop` is true, each remaining line ending in a
// line feed.
std::string dropLines(const std::string &text, const std::function<bool(const std::string &)> &drop) {
    std::string out;
    for (const std::string &l : lines(text))
        if (!drop(l)) out += l + "\n";
    return out;
}

// Finds the first line of the key and strips the comment and the padding before it. A missing key
// gives "<missing>", so that it differs from a key with an empty value. The first semicolon ends
// the value, so this suits plain values, not quoted ones.
std::string valueOf(const std::string &text, const std::string &key) {
    for (const std::string &l : lines(text))
        if (l.rfind(key + " = ", 0) == 0) {
            std::string v = l.substr(key.size() + 3);
            size_t semi = v.find(';');
            if (semi != std::string::npos) v.resize(semi);
            while (!v.empty() && v.back() == ' ') v.pop_back();
            return v;
        }
    return "<missing>";
}

std::string pad39(std::string s) {
    if (s.size() < 39) s.append(39 - s.size(), ' ');
    return s;
}

} // namespace

TEST_F(Schema, FreshProgramFileListsSectionsAndColumnGroupsInOrder) {
    std::string text = fresh();
    std::vector<std::string> l = lines(text);
    ASSERT_GT(l.size(), 3u);
    EXPECT_EQ(l[0], "; " + std::string(Paths::instance().progName()) + " initialization file");
    EXPECT_EQ(l[1].rfind("; Created ", 0), 0u);

    std::vector<std::string> sections;
    std::vector<std::string> viewKeys;
    std::string current;
    // Starts at index 2, past the two opening comments, which also keeps the look at the line
    // before a header within the vector.
    for (size_t i = 2; i < l.size(); ++i) {
        if (!l[i].empty() && l[i][0] == '[') {
            // For "[View]" the closing bracket is at index 5, so 4 characters are taken from index
            // 1.
            current = l[i].substr(1, l[i].find(']') - 1);
            sections.push_back(current);
            EXPECT_EQ(l[i - 1], "") << current; // an empty line before each header
        } else if (current == "View" && !l[i].empty()) {
            viewKeys.push_back(l[i].substr(0, l[i].find(' ')));
        }
    }
    EXPECT_EQ(sections, (std::vector<std::string>{"Storage", "Signature", "Message", "Killfile", "WindowPosition",
                                                  "EditWindow", "ProgressWindow", "View", "Colors"}));
    std::vector<std::string> expectKeys = {"AllowHTML", "ShowMessageHeaders", "ShowReadMessages", "Threaded",
                                           "ThreadExpanded"};
    // Instances are written group by group: all seven keys of column 0001 come before those of
    // 0002. With five keys before and two after, View has 5 + 11 * 7 + 2 = 84 keys.
    for (int i = 1; i <= 11; ++i)
        for (const char *k : {"ColumnLabel", "ColumnDisplay", "ColumnMessage", "ColumnPosition", "ColumnWidth",
                              "ColumnSort", "ColumnSortForward"}) {
            char n[8];
            snprintf(n, sizeof n, "%04d", i);
            expectKeys.push_back(std::string(k) + n);
        }
    expectKeys.push_back("ThreadBySubject");
    expectKeys.push_back("FoldPostings");
    EXPECT_EQ(viewKeys, expectKeys);

    for (const std::string &line : {
             pad39("[Storage]") + ";News message settings",
             pad39("Path = /home/tester/VellomarkData") + ";Directory for data",
             pad39("SavePath = /home/tester") + ";Where binary attachments are saved",
             pad39("Filename = /home/tester/sig.txt") + ";Filename for signature file",
             pad39("DownloadDefault = HeadersOnly") + ";Default for newly created newsgroups",
             pad39("RemoveTime = 180 days") + ";Time in the killfile before removal",
             pad39("Right = -1.00") + ";Window right side",
             pad39("InputFocus = Message") + ";View that has input focus",
             pad39("Delay = 2 seconds") + ";Time before window closes itself",
             pad39("ColumnLabel0001 = Subject") + ";Header column label 0001",
             pad39("ColumnSort0006 = 1") + ";Header column sort order 0006",
             pad39("ColumnWidth0009 = 35") + ";Header column width 0009",
             pad39("ViewHighlight = 000 000 229") + ";Highlighted view color",
             pad39("UrlRTSP = 255 102 020") + ";RTSP URL highlight",
         })
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line;
}

TEST_F(Schema, FreshFileReadsBackIntoEveryVariable) {
    // The file holds the defaults, so after the variables are spoiled below, the right values can
    // come from nowhere but the read.
    fresh();
    // Scribble over a sample of every kind of variable, then read.
    storagePath[0] = 0;
    storageDownloadDefault = 3;
    killfileRemoveTime = 1;
    windowFrame = {5, 5, 5, 5};
    progressTab = 2;
    viewThreaded = false;
    memset(columnSettings, 0, sizeof columnSettings);
    memset(colorSettings, 0, sizeof colorSettings);
    // Every key is present and valid here, so the read must succeed without an alert.
    EXPECT_EQ(readProgram(), DiskFile::OK);
    EXPECT_TRUE(alerts().empty());
    EXPECT_STREQ(storagePath, "/home/tester/VellomarkData");
    EXPECT_EQ(storageDownloadDefault, 2u);
    EXPECT_EQ(killfileRemoveTime, 180 * DAY);
    EXPECT_EQ(windowFrame.right, -1.0f);
    EXPECT_EQ(progressTab, 0u);
    EXPECT_TRUE(viewThreaded);
    EXPECT_STREQ(columnSettings[9].label, "Charset");
    EXPECT_EQ(columnSettings[5].sort, 1);
    // Index 8 is the instance written as ColumnPosition0009: the keys count from 1, the array from
    // 0.
    EXPECT_EQ(columnSettings[8].position, 338);
    EXPECT_TRUE(columnSettings[3].message);
    Field::Rgb link = colorSettings[16];
    EXPECT_EQ(link.red, 255);
    EXPECT_EQ(link.green, 102);
    EXPECT_EQ(link.blue, 20);
    // The file holds three numbers for a color, as in "255 102 020"; alpha is filled in as fully
    // opaque.
    EXPECT_EQ(link.alpha, 255);
    EXPECT_EQ(colorSettings[5].red, 186); // TransferBackground sits at place 5
}

TEST_F(Schema, EightColumnGroupsReadSevenDoNot) {
    std::string text = fresh();
    // True for a line of the given column group: the key, up to the first space, starts with
    // "Column" and ends in the four digits. "ColumnWidth0009" matches "0009".
    auto group = [](const std::string &l, const char *n) {
        std::string k = l.substr(0, l.find(' '));
        return k.rfind("Column", 0) == 0 && k.size() > 4 && k.compare(k.size() - 4, 4, n) == 0;
    };
    spit(ini, dropLines(text, [&](const std::string &l) { return group(l, "0009") || group(l, "0010"); }));
    // A marker that no default would supply, to show that the read does not touch instances
    // missing from the file.
    columnSettings[8].width = 99;
    EXPECT_EQ(readProgram(), DiskFile::OK);
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(columnSettings[8].width, 99); // missing and not required: untouched

    // Now the eighth group is gone as well, and the first eight are required. All seven of its
    // keys are missing, but the alert has four slots, so it ends with ColumnPosition0008.
    spit(ini, dropLines(text, [&](const std::string &l) {
             return group(l, "0008") || group(l, "0009") || group(l, "0010");
         }));
    EXPECT_EQ(readProgram(), DiskFile::CONTENTS_INVALID);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0], std::string(Paths::instance().progName()) +
                               " initialization file problem\nFilename: " + ini +
                               "\n\n"
                               "[View] item 'ColumnLabel0008' is required and was not found\n\n"
                               "[View] item 'ColumnDisplay0008' is required and was not found\n\n"
                               "[View] item 'ColumnMessage0008' is required and was not found\n\n"
                               "[View] item 'ColumnPosition0008' is required and was not found\n");
}

// Each row puts one value into an otherwise good file. `holds` looks at the variable afterwards,
// and for a refused value it expects zero or empty text. `writtenBack` is the form a save gives
// the value, or null where that is not checked.
TEST_F(Schema, ValueEdgeCases) {
    const std::string text = fresh();
    struct {
        const char *key;
        const char *value;
        bool valid;
        std::function<bool()> holds; // the variable after reading
        const char *writtenBack;
    } rows[] = {
        {"DownloadDefault", "2", true, [] { return storageDownloadDefault == 2; }, "HeadersOnly"},
        {"DownloadDefault", "headersonly", true, [] { return storageDownloadDefault == 2; }, "HeadersOnly"},
        {"DownloadDefault", "HeadersAndBodies", true, [] { return storageDownloadDefault == 3; }, nullptr},
        {"DownloadDefault", "0", false, [] { return storageDownloadDefault == 0; }, nullptr},
        {"DownloadDefault", "[Unknown]", false, [] { return storageDownloadDefault == 0; }, nullptr},
        {"TransferLogging", "Transfers", true, [] { return storageTransferLogging == 2; }, "ActionsAndTransfers"},
        {"TransferLogging", "actions", true, [] { return storageTransferLogging == 1; }, "ActionsOnly"},
        {"TransferLogging", "3", false, [] { return storageTransferLogging == 0; }, nullptr},
        {"RemoveTime", "26 weeks", true, [] { return killfileRemoveTime == 182 * DAY; }, "26 weeks"},
        {"RemoveTime", "11 years", false, [] { return killfileRemoveTime == 0; }, nullptr},
        {"RemoveTime", "3651 days", false, [] { return killfileRemoveTime == 0; }, nullptr},
        {"ColumnWidth0003", "20", false, [] { return columnSettings[2].width == 0; }, nullptr},
        {"ColumnWidth0003", "30", true, [] { return columnSettings[2].width == 30; }, "30"},
        {"Threaded", "ENABLED", true, [] { return viewThreaded; }, "Yes"},
        {"LineLength", "49", false, [] { return messageLineLength == 0; }, nullptr},
        {"InputFocus", "headers", true, [] { return windowInputFocus == 2; }, "Headers"},
        {"Delay", "31 seconds", false, [] { return transferWinDelay == 0; }, nullptr},
        {"Path", "/x", false, [] { return storagePath[0] == 0; }, nullptr},
        {"ViewHighlight", "0 0 229", true, [] { return colorSettings[8].blue == 229 && colorSettings[8].alpha == 255; },
         "000 000 229"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.key) + " = " + r.value);
        // Without the reset, a value read by an earlier row could satisfy a later one.
        Settings::programDefaults("/home/tester");
        alerts().clear();
        // Each row reads its own file alone, without the backup the write-back leaves.
        unlink((stem + ".bak").c_str());
        spit(ini, setKey(text, r.key, r.value));
        DiskFile::Error got = readProgram();
        EXPECT_EQ(got, r.valid ? DiskFile::OK : DiskFile::CONTENTS_INVALID);
        // A valid row must stay silent and a refused one raises exactly one alert.
        EXPECT_EQ(alerts().size(), r.valid ? 0u : 1u);
        if (!r.valid && !alerts().empty()) {
            EXPECT_NE(alerts()[0].find("is set to an invalid value"), std::string::npos);
        }
        EXPECT_TRUE(r.holds());
        // The variable just read is saved into the same file. Only the canonical spelling matters
        // here, so valueOf drops the comment and padding.
        if (r.writtenBack) {
            IniFile w;
            EXPECT_EQ(w.write(programSections, stem.c_str()), DiskFile::OK);
            EXPECT_EQ(valueOf(slurp(ini), r.key), r.writtenBack);
        }
    }
}

TEST_F(Schema, DamagedFileGivesAlertAndStaysByteIdentical) {
    const std::string good = fresh();
    std::string binaryBroken, binaryFlat;
    // 37 is odd, so the low byte passes through all 256 values every 256 steps. Line feeds
    // therefore turn up regularly, and no line grows past 255 bytes.
    for (int i = 0; i < 4096; ++i) binaryBroken += char((i * 37 + 11) & 0xFF);
    for (int i = 0; i < 4096; ++i) {
        char c = char((i * 53 + 7) & 0xFF);
        // Both line end characters become zero bytes, which leaves 4096 bytes without a single
        // line break, and the read stops at the length limit.
        binaryFlat += (c == '\n' || c == '\r') ? '\0' : c;
    }
    struct {
        const char *what;
        std::string content;
        unsigned mode;
        const char *problem;
    } rows[] = {
        {"binary with line breaks", binaryBroken, 0644, "is required and was not found"},
        {"binary without line breaks", binaryFlat, 0644,
         "Couldn't read file: Line longer than fileLineMax chars, file may contain binary data"},
        {"a 5,000-character line", setKey(good, "TextFontFamily", std::string(5000, 'x')), 0644,
         "Couldn't read file: Line longer than fileLineMax chars, file may contain binary data"},
        {"truncated", good.substr(0, good.size() * 3 / 5), 0644, "is required and was not found"},
        {"unreadable", good, 0000, "Couldn't open file: File access denied"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        alerts().clear();
        spit(ini, r.content);
        // The mode is set after the content is written, because mode 0000 would stand in the way
        // of writing.
        chmod(ini.c_str(), r.mode);
        // The rows fail for different reasons, so the exact code is left open and the alert's text
        // tells them apart.
        EXPECT_NE(readProgram(), DiskFile::OK);
        ASSERT_EQ(alerts().size(), 1u);
        EXPECT_EQ(alerts()[0].rfind(std::string(Paths::instance().progName()) +
                                        " initialization file problem\nFilename: " + ini + "\n\n",
                                    0),
                  0u);
        EXPECT_NE(alerts()[0].find(r.problem), std::string::npos) << alerts()[0];
        // Makes the unreadable file readable again, so that its bytes can be compared.
        chmod(ini.c_str(), 0644);
        EXPECT_EQ(slurp(ini), r.content);
    }
}

// The maximum for articles or headers applies only while the limit is switched on, and a number of
// 0 means no limit: with 0 articles and 5 headers the answers are noLimit and 5.
TEST_F(Schema, StorageSettingsAccessors) {
    struct {
        bool limit;
        uint32_t articles, headers;
        uint32_t maxArticles, maxHeaders;
    } rows[] = {
        {true, 200, 150, 200, 150},
        {true, 0, 5, StorageSettings::noLimit, 5},
        {false, 200, 200, StorageSettings::noLimit, StorageSettings::noLimit},
    };
    for (const auto &r : rows) {
        storageDownloadLimit = r.limit;
        storageDownloadArticles = r.articles;
        storageDownloadHeaders = r.headers;
        EXPECT_EQ(StorageSettings::downloadMax(true), r.maxArticles);
        EXPECT_EQ(StorageSettings::downloadMax(false), r.maxHeaders);
    }
    char buf[301];
    // All trailing slashes are dropped, except that the root itself stays "/" instead of becoming
    // empty.
    Text::copy(storagePath, "/data/news//", sizeof storagePath);
    EXPECT_STREQ(StorageSettings::pathRoot(buf, sizeof buf), "/data/news");
    Text::copy(storagePath, "/", sizeof storagePath);
    EXPECT_STREQ(StorageSettings::pathRoot(buf, sizeof buf), "/");

    StorageSettings::savePathSet("/srv/files///");
    EXPECT_STREQ(StorageSettings::savePathGet(buf, sizeof buf), "/srv/files");
    // An empty path is refused and the former one stays.
    StorageSettings::savePathSet("");
    EXPECT_STREQ(StorageSettings::savePathGet(buf, sizeof buf), "/srv/files");
    // 301 characters are cut to 250, the most the variable keeps.
    StorageSettings::savePathSet(("/" + std::string(300, 'a')).c_str());
    EXPECT_EQ(strlen(storageSavePath), 250u);

    StorageSettings::downloadSet(3);
    EXPECT_EQ(StorageSettings::downloadGet(), 3u);
    // 0 is not a valid choice, so the earlier 3 survives.
    StorageSettings::downloadSet(0);
    EXPECT_EQ(StorageSettings::downloadGet(), 3u);

    bool reply = true;
    // Without a signature file the reply flag is set as well: it goes in as true and must come out
    // false.
    EXPECT_EQ(StorageSettings::sigFile(&reply), nullptr); // disabled by default
    EXPECT_FALSE(reply);
    sigEnabled = true;
    sigReply = true;
    EXPECT_STREQ(StorageSettings::sigFile(&reply), "/home/tester/sig.txt");
    EXPECT_TRUE(reply);
    // An enabled signature without a file name switches itself off: the call returns null and
    // clears both settings.
    sigFilename[0] = 0;
    EXPECT_EQ(StorageSettings::sigFile(&reply), nullptr);
    EXPECT_FALSE(sigEnabled);
    EXPECT_FALSE(sigReply);
}

// ---- server files ---------------------------------------------------------------

TEST_F(Schema, NewServerFileIsPrivateAndReadsBack) {
    ServerSettings s;
    Settings::serverDefault(&s);
    EXPECT_TRUE(HostName::check(s.host));
    // Server files also take a path without the ending; ".ini" and ".bak" are added.
    std::string srv = path("Server");
    EXPECT_EQ(Settings::serverWriteDefault(&s, srv.c_str()), DiskFile::OK);
    // The file contains the account's password, so nobody but the owner may read or write it.
    EXPECT_EQ(modeOf(srv + ".ini"), 0600u);
    std::string text = slurp(srv + ".ini");
    EXPECT_NE(text.find("\n" + pad39("Hostname = news.example.invalid") + ";Server DNS name or TCP/IP address\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n" + pad39("Timeout = 2 minutes") + ";Max time to wait for server reply\n"),
              std::string::npos);

    // Zeroed, so that the values below must come from the file and not from the record that was
    // written.
    ServerSettings t{};
    EXPECT_EQ(Settings::serverRead(&t, srv.c_str()), DiskFile::OK);
    EXPECT_STREQ(t.host, s.host);
    // New accounts are encrypted from the start, on the TLS port.
    EXPECT_EQ(t.port, 563);
    EXPECT_EQ(t.security, SECURITY_TLS);
    EXPECT_STREQ(t.trusted, "");
    EXPECT_NE(text.find("\n" + pad39("Security = TLS")), std::string::npos) << text;
    // "2 minutes" in microseconds.
    EXPECT_EQ(t.timeout, 120000000);
    EXPECT_STREQ(t.postName, "Your Name Here");
    EXPECT_STREQ(t.postMail, s.postMail);
    EXPECT_STREQ(t.postOrg, "Your Organization Here");
    EXPECT_FALSE(t.login);
    EXPECT_STREQ(t.username, "username");
    EXPECT_STREQ(t.password, "sesamoid");
    EXPECT_TRUE(alerts().empty());
    // That starting password is a setting of the program file, not of the code.
    Text::copy(messageServerPassword, "changed", sizeof messageServerPassword);
    ServerSettings u;
    Settings::serverDefault(&u);
    EXPECT_STREQ(u.password, "changed");
    // Resets the changed global, which also shows what the default is.
    Settings::programDefaults();
    EXPECT_STREQ(messageServerPassword, "sesamoid");

    // A second fresh write keeps the old file as a private backup, even when
    // the user had widened its mode; an update narrows a widened file again.
    chmod((srv + ".ini").c_str(), 0644);
    EXPECT_EQ(Settings::serverWriteDefault(&s, srv.c_str()), DiskFile::OK);
    EXPECT_EQ(modeOf(srv + ".bak"), 0600u);
    EXPECT_EQ(modeOf(srv + ".ini"), 0600u);
    chmod((srv + ".ini").c_str(), 0644);
    Text::copy(s.password, "new secret", sizeof s.password);
    // An update changes values in the existing file, and its mode is narrowed in the same step.
    EXPECT_EQ(Settings::serverWrite(&s, srv.c_str()), DiskFile::OK);
    EXPECT_EQ(modeOf(srv + ".ini"), 0600u);
    EXPECT_EQ(valueOf(slurp(srv + ".ini"), "Password"), "new secret");
    // Narrowing keeps the owner's own bits: a read-only file is not made
    // writable, so the update is refused.
    chmod((srv + ".ini").c_str(), 0440);
    EXPECT_EQ(Settings::serverWrite(&s, srv.c_str()), DiskFile::ACCESS_DENIED);
    // 0440 has lost the group's bit, and the owner's part is still read-only. The update was
    // refused, yet the narrowing remains.
    EXPECT_EQ(modeOf(srv + ".ini"), 0400u);
    ASSERT_EQ(alerts().size(), 1u);
    // The record held a new password when the write failed, and the alert must not repeat it.
    EXPECT_EQ(alerts()[0].find("new secret"), std::string::npos);
    // An empty path is refused before any file is looked for.
    EXPECT_EQ(Settings::serverRead(&t, ""), DiskFile::PATH_INVALID);
    // The engine leaves the section unbound afterwards.
    EXPECT_EQ(serverSect.items[0].variable, nullptr);
}

// Defaults are taken without checks: each must pass its own row's limits and
// check, and read back as what a fresh file writes.
TEST_F(Schema, EveryDefaultPassesItsOwnRow) {
    // Converts a row's default text with that row's own type, names, limits and check, as a read
    // would. If `held` is given, the result must equal the bytes the defaults put into the
    // variable.
    auto passes = [](const SettingEntry &e, const char *text, const void *held) {
        std::string value = text;
        // Repeats the replacement of a leading "~" by the home directory given in SetUp, so "~/x"
        // becomes "/home/tester/x". A "~" elsewhere is left alone.
        if (value == "~" || value.rfind("~/", 0) == 0) value = "/home/tester" + value.substr(1);
        // The buffer starts out zeroed. The comparison below runs over the full size, so for texts
        // the bytes after the terminator count too.
        std::vector<char> loaded(e.item->size + 1);
        int r = Field::convert(e.row->type, loaded.data(), Field::typeString, value.c_str(), e.item->size,
                               value.size() + 1, e.row->names, e.row->minimum, e.row->maximum, e.item->check);
        // The product gives the expected result: resultEmpty for an empty text, otherwise 0.
        EXPECT_EQ(r, Field::resultEmpty * value.empty()) << e.row->key << " = '" << text << "'";
        if (held) {
            EXPECT_EQ(memcmp(loaded.data(), held, e.item->size), 0) << e.row->key;
        }
    };
    for (const SettingEntry &e : Settings::programSettings())
        if (e.row->fresh) passes(e, e.row->fresh, e.item->variable);
    ServerSettings s;
    Settings::serverDefault(&s);
    for (const SettingEntry &e : Settings::serverSettings()) {
        // Server rows have no variable of their own; the member is found by adding the row's
        // offset to the record's address.
        if (e.row->fresh) passes(e, e.row->fresh, (const char *)&s + e.offset);
        // The value a row uses for files that lack its key has to be valid as well. The record
        // holds the fresh value, so there are no bytes to compare with.
        if (e.row->older) passes(e, e.row->older, nullptr);
    }
}

// Comparing and copying go by the rows: each member counts, and a copied text
// is cut to its size and terminated.
TEST_F(Schema, ServerRecordsCompareAndCopyByTheirRows) {
    ServerSettings a;
    Settings::serverDefault(&a);
    // Flipping the lowest bit of a member's first byte changes just that member, so a row that the
    // comparison skipped would fail under its own key.
    for (const SettingEntry &e : Settings::serverSettings()) {
        ServerSettings b = a;
        ((unsigned char *)&b)[e.offset] ^= 1;
        EXPECT_FALSE(Settings::serverSame(a, b)) << e.row->key;
        ServerSettings c;
        // Filled with a pattern, so that a member the copy leaves out cannot match by chance.
        memset(&c, 0x55, sizeof c);
        Settings::serverCopy(&c, b);
        EXPECT_TRUE(Settings::serverSame(b, c)) << e.row->key;
    }
    ServerSettings full;
    Settings::serverDefault(&full);
    // Fills the host name to its last byte, without a terminator. The copy must stop one byte
    // short and end the text, and the members after it must arrive intact.
    memset(full.host, 'h', sizeof full.host);
    ServerSettings cut;
    Settings::serverCopy(&cut, full);
    EXPECT_EQ(strlen(cut.host), sizeof cut.host - 1);
    EXPECT_STREQ(cut.postName, "Your Name Here");
}

// Login = Yes holds only with both a user name and a password. If either is empty, the login is
// switched off, yet the read still counts as clean.
TEST_F(Schema, LoginNeedsUserNameAndPassword) {
    struct {
        const char *username, *password;
        bool login;
    } rows[] = {
        {"fred", "", false},
        {"", "secret", false},
        {"fred", "secret", true},
    };
    std::string srv = path("Server");
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.username) + "/" + r.password);
        spit(srv + ".ini", std::string("[Server]\nHostname = news.example.invalid\nPort = 119\nTimeout = 2 minutes\n"
                                       "PostName = Fred\nPostMail = fred@example.invalid\nLogin = Yes\n"
                                       "Username = ") +
                               r.username + "\nPassword = " + r.password + "\n");
        ServerSettings s{};
        EXPECT_EQ(Settings::serverRead(&s, srv.c_str()), DiskFile::OK);
        EXPECT_EQ(s.login, r.login);
    }
}

// A file of an older version has no Security key: it keeps connecting as it did.
TEST_F(Schema, SecurityAndTrustedCertificateKeys) {
    const std::string base = "[Server]\nHostname = ::1\nPort = 8119\nTimeout = 2 minutes\nPostName = Fred\n"
                             "PostMail = fred@example.invalid\nLogin = No\n";
    // 32 pairs of hex digits joined by colons. A shorter one, such as "AB:CD" below, is refused.
    const std::string print = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:"
                              "23:45:67:89";
    struct {
        std::string extra;
        DiskFile::Error result;
        uint32_t security;
        std::string trusted;
    } rows[] = {
        {"", DiskFile::OK, SECURITY_NONE, ""},
        {"Security = STARTTLS\n", DiskFile::OK, SECURITY_STARTTLS, ""},
        {"Security = tls\nTrustedCertificate = " + print + "\n", DiskFile::OK, SECURITY_TLS, print},
        {"Security = SSL\n", DiskFile::CONTENTS_INVALID, SECURITY_NONE, ""},
        {"TrustedCertificate = AB:CD\n", DiskFile::CONTENTS_INVALID, SECURITY_NONE, ""},
    };
    std::string srv = path("Server");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.extra);
        spit(srv + ".ini", base + r.extra);
        ServerSettings s;
        // With every byte set, a missing key shows whether the read fills in its value: security
        // must become SECURITY_NONE and the certificate text empty, not remain as they were.
        memset(&s, 0x55, sizeof s);
        EXPECT_EQ(Settings::serverRead(&s, srv.c_str()), r.result);
        // Cleared for each row, as the refused ones leave an alert behind.
        alerts().clear();
        if (r.result != DiskFile::OK) continue;
        EXPECT_STREQ(s.host, "::1");
        EXPECT_EQ(s.port, 8119);
        EXPECT_EQ(s.security, r.security);
        EXPECT_EQ(std::string(s.trusted), r.trusted);
    }
    // Both keys are written back and read again.
    ServerSettings s;
    Settings::serverDefault(&s);
    // Differs from the TLS of a new account, so reading back a default would not pass.
    s.security = SECURITY_STARTTLS;
    Text::copy(s.trusted, print.c_str(), sizeof s.trusted);
    ASSERT_EQ(Settings::serverWriteDefault(&s, srv.c_str()), DiskFile::OK);
    ServerSettings t{};
    ASSERT_EQ(Settings::serverRead(&t, srv.c_str()), DiskFile::OK);
    EXPECT_EQ(t.security, SECURITY_STARTTLS);
    EXPECT_EQ(std::string(t.trusted), print);
}

TEST_F(Schema, ServerProblemsNeverShowThePassword) {
    const std::string secret = "hunter2-is-my-password-and-it-is-too-long-to-keep";
    std::string srv = path("Server");
    // Five values are refused: the underscore in the host name, port 0, the one second timeout,
    // the non-ASCII organization and the long password.
    spit(srv + ".ini", "[Server]\nHostname = bad_host\nPort = 0\nTimeout = 1 second\nPostName = Fred\n"
                       "PostMail = fred@example.invalid\nPostOrg = Caf\xc3\xa9\nLogin = Yes\nUsername = fred\n"
                       "Password = " +
                           secret + "\n");
    ServerSettings s{};
    EXPECT_EQ(Settings::serverRead(&s, srv.c_str()), DiskFile::CONTENTS_INVALID);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_NE(alerts()[0].find("Line 2: [Server] item 'Hostname' is set to an invalid value"), std::string::npos);
    EXPECT_NE(alerts()[0].find("Line 3: [Server] item 'Port' is set to an invalid value"), std::string::npos);
    // Alerts name the line, section and key but not the value, so neither the password nor the bad
    // host name appears.
    EXPECT_EQ(alerts()[0].find("hunter2"), std::string::npos);
    EXPECT_EQ(alerts()[0].find("bad_host"), std::string::npos);

    // The fifth problem, the password, is beyond the four slots; alone it is
    // named by key only.
    alerts().clear();
    spit(srv + ".ini", "[Server]\nHostname = news.example.invalid\nPort = 119\nTimeout = 2 minutes\n"
                       "PostName = Fred\nPostMail = fred@example.invalid\nLogin = Yes\nUsername = fred\n"
                       "Password = " +
                           secret + "\n");
    EXPECT_EQ(Settings::serverRead(&s, srv.c_str()), DiskFile::CONTENTS_INVALID);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_NE(alerts()[0].find("Line 9: [Server] item 'Password' is set to an invalid value"), std::string::npos);
    EXPECT_EQ(alerts()[0].find("hunter2"), std::string::npos);
    // The refused password is cleared, not cut to the size of the member.
    EXPECT_STREQ(s.password, "");
}

TEST_F(Schema, SettingsFileTypeInstallsAndUninstalls) {
    const char *before = getenv("XDG_DATA_HOME");
    // Copied, because setenv may invalidate the text getenv returned. Afterwards `before` serves
    // only to tell an unset variable from an empty one.
    std::string saved = before ? before : "";
    // Points the user's data folder at the test's own, so the real desktop settings stay
    // untouched. It has to come before packagePath and mimeInstall.
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    std::string pkg = FileTypes::packagePath(IniFile::mimeType);
    EXPECT_TRUE(IniFile::mimeInstall());
    std::string xml = slurp(pkg);
    EXPECT_NE(xml.find("<mime-type type=\"text/x-initialization\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<comment>Initialization file</comment>"), std::string::npos);
    EXPECT_NE(xml.find("<glob pattern=\"*.ini\"/>"), std::string::npos);
    EXPECT_TRUE(IniFile::mimeUninstall());
    EXPECT_FALSE(exists(pkg));
    if (before) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

TEST_F(Schema, RetiredKeyOfAnOldFileIsKeptUnread) {
    // Files written by earlier versions carry a View key this version no longer
    // has; it must neither raise an alert nor vanish when the file is saved.
    std::string text = fresh();
    const std::string retiredLine = "LoadNetPositive = Yes";
    size_t at = text.find("AllowHTML = ");
    ASSERT_NE(at, std::string::npos);
    // Inserts the line after AllowHTML, the first key of [View], so it falls inside a section the
    // program knows.
    text.insert(text.find('\n', at) + 1, retiredLine + "\n");
    spit(ini, text);
    EXPECT_EQ(readProgram(), DiskFile::OK);
    EXPECT_TRUE(alerts().empty());
    // Changes one known value, so that the save has a line to rewrite beside the retired one.
    viewThreaded = false;
    IniFile w;
    EXPECT_EQ(w.write(programSections, stem.c_str()), DiskFile::OK);
    std::string saved = slurp(ini);
    EXPECT_NE(saved.find(retiredLine + "\n"), std::string::npos) << saved.substr(saved.find("[View]"), 300);
    EXPECT_EQ(valueOf(saved, "Threaded"), "No");
}

namespace {
// Collects the notice lines. It is a global because the hook is a plain function, which can carry
// no state of its own.
std::vector<std::string> noticed;
void noticeRecord(const std::string &line) { noticed.push_back(line); }

// Names in the folder other than the settings file and its backup.
std::vector<std::string> strays(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::string leaf = e.path().filename().string();
        if (leaf != "vellomark.ini" && leaf != "vellomark.bak") out.push_back(leaf);
    }
    return out;
}
} // namespace

// Every write keeps the file it replaces as the backup when that file read
// cleanly; a file a crash or a full disk left empty or cut, or one holding a
// bad value, reads from that backup with one notice line and is never made
// the backup itself.
TEST_F(Schema, ABrokenFileIsReadFromTheLastGoodCopy) {
    // The hook is shared by the whole program and is therefore taken out again at the end of the
    // test.
    FileReplace::noticeSet(&noticeRecord);
    const std::string bak = stem + ".bak";
    const std::string first = fresh();
    storageDaysToKeep = 17;
    IniFile w;
    ASSERT_EQ(w.write(programSections, stem.c_str()), DiskFile::OK);
    EXPECT_EQ(slurp(bak), first);
    const std::string good = slurp(ini);
    ASSERT_EQ(valueOf(good, "DaysToKeepMessages"), "17");
    storageDaysToKeep = 18;
    // The first save kept the default file as backup. This one keeps the file with 17 and writes
    // 18, so the two numbers tell later which of the files was read.
    ASSERT_EQ(w.write(programSections, stem.c_str()), DiskFile::OK);
    EXPECT_EQ(slurp(bak), good);
    const std::string backup = good;

    // The contents are built here, while the file still holds 18; later changes to it do not
    // affect the rows.
    struct {
        const char *what;
        std::string content;
        const char *problem;
    } rows[] = {
        {"empty", "", "The file is empty"},
        {"only its opening comments", first.substr(0, first.find("\n[")), "The file is empty"},
        {"cut short", slurp(ini).substr(0, slurp(ini).size() / 3), "is required and was not found"},
        {"a bad value", setKey(slurp(ini), "LineLength", "12"), "is set to an invalid value"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        noticed.clear();
        alerts().clear();
        spit(ini, r.content);
        // Neither 17 nor 18, so the 17 below proves that the backup was read.
        storageDaysToKeep = 0;
        EXPECT_EQ(readProgram(), DiskFile::OK);
        EXPECT_EQ(storageDaysToKeep, 17);
        // With a good backup there is a notice but no alert. The streamed text is evaluated only
        // on failure, so indexing the empty list does no harm.
        EXPECT_TRUE(alerts().empty()) << alerts()[0];
        ASSERT_EQ(noticed.size(), 1u);
        EXPECT_EQ(noticed[0].rfind(ini + ": ", 0), 0u) << noticed[0];
        EXPECT_NE(noticed[0].find(r.problem), std::string::npos) << noticed[0];
        EXPECT_NE(noticed[0].find("read from " + bak + " instead"), std::string::npos) << noticed[0];
        EXPECT_EQ(slurp(ini), r.content) << "the broken file is left for the user to see";

        // The update starts from the backup, which stays as it was.
        storageDaysToKeep = 19;
        // The broken file must not replace the good backup, or the next failure would have nothing
        // to fall back on.
        ASSERT_EQ(w.write(programSections, stem.c_str()), DiskFile::OK);
        EXPECT_EQ(slurp(bak), backup);
        EXPECT_EQ(valueOf(slurp(ini), "DaysToKeepMessages"), "19");
        // A setting the test did not change shows that the rest of the file came along too.
        EXPECT_EQ(valueOf(slurp(ini), "Path"), valueOf(backup, "Path"));
        spit(ini, backup);
    }
    EXPECT_TRUE(strays(dir).empty()) << strays(dir)[0];

    // Without a good backup the broken file is reported as before.
    spit(ini, "");
    spit(bak, "");
    alerts().clear();
    noticed.clear();
    EXPECT_EQ(readProgram(), DiskFile::CONTENTS_INVALID);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_NE(alerts()[0].find("The file is empty"), std::string::npos);
    EXPECT_TRUE(noticed.empty());
    FileReplace::noticeSet(nullptr);
}
