/*
 * Checks extension parsing, MIME type lookup and the installing and removing of a file type. The
 * extension test needs no setup, while the other two share a fixture that builds a small type
 * database in a temporary directory and points the XDG variables at it. FileTypes is reloaded once
 * that data is in place and again after the directory is deleted. Installed entries are checked by
 * reading the resulting files directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "files/file_types.h"

namespace {
// The null pointer ends the list, just as the entry with a null name ends attrs below.
const char *exts[] = {"vmf", nullptr};
const FileTypes::AttrDesc attrs[] = {{"VELLOMARK:msgid", "Message-ID", 0x43535452, true, false, 120, 0, true},
                                     {nullptr, nullptr, 0, false, false, 0, 0, false}};
const FileTypes::FileType msgType = {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
                                     "text/x-vellomark",
                                     "Vellomark Message",
                                     "Vellomark e-mail or news article text file",
                                     exts,
                                     attrs};

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed text
// search.
std::string slurp(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class FileTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/vm-file-types-XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        // A database of our own, so the result does not depend on the machine.
        setenv("XDG_DATA_DIRS", (dir_ + "/sys").c_str(), 1);
        mkdir((dir_ + "/sys").c_str(), 0755);
        mkdir((dir_ + "/sys/mime").c_str(), 0755);
        // Two types claim *.txt with equal weight, to test which one wins. The temporary stream
        // closes at the end of the statement, so the data is on file before the reload.
        std::ofstream(dir_ + "/sys/mime/globs2") << "# comment\n50:text/plain:*.txt\n50:text/x-readme:*.txt\n"
                                                 << "50:image/jpeg:*.jpg\n50:image/jpeg:*.JPEG\n"
                                                 << "50:text/x-makefile:[Mm]akefile\n";
        FileTypes::reload();
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
        FileTypes::reload();
    }
    std::string dir_;
};
} // namespace

TEST(FileTypeExtensions, ExtensionRules) {
    // The last dot counts, but not as the first visible character: " .x" has no extension, just
    // like ".profile". Blanks around the extension are dropped, so "x. y " gives "y".
    struct {
        const char *name;
        const char *ext; // null: none
    } rows[] = {
        {"notes.txt", "txt"}, {"a.b.TXT", "TXT"}, {".profile", nullptr}, {"trailing.", nullptr},
        {"noext", nullptr},   {" .x", nullptr},   {"x. y ", "y"},        {"archive.tar.gz", "gz"},
    };
    for (auto &r : rows) {
        char out[21];
        bool ok = FileTypes::extGet(r.name, out, sizeof out);
        EXPECT_EQ(ok, r.ext != nullptr) << r.name;
        // EXPECT_EQ does not stop the loop, and out may be unset after a failed call.
        if (r.ext && ok) {
            EXPECT_STREQ(out, r.ext) << r.name;
        }
    }
    // Four bytes hold three characters and the terminator, so a longer extension is cut and still
    // reported as found.
    char small[4];
    EXPECT_TRUE(FileTypes::extGet("f.abcdef", small, sizeof small));
    EXPECT_STREQ(small, "abc");
}

TEST_F(FileTypesTest, LooksUpTypesFromTheDatabaseIgnoringCase) {
    std::string type;
    EXPECT_TRUE(FileTypes::typeString("two.dots.TXT", &type));
    EXPECT_EQ(type, "text/plain");
    // The first type listed for *.txt is the answer above, yet the second is accepted as a match
    // too.
    EXPECT_TRUE(FileTypes::checkExtensions("text/x-readme", "TXT"));
    EXPECT_TRUE(FileTypes::typeString("photo.jpeg", &type));
    EXPECT_EQ(type, "image/jpeg");
    // Only the [Mm]akefile pattern fits this name, and it is not used for lookup by extension. The
    // failed call also clears the earlier "image/jpeg".
    EXPECT_FALSE(FileTypes::typeString("Makefile", &type));
    EXPECT_TRUE(type.empty());
    // Not in the database: the built-in table answers.
    EXPECT_TRUE(FileTypes::typeString("song.flac", &type));
    EXPECT_EQ(type, "audio/flac");
    EXPECT_FALSE(FileTypes::typeString("x.nosuchext", &type));
    EXPECT_TRUE(FileTypes::extension(&msgType, "VM000001.VMF"));
    EXPECT_FALSE(FileTypes::extension(&msgType, "VM000001.txt"));
}

TEST_F(FileTypesTest, InstallOnceLeavesExistingEntryAndUninstallRemovesOnlyOurs) {
    ASSERT_TRUE(FileTypes::install(&msgType));
    std::string pkg = FileTypes::packagePath("text/x-vellomark");
    std::string xml = slurp(pkg);
    EXPECT_NE(xml.find("<mime-type type=\"text/x-vellomark\">"), std::string::npos);
    EXPECT_NE(xml.find("<glob pattern=\"*.vmf\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<comment>Vellomark Message</comment>"), std::string::npos);
    // The slash of the MIME type becomes a hyphen in the icon's file name.
    std::string icon = dir_ + "/icons/hicolor/scalable/mimetypes/text-x-vellomark.svg";
    EXPECT_EQ(access(icon.c_str(), R_OK), 0);
    EXPECT_EQ(FileTypes::iconPath("text/x-vellomark"), icon);

    // A user's edit of the entry survives the next start.
    std::ofstream(pkg, std::ios::app) << "<!-- user edit -->\n";
    std::string edited = slurp(pkg);
    ASSERT_TRUE(FileTypes::install(&msgType));
    EXPECT_EQ(slurp(pkg), edited);

    // The stream creates no directories, so this relies on the packages directory existing after
    // the install.
    std::string other = dir_ + "/mime/packages/someone-else.xml";
    std::ofstream(other) << "<mime-info/>\n";
    EXPECT_TRUE(FileTypes::uninstall(&msgType));
    // The entry goes even though it was edited after the install.
    EXPECT_NE(access(pkg.c_str(), F_OK), 0);
    EXPECT_NE(access(icon.c_str(), F_OK), 0);
    EXPECT_EQ(access(other.c_str(), F_OK), 0);
}
