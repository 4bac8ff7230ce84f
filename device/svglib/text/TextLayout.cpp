/*
 * Shapes text with Pango into placed boxes of glyph runs, measures them and answers caret queries.
 * Text is built first, as one UTF-8 string with font, paint and line height maps keyed by byte
 * offset; shaping a line or an area then fills the boxes and their ink and logical bounds. Text in
 * one font without special characters is itemized and shaped directly, and a PangoLayout is made
 * for it when a query needs one. Clearing moves inputs and results into a kept record, from which
 * the same text shaped again with the same parameters takes its boxes back.
 */
#include "device/svglib/text/TextLayout.h"

#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/text/internal/TextLimits.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-font.h>
#include <pango/pangoft2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace svg {

using internal::toPangoUnits;

// ---------------------------------------------------------------------------------------------
// Boxes

namespace {

// Each glyph item is copied, so the two lists can be freed independently. Prepending and reversing
// once keeps the order without walking the list for every append.
GSList* copyRuns(GSList* runs)
{
    GSList* out = nullptr;
    for (GSList* r = runs; r; r = r->next)
        out = g_slist_prepend(out, pango_glyph_item_copy(static_cast<PangoGlyphItem*>(r->data)));
    return g_slist_reverse(out);
}

// Has the signature g_slist_free_full needs for its callback.
void freeRun(gpointer run)
{
    pango_glyph_item_free(static_cast<PangoGlyphItem*>(run));
}

// Copying the vector copies the list pointers alone. They are replaced by deep copies at once, or
// two boxes would free the same runs.
std::vector<TextLayout::Box::PlainLine> copyLines(const std::vector<TextLayout::Box::PlainLine>& lines)
{
    std::vector<TextLayout::Box::PlainLine> out(lines);
    for (TextLayout::Box::PlainLine& line : out)
        line.runs = copyRuns(line.runs);
    return out;
}

} // namespace

// The layout is shared by taking a reference, while runs and lines are copied, since a box frees
// those itself.
TextLayout::Box::Box(const Box& other)
    : layout(other.layout), runs(copyRuns(other.runs)), plainLines(copyLines(other.plainLines)),
      alignment(other.alignment), area(other.area), justify(other.justify), wrapWidth(other.wrapWidth),
      start(other.start), end(other.end), x(other.x), y(other.y), rotate(other.rotate), lines(other.lines)
{
    if (layout)
        g_object_ref(layout);
}

// The reference and the copies are taken before clear. If both boxes hold the same layout, the
// unref in clear therefore cannot destroy it.
TextLayout::Box& TextLayout::Box::operator=(const Box& other)
{
    if (this != &other) {
        if (other.layout)
            g_object_ref(other.layout);
        GSList* copied = copyRuns(other.runs);
        std::vector<PlainLine> copiedLines = copyLines(other.plainLines);
        clear();
        layout = other.layout;
        runs = copied;
        plainLines = std::move(copiedLines);
        alignment = other.alignment;
        area = other.area;
        justify = other.justify;
        wrapWidth = other.wrapWidth;
        start = other.start;
        end = other.end;
        x = other.x;
        y = other.y;
        rotate = other.rotate;
        lines = other.lines;
    }
    return *this;
}

// The source is left with null pointers and no lines, so its destructor frees nothing. Being
// noexcept lets a growing vector move boxes instead of copying their runs.
TextLayout::Box::Box(Box&& other) noexcept
    : layout(std::exchange(other.layout, nullptr)), runs(std::exchange(other.runs, nullptr)),
      plainLines(std::move(other.plainLines)), alignment(other.alignment), area(other.area), justify(other.justify),
      wrapWidth(other.wrapWidth), start(other.start), end(other.end), x(other.x), y(other.y), rotate(other.rotate),
      lines(std::move(other.lines))
{
}

// Releases what this box owned before taking over the other's pointers; the self check keeps a box
// from clearing its own data.
TextLayout::Box& TextLayout::Box::operator=(Box&& other) noexcept
{
    if (this != &other) {
        clear();
        layout = std::exchange(other.layout, nullptr);
        runs = std::exchange(other.runs, nullptr);
        plainLines = std::move(other.plainLines);
        other.plainLines.clear(); // a moved-from vector is left valid but unspecified
        alignment = other.alignment;
        area = other.area;
        justify = other.justify;
        wrapWidth = other.wrapWidth;
        start = other.start;
        end = other.end;
        x = other.x;
        y = other.y;
        rotate = other.rotate;
        lines = std::move(other.lines);
    }
    return *this;
}

TextLayout::Box::~Box()
{
    clear();
}

// Frees what the box owns and leaves the pointers null, so it can run again from the destructor.
// Placement, text range and lines are not touched.
void TextLayout::Box::clear()
{
    if (layout)
        g_object_unref(layout);
    layout = nullptr;
    g_slist_free_full(runs, freeRun);
    runs = nullptr;
    for (PlainLine& line : plainLines)
        g_slist_free_full(line.runs, freeRun);
    plainLines.clear();
}

// ---------------------------------------------------------------------------------------------
// The last shaping, kept for reuse

struct TextLayout::Shaped {
    // What the shaping read. The text and its runs stay the layout's own until clear moves them
    // here with the boxes (stored); the paint runs are kept for their decorations, which the ink
    // box reads.
    bool area = false;
    std::string text;
    LazyMap<size_t, FontParams> fontRuns;
    LazyMap<size_t, float> lineIncrements;
    LazyMap<size_t, TextPaintParams> paintRuns;
    double scale = 0; // the transform's font scale factor
    Direction direction = TextRunParams::DirectionLTR;
    unsigned contextSerial = 0; // the Pango context's when shaped: fonts and context unchanged since
    TextAnchor anchor = TextRunParams::AnchorStart;
    std::vector<float> xs, ys, rotates;
    float width = 0, height = 0;
    TextAlign align = TextRunParams::AlignStart;
    DisplayAlign displayAlign = TextRunParams::DisplayAuto;
    // What it made. The boxes stay the layout's own until clear moves them here (stored).
    std::vector<Box> boxes;
    // True from clear until the boxes are taken back or a new shaping is recorded. While it is
    // false, the text and boxes are still the layout's own, and reuseShaped refuses the record.
    bool stored = false;
    Rect inkBox, logicalBox;
    bool overflow = false;
    // Kept with the matrix below because a reused shaping skips setUpShaping, which would have set
    // both.
    float glyphScale = 0;
    Matrix fontMatrix;
};

namespace {

// PangoMatrix lists its fields as xx, xy, yx, yy, so b and c change places against Matrix.
double fontScaleOf(const Matrix& transform)
{
    PangoMatrix pm = {transform.a, transform.c, transform.b, transform.d, transform.e, transform.f};
    return pango_matrix_get_font_scale_factor(&pm);
}

// NaN is taken as equal to NaN; with plain comparison a list holding one would never match its own
// copy.
bool sameFloat(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The lengths are compared first, which makes every index below valid in both lists.
bool sameList(const vector_base<float>& list, const std::vector<float>& kept)
{
    if (list.count() != kept.size())
        return false;
    for (size_t i = 0; i < kept.size(); ++i)
        if (!sameFloat(list[i], kept[i]))
            return false;
    return true;
}

// Resizing a kept vector reuses its memory when the new list is no longer than an earlier one.
void copyList(const vector_base<float>& list, std::vector<float>& out)
{
    out.resize(static_cast<size_t>(list.count()));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = list[i];
}

// Both maps are in key order, so one parallel walk compares them, and equal sizes keep j from
// running past its end. The run boundaries must match as well as the fonts.
bool sameFonts(const std::map<size_t, Properties::FontParams>& a, const std::map<size_t, Properties::FontParams>& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second.checkChanges(j->second))
            return false;
    return true;
}

bool sameIncrements(const std::map<size_t, float>& a, const std::map<size_t, float>& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || !sameFloat(i->second, j->second))
            return false;
    return true;
}

} // namespace

// The inputs the two shaping operations share; the caller compares its own parameters.
bool TextLayout::reuseShaped(const Shaped& k, const Matrix& transform)
{
    // The transform counts through its font scale alone, so text that was merely moved reuses its
    // glyphs. The context serial catches changed fonts or context settings. Written as a negated
    // equality, the scale test also refuses NaN.
    if (!k.stored || !pangoContext || k.text != text || !sameFonts(k.fontRuns, fontRuns) ||
        !sameIncrements(k.lineIncrements, lineIncrements) || k.paintRuns.size() != paintRuns.size() ||
        !(k.scale == fontScaleOf(transform)) || k.contextSerial != pango_context_get_serial(pangoContext))
        return false;
    // Paints may differ, as new colours do not change the glyphs; decorations may not, because
    // underline and overline enlarge the ink box.
    for (auto i = k.paintRuns.cbegin(), j = paintRuns.cbegin(); i != k.paintRuns.cend(); ++i, ++j)
        if (i->first != j->first || i->second.decoration != j->second.decoration)
            return false;
    // The boxes are moved out and the record is marked as not stored, so the next clear puts them
    // back together with the text then in the layout. The measurements are copied.
    boxes = std::move(m_pShaped->boxes);
    m_pShaped->stored = false;
    inkBox = k.inkBox;
    logicalBox = k.logicalBox;
    overflow = k.overflow;
    glyphScale = k.glyphScale;
    fontMatrix = k.fontMatrix;
    // Set here because setUpShaping was skipped; layoutNotApplicable compares later transforms
    // with it.
    layoutMatrix = transform;
    return true;
}

// Records the results of the shaping that has just run. It must come after the shaping, whose
// bounds and matrices it copies; the caller then adds its own parameters to the returned record.
TextLayout::Shaped& TextLayout::keepShaped()
{
    if (!m_pShaped)
        m_pShaped = std::make_unique<Shaped>();
    Shaped& k = *m_pShaped;
    // The text and its runs stay the layout's own until clear (the old kept ones go now); the
    // coordinate lists keep their memory for the next shaping.
    k.stored = false;
    k.text.clear();
    k.fontRuns.clear();
    k.lineIncrements.clear();
    k.paintRuns.clear();
    k.boxes.clear();
    k.scale = fontScaleOf(layoutMatrix);
    k.contextSerial = pangoContext ? pango_context_get_serial(pangoContext) : 0;
    k.inkBox = inkBox;
    k.logicalBox = logicalBox;
    k.overflow = overflow;
    k.glyphScale = glyphScale;
    k.fontMatrix = fontMatrix;
    return k;
}

// ---------------------------------------------------------------------------------------------
// Building the text

TextLayout::TextLayout() = default;

// clear may move the boxes into the kept record, which is destroyed after this body. Their layouts
// hold their own references to the context, so dropping ours first does no harm.
TextLayout::~TextLayout()
{
    clear();
    releaseRunFont();
    if (m_pFontCache && m_pFontCache->description)
        pango_font_description_free(m_pFontCache->description);
    if (m_pFontCache && m_pFontCache->attributes)
        pango_attr_list_unref(m_pFontCache->attributes);
    if (pangoContext)
        g_object_unref(pangoContext);
    pangoContext = nullptr;
}

// The record is filled only if it is not stored yet. A second clear in a row therefore does not
// replace the kept text and boxes with empty ones.
void TextLayout::clear()
{
    if (m_pShaped && !m_pShaped->stored) {
        // Kept for the same text shaped again: what the shaping read, and what it made.
        m_pShaped->text = std::move(text);
        m_pShaped->fontRuns = std::move(fontRuns);
        m_pShaped->lineIncrements = std::move(lineIncrements);
        m_pShaped->paintRuns = std::move(paintRuns);
        m_pShaped->boxes = std::move(boxes);
        m_pShaped->stored = true;
    }
    // A moved-from container has no promised content, so each is emptied explicitly, whether or
    // not the move above ran.
    text.clear();
    fontRuns.clear();
    paintRuns.clear();
    lineIncrements.clear();
    inkBox = Rect{};
    logicalBox = Rect{};
    overflow = false;
    collapseSpace = true;
    // Zero marks a layout without shaping; getAtCursor and getAtPos return false on it.
    glyphScale = 0;
    layoutMatrix = Matrix::identity;
    fontMatrix = Matrix::identity;
    paintedCaretMark = -1;
    paintedOtherMark = -1;
    boxes.clear();
}

// A record that is not stored describes the boxes dropped here. It goes with them, or the next
// clear would store it as a shaping without boxes. A stored record owns its own boxes and stays.
void TextLayout::clearBoxes()
{
    boxes.clear(); // each box releases its layout
    if (m_pShaped && !m_pShaped->stored)
        m_pShaped.reset(); // they were the last shaping's
}

void TextLayout::releaseKeptLayouts()
{
    // Shaping anew: the kept layouts go first, so that the new shaping reuses their memory while
    // it is still in the caches.
    if (m_pShaped && m_pShaped->stored)
        m_pShaped->boxes.clear();
}

// A stored record is left alone: building the same text again after a clear is the case it is kept
// for.
void TextLayout::forgetUnstoredShaping()
{
    // Text added to a shaped layout: the text is no longer what the kept shaping read.
    if (m_pShaped && !m_pShaped->stored)
        m_pShaped.reset();
}

// clear alone would store the last shaping, so the record is dropped after it.
void TextLayout::clearAndForget()
{
    clear();
    m_pShaped.reset();
    releaseRunFont();
}

namespace {

// NaN differs even from itself here, so each such increment starts a new run.
bool incrementDiffers(float a, float b)
{
    return !(a == b);
}

} // namespace

// A map gets a new key only where its value changes, and a run lasts until the next key. "ab" in
// font A followed by "cd" in font B with the same paint gives font runs at 0 and 2 and a single
// paint run at 0.
void TextLayout::addText(const std::string& run, const FontParams& font, const PaintParams& paint, float lineIncrement,
                         TextDecoration decoration, const PaintParams& decorationPaint)
{
    forgetUnstoredShaping();
    if (text.empty()) {
        internal::appendValidUTF8(text, run);
        // An empty run leaves the text empty but sets key 0, so the next call must overwrite that
        // key rather than keep it. Once there is text, all three maps have key 0, which is what
        // makes the rbegin calls below valid.
        fontRuns.insert_or_assign(0, font);
        paintRuns.insert_or_assign(0, TextPaintParams{decoration, paint, decorationPaint});
        lineIncrements.insert_or_assign(0, lineIncrement);
        return;
    }
    // Taken before the append: this is the byte where the new run begins.
    size_t p = text.size();
    internal::appendValidUTF8(text, run);
    if (fontRuns.rbegin()->second.checkChanges(font))
        fontRuns.insert_or_assign(p, font);
    const TextPaintParams& last = paintRuns.rbegin()->second;
    if (last.decoration != decoration || last.paint.checkChanges(paint) ||
        last.decorationPaint.checkChanges(decorationPaint))
        paintRuns.insert_or_assign(p, TextPaintParams{decoration, paint, decorationPaint});
    if (incrementDiffers(lineIncrements.rbegin()->second, lineIncrement))
        lineIncrements.insert_or_assign(p, lineIncrement);
}

// Adds a line feed with a font and a line height but no paint of its own: after other text, the
// paint run in force goes on through it.
void TextLayout::addBreak(const FontParams& font, float lineIncrement)
{
    forgetUnstoredShaping();
    if (text.empty()) {
        text.assign(1, '\n');
        fontRuns[0] = font;
        // An earlier empty run may have set a paint at 0. It is kept, and only its decoration is
        // taken away.
        auto it = paintRuns.edit().find(0);
        if (it == paintRuns.edit().end())
            paintRuns[0] = TextPaintParams{Properties::TextDecorationNone, internal::noPaint(), internal::noPaint()};
        else
            it->second.decoration = Properties::TextDecorationNone;
        lineIncrements[0] = lineIncrement;
        return;
    }
    size_t p = text.size();
    text.push_back('\n');
    if (fontRuns.rbegin()->second.checkChanges(font))
        fontRuns[p] = font;
    if (incrementDiffers(lineIncrements.rbegin()->second, lineIncrement))
        lineIncrements[p] = lineIncrement;
}

// ---------------------------------------------------------------------------------------------
// Attributes

namespace {

PangoStyle pangoStyleOf(Properties::FontStyle style)
{
    return style == Properties::FontStyleItalic    ? PANGO_STYLE_ITALIC
           : style == Properties::FontStyleOblique ? PANGO_STYLE_OBLIQUE
                                                   : PANGO_STYLE_NORMAL;
}

} // namespace

// Attribute positions count from start, as the layout is given the text from there; an end of -1
// means the end of the text. With font runs at 0 and 5, the range 3 to 8 gives the first font 0 to
// 2 and the second 2 to 5. The caller owns the list.
PangoAttrList* TextLayout::pangoAttributesForFontParams(size_t start, size_t end) const
{
    PangoAttrList* list = pango_attr_list_new();
    if (!list)
        return nullptr;
    // upper_bound finds the first run after start; the one before it is in force at start.
    auto it = fontRuns.upper_bound(start);
    if (it == fontRuns.begin())
        return list;
    --it;
    for (; it != fontRuns.end() && (end == static_cast<size_t>(-1) || it->first < end); ++it) {
        auto next = std::next(it);
        size_t runEnd = next == fontRuns.end() ? text.size() : next->first;
        size_t from = it->first > start ? it->first - start : 0;
        size_t to = std::min(end, runEnd);
        to = to > start ? to - start : 0;
        const FontParams& f = it->second;
        std::string families = f.family.unparse();
        PangoStyle style = pangoStyleOf(f.style);
        PangoAttribute* attrs[5] = {
            pango_attr_family_new(families.c_str()),
            pango_attr_style_new(style),
            pango_attr_weight_new(static_cast<PangoWeight>(f.weight)),
            pango_attr_variant_new(f.variant == 1 ? PANGO_VARIANT_SMALL_CAPS : PANGO_VARIANT_NORMAL),
            pango_attr_size_new_absolute(std::max(0, toPangoUnits(f.size))),
        };
        // The positions are limited to what guint holds, and the list takes ownership of each
        // attribute it is given.
        for (PangoAttribute* a : attrs) {
            a->start_index = static_cast<guint>(std::min<size_t>(from, G_MAXUINT));
            a->end_index = static_cast<guint>(std::min<size_t>(to, G_MAXUINT));
            pango_attr_list_insert(list, a);
        }
    }
    return list;
}

// Gives a new layout its fonts for the bytes from start to end, where an end of -1 means all the
// text. It returns false when Pango's objects cannot be made, and the caller then drops the
// layout.
bool TextLayout::setFonts(PangoLayout* layout, size_t start, size_t end) const
{
    // One font over the whole range (most texts): the layout's font description, which Pango
    // itemizes without the attribute list's per-range work. Small capitals keep the attribute
    // path, where Pango's emulation of them is known to hold.
    auto it = fontRuns.upper_bound(start);
    if (it != fontRuns.begin()) {
        auto run = std::prev(it);
        bool single = it == fontRuns.end() || (end != static_cast<size_t>(-1) && it->first >= end);
        const FontParams& f = run->second;
        if (single && f.variant != 1) {
            FontCache& cache = fontCache();
            // Chunks of one text usually share a font, so the last description is kept and rebuilt
            // only when the parameters change.
            if (!cache.description || cache.descriptionParams.checkChanges(f)) {
                PangoFontDescription* desc = pango_font_description_new();
                if (!desc)
                    return false;
                std::string families = f.family.unparse();
                pango_font_description_set_family(desc, families.c_str());
                pango_font_description_set_style(desc, pangoStyleOf(f.style));
                pango_font_description_set_weight(desc, static_cast<PangoWeight>(f.weight));
                pango_font_description_set_variant(desc, PANGO_VARIANT_NORMAL);
                pango_font_description_set_stretch(desc, PANGO_STRETCH_NORMAL); // the context's default
                pango_font_description_set_absolute_size(desc, std::max(0, toPangoUnits(f.size)));
                if (cache.description)
                    pango_font_description_free(cache.description);
                cache.description = desc;
                cache.descriptionParams = f;
            }
            pango_layout_set_font_description(layout, cache.description); // the layout copies it
            return true;
        }
    }
    PangoAttrList* attrs = pangoAttributesForFontParams(start, end);
    if (!attrs)
        return false;
    pango_layout_set_attributes(layout, attrs);
    // The layout holds its own reference to the list.
    pango_attr_list_unref(attrs);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Shaping

bool TextLayout::setUpShaping(FontDB& fonts, const Matrix& transform, Direction direction)
{
    // The context is made once and kept between shapings, which gives the kept record's serial
    // something to be compared with.
    if (!pangoContext) {
        PangoFontMap* map = fonts.pangoFontMap(false);
        if (!map)
            return false;
        pangoContext = pango_font_map_create_context(map);
        if (!pangoContext)
            return false;
        // Glyph positions stay fractional: the layout is shaped at device scale and painted
        // through a matrix, where rounded positions would wander.
        pango_context_set_round_glyph_positions(pangoContext, FALSE);
    }
    layoutMatrix = transform;
    PangoMatrix pm = {transform.a, transform.c, transform.b, transform.d, transform.e, transform.f};
    double s = pango_matrix_get_font_scale_factor(&pm);
    // The context changes only when the scale or the direction does: every change is a new
    // context for Pango (and for the kept shaping, which compares the context's serial).
    const PangoMatrix* current = pango_context_get_matrix(pangoContext);
    // Outside 1/64 to 64, and for NaN, which fails both comparisons, text is shaped at unit scale
    // and the painting matrix stays the identity.
    if (!(s >= 1.0 / 64 && s <= 64)) {
        if (current)
            pango_context_set_matrix(pangoContext, nullptr);
        fontMatrix = Matrix::identity;
        glyphScale = 1;
    } else {
        // Only the uniform scale goes into the context, not rotation or skew. A transform with
        // font scale 2 shapes for twice the size and sets glyphScale to 0.5, which fontMatrix uses
        // to bring the glyphs back to user units.
        PangoMatrix scale = PANGO_MATRIX_INIT;
        pango_matrix_scale(&scale, s, s);
        if (!current || current->xx != scale.xx || current->xy != scale.xy || current->yx != scale.yx ||
            current->yy != scale.yy || current->x0 != scale.x0 || current->y0 != scale.y0)
            pango_context_set_matrix(pangoContext, &scale);
        glyphScale = static_cast<float>(1.0 / s);
        fontMatrix = Matrix(glyphScale, 0, 0, glyphScale, 0, 0);
    }
    PangoDirection dir = direction == TextRunParams::DirectionRTL ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR;
    if (pango_context_get_base_dir(pangoContext) != dir)
        pango_context_set_base_dir(pangoContext, dir);
    // Old boxes go now because layoutOf makes missing layouts in the current context, which must
    // be the one their runs were shaped in.
    clearBoxes();
    return true;
}

namespace {

// The first rectangle replaces the box. Uniting it with a zero box would pull the origin into the
// bounds of text placed elsewhere.
void extend(TextLayout::Rect& box, float l, float t, float r, float b, bool first)
{
    if (first) {
        box = TextLayout::Rect{l, t, r, b};
        return;
    }
    box.minX = std::min(box.minX, l);
    box.minY = std::min(box.minY, t);
    box.maxX = std::max(box.maxX, r);
    box.maxY = std::max(box.maxY, b);
}

// True when [start, end) holds a character that ends a line or paragraph for Pango: LF, VT, FF,
// CR, NEL (U+0085), LINE SEPARATOR and PARAGRAPH SEPARATOR (U+2028, U+2029).
bool holdsMandatoryBreak(const std::string& text, size_t start, size_t end)
{
    // The bounds checks keep the look ahead inside the range, so a character cut off by end does
    // not count.
    for (size_t i = start; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x0A && c <= 0x0D)
            return true;
        if (c == 0xC2 && i + 1 < end && static_cast<unsigned char>(text[i + 1]) == 0x85)
            return true;
        if (c == 0xE2 && i + 2 < end && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return true;
    }
    return false;
}

// Start and end follow the direction while left and right are fixed: AnchorEnd gives right
// alignment in left to right text and left alignment in right to left text.
PangoAlignment alignmentForAnchor(TextRunParams::TextAnchor anchor, bool rtl)
{
    switch (anchor) {
    case TextRunParams::AnchorMiddle:
        return PANGO_ALIGN_CENTER;
    case TextRunParams::AnchorLeft:
        return PANGO_ALIGN_LEFT;
    case TextRunParams::AnchorRight:
        return PANGO_ALIGN_RIGHT;
    case TextRunParams::AnchorEnd:
        return rtl ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT;
    default:
        return rtl ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
    }
}

} // namespace

// A null line has no runs and gives false and zero for all four results.
void TextLayout::getSynthesized(PangoLayoutLine* line, size_t offset, bool& oblique, bool& bold, float& underlineDepth,
                                float& overlineHeight) const
{
    getSynthesizedRuns(line ? line->runs : nullptr, offset, oblique, bold, underlineDepth, overlineHeight);
}

// Reports what the ink extents leave out: emboldening, slant and the reach of decoration lines.
// The runs are in visual order, and offset is added to their item offsets to get positions in the
// whole text.
void TextLayout::getSynthesizedRuns(GSList* runs, size_t offset, bool& oblique, bool& bold, float& underlineDepth,
                                    float& overlineHeight) const
{
    oblique = bold = false;
    underlineDepth = overlineHeight = 0;
    for (GSList* l = runs; l; l = l->next) {
        auto* run = static_cast<PangoGlyphItem*>(l->data);
        const RunFont* font = runFont(run->item->analysis.font);
        if (!font->pattern)
            continue;
        if (font->synth & 1)
            bold = true;
        // Only the last run's slant is asked about, because the callers use it to widen the right
        // edge of the line.
        if (!l->next && (font->synth & 2))
            oblique = true;
        PangoGlyphString* glyphs = run->glyphs;
        if (!glyphs || glyphs->num_glyphs <= 0)
            continue;
        // In right to left runs the cluster positions descend, so the lower one is found with min
        // rather than taken from the first glyph.
        int c0 = glyphs->log_clusters[0], c1 = glyphs->log_clusters[glyphs->num_glyphs - 1];
        size_t base = offset + static_cast<size_t>(run->item->offset);
        size_t from = base + static_cast<size_t>(std::min(c0, c1));
        size_t to = base + static_cast<size_t>(std::max(c0, c1));
        if (!font->pixelSizeFound)
            continue;
        double p = font->pixelSize;
        // Starts from the paint run in force at from, which may begin before the glyph run does.
        auto it = paintRuns.upper_bound(from);
        if (it != paintRuns.begin())
            --it;
        for (; it != paintRuns.end() && (it->first <= from || it->first < to); ++it) {
            // pixelSize is at device scale and glyphScale takes it back to user units: a pixel
            // size of 40 with a glyphScale of 0.5 puts the underline's reach at 0.175 × 20 = 3.5
            // below the baseline.
            if (it->second.decoration == Properties::TextDecorationUnderline)
                underlineDepth = std::max(underlineDepth, static_cast<float>(0.175 * glyphScale * p));
            else if (it->second.decoration == Properties::TextDecorationOverline)
                overlineHeight = std::max(overlineHeight, static_cast<float>(0.875 * glyphScale * p));
        }
    }
}

// Decides whether a range can be shaped without a PangoLayout and gives its font; null sends the
// caller to the layout. The pointer leads into fontRuns, so it holds only until the runs change.
// Line feeds are accepted for areas, not for single lines.
const Properties::FontParams* TextLayout::plainChunkFont(size_t start, size_t end, bool lineFeeds) const
{
    if (start >= end || end > text.size())
        return nullptr;
    auto it = fontRuns.upper_bound(start);
    // A run that starts inside the range means a second font. With runs at 0 and 5, the range 5 to
    // 8 passes and 3 to 8 does not.
    if (it == fontRuns.begin() || (it != fontRuns.end() && it->first < end))
        return nullptr;
    const FontParams& f = std::prev(it)->second;
    if (f.variant == 1)
        return nullptr;
    for (size_t i = start; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && !(lineFeeds && c == '\n')) || c == 0x7F)
            return nullptr; // tabs and controls: the layout shapes them its own way
        // C1 controls (NEL among them) and the soft hyphen.
        if (c == 0xC2 && i + 1 < end) {
            // After 0xC2, values below 0xA0 are the C1 controls and 0xAD is the soft hyphen. The
            // no-break space, 0xA0, passes.
            unsigned char d = static_cast<unsigned char>(text[i + 1]);
            if (d < 0xA0 || d == 0xAD)
                return nullptr;
        }
        // LINE and PARAGRAPH SEPARATOR.
        if (c == 0xE2 && i + 2 < end && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return nullptr;
    }
    return &f;
}

// The list belongs to the cache. Callers must not release it, and it holds until a call with
// another font replaces it.
PangoAttrList* TextLayout::fontAttributes(const FontParams& f) const
{
    FontCache& cache = fontCache();
    if (cache.attributes && !cache.attributesParams.checkChanges(f))
        return cache.attributes;
    PangoAttrList* list = pango_attr_list_new();
    if (!list)
        return nullptr;
    // The layout's font description as attributes: the context's description gives the rest
    // (normal stretch, no gravity), as it does for a layout's own.
    std::string families = f.family.unparse();
    PangoAttribute* attrs[4] = {
        pango_attr_family_new(families.c_str()),
        pango_attr_style_new(pangoStyleOf(f.style)),
        pango_attr_weight_new(static_cast<PangoWeight>(f.weight)),
        pango_attr_size_new_absolute(std::max(0, toPangoUnits(f.size))),
    };
    for (PangoAttribute* a : attrs) {
        // Covering the whole text whatever its length lets one list serve chunks of any size.
        a->start_index = 0;
        a->end_index = PANGO_ATTR_INDEX_TO_TEXT_END;
        pango_attr_list_insert(list, a);
    }
    if (cache.attributes)
        pango_attr_list_unref(cache.attributes);
    cache.attributes = list;
    cache.attributesParams = f;
    return list;
}

// Does a layout's itemizing, reordering and shaping for one chunk and leaves the runs with the
// box, which frees them. False means the attributes could not be made and the box has no runs.
bool TextLayout::shapePlainChunk(size_t start, size_t end, const FontParams& font, Box& box, PangoRectangle& ink,
                                 PangoRectangle& logical)
{
    // Pango sees the chunk as a text of its own, so item offsets count from start. shapeLine
    // passes chunkStart to getSynthesizedRuns for that reason.
    const char* chunk = text.data() + start;
    int length = static_cast<int>(std::min<size_t>(end - start, G_MAXINT));
    PangoAttrList* attrs = fontAttributes(font);
    if (!attrs)
        return false;
    // The layout's paragraph direction: its first strong character's, else the context's. The
    // call is deprecated but is the one the layout itself makes for an automatic direction.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    PangoDirection dir = pango_find_base_dir(chunk, length);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (dir == PANGO_DIRECTION_NEUTRAL)
        dir = pango_context_get_base_dir(pangoContext);
    GList* items = pango_itemize_with_base_dir(pangoContext, dir, chunk, 0, length, attrs, nullptr);
    GList* visual = pango_reorder_items(items);
    g_list_free(items); // the items themselves are in visual
    GSList* runs = nullptr;
    for (GList* l = visual; l; l = l->next) {
        auto* item = static_cast<PangoItem*>(l->data);
        PangoGlyphString* glyphs = pango_glyph_string_new();
        pango_shape_item(item, chunk, length, nullptr, glyphs, PANGO_SHAPE_NONE);
        // The slice allocator is needed because pango_glyph_item_free gives the item back to it;
        // zeroing clears the fields not set below.
        PangoGlyphItem* run = g_slice_new0(PangoGlyphItem);
        run->item = item;
        run->glyphs = glyphs;
        runs = g_slist_prepend(runs, run);
    }
    g_list_free(visual);
    box.runs = g_slist_reverse(runs);
    runsExtents(box.runs, ink, logical);
    return true;
}

// Places the runs one after another along xPos and unites their extents, in Pango units. Two runs
// with logical widths of 10240 and 5120 make a logical width of 15360, which is 15 user units. No
// runs give zero rectangles.
void TextLayout::runsExtents(GSList* runs, PangoRectangle& ink, PangoRectangle& logical)
{
    ink = PangoRectangle{};
    logical = PangoRectangle{};
    // Sums in 64 bits, each result held to Pango's int: a huge font or spacing makes extents
    // whose sums pass the int range.
    auto held = [](int64_t v) {
        return static_cast<int>(
            std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    int64_t xPos = 0;
    for (GSList* r = runs; r; r = r->next) {
        auto* run = static_cast<PangoGlyphItem*>(r->data);
        // The line's extents as Pango sums its runs'.
        PangoRectangle runInk, runLogical;
        pango_glyph_string_extents(run->glyphs, run->item->analysis.font, &runInk, &runLogical);
        // `into` grown to hold `run` placed at xPos.
        auto unite = [xPos, &held](PangoRectangle& into, const PangoRectangle& run) {
            // The new left edge waits in p until the width is known, since the right edge is
            // worked out from the old x.
            int64_t p = std::min<int64_t>(into.x, xPos + run.x);
            into.width = held(std::max<int64_t>(int64_t(into.x) + into.width, xPos + run.x + run.width) - p);
            into.x = held(p);
            p = std::min(into.y, run.y);
            into.height = held(std::max<int64_t>(int64_t(into.y) + into.height, int64_t(run.y) + run.height) - p);
            into.y = held(p);
        };
        // A run without ink, such as a space, must not stretch the ink box, but it still moves
        // xPos for the runs after it.
        if (ink.width == 0 || ink.height == 0) {
            ink = runInk;
            ink.x = held(ink.x + xPos);
        } else if (runInk.width != 0 && runInk.height != 0) {
            unite(ink, runInk);
        }
        unite(logical, runLogical);
        xPos += runLogical.width;
    }
}

// Makes the PangoLayout of a directly shaped box when a query first needs it. The box keeps it, so
// later queries reuse it and the box releases it. The text and font runs must still be those that
// were shaped. A null result makes the queries skip the box.
PangoLayout* TextLayout::layoutOf(const Box& box) const
{
    if (box.layout || (!box.runs && box.plainLines.empty()) || !pangoContext)
        return box.layout;
    // As shapeLine and shapeArea make a box's layout; the context is still the one the runs were
    // shaped in.
    if (box.area) {
        box.layout = newAreaLayout(box);
        return box.layout;
    }
    bool failed = false;
    box.layout = newChunkLayout(box.start, box.end, box.alignment, failed);
    return box.layout;
}

// The returned reference is the caller's. Everything here comes from the fields shapeArea set in
// the box, so a layout made later for a query is set up like one made while shaping.
PangoLayout* TextLayout::newAreaLayout(const Box& box) const
{
    PangoLayout* layout = pango_layout_new(pangoContext);
    if (!layout)
        return nullptr;
    pango_layout_set_auto_dir(layout, TRUE);
    pango_layout_set_single_paragraph_mode(layout, FALSE);
    // A negative width means no limit, and the layout then breaks lines at line ends in the text
    // alone.
    if (box.wrapWidth >= 0)
        pango_layout_set_width(layout, box.wrapWidth);
    if (box.justify)
        pango_layout_set_justify(layout, TRUE);
    else
        pango_layout_set_alignment(layout, static_cast<PangoAlignment>(box.alignment));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, text.data(), static_cast<int>(std::min<size_t>(text.size(), G_MAXINT)));
    if (!setFonts(layout, 0, static_cast<size_t>(-1))) {
        g_object_unref(layout);
        return nullptr;
    }
    return layout;
}

// Null has two causes, which fontsFailed tells apart: shapeLine stops altogether when the fonts
// failed but passes over the chunk when just the layout could not be made.
PangoLayout* TextLayout::newChunkLayout(size_t start, size_t end, int alignment, bool& fontsFailed) const
{
    fontsFailed = false;
    PangoLayout* layout = pango_layout_new(pangoContext);
    if (!layout)
        return nullptr;
    pango_layout_set_auto_dir(layout, TRUE);
    // One line whatever the text holds. Single-paragraph mode costs Pango an attribute pass, so
    // it is asked for only where a character could break the line.
    if (holdsMandatoryBreak(text, start, end))
        pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_alignment(layout, static_cast<PangoAlignment>(alignment));
    pango_layout_set_text(layout, text.data() + start, static_cast<int>(end - start));
    if (!setFonts(layout, start, end)) {
        g_object_unref(layout);
        fontsFailed = true;
        return nullptr;
    }
    return layout;
}

// Tries the kept shaping before shaping anew. The cheap parameters and the coordinate lists are
// compared here, the text, fonts and scale in reuseShaped.
void TextLayout::analyseAndShapeLine(FontDB& fonts, const Matrix& transform, TextAnchor anchor, Direction direction,
                                     const CoordList& xs, const CoordList& ys, const CoordList& rotates)
{
    if (m_pShaped && !m_pShaped->area && m_pShaped->direction == direction && m_pShaped->anchor == anchor &&
        sameList(xs, m_pShaped->xs) && sameList(ys, m_pShaped->ys) && sameList(rotates, m_pShaped->rotates)) {
        // The layout's own boxes are dropped first: either the kept ones take their place or
        // shapeLine builds new ones.
        boxes.clear();
        if (reuseShaped(*m_pShaped, transform))
            return;
    }
    releaseKeptLayouts();
    shapeLine(fonts, transform, anchor, direction, xs, ys, rotates);
    // Comes after shapeLine, which drops a record that is not stored and produces the results to
    // be kept.
    Shaped& k = keepShaped();
    k.area = false;
    k.direction = direction;
    k.anchor = anchor;
    copyList(xs, k.xs);
    copyList(ys, k.ys);
    copyList(rotates, k.rotates);
}

// Cuts the text into chunks, one for each given position, and appends a box for each while growing
// the ink and logical bounds.
void TextLayout::shapeLine(FontDB& fonts, const Matrix& transform, TextAnchor anchor, Direction direction,
                           const CoordList& xs, const CoordList& ys, const CoordList& rotates)
{
    if (!setUpShaping(fonts, transform, direction))
        return;
    bool rtl = direction == TextRunParams::DirectionRTL;
    // The longer of the x and y lists sets the number of chunks, at least one; rotations add none.
    // Each chunk but the last is one character and the last takes the rest: "abc" with x values 10
    // and 20 gives "a" at 10 and "bc" at 20.
    uint64_t n = std::max<uint64_t>(1, std::max(xs.count(), ys.count()));
    float curX = 0, curY = 0, curRotate = 0, pen = 0;
    size_t pos = 0;
    bool first = true;
    // Chunks past the end of the text are empty: they share one layout (x lists may be huge).
    PangoLayout* emptyLayout = nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        size_t chunkStart = pos, chunkEnd;
        if (i + 1 < n) {
            chunkEnd = pos;
            if (chunkEnd < text.size()) {
                ++chunkEnd;
                // Steps over UTF-8 continuation bytes, so a chunk does not end inside a character.
                while (chunkEnd < text.size() && (static_cast<unsigned char>(text[chunkEnd]) & 0xC0) == 0x80)
                    ++chunkEnd;
            }
        } else {
            chunkEnd = text.size();
        }
        pos = chunkEnd;
        // An x of its own places the chunk there; a y alone continues from the pen of the chunk
        // before. A y that runs out leaves the last one in force, as does a rotation.
        if (i < xs.count()) {
            curX = xs[i];
            if (i < ys.count())
                curY = ys[i];
        } else if (i < ys.count()) {
            curX = pen;
            curY = ys[i];
        }
        if (i < rotates.count())
            curRotate = rotates[i];

        // The first chunk is excepted, so an empty text still gets one box with a layout of its
        // own.
        bool empty = chunkStart == chunkEnd && chunkStart == text.size() && i > 0;
        PangoLayout* layout = nullptr;
        Box box;
        box.alignment = alignmentForAnchor(anchor, rtl);
        PangoRectangle ink{}, logical{};
        bool shaped = false; // a line with extents in ink and logical
        GSList* runs = nullptr;
        if (const FontParams* plain = empty ? nullptr : plainChunkFont(chunkStart, chunkEnd)) {
            // No layout: Pango's layout would add its break analysis and line building to the
            // same items and glyphs.
            if (!shapePlainChunk(chunkStart, chunkEnd, *plain, box, ink, logical))
                break;
            shaped = true;
            runs = box.runs;
        } else if (empty && emptyLayout) {
            // Each box releases its layout, so each one sharing it needs its own reference.
            layout = static_cast<PangoLayout*>(g_object_ref(emptyLayout));
        } else {
            bool failed = false;
            layout = newChunkLayout(chunkStart, chunkEnd, box.alignment, failed);
            if (failed)
                break;
            if (!layout)
                continue;
            // Held without a reference of its own: the box that owns this layout stays in boxes
            // for the rest of the loop.
            if (empty)
                emptyLayout = layout;
        }

        if (layout) {
            PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
            if (line) {
                shaped = true;
                runs = line->runs;
                // An empty chunk has no extents of its own (Pango would give it the font's height).
                if (line->length > 0)
                    pango_layout_line_get_extents(line, &ink, &logical);
            }
        }
        float x = curX;
        if (shaped) {
            // Pango counts 1024 units to one user unit. A negative y lies above the baseline.
            float ix = ink.x / 1024.f, iy = ink.y / 1024.f, iw = ink.width / 1024.f, ih = ink.height / 1024.f;
            float lx = logical.x / 1024.f, ly = logical.y / 1024.f, lw = logical.width / 1024.f,
                  lh = logical.height / 1024.f;
            float advance = lx + lw;
            // With curX 100 and an advance of 30, a start anchor in left to right text puts x at
            // 100 and the pen at 130, the middle anchor puts x at 85, and an end anchor puts both
            // x and the pen at 70.
            if (anchor == TextRunParams::AnchorMiddle) {
                pen = curX;
                x = curX - advance / 2;
            } else if (anchor == TextRunParams::AnchorRight || (anchor == TextRunParams::AnchorEnd && !rtl) ||
                       (anchor == TextRunParams::AnchorStart && rtl)) {
                x = curX - advance;
                pen = x;
            } else {
                x = curX;
                pen = curX + advance;
            }
            curX = x;
            bool oblique, bold;
            float under, over;
            getSynthesizedRuns(runs, chunkStart, oblique, bold, under, over);
            float l = x + ix, r = l + iw, t = curY + iy, b = t + ih;
            // Rotated glyphs are not measured; the box grows by multiples of its height instead.
            // With an ink height of 10 it gains 15 at the left and bottom and 5 at the right and
            // top. A NaN rotation is treated as rotated.
            bool rotated = curRotate != 0 || std::isnan(curRotate);
            if (rotated) {
                l -= 1.5f * ih;
                r += 0.5f * ih;
                t -= 0.5f * ih;
                b += 1.5f * ih;
            } else if (oblique && iy < 0) {
                // The synthetic slant leans the top of the glyphs to the right, by a fifth of
                // their height above the baseline.
                r += 0.2f * -iy;
            }
            // Emboldening thickens the strokes, so the ink grows by an eighth of its height on
            // every side.
            if (bold) {
                l -= ih / 8;
                r += ih / 8;
                t -= ih / 8;
                b += ih / 8;
            }
            // Decoration lines are measured from the baseline, and extend the box only if they
            // reach past the glyphs.
            if (under > 0)
                b = std::max(b, curY + under);
            if (over > 0)
                t = std::min(t, curY - over);
            extend(inkBox, l, t, r, b, first);
            float ll = x + lx, lr = ll + lw, lt = curY + ly, lb = lt + lh;
            if (rotated) {
                ll -= 1.5f * lh;
                lr += 0.5f * lh;
                lt -= 0.5f * lh;
                lb += 1.5f * lh;
            }
            extend(logicalBox, ll, lt, lr, lb, first);
        } else {
            // Nothing was shaped, so the bounds take in just the chunk's position.
            extend(inkBox, x, curY, x, curY, first);
            extend(logicalBox, x, curY, x, curY, first);
        }
        first = false;
        // The box takes over the reference and releases it in clear.
        box.layout = layout;
        box.start = chunkStart;
        box.end = chunkEnd;
        box.x = x;
        box.y = curY;
        box.rotate = curRotate;
        // The queries look at no more lines than this list holds, so the box needs one entry for
        // its single line.
        box.lines.push_back(Box::XY{});
        boxes.push_back(std::move(box));
    }
}

// The font run in force at a byte offset gives the size; the fallback is for an offset with no run
// at or before it.
float TextLayout::fontSizeAt(size_t offset, float fallback) const
{
    auto it = fontRuns.upper_bound(offset);
    if (it == fontRuns.begin())
        return fallback;
    return std::prev(it)->second.size;
}

// The area counterpart of the line version, with the same order: compare, try the kept boxes,
// shape, record. Width and height are compared so that NaN matches NaN.
void TextLayout::analyseAndShapeArea(FontDB& fonts, const Matrix& transform, float width, float height, TextAlign align,
                                     DisplayAlign displayAlign, Direction direction)
{
    if (m_pShaped && m_pShaped->area && m_pShaped->direction == direction && sameFloat(m_pShaped->width, width) &&
        sameFloat(m_pShaped->height, height) && m_pShaped->align == align && m_pShaped->displayAlign == displayAlign) {
        boxes.clear();
        if (reuseShaped(*m_pShaped, transform))
            return;
    }
    releaseKeptLayouts();
    shapeArea(fonts, transform, width, height, align, displayAlign, direction);
    Shaped& k = keepShaped();
    k.area = true;
    k.direction = direction;
    k.width = width;
    k.height = height;
    k.align = align;
    k.displayAlign = displayAlign;
}

// Breaks the text into lines, stacks them from the top until the height is used up, then shifts
// the stack for the vertical alignment. All lines go into one box.
void TextLayout::shapeArea(FontDB& fonts, const Matrix& transform, float width, float height, TextAlign align,
                           DisplayAlign displayAlign, Direction direction)
{
    if (!setUpShaping(fonts, transform, direction))
        return;
    overflow = false;
    bool rtl = direction == TextRunParams::DirectionRTL;
    Box box;
    box.area = true;
    box.start = 0;
    box.end = text.size();
    // A negative or NaN width becomes -1, meaning no wrapping and, further down, no horizontal
    // offset.
    box.wrapWidth = width >= 0 ? toPangoUnits(width) : -1;
    switch (align) {
    case TextRunParams::AlignJustify:
        box.justify = true;
        box.alignment = PANGO_ALIGN_LEFT;
        break;
    case TextRunParams::AlignCenter:
        box.alignment = PANGO_ALIGN_CENTER;
        break;
    case TextRunParams::AlignLeft:
        box.alignment = PANGO_ALIGN_LEFT;
        break;
    case TextRunParams::AlignRight:
        box.alignment = PANGO_ALIGN_RIGHT;
        break;
    case TextRunParams::AlignEnd:
        box.alignment = rtl ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT;
        break;
    default:
        box.alignment = rtl ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
        break;
    }
    // One font and nothing the layout treats specially: lines filled from one shaping. Else, or
    // where that cannot follow the layout, the layout itself.
    bool plain = false;
    // Justified text goes to the layout, which stretches its lines. An empty text does too, since
    // plainChunkFont refuses an empty range.
    if (!box.justify && text.size() <= static_cast<size_t>(G_MAXINT))
        if (const FontParams* f = plainChunkFont(0, text.size(), true))
            plain = shapePlainArea(*f, box);
    if (!plain) {
        box.layout = newAreaLayout(box);
        if (!box.layout)
            return;
    }

    float bottom = 0;
    bool first = true;
    GSList* layoutLines = plain ? nullptr : pango_layout_get_lines_readonly(box.layout);
    // One loop places the lines from either source, reading the same values from each, so line
    // height, alignment and overflow follow one set of rules.
    for (size_t lineNo = 0;; ++lineNo) {
        GSList* lineRuns = nullptr;
        size_t lineStart = 0, lineEnd = 0;
        bool lineRTL = false;
        PangoRectangle ink{}, logical{};
        if (plain) {
            if (lineNo >= box.plainLines.size())
                break;
            const Box::PlainLine& pl = box.plainLines[lineNo];
            lineRuns = pl.runs;
            lineStart = pl.start;
            lineEnd = pl.start + pl.length;
            lineRTL = pl.rtl;
            if (pl.length > 0)
                runsExtents(lineRuns, ink, logical);
        } else {
            if (!layoutLines)
                break;
            auto* line = static_cast<PangoLayoutLine*>(layoutLines->data);
            layoutLines = layoutLines->next;
            if (!line)
                continue;
            // An empty line keeps zero extents, so it adds no width, but it still takes up its
            // line height below.
            if (line->length > 0)
                pango_layout_line_get_extents(line, &ink, &logical);
            lineRuns = line->runs;
            lineStart = static_cast<size_t>(line->start_index);
            lineEnd = lineStart + static_cast<size_t>(std::max(0, line->length));
            lineRTL = line->resolved_dir == PANGO_DIRECTION_RTL;
        }

        // Line height: the greatest increment in force over the line, else 1.1 × the largest font.
        float m = -1;
        bool haveIncrement = false;
        // With increments of 20 from byte 0 and 30 from byte 6, a line over bytes 4 to 10 starts
        // from the run at 0 and also meets the one at 6, so its height is 30.
        if (!lineIncrements.empty()) {
            auto it = lineIncrements.upper_bound(lineStart);
            if (it == lineIncrements.begin()) {
                m = it->second;
                haveIncrement = true;
            } else {
                --it;
                size_t k0 = it->first;
                for (; it != lineIncrements.end() && it->first < lineEnd; ++it) {
                    if (it->first < k0)
                        continue;
                    m = haveIncrement ? std::max(m, it->second) : it->second;
                    haveIncrement = true;
                }
            }
        }
        // A negative or NaN increment asks for the automatic height: with a largest font size of
        // 20 that is 22. Where no font run applies, 12 is used.
        if (!haveIncrement || !(m >= 0)) {
            float size = fontSizeAt(lineStart, 12);
            for (GSList* r = lineRuns; r; r = r->next) {
                auto* run = static_cast<PangoGlyphItem*>(r->data);
                size = std::max(size, fontSizeAt(static_cast<size_t>(run->item->offset), 12));
            }
            m = 1.1f * size;
        }

        bool oblique, bold;
        float under, over;
        // The offset is 0 because an area's runs count from the start of the whole text.
        getSynthesizedRuns(lineRuns, 0, oblique, bold, under, over);
        float ix = ink.x / 1024.f, iy = ink.y / 1024.f, iw = ink.width / 1024.f, ih = ink.height / 1024.f;
        float lx = logical.x / 1024.f, lw = logical.width / 1024.f;
        // The horizontal start is worked out here from the line's own direction. With a width of
        // 100 and an advance of 60, a centred line starts at 20 and a right-aligned one at 40. A
        // line wider than the area gets -1, which makes the queries pass over it.
        float o = 0;
        if (width >= 0) {
            float advance = lx + lw;
            if (advance > width) {
                o = -1;
            } else {
                float rest = width - advance;
                if (align == TextRunParams::AlignCenter)
                    o = rest / 2;
                else if (align == TextRunParams::AlignRight)
                    o = rest;
                else if (align == TextRunParams::AlignEnd && !lineRTL)
                    o = rest;
                else if (align == TextRunParams::AlignStart && lineRTL)
                    o = rest;
            }
        }
        // The line's bottom, which also serves as its baseline: the ink extents are added to it
        // directly.
        float u = bottom + m;
        // A 128th of the height is allowed as tolerance, so a height of 128 accepts a bottom up to
        // 129. The first line beyond that sets overflow and ends the loop, leaving it and those
        // after it without a place.
        if (height >= 0 && u > height + height / 128) {
            overflow = true;
            break;
        }
        float left = o + ix, right = left + iw, top = u + iy, low = top + ih;
        if (oblique && iy < 0)
            right += 0.2f * -iy;
        if (bold) {
            left -= ih / 8;
            right += ih / 8;
            top -= ih / 8;
            low += ih / 8;
        }
        if (under > 0)
            low = std::max(low, u + under);
        if (over > 0)
            top = std::min(top, u - over);
        extend(inkBox, left, top, right, low, first);
        extend(logicalBox, o + lx, bottom, o + lx + lw, u, first);
        first = false;
        // The baseline and bottom start out equal, and the vertical shift below moves them
        // together.
        box.lines.push_back(Box::XY{o, u, u});
        bottom = u;
    }
    // No line was placed, so extend never ran, and the bounds could still hold an earlier
    // shaping's values.
    if (first) {
        inkBox = Rect{};
        logicalBox = Rect{};
    }
    // The shift needs the height of all placed lines, so it comes last. With a height of 100 and
    // lines ending at 40, centring moves them down by 30 and aligning after by 60. Lines that
    // reach past the height within the tolerance are not moved up.
    if (height >= 0) {
        float d = height - bottom;
        float shift = displayAlign == TextRunParams::DisplayCenter  ? d / 2
                      : displayAlign == TextRunParams::DisplayAfter ? d
                                                                    : 0;
        if (shift > 0) {
            for (Box::XY& xy : box.lines) {
                xy.y += shift;
                xy.bottom += shift;
            }
            inkBox.minY += shift;
            inkBox.maxY += shift;
            logicalBox.minY += shift;
            logicalBox.maxY += shift;
        }
    }
    boxes.push_back(std::move(box));
}

// The translation is left out, as moving text needs no new shaping. The negated comparisons make a
// NaN in either matrix count as different.
bool TextLayout::layoutNotApplicable(const Matrix& m) const
{
    return !(m.a == layoutMatrix.a) || !(m.b == layoutMatrix.b) || !(m.c == layoutMatrix.c) || !(m.d == layoutMatrix.d);
}

// ---------------------------------------------------------------------------------------------
// Queries

long TextLayout::markToByte(int mark) const
{
    // Marks count characters while Pango counts bytes. A negative mark, or one that converts to a
    // place outside the text, gives -1.
    if (mark < 0)
        return -1;
    long b = internal::charsToBytes(text, mark);
    if (b < 0 || static_cast<size_t>(b) > text.size())
        return -1;
    return b;
}

// Passes a failed conversion on as -1.
int TextLayout::charsToIndex(int chars) const
{
    long b = internal::charsToBytes(text, chars);
    return b < 0 ? -1 : static_cast<int>(b);
}

// The way back from bytes to characters; a negative index stays -1.
int TextLayout::indexToChars(int index) const
{
    if (index < 0)
        return -1;
    return static_cast<int>(internal::bytesToChars(text, static_cast<size_t>(index)));
}

// index works in both directions. On entry, a character offset that is a line's start selects that
// line, and -1 has the line chosen by y; on success it holds the character found. Without a match
// it is left as it was.
bool TextLayout::getAtCursor(float x, float y, int& index) const
{
    if (glyphScale == 0)
        return false;
    long target = markToByte(index);
    for (const Box& box : boxes) {
        PangoLayout* layout = layoutOf(box);
        if (!layout)
            continue;
        int lineNo = 0;
        // Lines beyond the placed ones, cut off by overflow, are not searched.
        int placed = static_cast<int>(box.lines.count());
        int lastPlaced = -1;
        // Finds the last line with a valid x, which takes the points below all lines.
        for (int i = 0; i < placed; ++i)
            if (box.lines[i].x >= 0)
                lastPlaced = i;
        for (GSList* l = pango_layout_get_lines_readonly(layout); l && lineNo < placed; l = l->next, ++lineNo) {
            auto* line = static_cast<PangoLayoutLine*>(l->data);
            const Box::XY& xy = box.lines[lineNo];
            if (!line || xy.x < 0)
                continue;
            // With line bottoms at 20 and 40, a y of 25 picks the second line and a y of 90 the
            // last placed one.
            bool match = target >= 0 ? static_cast<long>(line->start_index) == target
                                     : (lineNo == lastPlaced || xy.bottom > y - box.y);
            if (!match)
                continue;
            int px = internal::truncateCoordinate(static_cast<double>(x) - xy.x - box.x) * 1024;
            int byteIndex = 0, trailing = 0;
            pango_layout_line_x_to_index(line, px, &byteIndex, &trailing);
            // Pango's index counts from the box's own text, so the box's start is added before the
            // change to characters.
            long result = static_cast<long>(byteIndex) + trailing + static_cast<long>(box.start);
            if (result < 0)
                index = -1;
            else
                index = static_cast<int>(internal::bytesToChars(text, static_cast<size_t>(result)));
            return true;
        }
    }
    return false;
}

// Finds the line holding a character and gives the x of its leading edge. False means that no
// shaping or no matching line was there, and x is then untouched.
bool TextLayout::getAtPos(int index, float& x) const
{
    if (glyphScale == 0)
        return false;
    long c = markToByte(index);
    for (size_t b = 0; b < boxes.size(); ++b) {
        const Box& box = boxes[b];
        PangoLayout* layout = layoutOf(box);
        if (!layout)
            continue;
        int lineNo = 0;
        int placed = static_cast<int>(box.lines.count());
        for (GSList* l = pango_layout_get_lines_readonly(layout); l && lineNo < placed; l = l->next, ++lineNo) {
            auto* line = static_cast<PangoLayoutLine*>(l->data);
            const Box::XY& xy = box.lines[lineNo];
            if (!line || xy.x < 0)
                continue;
            // A line ends where the next one starts, in this box or the next; the very last has no
            // end. With lines starting at 0 and 6, position 6 is not before the first line's end,
            // so it belongs to the second line.
            bool unbounded = false;
            long end = 0;
            if (l->next && l->next->data) {
                end = static_cast<long>(static_cast<PangoLayoutLine*>(l->next->data)->start_index) +
                      static_cast<long>(box.start);
            } else if (b + 1 < boxes.size()) {
                end = static_cast<long>(boxes[b + 1].start);
            } else {
                unbounded = true;
            }
            if (!unbounded && !(end > c))
                continue;
            int px = 0;
            // Back to the box's own byte count, held to the range Pango's int index can take.
            long rel = c - static_cast<long>(box.start);
            pango_layout_line_index_to_x(line, static_cast<int>(std::max(0L, std::min<long>(rel, G_MAXINT))), FALSE,
                                         &px);
            x = box.x + xy.x + px / 1024.f;
            return true;
        }
    }
    return false;
}

} // namespace svg
