// The AudioPlayer remote: every call without a background player, and with one (on a mixer
// that only captures) the playlist, position, flags and the onstatechange calls of the frames.
#include "device/svglib/media/AsyncAudioPlayer.h"
#include "device/svglib/media/tests/AudioCapture.h"
#include "device/svglib/media/tests/SteppedClock.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"
#include "device/svglib/scripthost/tests/ScriptRows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using scripttest::ScriptDocument;
using svg::AsyncAudioPlayer;

TEST(AudioPlayer, WithoutABackgroundPlayerNothingHappens)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    scripttest::expectScriptRows(d, {
        {"var a = navigator.qovAudioPlayer; a === navigator.qovAudioPlayer && a instanceof AudioPlayer", "true"},
        {"String(a)", "[object AudioPlayer]"},
        {"[a.INACTIVE, a.LOADING, a.PAUSED, AudioPlayer.PLAYING].join()", "0,1,2,3"},
        {"try { new AudioPlayer(); 'made' } catch (e) { 'refused' }", "refused"},
        {"[a.state, a.repeat, a.shuffle].map(String).join()", "undefined,undefined,undefined"},
        {"a.repeat = true; a.shuffle = 1; String(a.repeat) + String(a.shuffle)", "undefinedundefined"},
        {"[a.play(true), a.play(), a.pause(), a.setCurentIdx(2), a.setPlaylist(['x.mp3']), a.setPlaylistURI('l.m3u'),"
         " a.setCollectionURI('dav/')].map(String).join()",
         "undefined,undefined,undefined,undefined,undefined,undefined,undefined"},
        {"var p = a.getPlaylist(); Array.isArray(p) + ',' + p.length", "true,0"},
        {"var c = a.getCurrent(); [c.idx, c.pos, c.dur].join()", "-1,0,Infinity"},
        {"String(a.onstatechange)", "null"},
        {"[a.setPlaylist.length, a.getPlaylist.length, a.setCurentIdx.length, a.play.length].join()", "1,0,1,0"},
    });
}

// Tones in the document's folder: `seconds` of `hz` as 48 kHz WAV.
bool makeTone(const ScriptDocument& d, int hz, int seconds)
{
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i 'sine=f=" +
                            std::to_string(hz) + ":d=" + std::to_string(seconds) + ":r=48000' '" +
                            d.file("tone" + std::to_string(hz) + ".wav") + "'";
    return std::system(cmd.c_str()) == 0;
}

// Plays frames (10 ms of document time each, real time passing) until the script condition
// holds, then one more so that its step has run; false after about 20 s.
bool playUntil(ScriptDocument& d, const std::string& condition)
{
    for (int i = 0; i < 4000; ++i) {
        d.play(d.doc()->currentTime().ticks.count() / 1000000 + 10);
        if (d.eval(condition) == "true") {
            d.play(d.doc()->currentTime().ticks.count() / 1000000 + 10);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

struct PlayerFixture {
    mediatest::ScratchFactory files;
    svgtest::CaptureOnly mixer;
    AsyncAudioPlayer player{files.factory.get(), &mixer, nullptr};
};

TEST(AudioPlayer, TheRemoteDrivesTheRootsPlayerAndHearsItsStateOncePerChange)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    for (int hz : {300, 400, 500})
        ASSERT_TRUE(makeTone(d, hz, 3));
    // The player's schedule moves only when the test moves it: the entry it hands over (the
    // remote's position) stays where it began however slowly the test runs, instead of moving
    // on with the real clock a cycle (250 ms) after the entry's end enters the 2 s window.
    svgtest::SteppedClock clock(ScriptDocument::kWallStart); // outlives the player's thread
    PlayerFixture f;
    f.player.setClock(clock.fn());
    d.root().setAsyncAudioPlayer(&f.player);
    d.play(0);
    // Relative entries resolve against the document; a string instead of an array is no list.
    d.eval("var a = navigator.qovAudioPlayer, states = [];"
           "a.onstatechange = function (p) { states.push(p.state + ':' + (p === a) + ':' + (this === a)); };"
           "a.setPlaylist(['tone300.wav', 'tone400.wav', 'tone500.wav']); a.repeat = true; a.setCurentIdx(-1);"
           "a.setCurentIdx(2); a.play(); 'ok'");
    ASSERT_TRUE(playUntil(d, "a.state == 3"));
    // LOADING may come and go between two frames, and a call for LOADING may already read PLAYING
    // (the property is the player's state, which its thread moves on): what holds is that the
    // handler is not called again while the state stays.
    EXPECT_EQ(d.eval("states[states.length - 1]"), "3:true:true") << d.eval("states.join(' ')");
    d.eval("var heard = states.length; 'ok'");
    for (int i = 0; i < 5; ++i)
        d.play(d.doc()->currentTime().ticks.count() / 1000000 + 10);
    EXPECT_EQ(d.eval("String(states.length == heard || a.state != 3 || a.getCurrent().idx != 2)"), "true")
        << d.eval("states.join(' ')");
    // The entry's length is known once its file was ready, which may take a cycle or a few: the
    // schedule moves on 10 ms a cycle until then (less than the 1 s that would end the 3 s entry
    // in the 2 s window).
    for (int i = 0; i < 50 && d.eval("String(a.getCurrent().dur)") == "Infinity"; ++i)
        ASSERT_TRUE(clock.step(10000000));
    EXPECT_EQ(d.eval("var c = a.getCurrent(); c.idx + ',' + (c.pos >= 0 && c.pos < 3) + ',' + (c.dur > 2.9)"),
              "2,true,true")
        << d.eval("var c = a.getCurrent(); [c.idx, c.pos, c.dur].join()");
    EXPECT_EQ(d.eval("a.getPlaylist().map(function (e) { return e.replace(/.*\\//, ''); }).join()"),
              "tone300.wav,tone400.wav,tone500.wav");
    EXPECT_EQ(d.eval("String(a.repeat) + String(a.shuffle)"), "truefalse");
    d.eval("a.pause(); 'ok'");
    ASSERT_TRUE(playUntil(d, "a.state == 2"));
    EXPECT_EQ(d.eval("states[states.length - 1]"), "2:true:true");
    // A handler that is no function is not called.
    d.eval("var n = states.length; a.onstatechange = 5; a.setCurentIdx(0); a.play(); 'ok'");
    ASSERT_TRUE(playUntil(d, "a.state == 3 && a.getCurrent().idx == 0"));
    EXPECT_EQ(d.eval("String(states.length == n)"), "true");
    d.root().setAsyncAudioPlayer(nullptr);
    f.player.stop();
}

// Each document has its own object and sees the change itself; one that opens while the
// player plays hears it at its first frame.
TEST(AudioPlayer, EachDocumentHearsTheSharedPlayerOnItsOwn)
{
    ScriptDocument first, second;
    ASSERT_TRUE(first.opened());
    ASSERT_TRUE(second.opened());
    ASSERT_TRUE(makeTone(first, 300, 3));
    PlayerFixture f;
    first.root().setAsyncAudioPlayer(&f.player);
    second.root().setAsyncAudioPlayer(&f.player);
    first.play(0);
    second.play(0);
    const std::string handler = "var seen = []; navigator.qovAudioPlayer.onstatechange = function (p) {"
                                "  seen.push(p.state); }; 'ok'";
    first.eval(handler);
    first.eval("navigator.qovAudioPlayer.setPlaylist(['tone300.wav']); navigator.qovAudioPlayer.play(); 'ok'");
    ASSERT_TRUE(playUntil(first, "navigator.qovAudioPlayer.state == 3"));
    EXPECT_EQ(first.eval("seen[seen.length - 1]"), "3");
    second.eval(handler);
    second.play(second.doc()->currentTime().ticks.count() / 1000000 + 10);
    EXPECT_EQ(second.eval("seen.join()"), "3");
    first.root().setAsyncAudioPlayer(nullptr);
    second.root().setAsyncAudioPlayer(nullptr);
    f.player.stop();
}

} // namespace
