/*
 * Runs the display manager against a fake graphics card and checks what reaches the card, the log
 * and the framebuffer id files. A case fills in the settings, starts a manager and, where the
 * result comes later, runs until a log line or a pixel shows it. The fake card can refuse calls
 * and commits, which is how the retry paths are reached. Cases that start a second manager drop
 * the first one before doing so.
 */
#include "panelwright/DisplayManager.h"

#include "daemonsupport/ProcessCaps.h"
#include "daemonsupport/tests/ChildProcess.h"
#include "daemonsupport/tests/ProcessSandbox.h"
#include "panelwright/tests/PanelFixture.h"

#include <linux/capability.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* k720 = "720p60 = 1280 720 60 220 110 20 5 40 5 ++ p 16:9";
// These texts are compared whole with the manager's log lines, so they must match letter for
// letter, spelling included.
const std::string kRetry = "failed setting graphics card configuration, scheduled retry";
const std::string kGiveUp = "failed setting graphics card configuration, giving up";
const std::string kAutomatic =
    "failed setting graphics card configuration with a forced mode, will try automatic modes";
const std::string kDone = "graphics card successfuly configured";

using DisplayManagerTest = PanelFixture;

// lstat reports on a link itself instead of its target. If the file is missing the result is 0,
// which fails a comparison with 0644.
mode_t modeOf(const std::string& path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

// A disabled card is not an error: the start succeeds, with nothing pending and nothing committed.
TEST_F(DisplayManagerTest, aNegativeCardIndexTouchesNoCardAndWritesNoIdFiles)
{
    info.card_index = -1;
    auto& dm = start();
    EXPECT_TRUE(logged("opening of DRM cards disabled, skipping"));
    EXPECT_FALSE(dm.configuration_pending());
    EXPECT_FALSE(std::filesystem::exists(dm.active_id_path()));
    EXPECT_FALSE(std::filesystem::exists(dm.inactive_id_path()));
    EXPECT_TRUE(card->commits.empty());
    dm.stop();
}

TEST_F(DisplayManagerTest, withoutImagesBothIdFilesNameTheirBlackFramebuffersUntilTheStop)
{
    // Under umask 077 a file created with 0644 would end up as 0600, so the checks below show that
    // the mode does not depend on the umask. The umask belongs to the whole process, hence the
    // quick restore.
    const mode_t old = umask(077);
    auto& dm = start();
    umask(old);
    const std::string active = readFile(dm.active_id_path()), inactive = readFile(dm.inactive_id_path());
    EXPECT_EQ(active, std::to_string(fbId("fbid_active")) + "\n");
    EXPECT_EQ(inactive, std::to_string(fbId("fbid_inactive")) + "\n");
    EXPECT_NE(active, inactive);
    EXPECT_TRUE(card->fbExists(fbId("fbid_active")));
    EXPECT_EQ(modeOf(dm.active_id_path()), 0644u);
    EXPECT_EQ(modeOf(dm.inactive_id_path()), 0644u);
    EXPECT_TRUE(log.at(flog::Warning).empty());
    EXPECT_TRUE(log.at(flog::Error).empty());

    // The card is configured after start() has returned, so the loop has to run until the message
    // appears.
    ASSERT_TRUE(runUntil([&] { return logged(kDone); }));
    EXPECT_FALSE(card->master) << "master is given back";
    // The ids are read now because the stop removes the files that hold them.
    const unsigned a = fbId("fbid_active"), i = fbId("fbid_inactive");
    dm.stop();
    EXPECT_FALSE(std::filesystem::exists(dm.active_id_path()));
    EXPECT_FALSE(std::filesystem::exists(dm.inactive_id_path()));
    EXPECT_FALSE(card->fbExists(a));
    EXPECT_FALSE(card->fbExists(i));
}

TEST_F(DisplayManagerTest, oneImageShowsOnBothFramebuffersUnderDifferentIds)
{
    info.image_file = data("red.png");
    info.inactive_image_file = info.image_file;
    start();
    const unsigned a = fbId("fbid_active"), i = fbId("fbid_inactive");
    EXPECT_NE(a, i);
    // The mask drops the top byte and leaves red, green and blue, so pure red is 0xff0000.
    EXPECT_EQ(card->pixel(a, 3, 2) & 0xffffff, 0xff0000u);
    EXPECT_EQ(card->pixel(i, 3, 2) & 0xffffff, 0xff0000u);
}

TEST_F(DisplayManagerTest, onlyTheOutputsOfThisCardGoToTheLibrary)
{
    // Splitting leaves card0-HDMI-A-1 and card1-DP-1: the suffix, the empty items and "auto" drop
    // out. Only the first belongs to card 0.
    info.renderer.add_outputs("card0-HDMI-A-1:foo, auto,,card1-DP-1", &log);
    auto& dm = start();
    EXPECT_EQ(dm.request.outputs, std::vector<std::string>{"card0-HDMI-A-1"});
}

TEST_F(DisplayManagerTest, aForcedModeLineReplacesTheModeFile)
{
    const std::string modes = dir + "/config.json";
    writeFile(modes, R"({"displays": [{"output": "card0-HDMI-A-1", "mode": {"type": "native"}}]})");
    info.config_file = modes;
    info.vidmode = k720;
    auto& dm = start();
    ASSERT_EQ(dm.request.modes.size(), 1u);
    // The forced mode names no output and keeps its line unchanged; the missing log message shows
    // that the mode file was not even loaded.
    EXPECT_EQ(dm.request.modes[0].output, "");
    EXPECT_EQ(dm.request.modes[0].modeline, k720);
    EXPECT_FALSE(logged("loaded mode setings from " + modes));

    // The same mode file counts once the forced mode is cleared, which shows that it was valid all
    // along.
    manager.reset();
    info.vidmode.clear();
    auto& again = start();
    ASSERT_EQ(again.request.modes.size(), 1u);
    EXPECT_EQ(again.request.modes[0].output, "card0-HDMI-A-1");
    EXPECT_TRUE(logged("loaded mode setings from " + modes));
}

TEST_F(DisplayManagerTest, aCardThatCannotBeOpenedFailsTheStart)
{
    card->removeCardFile();
    info.open_timeout = 0;
    // Built by hand, so that the expected exception can only come from start() and not from the
    // constructor.
    manager = std::make_unique<DisplayManager>(info);
    EXPECT_THROW(manager->start(), std::exception);
    EXPECT_FALSE(std::filesystem::exists(manager->active_id_path()));
}

// Three refusals of a forced mode: with a permission error the manager gives up, with any other
// kernel error it tries three more times with automatic modes.
TEST_F(DisplayManagerTest, forcedModeFailuresGiveUpOrFallBackToAutomaticModes)
{
    // modesLeft is the number of modes in the request at the end: 1 while the forced mode is kept,
    // 0 after the fall back to automatic modes. For EINVAL the third failure logs the fall back
    // and the sixth gives up, hence six lines.
    struct Case {
        int err;
        std::vector<std::string> lines;
        size_t modesLeft;
    } cases[] = {
        {EPERM, {kRetry, kRetry, kGiveUp}, 1},
        {EACCES, {kRetry, kRetry, kGiveUp}, 1},
        {EINVAL, {kRetry, kRetry, kAutomatic, kRetry, kRetry, kGiveUp}, 0},
    };
    for (const auto& c : cases) {
        // Without this, the "giving up" line of the previous case would end the wait at once.
        log.lines.clear();
        // The library's trial commits pass; the kernel refuses the real one.
        card->refuse = [&](const modeset::testing::FakeCard::Commit& commit) { return commit.testOnly() ? 0 : c.err; };
        info.vidmode = k720;
        auto& dm = start();
        ASSERT_TRUE(runUntil([&] { return logged(kGiveUp); })) << c.err << "\n" << allLines();
        EXPECT_EQ(configurationLines(), c.lines) << c.err;
        EXPECT_EQ(dm.request.modes.size(), c.modesLeft);
        EXPECT_FALSE(dm.configuration_pending());
        EXPECT_FALSE(card->master);
        dm.stop();
        manager.reset();
    }
}

TEST_F(DisplayManagerTest, aRefusedMasterIsAskedForAgainWithoutMessagesOfItsOwn)
{
    // Master is refused twice with EBUSY and then granted, as the count of warnings below
    // confirms.
    card->failCall("setMaster", EBUSY, 0, 2);
    auto& dm = start();
    ASSERT_TRUE(runUntil([&] { return logged(kDone); }));
    EXPECT_EQ(configurationLines(), std::vector<std::string>{kDone});
    // A refused master does not count as a failed configuration, so the retry count stays at 0.
    EXPECT_EQ(dm.retry_count(), 0);
    unsigned refusals = 0;
    for (const auto& w : log.at(flog::Warning))
        refusals += w.rfind("failed to become master", 0) == 0;
    EXPECT_EQ(refusals, 2u);
    EXPECT_FALSE(card->master);
}

TEST_F(DisplayManagerTest, aRewrittenImageChangesThePictureAndKeepsTheIds)
{
    const std::string image = dir + "/splash.png";
    std::filesystem::copy_file(data("red.png"), image);
    info.image_file = image;
    start();
    // The texts are kept to show that the new picture arrives under the old ids: a reader of these
    // files need not read them again.
    const std::string active = readFile(run + "/fbid_active"), inactive = readFile(run + "/fbid_inactive");
    const unsigned id = fbId("fbid_active");
    // Red has to be there first, or the wait for blue would prove no change.
    ASSERT_EQ(card->pixel(id, 0, 0) & 0xffffff, 0xff0000u);

    writeFile(image, readFile(data("blue.png")));
    EXPECT_TRUE(runUntil([&] { return (card->pixel(id, 0, 0) & 0xffffff) == 0x0000ffu; }));
    EXPECT_EQ(readFile(run + "/fbid_active"), active);
    EXPECT_EQ(readFile(run + "/fbid_inactive"), inactive);
    EXPECT_TRUE(log.at(flog::Warning).empty());

    // A broken rewrite is a warning; the framebuffer stays.
    writeFile(image, "not an image");
    EXPECT_TRUE(runUntil([&] { return logged("failed to change the active image"); }));
    EXPECT_TRUE(card->fbExists(id));
}

// The run directory is group-writable: what another member of the group put there is not written
// through.
TEST_F(DisplayManagerTest, idFilesNeverWriteThroughLinksPlacedInTheRunDirectory)
{
    const std::string victim = dir + "/victim", other = dir + "/other";
    writeFile(victim, "keep");
    writeFile(other, "keep");
    // One link of each kind: the symbolic link can be told from a file, but the hard link looks
    // like a regular one and needs a check of its own. In both cases the target must still read
    // "keep".
    ASSERT_EQ(symlink(victim.c_str(), (run + "/fbid_active").c_str()), 0);
    ASSERT_EQ(link(other.c_str(), (run + "/fbid_inactive").c_str()), 0);
    start();
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_EQ(readFile(other), "keep");
    EXPECT_TRUE(logged("refusing to write framebuffer id file " + run + "/fbid_inactive: not a file of this user"));
}

// Kept permitted only, CAP_SYS_ADMIN is never effective while modes are set, nor afterwards.
TEST_F(DisplayManagerTest, modesAreSetWithoutRaisedCapabilities)
{
    // A process with no permitted capabilities has nothing to keep, so the case is skipped.
    if (dstest::statusField("CapPrm").find_first_not_of('0') == std::string::npos)
        GTEST_SKIP() << "needs permitted capabilities";
    // Dropped capabilities cannot be regained, so this runs in a child process. The child returns
    // a text, and the parent does the comparison.
    const std::string got = dstest::inChild([&] {
        // The card file names the card's memory through this process's own descriptor table.
        card->createCardFile();
        if (!ProcessCaps::keepOnly({CAP_SYS_ADMIN}))
            return std::string("keepOnly failed");
        std::string during;
        // The hook refuses nothing here; it serves to read the effective capabilities at the
        // moment of the real commit.
        card->refuse = [&](const modeset::testing::FakeCard::Commit& commit) {
            if (!commit.testOnly())
                during = dstest::statusField("CapEff");
            return 0;
        };
        try {
            start();
        } catch (const std::exception& e) {
            return std::string("start failed: ") + e.what();
        }
        if (!runUntil([&] { return logged(kDone); }))
            return "not configured:\n" + allLines();
        return "during " + during + " after " + dstest::statusField("CapEff") + " permitted " +
               dstest::statusField("CapPrm");
    });
    // CAP_SYS_ADMIN is bit 21, and 1 << 21 is 0x200000: the one capability left, permitted but not
    // effective.
    EXPECT_EQ(got, "during 0000000000000000 after 0000000000000000 permitted 0000000000200000");
}
