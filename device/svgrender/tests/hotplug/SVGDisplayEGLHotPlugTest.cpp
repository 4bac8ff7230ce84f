// The EGL output's hot-plug watch on a udev testbed (run under umockdev-wrapper): the events of
// the testbed reach the real udev monitor, and the output's watch on a running GLib loop posts a
// restart to the player for each change of its own card only.
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svgrender/GLibHelpers.h"
#include "device/svgrender/SVGDisplayEGL.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/SVGPlayerConfig.h"
#include "device/svgrender/tests/ConfigTestSupport.h"
#include "device/svgrender/tests/PlayerDoubles.h"
#include "modeset/DrmDevice.h"
#include "modeset/ModeFile.h"
#include "utils/tests/LogCapture.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

struct Testbed {
    Testbed()
    {
        bed = umockdev_testbed_new();
        card0 = add("card0");
        card1 = add("card1");
    }
    ~Testbed()
    {
        g_free(card0);
        g_free(card1);
        g_object_unref(bed);
    }
    gchar* add(const char* name)
    {
        return umockdev_testbed_add_device(bed, "drm", name, nullptr, nullptr, "DEVTYPE", "drm_minor", nullptr);
    }
    UMockdevTestbed* bed;
    gchar* card0;
    gchar* card1;
};

unsigned drainHotplugs(SVGPlayer& player)
{
    unsigned n = 0;
    while (std::unique_ptr<SVGPlayer::Action> a = player.getAction())
        n += dynamic_cast<SVGPlayer::Hotplug*>(a.get()) != nullptr;
    return n;
}

} // namespace

TEST(SVGDisplayEGLHotPlug, eachChangeOfTheOwnCardPostsOneRestartAndOtherEventsAreIgnored)
{
    const char* preload = getenv("LD_PRELOAD");
    if (!preload || !strstr(preload, "umockdev-preload"))
        GTEST_SKIP() << "needs umockdev-wrapper";
    Testbed tb;
    char tmpl[] = "/tmp/qov-hotplug-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    modeset::DrmDevice::setCardDirectory(dir); // no card: the watch works without one
    SVGDisplayEGL::setBootImageDirectory(dir);
    SVGDisplayEGL::setModeFilePath(dir + "/config.json");
    SVGDisplayEGL::enableHotPlug(true);

    svgrendertest::initEngineNames();
    ResourceFactoryConfig cfg;
    cfg.tempDir = dir + "/tmp/";
    ResourceFactory factory(&cfg, "");
    SVGPlayerConfig config(nullptr, &factory, true);
    SVGPlayer player(nullptr, nullptr, config, &factory, std::make_unique<svgrendertest::FakeRender>(&factory), nullptr);

    LogCapture log("qov.display.opengl");
    SVGDisplayEGL display(0, "", "", "", 3, 0, true);
    ASSERT_TRUE(display.watchingHotPlug()) << log.text();
    display.player = &player;

    umockdev_testbed_uevent(tb.bed, tb.card1, "change");
    umockdev_testbed_uevent(tb.bed, tb.card0, "add");
    umockdev_testbed_uevent(tb.bed, tb.card0, "change");
    umockdev_testbed_uevent(tb.bed, tb.card0, "change");
    // The events arrive in order: once both changes of card0 are in, the others were handled.
    unsigned posted = 0;
    for (int i = 0; i < 20000 && posted < 2; ++i) {
        g_main_context_iteration(g_refMainContext.get(), FALSE);
        posted += drainHotplugs(player);
        if (posted < 2)
            g_usleep(500);
    }
    EXPECT_EQ(posted, 2u);
    while (g_main_context_iteration(g_refMainContext.get(), FALSE)) {
    }
    EXPECT_EQ(drainHotplugs(player), 0u);
    const std::string text = log.text();
    EXPECT_NE(text.find("DEBUG ignoring DRM monitor change for unrelated device 'card1'"), std::string::npos) << text;
    EXPECT_NE(text.find("DEBUG ignoring DRM monitor action 'add'"), std::string::npos) << text;

    modeset::DrmDevice::setCardDirectory("/dev/dri");
    SVGDisplayEGL::setBootImageDirectory("/var/run/panelwright");
    SVGDisplayEGL::setModeFilePath(modeset::MODE_SETTINGS_PATH);
    std::filesystem::remove_all(dir);
}
