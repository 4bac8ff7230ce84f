// The CSS font shorthand: the tokenizer's numbers, names, strings and escapes, the prefix of
// style, variant and weight, sizes in every unit and relative to a property set, the line
// height after a solidus, the family list, system fonts; and the serialisers.
#include "device/svglib/paint/CssFontShorthand.h"

#include "device/svglib/style/tests/PropertyTestSupport.h"

#include <gtest/gtest.h>

using namespace proptest;
using svg::Properties;

namespace {

std::string families(const Properties::FontParams& f)
{
    std::string out;
    for (const std::string& n : f.family.names())
        out += (out.empty() ? "" : "|") + n;
    return out;
}

TEST(CssFontShorthand, TableWithoutAPropertySet)
{
    struct Row {
        const char* text;
        bool ok;
        float size; // -1: untouched
        int weight, style, variant;
        const char* families;
    } const rows[] = {
        {"bold italic 12px Arial", true, 12, 700, 1, 0, "arial"},
        {"12px 'Times New Roman', serif", true, 12, 400, 0, 0, "times new roman|serif"},
        {"12px Times New Roman", true, 12, 400, 0, 0, "times new roman"},
        {"12px/1.5 Arial", true, 12, 400, 0, 0, "arial"},
        {"12px / 1.5 Arial", false, 12, 400, 0, 0, ""},
        {"12px /1.5 Arial", false, 12, 400, 0, 0, ""},
        {"12px/normal a", true, 12, 400, 0, 0, "a"},
        {"12px/bogus a", false, 12, 400, 0, 0, ""},
        {"1.5em serif", true, 15, 400, 0, 0, "serif"},
        {"bold", false, -1, 700, 0, 0, ""},
        {"caption", true, -1, 400, 0, 0, ""},
        {"caption 12px", false, -1, 400, 0, 0, ""},
        {"larger serif", true, 12, 400, 0, 0, "serif"},
        {"smaller serif", true, 10 * 0.8333333f, 400, 0, 0, "serif"},
        {"150% serif", true, 15, 400, 0, 0, "serif"},
        {"12px arial,", true, 12, 400, 0, 0, "arial"},
        {"12px arial;", false, 12, 400, 0, 0, "arial"},
        {"12px", true, 12, 400, 0, 0, ""},
        {"2ex a", true, 15, 400, 0, 0, "a"},
        {"12qq a", false, -1, 400, 0, 0, ""},
        {"-12px a", false, -1, 400, 0, 0, ""},
        {"oblique small-caps 600 9.5pt cursive", true, 9.5f * 1.3333334f, 600, 2, 1, "cursive"},
        {"x-large a", true, 12 * 1.2f * 1.2f, 400, 0, 0, "a"},
        {"medium a", true, 12, 400, 0, 0, "a"},
        {"1in a", true, 96, 400, 0, 0, "a"},
        {"1pc a", true, 16, 400, 0, 0, "a"},
        {"10mm a", true, 37.795277f, 400, 0, 0, "a"},
        {"bolder 10px a", true, 10, 700, 0, 0, "a"},
        {"lighter 10px a", true, 10, 100, 0, 0, "a"},
        {"normal normal 10px a", true, 10, 400, 0, 0, "a"},
        {"nonsense 10px a", true, 10, 400, 0, 0, "a"},
        {"10px \"\", b", true, 10, 400, 0, 0, "b"},
        {"10px \"A\\\"B\"", true, 10, 400, 0, 0, "a\"b"},
        {"10px \\41 B", true, 10, 400, 0, 0, "ab"},
        {"10px \\000041\\  x", true, 10, 400, 0, 0, "a  x"},
        {"10px \\110000x", true, 10, 400, 0, 0, "x"},
        {"10px 'a\\\nb'", true, 10, 400, 0, 0, "ab"},
        {"10px 'open", true, 10, 400, 0, 0, "open"},
        {"10px caf\xc3\xa9", true, 10, 400, 0, 0, "caf\xc3\xa9"},
        {"10px a, , b", false, 10, 400, 0, 0, "a"},
        {".5px a", false, -1, 400, 0, 0, ""},
    };
    for (const Row& r : rows) {
        Properties::FontParams f;
        f.size = -1;
        EXPECT_EQ(svg::parse_css_font(r.text, f), r.ok) << r.text;
        EXPECT_FLOAT_EQ(f.size, r.size) << r.text;
        EXPECT_EQ(f.weight, r.weight) << r.text;
        EXPECT_EQ(static_cast<int>(f.style), r.style) << r.text;
        EXPECT_EQ(f.variant, r.variant) << r.text;
        EXPECT_EQ(families(f), r.families) << r.text;
    }
}

TEST(CssFontShorthand, RelativeToAPropertySet)
{
    Chain chain;
    Properties* parent = chain.add();
    attr(parent, "font-size", "20");
    attr(parent, "font-weight", "600");
    Properties* child = chain.add();
    struct Row {
        const char* text;
        float size;
        int weight;
    } const rows[] = {{"1.5em serif", 30, 400}, {"50% a", 10, 400},  {"larger a", 24, 400},
                      {"2ex a", 30, 400},       {"bolder 1px a", 1, 900}, {"lighter 1px a", 1, 300}};
    for (const Row& r : rows) {
        Properties::FontParams f;
        ASSERT_TRUE(svg::parse_css_font(r.text, f, child, at(0))) << r.text;
        EXPECT_FLOAT_EQ(f.size, r.size) << r.text;
        EXPECT_EQ(f.weight, r.weight) << r.text;
    }
}

TEST(CssFontShorthand, Serialisers)
{
    Properties::FontParams f;
    ASSERT_TRUE(svg::parse_css_font("oblique small-caps 600 9.5pt cursive", f));
    std::string text;
    svg::serialize_css_font(f, text);
    EXPECT_EQ(text, "oblique small-caps 600 12.6667px cursive");
    Properties::FontParams g;
    ASSERT_TRUE(svg::parse_css_font("bold 10px sans-serif, 'My \"Font\"', serif", g));
    svg::serialize_css_font(g, text);
    EXPECT_EQ(text, "bold 10px sans-serif, \"my \\\"font\\\"\", serif");
    Properties::FontParams none;
    none.size = 10;
    svg::serialize_css_font(none, text);
    EXPECT_EQ(text, "10px ");
    EXPECT_EQ(svg::serialize_css_string("a\x01\x1f\x7f\\b"), "\"a\\1 \\1f \\7f \\\\b\"");
}

} // namespace
