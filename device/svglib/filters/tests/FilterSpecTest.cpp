// The program as a value: strings, references, equality, the source scan.
#include "device/svglib/filters/FilterSpec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace {

using svg::FilterSpec;

// A string is stored as one atom holding its byte length, then its bytes packed four to an atom
// with zero padding: 5 bytes need 1 + 2 atoms.
TEST(FilterSpecTest, aFiveByteStringTakesThreeAtomsAndReadsBack)
{
    FilterSpec s;
    s.add("abcde");
    ASSERT_EQ(s.m_aAtoms.count(), 3u);
    EXPECT_EQ(s.m_aAtoms[0].asInt(), 5);
    uint8_t bytes[8];
    std::memcpy(bytes, &s.m_aAtoms[1].bits, 4);
    std::memcpy(bytes + 4, &s.m_aAtoms[2].bits, 4);
    EXPECT_EQ(std::memcmp(bytes, "abcde\0\0\0", 8), 0);
    // An empty string still writes its length atom, so the count goes from 3 to 4 and a reader
    // stays in step.
    s.add("");
    ASSERT_EQ(s.m_aAtoms.count(), 4u);
    EXPECT_EQ(s.m_aAtoms[3].asInt(), 0);

    const FilterSpec::Atom* cursor = s.m_aAtoms.data();
    // The old content shows that readStr replaces the text, even with an empty string, rather than
    // appending to it.
    std::string text = "old";
    FilterSpec::readStr(cursor, text);
    EXPECT_EQ(text, "abcde");
    EXPECT_EQ(cursor, s.m_aAtoms.data() + 3);
    FilterSpec::readStr(cursor, text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(cursor, s.m_aAtoms.data() + 4);
    // skipStr must land exactly where readStr did, or whatever follows the string would be read
    // from the wrong atom.
    cursor = s.m_aAtoms.data();
    FilterSpec::skipStr(cursor);
    EXPECT_EQ(cursor, s.m_aAtoms.data() + 3);
}

TEST(FilterSpecTest, sourceIndexTable)
{
    FilterSpec s;
    // The SourceAlpha key collides with a keyword on purpose, for the precedence case in the
    // table.
    std::map<std::string, int32_t> results{{"blur", 0}, {"SourceAlpha", 1}};
    EXPECT_EQ(s.sourceIndex("", results), -1); // nothing written yet: SourceGraphic
    // With records present, an empty name means the latest one: 3 - 1 = 2.
    s.m_nCount = 3;
    struct Case {
        const char* name;
        int32_t expected;
    } cases[] = {
        {"", 2},
        {"SourceGraphic", -1},
        {"SourceAlpha", -2}, // a keyword wins over a result of that name
        {"BackgroundImage", -3},
        {"BackgroundAlpha", -4},
        {"FillPaint", -5},
        {"StrokePaint", -6},
        {"sourcegraphic", -7}, // keywords match byte for byte only
        {"blur", 0},
        {"missing", -7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.sourceIndex(c.name, results), c.expected) << c.name;
}

TEST(FilterSpecTest, equalityComparesTheRegionAsFloatsAndAtomsAsBits)
{
    FilterSpec a, b;
    // The two zeros compare equal as floats but differ in the sign bit, so the same pair passes as
    // region values and fails as atoms.
    a.m_fX = -0.0f;
    b.m_fX = 0.0f;
    EXPECT_TRUE(a == b);
    a.addFloat(-0.0f);
    b.addFloat(0.0f);
    EXPECT_FALSE(a == b);

    FilterSpec c, d;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    c.addFloat(nan);
    d.addFloat(nan);
    EXPECT_TRUE(c == d); // the same NaN pattern
    c.m_fWidth = d.m_fWidth = nan;
    EXPECT_FALSE(c == d); // a NaN region equals nothing

    FilterSpec e, f;
    e.m_nCount = 1;
    EXPECT_FALSE(e == f);
    f.m_nCount = 1;
    f.m_iPrimitiveUnits = 1;
    EXPECT_FALSE(e == f);
    e.m_iPrimitiveUnits = 1;
    EXPECT_TRUE(e == f);
    f.addInt(0);
    EXPECT_FALSE(e == f); // atom counts differ
}

TEST(FilterSpecTest, clearReleasesTheAtoms)
{
    FilterSpec s;
    s.m_iFilterUnits = 1;
    s.m_fHeight = 2;
    s.m_nCount = 4;
    // Enough atoms to make the capacity check below meaningful: clear has to give the storage
    // back, not just reset the count.
    for (int i = 0; i < 30; ++i)
        s.addInt(i);
    s.clear();
    EXPECT_TRUE(s == FilterSpec());
    EXPECT_EQ(s.m_aAtoms.capacity(), 0u);
}

// A hand-written program: offset of SourceAlpha, blur of record 0, merge of (0, SourceGraphic).
TEST(FilterSpecTest, needSourceFindsEveryInputAndStopsAtAnUnknownOp)
{
    FilterSpec s;
    s.addInt(FilterSpec::Flood);
    s.addInt(15);
    for (int i = 0; i < 4; ++i)
        s.addFloat(-1.0f); // colour atoms holding -1 are no input
    // Both flags start true, so the checks pass only if needSource writes false itself when no
    // input is found.
    bool graphic = true, alpha = true;
    s.needSource(graphic, alpha);
    EXPECT_FALSE(graphic);
    EXPECT_FALSE(alpha);

    s.addInt(FilterSpec::Offset);
    s.addInt(14); // x present
    // This extra float sits ahead of the input, so the walk must step over it to reach
    // SourceAlpha.
    s.addFloat(-2.0f);
    s.addInt(FilterSpec::SourceAlpha);
    s.addFloat(1);
    s.addFloat(1);
    s.needSource(graphic, alpha);
    EXPECT_FALSE(graphic);
    EXPECT_TRUE(alpha);

    // The copy takes the terminating op, leaving s open for the merge appended later.
    FilterSpec t = s;
    t.addInt(0); // op 0 ends the walk
    t.addInt(15);
    t.addInt(FilterSpec::SourceGraphic);
    t.needSource(graphic, alpha);
    EXPECT_FALSE(graphic);

    s.addInt(FilterSpec::Merge);
    s.addInt(15);
    // The merge carries its input count, then that many inputs; SourceGraphic comes second, so
    // stopping after the first would miss it.
    s.addInt(2);
    s.addInt(0);
    s.addInt(FilterSpec::SourceGraphic);
    s.needSource(graphic, alpha);
    EXPECT_TRUE(graphic);
    EXPECT_TRUE(alpha);
}

} // namespace
