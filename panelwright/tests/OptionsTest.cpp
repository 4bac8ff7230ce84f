/*
 * Checks how command lines become display manager settings. Most cases parse a list of arguments
 * into the fixture's options, apply them to fresh settings and compare the fields. A temporary or
 * missing renderer file is named where the outputs or the log matter, so that the machine's own
 * configuration plays no part there.
 */
#include "panelwright/Options.h"

#include "daemonsupport/tests/ChildProcess.h"
#include "modeset/VidMode.h"
#include "panelwright/tests/PanelFixture.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <set>

namespace {

struct Parsed {
    bool ok = false;
    std::string error;
};

class OptionsTest : public PanelFixture {
protected:
    // Runs the parser on a list of arguments, with the program name put in front, and returns its
    // result and error text.
    Parsed parse(std::vector<std::string> args)
    {
        // Inserted before any pointer is taken, because inserting can move the strings that argv
        // points into.
        args.insert(args.begin(), "panelwright");
        std::vector<char*> v;
        for (auto& a : args)
            v.push_back(a.data());
        // argv ends with a null pointer that argc does not count.
        v.push_back(nullptr);
        int argc = int(args.size());
        char** argv = v.data();
        GError* error = nullptr;
        Parsed p;
        p.ok = options.parse(argc, argv, &error);
        if (error)
            p.error = error->message;
        g_clear_error(&error);
        return p;
    }
    Options options;
};

} // namespace

TEST_F(OptionsTest, defaultsApplyWhereNothingWasGivenAndEmptyValuesStayEmpty)
{
    // "--config=" gives an empty string, not null, so the default path must not replace it.
    ASSERT_TRUE(parse({"--config=", "--renderer-config", dir + "/none.xml"}).ok);
    DisplayManager::Info settings;
    options.apply(settings, &log);
    EXPECT_EQ(settings.card_index, 0);
    EXPECT_EQ(settings.open_timeout, 9);
    EXPECT_EQ(settings.config_file, "");
    EXPECT_EQ(settings.vidmode, "");
    EXPECT_EQ(settings.vidmode_db, "/usr/share/vidmode/vid.modes");
    EXPECT_EQ(settings.image_file, "");
    EXPECT_EQ(settings.inactive_image_file, "");
    EXPECT_TRUE(options.daemon);
    EXPECT_FALSE(options.kill || options.debug || options.no_switch_user);

    // Never parsed, so config is null and the default path applies, unlike the empty value above.
    Options again;
    DisplayManager::Info other;
    again.apply(other, &log);
    EXPECT_EQ(other.config_file, "/etc/panelwright/config.json");
}

TEST_F(OptionsTest, theInactiveImageDefaultsToTheActiveOne)
{
    ASSERT_TRUE(parse({"--image", "/a.png", "--no-daemon", "--card-index", "-1", "--renderer-config", dir + "/x"}).ok);
    DisplayManager::Info settings;
    options.apply(settings, &log);
    EXPECT_EQ(settings.image_file, "/a.png");
    EXPECT_EQ(settings.inactive_image_file, "/a.png");
    EXPECT_EQ(settings.card_index, -1);
    EXPECT_FALSE(options.daemon);
}

TEST_F(OptionsTest, givenOutputsReplaceThoseOfThePlayerConfiguration)
{
    const std::string config = dir + "/qovconfig.xml";
    writeFile(config, "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'><player>"
                      "<displayEGL output='card0-DP-1'/></player></configFile>");
    // The first value yields card0-HDMI-A-1, an empty item and "auto"; the second yields an empty
    // item and card1-DP-1. Two names remain, and card0-DP-1 from the file is gone.
    ASSERT_TRUE(
        parse({"--renderer-config", config, "--outputs", "card0-HDMI-A-1:foo, auto", "--outputs=,card1-DP-1"}).ok);
    DisplayManager::Info settings;
    options.apply(settings, &log);
    EXPECT_EQ(settings.renderer.outputs(), (std::set<std::string>{"card0-HDMI-A-1", "card1-DP-1"}));
    // Shows that the file was read and then overridden, not skipped.
    const auto debug = log.at(flog::Debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "renderer config outputs: 'card0-DP-1'"), debug.end());

    // The same file without --outputs keeps its own name, so it was the option that replaced it
    // above.
    Options fromFile;
    DisplayManager::Info plain;
    int argc = 3;
    std::string a0 = "panelwright", a1 = "--renderer-config", a2 = config;
    char* v[] = {a0.data(), a1.data(), a2.data(), nullptr};
    char** argv = v;
    ASSERT_TRUE(fromFile.parse(argc, argv, nullptr));
    fromFile.apply(plain, &log);
    EXPECT_EQ(plain.renderer.outputs(), std::set<std::string>{"card0-DP-1"});
}

TEST_F(OptionsTest, badOptionsAreReported)
{
    EXPECT_EQ(parse({"--bogus"}).error, "Unknown option --bogus");
    // "two" is not an integer; the message has to name the option at fault.
    const Parsed p = parse({"--card-index", "two"});
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.error.find("--card-index"), std::string::npos) << p.error;
}

// The database path reaches the library's mode lookups (it used to be stored and never read).
TEST_F(OptionsTest, theVideoModeDatabaseIsTheOneGiven)
{
    const std::string db = dir + "/vid.modes";
    writeFile(db, "odd = 1000 500 50 40 20 10 3 30 4 ++ p\n");
    // apply() changes the database path for the whole library, so a child process keeps it away
    // from the other tests.
    const std::string got = dstest::inChild([&] {
        Options o;
        std::string a0 = "panelwright", a1 = "--vidmode-db=" + db;
        char* v[] = {a0.data(), a1.data(), nullptr};
        char** argv = v;
        int argc = 2;
        if (!o.parse(argc, argv, nullptr))
            return std::string("parse failed");
        DisplayManager::Info settings;
        RecordingLogger quiet;
        o.apply(settings, &quiet);
        // Zeroed, so that a failed lookup would read "none 0x0".
        drmModeModeInfo mode = {};
        modeset::ScanParams params;
        params.width = 1000;
        params.height = 500;
        params.vrefresh = 50;
        const bool found = modeset::get_from_modedb(mode, params, quiet);
        return std::string(found ? "found " : "none ") + std::to_string(mode.hdisplay) + "x" +
               std::to_string(mode.vdisplay);
    });
    EXPECT_EQ(got, "found 1000x500");
}
