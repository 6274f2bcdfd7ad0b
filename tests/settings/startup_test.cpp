// The settings step of start-up and shutdown, without the interface: App is
// made with a command-line argument, so no Qt application object exists.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "app/app.h"
#include "files/paths.h"
#include "settings_fixture.h"

using namespace settingstest;

namespace {
class Startup : public SettingsTest {};
} // namespace

TEST_F(Startup, FirstRunWelcomesOnceAndAnInvalidFileIsLeftAlone) {
    // Before anything asks Paths for the settings directory.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    const std::string ini = std::string(Paths::instance().prefDir()) + "/" + Paths::instance().progName() + ".ini";
    ASSERT_EQ(ini, dir + "/" + Paths::instance().progName() + ".ini");

    char arg0[] = "vellomark", arg1[] = "--test";
    char *argv[] = {arg0, arg1, nullptr};
    int argc = 2;
    App app(argc, argv);

    // The welcome offers to add a server; declined here.
    static std::string buttons;
    Alert::install({recordAlert,
                    [](const std::string &first, const std::string &second, const std::string &text) {
                        buttons = first + "|" + second;
                        alerts().push_back(text);
                        return false;
                    },
                    nullptr});
    EXPECT_TRUE(app.initStart());
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].rfind("Welcome to Vellomark News!\n\nIt appears that this is the first time the program "
                                "is being run.  To read news, add the account of your news server",
                                0),
              0u)
        << alerts()[0];
    EXPECT_EQ(buttons, "Not now|Add a server...");
    EXPECT_FALSE(App::welcomeAddServer());
    const std::string written = slurp(ini);
    EXPECT_NE(written.find("\n[Colors]"), std::string::npos);

    alerts().clear();
    EXPECT_TRUE(app.initStart());
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(slurp(ini), written);

    // An invalid value: the engine's alert, start-up ends, and shutdown after a
    // failed start writes nothing.
    std::string bad = written;
    size_t at = bad.find("\nThreaded = Yes");
    ASSERT_NE(at, std::string::npos);
    bad.replace(at, 15, "\nThreaded = 2  ");
    spit(ini, bad);
    alerts().clear();
    EXPECT_FALSE(app.initStart());
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_NE(alerts()[0].find("[View] item 'Threaded' is set to an invalid value"), std::string::npos);
    app.initStop();
    EXPECT_EQ(slurp(ini), bad);
    EXPECT_FALSE(exists(dir + "/" + Paths::instance().progName() + ".bak"));
}
