/*
 * Checks the record that decides whether an element's conditional attributes hold on the running
 * player. A parse call stores what one attribute asks for, and match() compares it with the
 * languages and screen id set on the runtime root, which it reaches through the document. The
 * comparison is made at each match() call, so a test may change the root's settings after parsing.
 * Features and extensions are kept as bit sets, with a separate bit for names that are not known.
 * The last tests call the name tables and the token splitters directly, without a runtime.
 */
#include "device/svglib/graphics/Conditional.h"

#include "device/svglib/dom/tests/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using svg::Conditional;

// Held as std::string so that the case table can join a prefix and a name with +.
const std::string kTiny = Conditional::kTinyFeaturePrefix;
const std::string kSVG11 = Conditional::kSVG11FeaturePrefix;
const std::string kOwn = Conditional::kExtensionPrefix;

// A runtime root with English as its one language and screen id "right", and a document of it.
class ConditionalTest : public ::testing::Test {
protected:
    ConditionalTest()
    {
        // Completes the link between the two: the root was built with the lock's address, and the
        // lock now points back to the root.
        lock.m_pTopLevel = &root;
        root.setSystemLanguages("en");
        root.setScreenId("right");
    }
    // The order of these members matters. The root takes the lock's address and the document takes
    // the root's, so each must be built before its user and destroyed after it.
    svg::RenderLock lock;
    svg::TopLevel root{&lock};
    rttest::TestContainer doc{&root};
};

struct Case {
    const char* attribute; // "features", "extensions", "languages", "formats", "fonts", "screens"
    std::string value;
    bool matches;
};

class ConditionalMatchTest : public ConditionalTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ConditionalMatchTest, decidesWhetherTheAttributeHoldsOnThisPlayer)
{
    const Case& c = GetParam();
    Conditional cond;
    // The name picks the parser, and any name not listed goes to the screen id parser, so a
    // misspelt one would test the wrong attribute without failing here.
    const std::string a = c.attribute;
    if (a == "features")
        cond.parseRequiredFeatures(c.value.c_str());
    else if (a == "extensions")
        cond.parseRequiredExtensions(c.value.c_str());
    else if (a == "languages")
        cond.parseSystemLanguage(c.value.c_str());
    else if (a == "formats")
        cond.parseRequiredFormats(c.value.c_str());
    else if (a == "fonts")
        cond.parseRequiredFonts(c.value.c_str());
    else
        cond.parseMultiScreenId(c.value.c_str());
    EXPECT_EQ(cond.match(&doc), c.matches) << c.attribute << " = '" << c.value << "'";
}

// Features, extensions and formats need all their names to hold: "Shape" with "Font" fails.
// Languages and screen ids need just one: "fr, en-GB" passes because the part before the dash is
// the configured "en". An attribute that is present but names nothing fails for all six kinds, and
// comparison is case sensitive.
INSTANTIATE_TEST_SUITE_P(
    Table, ConditionalMatchTest,
    ::testing::Values(
        // Tiny 1.2 features: supported bits pass, the font bit and aggregates holding it fail.
        Case{"features", kTiny + "Shape", true}, Case{"features", kTiny + "Font", false},
        Case{"features", kTiny + "SVG-static", false}, Case{"features", kTiny + "SVG-static-DOM", false},
        Case{"features", kTiny + "SVG-animated", false}, Case{"features", kTiny + "SVG-all", false},
        Case{"features", kTiny + "SVG-interactive", true}, Case{"features", kTiny + "EditableTextAttribute", true},
        Case{"features", kTiny + "Shape " + kTiny + "Text\t" + kTiny + "Video", true},
        Case{"features", kTiny + "Shape " + kTiny + "Font", false}, Case{"features", kTiny + "shape", false},
        Case{"features", kTiny + "Unknown", false},
        // 1.1 names share the bits; their aggregates hold the font bit but "interactivity".
        Case{"features", kSVG11 + "BasicText", true}, Case{"features", kSVG11 + "BasicFont", false},
        Case{"features", kSVG11 + "base", false}, Case{"features", kSVG11 + "all", false},
        Case{"features", kSVG11 + "interactivity", true}, Case{"features", kSVG11 + "Text", false},
        Case{"features", "http://example.com/feature#Shape", false}, Case{"features", "", false},
        Case{"features", " \t ", false},
        // Extensions: the player's own five and the XHTML name.
        Case{"extensions", kOwn + "AuxCmd", true}, Case{"extensions", kOwn + "AbsoluteTimeAttribute", true},
        Case{"extensions", kOwn + "AccountingAttribute " + kOwn + "CacheControlAttribute", true},
        Case{"extensions", kOwn + "AudioDelayAttribute", true}, Case{"extensions", "http://www.w3.org/1999/xhtml", true},
        Case{"extensions", "http://www.w3.org/1999/xhtml#", false}, Case{"extensions", kOwn + "Nothing", false},
        Case{"extensions", "http://example.com/ext", false}, Case{"extensions", "", false},
        // Languages: exact tags, or the language before a region when only the language is set.
        Case{"languages", "en", true}, Case{"languages", "fr, en-GB", true}, Case{"languages", "en-GB", true},
        Case{"languages", "fr", false}, Case{"languages", "-en", false}, Case{"languages", "EN", false},
        Case{"languages", "", false}, Case{"languages", " , ", false},
        // Formats through the format test.
        Case{"formats", "image/png image/jpeg", true}, Case{"formats", "image/png video/x-unknown", false},
        Case{"formats", "application/pdf", true}, Case{"formats", "audio/vnd.wave;codec=1", true},
        Case{"formats", "audio/vnd.wave;codec=3", false}, Case{"formats", "video/vnd.avi;codec=H264", true},
        Case{"formats", "video/vnd.avi;codec=h264", false}, Case{"formats", "", false},
        // Any named font passes; none named fails.
        Case{"fonts", "NoSuchFamily", true}, Case{"fonts", "", false},
        // Screen ids: exact, one of a comma list.
        Case{"screens", "left,right", true}, Case{"screens", "left right", true}, Case{"screens", "left", false},
        Case{"screens", "Right", false}, Case{"screens", "", false}));

TEST_F(ConditionalTest, aRecordWithoutAttributesMatchesEverywhere)
{
    Conditional cond;
    EXPECT_TRUE(cond.match(&doc));
    // With no attribute stored there is nothing to look up, so even a null document is accepted.
    EXPECT_TRUE(cond.match(nullptr));
}

TEST_F(ConditionalTest, aBareLanguageDoesNotPassWhenOnlyLanguageAndRegionAreConfigured)
{
    root.setSystemLanguages("en-US");
    Conditional cond;
    cond.parseSystemLanguage("en");
    // The shortening works one way only: "en-GB" in the attribute matches a configured "en", but
    // "en" in the attribute does not match a configured "en-US".
    EXPECT_FALSE(cond.match(&doc));
    cond.parseSystemLanguage("en-US");
    EXPECT_TRUE(cond.match(&doc));
}

TEST_F(ConditionalTest, aScreenIdFailsOnAPlayerWithoutScreenId)
{
    root.setScreenId("");
    Conditional cond;
    cond.parseMultiScreenId("left,right");
    // With no screen id configured, no list can match, however many names it holds.
    EXPECT_FALSE(cond.match(&doc));
    root.setScreenId("right");
    EXPECT_TRUE(cond.match(&doc)); // evaluated afresh against the current settings
}

TEST_F(ConditionalTest, aRepeatedAttributeReplacesTheEarlierValueAndCopiesAreIndependent)
{
    Conditional cond;
    cond.parseRequiredFeatures((kTiny + "Font").c_str());
    cond.parseRequiredFeatures((kTiny + "Shape").c_str());
    // Only the bit for "Shape" is left. Had the second parse added to the first, the font bit
    // would remain and match() would fail.
    EXPECT_EQ(cond.features(), uint64_t(1) << 8);
    Conditional copy(cond);
    // Set after the copy was taken, so the language that does not match must affect the original
    // alone.
    cond.parseSystemLanguage("fr");
    EXPECT_FALSE(cond.match(&doc));
    EXPECT_TRUE(copy.match(&doc));
}

TEST_F(ConditionalTest, unknownNamesSetTheUnknownBitBesideTheKnownOnes)
{
    Conditional cond;
    cond.parseRequiredFeatures((kTiny + "Shape " + kTiny + "Bogus").c_str());
    // The known name keeps its bit next to the unknown one, but the unknown bit is enough to make
    // a match fail.
    EXPECT_EQ(cond.features(), (uint64_t(1) << 8) | Conditional::kUnknownBit);
    cond.parseRequiredExtensions("");
    // An empty attribute sets the unknown bit, which keeps it apart from an absent one: the first
    // fails and the second matches.
    EXPECT_EQ(cond.extensions(), Conditional::kUnknownBit);
}

TEST(ConditionalTablesTest, theAggregatesSetTheirGroupsAndTheTablesAgreeOnSharedNames)
{
    // The table functions take the name without its prefix. An aggregate gives the bits of its
    // group, here bits 1 and 31, neither of which is the font bit, so it can pass.
    EXPECT_EQ(Conditional::parseFeature("SVG-interactive"), (uint64_t(1) << 1) | (uint64_t(1) << 31));
    EXPECT_EQ(Conditional::parseSVG11Feature("base"), Conditional::parseFeature("SVG-animated"));
    EXPECT_EQ(Conditional::parseSVG11Feature("all"), Conditional::parseFeature("SVG-all"));
    EXPECT_EQ(Conditional::parseSVG11Feature("BasicText"), Conditional::parseFeature("Text"));
    EXPECT_EQ(Conditional::parseFeature("ExternalResourcesRequired"),
              Conditional::parseFeature("ExternalResourcesRequiredAttribute"));
    EXPECT_EQ(Conditional::parseExtension("AuxCmd"), uint64_t(1) << 5);
    // A 1.1 name means nothing to the Tiny table. The lookup itself returns 0 for it, and the
    // attribute parsers are what turn that into the unknown bit.
    EXPECT_EQ(Conditional::parseFeature("BasicText"), 0u);
}

TEST(ConditionalSplitTest, tokensRunBetweenSeparatorsAndControlCharactersBelongToThem)
{
    svg::vector<std::string> out;
    // Leading, trailing and repeated separators give no empty tokens. The vertical tab is not a
    // separator, so it stays at the end of "de".
    Conditional::parseStringVectorCommaWspSeparated(" ,en,\t fr\r\nde\v,", out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "en");
    EXPECT_EQ(out[1], "fr");
    EXPECT_EQ(out[2], "de\v");
    // The same vector is used again and ends with two entries, so a call replaces earlier content.
    // In this variant the comma is an ordinary character and "a,b" stays whole.
    Conditional::parseStringVectorWspSeparated("a,b c", out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "a,b");
}

} // namespace
