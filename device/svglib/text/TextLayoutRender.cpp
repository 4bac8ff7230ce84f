// Painting of svg::TextLayout: glyph runs, selection, caret and decorations.
#include "device/svglib/text/TextLayout.h"

#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/text/internal/TextLimits.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-font.h>
#include <pango/pangoft2.h>

#include <cmath>
#include <memory>
#include <optional>

namespace svg {

namespace {

// FreeType load flags, numerically as FreeType defines them.
constexpr int kLoadNoHinting = 0x2;
// Set for antialiased fonts, so that glyphs come from outlines even where the font file also holds
// bitmaps.
constexpr int kLoadNoBitmap = 0x8;
constexpr int kLoadForceAutohint = 0x20;
constexpr int kLoadTargetLight = 0x10000;

// A missing property, or one of another type, gives the fallback; v is read only on a match and so
// needs no starting value.
bool boolOr(FcPattern* p, const char* object, bool fallback)
{
    FcBool v;
    return FcPatternGetBool(p, object, 0, &v) == FcResultMatch ? v != FcFalse : fallback;
}

int intOr(FcPattern* p, const char* object, int fallback)
{
    int v;
    return FcPatternGetInteger(p, object, 0, &v) == FcResultMatch ? v : fallback;
}

// The string belongs to the pattern, so the pointer is good only while the pattern lives.
const char* stringOr(FcPattern* p, const char* object)
{
    FcChar8* v = nullptr;
    return FcPatternGetString(p, object, 0, &v) == FcResultMatch ? reinterpret_cast<const char*>(v) : nullptr;
}

} // namespace

// Moves the iterator and its half-open byte range to the paint run that holds position, stepping
// from the current run. It steps both ways because right-to-left text visits bytes in falling
// order. With runs at 0, 5 and 12 in a 20-byte text, position 13 takes the range from 0-5 through
// 5-12 to 12-20.
void TextLayout::updatePaintRange(size_t position, std::map<size_t, TextPaintParams>::const_iterator& it,
                                  size_t& rangeStart, size_t& rangeEnd) const
{
    if (paintRuns.empty())
        return;
    auto endOf = [this](std::map<size_t, TextPaintParams>::const_iterator i) {
        auto next = std::next(i);
        return next == paintRuns.end() ? text.size() : next->first;
    };
    if (position >= rangeEnd) {
        while (position >= rangeEnd) {
            auto next = std::next(it);
            // A position at or past the end of the text stays on the last run, so the iterator
            // never becomes end() and render() can dereference it.
            if (next == paintRuns.end())
                break;
            it = next;
            rangeStart = it->first;
            rangeEnd = endOf(it);
        }
    } else if (position < rangeStart) {
        while (position < rangeStart && it != paintRuns.begin()) {
            --it;
            rangeStart = it->first;
            rangeEnd = endOf(it);
        }
    }
}

// y is the baseline and grows downwards; all offsets scale with the font size. For fs 20 and y 100
// the bar is 1.5 thick, with its top at 102 for an underline, 82.5 for an overline and 93.25 for a
// line-through, which is centred on 94.
void TextLayout::paintDecoration(PaintCtx& ctx, const Matrix& transform, const ClipRegion& clip, TextDecoration kind,
                                 const PaintParams& paint, float opacity, float y, float fs, float x0, float x1) const
{
    float t = 0.075f * fs;
    float top;
    switch (kind) {
    case Properties::TextDecorationUnderline:
        top = y + 0.1f * fs;
        break;
    case Properties::TextDecorationOverline:
        top = y - 0.875f * fs;
        break;
    case Properties::TextDecorationLineThrough:
        top = y - 0.3f * fs - t / 2;
        break;
    default:
        return;
    }
    ctx.fillAndStroke(transform, PathSpec::Rect(x0, top, x1 - x0, t), paint, opacity, clip, false);
}

// Keeps the settings of one font, keyed by the font and the four matrix values, so consecutive
// runs in the same font read the pattern once. The result points into the cache: the next call
// with another font overwrites it, so use it before asking again.
const TextLayout::RunFont* TextLayout::runFont(PangoFont* pangoFont) const
{
    RunFont& k = fontCache().runFont;
    if (k.font == pangoFont && k.fontMatrix.a == fontMatrix.a && k.fontMatrix.b == fontMatrix.b &&
        k.fontMatrix.c == fontMatrix.c && k.fontMatrix.d == fontMatrix.d)
        return &k;
    releaseRunFont();
    k.font = pangoFont ? static_cast<PangoFont*>(g_object_ref(pangoFont)) : nullptr;
    k.fontMatrix = fontMatrix;
    // The pattern is borrowed from the font; the reference taken just above keeps it alive until
    // releaseRunFont().
    k.pattern =
        pangoFont && PANGO_IS_FC_FONT(pangoFont) ? pango_fc_font_get_pattern(PANGO_FC_FONT(pangoFont)) : nullptr;
    FcPattern* pattern = k.pattern;
    if (!pattern)
        return &k;
    k.synth = 0;
    if (boolOr(pattern, FC_EMBOLDEN, false))
        k.synth |= 1;
    FcMatrix* fm = nullptr;
    if (FcPatternGetMatrix(pattern, FC_MATRIX, 0, &fm) == FcResultMatch && fm) {
        // The slant is judged on the combined matrix, so one that comes from fontMatrix alone also
        // sets bit 2, while values up to 0.1 are ignored.
        Matrix m = fontMatrix * Matrix(static_cast<float>(fm->xx), static_cast<float>(fm->xy),
                                       static_cast<float>(fm->yx), static_cast<float>(fm->yy), 0, 0);
        if (m.b > 0.1f)
            k.synth |= 2;
    }
    double pixelSize = 0, fixup = 1;
    k.pixelSizeFound = FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, &pixelSize) == FcResultMatch;
    // The fixup factor scales the size only when both values exist: a pixel size of 10 with a
    // factor of 1.2 gives 12.
    if (k.pixelSizeFound && FcPatternGetDouble(pattern, "pixelsizefixupfactor", 0, &fixup) == FcResultMatch)
        pixelSize *= fixup;
    k.pixelSize = pixelSize;
    const char* file = stringOr(pattern, FC_FILE);
    // File, face index and pixel size are all needed to load the face; render() skips the run when
    // one is missing.
    k.paintable = file && FcPatternGetInteger(pattern, FC_INDEX, 0, &k.index) == FcResultMatch && k.pixelSizeFound;
    if (!k.paintable)
        return &k;
    k.file = file;
    k.loadFlags = 0;
    if (boolOr(pattern, FC_ANTIALIAS, true))
        k.loadFlags |= kLoadNoBitmap;
    bool hinting = boolOr(pattern, FC_HINTING, true);
    int hintStyle = intOr(pattern, FC_HINT_STYLE, FC_HINT_FULL);
    // Disabled hinting wins over any style. Slight and medium share the light target, and full,
    // also the default for a pattern without a style, adds no flag.
    if (!hinting || hintStyle == FC_HINT_NONE)
        k.loadFlags |= kLoadNoHinting;
    else if (hintStyle == FC_HINT_SLIGHT || hintStyle == FC_HINT_MEDIUM)
        k.loadFlags |= kLoadTargetLight;
    if (boolOr(pattern, FC_AUTOHINT, false))
        k.loadFlags |= kLoadForceAutohint;
    return &k;
}

// Drops the font reference and resets the entry in place, which also clears the borrowed pattern
// pointer and keeps the reference held by runFont() valid.
void TextLayout::releaseRunFont() const
{
    if (!m_pFontCache)
        return;
    RunFont& k = m_pFontCache->runFont;
    if (k.font)
        g_object_unref(k.font);
    k = RunFont{};
}

struct TextLayout::GlyphScratch {
    std::vector<PaintCtx::Glyph> glyphs;
};

// Defined after GlyphScratch because delete needs the complete type.
void TextLayout::GlyphScratchDeleter::operator()(GlyphScratch* scratch) const
{
    delete scratch;
}

// Paints line by line and run by run. Each run is cut into segments of one paint and one selection
// state, which flush() draws, and the caret follows after the run's glyphs. The marks are recorded
// before the early return, so they are up to date even when nothing is painted.
void TextLayout::render(PaintCtx& ctx, FontDB& fonts, bool showCaret, const Matrix& transform, float opacity,
                        const ClipRegion& clip, float dx, float dy)
{
    paintedCaretMark = caretMark;
    paintedOtherMark = otherMark;
    long a = markToByte(caretMark);
    long b = markToByte(otherMark);
    // low is the caret's byte and, with high, the half-open selection; high stays -1 without one.
    // Marks at bytes 7 and 3 give low 3 and high 7, so bytes 3 to 6 are selected and the caret is
    // drawn at 3, whatever showCaret says.
    long low = -1, high = -1;
    if (b >= 0 && b != a) {
        low = std::min(a, b);
        high = std::max(a, b);
    } else if (showCaret) {
        low = a;
    }
    if (paintRuns.empty())
        return;

    // The selection's and the caret's paints, made only when there is one to paint.
    std::optional<PaintParams> highlight, selectedText, caretPaint;
    if (high >= 0) {
        highlight = internal::solidPaint(ColorSpec::from(CSS_SRGB, 0, 0, 0.5f));
        selectedText = internal::solidPaint(ColorSpec::white);
    }
    if (low >= 0)
        caretPaint = internal::solidPaint(ColorSpec::black);
    // Only for low >= 0, since caretPaint is empty otherwise. The bar is centred on cx and reaches
    // from 0.9 of the size above the baseline to 0.2 below: for size 20, from 18 above to 4 below.
    auto paintCaret = [&](float cx, float lineY, float size) {
        ctx.fillAndStroke(transform, PathSpec::Rect(cx - glyphScale, lineY - 0.9f * size, 2 * glyphScale, 1.1f * size),
                          *caretPaint, opacity, clip, false);
    };

    if (!m_pGlyphScratch)
        m_pGlyphScratch.reset(new GlyphScratch);
    std::vector<PaintCtx::Glyph>& glyphs = m_pGlyphScratch->glyphs;
    const bool logFonts = qovlog::isEnabled(gs_pFontLogger, qovlog::Level::Debug);

    // The current paint run carries over from box to box; updatePaintRange() moves it as glyphs
    // are visited. The early return for empty paintRuns makes this dereference valid.
    auto it = paintRuns.cbegin();
    size_t rangeStart = it->first;
    size_t rangeEnd = std::next(it) == paintRuns.end() ? text.size() : std::next(it)->first;

    for (const Box& box : boxes) {
        // A chunk shaped without a layout is one line of its own runs; an area shaped without one
        // has its lines' runs.
        const bool plain = box.runs != nullptr;
        const bool plainArea = !box.plainLines.empty();
        if (!plain && !plainArea && !box.layout)
            continue;
        GSList* l = plain || plainArea ? nullptr : pango_layout_get_lines_readonly(box.layout);
        // One loop serves both sources: lines without a layout are counted by lineNo while l stays
        // null, and layout lines follow the list. Either way lineNo must stay below the number of
        // stored positions.
        const uint64_t plainCount = plain ? 1 : box.plainLines.size();
        for (uint64_t lineNo = 0;
             (plain || plainArea ? lineNo < plainCount : l != nullptr) && lineNo < box.lines.count();
             l = l ? l->next : nullptr, ++lineNo) {
            GSList* lineRuns = box.runs;
            long lineStart = 0;
            if (plainArea) {
                lineRuns = box.plainLines[lineNo].runs;
                lineStart = static_cast<long>(box.plainLines[lineNo].start);
            } else if (!plain) {
                auto* line = static_cast<PangoLayoutLine*>(l->data);
                if (!line)
                    continue;
                lineRuns = line->runs;
                lineStart = line->start_index;
            }
            const Box::XY& xy = box.lines[lineNo];
            if (xy.x < 0)
                continue;
            float lineX = dx + box.x + xy.x;
            float lineY = dy + box.y + xy.y;
            if (!lineRuns) {
                if (low >= 0 && lineStart == low)
                    paintCaret(lineX, lineY, fontSizeAt(static_cast<size_t>(low), 12));
                continue;
            }
            // Pen position within the line in Pango units, 1024 to the pixel. It runs on across
            // the runs and is summed as an integer, so rounding does not build up.
            long accumulator = 0;
            for (GSList* r = lineRuns; r; r = r->next) {
                auto* run = static_cast<PangoGlyphItem*>(r->data);
                PangoGlyphString* gs = run->glyphs;
                const RunFont* font = runFont(run->item->analysis.font);
                if (!font->paintable || !gs)
                    continue;
                if (logFonts) {
                    const char* family = stringOr(font->pattern, FC_FAMILY);
                    const char* style = stringOr(font->pattern, FC_STYLE);
                    QOVLOG_DEBUG(gs_pFontLogger, "Selected %s:%d:%d = %s, %s", font->file.c_str(), font->index & 0xFFFF,
                                 font->index >> 16, family ? family : "(null)", style ? style : "(null)");
                }
                float fs = static_cast<float>(font->pixelSize * glyphScale);
                ctx.setFont(fs, fonts.library(), font->file, font->index, font->loadFlags, font->synth);

                int count = gs->num_glyphs;
                // The buffer only grows and is reused by each run. A glyph of the run adds at most
                // one entry, so count entries are enough.
                if (glyphs.size() < static_cast<size_t>(std::max(1, count)))
                    glyphs.resize(static_cast<size_t>(std::max(1, count)));
                int collected = 0, segStart = 0;
                long segAccumulator = accumulator;
                bool segSelected = false;
                bool haveCaret = false;
                float caretX = 0;
                bool lastRunOfLine = r->next == nullptr;
                bool odd = (run->item->analysis.level & 1) != 0;

                // Draws the glyphs from segStart to collected. The highlight goes first, then
                // underline or overline, then the glyphs, and a line-through on top. Edges are
                // rounded outwards to whole units: lineX 10 with pen positions 1536 and 4096 spans
                // 11.5 to 14 and is drawn from 11 to 14.
                auto flush = [&]() {
                    if (collected == segStart)
                        return;
                    float x0 = std::floor(lineX + segAccumulator / 1024.f);
                    float x1 = std::ceil(lineX + accumulator / 1024.f);
                    const TextPaintParams& tp = it->second;
                    if (segSelected)
                        ctx.fillAndStroke(transform, PathSpec::Rect(x0, lineY - 0.9f * fs, x1 - x0, 1.1f * fs),
                                          *highlight, opacity, clip, false);
                    const PaintParams& decoPaint = segSelected ? *selectedText : tp.decorationPaint;
                    if (tp.decoration == Properties::TextDecorationUnderline ||
                        tp.decoration == Properties::TextDecorationOverline)
                        paintDecoration(ctx, transform, clip, tp.decoration, decoPaint, opacity, lineY, fs, x0, x1);
                    ctx.fillAndStrokeGlyphs(transform, segSelected ? *selectedText : tp.paint, glyphs.data() + segStart,
                                            collected - segStart, box.rotate, opacity, clip);
                    if (tp.decoration == Properties::TextDecorationLineThrough)
                        paintDecoration(ctx, transform, clip, tp.decoration, decoPaint, opacity, lineY, fs, x0, x1);
                };

                // The extra step at i == count draws the last open segment.
                for (int i = 0; i <= count; ++i) {
                    if (i == count) {
                        flush();
                        break;
                    }
                    // Cluster offsets count from the item and item offsets from the box's text;
                    // the sum is a byte offset into the whole text, comparable with low, high and
                    // the paint runs.
                    size_t t =
                        box.start + static_cast<size_t>(run->item->offset) + static_cast<size_t>(gs->log_clusters[i]);
                    bool selected = high >= 0 && low <= static_cast<long>(t) && static_cast<long>(t) < high;
                    if (i == 0) {
                        updatePaintRange(t, it, rangeStart, rangeEnd);
                        segSelected = selected;
                        segStart = collected;
                        segAccumulator = accumulator;
                    } else if (selected != segSelected || t < rangeStart || t >= rangeEnd || i == count - 1) {
                        // Must come before updatePaintRange(), because flush() takes its paint
                        // from the iterator. The last glyph of a run also starts a segment: six
                        // one-byte glyphs with paint runs at 0 and 3 are drawn as 0-2, 3-4 and 5.
                        flush();
                        updatePaintRange(t, it, rangeStart, rangeEnd);
                        segSelected = selected;
                        segStart = collected;
                        segAccumulator = accumulator;
                    }
                    const PangoGlyphInfo& g = gs->glyphs[i];
                    // The offsets shift only this glyph; the pen moves by the width alone.
                    float gx = lineX + (accumulator + g.geometry.x_offset) / 1024.f;
                    float gy = lineY + g.geometry.y_offset / 1024.f;
                    float w = g.geometry.width / 1024.f;
                    if (low >= 0 && static_cast<long>(t) == low) {
                        haveCaret = true;
                        // An odd bidi level is right-to-left, where a character begins at its
                        // right edge.
                        caretX = odd ? gx + w : gx;
                    } else if (low >= 0 && static_cast<long>(t) + 1 == low && i == count - 1 && lastRunOfLine) {
                        haveCaret = true;
                        caretX = odd ? gx : gx + w;
                    }
                    PangoGlyph glyph = g.glyph;
                    bool add = true;
                    if (glyph == PANGO_GLYPH_EMPTY) {
                        add = false;
                        // A soft hyphen (U+00AD, bytes C2 AD) shows only where the line ends on
                        // it. The hyphen is shaped with the run's own analysis, so its glyph
                        // number belongs to the font already set.
                        if (i == count - 1 && lastRunOfLine && t + 1 < text.size() &&
                            static_cast<unsigned char>(text[t]) == 0xC2 &&
                            static_cast<unsigned char>(text[t + 1]) == 0xAD) {
                            PangoGlyphString* hyphen = pango_glyph_string_new();
                            pango_shape("-", 1, &run->item->analysis, hyphen);
                            if (hyphen->num_glyphs == 1) {
                                glyph = hyphen->glyphs[0].glyph;
                                add = true;
                            }
                            pango_glyph_string_free(hyphen);
                        }
                    } else if (glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
                        // Glyph 0 is the font's own missing-character glyph.
                        glyph = 0;
                    }
                    if (add)
                        glyphs[collected++] = PaintCtx::Glyph{glyph, gx, gy};
                    // Glyphs that are not drawn still take up their width.
                    accumulator += g.geometry.width;
                }
                // Painted after the whole run, so that later segments cannot cover it.
                if (haveCaret)
                    paintCaret(caretX, lineY, fs);
            }
        }
    }
}

} // namespace svg
