// svg::TextLayout: the text engine of text elements, labels and canvas text: styled UTF-8 runs
// and forced breaks, shaped with Pango as one line of chunks or a wrapped area, with hit tests,
// caret and selection marks and painting through a paint context. One thread; not copyable.
// Positions inside are byte offsets into the text; marks and the character arguments of the
// queries count characters.
#pragma once

#include "device/svglib/dom/LazyMap.h"
#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/dom/TextRunSink.h"
#include "device/svglib/dom/Vector.h"
#include "device/svglib/style/Properties.h"
#include "device/svglib/text/TextRunParams.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoLayoutLine PangoLayoutLine;
typedef struct _PangoAttrList PangoAttrList;
typedef struct _PangoFont PangoFont;
typedef struct _PangoRectangle PangoRectangle;
typedef struct _FcPattern FcPattern;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _GSList GSList;

namespace svg {

class FontDB;
class PaintCtx;

class TextLayout : public TextRunSink {
public:
    using FontParams = Properties::FontParams;
    using PaintParams = Properties::PaintParams;
    using TextDecoration = Properties::TextDecoration;
    using TextAnchor = TextRunParams::TextAnchor;
    using TextAlign = TextRunParams::TextAlign;
    using DisplayAlign = TextRunParams::DisplayAlign;
    using Direction = TextRunParams::Direction;
    // Absolute x, y or rotate values of a text element, in list order.
    using CoordList = vector_base<float>;
    using ClipRegion = vector<Region>;

    struct Rect {
        float minX = 0, minY = 0, maxX = 0, maxY = 0;
    };

    struct TextPaintParams {
        TextDecoration decoration = Properties::TextDecorationNone;
        PaintParams paint;           // the glyphs
        PaintParams decorationPaint; // the decoration lines
    };

    struct Box {
        struct XY {
            float x = 0;      // line offset in the box; negative: neither painted nor hit
            float y = 0;      // baseline offset in the box
            float bottom = 0; // lower limit of the line for pointer hits
        };

        Box() = default;
        Box(const Box& other);
        Box& operator=(const Box& other);
        Box(Box&& other) noexcept;
        Box& operator=(Box&& other) noexcept;
        ~Box();
        // Releases the layout reference.
        void clear();

        // A line of a plain area shaped without a layout: its runs and its byte range in the box.
        struct PlainLine {
            GSList* runs = nullptr; // PangoGlyphItem*, visual order, owned
            size_t start = 0, length = 0;
            bool rtl = false; // the paragraph's resolved direction
        };

        // One reference owned. A plain chunk of a line, or a plain area, is shaped without a
        // layout (runs, plainLines below); its layout is made on the first query that needs one
        // (layoutOf).
        mutable PangoLayout* layout = nullptr;
        GSList* runs = nullptr;            // PangoGlyphItem*, visual order, owned; only without a layout from shaping
        std::vector<PlainLine> plainLines; // an area's lines, only without a layout from shaping
        int alignment = 0;                 // PangoAlignment of the chunk's or area's layout
        bool area = false;                 // a wrapped area's box (one box, every line)
        bool justify = false;              // an area's layout justifies
        int wrapWidth = -1;                // an area's width in Pango units (negative: no wrapping)
        size_t start = 0, end = 0;         // byte range of the box's text
        float x = 0, y = 0;
        float rotate = 0;
        svg::vector<XY> lines;
    };

    TextLayout();
    ~TextLayout() override;
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    // Building the text. Text that is not valid UTF-8 (or holds NUL) is stored with U+FFFD in
    // place of each bad sequence.
    void clear();
    void clearBoxes();
    // clear, and forget the last shaping kept for reuse (below): the layouts' memory goes.
    void clearAndForget();
    void addText(const std::string& run, const FontParams& font, const PaintParams& paint, float lineIncrement,
                 TextDecoration decoration, const PaintParams& decorationPaint) override;
    // The character data's white-space state is collapseSpace.
    bool& whiteSpaceCarry() override { return collapseSpace; }
    void addBreak(const FontParams& font, float lineIncrement);

    // Laying out, on the font map of the font database. Both replace every box and both
    // bounding boxes; when no Pango context can be made nothing changes.
    void analyseAndShapeLine(FontDB& fonts, const Matrix& transform, TextAnchor anchor, Direction direction,
                             const CoordList& x, const CoordList& y, const CoordList& rotate);
    // A negative width means no wrapping width, a negative height no height limit.
    void analyseAndShapeArea(FontDB& fonts, const Matrix& transform, float width, float height, TextAlign align,
                             DisplayAlign displayAlign, Direction direction);
    // True when the linear part of m differs from the last layout's (NaN differs).
    bool layoutNotApplicable(const Matrix& m) const;

    // Queries; false before the first layout and after clear.
    bool getAtCursor(float x, float y, int& index) const;
    bool getAtPos(int index, float& x) const;
    // Character count to byte offset and back, bounded by the text: -1 for a negative argument
    // or a count past the end; a byte offset past the end counts every character.
    int charsToIndex(int chars) const;
    int indexToChars(int index) const;
    void getSynthesized(PangoLayoutLine* line, size_t offset, bool& oblique, bool& bold, float& underlineDepth,
                        float& overlineHeight) const;
    // The box's Pango layout, made now for a box shaped without one (null when Pango fails).
    PangoLayout* layoutOf(const Box& box) const;
    // Attributes for [start, end) of the text, indexes relative to start; end (size_t)-1 means
    // to the end. The caller owns the list.
    PangoAttrList* pangoAttributesForFontParams(size_t start, size_t end) const;
    // Gives the layout of [start, end) its fonts: one font description when one font run covers
    // the range, else the attribute list above. False when Pango could not allocate.
    bool setFonts(PangoLayout* layout, size_t start, size_t end) const;

    // Marks, in characters (-1 none).
    void setMarks(int caret, int other)
    {
        caretMark = caret;
        otherMark = other;
    }
    bool cursorChanged() const { return caretMark != paintedCaretMark || otherMark != paintedOtherMark; }

    // Painting: every glyph run through setFont and the glyph slot, with highlight, caret and
    // decorations. Updates the painted marks only.
    void render(PaintCtx& ctx, FontDB& fonts, bool showCaret, const Matrix& transform, float opacity,
                const ClipRegion& clip, float dx, float dy);
    void updatePaintRange(size_t position, std::map<size_t, TextPaintParams>::const_iterator& it, size_t& rangeStart,
                          size_t& rangeEnd) const;

    // State read by producers, painters and tests. Once shaped, the text and its runs change only
    // through clear, addText and addBreak (the kept shaping takes them over at clear).
    bool collapseSpace = false;
    std::string text;
    Rect inkBox;
    Rect logicalBox;
    bool overflow = false;
    PangoContext* pangoContext = nullptr;
    // Made at the first text added: most texts of a large document are never laid out.
    LazyMap<size_t, FontParams> fontRuns;
    LazyMap<size_t, TextPaintParams> paintRuns;
    LazyMap<size_t, float> lineIncrements;
    std::vector<Box> boxes;
    float glyphScale = 0;
    Matrix layoutMatrix;
    Matrix fontMatrix;
    int caretMark = -1, paintedCaretMark = -1, otherMark = -1, paintedOtherMark = -1;

private:
    // The inputs and results of the last shaping. A layout asked to shape the same text with the
    // same fonts, decorations and parameters again (after clear and the same addText calls, as
    // an element does when anything about it changed) takes the kept Pango layouts and results
    // instead of shaping anew.
    struct Shaped;
    bool reuseShaped(const Shaped& inputs, const Matrix& transform);
    // The kept record, made ready to take this shaping's inputs and results.
    Shaped& keepShaped();
    void forgetUnstoredShaping();
    void releaseKeptLayouts();
    std::unique_ptr<Shaped> m_pShaped;
    void shapeLine(FontDB& fonts, const Matrix& transform, TextAnchor anchor, Direction direction, const CoordList& x,
                   const CoordList& y, const CoordList& rotate);
    void shapeArea(FontDB& fonts, const Matrix& transform, float width, float height, TextAlign align,
                   DisplayAlign displayAlign, Direction direction);

    bool setUpShaping(FontDB& fonts, const Matrix& transform, Direction direction);

    // A glyph run's font as shaping and painting read it from the font's pattern. The last one is
    // kept while the same Pango font comes again with the same font matrix: the runs of one font
    // read the pattern once.
    struct RunFont {
        PangoFont* font = nullptr; // one reference owned
        Matrix fontMatrix;
        FcPattern* pattern = nullptr; // the font's (null: not a fontconfig font); the font owns it
        int synth = 0;                // bit 0 synthesized bold, bit 1 synthesized oblique
        bool pixelSizeFound = false;
        double pixelSize = 0;   // with the fix-up factor
        bool paintable = false; // file, index and pixel size found
        std::string file;
        int index = 0;
        int loadFlags = 0; // FreeType's
    };
    // What shaping and painting keep between calls, made when a text is first shaped: most texts
    // of a large document are never laid out (or are copies in a parse cache).
    struct FontCache {
        RunFont runFont;
        // The font description of the last single-font range, kept while the font stays the
        // same (labels and paragraphs in one font make it once).
        PangoFontDescription* description = nullptr;
        FontParams descriptionParams;
        // The same font as attributes over the whole text, for itemizing a plain chunk.
        PangoAttrList* attributes = nullptr;
        FontParams attributesParams;
    };
    FontCache& fontCache() const
    {
        if (!m_pFontCache)
            m_pFontCache = std::make_unique<FontCache>();
        return *m_pFontCache;
    }
    mutable std::unique_ptr<FontCache> m_pFontCache;
    PangoAttrList* fontAttributes(const FontParams& font) const;
    // A chunk that shapes as its layout would without one: one font (not small capitals), no
    // control, break or soft-hyphen character (line feeds allowed with lineFeeds: an area's
    // paragraphs).
    const FontParams* plainChunkFont(size_t start, size_t end, bool lineFeeds = false) const;
    // Itemizes, orders and shapes [start, end) into box.runs, with the line's extents as
    // pango_layout_line_get_extents gives them. False when Pango could not.
    bool shapePlainChunk(size_t start, size_t end, const FontParams& font, Box& box, PangoRectangle& ink,
                         PangoRectangle& logical);
    // A line chunk's own layout (null when Pango fails; fontsFailed when setting its fonts did).
    PangoLayout* newChunkLayout(size_t start, size_t end, int alignment, bool& fontsFailed) const;
    // The wrapped layout of the whole text as an area box asks for it (null when Pango fails).
    PangoLayout* newAreaLayout(const Box& box) const;
    // Lays out a plain area (one font, no break, control or soft-hyphen character, not justified)
    // into box.plainLines with one shaping of each item, breaking lines as the area's layout
    // would. False, with the box unchanged, where that cannot be shown to give the layout's own
    // lines (a word broken inside, a split that shaping may not allow, Pango failing): the
    // caller then makes the layout.
    bool shapePlainArea(const FontParams& font, Box& box);
    // The extents of a line of runs as pango_layout_line_get_extents sums them.
    static void runsExtents(GSList* runs, PangoRectangle& ink, PangoRectangle& logical);
    void getSynthesizedRuns(GSList* runs, size_t offset, bool& oblique, bool& bold, float& underlineDepth,
                            float& overlineHeight) const;
    // The glyph slots painting fills, kept between runs and paintings.
    struct GlyphScratch;
    struct GlyphScratchDeleter {
        void operator()(GlyphScratch* scratch) const;
    };
    std::unique_ptr<GlyphScratch, GlyphScratchDeleter> m_pGlyphScratch;
    const RunFont* runFont(PangoFont* font) const; // never null
    void releaseRunFont() const;
    // Byte offset of a character number, -1 when negative or past the text.
    long markToByte(int mark) const;
    float fontSizeAt(size_t offset, float fallback) const;
    void paintDecoration(PaintCtx& ctx, const Matrix& transform, const ClipRegion& clip, TextDecoration kind,
                         const PaintParams& paint, float opacity, float y, float fs, float x0, float x1) const;
};

} // namespace svg
