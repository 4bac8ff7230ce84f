/*
 * Checks that a label factory turns text into a paint context of its own, flushed and sized by the
 * text layout. The suite loads the DejaVu fonts once through a private fontconfig file and offers
 * them to the factories by a static lookup, so a test that replaces the lookup has to put it back.
 * Most tests draw over a recording parent whose device makes further recording contexts, then read
 * size, place and flush count; one draws with Cairo and reads pixels. The font shorthand parser is
 * also tested alone, from a table of cases.
 */
#include "device/svglib/paint/LabelFactory.h"

#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "utils/tests/PrivateFontConfig.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

using namespace svg;

// Similar contexts are recording contexts of the requested size and place.
class RecordingDevice : public PaintDevice {
public:
    RecordingDevice() : PaintDevice(BackendCairo, 640, 480, sRGB, nullptr, nullptr) {}
    PaintCtx* createPaintCtx(int w, int h, SurfaceType t, int x, int y) override
    {
        return new RecordingPaintCtx(w, h, t, x, y, this);
    }
    PaintCtx* createSimilar(int w, int h, SurfaceType t, int x, int y) override
    {
        return new RecordingPaintCtx(w, h, t, x, y, this);
    }
};

class LabelFactoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ms_fontConfig = std::make_unique<qovtest::PrivateFontConfig>(
            "qov-label-test", std::vector<std::string>{"/usr/share/fonts/truetype/dejavu"},
            qovtest::PrivateFontConfig::Options{});
        // The variable must be set before fontconfig reinitialises, as that is when it is read;
        // the 1 replaces a value already in the environment.
        setenv("FONTCONFIG_FILE", ms_fontConfig->file().c_str(), 1);
        FcInitReinitialize();
        FT_Init_FreeType(&ms_library);
        ms_fonts = std::make_unique<FontDB>(ms_library);
        // The lookup ignores its container, which lets the tests pass null for it. It lends a raw
        // pointer; ms_fonts stays the owner.
        LabelFactory::setFontLookup([](Container*) { return ms_fonts.get(); });
    }
    static void TearDownTestSuite()
    {
        // Torn down in reverse: the lookup goes before the fonts it returns, and the fonts before
        // the FreeType library they were built on.
        LabelFactory::setFontLookup(nullptr);
        ms_fonts.reset();
        FT_Done_FreeType(ms_library);
        ms_fontConfig.reset();
    }

    // Takes ownership. The cast is unchecked, so it fits only labels whose parent draws on a
    // RecordingDevice; a null label stays null and can be asserted on.
    std::unique_ptr<RecordingPaintCtx> label(PaintCtx* ctx)
    {
        return std::unique_ptr<RecordingPaintCtx>(static_cast<RecordingPaintCtx*>(ctx));
    }

    // Declared before m_parent, which keeps its address, and so destroyed after it.
    RecordingDevice m_device;
    RecordingPaintCtx m_parent{640, 480, SurfaceARGB, 0, 0, &m_device};
    static inline std::unique_ptr<qovtest::PrivateFontConfig> ms_fontConfig;
    static inline FT_Library ms_library = nullptr;
    static inline std::unique_ptr<FontDB> ms_fonts;
};

TEST_F(LabelFactoryTest, oneLineLabelIsAFlushedContextOfTheLaidOutSize)
{
    LabelFactory f(nullptr, &m_parent, "20px DejaVu Sans", "", SurfaceARGB, nullptr);
    auto ctx = label(f.printLine(100, 200, 0, TextRunParams::AnchorStart, "Hello", 0));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->flushCount(), 1);
    // Five letters at 20px: the bounds allow roughly 8 to 14 pixels a letter.
    EXPECT_GT(ctx->getWidth(), 40);
    EXPECT_LT(ctx->getWidth(), 70);
    EXPECT_GE(ctx->getHeight(), 20);
    EXPECT_LE(ctx->getX(), 100);
    EXPECT_LT(ctx->getY(), 200); // the text rises above its baseline
    // With the check above, the box spans the baseline at y = 200 instead of starting or ending on
    // it.
    EXPECT_GT(ctx->getY() + ctx->getHeight(), 200);
    EXPECT_EQ(f.fill().fill.type, PaintServer::SOLID); // empty colour: opaque black
    EXPECT_EQ(f.fill().fill.color[0], 0);
    EXPECT_EQ(f.fill().fillOpacity, 1);
}

TEST_F(LabelFactoryTest, labelsOfTheRasterBackEndHoldTheText)
{
    CairoRasterDevice device(sRGB, 640, 480, nullptr);
    CairoPaintCtx frame(&device, SurfaceARGB, 640, 480, 0, 0);
    LabelFactory f(nullptr, &frame, "20px DejaVu Sans", "#ff0000", SurfaceARGB, nullptr);
    // Not wrapped by label(): over a Cairo parent the result is no recording context, and the type
    // is checked by the dynamic_cast below.
    std::unique_ptr<PaintCtx> ctx(f.printLine(50, 60, 0, TextRunParams::AnchorStart, "Hello", 0));
    ASSERT_NE(ctx, nullptr);
    auto* cairoCtx = dynamic_cast<CairoPaintCtx*>(ctx.get());
    ASSERT_NE(cairoCtx, nullptr);
    // Sums the red bytes. A pixel has four bytes, blue, green, red and alpha on a little-endian
    // machine, hence the offset 2. The sum must pass 12750, the worth of 50 fully red pixels, to
    // which antialiased edges add in part.
    long red = 0;
    for (int y = 0; y < ctx->getHeight(); ++y)
        for (int x = 0; x < ctx->getWidth(); ++x)
            red += cairoCtx->pixels()[y * cairoCtx->rowBytes() + x * 4 + 2];
    EXPECT_GT(red, 255 * 50);
}

TEST_F(LabelFactoryTest, aTooWideLineShrinksItsFontForThatLabelOnly)
{
    LabelFactory f(nullptr, &m_parent, "20px DejaVu Sans", "red", SurfaceARGB, nullptr);
    // The last argument is the width limit, and 0 sets none, so this is the natural width to
    // halve.
    auto wide = label(f.printLine(0, 100, 0, TextRunParams::AnchorStart, "A rather long label", 0));
    ASSERT_NE(wide, nullptr);
    const int half = wide->getWidth() / 2;
    auto narrow = label(f.printLine(0, 100, 0, TextRunParams::AnchorStart, "A rather long label", half));
    ASSERT_NE(narrow, nullptr);
    EXPECT_NEAR(narrow->getWidth(), half, 3);
    // A lower label shows that the font itself shrank, not that the text was cut or squeezed
    // sideways.
    EXPECT_LT(narrow->getHeight(), wide->getHeight());
    EXPECT_EQ(f.font().size, 20);
}

TEST_F(LabelFactoryTest, baselinesMoveTheTextByFractionsOfTheFontSize)
{
    LabelFactory f(nullptr, &m_parent, "20px DejaVu Sans", "", SurfaceARGB, nullptr);
    auto alphabetic = label(f.printLine(0, 100, 0, TextRunParams::AnchorStart, "Hx", 0));
    auto bottom = label(f.printLine(0, 100, 5, TextRunParams::AnchorStart, "Hx", 0));
    auto top = label(f.printLine(0, 100, 1, TextRunParams::AnchorStart, "Hx", 0));
    // At 20px, baseline 5 lifts the text by 0.2 × 20 = 4 pixels, and baseline 1 lowers it by 0.8 ×
    // 20 = 16.
    EXPECT_NEAR(bottom->getY() - alphabetic->getY(), -4, 1);
    EXPECT_NEAR(top->getY() - alphabetic->getY(), 16, 1);
}

TEST_F(LabelFactoryTest, secondLineSitsOnePointOneFontSizesBelow)
{
    LabelFactory f(nullptr, &m_parent, "20px DejaVu Sans", "", SurfaceARGB, nullptr);
    auto one = label(f.printLine(0, 100, 0, TextRunParams::AnchorStart, "Hx", 0));
    auto two = label(f.printLine2(0, 100, 0, TextRunParams::AnchorStart, "Hx", "Hx", 1, 0));
    ASSERT_NE(two, nullptr);
    // The first line keeps its place, so the second one only adds height downwards.
    EXPECT_EQ(two->getY(), one->getY());
    // 1.1 × 20 = 22. The increment set below replaces this product and is taken in pixels, not as
    // a factor.
    EXPECT_NEAR(two->getHeight() - one->getHeight(), 22, 1);
    f.setLineIncrement(30);
    auto spaced = label(f.printLine2(0, 100, 0, TextRunParams::AnchorStart, "Hx", "Hx", 1, 0));
    EXPECT_NEAR(spaced->getHeight() - one->getHeight(), 30, 1);
}

TEST_F(LabelFactoryTest, builtLinesAndAreasAreLaidOutLikePrintedOnes)
{
    LabelFactory f(nullptr, &m_parent, "20px DejaVu Sans", "", SurfaceA8, nullptr);
    f.startLine();
    f.addText("Hel");
    f.addText("lo");
    auto built = label(f.finishLine(100, 200, 0, TextRunParams::AnchorStart));
    auto printed = label(f.printLine(100, 200, 0, TextRunParams::AnchorStart, "Hello", 0));
    ASSERT_NE(built, nullptr);
    // Text added in pieces must be laid out as one run: "Hel" and "lo" are as wide as "Hello".
    EXPECT_EQ(built->getWidth(), printed->getWidth());
    EXPECT_EQ(built->getType(), SurfaceA8);

    f.startArea();
    f.addText("one");
    f.addBreak();
    f.addText("two");
    auto area = label(f.finishArea(10, 10, 200, 100, TextRunParams::AlignStart, TextRunParams::DisplayBefore));
    ASSERT_NE(area, nullptr);
    EXPECT_GE(area->getHeight(), 40); // two lines
}

TEST_F(LabelFactoryTest, aBadColourTextChangesNothing)
{
    LabelFactory f(nullptr, &m_parent, "", "rgba(0, 0, 255, 0.5)", SurfaceARGB, nullptr);
    EXPECT_FLOAT_EQ(f.fill().fillOpacity, 0.5f);
    const float blue = f.fill().fill.color[2];
    f.setColor("no colour at all");
    // Both the alpha and the colour channels must survive a text that cannot be read, so nothing
    // may be written before the parse succeeds.
    EXPECT_FLOAT_EQ(f.fill().fillOpacity, 0.5f);
    EXPECT_EQ(f.fill().fill.color[2], blue);
    f.setColor("#ff0000");
    // A colour without alpha sets the opacity back to 1; the earlier 0.5 does not linger.
    EXPECT_FLOAT_EQ(f.fill().fillOpacity, 1);
}

TEST_F(LabelFactoryTest, withoutFontsOrASimilarContextNoLabelIsMade)
{
    RecordingPaintCtx orphan(640, 480); // no device: no similar contexts
    LabelFactory f(nullptr, &orphan, "20px DejaVu Sans", "", SurfaceARGB, nullptr);
    EXPECT_EQ(f.printLine(0, 0, 0, TextRunParams::AnchorStart, "x", 0), nullptr);
    LabelFactory::setFontLookup(nullptr);
    LabelFactory g(nullptr, &m_parent, "20px DejaVu Sans", "", SurfaceARGB, nullptr);
    EXPECT_EQ(g.printLine(0, 0, 0, TextRunParams::AnchorStart, "x", 0), nullptr);
    // The lookup is shared by the whole suite, so later tests would find no fonts without this.
    // The checks above are EXPECTs, which do not return early and skip it.
    LabelFactory::setFontLookup([](Container*) { return ms_fonts.get(); });
}

// One shorthand and what the parser leaves behind, also on failure. Style is 0 for normal, 1 for
// italic and 2 for oblique; firstFamily is "none" when no family was read.
struct FontCase {
    const char* text;
    bool ok;
    float size;
    int weight;
    int style;
    const char* firstFamily;
};

class CssFontTest : public ::testing::TestWithParam<FontCase> {};

// The shorthand's own rules: families appended to those present, written as they are read.
TEST_P(CssFontTest, readsStyleWeightSizeAndFamilies)
{
    const FontCase& c = GetParam();
    Properties::FontParams f;
    // A starting size that shows whether the text set one: the failing cases must still read 12.
    f.size = 12;
    EXPECT_EQ(parse_css_font(c.text, f), c.ok);
    // Sizes come out in pixels: 12pt is 12 × 96 / 72 = 16.
    EXPECT_FLOAT_EQ(f.size, c.size);
    EXPECT_EQ(f.weight, c.weight);
    EXPECT_EQ(static_cast<int>(f.style), c.style);
    // Family names are compared in lower case, as the parser stores them: 'DejaVu Sans' is read as
    // "dejavu sans".
    EXPECT_EQ(f.family.isEmpty() ? std::string("none") : f.family.names().front(), c.firstFamily);
}

// A bare number is no size ("10/12" fails at the solidus); em is relative to 10 without a
// property set.
INSTANTIATE_TEST_SUITE_P(Cases, CssFontTest,
                         ::testing::Values(FontCase{"bold italic 24px 'DejaVu Sans', serif", true, 24, 700, 1,
                                                    "dejavu sans"},
                                           FontCase{"12pt Foo", true, 16, 400, 0, "foo"},
                                           FontCase{"300 10/12 \"A B\"", false, 12, 300, 0, "none"},
                                           FontCase{"300 10px/12 \"A B\"", true, 10, 300, 0, "a b"},
                                           FontCase{"oblique 9px", true, 9, 400, 2, "none"},
                                           FontCase{"bold", false, 12, 700, 0, "none"},
                                           FontCase{"10em Foo", true, 100, 400, 0, "foo"}));

// The label factory keeps its font when a text is no shorthand, and its families when the
// text names none.
TEST_F(LabelFactoryTest, aFontTextThatIsNoShorthandLeavesTheFont)
{
    LabelFactory f(nullptr, &m_parent, "20px DejaVu Sans", "", SurfaceARGB, nullptr);
    // The parser alone would leave weight 700 after this text, as the "bold" case above shows. The
    // factory must keep such a half-read result out of its own font.
    f.setFont("bold");
    EXPECT_EQ(f.font().size, 20);
    EXPECT_EQ(f.font().weight, 400);
    f.setFont("bold 30px");
    EXPECT_EQ(f.font().size, 30);
    EXPECT_EQ(f.font().weight, 700);
    ASSERT_FALSE(f.font().family.isEmpty());
    EXPECT_EQ(f.font().family.names().front(), "dejavu sans");
}

} // namespace
