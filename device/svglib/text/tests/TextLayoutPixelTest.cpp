// Pictures of laid-out text beside rsvg-convert's rendering of the same SVG text on the same
// private fonts: the glyph runs are drawn by a Cairo glyph sink (FreeType faces through
// cairo-ft, as a raster context draws them); both pictures are blurred by one pixel and may
// differ in at most 20 pixels by more than 20 % (a wrong letter costs about 30, a half-pixel
// shift about 280).
#include "device/svglib/text/TextLayout.h"

#include "device/svglib/text/tests/TextFixture.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <fstream>
#include <map>

using namespace svg;
using namespace svg::texttest;

namespace {

// Adapts FT_Done_Face to the signature cairo wants for a destroy callback.
void doneFace(void* face)
{
    FT_Done_Face(static_cast<FT_Face>(face));
}

// Used for the SVG, the image surface and the sink alike: the two pictures are compared pixel by
// pixel and need the same size.
constexpr int kWidth = 400, kHeight = 80;

// Glyph runs onto a Cairo image surface; decorations and highlights as filled rectangles.
class CairoGlyphSink : public RecordingPaintCtx {
public:
    // The context is borrowed, so it has to outlive the sink.
    explicit CairoGlyphSink(cairo_t* cr) : RecordingPaintCtx(kWidth, kHeight), m_cr(cr) {}
    ~CairoGlyphSink() override
    {
        // Gives up the map's own reference. The context may still hold one for the font set last,
        // in which case the FreeType face is closed later, with the context.
        for (auto& [key, face] : m_faces)
            cairo_font_face_destroy(face.second); // the FreeType face goes with cairo's last reference
    }
    void setFont(float size, FT_LibraryRec_* library, const std::string& file, int index, int loadFlags,
                 int) override
    {
        // The size is not part of the key: a cairo font face has none, and it is set on the
        // context at every call. The load flags are, because they are fixed when the face is
        // created.
        std::string key = file + ":" + std::to_string(index) + ":" + std::to_string(loadFlags);
        auto it = m_faces.find(key);
        if (it == m_faces.end()) {
            FT_Face face = nullptr;
            FT_New_Face(library, file.c_str(), index, &face);
            cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, loadFlags);
            // cairo keeps faces by FreeType face address: the face must outlive cairo's use of it.
            static cairo_user_data_key_t s_key;
            // Cairo identifies user data by the address of the key, hence the static. From here on
            // the FreeType face belongs to the cairo face and must not be closed elsewhere.
            cairo_font_face_set_user_data(cf, &s_key, face, doneFace);
            it = m_faces.emplace(key, std::make_pair(face, cf)).first;
        }
        cairo_set_font_face(m_cr, it->second.second);
        cairo_set_font_size(m_cr, size);
    }
    void fillAndStrokeGlyphs(const Matrix& m, const Properties::PaintParams&, const Glyph* glyphs, int count, float,
                             float, const ClipList&) override
    {
        // Cairo's fields xx, yx, xy, yy, x0, y0 come in the same order as SVG's a to f. The matrix
        // is set, not multiplied in, so transforms of successive runs do not add up.
        cairo_matrix_t cm = {m.a, m.b, m.c, m.d, m.e, m.f};
        cairo_set_matrix(m_cr, &cm);
        std::vector<cairo_glyph_t> g(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            g[i] = cairo_glyph_t{glyphs[i].index, glyphs[i].x, glyphs[i].y};
        // Ignores the paint passed in: the fixture fills with red, while the SVG drawn by the peer
        // has black text.
        cairo_set_source_rgb(m_cr, 0, 0, 0);
        cairo_show_glyphs(m_cr, g.data(), count);
    }

private:
    cairo_t* m_cr;
    std::map<std::string, std::pair<FT_Face, cairo_font_face_t*>> m_faces;
};

// The text goes into the SVG as it stands, so it must not contain markup characters such as & or
// <. The name becomes a file stem and a test name.
struct PixelCase {
    const char* name;
    const char* text;
    const char* family;
    float size;
    TextRunParams::TextAnchor anchor;
    TextRunParams::Direction direction;
    float x, y;
};

// Indexed by the anchor's enum value, so the order here must follow that of TextAnchor.
const char* const kAnchorNames[] = {"start", "middle", "end"};

class TextLayoutPixelTest : public TextFixture, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(TextLayoutPixelTest, agreesWithRsvgConvert)
{
    const PixelCase& c = GetParam();
    std::filesystem::path dir = fontConfigDir();
    std::string base = (dir / c.name).string();

    // The peer.
    {
        // The braces close the stream, so the SVG is fully written before rsvg-convert opens it.
        std::ofstream svg(base + ".svg");
        svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
            << "\"><rect width=\"100%\" height=\"100%\" fill=\"white\"/><text x=\"" << c.x << "\" y=\"" << c.y
            << "\" font-family=\"" << c.family << "\" font-size=\"" << c.size << "\" text-anchor=\""
            << kAnchorNames[c.anchor] << "\" direction=\"" << (c.direction ? "rtl" : "ltr")
            << "\" fill=\"black\">" << c.text << "</text></svg>\n";
    }
    ASSERT_EQ(std::system(("rsvg-convert -o '" + base + "-peer.png' '" + base + ".svg'").c_str()), 0);

    // The layout.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    // A new RGB24 surface starts black; white matches the background rectangle of the peer's SVG.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    {
        // The sink needs the context in its destructor, so this scope must end before
        // cairo_destroy below.
        CairoGlyphSink sink(cr);
        TextLayout l;
        add(l, c.text, font(c.family, c.size));
        svg::vector<float> xs, ys, none;
        xs.push_back(c.x);
        ys.push_back(c.y);
        l.analyseAndShapeLine(*ms_fonts, Matrix::identity, c.anchor, c.direction, xs, ys, none);
        TextLayout::ClipRegion clip;
        l.render(sink, *ms_fonts, false, Matrix::identity, 1, clip, 0, 0);
    }
    cairo_surface_write_to_png(surface, (base + "-ours.png").c_str());
    cairo_destroy(cr);
    cairo_surface_destroy(surface);

    for (const char* which : {"-peer", "-ours"})
        ASSERT_EQ(std::system(("convert '" + base + which + ".png' -blur 0x1 '" + base + which + "-blur.png'").c_str()),
                  0);
    // ImageMagick's compare prints its metric to standard error, hence the redirection into the
    // pipe. It also exits with a nonzero status when pictures merely differ, so the status is not
    // asserted as it is for the other tools.
    std::string out = run("compare -metric AE -fuzz 20% '" + base + "-peer-blur.png' '" + base +
                          "-ours-blur.png' null: 2>&1");
    double differing = std::atof(out.c_str());
    EXPECT_LE(differing, 20) << c.name << ": " << out << " (pictures in " << dir << ")";
}

// The x values keep the text inside the 400 pixels: 20 from the left edge, 200 for the middle, 380
// for 20 from the right. For right-to-left text start and end swap sides, so AnchorStart goes with
// 380 and AnchorEnd with 20.
INSTANTIATE_TEST_SUITE_P(
    Corpus, TextLayoutPixelTest,
    ::testing::Values(
        PixelCase{"startLtr", "Hello, world!", "DejaVu Sans", 24, TextRunParams::AnchorStart,
                  TextRunParams::DirectionLTR, 20, 50},
        PixelCase{"middleLtr", "Hello, world!", "DejaVu Serif", 24, TextRunParams::AnchorMiddle,
                  TextRunParams::DirectionLTR, 200, 50},
        PixelCase{"endLtr", "Hello, world!", "DejaVu Sans", 24, TextRunParams::AnchorEnd,
                  TextRunParams::DirectionLTR, 380, 50},
        PixelCase{"startRtlHebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", "DejaVu Sans",
                  28, TextRunParams::AnchorStart, TextRunParams::DirectionRTL, 380, 50},
        PixelCase{"endRtlHebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", "DejaVu Sans",
                  28, TextRunParams::AnchorEnd, TextRunParams::DirectionRTL, 20, 50},
        PixelCase{"arabic",
                  "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
                  "DejaVu Sans", 28, TextRunParams::AnchorMiddle, TextRunParams::DirectionRTL, 200, 50},
        PixelCase{"mixedBidiDigits", "abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 123 def", "DejaVu Sans", 24,
                  TextRunParams::AnchorStart, TextRunParams::DirectionLTR, 20, 50},
        PixelCase{"thaiFallback",
                  "Thai \xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5", "DejaVu Sans",
                  28, TextRunParams::AnchorStart, TextRunParams::DirectionLTR, 20, 50}),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

} // namespace
