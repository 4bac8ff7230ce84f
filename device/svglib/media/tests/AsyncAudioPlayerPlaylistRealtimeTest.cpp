// What the mixer hears of the background audio player's playlists, played out in real time: a
// list of one entry (a file, or over the network), one entry with repeat, two entries, an entry
// that fails before the next, and a list replaced while it plays.
#include "device/svglib/media/AsyncAudioPlayer.h"

#include "device/resac/ResourceFactory.h"
#include "device/svglib/media/tests/AudioCapture.h"
#include "device/svglib/media/tests/HeldWebServer.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "utils/URI.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Named: the folder's tests are built as one unit, and a tone helper is in a neighbour too.
namespace playlistheard {

using svg::AsyncAudioPlayer;
using namespace std::chrono_literals;

constexpr int64_t kMs = 1000000;
constexpr int64_t kS = 1000000000;

// `seconds` of `hz` as 48 kHz WAV named tone<hz>.wav in the scratch folder.
bool tone(mediatest::ScratchFactory& files, int hz, int seconds)
{
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i 'sine=f=" +
                            std::to_string(hz) + ":d=" + std::to_string(seconds) + ":r=48000' '" + files.dir() +
                            "/tone" + std::to_string(hz) + ".wav'";
    return std::system(cmd.c_str()) == 0;
}

// The player set up by `setUp` plays from `start` (returned, UTC ns; half a second after the
// call's first play-out) while the mixer is played out in real time for `ms` after it, into
// `heard`. `at` (ms after the start, or negative for none) calls `then` with the player once.
int64_t hear(mediatest::ScratchFactory& files, svgtest::Heard& heard, int64_t ms,
             const std::function<void(AsyncAudioPlayer&)>& setUp, int64_t at = -1,
             const std::function<void(AsyncAudioPlayer&)>& then = {})
{
    svgtest::CaptureOnly mixer;
    mixer.startCaptureAudioOut(&heard);
    int64_t start = 0;
    {
        AsyncAudioPlayer player(files.factory.get(), &mixer, nullptr);
        setUp(player);
        const int64_t t0 = svgtest::nowNs() + 300 * kMs;
        start = t0 + 500 * kMs;
        player.play(svg::UTCClockValue(start));
        bool done = at < 0;
        for (int64_t out = t0; out < start + ms * kMs; out += 20 * kMs) {
            while (svgtest::nowNs() < out - 200 * kMs)
                std::this_thread::sleep_for(2ms);
            if (!done && out >= start + at * kMs) {
                then(player);
                done = true;
            }
            mixer.playOut(svg::ticks(out), svg::ticks(20 * kMs));
        }
    }
    mixer.stopCaptureAudioOut();
    return start;
}

// A span of the play-out (seconds after the start) and the pitch heard in it, 0 for silence.
struct Span {
    double from, to;
    int hz;
};

void expectHeard(const svgtest::Heard& heard, int64_t start, const std::vector<Span>& spans)
{
    for (const Span& s : spans) {
        const int64_t from = start + int64_t(s.from * kS), to = start + int64_t(s.to * kS);
        if (s.hz == 0)
            EXPECT_LT(heard.rms(heard.indexAt(from), heard.indexAt(to)), 0.01) << s.from << " s to " << s.to << " s";
        else
            EXPECT_NEAR(heard.pitchAt(from, to), s.hz, s.hz / 50.0) << s.from << " s to " << s.to << " s";
    }
}

// The wall-clock time (UTC ns) of the first sample from `after` on that a tone reaches (the tones
// are at an eighth of full scale); 0 when none does.
int64_t onset(const svgtest::Heard& heard, int64_t after)
{
    for (size_t b = 0; b < heard.blocks.size(); ++b) {
        const size_t end = b + 1 < heard.blocks.size() ? heard.blocks[b + 1].offset : heard.samples.size();
        for (size_t i = heard.blocks[b].offset; i < end; ++i) {
            const int64_t t = heard.blocks[b].start + int64_t(i - heard.blocks[b].offset) * kS / heard.rate;
            if (t >= after && std::fabs(heard.samples[i]) > 0.05f)
                return t;
        }
    }
    return 0;
}

struct Playlist {
    const char* name;
    bool network;                     // the entries come from a loopback web server: from when heard
    bool repeat;
    bool m3u;                         // given as a playlist file beside the entries, not as a list
    std::vector<std::string> entries; // made by `tone` when named tone<hz>.wav
    int64_t ms;                       // played out for this long after the start
    std::vector<Span> spans;
};

class PlaylistHeardTest : public ::testing::TestWithParam<Playlist> {};

TEST_P(PlaylistHeardTest, isHeardEntryAfterEntryFromItsStart)
{
    const Playlist& p = GetParam();
    mediatest::ScratchFactory files;
    for (int hz : {500, 1000})
        ASSERT_TRUE(tone(files, hz, 2));
    std::unique_ptr<mediatest::HeldWebServer> server;
    URI base = URI::fromFileName(files.dir() + "/");
    if (p.network) {
        server = std::make_unique<mediatest::HeldWebServer>(files.dir() + "/tone500.wav");
        server->release();
        base = URI::fromString(server->peer->url("/"));
    }
    svgtest::Heard heard;
    int64_t start = hear(files, heard, p.ms, [&](AsyncAudioPlayer& player) {
        player.setRepeat(p.repeat);
        if (p.m3u) {
            std::ofstream list(files.dir() + "/list.m3u8");
            for (const std::string& e : p.entries)
                list << e << "\n";
            list.close();
            player.setPlaylistM3U(URI::fromFileName(files.dir() + "/list.m3u8"), URI(), -1);
        } else {
            player.setPlaylist(base, p.entries, URI(), -1);
        }
    });
    if (p.network) {
        // An entry whose first bytes had not come when its cycle ran starts in a later cycle,
        // later than scheduled: what is heard is judged from when it began.
        const int64_t began = onset(heard, start - 50 * kMs);
        ASSERT_GT(began, 0);
        start = began;
    }
    expectHeard(heard, start, p.spans);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PlaylistHeardTest,
    ::testing::Values(
        Playlist{"oneFile", false, false, false, {"tone500.wav"}, 3500, {{-0.4, -0.1, 0}, {0.1, 1.9, 500}, {2.3, 3.4, 0}}},
        Playlist{"oneOverTheNetwork", true, false, false, {"tone500.wav"}, 6000,
                 {{-0.4, -0.1, 0}, {0.1, 1.9, 500}, {2.3, 3.4, 0}}},
        Playlist{"oneWithRepeat", false, true, false, {"tone500.wav"}, 4500, {{0.1, 1.9, 500}, {2.1, 3.9, 500}}},
        Playlist{"oneOverTheNetworkWithRepeat", true, true, false, {"tone500.wav"}, 6500,
                 {{0.1, 1.9, 500}, {2.1, 3.9, 500}}},
        Playlist{"two", false, false, false, {"tone500.wav", "tone1000.wav"}, 5500,
                 {{0.1, 1.9, 500}, {2.1, 3.9, 1000}, {4.3, 5.4, 0}}},
        Playlist{"aFailingEntryThenTheNext", false, false, false, {"missing.wav", "tone1000.wav"}, 3500,
                 {{0.1, 1.9, 1000}, {2.3, 3.4, 0}}},
        Playlist{"oneInAFile", false, false, true, {"tone500.wav"}, 3500, {{0.1, 1.9, 500}, {2.3, 3.4, 0}}},
        Playlist{"oneInAFileWithRepeat", false, true, true, {"tone500.wav"}, 4500,
                 {{0.1, 1.9, 500}, {2.1, 3.9, 500}}},
        Playlist{"twoInAFile", false, false, true, {"tone500.wav", "tone1000.wav"}, 5500,
                 {{0.1, 1.9, 500}, {2.1, 3.9, 1000}, {4.3, 5.4, 0}}}),
    [](const ::testing::TestParamInfo<Playlist>& i) { return std::string(i.param.name); });

// A list replaced while its entry plays: the new list's entry is heard from when it was given.
TEST(PlaylistHeardTest, aListReplacedWhilePlayingPlaysTheNewOne)
{
    mediatest::ScratchFactory files;
    ASSERT_TRUE(tone(files, 500, 6));
    ASSERT_TRUE(tone(files, 1000, 2));
    const URI base = URI::fromFileName(files.dir() + "/");
    svgtest::Heard heard;
    const int64_t start = hear(
        files, heard, 5500, [&](AsyncAudioPlayer& player) { player.setPlaylist(base, {"tone500.wav"}, URI(), -1); },
        1000,
        [&](AsyncAudioPlayer& player) {
            player.setPlaylist(base, {"tone1000.wav"}, URI(), -1);
            player.play(svg::UTCClockValue(int64_t(0)));
        });
    // The new entry starts where the sound already handed over ends: within a window (2 s) and
    // a cycle (250 ms) of when it was given; from then on only it is heard, for its 2 s.
    expectHeard(heard, start, {{0.1, 0.9, 500}, {3.4, 5.1, 1000}});
}

} // namespace playlistheard
