#include "device/svgrender/LibinputEventSource.h"

#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svgrender/GLibHelpers.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/testing/ScriptedSeat.h"
#include "device/svgrender/tests/PlayerDoubles.h"
#include "device/svgrender/tests/RenderTestSupport.h"
#include "utils/StringUtils.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using inputtest::ScriptedSeat;
using svg::EventTrigger;

namespace {

// Offsets from the monotonic to the real-time clock that put event times well before, or well
// after, the system clock's present time (2001 and 2033).
constexpr int64_t kOffset = 1'000'000'000'000'000'000;
constexpr int64_t kFuture = 2'000'000'000'000'000'000;

// One line per trigger: the kind and its fields, times relative to the offset in µs (focus
// changes in ns).
std::string describe(const EventTrigger& t)
{
    int64_t base = g_qwMonotonicToRealTimeOffsetNs.load();
    std::string time = t.time() == 0 ? "t=0" : strfmt("t=%lld", static_cast<long long>((t.time() - base) / 1000));
    std::string ns = strfmt("ns=%lld", static_cast<long long>(t.time() - base));
    switch (t.type()) {
    case EventTrigger::KEYDOWN:
    case EventTrigger::KEYUP: {
        const auto& k = static_cast<const svg::KeyboardEventTrigger&>(t);
        return strfmt("%s %s code=%d ks=0x%x %s", t.type() == EventTrigger::KEYDOWN ? "keydown" : "keyup",
                      svg::getKeyIdentifierString(k.keyIdentifier).c_str(), k.keyCode, k.keyState, time.c_str());
    }
    case EventTrigger::TEXTINPUT: {
        const auto& k = static_cast<const svg::TextEventTrigger&>(t);
        return strfmt("text '%s' ks=0x%x %s", k.text.c_str(), k.keyState, time.c_str());
    }
    case EventTrigger::MOUSEMOVE: {
        const auto& m = static_cast<const svg::PointerMoveTrigger&>(t);
        return strfmt("move %d,%d ks=0x%x %s", m.x, m.y, m.keyState, time.c_str());
    }
    case EventTrigger::MOUSEDOWN:
    case EventTrigger::MOUSEUP: {
        const auto& m = static_cast<const svg::PointerButtonTrigger&>(t);
        return strfmt("%s %d at %d,%d ks=0x%x %s", t.type() == EventTrigger::MOUSEDOWN ? "down" : "up", m.button, m.x,
                      m.y, m.keyState, time.c_str());
    }
    case EventTrigger::MOUSEWHEEL: {
        const auto& m = static_cast<const svg::PointerWheelTrigger&>(t);
        return strfmt("wheel %d,%d %d/%d ks=0x%x %s", m.x, m.y, m.delta, m.deltah, m.keyState, time.c_str());
    }
    case EventTrigger::TOUCH: {
        const auto& m = static_cast<const svg::TouchEventTrigger&>(t);
        std::string s = "touch";
        for (const auto& slot : m.slots)
            s += strfmt(" [%d:%d %d,%d]", slot.id, slot.state, slot.x, slot.y);
        return s + strfmt(" ks=0x%x %s", m.keyState, time.c_str());
    }
    case EventTrigger::FOCUSIN:
        return "focusin " + ns;
    case EventTrigger::FOCUSOUT:
        return "focusout " + ns;
    default:
        return "other";
    }
}

class LibinputEventSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedOffset = g_qwMonotonicToRealTimeOffsetNs.load();
        g_qwMonotonicToRealTimeOffsetNs = kOffset;
        m_context = g_main_context_new();
        g_refMainContext.reset(g_main_context_ref(m_context));
    }
    void TearDown() override
    {
        source.reset();
        g_refMainContext.reset();
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_unref(m_context);
        g_qwMonotonicToRealTimeOffsetNs = m_savedOffset;
    }

    void open(bool systemOnly = false)
    {
        source = std::make_unique<LibinputEventSource>(seat.api());
        source->setDisplaySize(1920, 1080);
        ASSERT_TRUE(source->open(systemOnly));
    }
    // Plays the script and runs the main context until the source has taken every event.
    void play(const std::string& script)
    {
        size_t lines = seat.play(script);
        EXPECT_GT(lines, 0u);
        for (int i = 0; i < 100 && seat.pendingEvents() > 0; ++i)
            g_main_context_iteration(m_context, FALSE);
        EXPECT_EQ(seat.pendingEvents(), 0u);
    }
    std::vector<std::string> push()
    {
        source->pushEvents(&render);
        std::vector<std::string> out;
        std::lock_guard<std::mutex> g(render.lock);
        for (const auto& t : render.uiEvents)
            out.push_back(describe(*t));
        render.uiEvents.clear();
        return out;
    }

    ScriptedSeat seat;
    svgrendertest::FakeRender render{nullptr};
    std::unique_ptr<LibinputEventSource> source;
    GMainContext* m_context = nullptr;
    int64_t m_savedOffset = 0;
};

using Lines = std::vector<std::string>;

const char* const kDevices = R"(
device kbd "USB Keyboard" keyboard keys=1-255
device kbd2 "Second Keyboard" keyboard keys=1-255
device mouse "USB Mouse" pointer buttons=272-274
device tablet "Absolute Pointer" pointer buttons=272
device touch "Touch Screen" touch touches=10
device power "Power Button" host keyboard keys=116
device side "Side Buttons" pointer buttons=275
device ghost "Never Announced" keyboard keys=1-255
)";

TEST_F(LibinputEventSourceTest, stampsFocusInBeforeTheFirstKeyAndTranslatesKeys)
{
    seat.play(kDevices);
    open();
    play("add kbd\nkey kbd 1000 42 down\nkey kbd 1100 30 down\nkey kbd 1200 30 up\nkey kbd 1300 42 up\n");
    EXPECT_TRUE(source->hasKeyboard());
    EXPECT_EQ(push(), (Lines{"focusin ns=999999", "keydown Shift code=42 ks=0x1000 t=1000",
                             "keydown U+0041 code=30 ks=0x2 t=1100", "text 'A' ks=0x2 t=1100",
                             "keyup U+0041 code=30 ks=0x2 t=1200", "keyup Shift code=42 ks=0x1002 t=1300"}));
    EXPECT_EQ(push(), Lines{});
}

TEST_F(LibinputEventSourceTest, stampsFocusOutAfterTheLastKeysOfTheLastKeyboard)
{
    seat.play(kDevices);
    open();
    play("add kbd\nadd kbd2\n");
    push();
    play("remove kbd2\n"); // one of two keyboards: nothing
    EXPECT_EQ(push(), Lines{});
    g_qwMonotonicToRealTimeOffsetNs = kFuture;
    play("key kbd 5000 30 down\nremove kbd\n");
    // Posted first, stamped after the keys.
    EXPECT_EQ(push(), (Lines{"focusout ns=5000001", "keydown U+0041 code=30 ks=0x0 t=5000", "text 'a' ks=0x0 t=5000"}));
    EXPECT_FALSE(source->hasKeyboard());
}

TEST_F(LibinputEventSourceTest, plugAndUnplugBetweenFramesGivesFocusOutOnly)
{
    seat.play(kDevices);
    open();
    play("add kbd\nremove kbd\n");
    auto got = push();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("focusout", 0), 0u);
}

TEST_F(LibinputEventSourceTest, hostBusPowerKeyGivesOneSystemEventPerPress)
{
    seat.play(kDevices);
    open();
    play("add power\nkey power 10 116 down\nkey power 20 116 up\nkey power 30 116 down\nkey power 40 30 down\n");
    EXPECT_FALSE(source->hasKeyboard());
    EXPECT_EQ(push(), Lines{});
    EXPECT_EQ(render.sysEvents.load(), 1);
    push();
    EXPECT_EQ(render.sysEvents.load(), 1);
}

TEST_F(LibinputEventSourceTest, powerKeyOpensTheInformationPanelOnTheNextFrame)
{
    svgrendertest::RenderRig rig(3, FrameDuration(1, 50), 64, 36);
    ASSERT_EQ(rig.open(svgrendertest::filledDocument(64, 36, "white")), 0);
    seat.play(kDevices);
    open();
    play("add power\nkey power 10 116 down\n");
    source->pushEvents(rig.render.get());
    EXPECT_EQ(rig.render->infoOverlay(), nullptr);
    ASSERT_TRUE(rig.frames(1));
    EXPECT_NE(rig.render->infoOverlay(), nullptr);
}

// Dispatch on a main-loop thread while the player thread drains the queue and changes the
// display: every event arrives once, in order.
TEST_F(LibinputEventSourceTest, mainLoopAndPlayerThreadsShareTheSource)
{
    seat.play(kDevices);
    open();
    play("add mouse\n");
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop)
            g_main_context_iteration(m_context, FALSE);
    });
    size_t got = 0;
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) {
        seat.play("button mouse " + std::to_string(2 * i + 1) + " 272 down\nbutton mouse " +
                  std::to_string(2 * i + 2) + " 272 up\n");
        source->setAbsTransform(InputAbsoluteTransform{});
        source->setDisplaySize(1920, 1080);
        (void)source->hasKeyboard();
        got += push().size();
    }
    for (int i = 0; i < 1000 && seat.pendingEvents() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    loop.join();
    got += push().size();
    EXPECT_EQ(got, size_t(2 * kRounds));
}

TEST_F(LibinputEventSourceTest, systemOnlyIgnoresUserDevicesButKeepsThePowerKey)
{
    LogCapture log(InputEventSource::loggerName());
    seat.play(kDevices);
    open(true);
    play("add kbd\nadd mouse\nadd touch\nadd power\nkey kbd 1 30 down\nmotion mouse 2 5 5\n"
         "touch-down touch 3 0 0.5 0.5\nframe touch 3\nkey power 4 116 down\n");
    EXPECT_EQ(push(), Lines{});
    EXPECT_EQ(render.sysEvents.load(), 1);
    std::string text = log.text();
    EXPECT_NE(text.find("Ignoring new input device: keyboard 'USB Keyboard'."), std::string::npos);
    EXPECT_NE(text.find("Ignoring new input device: pointer 'USB Mouse'."), std::string::npos);
    EXPECT_NE(text.find("Ignoring new input device: touch 'Touch Screen'."), std::string::npos);
    EXPECT_NE(text.find("Adding new system device: keyboard 'Power Button'."), std::string::npos);
}

TEST_F(LibinputEventSourceTest, logsPointersWithoutMappedButtonsAndUnknownDevices)
{
    LogCapture log(InputEventSource::loggerName());
    seat.play(kDevices);
    open();
    play("add side\nmotion side 1 10 10\nbutton side 2 275 down\nkey ghost 3 30 down\n");
    EXPECT_EQ(push(), Lines{});
    std::string text = log.text();
    EXPECT_NE(text.find("Ignoring new input device: pointer 'Side Buttons' with no mapped button."), std::string::npos);
    EXPECT_NE(text.find("WARN Ignoring event from unknown device 'Never Announced'."), std::string::npos);
}

TEST_F(LibinputEventSourceTest, absoluteTransformMovesPointerAndTouch)
{
    seat.play(kDevices);
    open();
    play("add tablet\nadd touch\nabs tablet 1 0.5 0.5\ntouch-down touch 2 0 0.5 0.5\nframe touch 2\n");
    EXPECT_EQ(push(), (Lines{"move 960,540 ks=0x0 t=1", "touch [0:1 960,540] ks=0x0 t=2"}));
    source->setAbsTransform(InputAbsoluteTransform{0.5f, 0, 0, 0.5f, 0.25f, 0});
    play("abs tablet 3 0.5 0.5\ntouch-motion touch 4 0 0.5 0.5\nframe touch 4\n");
    EXPECT_EQ(push(), (Lines{"move 960,270 ks=0x0 t=3", "touch [0:3 960,270] ks=0x0 t=4"}));
}

TEST_F(LibinputEventSourceTest, modifiersOfOneKeyboardDoNotShiftAnother)
{
    seat.play(kDevices);
    open();
    play("add kbd\nadd kbd2\nadd mouse\n");
    push();
    play("key kbd 1 42 down\nkey kbd2 2 30 down\nmotion mouse 3 4 0\n");
    EXPECT_EQ(push(), (Lines{"keydown Shift code=42 ks=0x1000 t=1", "keydown U+0041 code=30 ks=0x0 t=2",
                             "text 'a' ks=0x0 t=2", "move 4,0 ks=0x2 t=3"}));
}

TEST_F(LibinputEventSourceTest, capsLockTogglesItsBitAndTheSeatLed)
{
    seat.play(kDevices);
    open();
    play("add kbd\n");
    push();
    play("key kbd 1 58 down\nkey kbd 2 58 up\nkey kbd 3 30 down\nkey kbd 4 58 down\n");
    EXPECT_EQ(push(), (Lines{"keydown CapsLock code=58 ks=0x0 t=1", "keyup CapsLock code=58 ks=0x20 t=2",
                             "keydown U+0041 code=30 ks=0x20 t=3", "text 'A' ks=0x20 t=3",
                             "keydown CapsLock code=58 ks=0x20 t=4"}));
    EXPECT_EQ(seat.device("kbd")->ledUpdates, (std::vector<int>{LIBINPUT_LED_CAPS_LOCK, 0}));
}

TEST_F(LibinputEventSourceTest, relativePointerClampsAtTheEdgeAndButtonsCarryTheirBits)
{
    seat.play(kDevices);
    open();
    play("add mouse\nmotion mouse 1 5000 10\nmotion mouse 2 30 0\nmotion mouse 3 -1e300 0\n"
         "button mouse 4 272 down\nbutton mouse 5 272 up\nbutton mouse 6 999 down\nmotion mouse 7 nan 3\n");
    EXPECT_EQ(push(), (Lines{"move 1919,10 ks=0x0 t=1", "move 0,10 ks=0x0 t=3", "down 0 at 0,10 ks=0x0 t=4",
                             "up 0 at 0,10 ks=0x100 t=5"}));
}

TEST_F(LibinputEventSourceTest, absoluteEdgeAndMiddle)
{
    seat.play(kDevices);
    open();
    play("add tablet\nabs tablet 1 1.0 1.0\nabs tablet 2 0.5 0\nabs tablet 3 1e30 -1e30\nabs tablet 4 nan 0.5\n");
    EXPECT_EQ(push(), (Lines{"move 1919,1079 ks=0x0 t=1", "move 960,0 ks=0x0 t=2", "move 1919,0 ks=0x0 t=3"}));
}

TEST_F(LibinputEventSourceTest, touchFramesInSeatSlotOrderAndTheLastLiftAtOnce)
{
    seat.play(kDevices);
    open();
    play("add touch\ntouch-down touch 1 3 0.25 0.5\ntouch-down touch 1 1 0.75 0.5\nframe touch 1\n");
    EXPECT_EQ(push(), (Lines{"touch [1:1 1440,540] [3:1 480,540] ks=0x0 t=1"}));
    play("frame touch 2\n");
    EXPECT_EQ(push(), Lines{});
    play("touch-up touch 3 3\nframe touch 3\n");
    EXPECT_EQ(push(), (Lines{"touch [1:2 1440,540] [3:4 480,540] ks=0x0 t=3"}));
    play("touch-up touch 4 1\nframe touch 4\n");
    EXPECT_EQ(push(), (Lines{"touch [1:4 1440,540] ks=0x0 t=4"}));
    // A finger lifted before any frame reported it leaves no trace.
    play("touch-down touch 5 2 0.1 0.1\ntouch-up touch 5 2\nframe touch 5\ntouch-cancel touch 6 9\n");
    EXPECT_EQ(push(), Lines{});
}

TEST_F(LibinputEventSourceTest, wheelDeltasAndNonWheelSources)
{
    LogCapture log(InputEventSource::loggerName());
    seat.play(kDevices);
    open();
    play("add mouse\nwheel mouse 1 1 0\nwheel mouse 2 -2 3\nwheel mouse 3 0.2 0.3\nwheel mouse 4 1 0 finger\n");
    EXPECT_EQ(push(), (Lines{"wheel 0,0 1/0 ks=0x0 t=1", "wheel 0,0 -2/3 ks=0x0 t=2"}));
    EXPECT_NE(log.text().find("Ignoring wheel event from non wheel source"), std::string::npos);
}

TEST_F(LibinputEventSourceTest, timesAreZeroBeforeTheClockOffsetIsKnown)
{
    g_qwMonotonicToRealTimeOffsetNs = 0;
    seat.play(kDevices);
    open();
    play("add mouse\nmotion mouse 77 5 5\n");
    EXPECT_EQ(push(), (Lines{"move 5,5 ks=0x0 t=0"}));
}

TEST_F(LibinputEventSourceTest, closeReleasesEveryDeviceAndContext)
{
    seat.play(kDevices);
    open();
    play("add kbd\nadd mouse\nadd touch\n");
    EXPECT_TRUE(source->hasKeyboard());
    source->close();
    EXPECT_FALSE(source->hasKeyboard());
    EXPECT_EQ(seat.suspends(), 1);
    EXPECT_EQ(seat.contexts(), 0);
    EXPECT_EQ(seat.udevContexts(), 0);
    for (const char* id : {"kbd", "mouse", "touch"})
        EXPECT_EQ(seat.device(id)->userData, nullptr) << id;
    // Reopening announces the plugged devices again.
    ASSERT_TRUE(source->open(false));
    EXPECT_TRUE(source->hasKeyboard());
}

TEST_F(LibinputEventSourceTest, openFailsWhenTheSeatCannotBeSetUp)
{
    LogCapture log(InputEventSource::loggerName());
    source = std::make_unique<LibinputEventSource>(seat.api());
    seat.failUdev = true;
    EXPECT_FALSE(source->open(false));
    seat.failUdev = false;
    seat.failContext = true;
    EXPECT_FALSE(source->open(false));
    seat.failContext = false;
    seat.failSeat = true;
    EXPECT_FALSE(source->open(false));
    std::string text = log.text();
    for (const char* line :
         {"Could not initialize libudev", "Could not initialize libinput with udev", "Failed to assign libinput seat"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    source->close();
    EXPECT_EQ(seat.contexts(), 0);
    EXPECT_EQ(seat.udevContexts(), 0);
}

TEST_F(LibinputEventSourceTest, loggerIsTheDisplayInputLogger)
{
    EXPECT_EQ(InputEventSource::loggerName(), "qov.display.input");
}

// The production table over the build machine's seat0: opens, finds no device, queues nothing.
TEST(LibinputEventSourceRealTest, opensTheRealSeatWithoutDevices)
{
    LibinputEventSource real;
    if (!real.open(false))
        GTEST_SKIP() << "libinput cannot open seat0 here";
    svgrendertest::FakeRender render(nullptr);
    real.pushEvents(&render);
    EXPECT_TRUE(render.uiEvents.empty());
    real.close();
}

} // namespace
