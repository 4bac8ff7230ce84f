// The PulseAudio output without a server (a socket path in a scratch folder that nobody serves):
// the output identifier, channel maps both ways, the delay before any timing, writes while it
// reconnects, and a stop during the 10 s pause.
#include "device/svglib/media/PulseAudioContext.h"
#include "utils/QOVModule.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <pulse/channelmap.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using svg::ticks;

// Points the client library at a server that is not there, for the life of the object.
class NoServer {
public:
    NoServer()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "nopulse-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_dir = pattern;
        setenv("PULSE_SERVER", ("unix:" + m_dir + "/none").c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
        setenv("PULSE_COOKIE", (m_dir + "/cookie").c_str(), 1);
    }
    ~NoServer()
    {
        unsetenv("PULSE_SERVER");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::string m_dir;
};

TEST(PulseAudioContextTest, theOutputIdentifierIsCardProfileAndPortWithSlashesLeftInThePort)
{
    NoServer none;
    struct Case {
        const char* id;
        const char* card;
        const char* profile;
        const char* port;
    } cases[] = {
        {"", "", "", ""},
        {"alsa_card.pci/output:hdmi-stereo/hdmi-output-0", "alsa_card.pci", "output:hdmi-stereo", "hdmi-output-0"},
        {"card/profile/port/with/slashes", "card", "profile", "port/with/slashes"},
        {"card/profile", "", "", ""},
        {"card//port", "", "", ""},
        {"/profile/port", "", "", ""},
        {"card/profile/", "", "", ""},
        {"nocard", "", "", ""},
    };
    for (const Case& c : cases) {
        svg::PulseAudioContext ctx(3, "svg", c.id, 1.0);
        EXPECT_EQ(ctx.card(), c.card) << c.id;
        EXPECT_EQ(ctx.profile(), c.profile) << c.id;
        EXPECT_EQ(ctx.port(), c.port) << c.id;
    }
}

TEST(PulseAudioContextTest, mixLayoutsBecomeServerChannelMaps)
{
    NoServer none;
    struct Case {
        uint64_t mask;
        std::vector<int> positions;
    } cases[] = {
        {0x4, {PA_CHANNEL_POSITION_MONO}},
        {0x3, {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT}},
        {0x3F,
         {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_CENTER,
          PA_CHANNEL_POSITION_LFE, PA_CHANNEL_POSITION_REAR_LEFT, PA_CHANNEL_POSITION_REAR_RIGHT}},
        {0x60F,
         {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_CENTER,
          PA_CHANNEL_POSITION_LFE, PA_CHANNEL_POSITION_SIDE_LEFT, PA_CHANNEL_POSITION_SIDE_RIGHT}},
    };
    for (const Case& c : cases) {
        svg::PulseAudioContext ctx(c.mask, "svg", "", 1.0);
        EXPECT_EQ(ctx.channelPositions(), c.positions) << c.mask;
    }
}

TEST(PulseAudioContextTest, serverChannelMapsBecomeMixMasks)
{
    const int mono[] = {PA_CHANNEL_POSITION_MONO};
    const int seven[] = {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT,
                         PA_CHANNEL_POSITION_FRONT_CENTER, PA_CHANNEL_POSITION_LFE, PA_CHANNEL_POSITION_REAR_LEFT,
                         PA_CHANNEL_POSITION_REAR_RIGHT, PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER,
                         PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER};
    const int side51[] = {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT,
                          PA_CHANNEL_POSITION_FRONT_CENTER, PA_CHANNEL_POSITION_LFE, PA_CHANNEL_POSITION_SIDE_LEFT,
                          PA_CHANNEL_POSITION_SIDE_RIGHT};
    const int aux[] = {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_AUX0, PA_CHANNEL_POSITION_TOP_REAR_RIGHT};
    EXPECT_EQ(svg::PulseAudioContext::channelsMapToMask(1, mono), 0x4u);
    EXPECT_EQ(svg::PulseAudioContext::channelsMapToMask(0, mono + 1), 0u);
    EXPECT_EQ(svg::PulseAudioContext::channelsMapToMask(8, seven), 0x63Fu);
    EXPECT_EQ(svg::PulseAudioContext::channelsMapToMask(6, side51), 0x3Fu);
    EXPECT_EQ(svg::PulseAudioContext::channelsMapToMask(3, aux), 0x20001u);
}

// The delay from a timing report. The rows of a drained stream are the first sound after a
// silent gap: the report is then of a stream whose read index stands at its write index, and
// the mixer pre-rolls silence by this delay, so a delay above the real one (a 10 ms floor
// over a 4 ms sink) plays the sound early by the difference.
TEST(PulseAudioContextTest, theDelayIsWhatIsWrittenAndNotPlayedThenTheSinksLatency)
{
    constexpr int64_t ms = 1000000;
    struct Case {
        const char* what;
        int64_t written, reportWritten, reportRead, sink, transport, age, delay;
    } cases[] = {
        {"playing", 400 * ms, 380 * ms, 100 * ms, 20 * ms, 0, 0, 320 * ms},
        {"played on since the report", 400 * ms, 380 * ms, 100 * ms, 20 * ms, 1 * ms, 50 * ms, 269 * ms},
        {"almost dry, low-latency sink", 400 * ms, 400 * ms, 100 * ms, 4 * ms, 0, 299 * ms, 5 * ms},
        {"ran dry after the report", 400 * ms, 400 * ms, 100 * ms, 4 * ms, 0, 500 * ms, 4 * ms},
        {"drained, nothing new", 765 * ms, 765 * ms, 765 * ms, 4 * ms, 0, 46 * ms, 4 * ms},
        {"drained, then a pre-roll", 1055 * ms, 765 * ms, 765 * ms, 4 * ms, 0, 46 * ms, 294 * ms},
        {"nothing played yet", 60 * ms, 0, 0, 2 * ms, 0, 30 * ms, 62 * ms},
        {"a sink that reports no latency", 100 * ms, 100 * ms, 100 * ms, -3 * ms, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(svg::PulseAudioContext::estimateDelay(c.written, c.reportWritten, c.reportRead, c.sink, c.transport,
                                                         c.age),
                  c.delay)
            << c.what;
        // What the stream holds itself, which the output keeps from running out.
        EXPECT_EQ(svg::PulseAudioContext::estimateBuffered(c.written, c.reportWritten, c.reportRead, c.transport, c.age),
                  c.delay - std::max<int64_t>(0, c.sink))
            << c.what;
    }
}

TEST(PulseAudioContextTest, withoutAServerTheDelayIsTheRequestedOneWritesAreDroppedAndAStopEndsThePause)
{
    NoServer none;
    auto start = std::chrono::steady_clock::now();
    {
        svg::PulseAudioContext ctx(3, "svg", "", 1.0);
        EXPECT_EQ(ctx.getRealTimeDelay(), ticks(250000000));
        ctx.setMaxMixingDelay(ticks(120000000));
        EXPECT_EQ(ctx.getRealTimeDelay(), ticks(120000000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the thread is in its 10 s pause
        auto block = std::make_unique<svg::FFMPEGAudioBuffer>(ticks(0), 1.0f, ctx.mixFormat(), 480, 0);
        EXPECT_TRUE(ctx.write(std::move(block), 0));
        start = std::chrono::steady_clock::now();
    }
    // The stop does not wait out the pause.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// libpulse is the module "media-pulse": nothing maps it before an output starts, whose thread
// then maps it; with no module beside the program the output accepts and drops what it is given
// and stops at once. Each case runs in a fresh copy of this program.
TEST(PulseAudioContextTest, onlyAnOutputMapsTheSoundLibraryAndWithoutItsModuleItDropsWhatItGets)
{
    qovtest::inFreshProcess([] {
        NoServer none;
        std::string failures;
        if (qovtest::mapped("/libpulse.so") || QOVModule::isLoaded("media-pulse"))
            failures += "libpulse mapped before an output; ";
        svg::PulseAudioContext ctx(3, "svg", "", 1.0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!QOVModule::isLoaded("media-pulse") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!QOVModule::isLoaded("media-pulse") || qovtest::mappedCount("/libpulse.so") != 1)
            failures += "the output did not map the module and libpulse once; ";
        return failures;
    });
    std::string dir = (std::filesystem::temp_directory_path() / "qov-no-modules-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    qovtest::inFreshProcess([&dir] {
        NoServer none;
        QOVModule::setDirectory(dir + "/");
        const auto start = std::chrono::steady_clock::now();
        std::string failures;
        {
            svg::PulseAudioContext ctx(3, "svg", "", 1.0);
            // Also after its thread has ended (at once, without the module): a refused write would
            // have the mixer reopen a device that can never come.
            for (int i = 0; i < 50; ++i) {
                auto block = std::make_unique<svg::FFMPEGAudioBuffer>(ticks(0), 1.0f, ctx.mixFormat(), 480, 0);
                if (!ctx.write(std::move(block), 0)) {
                    failures += "a write was refused; ";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5))
            failures += "the output did not stop at once; ";
        if (QOVModule::isLoaded("media-pulse") || qovtest::mapped("/libpulse.so"))
            failures += "libpulse mapped without its module; ";
        return failures;
    });
    std::filesystem::remove_all(dir);
}

TEST(PulseAudioContextTest, theVolumeFactorBecomesARawSinkVolume)
{
    const struct {
        double factor;
        uint32_t raw;
    } cases[] = {{0.5, 32768}, {1.5, 0x10000}, {1.0, 0x10000}, {-1.0, 0}, {0.0, 0}, {0.25, 16384}, {0.999999, 65535}};
    for (const auto& c : cases)
        EXPECT_EQ(svg::PulseAudioContext::sinkVolume(c.factor), c.raw) << c.factor;
}

} // namespace
