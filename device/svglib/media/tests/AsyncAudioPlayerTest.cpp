// The background audio player on a mixer that only captures: the play order and positions,
// failing entries, a start in the past, the loading states, and stop requests at any moment of
// the thread's work (the thread must always end).
#include "device/svglib/media/AsyncAudioPlayer.h"

#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/tests/AudioCapture.h"
#include "device/svglib/media/tests/HeldWebServer.h"
#include "device/svglib/media/tests/SteppedClock.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "utils/URI.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using svg::AsyncAudioPlayer;
using namespace std::chrono_literals;

// Tones made once for the binary: `seconds` of `hz` as 48 kHz WAV.
std::string tone(mediatest::ScratchFactory& files, int hz, int seconds)
{
    const std::string path = files.dir() + "/tone" + std::to_string(hz) + "_" + std::to_string(seconds) + ".wav";
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i 'sine=f=" +
                            std::to_string(hz) + ":d=" + std::to_string(seconds) + ":r=48000' '" + path + "'";
    return std::system(cmd.c_str()) == 0 ? path : std::string();
}

// Waits until `done` holds, at most 20 s (a hang fails the test instead of blocking it).
template <typename F> bool eventually(F done)
{
    for (int i = 0; i < 2000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

struct Fixture {
    mediatest::ScratchFactory files;
    svgtest::CaptureOnly mixer;
    URI folder() const { return URI::fromFileName(files.dir() + "/"); }
};

TEST(AsyncAudioPlayerTest, entriesThatCannotBeOpenedAreEachReportedThenThePlayerPauses)
{
    Fixture f;
    LogCapture log(svg::loggerName(svg::MEDIA));
    AsyncAudioPlayer player(f.files.factory.get(), &f.mixer, nullptr);
    player.setPlaylist(f.folder(), {"missing1.wav", "missing2.wav", "missing3.wav"}, URI(), -1);
    player.play(svg::UTCClockValue(int64_t(0)));
    ASSERT_TRUE(eventually([&] { return player.getState() == AsyncAudioPlayer::PAUSED; }));
    const std::string text = log.text();
    size_t errors = 0;
    for (size_t at = text.find("Cannot open playlist entry"); at != std::string::npos;
         at = text.find("Cannot open playlist entry", at + 1))
        ++errors;
    EXPECT_EQ(errors, 3u) << text;
    EXPECT_NE(text.find("Cannot open playlist entry missing2.wav: "), std::string::npos) << text;
}

TEST(AsyncAudioPlayerTest, aPlaylistThatCannotBeReadLeavesThePlayerPausedWithItsError)
{
    Fixture f;
    LogCapture log(svg::loggerName(svg::MEDIA));
    AsyncAudioPlayer player(f.files.factory.get(), &f.mixer, nullptr);
    const URI missing = URI::fromFileName(f.files.dir() + "/none.m3u8");
    player.setPlaylistM3U(missing, URI(), -1);
    player.play(svg::UTCClockValue(int64_t(0)));
    ASSERT_TRUE(eventually([&] { return player.getState() == AsyncAudioPlayer::PAUSED; }));
    std::vector<std::string> entries{"x"};
    player.getPlaylist(entries);
    EXPECT_TRUE(entries.empty());
    EXPECT_NE(log.text().find(missing.toUserString() + ": "), std::string::npos) << log.text();
    player.play(svg::UTCClockValue(int64_t(0))); // an empty playlist stays paused
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(player.getState(), AsyncAudioPlayer::PAUSED);
}

TEST(AsyncAudioPlayerTest, aStartInThePastPlaysTheFirstEntryAsIfItHadBegunThen)
{
    Fixture f;
    const std::string t = tone(f.files, 440, 20);
    ASSERT_FALSE(t.empty());
    AsyncAudioPlayer player(f.files.factory.get(), &f.mixer, nullptr);
    player.setPlaylist(f.folder(), {"tone440_20.wav"}, URI(), -1);
    const int64_t at = svgtest::nowNs() - 10000000000LL;
    player.play(svg::UTCClockValue(at));
    svg::ClockValue position, duration;
    ASSERT_TRUE(eventually([&] {
        return player.getCurrent(svg::UTCClockValue(svgtest::nowNs()), position, duration) == 0 &&
               position.isResolved() && duration.isResolved();
    }));
    EXPECT_EQ(player.getState(), AsyncAudioPlayer::PLAYING);
    EXPECT_NEAR(double(duration.ticks.count()) / 1e9, 20.0, 0.05);
    // The entry started 10 s ago on the schedule.
    const int64_t now = svgtest::nowNs();
    player.getCurrent(svg::UTCClockValue(now), position, duration);
    EXPECT_NEAR(double(position.ticks.count()) / 1e9, double(now - at) / 1e9, 0.05);
    // Paused, the position stops at the end of the last window handed over (within 2 s).
    player.pause();
    ASSERT_TRUE(eventually([&] { return player.getState() == AsyncAudioPlayer::PAUSED; }));
    svg::ClockValue later;
    player.getCurrent(svg::UTCClockValue(now + 60000000000LL), later, duration);
    EXPECT_LT(double(later.ticks.count()) / 1e9, double(now - at) / 1e9 + 3.0);
}

// The position is the entry being handed over, which runs up to 2 s ahead of what is heard: with
// entries shorter than that window one cycle hands over several, so the entries here last 3 s
// and the schedule's clock moves only when the test moves it.
TEST(AsyncAudioPlayerTest, aPositionSetBeforePlayIsWherePlayingStarts)
{
    Fixture f;
    for (int hz : {300, 400, 500})
        ASSERT_FALSE(tone(f.files, hz, 3).empty());
    svgtest::SteppedClock clock(svgtest::nowNs()); // outlives the player's thread
    AsyncAudioPlayer player(f.files.factory.get(), &f.mixer, nullptr);
    player.setClock(clock.fn());
    EXPECT_EQ(player.getState(), AsyncAudioPlayer::INACTIVE);
    svg::ClockValue position, duration;
    EXPECT_EQ(player.getCurrent(svg::UTCClockValue(clock.now()), position, duration), -1);
    player.setRepeat(true);
    player.setPlaylist(f.folder(), {"tone300_3.wav", "tone400_3.wav", "tone500_3.wav"}, URI(), -1);
    player.setCurrent(2);
    player.play(svg::UTCClockValue(int64_t(0)));
    ASSERT_TRUE(eventually([&] { return player.getState() == AsyncAudioPlayer::PLAYING; }));
    EXPECT_EQ(player.getCurrent(svg::UTCClockValue(clock.now()), position, duration), 2);
    EXPECT_TRUE(player.getRepeat());
    std::vector<std::string> entries;
    player.getPlaylist(entries);
    EXPECT_EQ(entries.size(), 3u);
    // With repeat the order goes round: the first entry comes after the last. A step of 1 s
    // crosses at most one boundary; the entry ends within 5 s of the clock (it may have begun
    // a cycle late, when its file was not ready at once).
    std::vector<int32_t> order{2};
    for (int s = 0; s < 8 && order.back() != 0; ++s) {
        ASSERT_TRUE(clock.step(1000000000));
        const int32_t now = player.getCurrent(svg::UTCClockValue(clock.now()), position, duration);
        if (now != order.back())
            order.push_back(now);
    }
    EXPECT_EQ(order, (std::vector<int32_t>{2, 0}));
}

// A remote list may not name files of this machine; its relative entries stay.
TEST(AsyncAudioPlayerTest, aRemoteBaseMayNotNameLocalFiles)
{
    Fixture f;
    LogCapture log(svg::loggerName(svg::MEDIA));
    AsyncAudioPlayer player(f.files.factory.get(), &f.mixer, nullptr);
    player.setPlaylist(URI::fromString("http://127.0.0.1:9/list/"), {"/etc/passwd", "file:///etc/shadow", "a.mp3"},
                       URI(), -1);
    player.start();
    ASSERT_TRUE(eventually([&] { return player.getState() == AsyncAudioPlayer::PAUSED; }));
    std::vector<std::string> entries;
    player.getPlaylist(entries);
    EXPECT_EQ(entries, std::vector<std::string>{"a.mp3"});
    EXPECT_NE(log.text().find("Refusing local playlist entry /etc/passwd"), std::string::npos) << log.text();
}

// A stop at any moment of the thread's work (loading the playlist, opening an entry, handing
// sound over, waiting) ends the thread; the state turns INACTIVE once it has.
TEST(AsyncAudioPlayerTest, aStopAtAnyMomentEndsTheThread)
{
    Fixture f;
    ASSERT_FALSE(tone(f.files, 600, 2).empty());
    std::ofstream(f.files.dir() + "/list.m3u8") << "tone600_2.wav\ntone600_2.wav\n";
    const URI list = URI::fromFileName(f.files.dir() + "/list.m3u8");
    for (int run = 0; run < 100; ++run) {
        AsyncAudioPlayer player(f.files.factory.get(), &f.mixer, nullptr);
        player.setPlaylistM3U(list, URI(), -1);
        player.play(svg::UTCClockValue(int64_t(0)));
        if (run % 4 == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(200 * run));
        else if (run % 4 == 2)
            eventually([&] { return player.getState() == AsyncAudioPlayer::PLAYING; });
        player.stop();
        ASSERT_TRUE(eventually([&] { return player.getState() == AsyncAudioPlayer::INACTIVE; })) << "run " << run;
        // A stopped player starts again with play.
        if (run % 10 == 0) {
            player.play(svg::UTCClockValue(int64_t(0)));
            EXPECT_NE(player.getState(), AsyncAudioPlayer::INACTIVE);
        }
    }
}

} // namespace

namespace {

// The mixer hears the entries back to back from the scheduled start: each tone's pitch in its
// two seconds.
// Plays `entries` of `base` from half a second on (its start, UTC ns, returned), the mixer
// played out in real time for `ms` after it, into `heard`.
int64_t hearPlaylist(Fixture& f, svgtest::Heard& heard, const URI& base, const std::vector<std::string>& entries,
                     int64_t ms)
{
    f.mixer.startCaptureAudioOut(&heard);
    const int64_t kMs = 1000000;
    int64_t start = 0;
    {
        AsyncAudioPlayer player(f.files.factory.get(), &f.mixer, nullptr);
        player.setPlaylist(base, entries, URI(), -1);
        const int64_t t0 = svgtest::nowNs() + 300 * kMs;
        start = t0 + 500 * kMs;
        player.play(svg::UTCClockValue(start));
        for (int64_t at = t0; at < start + ms * kMs; at += 20 * kMs) {
            while (svgtest::nowNs() < at - 200 * kMs)
                std::this_thread::sleep_for(2ms);
            f.mixer.playOut(svg::ticks(at), svg::ticks(20 * kMs));
        }
    }
    f.mixer.stopCaptureAudioOut();
    return start;
}

TEST(AsyncAudioPlayerTest, entriesReachTheMixerBackToBackFromTheScheduledStart)
{
    Fixture f;
    for (int hz : {500, 1000, 2000})
        ASSERT_FALSE(tone(f.files, hz, 2).empty());
    svgtest::Heard heard;
    const int64_t start =
        hearPlaylist(f, heard, f.folder(), {"tone500_2.wav", "tone1000_2.wav", "tone2000_2.wav"}, 6500);
    const int64_t s = 1000000000;
    EXPECT_LT(heard.rms(heard.indexAt(start - s / 2), heard.indexAt(start - s / 10)), 0.01);
    EXPECT_NEAR(heard.pitchAt(start + s / 10, start + 19 * s / 10), 500, 10);
    EXPECT_NEAR(heard.pitchAt(start + 21 * s / 10, start + 39 * s / 10), 1000, 20);
    EXPECT_NEAR(heard.pitchAt(start + 41 * s / 10, start + 59 * s / 10), 2000, 40);
}

} // namespace

namespace {

// A playlist entry over the network (no cache) whose server's type says nothing of it (a name it
// has no type for, a text type, no type at all) plays as its bytes say, on the player's own
// thread: its first bytes tell what it is, as a document's media's do. Before, it was refused
// ("not supported") and nothing was heard. (Two entries of 2 s: each span is heard from one;
// a single entry without repeat is silent after its end.)
struct GenericSound {
    const char* name;
    const char* file; // served under this name: typed by it
};

class GenericTypedSoundTest : public ::testing::TestWithParam<GenericSound> {};

TEST_P(GenericTypedSoundTest, isHeardAsItsBytesSay)
{
    Fixture f;
    const std::string made = tone(f.files, 500, 2);
    ASSERT_FALSE(made.empty());
    const std::string served = f.files.dir() + "/" + GetParam().file;
    std::filesystem::copy_file(made, served);
    mediatest::HeldWebServer server(served);
    server.release();
    svgtest::Heard heard;
    const int64_t start = hearPlaylist(f, heard, URI::fromString(server.peer->url("/")),
                                       {GetParam().file, GetParam().file}, 4500);
    const int64_t s = 1000000000;
    EXPECT_NEAR(heard.pitchAt(start + s / 10, start + 19 * s / 10), 500, 10);
    EXPECT_NEAR(heard.pitchAt(start + 21 * s / 10, start + 39 * s / 10), 500, 10);
}

INSTANTIATE_TEST_SUITE_P(ServedTypes, GenericTypedSoundTest,
                         ::testing::Values(GenericSound{"octetStream", "tone.bin"},
                                           GenericSound{"textPlain", "tone.txt"}, GenericSound{"none", "tone"}),
                         [](const ::testing::TestParamInfo<GenericSound>& i) { return std::string(i.param.name); });

// A stop while the entry's server holds its answer (silent from the start, or after the headers)
// ends the thread: its wait on the network gives up. Before the answer comes, nothing is heard.
class SilentSoundServerTest : public ::testing::TestWithParam<mediatest::HeldWebServer::Hold> {};

TEST_P(SilentSoundServerTest, aStopEndsThePlayerWhileItsServerHoldsTheAnswer)
{
    Fixture f;
    const std::string made = tone(f.files, 500, 3);
    ASSERT_FALSE(made.empty());
    const std::string served = f.files.dir() + "/tone.bin";
    std::filesystem::copy_file(made, served);
    mediatest::HeldWebServer server(served, GetParam());
    AsyncAudioPlayer player(f.files.factory.get(), &f.mixer, nullptr);
    player.setPlaylist(URI::fromString(server.peer->url("/")), {"tone.bin"}, URI(), -1);
    player.play(svg::UTCClockValue(int64_t(0)));
    ASSERT_TRUE(eventually([&] { return server.requests() >= 1; }));
    std::this_thread::sleep_for(100ms); // the thread waits on the server
    player.stop();
    EXPECT_TRUE(eventually([&] { return player.getState() == AsyncAudioPlayer::INACTIVE; }));
}

INSTANTIATE_TEST_SUITE_P(Holds, SilentSoundServerTest,
                         ::testing::Values(mediatest::HeldWebServer::Hold::Headers,
                                           mediatest::HeldWebServer::Hold::Body),
                         [](const ::testing::TestParamInfo<mediatest::HeldWebServer::Hold>& i) {
                             return std::string(mediatest::HeldWebServer::holdName(i.param));
                         });

} // namespace
