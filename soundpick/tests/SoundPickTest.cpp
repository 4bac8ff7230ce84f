// The audio tool against a real private PulseAudio server with two null sinks; cards come from
// fake replies (the server has none), everything else from the server itself.
#include "soundpick/SoundPick.h"

#include "soundpick/tests/FakeCards.h"
#include "device/soundserver/tests/PulseServer.h"
#include "soundpick/tests/WavFixture.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>

using namespace soundpicktest;
using soundservertest::PulseServer;
using soundpick::Availability;
using soundpick::CardInfo;

namespace {

// One server is shared by the whole suite because starting it is costly, so state set on it
// outlives a test. SetUp puts back what the tests rely on: the default sink and a fresh script of
// card replies.
class SoundPickTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new PulseServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // server that is not there.
        if (!s_server->running())
            GTEST_FAIL() << "pulseaudio did not start; see its log in " << s_server->dir();
        // A test that sets the default leaves "null" in place on the shared server; without this
        // reset the later checks for "other" would depend on test order.
        ASSERT_EQ(s_server->pactl("set-default-sink other"), 0);
        // A card "board" whose profile "stereo" drives the real sink "null".
        CardInfo c;
        c.index = 7;
        c.name = "board";
        c.description = "Board Audio";
        c.profiles = {{"stereo", "Stereo Output", 1, 0, 10}, {"quad", "Quad Output", 1, 0, 5}};
        // The second port has priority 0, so the listing tests also show that it yields no entry.
        c.ports = {{"lineout", 10, true, Availability::Yes, {"stereo", "quad"}},
                   {"silent", 0, true, Availability::Yes, {"stereo"}}};
        script.cards = {c};
        // Ties the real sink "null" to the card with index 7. Clearing this map is how a test
        // makes the sink lookup fail.
        script.sinkCard = {{"null", 7}};
        // Only the path is set here; a test that needs the file writes it with writeWav.
        m_wav = s_server->dir() + "/test.wav";
    }
    // Tests that wrote no file make this unlink fail, which is harmless, so the result is ignored.
    void TearDown() override { unlink(m_wav.c_str()); }

    // Runs the whole program in this process and returns its exit status, leaving its two output
    // streams in out and err. Each call overwrites both, so check them before the next run. Pass
    // fake as false to send the card requests to the real server too.
    int run(std::vector<std::string> args, bool fake = true)
    {
        args.insert(args.begin(), "soundpick");
        std::vector<char*> argv;
        // The pointers refer into args, so args must not change from here until the program
        // returns.
        for (auto& a : args)
            argv.push_back(a.data());
        // argv ends with a null pointer as in a real main; the count passed below leaves it out.
        argv.push_back(nullptr);
        soundpick::ServerFactory factory = soundpick::default_server;
        if (fake)
            factory = [this](pa_context* c, pa_mainloop_api* api) {
                // The script is reached through the fixture when the program calls the factory, so
                // changes made to it before run() take effect.
                return std::make_unique<FakeCards>(c, api, script);
            };
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = soundpick::soundpick_main(static_cast<int>(args.size()), argv.data(), factory);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
    void writeWav(const std::string& bytes)
    {
        std::ofstream(m_wav, std::ios::binary) << bytes;
    }
    std::string defaultSink() { return s_server->pactlOutput("get-default-sink"); }

    static PulseServer* s_server;
    FakeCards::Script script;
    std::string out, err, m_wav;
};

// Null until SetUpTestSuite creates the server, and null again after the suite.
PulseServer* SoundPickTest::s_server = nullptr;

// Compared as a whole against standard error, so any change to the program's help text must be
// made here as well.
const char* const kUsage = "Usage:\n"
                           "\t-h        display this help message\n"
                           "\t-v        verbose output\n"
                           "\t-l        list outputs\n"
                           "\t-j        json output format\n"
                           "\t-t <id>   play test sound on output <id>\n"
                           "\t-f <file> use this file for test sound (default: test.wav)\n"
                           "\t-s <id>   set default output to <id>\n"
                           "\t-m        move all running streams to the set output now\n"
                           "\t-loop <n> play test sound <n> times (default: once)\n";

// Each case expects status 1 and an empty standard output. Options that only modify an action,
// such as "-v -j", give the usage text; an option missing its value is reported like an unknown
// one, and letters cannot be combined as in "-lj".
TEST_F(SoundPickTest, commandLineErrorsAndUsage)
{
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, kUsage},
        {{"-h"}, kUsage},
        {{"-v", "-j"}, kUsage},
        {{"-x"}, "Unkown option '-x'. Use -h for help.\n"},
        {{"-l", "-t"}, "Unkown option '-t'. Use -h for help.\n"},
        {{"-loop"}, "Unkown option '-loop'. Use -h for help.\n"},
        {{"-lj"}, "Unkown option '-lj'. Use -h for help.\n"},
        {{"-t", "a/b"}, "Invalid port id\n"},
        {{"-s", "a//c"}, "Invalid port id\n"},
        {{"-s", "a/b/c", "-l", "-s", "x"}, "Invalid port id\n"},  // checked in the list action too
    };
    for (auto& c : cases) {
        EXPECT_EQ(run(c.args), 1);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(out, "");
    }
}

TEST_F(SoundPickTest, emptyJsonListOnAServerWithoutCards)
{
    // The text form of an empty list prints nothing, while JSON must still print a valid empty
    // array.
    EXPECT_EQ(run({"-l", "-j"}, false), 0) << err;
    EXPECT_EQ(out, "[ ]\n");
    EXPECT_EQ(run({"-l"}, false), 0) << err;
    EXPECT_EQ(out, "");
}

TEST_F(SoundPickTest, unknownCardOnTheRealServer)
{
    EXPECT_EQ(run({"-s", "c/p/q"}, false), 1);
    EXPECT_EQ(err, "Requested card 'c' not found.\n");
}

TEST_F(SoundPickTest, listsFakeCardsAsTextAndJson)
{
    // The later action wins over -h.
    EXPECT_EQ(run({"-h", "-l"}), 0) << err;
    // "stereo" has priority 10 against 5 for "quad", so it carries the default mark. The JSON run
    // below must show the same entries in the same order.
    EXPECT_EQ(out, "+ board/stereo/lineout Board Audio Stereo Output *default*\n"
                   "+ board/quad/lineout Board Audio Quad Output\n");
    EXPECT_EQ(run({"-l", "-j"}), 0) << err;
    EXPECT_EQ(out, "[\n"
                   "\t{\n"
                   "\t\t\"available\": \"+\",\n"
                   "\t\t\"default\": true,\n"
                   "\t\t\"desc\": \"Board Audio Stereo Output\",\n"
                   "\t\t\"id\": \"board/stereo/lineout\"\n"
                   "\t},\n"
                   "\t{\n"
                   "\t\t\"available\": \"+\",\n"
                   "\t\t\"default\": false,\n"
                   "\t\t\"desc\": \"Board Audio Quad Output\",\n"
                   "\t\t\"id\": \"board/quad/lineout\"\n"
                   "\t}\n"
                   "]\n");
}

TEST_F(SoundPickTest, setDefaultMakesTheCardsSinkTheServersDefault)
{
    // Confirms the starting point; otherwise the final check could pass without the program having
    // changed anything.
    ASSERT_EQ(defaultSink(), "other\n");
    EXPECT_EQ(run({"-v", "-s", "board/stereo/lineout"}), 0) << err;
    // The messages pin the order of the steps: card, profile, sink, port, default. The final query
    // asks the real server, so the result does not rest on the program's own messages.
    EXPECT_EQ(err, "Found card 'board'.\n"
                   "Set profile 'stereo' on card 'board'.\n"
                   "Found sink 'null' matching profile 'stereo' on card 'board'.\n"
                   "Port 'lineout' selected on sink 'null'.\n"
                   "Sink 'null' set as default.\n");
    EXPECT_EQ(defaultSink(), "null\n");
}

// Each case breaks a later link of the chain: profile, port, then sink. None may reach the last
// step, which the unchanged default sink proves at the end.
TEST_F(SoundPickTest, failuresAlongTheChain)
{
    struct {
        std::string id;
        std::string err;
        std::function<void(FakeCards::Script&)> change;
    } cases[] = {
        {"board/mono/lineout", "Requested profile 'mono' not found for card 'board'.\n", nullptr},
        {"board/stereo/spdif", "Requested port 'spdif' not found for card 'board' with profile 'stereo'.\n", nullptr},
        {"board/stereo/lineout", "Could not find sink matching profile 'stereo' for card 'board'.\n",
         [](FakeCards::Script& s) { s.sinkCard.clear(); }},
    };
    for (auto& c : cases) {
        // A case may alter the fixture's script, so it is put back before the next one runs.
        FakeCards::Script saved = script;
        if (c.change)
            c.change(script);
        EXPECT_EQ(run({"-s", c.id}), 1) << c.id;
        EXPECT_EQ(err, c.err);
        script = saved;
    }
    EXPECT_EQ(defaultSink(), "other\n");
}

TEST_F(SoundPickTest, testSoundPlaysOnTheRealServerUntilDrained)
{
    // 0.05 s of stereo 8 kHz, played twice.
    writeWav(wav(2, 8000, std::string(1600, '\0')));
    // 1600 bytes at 2 channels × 8000 Hz × 2 bytes = 32000 bytes per second gives the 0.05s in the
    // first message.
    EXPECT_EQ(run({"-v", "-t", "board/stereo/lineout", "-f", m_wav, "-loop", "2"}), 0) << err;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err.rfind("Playing test file: 2 channels, 8000Hz, 0.05s.\n", 0), 0u) << err;
    // The first and last occurrence differ only if the message appears at least twice.
    EXPECT_NE(err.find("Played 100%.\n"), err.rfind("Played 100%.\n")) << err;  // two passes
    EXPECT_NE(err.find("Streamed drained.\n"), std::string::npos) << err;
    EXPECT_GE(err.size(), strlen("Context drained.\n"));
    // The context must drain last, after the stream, so its message has to end the output.
    EXPECT_EQ(err.substr(err.size() - strlen("Context drained.\n")), "Context drained.\n") << err;
}

TEST_F(SoundPickTest, unsupportedOrMissingSampleFile)
{
    // The chunks are well formed; only the 24-bit sample size makes the file unsupported.
    writeWav(riff(chunk("fmt ", fmtBody(2, 8000, 24)) + chunk("data", "abcdef")));
    EXPECT_EQ(run({"-t", "board/stereo/lineout", "-f", m_wav}), 1);
    EXPECT_EQ(err, "Sample file format not supported\n");
    EXPECT_EQ(run({"-t", "board/stereo/lineout", "-f", m_wav + ".none"}), 1);
    EXPECT_EQ(err, "Cannot open sample file '" + m_wav + ".none': No such file or directory\n");
}

TEST_F(SoundPickTest, largeFileDurationIsReportedWithoutOverflow)
{
    // Only the header is read before the card is looked up: 50 MB claimed, none present.
    writeWav(riff(chunk("fmt ", fmtBody(2, 44100))) + "data" + le32(50000000u));
    // 50000000 bytes / 176400 per second is 283.446, cut to 283.44. The unknown card then stops
    // the run before any sample is needed, so the missing data does no harm.
    EXPECT_EQ(run({"-v", "-t", "none/stereo/lineout", "-f", m_wav}), 1);
    EXPECT_EQ(err, "Playing test file: 2 channels, 44100Hz, 283.44s.\nRequested card 'none' not found.\n");
}

// A playing stream on the sink "other", ended by the test.
class Player {
public:
    // Starts pacat as a child process. The constructor returns at once, before the stream exists
    // on the server, so callers use waitForInputs.
    explicit Player(const std::string& name)
    {
        // Made before the fork: a child of a process with threads may not allocate before exec
        // (an allocator lock another thread held at the fork stays held in the child for ever).
        const std::string streamName = "--stream-name=" + name;
        m_pid = fork();
        if (m_pid == 0) {
            int zero = open("/dev/zero", O_RDONLY);
            // Standard input becomes an endless run of zero bytes, so the stream plays silence
            // until it is killed.
            dup2(zero, 0);
            execlp("pacat", "pacat", "--playback", "--device=other", streamName.c_str(), static_cast<char*>(nullptr));
            // Reached only if exec fails. _exit skips the exit handlers and stream flushing copied
            // from the parent test process.
            _exit(127);
        }
    }
    // Waiting after the signal reaps the child, so it is gone before the next test starts.
    ~Player()
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid;
};

// Polls until the server lists at least n streams, one line each, and returns false after 200
// tries 50 ms apart, about 10 seconds of sleeping.
bool waitForInputs(const PulseServer& s, size_t n)
{
    for (int i = 0; i < 200; ++i) {
        std::string l = s.pactlOutput("list short sink-inputs");
        if (static_cast<size_t>(std::count(l.begin(), l.end(), '\n')) >= n)
            return true;
        usleep(50000);
    }
    return false;
}

TEST_F(SoundPickTest, moveTakesPlayingStreamsAlongAndAFailedMoveKeepsStatusZero)
{
    Player a("first"), b("second");
    // Both streams must exist before the program asks for the list, or there would be nothing to
    // move.
    ASSERT_TRUE(waitForInputs(*s_server, 2));
    // The scripted interface turns down this one stream, so a success and a failure occur in the
    // same run.
    script.refuseMove = {"second"};
    EXPECT_EQ(run({"-v", "-s", "board/stereo/lineout", "-m"}), 0) << err;
    EXPECT_NE(err.find("Moved sink input 'first' to sink 'null'.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to move sink input 'second'.\n"), std::string::npos) << err;
    // Where the streams end up is the server's business (it also moves streams that follow the
    // default); the move of "first" was answered by the real server.
    EXPECT_EQ(s_server->pactlOutput("get-default-sink"), "null\n");
}

} // namespace
