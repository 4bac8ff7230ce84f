/*
 * Checks the event type tables and the properties an event draws from its type. Names are looked
 * up in both directions, from type number to text and from text or attribute name back to type,
 * and one test sends every name through both. The lookups keep no state that a caller has to set
 * up, so the tests need neither a document nor a script engine.
 */
#include "device/svglib/dom/Event.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using svg::Event;

TEST(EventTest, namesOfEveryTypeAndNothingBeyond)
{
    EXPECT_STREQ(Event::getEventName(0), "DOMFocusIn");
    EXPECT_STREQ(Event::getAnimationEventName(0), "focusin");
    EXPECT_STREQ(Event::getEventName(21), "QOVTransform");
    // A type may lack an animation name. The answer is then an empty string, not null, so callers
    // can compare it directly.
    EXPECT_STREQ(Event::getAnimationEventName(21), "");
    EXPECT_STREQ(Event::getEventName(19), "SVGZoom");
    EXPECT_STREQ(Event::getAnimationEventName(19), "zoom");
    EXPECT_STREQ(Event::getEventName(37), "virtualKeyboardRequest");
    // Valid numbers run from 0 to 37. One past the end and -1 give an empty string instead of
    // reading outside the table.
    EXPECT_STREQ(Event::getEventName(38), "");
    EXPECT_STREQ(Event::getAnimationEventName(38), "");
    EXPECT_STREQ(Event::getEventName(-1), "");
    std::set<std::string> names;
    for (int t = 0; t < Event::TYPE_COUNT; ++t)
        names.insert(Event::getEventName(t));
    // 38 different names for 38 types. If two types shared a name, parsing could not lead back to
    // both.
    EXPECT_EQ(names.size(), 38u);
}

struct ParseCase {
    const char* text;
    int type; // -1: not a name
};

class EventParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(EventParseTest, eventNamesParseCaseSensitivelyWithThreeAliases)
{
    // Set to a known value first, so the test can see that a failed parse leaves the output as it
    // was.
    Event::Type t = Event::ERROR;
    bool found = Event::parseEventType(GetParam().text, t);
    EXPECT_EQ(found, GetParam().type >= 0) << GetParam().text;
    EXPECT_EQ(static_cast<int>(t), found ? GetParam().type : static_cast<int>(Event::ERROR));
}

// "focusin" and "DOMFocusIn" both give 0, but "FocusIn" fails on its case. "load" and "SVGLoad"
// are different types, 13 and 14, and not aliases.
INSTANTIATE_TEST_SUITE_P(Names, EventParseTest,
                         ::testing::Values(ParseCase{"focusin", 0}, ParseCase{"DOMFocusIn", 0},
                                           ParseCase{"FocusIn", -1}, ParseCase{"focusout", 1}, ParseCase{"activate", 2},
                                           ParseCase{"DOMActivate", 2}, ParseCase{"SVGLoad", 14}, ParseCase{"load", 13},
                                           ParseCase{"virtualKeyboardRequest", 37}, ParseCase{"Click", -1},
                                           ParseCase{"", -1}));

TEST(EventTest, everyDOMNameAndAliasParses)
{
    int parsed = 0;
    for (int t = 0; t < Event::TYPE_COUNT; ++t) {
        Event::Type out;
        ASSERT_TRUE(Event::parseEventType(Event::getEventName(t), out));
        EXPECT_EQ(out, t);
        ++parsed;
    }
    for (const char* alias : {"focusin", "focusout", "activate"}) {
        Event::Type out;
        // The bool adds 1 for each alias found, so 38 names and 3 aliases make 41, which must
        // equal kEventNameCount. A new alias has to be listed here as well.
        parsed += Event::parseEventType(alias, out);
    }
    EXPECT_EQ(parsed, Event::kEventNameCount);
    Event::Type out;
    // A null text counts as an unknown name and is not read.
    EXPECT_FALSE(Event::parseEventType(nullptr, out));
}

TEST(EventTest, eventAttributesMapToTheirTypesAndNoneToTheSVGForms)
{
    // Attribute names are not simply "on" plus the event name: "onload" gives LOAD and not
    // SVGLOAD, while "onzoom" gives SVGZOOM.
    struct Case {
        const char* attribute;
        Event::Type type;
    } cases[] = {{"onload", Event::LOAD},          {"onresize", Event::RESIZE},
                 {"onscroll", Event::SCROLL},      {"onclick", Event::CLICK},
                 {"onbegin", Event::BEGIN_EVENT},  {"onzoom", Event::SVGZOOM},
                 {"onfocusin", Event::DOMFOCUSIN}, {"onvirtualkeyboardrequest", Event::VIRTUAL_KEYBOARD_REQUEST}};
    for (const Case& c : cases) {
        Event::Type t;
        ASSERT_TRUE(Event::parseEventAttribute(c.attribute, t)) << c.attribute;
        EXPECT_EQ(t, c.type) << c.attribute;
    }
    // Rejected for a wrong case, a missing "on" or an unknown event. "onclicK" shows that even the
    // last letter is compared exactly.
    for (const char* name : {"onsvgload", "onSVGLoad", "onclicK", "click", "ontimer"}) {
        Event::Type t;
        EXPECT_FALSE(Event::parseEventAttribute(name, t)) << name;
    }
}

TEST(EventTest, typeClassesDependOnTheTypeAlone)
{
    // The classes overlap: a wheel or text event is also a UI event. Being a UI event does not
    // make it cancelable, as the two focus types show.
    struct Case {
        Event::Type type;
        bool ui, cancelable, wheel, text, time;
    } cases[] = {
        {Event::DOMFOCUSIN, true, false, false, false, false},  {Event::DOMFOCUSOUT, true, false, false, false, false},
        {Event::DOMACTIVATE, true, true, false, false, false},  {Event::KEYUP, true, true, false, false, false},
        {Event::MOUSEWHEEL, true, true, true, false, false},    {Event::TEXTINPUT, true, true, false, true, false},
        {Event::LOAD, false, false, false, false, false},       {Event::REPEAT_EVENT, false, false, false, false, true},
        {Event::BEGIN_EVENT, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        // Neither a resolved time nor a target is given, so the answers can come from the type
        // alone.
        Event e(c.type, svg::ClockValue(), nullptr);
        EXPECT_EQ(e.uiEvent(), c.ui) << c.type;
        EXPECT_EQ(e.cancelable(), c.cancelable) << c.type;
        EXPECT_EQ(e.wheelEvent(), c.wheel) << c.type;
        EXPECT_EQ(e.textEvent(), c.text) << c.type;
        EXPECT_EQ(e.timeEvent(), c.time) << c.type;
        // A new event must start with none of its handling flags set, or dispatch would treat it
        // as already dealt with.
        EXPECT_FALSE(e.stopPropagation() || e.defaultPrevented() || e.focusHandled());
        EXPECT_EQ(e.getEventObject(nullptr, nullptr), nullptr); // no script bindings yet
    }
}

} // namespace
