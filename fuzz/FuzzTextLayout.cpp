// Text from documents: bytes become styled runs, breaks, coordinate lists, keywords and marks;
// they are laid out as a line or an area, painted and hit-tested. The layout must neither crash
// nor hand out a position outside its text.
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/text/TextLayout.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <glib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Draws nothing; the glyph slot checks what it is handed.
class NullCtx : public svg::PaintCtx {
public:
    NullCtx() : PaintCtx(nullptr, svg::BackendCairo, svg::SurfaceARGB, 64, 64, 0, 0) {}
    int flushWait() override { return 0; }
    void fillAndStrokeGlyphs(const svg::Matrix&, const svg::Properties::PaintParams&, const Glyph* glyphs, int count,
                             float, float, const svg::ClipList&) override
    {
        if (count < 0 || (count > 0 && !glyphs))
            std::abort();
    }
};

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    // 0xFF gives NaN, 0xFE takes the next four bytes as the raw bits of a float, and the rest
    // count as signed and are scaled by 4: 0x80 gives -512, 0x7F gives 508.
    float number()
    {
        uint8_t kind = byte();
        if (kind == 0xFF)
            return NAN;
        if (kind == 0xFE) {
            float f;
            // Braces fix the order of the four reads, left to right; function arguments would not.
            uint8_t b[4] = {byte(), byte(), byte(), byte()};
            std::memcpy(&f, b, 4);
            return f;
        }
        return static_cast<float>(static_cast<int8_t>(kind)) * 4;
    }
};

const char* const kFamilies[] = {"DejaVu Sans", "DejaVu Serif", "Loma", "Gargi", "NoSuchFont", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FT_Library library = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    static svg::FontDB fonts(library);

    Reader in{data, size};
    uint8_t mode = in.byte();
    svg::TextLayout layout;
    layout.clear();
    svg::TextLayout::PaintParams paint;
    // Runs: a control byte, then text up to the next 0x00 byte.
    int runs = 0;
    while (in.n && runs < 64) {
        uint8_t c = in.byte();
        svg::TextLayout::FontParams font;
        std::string families = kFamilies[c % 6];
        if (c & 0x40)
            families += ",DejaVu Sans";
        font.family.parse(families.c_str());
        // Without the top bit the size is 8 to 32 in steps of 6; with it, whatever number() gives,
        // NaN and negatives included.
        font.size = (c & 0x80) ? in.number() : 8 + (c % 5) * 6;
        // Weights run from 100 to 900: c = 0x20 gives 4 after the shift, hence 500.
        font.weight = 100 * (1 + (c >> 3) % 9);
        font.style = static_cast<svg::Properties::FontStyle>((c >> 2) % 3);
        float increment = (c & 0x20) ? in.number() : -1;
        // Both bits set make a break, which takes no text from the input.
        if ((c & 0x18) == 0x18) {
            layout.addBreak(font, increment);
        } else {
            std::string text;
            while (in.n && *in.p != 0 && text.size() < 512)
                text += static_cast<char>(in.byte());
            // Steps over the zero byte that ended the text. When the 512-byte limit ended it, one
            // more text byte is dropped here and the rest starts a new run.
            in.byte();
            layout.addText(text, font, paint, increment, static_cast<svg::Properties::TextDecoration>(c % 5),
                           paint);
        }
        ++runs;
        // This control byte ends the runs early and leaves input for the matrix, lists and marks.
        if (c == 0xAA)
            break;
    }
    // The runs were raw bytes, but the layout's own text must be valid UTF-8.
    if (!g_utf8_validate(layout.text.data(), static_cast<gssize>(layout.text.size()), nullptr))
        std::abort();

    svg::Matrix m((mode & 1) ? in.number() : 1, 0, 0, (mode & 1) ? in.number() : 1, 0, 0);
    auto anchor = static_cast<svg::TextRunParams::TextAnchor>((mode >> 1) % 5);
    auto dir = static_cast<svg::TextRunParams::Direction>((mode >> 4) & 1);
    if (mode & 0x80) {
        layout.analyseAndShapeArea(fonts, m, in.number(), in.number(),
                                   static_cast<svg::TextRunParams::TextAlign>(mode % 6),
                                   static_cast<svg::TextRunParams::DisplayAlign>((mode >> 5) & 3), dir);
    } else {
        svg::vector<float> lists[3];
        for (auto& list : lists) {
            int count = in.byte() % 16;
            for (int i = 0; i < count; ++i)
                list.push_back(in.number());
        }
        layout.analyseAndShapeLine(fonts, m, anchor, dir, lists[0], lists[1], lists[2]);
    }
    // Marks and queries, as editing would drive them.
    int chars = layout.indexToChars(static_cast<int>(layout.text.size()));
    for (int i = 0; i < 4 && in.n; ++i) {
        // Marks are signed, -128 to 127, so they can fall before the start or beyond the end of
        // the text.
        int caret = static_cast<int8_t>(in.byte());
        int other = static_cast<int8_t>(in.byte());
        layout.setMarks(caret, other);
        int index = (i & 1) ? caret : -1;
        // index goes in as -1 when i is even and as the caret when it is odd, and it is checked
        // only when the call returns true. It must then be -1 or a character position from 0 to
        // chars, the end included.
        if (layout.getAtCursor(in.number(), in.number(), index) && (index < -1 || index > chars))
            std::abort();
        float x;
        layout.getAtPos(caret, x);
        int byte = layout.charsToIndex(caret);
        // This is a byte offset, so its bound is the size of the text and not chars.
        if (byte > static_cast<int>(layout.text.size()))
            std::abort();
    }
    NullCtx ctx;
    svg::TextLayout::ClipRegion clip;
    layout.render(ctx, fonts, (mode & 8) != 0, m, 1, clip, 0, 0);
    return 0;
}
