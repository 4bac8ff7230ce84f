// The player program as a user runs it: version, usage text and the start-up failures that end
// with status 1.
#include "PNGPicture.h"
#include "TelvoraTestSupport.h"
#include "device/resac/tests/ShallowFloor.h"
#include "utils/StringUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace telvoratest;

namespace {

// The player's cache lies in the scratch folder, on the machine's temporary disk: its floor is a
// test's, not the player's own 10 %.
const std::string kConfig = qovtest::shallowFloorConfig("<?xml version='1.0' encoding='UTF-8'?>\n"
                                                        "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'/>\n");

class TelvoraProgramTest : public ::testing::Test {
protected:
    // The program run inside the scratch folder, which becomes its initial directory too; a
    // player that does not stop on its own is ended after two minutes.
    Outcome play(const std::string& args)
    {
        return run("cd " + quote(dir.path()) + " && timeout 120 " + quote(player()) + " -no-switch -initialDir " +
                   quote(dir.path()) + " " + args + " 2>/dev/null");
    }
    // The same, standard error kept in the scratch folder's stderr.txt.
    Outcome playKeepingErrors(const std::string& args)
    {
        return run("cd " + quote(dir.path()) + " && timeout 120 " + quote(player()) + " -no-switch -initialDir " +
                   quote(dir.path()) + " " + args + " 2>" + quote(dir.file("stderr.txt")));
    }
    Scratch dir;
};

TEST_F(TelvoraProgramTest, versionPrintsTheNameAndBannerAndAnEmptyLine)
{
    Outcome r = play("-v");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Lumaric Player version 'Taldrum 4.9.8-39432'\n\n");
}

struct UsageRun {
    const char* name;
    const char* args;
};

class TelvoraUsageTest : public TelvoraProgramTest, public ::testing::WithParamInterface<UsageRun> {};

TEST_P(TelvoraUsageTest, printsTheUsageTextByteForByteAndEndsWithStatusZero)
{
    Outcome r = play(GetParam().args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, readFile(std::string(QOV_TEST_DATA) + "/usage.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TelvoraUsageTest,
                         ::testing::Values(UsageRun{"help", "-h"}, UsageRun{"twoDocuments", "a.xml b.xml"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A malformed option value: the same usage text, then status 1 and the option with its value on
// standard error, whatever else the command line holds.
struct OptionError {
    const char* name;
    const char* args;
    const char* errors; // standard error, whole
};

class TelvoraOptionErrorTest : public TelvoraProgramTest, public ::testing::WithParamInterface<OptionError> {};

TEST_P(TelvoraOptionErrorTest, printsTheUsageTextAndEndsWithStatusOneNamingTheOptionAndItsValue)
{
    dir.write("cfg.xml", kConfig);
    Outcome r = playKeepingErrors(GetParam().args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, readFile(std::string(QOV_TEST_DATA) + "/usage.txt"));
    EXPECT_EQ(readFile(dir.file("stderr.txt")), GetParam().errors);
    // Nothing started: no log was written.
    EXPECT_FALSE(std::filesystem::exists(dir.file("log/player.log")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TelvoraOptionErrorTest,
    ::testing::Values(
        OptionError{"glDisplay", "-dis gl cfg.xml", "telvora: malformed value 'gl' of option -dis\n"},
        OptionError{"v4l2Display", "-dis v4l2 cfg.xml", "telvora: malformed value 'v4l2' of option -dis\n"},
        OptionError{"zeroSize", "-size 0 0 cfg.xml", "telvora: malformed value '0 0' of option -size\n"},
        OptionError{"zeroWidth", "-size 0 720", "telvora: malformed value '0 720' of option -size\n"},
        OptionError{"zeroBuffers", "-buffers 0 cfg.xml", "telvora: malformed value '0' of option -buffers\n"},
        OptionError{"negativeFactor", "-minfactor -1 cfg.xml", "telvora: malformed value '-1' of option -minfactor\n"},
        OptionError{"zeroBits", "-bpc 0", "telvora: malformed value '0' of option -bpc\n"},
        OptionError{"zeroMallocBreak", "-mbreak 0", "telvora: malformed value '0' of option -mbreak\n"},
        OptionError{"helpBeside", "-h -buffers 0", "telvora: malformed value '0' of option -buffers\n"},
        OptionError{"two", "-dis gl -size 1 -1",
                    "telvora: malformed value 'gl' of option -dis\ntelvora: malformed value '1 -1' of option -size\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown option, or one whose value is left off at the end, is ignored: the player goes on,
// and one warning names it.
TEST_F(TelvoraProgramTest, anIgnoredOptionIsNamedInOneWarning)
{
    const struct {
        const char* args;
        const char* warning;
    } cases[] = {{"-sizee -v", "Ignoring unknown option '-sizee'"},
                 {"-v -dur", "Ignoring option '-dur': not enough values follow it"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = playKeepingErrors(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Lumaric Player version 'Taldrum 4.9.8-39432'\n\n");
        for (const std::string& text : {readFile(dir.file("stderr.txt")), readFile(dir.file("log/player.log"))}) {
            size_t at = text.find(c.warning);
            ASSERT_NE(at, std::string::npos) << text;
            EXPECT_EQ(text.find(c.warning, at + 1), std::string::npos) << "named once: " << text;
            EXPECT_NE(text.rfind("WARN", at), std::string::npos) << text;
        }
    }
}

TEST_F(TelvoraProgramTest, withoutADisplayOutputPlayModeEndsWithStatusOneAndSaysWhy)
{
    dir.write("cfg.xml", kConfig);
    Outcome r = play("-dis fb cfg.xml");
    EXPECT_EQ(r.status, 1);
    std::string log = readFile(dir.file("log/player.log"));
    EXPECT_NE(log.find("Display not available, cannot play"), std::string::npos) << log;
    // The start line names the whole command line.
    EXPECT_NE(log.find("started with : '"), std::string::npos) << log;
}

// The default display is the EGL output: built without a card, it cannot start, and neither can
// the player.
TEST_F(TelvoraProgramTest, theDefaultDisplayIsTheEGLOutputWhichCannotStartWithoutACard)
{
    dir.write("cfg.xml", kConfig);
    Outcome r = play("cfg.xml");
    EXPECT_EQ(r.status, 1);
    const std::string log = readFile(dir.file("log/player.log"));
    EXPECT_NE(log.find("Failed to open DRM as master"), std::string::npos) << log;
    EXPECT_NE(log.find("Player failed to start."), std::string::npos) << log;
    EXPECT_EQ(log.find("Display not available, cannot play"), std::string::npos) << log;
}

// The document times of a file output's frames, in the order written.
static std::vector<long> frameNames(const std::string& folder)
{
    std::vector<long> names;
    for (const FrameFile& f : frameFiles(folder))
        names.push_back(f.ms);
    return names;
}

TEST_F(TelvoraProgramTest, aConfiguredFileOutputPlaysForTheGivenDurationAndEndsWithStatusZero)
{
    dir.write("cfg.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'>\n"
                         "  <player><displayFile/></player>\n"
                         "</configFile>\n");
    Outcome r = play("-noupdate -dur 1 cfg.xml");
    EXPECT_EQ(r.status, 0);
    std::string log = readFile(dir.file("log/player.log"));
    EXPECT_NE(log.find("Build SVGDisplayFile(dir=tmp/)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Display not available, cannot play"), std::string::npos) << log;
    EXPECT_EQ(log.find("no renderer for the playback controller"), std::string::npos) << log;
    EXPECT_NE(log.find("End fo playing time. Stopping"), std::string::npos) << log;
    EXPECT_GE(frameNames(dir.file("tmp")).size(), 50u);
}

TEST_F(TelvoraProgramTest, theFileOutputGetsOnePicturePerFramePeriodWithoutAGap)
{
    dir.write("cfg.xml", kConfig);
    Outcome r = play("-noupdate -dis file -dur 2 cfg.xml");
    EXPECT_EQ(r.status, 0);
    const std::vector<FrameFile> files = frameFiles(dir.file("tmp"));
    for (size_t i = 0; i < files.size(); ++i)
        ASSERT_EQ(files[i].number, long(i)) << files[i].path;
    std::vector<long> names = frameNames(dir.file("tmp"));
    ASSERT_GE(names.size(), 100u);
    EXPECT_EQ(names.front(), 0);
    EXPECT_GE(names.back(), 2000);
    // The output's period is 100/4999 s (20.004 ms); names are whole milliseconds.
    for (size_t i = 1; i < names.size(); ++i)
        ASSERT_TRUE(names[i] - names[i - 1] == 20 || names[i] - names[i - 1] == 21)
            << names[i - 1] << " then " << names[i];
    if (have("pngcheck")) {
        Outcome check = run("cd " + quote(dir.file("tmp")) + " && pngcheck -q *.png");
        EXPECT_EQ(check.status, 0) << check.out;
    }
}

// The document time starts at 0 again with each document the player opens: here the built-in
// page, shown while the server holds the content back, then the content. A server that answers
// only once the page's frames are written shows the page whatever the machine's load. Every frame
// of both documents stays, numbered in the order written.
TEST_F(TelvoraProgramTest, theFileOutputKeepsTheFramesOfEveryDocumentOfARun)
{
    if (!have("python3"))
        GTEST_SKIP() << "python3 is needed for the content server";
    dir.write("cfg.xml", kConfig);
    dir.write("www/doc.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='320' height='180'>"
                             "<rect width='320' height='180' fill='#2040c0'/></svg>");
    // Serves www/ on a port of its own (written to port.txt) once tmp/ holds 10 frames, or after
    // 60 s (a player that writes none then fails the checks, not the wait).
    const std::string script = dir.write(
        "server.py", "import glob, http.server, os, sys, time\n"
                     "class H(http.server.SimpleHTTPRequestHandler):\n"
                     "    def do_GET(self):\n"
                     "        end = time.monotonic() + 60\n"
                     "        while len(glob.glob(sys.argv[3] + '/*.png')) < 10 and time.monotonic() < end:\n"
                     "            time.sleep(0.02)\n"
                     "        super().do_GET()\n"
                     "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), lambda *a: H(*a, directory=sys.argv[1]))\n"
                     "open(sys.argv[2] + '.new', 'w').write(str(s.server_address[1]))\n"
                     "os.rename(sys.argv[2] + '.new', sys.argv[2])\n"
                     "s.serve_forever()\n");
    const pid_t server = fork();
    if (server == 0) {
        execlp("python3", "python3", script.c_str(), dir.file("www").c_str(), dir.file("port.txt").c_str(),
               dir.file("tmp").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(server, 0);
    struct Stop {
        pid_t pid;
        ~Stop()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } stop{server};
    std::string port;
    for (int i = 0; i < 1000 && port.empty(); ++i) {
        port = readFile(dir.file("port.txt"));
        if (port.empty())
            usleep(10000);
    }
    ASSERT_FALSE(port.empty()) << "the content server did not start";
    Outcome r = play("-noupdate -dis file -size 320 180 -dur 3 -content http://127.0.0.1:" + port + "/doc.svg cfg.xml");
    EXPECT_EQ(r.status, 0);
    const std::vector<FrameFile> files = frameFiles(dir.file("tmp"));
    ASSERT_GE(files.size(), 100u);
    for (size_t i = 0; i < files.size(); ++i)
        ASSERT_EQ(files[i].number, long(i)) << files[i].path;
    EXPECT_GE(std::count_if(files.begin(), files.end(), [](const FrameFile& f) { return f.ms == 0; }), 2)
        << "the built-in page and the content each start at document time 0";
    const Picture last = readPNG(files.back().path);
    ASSERT_EQ(last.width, 320);
    const uint8_t* px = &last.rows[90][160 * 4];
    EXPECT_NEAR(px[0], 0x20, 8);
    EXPECT_NEAR(px[1], 0x40, 8);
    EXPECT_NEAR(px[2], 0xc0, 8);
}

// Safe mode paints the "Safe Mode" box over the content: blue at the bottom right of each frame.
TEST_F(TelvoraProgramTest, safeModeFramesShowTheSafeModeBox)
{
    dir.write("cfg.xml", kConfig);
    Outcome r = play("-safemode -noupdate -dis file -dur 1 cfg.xml");
    EXPECT_EQ(r.status, 0);
    const std::vector<FrameFile> files = frameFiles(dir.file("tmp"));
    ASSERT_FALSE(files.empty());
    Picture p = readPNG(files.back().path);
    ASSERT_EQ(p.width, 1280);
    ASSERT_EQ(p.height, 720);
    int blue = 0;
    for (int y = 630; y < 675; ++y)
        for (int x = 1040; x < 1220; ++x) {
            const uint8_t* px = &p.rows[y][size_t(x) * 4];
            blue += px[2] > 96 && px[0] < 48 && px[1] < 48;
        }
    EXPECT_GT(blue, 2000);
}

TEST_F(TelvoraProgramTest, theHeadlessOutputLogsOneStatisticsLinePerSecond)
{
    dir.write("cfg.xml", kConfig);
    Outcome r = play("-noupdate -dis headless -dur 3 cfg.xml");
    EXPECT_EQ(r.status, 0);
    std::string log = readFile(dir.file("log/player.log"));
    // The counts depend on the machine's load (a busy builder paints 59 or 61 in a second):
    // one line a second, in the statistics' own layout, is what the output promises.
    for (const char* second : {"0:00:01", "0:00:02"})
        EXPECT_TRUE(std::regex_search(log, std::regex(std::string("qov\\.stats +- ") + second +
                                                      " Period:  1s Pic: +[0-9]+ Usage:")))
            << second << "\n" << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("FPS Drop: +[0-9]+% Peak drop: +[0-9]+% "))) << log;
}

TEST_F(TelvoraProgramTest, aConfiguredScreenOutputIsBuiltAndFailsToStartWithoutACard)
{
    dir.write("cfg.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'>\n"
                         "  <player><displayEGL/></player>\n"
                         "</configFile>\n");
    Outcome r = play("cfg.xml");
    EXPECT_EQ(r.status, 1);
    std::string log = readFile(dir.file("log/player.log"));
    EXPECT_NE(log.find("Build SVGDisplayEGL( adapter=0, output='', audio='', canvas='', nbbuffer=3+45, hotplug=on )"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Failed to open DRM as master"), std::string::npos) << log;
    EXPECT_NE(log.find("Player failed to start."), std::string::npos) << log;
}

TEST_F(TelvoraProgramTest, theOfflineModeWordsAloneSetUpAndEndWithStatusZeroWritingNothing)
{
    for (const char* mode : {"-preview", "-mediacheck"}) {
        Outcome r = runPrivate("cd " + quote(dir.path()) + " && " + quote(player()) + " " + mode + " 2>/dev/null");
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_EQ(r.out, "") << mode;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

} // namespace
