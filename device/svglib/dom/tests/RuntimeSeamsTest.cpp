#include "device/svglib/smil/ContainerSeam.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(RuntimeSeamsTest, theTimingModelReachesTheContainerItsRootAndTheKeyNamesAfterStartUp)
{
    using svg::ContainerSeam;
    rttest::Runtime rt;
    ASSERT_TRUE(rt.open("<svg xmlns='http://www.w3.org/2000/svg' id='r'/>"));
    svg::Container* doc = rt.doc();
    EXPECT_EQ(ContainerSeam::rootElement(doc), rt.doc()->byId("r"));
    ContainerSeam::setTimeZone(doc, "Europe/Zurich");
    EXPECT_EQ(ContainerSeam::timeZone(doc), "Europe/Zurich");
    rt.root.setWallClock(svg::UTCClockValue(int64_t{77}), svg::UTCClockValue(int64_t{77}));
    EXPECT_EQ(ContainerSeam::wallClock(doc), 77);
    ContainerSeam::setNextWallClock(doc, 99);
    EXPECT_EQ(doc->reevaluationDeadline(), 99);
    EXPECT_EQ(ContainerSeam::nextWallClock(doc), 99);
    EXPECT_FALSE(ContainerSeam::ignoresAbsBeginTime(doc));
    rt.root.setIgnoreAbsBeginTime(true);
    EXPECT_TRUE(ContainerSeam::ignoresAbsBeginTime(doc));
    rttest::TestContainer nested(nullptr, doc, nullptr);
    EXPECT_FALSE(ContainerSeam::ignoresAbsBeginTime(&nested));
    EXPECT_EQ(ContainerSeam::keyIdentifierFromString("Enter"), 0x11001A);
    EXPECT_EQ(ContainerSeam::keyIdentifierString(0x41), "U+0041");
}

} // namespace
