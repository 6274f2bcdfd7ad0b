/*
 * Checks the parsing, reading, updating and fresh writing of sectioned settings files against
 * small tables built here. Items point at global variables, sections group the items, and
 * null-terminated lists of sections go to IniFile, so a read fills the globals and a write takes
 * its values from them. The globals outlive each test, so a test first sets the ones it depends
 * on. Most tests put a file in place, run an IniFile over it and then compare the result code, the
 * globals, the file's text and the recorded alerts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/paths.h"
#include "settings/ini_file.h"
#include "settings_fixture.h"

using namespace settingstest;

namespace {

constexpr long long NOMIN = Field::noMinimum, NOMAX = Field::noMaximum;

bool vThreaded;
uint16_t vCount;
// Room for the 20 characters that the Name item allows, plus the terminator.
char vName[21];
uint16_t vExtra1, vExtra2;
float vLeft;
uint16_t vWidth;
// One row for each instance. The item's step from one instance to the next is the row size, 11
// bytes, so Label0003 lands in vLabels[2]; for vCols the step is 2 bytes.
char vLabels[3][11];
uint16_t vCols[3];

// Builds an item with a single instance and no check function. Without further arguments it has no
// value names and no limits and may be missing from a file; passing 1 for `required` makes its
// absence a problem.
IniFile::Item plain(const char *name, const char *help, Field::Type type, void *var, uint32_t size,
                    const Text::Index *index = nullptr, long long mn = NOMIN, long long mx = NOMAX,
                    uint32_t required = 0) {
    return {name, nullptr, help, type, var, size, index, mn, mx, nullptr, 1, 0, required, 1, 1, false, 0};
}
// Ends an item table by its null name. No length is passed along with a table, so each one needs
// this entry last.
IniFile::Item endItem() { return plain(nullptr, nullptr, Field::typeUnknown, nullptr, 0); }

// Count accepts 0 to 100 and Name 1 to 20 characters, and Name alone is required. The tests for
// bad values lean on these limits. The order matters too: problems are reported and missing lines
// inserted according to it.
IniFile::Item viewItems[] = {
    plain("Threaded", "Group by thread", Field::typeBool, &vThreaded, 1, Text::indexNoYes),
    plain("Count", "How many", Field::typeUint16, &vCount, 2, nullptr, 0, 100),
    plain("Name", "Who", Field::typeString, vName, sizeof vName, nullptr, 1, 20, 1),
    plain("Extra1", "First extra", Field::typeUint16, &vExtra1, 2),
    plain("Extra2", "Second extra", Field::typeUint16, &vExtra2, 2),
    endItem(),
};
IniFile::Item windowItems[] = {plain("Left", nullptr, Field::typeFloat, &vLeft, 4), endItem()};
IniFile::Item otherItems[] = {plain("Width", "Column width", Field::typeUint16, &vWidth, 2), endItem()};
// Three instances each; two are written back. Labels clear what is missing.
IniFile::Item listItems[] = {
    {"Label", nullptr, "Label", Field::typeString, vLabels[0], sizeof vLabels[0], nullptr, 0, 10, nullptr, 3,
     sizeof vLabels[0], 0, 3, 2, true, 0},
    {"Col", nullptr, "Column", Field::typeUint16, vCols, 2, nullptr, NOMIN, NOMAX, nullptr, 3, 2, 0, 3, 2, false, 0},
    endItem(),
};

IniFile::Section viewSect = {"View", "View settings", viewItems, true, false};
IniFile::Section windowSect = {"Window", nullptr, windowItems, true, false};
IniFile::Section otherSect = {"Other", "Other things", otherItems, true, false};
IniFile::Section listSect = {"List", nullptr, listItems, true, false};
// The null pointer ends the list. A section that a file lacks is appended when the file is
// updated, as happens to [Other] below.
IniFile::Section *sections[] = {&viewSect, &windowSect, &otherSect, nullptr};
IniFile::Section *listSections[] = {&listSect, nullptr};

// Gives the variables of the three ordinary sections known, valid values. The label, column and
// text variables are not touched, so tests using those set them themselves.
void setValues() {
    vThreaded = true;
    vCount = 9;
    strcpy(vName, "Fred");
    vExtra1 = 1;
    vExtra2 = 2;
    vLeft = 10.5f;
    vWidth = 44;
}

// Fills an item or header up to 39 characters so that its comment starts in column 40: "Extra2 =
// 2" has 10 characters and gets 29 spaces. Longer text is not cut, and its comment follows at
// once.
std::string pad39(std::string s) {
    if (s.size() < 39) s.append(39 - s.size(), ' ');
    return s;
}

// Holds 300 characters and the terminator, which the long value test fills completely.
char vText[301];
IniFile::Item textItems[] = {plain("Text", "Any text", Field::typeString, vText, sizeof vText), endItem()};
IniFile::Section textSect = {"Text", nullptr, textItems, true, false};
IniFile::Section *textSections[] = {&textSect, nullptr};

class Engine : public SettingsTest {};

} // namespace

// The first equals sign splits name from value, so "x = y = z" gives the value "y = z". Names lose
// spaces and brackets but keep their case: "a [b]" becomes "ab". A line whose name comes out
// empty, such as "[] = 3", is garbage.
TEST(InitfileParse, LineKinds) {
    struct {
        const char *text;
        IniFile::LineType type;
        const char *name, *value, *comment;
    } rows[] = {
        {"", IniFile::lineBlank, "", "", ""},
        {"   \t ", IniFile::lineBlank, "", "", ""},
        {"  ; only a note", IniFile::lineComment, "", "", "; only a note"},
        {"[ view ]", IniFile::lineSection, "view", "", ""},
        {"[ Edit Window ] ; c", IniFile::lineSection, "EditWindow", "", "; c"},
        {"THREADED=Yes", IniFile::lineItem, "THREADED", "Yes", ""},
        {"  Key  =  a value  ; note; more", IniFile::lineItem, "Key", "a value", "; note; more"},
        {"a [b] = 1", IniFile::lineItem, "ab", "1", ""},
        {"Empty =", IniFile::lineItem, "Empty", "", ""},
        {"x = y = z", IniFile::lineItem, "x", "y = z", ""},
        {"= nothing", IniFile::lineGarbage, "", "", ""},
        {"no equals here", IniFile::lineGarbage, "", "", ""},
        {"[] = 3", IniFile::lineGarbage, "", "", ""},
        {"[]", IniFile::lineGarbage, "", "", ""},
        // Quoted values: taken as quoted only when they carry what a plain
        // value cannot, so lines of older files read as they always did.
        {"Org = \"a;b\"   ; note", IniFile::lineItem, "Org", "a;b", "; note"},
        {"Org = \"say \"\"hi\"\";\"", IniFile::lineItem, "Org", "say \"hi\";", ""},
        {"Org = \"  pad \"", IniFile::lineItem, "Org", "  pad ", ""},
        {"Org = \"Acme\" ; note", IniFile::lineItem, "Org", "\"Acme\"", "; note"},
        {"Org = \"\"", IniFile::lineItem, "Org", "\"\"", ""},
        {"Org = \"a;b", IniFile::lineItem, "Org", "\"a", ";b"},                    // no closing quote
        {"Org = \"a ; b\" c ; d", IniFile::lineItem, "Org", "\"a", "; b\" c ; d"}, // text after it
        {"Org = x \"a;b\"", IniFile::lineItem, "Org", "x \"a", ";b\""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        // The number 7 is arbitrary. It has to come back unchanged, as does the raw text, whatever
        // kind of line was found.
        IniFile::List l = IniFile::parse(r.text, 7);
        EXPECT_EQ(l.type, r.type);
        EXPECT_EQ(l.name, r.name);
        EXPECT_EQ(l.value, r.value);
        EXPECT_EQ(l.comment, r.comment);
        EXPECT_EQ(l.raw, r.text);
        EXPECT_EQ(l.line, 7u);
    }
}

TEST_F(Engine, UpdateKeepsLayoutAndChangesValues) {
    // The input mixes lines to keep, to change and to drop: a key above the sections, garbage, a
    // second Count, an unknown section and carriage returns. Extra1, Extra2 and [Other] are
    // absent.
    spit(path("a.ini"), "; my settings\n"
                        "KeyAbove = 1\n"
                        "[ view ]   ; the view\n"
                        "THREADED = yes ; my note\n"
                        "count=5\n"
                        "garbage line\n"
                        "= nothing\n"
                        "\n"
                        "name  =  Fred  ; keep me\n"
                        "Count = 7\n"
                        "[Unknown]\n"
                        "Foo = bar\n"
                        "[Window]\r\n"
                        "Left = 10.50 ; already right\r\n");
    setValues();
    IniFile ini;
    // The path is given without its ending; the engine adds ".ini".
    EXPECT_EQ(ini.write(sections, path("a").c_str()), DiskFile::OK);
    // Missing items go directly under the header one after another, so Extra2 ends up above
    // Extra1. The second Count, the garbage and [Unknown] are gone, and line ends are plain line
    // feeds. The name and Left lines already hold the right value and keep their own spacing,
    // while "count=5" is rebuilt as "count = 9" with the file's spelling of the key.
    std::string expect = "; my settings\n"
                         "[ view ]   ; the view\n" +
                         pad39("Extra2 = 2") + ";Second extra\n" + pad39("Extra1 = 1") + ";First extra\n" +
                         pad39("THREADED = Yes") +
                         "; my note\n"
                         "count = 9\n"
                         "\n"
                         "name  =  Fred  ; keep me\n"
                         "[Window]\n"
                         "Left = 10.50 ; already right\n"
                         "\n" +
                         pad39("[Other]") + ";Other things\n" + pad39("Width = 44") + ";Column width\n";
    EXPECT_EQ(slurp(path("a.ini")), expect);
    EXPECT_TRUE(alerts().empty());

    // Written again with the same values, nothing moves.
    IniFile again;
    EXPECT_EQ(again.write(sections, path("a").c_str()), DiskFile::OK);
    EXPECT_EQ(slurp(path("a.ini")), expect);

    // And it reads back: sections and keys match ignoring case.
    vThreaded = false;
    // Cleared first, so that the values checked below can come from nowhere but the file.
    vCount = 0;
    vName[0] = 0;
    IniFile reader;
    EXPECT_EQ(reader.read(sections, path("a").c_str()), DiskFile::OK);
    EXPECT_TRUE(vThreaded);
    EXPECT_EQ(vCount, 9);
    EXPECT_STREQ(vName, "Fred");
    EXPECT_FLOAT_EQ(vLeft, 10.5f);
}

TEST_F(Engine, ReadTakesFirstOfTwoKeysAndIgnoresKeysAboveSections) {
    // Of the four Count lines' candidates for View, the 3 stands above any section and the 5
    // belongs to [Other], which leaves 4.
    spit(path("b.ini"), "Count = 3\n[View]\nName = First\nCount = 4\nname = Second\n[Other]\nCount = 5\n");
    setValues();
    IniFile ini;
    EXPECT_EQ(ini.read(sections, path("b").c_str()), DiskFile::OK);
    EXPECT_STREQ(vName, "First");
    EXPECT_EQ(vCount, 4);
    // Keys the file lacks keep the values from before.
    EXPECT_TRUE(vThreaded);
    EXPECT_EQ(vExtra2, 2);
}

TEST_F(Engine, MissingFileReportsNothing) {
    IniFile r, w;
    // A missing file is told through the result code alone. An update does not create the file
    // either; writeDefault is the call that does.
    EXPECT_EQ(r.read(sections, path("none").c_str()), DiskFile::NOT_FOUND);
    EXPECT_EQ(w.write(sections, path("none").c_str()), DiskFile::NOT_FOUND);
    EXPECT_FALSE(exists(path("none.ini")));
    EXPECT_TRUE(alerts().empty());
}

TEST_F(Engine, ValueProblemsAreListedInOneAlert) {
    const std::string head =
        std::string(Paths::instance().progName()) + " initialization file problem\nFilename: " + path("c.ini") + "\n\n";
    struct {
        const char *file;
        const char *problems;
    } rows[] = {
        {"[View]\nName = x\n\n\n\n\n\n\n\n\n\nThreaded = 2\n",
         "Line 12: [View] item 'Threaded' is set to an invalid value\n\n"},
        {"[View]\nThreaded = Yes\n", "[View] item 'Name' is required and was not found\n\n"},
        {"[View]\nName =   ; nobody\n", "Line 2: [View] item 'Name' is required but has no value\n\n"},
        // Five problems: the first four are listed (all four slots full, so
        // the text ends after one line feed).
        {"[View]\nThreaded = maybe\nCount = 101\nExtra1 = -1\nExtra2 = x\n[Other]\nWidth = 70000\n",
         "Line 2: [View] item 'Threaded' is set to an invalid value\n\n"
         "Line 3: [View] item 'Count' is set to an invalid value\n\n"
         "[View] item 'Name' is required and was not found\n\n"
         "Line 4: [View] item 'Extra1' is set to an invalid value\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.file);
        alerts().clear();
        spit(path("c.ini"), r.file);
        IniFile ini;
        EXPECT_EQ(ini.read(sections, path("c").c_str()), DiskFile::CONTENTS_INVALID);
        // However many problems a file has, they arrive as one alert. The assertion also guards
        // the index below.
        ASSERT_EQ(alerts().size(), 1u);
        EXPECT_EQ(alerts()[0], head + r.problems);
    }
}

TEST_F(Engine, RefusedValueIsClearedOthersTakeTheirNewValues) {
    setValues();
    // Count is above its limit of 100. Its variable becomes 0 instead of keeping the 9 from
    // setValues, unlike a key that is merely absent, and the lines around it are still taken.
    spit(path("d.ini"), "[View]\nName = Zed\nCount = 500\nExtra1 = 77\n");
    IniFile ini;
    EXPECT_EQ(ini.read(sections, path("d").c_str()), DiskFile::CONTENTS_INVALID);
    EXPECT_EQ(vCount, 0);
    EXPECT_EQ(vExtra1, 77);
    EXPECT_STREQ(vName, "Zed");
}

TEST_F(Engine, InstancesMissingClearedOrKept) {
    // Leftovers in the third instance, which the file below does not mention, show the difference
    // between clearing and keeping.
    strcpy(vLabels[2], "stale");
    vCols[2] = 99;
    spit(path("l.ini"), "[List]\nLabel0001 = one\nLabel0002 = two\nCol0001 = 1\nCol0002 = 2\n");
    IniFile r;
    EXPECT_EQ(r.read(listSections, path("l").c_str()), DiskFile::OK);
    EXPECT_STREQ(vLabels[1], "two");
    EXPECT_STREQ(vLabels[2], ""); // cleared: the item clears missing instances
    EXPECT_EQ(vCols[2], 99);      // kept
    // Beyond the save count: Label0003 is dropped, Col0003 stays as written.
    spit(path("l.ini"), "[List]\nLabel0001 = one\nLabel0003 = three\nCol0003 = 33 ; mine\n");
    strcpy(vLabels[0], "uno");
    strcpy(vLabels[1], "dos");
    vCols[0] = 5;
    vCols[1] = 6;
    IniFile w;
    EXPECT_EQ(w.write(listSections, path("l").c_str()), DiskFile::OK);
    // Label0001 is updated in its place. The three other saved instances are missing and are
    // inserted under the header, the last one ending on top. Each gets its instance number added
    // to both the key and the comment.
    EXPECT_EQ(slurp(path("l.ini")), "[List]\n" + pad39("Col0002 = 6") + ";Column 0002\n" + pad39("Col0001 = 5") +
                                        ";Column 0001\n" + pad39("Label0002 = dos") + ";Label 0002\n" +
                                        "Label0001 = uno\nCol0003 = 33 ; mine\n");
}

TEST_F(Engine, UpdateLeavesALineWhoseValueTheSaveRefuses) {
    spit(path("e.ini"), "[View]\nName = Fred\nCount = 5\n");
    setValues();
    vCount = 1000; // above the limit of 100
    vName[0] = 0;  // below the shortest length
    IniFile ini;
    // A value outside its item's limits is not an error of the write: the old line stays and the
    // result is OK.
    EXPECT_EQ(ini.write(sections, path("e").c_str()), DiskFile::OK);
    std::string text = slurp(path("e.ini"));
    // A search instead of a full comparison, because the missing items and sections are added
    // around these two lines.
    EXPECT_NE(text.find("\nName = Fred\nCount = 5\n"), std::string::npos) << text;
}

TEST_F(Engine, FreshWriteBacksUpAndReplacesOlderBackup) {
    setValues();
    IniFile a;
    // A fresh write ignores what the file held and writes every section from the variables.
    // Nothing exists yet, so no backup may appear.
    EXPECT_EQ(a.writeDefault(sections, path("f").c_str()), DiskFile::OK);
    std::string first = slurp(path("f.ini"));
    EXPECT_FALSE(exists(path("f.bak")));
    std::vector<std::string> l = lines(first);
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[0], "; " + std::string(Paths::instance().progName()) + " initialization file");
    // The rest of this line changes with the time of the run, so just its start is compared.
    EXPECT_EQ(l[1].rfind("; Created ", 0), 0u);
    EXPECT_EQ(l[2], "");
    EXPECT_EQ(l[3], pad39("[View]") + ";View settings");
    EXPECT_NE(first.find("\n" + pad39("Name = Fred") + ";Who\n"), std::string::npos);
    EXPECT_NE(first.find("\n[Window]\nLeft = 10.50\n"), std::string::npos); // no help: no padding

    vCount = 42;
    IniFile b;
    EXPECT_EQ(b.writeDefault(sections, path("f").c_str()), DiskFile::OK);
    std::string second = slurp(path("f.ini"));
    // The backup is the file as it was just before the latest fresh write: first the one with
    // Count 9, and after the third write the one with 42.
    EXPECT_EQ(slurp(path("f.bak")), first);
    vCount = 43;
    IniFile c;
    EXPECT_EQ(c.writeDefault(sections, path("f").c_str()), DiskFile::OK);
    EXPECT_EQ(slurp(path("f.bak")), second);
    EXPECT_NE(slurp(path("f.ini")).find("Count = 43"), std::string::npos);
    EXPECT_TRUE(alerts().empty());
}

TEST_F(Engine, FreshWriteIntoMissingDirectoryIsAnOpenProblem) {
    IniFile ini;
    std::string stem = path("no/such/dir/g");
    // The same code as for a missing file in a read, but here an alert goes with it, since a fresh
    // write was expected to create the file.
    EXPECT_EQ(ini.writeDefault(sections, stem.c_str()), DiskFile::NOT_FOUND);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0], std::string(Paths::instance().progName()) + " initialization file problem\nFilename: " +
                               stem + ".ini\n\nCouldn't open file: File not found");
}

// Whatever a text holds comes back from the file, by a fresh write and by an
// update that keeps the line's comment.
TEST_F(Engine, TextValuesRoundTrip) {
    struct {
        const char *value, *line; // the line a fresh file holds
    } rows[] = {
        {"Acme; Widgets", "Text = \"Acme; Widgets\""},
        {";", "Text = \";\""},
        {"ends with\\;", "Text = \"ends with\\;\""},
        {"  two spaces  ", "Text = \"  two spaces  \""},
        {"\tleading tab", "Text = \"\tleading tab\""},
        {"\"Acme\"", "Text = \"\"\"Acme\"\"\""},
        {"\"", "Text = \"\"\"\""},
        {"say \"hi\"; bye", "Text = \"say \"\"hi\"\"; bye\""},
        {"X-A: 1;2\\nX-B: 3", "Text = \"X-A: 1;2\\nX-B: 3\""},
        // Plain: nothing here that the plain form would lose.
        {"a # not a comment", "Text = a # not a comment"},
        {"a = b = c", "Text = a = b = c"},
        {"C:\\dir\\", "Text = C:\\dir\\"},
        {"say \"hi\"", "Text = say \"hi\""},
    };
    // Quotes are used for a semicolon, for blanks at either end and for text that itself begins
    // and ends with a quote; inner quotes are then doubled. A quote further inside, as in the last
    // row, stays plain.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        strcpy(vText, r.value);
        IniFile fresh;
        ASSERT_EQ(fresh.writeDefault(textSections, path("t").c_str()), DiskFile::OK);
        std::vector<std::string> l = lines(slurp(path("t.ini")));
        // Two comment lines, an empty line and the section header come first, so the item is at
        // index 4.
        ASSERT_EQ(l.size(), 5u);
        EXPECT_EQ(l[4], pad39(r.line) + ";Any text");
        // Overwritten so that a read that stores nothing cannot pass on the old content.
        strcpy(vText, "before");
        IniFile read;
        ASSERT_EQ(read.read(textSections, path("t").c_str()), DiskFile::OK);
        EXPECT_STREQ(vText, r.value);

        spit(path("u.ini"), "[Text]\nText = old ; mine\n");
        strcpy(vText, r.value);
        IniFile update;
        ASSERT_EQ(update.write(textSections, path("u").c_str()), DiskFile::OK);
        EXPECT_EQ(slurp(path("u.ini")), "[Text]\n" + pad39(r.line) + "; mine\n");
        strcpy(vText, "before");
        IniFile again;
        ASSERT_EQ(again.read(textSections, path("u").c_str()), DiskFile::OK);
        EXPECT_STREQ(vText, r.value);
    }
    EXPECT_TRUE(alerts().empty());
}

// A value longer than a formatted line is written whole, and a line break,
// which no line can hold, never reaches the file.
TEST_F(Engine, LongValuesWholeAndLineBreaksNotWritten) {
    // 100 quotes, a semicolon and 199 letters make 300 characters, the most vText can hold. The
    // semicolon forces quoting, which doubles every quote.
    std::string longValue = std::string(100, '"') + ";" + std::string(199, 'y'); // 400 characters quoted
    strcpy(vText, longValue.c_str());
    IniFile fresh;
    ASSERT_EQ(fresh.writeDefault(textSections, path("v").c_str()), DiskFile::OK);
    vText[0] = 0;
    IniFile read;
    ASSERT_EQ(read.read(textSections, path("v").c_str()), DiskFile::OK);
    EXPECT_EQ(vText, longValue);

    spit(path("w.ini"), "[Text]\nText = old ; mine\n");
    // Written as it stands, this would put a second line, "Password = x", into the file. The
    // update reports OK and leaves the old line alone.
    strcpy(vText, "a\nPassword = x");
    IniFile update;
    ASSERT_EQ(update.write(textSections, path("w").c_str()), DiskFile::OK);
    EXPECT_EQ(slurp(path("w.ini")), "[Text]\nText = old ; mine\n");
}
