#include "device/svglib/paint/CairoPaintCtx.h"

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/CairoRasterDevice.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <string>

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
    Ink draw(uint32_t index, int fontFlags, const Properties::PaintParams& params, int count = 1)
    {
        CairoPaintCtx ctx(&m_device, SurfaceARGB, 64, 64, 0, 0);
        ctx.setFont(48, nullptr, kSans, 0, 0, fontFlags);
        PaintCtx::Glyph g;
        g.index = index;
        g.x = 12;
        g.y = 52;
        ctx.fillAndStrokeGlyphs(Matrix::identity, params, &g, count, 0, 1, ClipList());
        Ink ink;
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
