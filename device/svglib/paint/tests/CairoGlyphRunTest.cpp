#include "device/svglib/paint/CairoPaintCtx.h"

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/internal/CairoTypeface.h"

#include <cairo.h>

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdlib>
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
             int loadFlags = 0, std::vector<int>* columns = nullptr, float rotation = 0,
             std::vector<int>* rows = nullptr)
    {
        CairoPaintCtx ctx(&m_device, SurfaceARGB, 64, 64, 0, 0);
        ctx.setFont(48, nullptr, kSans, 0, loadFlags, fontFlags);
        PaintCtx::Glyph g;
        g.index = index;
        g.x = x;
        g.y = 52;
        ctx.fillAndStrokeGlyphs(Matrix::identity, params, &g, count, rotation, 1, ClipList());
        Ink ink;
        if (rows) {
            rows->assign(64, 0);
            for (int y = 0; y < 64; ++y)
                for (int c = 0; c < 64; ++c)
                    (*rows)[y] += ctx.pixels()[y * ctx.rowBytes() + c * 4 + 3];
        }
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

// The run's rotation (degrees, a text's rotate value) turns each glyph about its own origin:
// an 'l' standing on (12, 52) turned by 90 degrees lies along the baseline to the right.
TEST_F(CairoGlyphRunTest, turnsEachGlyphAboutItsOrigin)
{
    const uint32_t l = glyphIndex('l');
    std::vector<int> uprightRows, turnedRows, turnedColumns;
    const Ink upright = draw(l, 0, black(), 1, 12, 0, nullptr, 0, &uprightRows);
    const Ink turned = draw(l, 0, black(), 1, 12, 0, &turnedColumns, 90, &turnedRows);
    ASSERT_GT(upright.total, 0);
    EXPECT_NEAR(double(turned.total), double(upright.total), upright.total * 0.05);
    long above = 0, uprightAbove = 0;
    for (int y = 0; y < 40; ++y) {
        above += turnedRows[y];
        uprightAbove += uprightRows[y];
    }
    EXPECT_GT(uprightAbove, upright.total / 2);
    EXPECT_EQ(above, 0); // nothing left above the baseline band
    long left = 0;
    for (int c = 0; c < 12; ++c)
        left += turnedColumns[c];
    EXPECT_EQ(left, 0); // it turned clockwise, to the right of its origin
    // An angle that is not a number, and a whole turn, leave the glyph upright.
    EXPECT_EQ(draw(l, 0, black(), 1, 12, 0, nullptr, std::nanf("")).total, upright.total);
    EXPECT_EQ(draw(l, 0, black(), 1, 12, 0, nullptr, 360).total, upright.total);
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

// A filled glyph run beside the outline of the same glyphs filled by Cairo directly, as glyph
// runs were drawn before their glyphs were kept as masks.
class CairoGlyphMaskTest : public ::testing::Test {
protected:
    static constexpr int kSize = 160;

    struct Picture {
        std::vector<unsigned char> alpha;
        std::vector<uint32_t> pixels; // premultiplied ARGB
    };
    // What a drawing paints over: nothing, or a premultiplied colour on every pixel.
    static void paintBackground(unsigned char* p, int rowBytes, uint32_t background)
    {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                std::memcpy(p + y * rowBytes + x * 4, &background, 4);
    }
    static Picture alphaOf(const unsigned char* p, int rowBytes)
    {
        Picture pic;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                pic.alpha.push_back(p[y * rowBytes + x * 4 + 3]);
                uint32_t v;
                std::memcpy(&v, p + y * rowBytes + x * 4, 4);
                pic.pixels.push_back(v);
            }
        return pic;
    }
    Picture throughTheContext(const std::vector<PaintCtx::Glyph>& glyphs, const Matrix& m, int loadFlags,
                              const ColorSpec& colour = ColorSpec(0, 0, 0), float opacity = 1,
                              uint32_t background = 0)
    {
        CairoPaintCtx ctx(&m_device, SurfaceARGB, kSize, kSize, 0, 0);
        paintBackground(ctx.pixels(), ctx.rowBytes(), background);
        ctx.setFont(24, nullptr, kSans, 0, loadFlags, 0);
        Properties::PaintParams params;
        params.fill = PaintServer(colour);
        ctx.fillAndStrokeGlyphs(m, params, glyphs.data(), static_cast<int>(glyphs.size()), 0, opacity, ClipList());
        return alphaOf(ctx.pixels(), ctx.rowBytes());
    }
    static Picture outlineFilled(const std::vector<PaintCtx::Glyph>& glyphs, const Matrix& m, int loadFlags)
    {
        CairoFontSelection font;
        font.setFont(24, nullptr, kSans, 0, loadFlags, 0);
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
        cairo_t* cr = cairo_create(s);
        cairo_matrix_t ctm;
        cairo_matrix_init(&ctm, m.a, m.b, m.c, m.d, m.e, m.f);
        cairo_set_matrix(cr, &ctm);
        cairo_set_font_face(cr, font.cairoFace());
        cairo_matrix_t fm;
        font.fontMatrix(&fm);
        cairo_set_font_matrix(cr, &fm);
        cairo_font_options_t* options = cairo_font_options_create();
        font.fontOptions(options);
        cairo_set_font_options(cr, options);
        cairo_font_options_destroy(options);
        std::vector<cairo_glyph_t> run;
        for (const PaintCtx::Glyph& g : glyphs)
            run.push_back(cairo_glyph_t{g.index, g.x, g.y});
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_glyph_path(cr, run.data(), static_cast<int>(run.size()));
        cairo_fill(cr);
        cairo_surface_flush(s);
        Picture pic = alphaOf(cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        return pic;
    }
    static PaintCtx::Glyph glyph(char c, float x, float y)
    {
        PaintCtx::Glyph g;
        g.index = glyphIndex(c);
        g.x = x;
        g.y = y;
        return g;
    }
    CairoRasterDevice m_device{sRGB, kSize, kSize, nullptr};
};

// Each glyph is rasterised once at the fraction of a pixel it sits at: drawn alone, it has the
// pixels of its outline, whatever the fraction, the transform or the hinting, and the second
// drawing (from the kept mask) the same as the first.
TEST_F(CairoGlyphMaskTest, aGlyphAloneHasThePixelsOfItsOutline)
{
    struct Case {
        const char* name;
        Matrix m;
        int loadFlags;
    };
    const Case cases[] = {
        {"identity", Matrix::identity, 0},
        {"unhinted", Matrix::identity, kCairoLoadNoHinting},
        {"light", Matrix::identity, kCairoLoadTargetLight},
        {"translated by a fraction", Matrix(1, 0, 0, 1, 0.3f, 0.61f), 0},
        {"scaled", Matrix(1.7f, 0, 0, 1.2f, 0, 0), 0},
        {"rotated", Matrix::rotation(17) * Matrix(1, 0, 0, 1, 10, -20), 0},
    };
    const float fractions[] = {0, 0.125f, 0.37f, 0.5f, 0.8203125f, 0.999f};
    for (const Case& c : cases)
        for (float fx : fractions)
            for (char ch : {'o', 'W', 'g'}) {
                const std::vector<PaintCtx::Glyph> run{glyph(ch, 40 + fx, 70 + fx / 3)};
                const Picture expected = outlineFilled(run, c.m, c.loadFlags);
                long ink = 0;
                for (unsigned char a : expected.alpha)
                    ink += a;
                ASSERT_GT(ink, 255 * 20) << c.name;
                for (int pass = 0; pass < 2; ++pass)
                    EXPECT_EQ(throughTheContext(run, c.m, c.loadFlags).alpha, expected.alpha)
                        << c.name << ", '" << ch << "' at +" << fx << ", drawing " << pass + 1;
            }
}

// A run's summed masks are kept for the offsets of its glyphs from the first one's whole pixel:
// the run drawn again elsewhere has the sum of its glyphs' outlines there, moved by whole pixels
// or by fractions (other phases: other masks), in either direction, and back where it started.
TEST_F(CairoGlyphMaskTest, aRunDrawnAgainElsewhereIsTheSumOfItsGlyphsThere)
{
    // Glyphs apart from each other: no pixel has ink of two.
    auto run = [](float x, float y) {
        return std::vector<PaintCtx::Glyph>{glyph('o', x, y), glyph('W', x + 30.25f, y), glyph('g', x + 70.5f, y)};
    };
    const float moves[][2] = {{0, 0}, {7, 3}, {-5, 11}, {7.5f, 3}, {0.25f, 0.75f}, {-5, 11}, {0, 0}};
    for (const auto& d : moves) {
        const std::vector<PaintCtx::Glyph> glyphs = run(30.3f + d[0], 80.6f + d[1]);
        std::vector<unsigned char> sum(kSize * kSize, 0);
        for (const PaintCtx::Glyph& g : glyphs) {
            const Picture alone = outlineFilled({g}, Matrix::identity, 0);
            for (size_t i = 0; i < sum.size(); ++i) {
                ASSERT_FALSE(sum[i] != 0 && alone.alpha[i] != 0) << "the glyphs share a pixel";
                sum[i] = static_cast<unsigned char>(sum[i] + alone.alpha[i]);
            }
        }
        EXPECT_EQ(throughTheContext(glyphs, Matrix::identity, 0).alpha, sum) << "moved by " << d[0] << ", " << d[1];
    }
}

// The colour over what is painted already has the pixels of Cairo's composite of the colour
// through the glyphs' coverage: opaque colours (laid over by our own pass) and translucent ones
// (through Cairo).
TEST_F(CairoGlyphMaskTest, aColourOverPaintedPixelsIsCairosCompositeThroughTheCoverage)
{
    struct Case {
        const char* name;
        uint8_t r, g, b;
        float opacity;
    };
    const Case cases[] = {
        {"opaque black", 0, 0, 0, 1},
        {"opaque colour", 51, 153, 255, 1},
        {"translucent", 200, 40, 90, 0.6f},
    };
    // Premultiplied half-transparent grey, and an opaque teal.
    for (uint32_t background : {0x80404040u, 0xFF207060u})
        for (const Case& c : cases) {
            const std::vector<PaintCtx::Glyph> glyphs{glyph('W', 40.3f, 80.6f)};
            // A glyph alone has the coverage of its outline.
            const Picture coverage = outlineFilled(glyphs, Matrix::identity, 0);
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
            paintBackground(cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s), background);
            cairo_surface_mark_dirty(s);
            cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, kSize, kSize);
            for (int y = 0; y < kSize; ++y)
                std::memcpy(cairo_image_surface_get_data(mask) + y * cairo_image_surface_get_stride(mask),
                            coverage.alpha.data() + y * kSize, kSize);
            cairo_surface_mark_dirty(mask);
            cairo_t* cr = cairo_create(s);
            cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, std::trunc(c.opacity * 255 + 0.001) / 255);
            cairo_mask_surface(cr, mask, 0, 0);
            cairo_destroy(cr);
            cairo_surface_destroy(mask);
            cairo_surface_flush(s);
            const Picture want = alphaOf(cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
            cairo_surface_destroy(s);
            const ColorSpec colour(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f);
            EXPECT_EQ(throughTheContext(glyphs, Matrix::identity, 0, colour, c.opacity, background).pixels, want.pixels)
                << c.name << " over " << std::hex << background;
        }
}

// The glyphs of a run are one fill: two glyphs that share a pixel add their coverage there, a
// seam between them stays as dark as the outline fill makes it (at most 1 off, each mask being
// rounded on its own), where compositing one glyph over the other would lighten it.
TEST_F(CairoGlyphMaskTest, gluedGlyphsKeepTheirSeam)
{
    // Two bars whose inks meet at a fraction of a pixel.
    const PaintCtx::Glyph l = glyph('l', 50.3f, 80);
    cairo_text_extents_t e{};
    {
        CairoFontSelection font;
        font.setFont(24, nullptr, kSans, 0, kCairoLoadNoHinting, 0);
        cairo_matrix_t fm, ctm;
        font.fontMatrix(&fm);
        cairo_matrix_init_identity(&ctm);
        cairo_font_options_t* options = cairo_font_options_create();
        font.fontOptions(options);
        cairo_scaled_font_t* sf = cairo_scaled_font_create(font.cairoFace(), &fm, &ctm, options);
        cairo_glyph_t g{l.index, 0, 0};
        cairo_scaled_font_glyph_extents(sf, &g, 1, &e);
        cairo_scaled_font_destroy(sf);
        cairo_font_options_destroy(options);
    }
    ASSERT_GT(e.width, 1);
    const PaintCtx::Glyph next = glyph('l', static_cast<float>(l.x + e.width), 80);
    const std::vector<PaintCtx::Glyph> run{l, next};
    const Picture expected = outlineFilled(run, Matrix::identity, kCairoLoadNoHinting);
    const Picture got = throughTheContext(run, Matrix::identity, kCairoLoadNoHinting);
    int worst = 0;
    for (size_t i = 0; i < got.alpha.size(); ++i)
        worst = std::max(worst, std::abs(int(got.alpha[i]) - int(expected.alpha[i])));
    EXPECT_LE(worst, 1);
}

// Glyphs whose inks overlap (the same glyph twice in one place) are filled as their outline,
// the union: adding their masks would double the edges' coverage.
TEST_F(CairoGlyphMaskTest, overlappingInksAreTheirUnion)
{
    const std::vector<PaintCtx::Glyph> run{glyph('o', 40.4f, 70), glyph('o', 40.4f, 70)};
    EXPECT_EQ(throughTheContext(run, Matrix::identity, 0).alpha, outlineFilled(run, Matrix::identity, 0).alpha);
}

} // namespace
