/*
 * Follows a snapshot request from its name to the written picture and the answer in its callback.
 * The fixture's player uses a fake renderer and writes into the shots folder, the one holding the
 * configured screenshot path. Requests are applied directly, posted to the player or cancelled;
 * answers to applied and posted ones arrive through a GLib main context, so a test has to iterate
 * that context before it looks at the result. The last test calls the file writer alone, on a disk
 * too small for the picture.
 */
#include "device/svgrender/SVGPlayer.h"

#include "ConfigTestSupport.h"
#include "PlayerDoubles.h"
#include "utils/AppPaths.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace svgrendertest;

namespace {

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initEngineNames();
        ResourceFactoryConfig cfg;
        cfg.tempDir = scratch.file("tmp/");
        factory = std::make_unique<ResourceFactory>(&cfg, "");
        context = g_main_context_new();
        // Pushed before the player is built and popped after it is gone, so this context is the
        // thread's default for the player's whole life.
        g_main_context_push_thread_default(context);
        SVGPlayerConfig c(nullptr, factory.get(), true);
        c.screenshotPath = URI::fromFileName(scratch.file("shots/last.jpg"));
        std::filesystem::create_directories(scratch.file("shots"));
        auto r = std::make_unique<FakeRender>(factory.get());
        render = r.get();
        player = std::make_unique<SVGPlayer>(nullptr, &display, c, factory.get(), std::move(r), nullptr);
    }
    void TearDown() override
    {
        // The player goes first because destroying it may still answer queued requests. The pop
        // must happen on the thread that pushed, and the unref then drops the reference from
        // g_main_context_new.
        player.reset();
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    struct Result {
        bool called = false;
        bool ok = false;
        int width = 0, height = 0;
        std::string name;
    };

    // Applies a request as the player thread would and runs the main context until answered.
    Result snapshot(const std::string& name)
    {
        // Shared with the callback, so an answer arriving after the loop has given up still writes
        // to live memory.
        auto result = std::make_shared<Result>();
        SVGPlayer::RequestSnapshot req(name);
        req.callback = [result](bool ok, int w, int h, const std::string& n) {
            *result = Result{true, ok, w, h, n};
        };
        req.apply(*player);
        // The context is polled without blocking, about 2 s in all. If no answer comes, called
        // stays false and the test fails instead of hanging.
        for (int i = 0; i < 2000 && !result->called; ++i)
            g_main_context_iteration(context, FALSE), g_usleep(1000);
        return *result;
    }

    static std::string head(const std::string& file, size_t n)
    {
        std::ifstream in(file, std::ios::binary);
        std::string s(n, '\0');
        in.read(s.data(), static_cast<std::streamsize>(n));
        // Cut to what was really read: a short file gives fewer bytes and a missing one an empty
        // string, so the comparison fails cleanly.
        s.resize(static_cast<size_t>(in.gcount()));
        return s;
    }

    Scratch scratch;
    std::unique_ptr<ResourceFactory> factory;
    FakeDisplay display;
    FakeRender* render = nullptr;
    std::unique_ptr<SVGPlayer> player;
    GMainContext* context = nullptr;
};

TEST_F(SnapshotTest, aPngNameIsWrittenAsPngWithTheFrameSize)
{
    std::string name = scratch.file("shots/a.png");
    Result r = snapshot(name);
    ASSERT_TRUE(r.called);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.width, 32);
    EXPECT_EQ(r.height, 16);
    EXPECT_EQ(r.name, name);
    EXPECT_EQ(head(name, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The picture is written under this temporary name first; it must not remain after success.
    EXPECT_FALSE(std::filesystem::exists(name + ".tmp"));
    // The mode must be exactly 0640: readable by the group, closed to others.
    EXPECT_EQ(std::filesystem::status(name).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

TEST_F(SnapshotTest, theCodecFollowsACaseSensitivePngSuffix)
{
    // Only a lower-case ".png" at the very end, with something before it, selects PNG. "png" has
    // no dot, ".png" has nothing in front, and "x.png.jpg" ends in another suffix; these all fall
    // back to the other codec.
    struct {
        const char* name;
        int codec;
    } cases[] = {{"b.png", 64}, {"B.PNG", 8}, {"c.jpg", 8}, {"png", 8}, {".png", 8}, {"x.png.jpg", 8}};
    for (const auto& c : cases) {
        Result r = snapshot(c.name);
        EXPECT_TRUE(r.ok) << c.name;
        EXPECT_EQ(render->requestedCodec, c.codec) << c.name;
    }
    EXPECT_EQ(head(scratch.file("shots/c.jpg"), 2), "\xff\xd8");
}

TEST_F(SnapshotTest, anEmptyNameUsesTheConfiguredScreenshotPath)
{
    Result r = snapshot("");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.name, scratch.file("shots/last.jpg"));
    EXPECT_EQ(head(r.name, 2), "\xff\xd8");
    // A remote address cannot name a local file, so the empty request has nowhere to write and
    // must fail.
    player->mutableConfig().screenshotPath = URI::fromString("http://h/shot.jpg");
    // Cleared so that the 0 checked below proves the renderer was not asked for a picture.
    render->requestedCodec = 0;
    Result none = snapshot("");
    EXPECT_TRUE(none.called);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(render->requestedCodec, 0) << "no capture without a usable name";
}

TEST_F(SnapshotTest, aNameOutsideTheSnapshotFolderIsRefused)
{
    // Four ways out: a neighbour of the folder, an absolute path elsewhere, a path that starts
    // with the folder but climbs out through "..", and a relative climb. Comparing the start of
    // the text alone would accept the third.
    for (const std::string& name : {scratch.file("elsewhere.png"), std::string("/etc/telvora-snap.png"),
                                    scratch.file("shots/../escape.png"), std::string("../up.png")}) {
        render->requestedCodec = 0;
        Result r = snapshot(name);
        EXPECT_TRUE(r.called) << name;
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.width, 0);
        EXPECT_EQ(render->requestedCodec, 0) << name;
    }
    EXPECT_FALSE(std::filesystem::exists("/etc/telvora-snap.png"));
    EXPECT_FALSE(std::filesystem::exists(scratch.file("escape.png")));
    // A link inside the folder that points out of it does not open a way out either.
    std::filesystem::create_directory_symlink(scratch.path(), scratch.file("shots/out"));
    // By its text this name lies inside the folder, but the link leads to the scratch root, so the
    // decision has to rest on the resolved path.
    Result r = snapshot(scratch.file("shots/out/linked.png"));
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(std::filesystem::exists(scratch.file("linked.png")));
    // Relative names resolve inside the folder.
    Result rel = snapshot("rel.png");
    EXPECT_TRUE(rel.ok);
    EXPECT_EQ(rel.name, scratch.file("shots/rel.png"));
}

TEST_F(SnapshotTest, aMissingFolderReportsFailureWithoutAFile)
{
    LogCapture log("qov.player");
    // The name is inside the permitted folder, but the subfolder does not exist and is not created
    // for the request, so it fails when writing.
    Result r = snapshot(scratch.file("shots/missing/a.png"));
    EXPECT_TRUE(r.called);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(log.text().find("WARN Failed to write screenshot: " + scratch.file("shots/missing/a.png")),
              std::string::npos)
        << log.text();
}

TEST_F(SnapshotTest, aLinkPlantedAsTheTemporaryIsNotFollowed)
{
    std::string victim = scratch.write("victim.txt", "keep");
    // The link sits where the writer puts its temporary, the final name plus ".tmp". Opening it as
    // it stands would overwrite victim.txt; the snapshot must still succeed without that.
    std::filesystem::create_symlink(victim, scratch.file("shots/t.png.tmp"));
    Result r = snapshot(scratch.file("shots/t.png"));
    EXPECT_TRUE(r.ok);
    std::ifstream in(victim);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep");
}

TEST_F(SnapshotTest, aRequestPostedToAPlayingControllerIsAnsweredOnTheMainContext)
{
    ASSERT_TRUE(player->startPlay(PlayNormal, true));
    auto result = std::make_shared<Result>();
    GThread* mainThread = g_thread_self();
    // Records the thread that runs the callback. The player has its own thread here, yet the
    // answer must come on the one iterating the context.
    auto answeredOn = std::make_shared<GThread*>(nullptr);
    auto req = std::make_unique<SVGPlayer::RequestSnapshot>(scratch.file("shots/played.png"));
    req->callback = [result, answeredOn](bool ok, int w, int h, const std::string& n) {
        *answeredOn = g_thread_self();
        *result = Result{true, ok, w, h, n};
    };
    player->postAction(std::move(req));
    for (int i = 0; i < 5000 && !result->called; ++i)
        g_main_context_iteration(context, FALSE), g_usleep(1000);
    // Stopped before the checks, so playing has ended by the time the file is read.
    player->stopPlay();
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(*answeredOn, mainThread);
    EXPECT_EQ(head(scratch.file("shots/played.png"), 4), "\x89PNG");
}

TEST_F(SnapshotTest, cancellingAnswersWithFailure)
{
    Result got;
    SVGPlayer::RequestSnapshot req("x.png");
    req.callback = [&got](bool ok, int w, int h, const std::string& n) { got = Result{true, ok, w, h, n}; };
    // Cancelling calls back before it returns, with no context iteration, which is why the
    // callback may refer to a local.
    req.cancel();
    EXPECT_TRUE(got.called);
    EXPECT_FALSE(got.ok);
}

TEST_F(SnapshotTest, aRequestQueuedOnAControllerThatNeverRanIsAnsweredWhenTheControllerGoes)
{
    auto result = std::make_shared<Result>();
    auto req = std::make_unique<SVGPlayer::RequestSnapshot>(scratch.file("shots/never.png"));
    req->callback = [result](bool ok, int w, int h, const std::string& n) { *result = Result{true, ok, w, h, n}; };
    player->postAction(std::move(req));
    // The request was queued but no play was started, so destroying the player has to answer it; a
    // caller waiting for the callback would otherwise wait forever. The reset in TearDown() then
    // finds nothing left to do.
    player.reset();
    EXPECT_TRUE(result->called);
    EXPECT_FALSE(result->ok);
    EXPECT_FALSE(std::filesystem::exists(scratch.file("shots/never.png")));
}

// A full disk: a 16 KiB tmpfs in a private mount namespace of a child process.
TEST(SnapshotDiskTest, aFullDiskReportsFailureAndKeepsThePreviousFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    Scratch dir;
    std::string mnt = dir.file("disk");
    std::filesystem::create_directories(mnt);
    // The mount is made in a child, so its namespace and the tmpfs in it vanish when the child
    // exits, with no unmount needed.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The new namespace starts as a copy whose mounts may still be shared. Making them private
        // first keeps the tmpfs from appearing in the parent's namespace.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16k") != 0)
            _exit(77);
        std::string name = mnt + "/shot.png";
        std::string small(1000, 'a');
        if (!writeScreenshotFile(name, reinterpret_cast<const unsigned char*>(small.data()), small.size()))
            _exit(1);
        // 1 MiB is 64 times the size of the disk, while the 1000 bytes written before fit easily.
        std::string big(1 << 20, 'b');
        if (writeScreenshotFile(name, reinterpret_cast<const unsigned char*>(big.data()), big.size()))
            _exit(2); // a short file reported as success
        struct stat st {};
        if (stat(name.c_str(), &st) != 0 || st.st_size != 1000)
            _exit(3); // the previous picture must stay intact
        if (access((name + ".tmp").c_str(), F_OK) == 0)
            _exit(4); // the temporary must be gone
        // The child leaves through _exit on every path, so it runs neither the destructor of dir
        // nor the exit handlers inherited from the test process.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // False if a signal killed the child; a crash then counts as a failure and not as an exit
    // code.
    ASSERT_TRUE(WIFEXITED(status));
    // 77 is the child's code for a refused namespace or mount, which skips the test; 1 to 4 name
    // the check that failed.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
