/*
 * Checks the text form of UI events in both directions. One table pairs triggers with the name and
 * field string they must produce; one test formats its rows, and another also parses the result
 * and formats it again. A last test gives parseEvent hand-written strings to pin down letter case,
 * malformed fields and refused names.
 */
#include "device/sharedvar/SharedVarEvent.h"

#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/OrderedReport.h"

#include <gtest/gtest.h>

using svg::EventTrigger;

namespace {

// The last three digits are lost when formatEvent divides by 1000: ts becomes 1700000000123456.
const svg::UTCClockValue kTime(int64_t(1'700'000'000'123'456'789));

struct EventCase {
    std::shared_ptr<EventTrigger> trigger;
    const char* name;
    const char* fields;
};

std::vector<EventCase> cases()
{
    using S = EventTrigger::TouchSlot;
    // Key rows expect modifiers first, then location, then the key, as a name or as U+ and hex
    // digits. The keyText row holds a comma and an equals sign, so its text must travel whole
    // instead of being split into fields. Slot state 9 matches no known state and is written as
    // s=null.
    return {
        {EventTrigger::mouseDown(kTime, EventTrigger::RIGHT, 10, 20, 3), "mousedown", "x=10,y=20,button=2,mods=3"},
        {EventTrigger::mouseUp(kTime, EventTrigger::LEFT, -1, 0, 0), "mouseup", "x=-1,y=0,button=0,mods=0"},
        {EventTrigger::mouseMove(kTime, 5, 6, 256), "mousemove", "x=5,y=6,mods=256"},
        {EventTrigger::mouseWheel(kTime, 1, 2, -3, 4, 1), "mousewheel", "x=1,y=2,delta=-3,deltah=4,mods=1"},
        {EventTrigger::keyDown(kTime, 'A', 0, svg::KEYSTATE_CTRL | svg::KEYSTATE_SHIFT | svg::KEYSTATE_LOCATION_LEFT),
         "keydown", "Ctrl+Shift+Left+U+0041"},
        {EventTrigger::keyUp(kTime, svg::KEY_ENTER, 0, svg::KEYSTATE_LOCATION_KEYPAD), "keyup", "KeyPad+Enter"},
        {EventTrigger::keyText(kTime, "h\xc3\xa9llo, w=1", 0), "textInput", "h\xc3\xa9llo, w=1"},
        {EventTrigger::focusIn(kTime), "focusin", ""},
        {EventTrigger::focusOut(kTime), "focusout", ""},
        {EventTrigger::touchFrame(kTime, {S{S::PRESSED, 1, 10, 11}, S{S::MOVED, 2, 20, 21}, S{9, 3, 0, 0}}, 2),
         "touch", "mods=2,id=1,s=pressed,x=10,y=11,id=2,s=moved,x=20,y=21,id=3,s=null,x=0,y=0"},
    };
}

} // namespace

TEST(SharedVarEventTest, formatEventWritesTheTenKinds)
{
    for (const auto& c : cases()) {
        std::string name, fields;
        int64_t ts = 0;
        SharedVar::formatEvent(*c.trigger, name, fields, ts);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(fields, c.fields) << c.name;
        EXPECT_EQ(ts, kTime.count() / 1000) << c.name;
    }
}

TEST(SharedVarEventTest, parseEventReadsBackWhatFormatEventWrote)
{
    for (const auto& c : cases()) {
        std::string name, fields;
        int64_t ts = 0;
        SharedVar::formatEvent(*c.trigger, name, fields, ts);
        auto back = SharedVar::parseEvent(name, fields, ts);
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(back->type(), c.trigger->type());
        // Compared with ts * 1000, not kTime, because the time read back ends in 456000 where
        // kTime ends in 456789.
        EXPECT_EQ(back->time(), ts * 1000);
        std::string name2, fields2;
        int64_t ts2 = 0;
        SharedVar::formatEvent(*back, name2, fields2, ts2);
        if (c.trigger->type() == EventTrigger::TOUCH) {
            // An unknown state word reads back as 0, which writes as "null" again.
            EXPECT_EQ(fields2, fields);
            auto& t = static_cast<const svg::TouchEventTrigger&>(*back);
            // Stops the test here on a wrong count, since slots[1] is indexed below.
            ASSERT_EQ(t.slots.size(), 3u);
            EXPECT_EQ(t.slots[1].id, 2);
            EXPECT_EQ(t.slots[1].state, EventTrigger::TouchSlot::MOVED);
            EXPECT_EQ(t.slots[1].y, 21);
            EXPECT_EQ(t.keyState, 2);
        } else {
            EXPECT_EQ(fields2, fields) << c.name;
        }
    }
}

TEST(SharedVarEventTest, parseEventAcceptsAnyCaseAndRefusesOtherNames)
{
    // The piece without an equals sign is skipped and parsing goes on, so y after it is still
    // read.
    auto e = SharedVar::parseEvent("MouseDown", "x=1,bogus,y=2", 0);
    ASSERT_TRUE(e);
    auto& b = static_cast<const svg::PointerButtonTrigger&>(*e);
    EXPECT_EQ(b.x, 1);
    EXPECT_EQ(b.y, 2);
    EXPECT_EQ(b.button, EventTrigger::LEFT); // missing numbers are 0
    EXPECT_EQ(e->time(), 0);                 // a timestamp below 1 gives time 0
    // Unknown and empty names give a null pointer, not an exception.
    EXPECT_FALSE(SharedVar::parseEvent("click", "x=1", 5));
    EXPECT_FALSE(SharedVar::parseEvent("", "", 5));
    // The digits after U+ are hexadecimal, so 0062 gives 0x62, and the words before them add up to
    // keyState.
    auto k = SharedVar::parseEvent("KEYDOWN", "Shift+Right+U+0062", 7);
    ASSERT_TRUE(k);
    auto& kk = static_cast<const svg::KeyboardEventTrigger&>(*k);
    EXPECT_EQ(kk.keyIdentifier, 0x62);
    EXPECT_EQ(kk.keyState, svg::KEYSTATE_SHIFT | svg::KEYSTATE_LOCATION_RIGHT);
}
