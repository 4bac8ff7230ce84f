#include "device/svglib/paint/CairoPaintCtx.h"

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/CairoRasterDevice.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace svg;

const std::string kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

uint32_t glyphIndex(char c)
{
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) != 0)
        return 0;
    uint32_t index = 0;
    if (FT_New_Face(lib, kSans.c_str(), 0, &face) == 0) {
        index = FT_Get_Char_Index(face, static_cast<FT_ULong>(c));
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return index;
}

class CairoGlyphRunTest : public ::testing::Test {
protected:
    // Coverage summed over the context and over its left and right halves of the top rows.
    struct Ink {
        long total = 0, topLeft = 0, topRight = 0;
    };
    Ink draw(uint32_t index, int fontFlags, const Properties::PaintParams& params, int count = 1, float x = 12,
             int loadFlags = 0, std::vector<int>* columns = nullptr)
    {
        CairoPaintCtx ctx(&m_device, SurfaceARGB, 64, 64, 0, 0);
        ctx.setFont(48, nullptr, kSans, 0, loadFlags, fontFlags);
        PaintCtx::Glyph g;
        g.index = index;
        g.x = x;
        g.y = 52;
        ctx.fillAndStrokeGlyphs(Matrix::identity, params, &g, count, 0, 1, ClipList());
        Ink ink;
        if (columns) {
            columns->assign(64, 0);
            for (int y = 0; y < 64; ++y)
                for (int c = 0; c < 64; ++c)
                    (*columns)[c] += ctx.pixels()[y * ctx.rowBytes() + c * 4 + 3];
        }
        const unsigned char* p = ctx.pixels();
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const int a = p[y * ctx.rowBytes() + x * 4 + 3];
                ink.total += a;
                if (y < 24)
                    (x < 32 ? ink.topLeft : ink.topRight) += a;
            }
        return ink;
    }
    Properties::PaintParams black() const
    {
        Properties::PaintParams p;
        p.fill = PaintServer(ColorSpec(0, 0, 0));
        return p;
    }
    CairoRasterDevice m_device{sRGB, 64, 64, nullptr};
};

TEST_F(CairoGlyphRunTest, drawsTheGlyphOfAFreeTypeIndex)
{
    const uint32_t h = glyphIndex('H');
    ASSERT_NE(h, 0u);
    const Ink ink = draw(h, 0, black());
    EXPECT_GT(ink.total, 255 * 200);
    EXPECT_EQ(draw(h, 0, black(), 0).total, 0); // a count of 0 draws nothing
}

TEST_F(CairoGlyphRunTest, keepsTheLowSixteenBitsOfTheIndex)
{
    const uint32_t h = glyphIndex('H');
    EXPECT_EQ(draw(h + 65536, 0, black()).total, draw(h, 0, black()).total);
}

TEST_F(CairoGlyphRunTest, syntheticBoldInksMoreAndObliqueLeansRight)
{
    const uint32_t l = glyphIndex('l');
    const Ink plain = draw(l, 0, black());
    const Ink bold = draw(l, 1, black());
    const Ink oblique = draw(l, 2, black());
    EXPECT_GT(bold.total, plain.total * 11 / 10);
    EXPECT_GT(oblique.topRight - oblique.topLeft, plain.topRight - plain.topLeft);
}

// Glyphs sit where the layout puts them, a fraction of a pixel included: the stem of an 'l'
// drawn a quarter pixel further right moves its coverage by a quarter pixel, not by 0 or 1.
TEST_F(CairoGlyphRunTest, keepsFractionalGlyphPositions)
{
    const uint32_t l = glyphIndex('l');
    std::vector<int> at, quarter;
    draw(l, 0, black(), 1, 12, 0x2, &at);
    draw(l, 0, black(), 1, 12.25f, 0x2, &quarter);
    double mean0 = 0, mean1 = 0, sum0 = 0, sum1 = 0;
    for (int c = 0; c < 64; ++c) {
        mean0 += c * double(at[c]);
        sum0 += at[c];
        mean1 += c * double(quarter[c]);
        sum1 += quarter[c];
    }
    ASSERT_GT(sum0, 0);
    ASSERT_GT(sum1, 0);
    EXPECT_NEAR(mean1 / sum1 - mean0 / sum0, 0.25, 0.05);
}

TEST_F(CairoGlyphRunTest, strokesTheOutlineWhenAStrokeIsGiven)
{
    const uint32_t o = glyphIndex('o');
    Properties::PaintParams outline;
    outline.stroke = PaintServer(ColorSpec(1, 0, 0));
    outline.strokeWidth = 3;
    const Ink stroked = draw(o, 0, outline);
    EXPECT_GT(stroked.total, 0);
    Properties::PaintParams nothing;
    EXPECT_EQ(draw(o, 0, nothing).total, 0);
}

} // namespace
