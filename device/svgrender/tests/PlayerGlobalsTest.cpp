/*
 * Checks the player's process-wide helpers: the display's logger names, the canvas and output
 * patterns, and the GLib wrappers that put idle, timeout and signal sources on the context in
 * g_refMainContext. The fixture gives its tests a fresh context there and turns it by hand with
 * spin(), so callbacks run on the test's own thread without a main loop. Counter is the callback
 * target they share, and its tick count shows when a source stopped. The exit test makes a context
 * of its own, because there the order of release is what is tested.
 */
#include "device/svgrender/GLibHelpers.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/SVGDisplay.h"

#include <glib-unix.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

namespace {

TEST(PlayerGlobalsTest, displayLoggerNamesFollowTheirKinds)
{
    EXPECT_EQ(SVGDisplay::loggerName(SVGDisplay::Display), "qov.display");
    EXPECT_EQ(SVGDisplay::loggerName(SVGDisplay::DirectX), "qov.display.directx");
    EXPECT_EQ(SVGDisplay::loggerName(SVGDisplay::File), "qov.display.file");
    EXPECT_EQ(SVGDisplay::loggerName(SVGDisplay::Render), "qov.display.render");
    EXPECT_EQ(SVGDisplay::loggerName(SVGDisplay::WebRTC), "qov.display.webrtc");
    // A value that is none of the kinds above falls back to the plain display name.
    EXPECT_EQ(SVGDisplay::loggerName(static_cast<SVGDisplay::LoggerType>(13)), "qov.display");
    // One string object per kind, whoever asks.
    EXPECT_EQ(&SVGDisplay::loggerName(SVGDisplay::File), &SVGDisplay::loggerName(SVGDisplay::File));
}

TEST(PlayerGlobalsTest, theCanvasAndOutputPatternsMatchTheirForms)
{
    std::smatch m;
    std::string canvas = "1920 1080";
    ASSERT_TRUE(std::regex_match(canvas, m, canvasPattern()));
    EXPECT_EQ(m[1], "1920");
    EXPECT_EQ(m[2], "1080");
    EXPECT_FALSE(std::regex_match(std::string("1920x1080"), canvasPattern()));
    // The connector name holds dashes itself, so only the first dash ends the card part. Positions
    // may be negative.
    std::string spec = "card0-HDMI-A-1:1920:-5:rotateLeft";
    ASSERT_TRUE(std::regex_match(spec, m, outputSpecPattern()));
    EXPECT_EQ(m[1], "0");
    EXPECT_EQ(m[2], "HDMI-A-1");
    EXPECT_EQ(m[3], "1920");
    EXPECT_EQ(m[4], "-5");
    EXPECT_EQ(m[5], "rotateLeft");
    EXPECT_TRUE(std::regex_match(std::string("card1-DP-2"), outputSpecPattern()));
    EXPECT_FALSE(std::regex_match(std::string("card1-DP-2:sideways"), outputSpecPattern()));
    EXPECT_FALSE(std::regex_match(std::string("card-DP-2"), outputSpecPattern()));
}

struct Counter {
    int calls = 0;
    // Returns TRUE on calls 1 and 2 and FALSE on call 3, which makes GLib remove the source: a
    // count that stays at 3 shows both the repeating and the stop.
    gboolean tick()
    {
        ++calls;
        return calls < 3;
    }
};

class GLibHelpersTest : public ::testing::Test {
protected:
    void SetUp() override { g_refMainContext.reset(g_main_context_new()); }
    void TearDown() override { g_refMainContext.reset(); }
    // Takes at least ms milliseconds: each round dispatches what is ready without blocking, then
    // sleeps 1 ms so that timeouts fall due and GLib's signal worker gets to run.
    void spin(int ms)
    {
        for (int i = 0; i < ms; ++i) {
            while (g_main_context_iteration(g_refMainContext.get(), FALSE)) {
            }
            g_usleep(1000);
        }
    }
};

TEST_F(GLibHelpersTest, sourcesRunOnThePlayersContextUntilTheyDecline)
{
    Counter idle, timeout;
    GSourceRef a = idle_add(class_callback<Counter, decltype(&Counter::tick), &Counter::tick>::last, &idle);
    GSourceRef b = timeout_add(1, class_callback<Counter, decltype(&Counter::tick), &Counter::tick>::last, &timeout);
    EXPECT_FALSE(g_main_context_iteration(g_main_context_default(), FALSE) && idle.calls > 0)
        << "nothing runs on the default context";
    spin(50);
    EXPECT_EQ(idle.calls, 3);
    EXPECT_EQ(timeout.calls, 3);
    // The reference in a keeps the source's memory valid after the context has let go of it, so it
    // can still be asked.
    EXPECT_TRUE(g_source_is_destroyed(a.get())) << "declined sources leave the context";
}

TEST_F(GLibHelpersTest, aDroppedReferenceLeavesTheSourceAttached)
{
    Counter c;
    {
        GSourceRef ref = timeout_add(1, class_callback<Counter, decltype(&Counter::tick), &Counter::tick>::last, &c);
    }
    spin(50);
    EXPECT_EQ(c.calls, 3);
}

TEST_F(GLibHelpersTest, signalSourcesRunOnTheContext)
{
    Counter c;
    GSourceRef s =
        unix_signal_add(SIGUSR1, class_callback<Counter, decltype(&Counter::tick), &Counter::tick>::last, &c);
    raise(SIGUSR1);
    spin(50);
    EXPECT_EQ(c.calls, 1);
    // One signal gave one tick, which returned TRUE: the source is still attached and points at
    // the local c.
    g_source_destroy(s.get());
}

// The player's exit: a signal the GLib worker has woken the context for, the signal's source
// destroyed and released, then the context dropped. Under the thread sanitizer, the worker's
// wake-up must be read before the context's descriptor is closed (else a race is reported).
TEST(GLibHelpersExitTest, aContextWokenForASignalIsReleasedAfterItsWakeUpIsTaken)
{
    GMainContextRef context;
    context.reset(g_main_context_new());
    // GLib requires the thread that calls prepare to own the context.
    ASSERT_TRUE(g_main_context_acquire(context.get()));
    GSourceRef signal(g_unix_signal_source_new(SIGUSR2));
    g_source_set_callback(
        signal.get(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(signal.get(), context.get());
    raise(SIGUSR2);
    // Ready once the worker has marked the source: it then wakes the context, under the lock
    // that releasing the source takes.
    gint priority = 0;
    bool ready = false;
    // Waits up to 2000 × 5 ms = 10 s. Only prepare is called, with no check or dispatch, so the
    // worker's wake-up is still unread when the context is released.
    for (int i = 0; i < 2000 && !ready; ++i) {
        ready = g_main_context_prepare(context.get(), &priority);
        if (!ready)
            g_usleep(5000);
    }
    EXPECT_TRUE(ready) << "the signal's source was never marked";
    g_source_destroy(signal.get());
    signal.reset();
    g_main_context_release(context.get());
    releaseContext(context);
    EXPECT_FALSE(context);
}

} // namespace
