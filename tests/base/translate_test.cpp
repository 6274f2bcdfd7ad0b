// Alerts in the user's language: the format is looked up before it is filled
// in, a text passed whole is looked up whole, button labels too; without a
// catalogue, or for a text it lacks, the text stays as written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/alert.h"
#include "base/translate.h"

namespace {

std::vector<std::string> shown;
std::string buttons;

std::string german(const char *context, const char *text) {
    if (strcmp(context, "Alert") != 0) return {};
    if (strcmp(text, "Couldn't read %lu line%s of %s.") == 0) return "%lu Zeile(n)%.0s von %s nicht lesbar.";
    if (strcmp(text, "No signature file specified.") == 0) return "Keine Signaturdatei angegeben.";
    if (strcmp(text, "Cancel") == 0) return "Abbrechen";
    return {};
}

struct Recorder {
    Alert::Presenter old;
    Recorder() {
        shown.clear();
        old = Alert::install({[](const std::string &t) { shown.push_back(t); },
                              [](const std::string &a, const std::string &b, const std::string &t) {
                                  buttons = a + "|" + b;
                                  shown.push_back(t);
                                  return true;
                              },
                              nullptr});
    }
    ~Recorder() {
        Alert::install(old);
        Translate::install(nullptr);
    }
};

} // namespace

TEST(Translate, AlertsGoThroughTheCatalogue) {
    Recorder r;
    Translate::install(&german);
    Alert::display(VM_TR_NOOP("Alert", "Couldn't read %lu line%s of %s."), 3UL, "s", "killfile.txt");
    Alert::display("%s", VM_TR_NOOP("Alert", "No signature file specified."));
    EXPECT_TRUE(Alert::choice("Cancel", "Trust", "Trust %s?", "news.example.org"));
    // A text the catalogue lacks, and one built at run time, stay as they are.
    std::string built = "Path: /tmp/x";
    Alert::display("%s", built.c_str());
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0], "3 Zeile(n) von killfile.txt nicht lesbar.");
    EXPECT_EQ(shown[1], "Keine Signaturdatei angegeben.");
    EXPECT_EQ(shown[2], "Trust news.example.org?");
    EXPECT_EQ(buttons, "Abbrechen|Trust");
    EXPECT_EQ(shown[3], built);
}

TEST(Translate, WithoutACatalogueTextsStayAsWritten) {
    Recorder r;
    const char *t = "No signature file specified.";
    EXPECT_EQ(Translate::text("Alert", t), t);
    Alert::display(VM_TR_NOOP("Alert", "Couldn't read %lu line%s of %s."), 1UL, "", "killfile.txt");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Couldn't read 1 line of killfile.txt.");
    // A translation handed out stays valid after the catalogue changes.
    Translate::install(&german);
    const char *de = Translate::text("Alert", t);
    Translate::install(nullptr);
    Translate::install(&german);
    EXPECT_STREQ(de, "Keine Signaturdatei angegeben.");
    EXPECT_STREQ(Translate::text("Alert", t), "Keine Signaturdatei angegeben.");
}
