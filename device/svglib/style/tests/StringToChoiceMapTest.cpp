/*
 * Checks the keyword tables that map an interned word to a number. get takes a Quark, get_ht asks
 * only the index, and lookup starts from plain text. Larger tables carry an index and small ones
 * are scanned, and both ways must give the same answer. A miss must return false and leave the
 * output alone.
 */
#include "device/svglib/style/StringToChoiceMap.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/PaintSpec.h"

using namespace svg;

namespace {

// Has to stand before s_smallMap: objects in one file are initialised in the order of their
// definitions, and the map is built from these entries.
const StringToChoiceMap::Entry s_small[] = {{Quark("butt"), 0}, {Quark("round"), 1}, {Quark("square"), 2}};
const StringToChoiceMap s_smallMap(s_small, 3);

// Both lookups of every static table: index (when present) and scan must agree.
void expectIndexAgreesWithScan(const StringToChoiceMap& map)
{
    for (int32_t i = 0; i < map.count(); ++i) {
        const Quark q = map.entries()[i].quark;
        // Three different start values, with -3 further down, so that two lookups which wrote
        // nothing cannot compare as equal.
        int32_t viaGet = -1, viaScan = -2;
        ASSERT_TRUE(map.get(q, viaGet)) << q.c_str();
        for (int32_t j = 0; j < map.count(); ++j)
            if (map.entries()[j].quark == q) {
                // The first entry with the word wins, so a repeated keyword would have to give its
                // first value through the index as well.
                viaScan = map.entries()[j].value;
                break;
            }
        EXPECT_EQ(viaGet, viaScan) << q.c_str();
        if (map.hasIndex()) {
            int32_t viaIndex = -3;
            ASSERT_TRUE(map.get_ht(q, viaIndex));
            EXPECT_EQ(viaIndex, viaScan);
        }
    }
}

TEST(StringToChoiceMapTest, tablesOfNineOrMoreAreIndexedAndAnswerAsTheScanDoes)
{
    EXPECT_FALSE(s_smallMap.hasIndex());
    EXPECT_TRUE(ColorSpec::ms_mapStringToColor.hasIndex());
    EXPECT_TRUE(ColorSpec::ms_mapStringToColorSpace.hasIndex());
    EXPECT_TRUE(PaintSpec::ms_mapStringToSystemServer.hasIndex());
    expectIndexAgreesWithScan(s_smallMap);
    expectIndexAgreesWithScan(ColorSpec::ms_mapStringToColor);
    expectIndexAgreesWithScan(ColorSpec::ms_mapStringToColorSpace);
    expectIndexAgreesWithScan(PaintSpec::ms_mapStringToSystemServer);
}

TEST(StringToChoiceMapTest, keywordsOfAnotherTableAreMissesAndLeaveTheOutput)
{
    int32_t v = 42;
    EXPECT_FALSE(s_smallMap.get(Quark("red"), v));
    EXPECT_FALSE(ColorSpec::ms_mapStringToColor.get(Quark("round"), v));
    EXPECT_FALSE(ColorSpec::ms_mapStringToColor.get(Quark(), v));
    // round is in this table, so the miss comes from the absent index and not from the word.
    EXPECT_FALSE(s_smallMap.get_ht(Quark("round"), v)); // no index: get_ht never answers
    EXPECT_EQ(v, 42);
    ASSERT_TRUE(s_smallMap.get(Quark("square"), v));
    EXPECT_EQ(v, 2);
}

TEST(StringToChoiceMapTest, lookupByTextDoesNotInternUnknownWords)
{
    int32_t v = 0;
    EXPECT_FALSE(ColorSpec::ms_mapStringToColor.lookup("zzqqneverinternedword", v));
    // g_quark_try_string returns 0 for a word that was never interned and does not intern it
    // itself, so the check does not disturb what it measures.
    EXPECT_EQ(g_quark_try_string("zzqqneverinternedword"), 0u);
    ASSERT_TRUE(ColorSpec::ms_mapStringToColor.lookup("teal", v));
    EXPECT_EQ(v, 0x008080);
}

TEST(StringToChoiceMapTest, colourTableHoldsTheOneHundredFortySevenKeywordsInOrder)
{
    const StringToChoiceMap& m = ColorSpec::ms_mapStringToColor;
    ASSERT_EQ(m.count(), 147);
    EXPECT_STREQ(m.entries()[0].quark.c_str(), "aliceblue");
    EXPECT_STREQ(m.entries()[146].quark.c_str(), "yellowgreen");
    // Compared as std::string, since comparing the pointers would only order addresses. Strictly
    // less also rules out duplicates.
    for (int32_t i = 1; i < m.count(); ++i)
        EXPECT_LT(std::string(m.entries()[i - 1].quark.c_str()), std::string(m.entries()[i].quark.c_str()));
    int32_t v = 0;
    // This keyword came with a later CSS colour level and is not among the SVG 1.1 names.
    EXPECT_FALSE(m.lookup("rebeccapurple", v));
    ASSERT_TRUE(m.lookup("grey", v));
    int32_t gray = 0;
    ASSERT_TRUE(m.lookup("gray", gray));
    EXPECT_EQ(v, gray);
}

} // namespace
