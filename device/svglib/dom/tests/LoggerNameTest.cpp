/*
 * Checks the mapping from logger type to dotted logger name, first by a table of chosen names and
 * then by a pass over every type. The pass catches duplicates and names outside the `qov.svglib`
 * root.
 */
#include "device/svglib/dom/LoggerName.h"

#include <gtest/gtest.h>

#include <set>

using svg::loggerName;
using svg::LoggerType;

namespace {

struct NameCase {
    LoggerType type;
    const char* name;
};

class LoggerNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(LoggerNameTest, spellsTheDottedName)
{
    EXPECT_EQ(loggerName(GetParam().type), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LoggerNameTest,
    ::testing::Values(NameCase{svg::ACCOUNTING, "qov.accounting"}, NameCase{svg::SVGLIB, "qov.svglib"},
                      NameCase{svg::MEDIA, "qov.svglib.media"},
                      NameCase{svg::MEDIA_RTSP, "qov.svglib.media.rtsp"},
                      NameCase{svg::MEDIA_SENDPACKET, "qov.svglib.media.sendpacket"},
                      NameCase{svg::FONTS, "qov.svglib.fonts"}, NameCase{svg::PAINT_D3D, "qov.svglib.paint.d3d"},
                      NameCase{svg::PROFILING, "qov.svglib.profiling"}, NameCase{svg::PARSE, "qov.svglib.parse"},
                      NameCase{svg::PAINT_PULSE, "qov.svglib.paint.pulse"},
                      NameCase{svg::PAINT_VELMAR, "qov.svglib.paint.velmar"},
                      NameCase{svg::EVENTS, "qov.svglib.events"}, NameCase{svg::CONTENT, "qov.content"}));

TEST(LoggerNameTest, everyNameIsDistinctAndOnlyAccountingAndContentLeaveTheEngineRoot)
{
    std::set<std::string> seen;
    // Relies on the types being numbered from 0 without gaps up to the count.
    for (int i = 0; i < svg::LOGGER_TYPE_COUNT; ++i) {
        const std::string& n = loggerName(static_cast<LoggerType>(i));
        EXPECT_TRUE(seen.insert(n).second) << n;
        // The prefix is matched with its final dot, so a name that merely begins with the same
        // letters does not count as being under the root.
        const bool underEngine = n == "qov.svglib" || n.rfind("qov.svglib.", 0) == 0;
        EXPECT_EQ(underEngine, i != svg::ACCOUNTING && i != svg::CONTENT) << n;
    }
    // Adding or removing a logger type changes this total, so the number has to be updated with
    // it.
    EXPECT_EQ(seen.size(), 27u);
}

TEST(LoggerNameTest, returnsTheSameStringObjectEveryTime)
{
    // Compares addresses, not text: the function returns a reference, which must not point to a
    // string built anew for each call.
    EXPECT_EQ(&loggerName(svg::PAINT), &loggerName(svg::PAINT));
}

} // namespace
