#include "device/svglib/dom/OrderedReport.h"

#include <gtest/gtest.h>

namespace {

using namespace svg;

constexpr int64_t kT = 1700000000LL * 1000000000LL + 250000000LL; // 1700000000.25 s

struct TextCase {
    std::shared_ptr<OrderedReport> report;
    const char* text;
};

class OrderedReportTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(OrderedReportTextTest, writesTheReportAsItsLogLine)
{
    EXPECT_EQ(GetParam().report->toString(), GetParam().text);
}

std::vector<TextCase> cases()
{
    UTCClockValue t(kT);
    auto dev = std::make_shared<HIDDevice>(HIDDevice{4});
    return {
        {EventTrigger::mouseDown(t, EventTrigger::RIGHT, 10, 20, 0),
         "event 'mousedown' at time=1700000000.250000 ( button=2, x=10, y=20 )"},
        {EventTrigger::mouseUp(t, EventTrigger::LEFT, -1, 2, 0),
         "event 'mouseup' at time=1700000000.250000 ( button=0, x=-1, y=2 )"},
        {EventTrigger::mouseMove(t, 3, 4, 0), "event 'mousemove' at time=1700000000.250000 ( x=3, y=4 )"},
        {EventTrigger::mouseWheel(UTCClockValue(), 1, 2, -3, 4, 0),
         "event 'mousewheel' ( x=1, y=2, delta=-3, deltah=4 )"},
        {EventTrigger::keyDown(t, 0x11001A, 28, 2),
         "event 'keydown' at time=1700000000.250000 ( key=Enter, keystate=2 )"},
        {EventTrigger::keyUp(UTCClockValue(), 0x41, 30, 0), "event 'keyup' ( key=U+0041, keystate=0 )"},
        {EventTrigger::keyText(UTCClockValue(), "h\xc3\xa9", 0), "event 'textInput' ( data='h\xc3\xa9' )"},
        {EventTrigger::focusIn(UTCClockValue()), "event 'focusin'"},
        {EventTrigger::focusOut(t), "event 'focusout' at time=1700000000.250000"},
        {EventTrigger::touchFrame(UTCClockValue(), {{1, 7, 5, 6}, {3, 8, 9, 10}, {9, 2, 0, 0}}, 1),
         "event 'touch' ( slots = [id=7 pressed x=5 y=6, id=8 moved x=9 y=10, id=2 null x=0 y=0], keystate=1 )"},
        {std::make_shared<HIDReport>(OrderedReport::HID_PLUGGED, t, dev), "HID Device Plugged (4)"},
        {std::make_shared<HIDReport>(OrderedReport::HID_REMOVED, t, dev), "HID Device Removed (4)"},
        {std::make_shared<HIDReport>(OrderedReport::HID_INPUT, t, dev, 2, std::map<int32_t, int32_t>{{5, 1}, {0, -7}}),
         "HID Input Report id 2 for device 4: [0]=-7 [5]=1"},
        {std::make_shared<HIDReport>(OrderedReport::HID_GET_FEATURE, t, dev, 1),
         "HID Get Feature Report id 1 for device 4:"},
        {std::make_shared<COMReport>(OrderedReport::COM_RECEIVED, t, 1, std::string("A\r", 2)),
         "Received on COM1: A&#xD;"},
        {std::make_shared<COMReport>(OrderedReport::COM_SENT, t, 2, std::string("x\0\xff~", 4)),
         "Send to COM2: x&#x0;&#xFF;~"},
        {std::make_shared<UpdateReport>(t, "volume", "11"), "Updating shared variable 'volume' to '11'"},
    };
}

INSTANTIATE_TEST_SUITE_P(Reports, OrderedReportTextTest, ::testing::ValuesIn(cases()));

TEST(OrderedReportTest, factoriesStampTimeKindAndSequence)
{
    auto r = EventTrigger::keyDown(UTCClockValue(kT), 0x41, 30, 0);
    EXPECT_EQ(r->kind(), OrderedReport::INPUT_EVENT);
    EXPECT_EQ(r->time(), kT);
    EXPECT_EQ(r->sequence(), 0);
    EXPECT_EQ(r->type(), EventTrigger::KEYDOWN);
    EXPECT_STREQ(EventTrigger::eventTriggerName(10), "touch");
    EXPECT_STREQ(EventTrigger::eventTriggerName(11), "");
}

} // namespace
