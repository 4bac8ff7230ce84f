// Text documents painted through their elements (one frame of the pixel driver, in a runtime
// root that holds the private fonts) onto a 1280 × 720 Cairo raster context beside
// rsvg-convert's rendering of a twin document on the same private fonts. Where the peer cannot
// draw what the element does (x lists, textArea), the twin says the same in SVG 1.1: a text per
// chunk, a text per laid-out line at its baseline. Both pictures are blurred by one pixel and
// may differ in at most 20 pixels by more than 20 % (a wrong letter costs about 30, a
// half-pixel shift about 280).
#include "device/svglib/text/TextArea.h"

#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/testing/PixelDriver.h"
#include "device/svglib/text/tests/TextDocument.h"

#include <cairo.h>
#include <pango/pango.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace svg;
using namespace svg::texttest;

namespace {

constexpr int kWidth = 1280, kHeight = 720;

const std::string kHebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
const std::string kArabic = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85";
const std::string kThai = "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5";

struct PixelDoc {
    const char* name;
    std::string body;   // ours: inside the root
    std::string peer;   // the twin for rsvg-convert; empty: the same body
    const char* viewBox; // of both roots; null for none
};

// The twin of a textArea: one text per laid-out line at its baseline, at the area's left edge.
std::string linesAsTexts(const TextArea& a, const std::string& attributes)
{
    std::string out;
    for (const auto& box : a.boxes) {
        int i = 0;
        for (GSList* l = pango_layout_get_lines_readonly(a.layoutOf(box)); l && i < static_cast<int>(box.lines.count());
             l = l->next, ++i) {
            auto* line = static_cast<PangoLayoutLine*>(l->data);
            std::string piece = a.text.substr(box.start + line->start_index, static_cast<size_t>(line->length));
            while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\n'))
                piece.pop_back();
            std::ostringstream t;
            t << "<text x='" << a.layoutX + box.x + box.lines[i].x << "' y='" << a.layoutY + box.y + box.lines[i].y
              << "' " << attributes << ">" << piece << "</text>";
            out += t.str();
        }
    }
    return out;
}

class TextElementPixelTest : public TextDocumentTest, public ::testing::WithParamInterface<PixelDoc> {
protected:
    static std::string root(const std::string& body, const char* viewBox)
    {
        std::string vb = viewBox ? std::string(" viewBox='") + viewBox + "'" : "";
        return "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(kWidth) + "' height='" +
               std::to_string(kHeight) + "'" + vb + "><rect width='" + std::to_string(kWidth) + "' height='" +
               std::to_string(kHeight) + "' fill='white'/>" + body + "</svg>\n";
    }
    // Paints the open document and writes it as PNG.
    void paintTo(const std::string& file)
    {
        CairoRasterDevice device(sRGB, kWidth, kHeight, nullptr);
        CairoPaintCtx ctx(&device, SurfaceARGB, kWidth, kHeight, 0, 0);
        ASSERT_TRUE(static_cast<bool>(ctx));
        rt.driver.frame(0);
        svg::testing::PixelDriver::drawFrame(*rt.doc(), ctx, at(0));
        cairo_surface_t* s = cairo_image_surface_create_for_data(ctx.pixels(), CAIRO_FORMAT_ARGB32, kWidth, kHeight,
                                                                 ctx.rowBytes());
        ASSERT_EQ(cairo_surface_write_to_png(s, file.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(s);
    }
};

TEST_P(TextElementPixelTest, agreesWithRsvgConvertWithinTwentyBlurredPixels)
{
    const PixelDoc& c = GetParam();
    const std::string base = (std::filesystem::path(fontConfigDir()) / c.name).string();
    const std::string ours = root(c.body, c.viewBox);
    ASSERT_TRUE(rt.open(ours));

    paintTo(base + "-ours.png");
    std::string peer = c.peer;
    if (peer.empty())
        peer = c.body;
    if (peer == "decorations") { // texts "u" and "l" undecorated, their lines as rectangles
        peer.clear();
        for (auto [id, top] : {std::pair{"u", 0.1f}, std::pair{"l", -0.3f - 0.075f / 2}}) {
            Text* t = text(id);
            ASSERT_NE(t, nullptr);
            const float fs = 24, y = t->layoutY[0];
            const float x0 = std::floor(t->logicalBox.minX), x1 = std::ceil(t->logicalBox.maxX);
            std::ostringstream o;
            o << "<text x='" << t->layoutX[0] << "' y='" << y << "'" << " font-family='DejaVu Sans' font-size='24'>"
              << "Decorated words</text><rect x='" << x0 << "' y='" << y + top * fs << "' width='" << x1 - x0
              << "' height='" << 0.075f * fs << "'/>";
            peer += o.str();
        }
    }
    if (peer == "lines") { // the textArea "a" as one text a line
        TextArea* a = area("a");
        ASSERT_NE(a, nullptr);
        peer = linesAsTexts(*a, "font-family='DejaVu Sans' font-size='24'");
    }
    std::ofstream(base + ".svg") << root(peer, c.viewBox);
    std::string error;
    ASSERT_TRUE(svg::testing::PixelDriver::rsvgConvert(base + ".svg", base + "-peer.png", kWidth, kHeight, &error))
        << error;

    // Both blurred, then compared, in one run of the tool.
    std::string out = run("convert '" + base + "-peer.png' '" + base +
                          "-ours.png' -blur 0x1 -fuzz 20% -metric AE -compare -format '%[distortion]' info: 2>&1");
    EXPECT_LE(std::atof(out.c_str()), 20) << c.name << ": " << out << " (pictures in " << fontConfigDir() << ")";
}

// The peer rounds glyph positions to whole pixels, the layout does not: at 24 px the two stay
// within the measure over a line of Latin text (at 28 px they drift apart by about 60 pixels).
const std::string kSans = " font-family='DejaVu Sans' font-size='24'";

std::string anchors()
{
    std::string s;
    const char* names[] = {"start", "middle", "end"};
    for (int i = 0; i < 3; ++i) {
        s += "<text x='640' y='" + std::to_string(60 + 60 * i) + "' text-anchor='" + names[i] + "'" + kSans +
             ">Hello, world!</text>";
        s += "<text x='640' y='" + std::to_string(300 + 60 * i) + "' text-anchor='" + names[i] + "' direction='rtl'" +
             kSans + ">" + kHebrew + "</text>";
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, TextElementPixelTest,
    ::testing::Values(
        PixelDoc{"anchorsByDirection", anchors(), "", nullptr},
        PixelDoc{"hebrewAndArabic",
                 "<text x='1200' y='100' direction='rtl'" + kSans + ">" + kHebrew + "</text><text x='1200' y='200' "
                 "direction='rtl'" + kSans + ">" + kArabic + "</text>",
                 "", nullptr},
        PixelDoc{"mixedBidiWithDigits", "<text x='40' y='100'" + kSans + ">abc " + kHebrew + " 123 def</text>", "",
                 nullptr},
        PixelDoc{"thaiFallback",
                 "<text x='40' y='100' font-family='DejaVu Sans' font-size='28'>Thai " + kThai + "</text>", "",
                 nullptr},
        PixelDoc{"spansWithOwnPaintAndSize",
                 "<text x='40' y='120'" + kSans + ">Big <tspan fill='red' font-size='48'>red</tspan> <tspan "
                 "fill='navy' font-size='16'>small</tspan> end</text>",
                 "", nullptr},
        PixelDoc{"xmlSpaceBothWays",
                 "<text x='40' y='100'" + kSans + ">a   <tspan>  b  </tspan>  c</text><text x='40' y='200' "
                 "xml:space='preserve'" + kSans + ">a   <tspan>  b</tspan></text>",
                 "", nullptr},
        PixelDoc{"xListChunks", "<text x='100 400' y='100 160'" + kSans + ">Hello</text>",
                 "<text x='100' y='100'" + kSans + ">H</text><text x='400' y='160'" + kSans + ">ello</text>", nullptr},
        PixelDoc{"wrappedArea",
                 "<textArea id='a' x='100' y='50' width='200' line-increment='30' font-family='DejaVu Sans' "
                 "font-size='24'>The quick "
                 "brown fox jumps over the lazy dog<tbreak/>and back again</textArea>",
                 "lines", nullptr},
        PixelDoc{"decorationsOfThePaintersGeometry",
                 "<text id='u' x='40' y='100' text-decoration='underline'" + kSans + ">Decorated words</text>"
                 "<text id='l' x='40' y='200' text-decoration='line-through'" + kSans + ">Decorated words</text>",
                 "decorations", nullptr},
        PixelDoc{"scaledViewBox",
                 "<text transform='scale(2)' x='20' y='50' font-family='DejaVu Serif' font-size='12'>Scaled twice</text>",
                 "<svg viewBox='0 0 640 360' width='1280' height='720'><text x='20' y='50' font-family='DejaVu Serif' "
                 "font-size='12'>Scaled twice</text></svg>",
                 nullptr}),
    [](const ::testing::TestParamInfo<PixelDoc>& info) { return std::string(info.param.name); });

} // namespace
