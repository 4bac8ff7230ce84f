// A plain wrapped area of svg::TextLayout laid out on one shaping: each item is shaped once and
// split at the line breaks the area's Pango layout would choose, where shaping the two sides
// apart cannot give other glyphs. The layout shapes the pieces of a broken item again; the
// split keeps the glyphs of the whole item's shaping instead.
#include "device/svglib/text/TextLayout.h"

#include "device/svglib/text/internal/TextLimits.h"

#include <hb-ot.h>
#include <hb.h>
#include <pango/pango.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace svg {

namespace {

// ---------------------------------------------------------------------------------------------
// Where a face's shaping lets a line split without shaping again

// A split after a glyph that none of the substitution or positioning lookups a run's shaping
// applies reads or writes gives the glyphs the two sides shaped apart give: no lookup can span
// it. Per face, one record for each script, language and direction shaped: `touched` holds
// every glyph those lookups name; `none` is set where the tables hold what that set cannot
// describe.
struct SplitSafety {
    hb_script_t script;
    hb_language_t language;
    hb_direction_t direction;
    bool none = false;
    hb_set_t* touched = nullptr;
};

struct FaceSplitSafety {
    std::mutex lock; // faces are shared by the threads laying text out
    std::vector<SplitSafety> plans;
    ~FaceSplitSafety()
    {
        for (SplitSafety& s : plans)
            hb_set_destroy(s.touched);
    }
};

hb_user_data_key_t g_splitSafetyKey;

void destroySplitSafety(void* data)
{
    delete static_cast<FaceSplitSafety*>(data);
}

class TableReader {
public:
    TableReader(hb_face_t* face, hb_tag_t tag) : m_pBlob(hb_face_reference_table(face, tag))
    {
        m_pData = hb_blob_get_data(m_pBlob, &m_uLength);
    }
    ~TableReader() { hb_blob_destroy(m_pBlob); }
    TableReader(const TableReader&) = delete;
    TableReader& operator=(const TableReader&) = delete;
    bool empty() const { return m_uLength == 0; }
    bool ok() const { return m_bOk; }
    unsigned u16(unsigned at)
    {
        // A read past the table, or past a bound on the reads (a table whose counts would
        // walk it for minutes), makes the table unreadable.
        if (!m_pData || at > m_uLength || m_uLength - at < 2 || ++m_uReads > kMaxReads) {
            m_bOk = false;
            return 0;
        }
        return static_cast<unsigned>(static_cast<uint8_t>(m_pData[at])) << 8 | static_cast<uint8_t>(m_pData[at + 1]);
    }
    unsigned u32(unsigned at) { return u16(at) << 16 | u16(at + 2); }

private:
    hb_blob_t* m_pBlob;
    static constexpr unsigned kMaxReads = 1u << 22;
    const char* m_pData = nullptr;
    unsigned m_uLength = 0;
    unsigned m_uReads = 0;
    bool m_bOk = true;
};

// Whether a class-based contextual subtable has a rule matching class 0 past its first glyph:
// class 0 is every glyph its class definition does not list, which no collected set holds.
bool matchesUnlistedClass(TableReader& t, unsigned sub, bool chained)
{
    unsigned setCount = t.u16(sub + (chained ? 10 : 6));
    unsigned sets = sub + (chained ? 12 : 8);
    for (unsigned i = 0; i < setCount && t.ok(); ++i) {
        unsigned setOffset = t.u16(sets + 2 * i);
        if (setOffset == 0)
            continue;
        unsigned set = sub + setOffset;
        unsigned rules = t.u16(set);
        for (unsigned r = 0; r < rules && t.ok(); ++r) {
            unsigned rule = set + t.u16(set + 2 + 2 * r);
            // The sequences: backtrack, input less its first glyph, lookahead (only input
            // without chaining).
            unsigned at = rule;
            for (int seq = 0; seq < (chained ? 3 : 1) && t.ok(); ++seq) {
                unsigned count = t.u16(at);
                if (!chained) {
                    at += 4; // glyph count, then the lookup count
                    count = count > 0 ? count - 1 : 0;
                } else {
                    at += 2;
                    if (seq == 1)
                        count = count > 0 ? count - 1 : 0;
                }
                for (unsigned k = 0; k < count && t.ok(); ++k)
                    if (t.u16(at + 2 * k) == 0)
                        return true;
                at += 2 * count;
            }
        }
    }
    return !t.ok();
}

// Lookups the collected glyph sets do not describe whole: one that skips base glyphs (it may
// match across a glyph it never names) and class-based contextual subtables (a class-0 position
// there matches glyphs no class lists).
bool hasOpaqueLookups(hb_face_t* face, hb_tag_t tag, const hb_set_t* lookups)
{
    const bool gsub = tag == HB_OT_TAG_GSUB;
    TableReader t(face, tag);
    if (t.empty())
        return false;
    unsigned list = t.u16(8);
    unsigned count = t.u16(list);
    for (hb_codepoint_t i = HB_SET_VALUE_INVALID; hb_set_next(lookups, &i) && t.ok();) {
        if (i >= count)
            return true;
        unsigned lookup = list + t.u16(list + 2 + 2 * i);
        unsigned type = t.u16(lookup), flag = t.u16(lookup + 2), subtables = t.u16(lookup + 4);
        if (flag & 0x2)
            return true;
        for (unsigned j = 0; j < subtables && t.ok(); ++j) {
            unsigned sub = lookup + t.u16(lookup + 6 + 2 * j);
            unsigned subType = type;
            if (type == (gsub ? 7u : 9u)) { // extension: the real subtable further on
                subType = t.u16(sub + 2);
                sub += t.u32(sub + 4);
            }
            bool context = gsub ? subType == 5 : subType == 7;
            bool chained = gsub ? subType == 6 : subType == 8;
            if ((context || chained) && t.u16(sub) == 2 && matchesUnlistedClass(t, sub, chained))
                return true;
        }
    }
    return !t.ok();
}

// The glyphs of the legacy kerning table's pairs; false where the table is not the plain pair
// list.
bool addKerningPairs(hb_face_t* face, hb_set_t* touched)
{
    TableReader t(face, HB_TAG('k', 'e', 'r', 'n'));
    if (t.empty())
        return true;
    if (t.u16(0) != 0)
        return false; // the other layout of the table
    unsigned count = t.u16(2);
    unsigned at = 4;
    for (unsigned i = 0; i < count && t.ok(); ++i) {
        unsigned length = t.u16(at + 2), coverage = t.u16(at + 4);
        if ((coverage >> 8) != 0 || length < 14)
            return false;
        unsigned pairs = t.u16(at + 6);
        for (unsigned p = 0; p < pairs && t.ok(); ++p) {
            hb_set_add(touched, t.u16(at + 14 + 6 * p));
            hb_set_add(touched, t.u16(at + 16 + 6 * p));
        }
        at += length;
    }
    return t.ok();
}

SplitSafety makeSplitSafety(hb_face_t* face, const hb_segment_properties_t& props, PangoFont* font)
{
    SplitSafety safety{props.script, props.language, props.direction, false, hb_set_create()};
    const hb_tag_t aat[] = {HB_TAG('m', 'o', 'r', 'x'), HB_TAG('m', 'o', 'r', 't'), HB_TAG('k', 'e', 'r', 'x')};
    for (hb_tag_t tag : aat) {
        hb_blob_t* blob = hb_face_reference_table(face, tag);
        if (hb_blob_get_length(blob) > 0)
            safety.none = true;
        hb_blob_destroy(blob);
    }
    // The lookups of the features the run is shaped with: the shaper's own and the font's.
    hb_feature_t features[32];
    guint featureCount = 0;
    pango_font_get_features(font, features, G_N_ELEMENTS(features), &featureCount);
    hb_shape_plan_t* plan = hb_shape_plan_create_cached(face, &props, features, featureCount, nullptr);
    const hb_tag_t tables[] = {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS};
    for (hb_tag_t tag : tables) {
        hb_set_t* lookups = hb_set_create();
        hb_ot_shape_plan_collect_lookups(plan, tag, lookups);
        if (!hb_set_allocation_successful(lookups) || hasOpaqueLookups(face, tag, lookups))
            safety.none = true;
        for (hb_codepoint_t i = HB_SET_VALUE_INVALID; !safety.none && hb_set_next(lookups, &i);)
            hb_ot_layout_lookup_collect_glyphs(face, tag, i, safety.touched, safety.touched, safety.touched,
                                               safety.touched);
        hb_set_destroy(lookups);
    }
    hb_shape_plan_destroy(plan);
    if (!safety.none && !addKerningPairs(face, safety.touched))
        safety.none = true;
    if (!hb_set_allocation_successful(safety.touched))
        safety.none = true;
    return safety;
}

// Whether glyph `left` of `face`, shaped with `props` in `font`, is one no lookup names.
bool untouched(hb_face_t* face, const hb_segment_properties_t& props, PangoFont* font, hb_codepoint_t left)
{
    auto* known = static_cast<FaceSplitSafety*>(hb_face_get_user_data(face, &g_splitSafetyKey));
    if (!known) {
        auto* made = new FaceSplitSafety;
        if (!hb_face_set_user_data(face, &g_splitSafetyKey, made, destroySplitSafety, false))
            delete made; // another thread's came first (or the face is immutable)
        known = static_cast<FaceSplitSafety*>(hb_face_get_user_data(face, &g_splitSafetyKey));
        if (!known)
            return false;
    }
    std::lock_guard<std::mutex> hold(known->lock);
    for (const SplitSafety& s : known->plans)
        if (s.script == props.script && s.language == props.language && s.direction == props.direction)
            return !s.none && !hb_set_has(s.touched, left);
    if (known->plans.size() >= internal::kMaxSplitPlansPerFace)
        return false;
    known->plans.push_back(makeSplitSafety(face, props, font));
    const SplitSafety& s = known->plans.back();
    return !s.none && !hb_set_has(s.touched, left);
}

// The glyphs of a part of an item not yet placed on a line: a range of the whole item's
// glyph string, in logical order (index j of the part's characters' order), clusters relative
// to the part. Parts are cut from the front without moving the glyphs behind them.
struct GlyphView {
    PangoGlyphString* g; // the whole item's
    int first, count;    // the part's glyphs in g
    int byteBase;        // bytes of the item before the part
    bool rtl;
    int physical(int j) const { return rtl ? first + count - 1 - j : first + j; }
    int cluster(int j) const { return g->log_clusters[physical(j)] - byteBase; }
    int total; // the part's width, kept as glyphs leave the front
    int width() const { return total; }
    // The first `n` glyphs in logical order as a string of their own, clusters relative to the
    // part's start; they leave the view.
    PangoGlyphString* takeFront(int n)
    {
        PangoGlyphString* out = pango_glyph_string_new();
        pango_glyph_string_set_size(out, n);
        int from = rtl ? first + count - n : first;
        for (int i = 0; i < n; ++i) {
            out->glyphs[i] = g->glyphs[from + i];
            out->log_clusters[i] = g->log_clusters[from + i] - byteBase;
            total -= out->glyphs[i].geometry.width;
        }
        if (!rtl)
            first += n;
        count -= n;
        return out;
    }
};

// Whether the part may be split before byte `at` of the part, the character before starting at
// byte `before`, with each side's glyphs those of the whole item's shaping.
bool splitIsSafe(const PangoItem* item, const GlyphView& lg, int before, int at, const char* text)
{
    if (lg.count < 2 || !item->analysis.font)
        return false;
    // The shaper works in the script's own direction: a run against it is reordered first.
    bool rtl = (item->analysis.level & 1) != 0;
    hb_script_t script =
        hb_script_from_iso15924_tag(g_unicode_script_to_iso15924(static_cast<GUnicodeScript>(item->analysis.script)));
    if ((hb_script_get_horizontal_direction(script) == HB_DIRECTION_RTL) != rtl)
        return false;
    if (lg.rtl != rtl)
        return false;
    const PangoGlyphString* g = lg.g;
    // The first glyph of the cluster at `at`: clusters rise in logical order.
    int lo = 0, hi = lg.count;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (lg.cluster(mid) < at)
            lo = mid + 1;
        else
            hi = mid;
    }
    int j = lo;
    // One glyph for the one character before, and a cluster starting at `at`.
    if (j < 1 || j >= lg.count || lg.cluster(j) != at || lg.cluster(j - 1) != before ||
        (j >= 2 && lg.cluster(j - 2) == before))
        return false;
    PangoGlyph left = g->glyphs[lg.physical(j - 1)].glyph, right = g->glyphs[lg.physical(j)].glyph;
    if (left == PANGO_GLYPH_EMPTY || (left & PANGO_GLYPH_UNKNOWN_FLAG) || right == PANGO_GLYPH_EMPTY ||
        (right & PANGO_GLYPH_UNKNOWN_FLAG))
        return false;
    GUnicodeType after = g_unichar_type(g_utf8_get_char(text + item->offset + at));
    if (after == G_UNICODE_NON_SPACING_MARK || after == G_UNICODE_SPACING_MARK || after == G_UNICODE_ENCLOSING_MARK)
        return false;
    hb_font_t* font = pango_font_get_hb_font(item->analysis.font);
    if (!font)
        return false;
    hb_face_t* face = hb_font_get_face(font);
    hb_segment_properties_t props = HB_SEGMENT_PROPERTIES_DEFAULT;
    props.direction = rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR;
    props.script = script;
    props.language = hb_language_from_string(pango_language_to_string(item->analysis.language), -1);
    if (!untouched(face, props, item->analysis.font, left))
        return false;
    hb_ot_layout_glyph_class_t leftClass = hb_ot_layout_get_glyph_class(face, left);
    return (leftClass == HB_OT_LAYOUT_GLYPH_CLASS_UNCLASSIFIED || leftClass == HB_OT_LAYOUT_GLYPH_CLASS_BASE_GLYPH) &&
           hb_ot_layout_get_glyph_class(face, right) != HB_OT_LAYOUT_GLYPH_CLASS_MARK;
}

void freeGlyphItem(gpointer run)
{
    pango_glyph_item_free(static_cast<PangoGlyphItem*>(run));
}

// The line filling of the area's layout (word wrapping; a word broken inside is not followed
// here). Positions are characters of the text.
class LineFiller {
public:
    LineFiller(const char* text, const std::vector<PangoLogAttr>& attrs, const std::vector<int>& logWidths, int width)
        : m_pText(text), m_oAttrs(attrs), m_oLogWidths(logWidths), m_iWidth(width)
    {
    }
    ~LineFiller()
    {
        for (Part& p : m_oParts) {
            if (p.item)
                pango_item_free(p.item);
            if (p.view.g)
                pango_glyph_string_free(p.view.g);
        }
        for (PangoGlyphItem* r : m_oLine)
            pango_glyph_item_free(r);
        for (TextLayout::Box::PlainLine& l : m_oLines)
            g_slist_free_full(l.runs, freeGlyphItem);
    }
    LineFiller(const LineFiller&) = delete;
    LineFiller& operator=(const LineFiller&) = delete;

    // Takes the shaped item, in logical order.
    void add(PangoItem* item, PangoGlyphString* glyphs, int firstChar)
    {
        int64_t extent = 0, total = 0;
        for (int i = 0; i < glyphs->num_glyphs; ++i) {
            extent += std::abs(static_cast<int64_t>(glyphs->glyphs[i].geometry.width));
            total += glyphs->glyphs[i].geometry.width;
        }
        m_bTooWide = m_bTooWide || extent > kMaxSum;
        m_oParts.push_back(Part{item,
                                GlyphView{glyphs, 0, glyphs->num_glyphs, 0, (item->analysis.level & 1) != 0,
                                          m_bTooWide ? 0 : static_cast<int>(total)},
                                firstChar});
    }
    // Starts a paragraph at byte `startByte`; the items added next are its own.
    void startParagraph(size_t startByte, PangoDirection dir)
    {
        m_oParagraphs.push_back(Paragraph{m_oParts.size(), startByte, dir});
    }
    // Fills every line; false where the layout would do what this does not follow.
    bool fill();
    std::vector<TextLayout::Box::PlainLine> takeLines() { return std::exchange(m_oLines, {}); }

private:
    enum class Result { AllFit, EmptyFit, SomeFit, Unsure };
    struct Paragraph {
        size_t firstPart;
        size_t startByte;
        PangoDirection dir;
    };
    struct Part {
        PangoItem* item; // the part's, owned until placed on a line
        GlyphView view;  // its string owned until the item's last part is placed
        int firstChar;
    };

    bool canBreakAt(int offset) const
    {
        return offset == static_cast<int>(m_oAttrs.size()) - 1 || m_oAttrs[static_cast<size_t>(offset)].is_line_break;
    }
    Result process(Part& part, bool lastItem);
    void finishLine(bool wrapped, int nextChar, PangoDirection baseDir);

    const char* m_pText;
    const std::vector<PangoLogAttr>& m_oAttrs;
    const std::vector<int>& m_oLogWidths;
    int m_iWidth;
    int m_iRemaining = 0;
    std::vector<Part> m_oParts;
    std::vector<Paragraph> m_oParagraphs;
    size_t m_uNext = 0;                   // the first part not placed whole
    std::vector<PangoGlyphItem*> m_oLine; // the line's runs so far, logical order, owned
    std::vector<TextLayout::Box::PlainLine> m_oLines;
    PangoFont* m_pMetricsFont = nullptr; // the font whose safety margin is known
    int m_iSafeDistance = 0;
    // Widths, margins and their sums stay within this, so that no sum of two leaves an int; a
    // paragraph past it (a font millions of pixels high) keeps its layout.
    static constexpr int64_t kMaxSum = int64_t{1} << 29;
    bool m_bTooWide = false;
};

TextLayout::Box::PlainLine lineOf(std::vector<PangoGlyphItem*>& logical, PangoDirection baseDir)
{
    TextLayout::Box::PlainLine line;
    line.rtl = baseDir == PANGO_DIRECTION_RTL;
    if (logical.empty())
        return line;
    line.start = static_cast<size_t>(logical.front()->item->offset);
    for (PangoGlyphItem* r : logical)
        line.length += static_cast<size_t>(r->item->length);
    // Visual order as the layout reorders a line: unchanged when every level is even, reversed
    // when every level is odd, else by the bidi levels.
    guint8 levelOr = 0, levelAnd = 1;
    for (PangoGlyphItem* r : logical) {
        levelOr |= r->item->analysis.level;
        levelAnd &= r->item->analysis.level;
    }
    GSList* runs = nullptr;
    if ((levelOr & 1) == 0) {
        for (auto it = logical.rbegin(); it != logical.rend(); ++it)
            runs = g_slist_prepend(runs, *it);
    } else if ((levelAnd & 1) == 1) {
        for (PangoGlyphItem* r : logical)
            runs = g_slist_prepend(runs, r);
    } else {
        GList* items = nullptr;
        for (auto it = logical.rbegin(); it != logical.rend(); ++it)
            items = g_list_prepend(items, (*it)->item);
        GList* visual = pango_reorder_items(items);
        g_list_free(items);
        for (GList* v = g_list_last(visual); v; v = v->prev)
            for (PangoGlyphItem* r : logical)
                if (r->item == v->data) {
                    runs = g_slist_prepend(runs, r);
                    break;
                }
        g_list_free(visual);
    }
    logical.clear();
    line.runs = runs;
    return line;
}

void LineFiller::finishLine(bool wrapped, int nextChar, PangoDirection baseDir)
{
    // A line broken after white space: its last white character takes no width.
    if (wrapped && !m_oLine.empty() && nextChar > 0 && m_oAttrs[static_cast<size_t>(nextChar - 1)].is_white) {
        PangoGlyphItem* last = m_oLine.back();
        PangoGlyphString* g = last->glyphs;
        bool rtl = (last->item->analysis.level & 1) != 0;
        int glyph = rtl ? 0 : g->num_glyphs - 1;
        if (g->num_glyphs >= 1 && g->glyphs[glyph].glyph != PANGO_GET_UNKNOWN_GLYPH(0x2028) &&
            !(g->num_glyphs >= 2 && g->log_clusters[glyph] == g->log_clusters[glyph + (rtl ? 1 : -1)])) {
            g->glyphs[glyph].geometry.width = 0;
            g->glyphs[glyph].glyph = PANGO_GLYPH_EMPTY;
        }
    }
    m_oLines.push_back(lineOf(m_oLine, baseDir));
}

LineFiller::Result LineFiller::process(Part& part, bool lastItem)
{
    PangoItem* item = part.item;
    const int n = item->num_chars, s = part.firstChar;
    const int width = part.view.width();
    auto place = [&]() {
        PangoGlyphItem* run = g_slice_new0(PangoGlyphItem);
        run->item = std::exchange(part.item, nullptr);
        if (part.view.first == 0 && part.view.count == part.view.g->num_glyphs && part.view.byteBase == 0) {
            run->glyphs = std::exchange(part.view.g, nullptr); // the item whole
        } else {
            run->glyphs = part.view.takeFront(part.view.count);
            pango_glyph_string_free(std::exchange(part.view.g, nullptr));
        }
        m_oLine.push_back(run);
        return Result::AllFit;
    };
    if (m_iRemaining < 0) // no wrapping
        return place();
    // The width a break at k adds: a hyphen, or less the white space it follows.
    auto extraAt = [&](int k, bool& unsure) {
        const PangoLogAttr& a = m_oAttrs[static_cast<size_t>(s + k)];
        // A break that adds a hyphen or takes the character before: not followed here. Where
        // it is no break, a hyphen's width leaves the scan's bound as it is.
        if ((a.break_inserts_hyphen || a.break_removes_preceding) && (canBreakAt(s + k) || a.break_removes_preceding)) {
            unsure = true;
            return 0;
        }
        if (a.break_inserts_hyphen)
            return 0;
        if (k > 0 && m_oAttrs[static_cast<size_t>(s + k - 1)].is_white)
            return -m_oLogWidths[static_cast<size_t>(s + k - 1)];
        return 0;
    };
    bool unsure = false;
    int extra = canBreakAt(s + n) ? extraAt(n, unsure) : 0;
    if (unsure)
        return Result::Unsure;
    if (width + extra <= m_iRemaining || (n == 1 && m_oLine.empty())) {
        m_iRemaining = std::max(0, m_iRemaining - width);
        return place();
    }
    if (item->analysis.font != m_pMetricsFont) {
        PangoFontMetrics* metrics = pango_font_get_metrics(item->analysis.font, item->analysis.language);
        int64_t safe = static_cast<int64_t>(pango_font_metrics_get_approximate_char_width(metrics)) * 3;
        pango_font_metrics_unref(metrics);
        if (safe > kMaxSum || safe < -kMaxSum)
            return Result::Unsure;
        m_iSafeDistance = static_cast<int>(safe);
        m_pMetricsFont = item->analysis.font;
    }
    const int safe = m_iSafeDistance;
    // Byte offset in the item of character k, walked forward with k.
    int byteAt = 0, byteChar = 0;
    auto byteOf = [&](int k) {
        while (byteChar < k) {
            byteAt = static_cast<int>(g_utf8_next_char(m_pText + item->offset + byteAt) - (m_pText + item->offset));
            ++byteChar;
        }
        return byteAt;
    };
    int prevByte = 0; // of character k - 1 while scanning
    int breakNum = n, breakWidth = width, breakExtra = extra;
    int w = 0;
    for (int k = 0; k < n + 1; ++k) {
        int ex = extraAt(k, unsure);
        if (unsure)
            return Result::Unsure;
        if (std::min(w + ex, w) > m_iRemaining + safe && breakNum < n)
            break;
        if (canBreakAt(s + k) && (k > 0 || !m_oLine.empty())) {
            if (k == 0 || w + ex < m_iRemaining - safe) {
                breakNum = k;
                breakWidth = w;
                breakExtra = ex;
            } else {
                // The layout shapes [0, k) anew to measure it: the split's width where it is safe.
                if (k < n && !splitIsSafe(item, part.view, prevByte, byteOf(k), m_pText))
                    return Result::Unsure;
                int measured = w;
                int ex2 = 0;
                if (k > 0 && (k < n || !lastItem) && m_oAttrs[static_cast<size_t>(s + k - 1)].is_white)
                    ex2 = -m_oLogWidths[static_cast<size_t>(s + k - 1)];
                if (breakNum == n || measured + ex2 <= m_iRemaining || measured + ex2 < breakWidth + breakExtra) {
                    breakNum = k;
                    breakWidth = measured;
                    breakExtra = ex2;
                }
            }
        }
        if (k < n) {
            w += m_oLogWidths[static_cast<size_t>(s + k)];
            prevByte = byteOf(k);
        }
    }
    // Nothing fits: the layout breaks inside a word or backs up to an earlier item.
    if (breakWidth + breakExtra > m_iRemaining)
        return Result::Unsure;
    m_iRemaining = std::max(0, m_iRemaining - (breakWidth + breakExtra));
    if (breakNum == n)
        return place();
    if (breakNum == 0)
        return Result::EmptyFit;
    byteAt = 0;
    byteChar = 0;
    int before = byteOf(breakNum - 1);
    int at = byteOf(breakNum);
    if (!splitIsSafe(item, part.view, before, at, m_pText))
        return Result::Unsure;
    // The glyphs of the characters before `at`: those of the clusters before it.
    int glyphs = 0;
    while (glyphs < part.view.count && part.view.cluster(glyphs) < at)
        ++glyphs;
    PangoGlyphItem* head = g_slice_new0(PangoGlyphItem);
    head->item = pango_item_split(part.item, at, breakNum);
    head->glyphs = part.view.takeFront(glyphs);
    part.view.byteBase += at;
    m_oLine.push_back(head);
    part.firstChar += breakNum;
    return Result::SomeFit;
}

bool LineFiller::fill()
{
    if (m_bTooWide || m_iWidth > kMaxSum * 2)
        return false;
    for (size_t p = 0; p < m_oParagraphs.size(); ++p) {
        const Paragraph& para = m_oParagraphs[p];
        size_t end = p + 1 < m_oParagraphs.size() ? m_oParagraphs[p + 1].firstPart : m_oParts.size();
        if (para.firstPart == end) { // an empty paragraph: one empty line
            TextLayout::Box::PlainLine empty;
            empty.start = para.startByte;
            empty.rtl = para.dir == PANGO_DIRECTION_RTL;
            m_oLines.push_back(empty);
            continue;
        }
        m_uNext = para.firstPart;
        while (m_uNext < end) {
            m_iRemaining = m_iWidth;
            bool wrapped = false;
            while (m_uNext < end) {
                Part& part = m_oParts[m_uNext];
                Result r = process(part, m_uNext + 1 == end);
                if (r == Result::Unsure)
                    return false;
                if (r == Result::AllFit) {
                    ++m_uNext;
                    continue;
                }
                wrapped = true;
                break;
            }
            finishLine(wrapped, m_uNext < end ? m_oParts[m_uNext].firstChar : 0, para.dir);
        }
    }
    return true;
}

} // namespace

bool TextLayout::shapePlainArea(const FontParams& font, Box& box)
{
    const char* t = text.data();
    int length = static_cast<int>(text.size());
    if (length == 0)
        return false;
    PangoAttrList* attrs = fontAttributes(font);
    if (!attrs)
        return false;
    int chars = static_cast<int>(g_utf8_strlen(t, length));
    std::vector<PangoLogAttr> logAttrs(static_cast<size_t>(chars) + 1);
    std::vector<int> logWidths(static_cast<size_t>(chars));
    LineFiller filler(t, logAttrs, logWidths, box.wrapWidth);
    // Paragraph directions as the layout finds them (see shapePlainChunk): a paragraph without
    // a strong character takes the one before it, the first the text's or the context's.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    PangoDirection prevDir = pango_find_base_dir(t, length);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (prevDir == PANGO_DIRECTION_NEUTRAL)
        prevDir = pango_context_get_base_dir(pangoContext);
    int start = 0, startChar = 0;
    for (;;) {
        // Paragraphs end at line feeds, the only paragraph separator a plain area holds.
        const char* lf = static_cast<const char*>(std::memchr(t + start, '\n', static_cast<size_t>(length - start)));
        int end = lf ? static_cast<int>(lf - t) : length;
        int delimiter = lf ? 1 : 0;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        PangoDirection dir = pango_find_base_dir(t + start, end - start);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (dir == PANGO_DIRECTION_NEUTRAL)
            dir = prevDir;
        else
            prevDir = dir;
        filler.startParagraph(static_cast<size_t>(start), dir);
        GList* items = end > start
                           ? pango_itemize_with_base_dir(pangoContext, dir, t, start, end - start, attrs, nullptr)
                           : nullptr;
        // The break analysis as the layout makes it: the default rules over the paragraph and its
        // delimiter, tailored item by item.
        int paraChars = static_cast<int>(g_utf8_strlen(t + start, end + delimiter - start));
        pango_default_break(t + start, end + delimiter - start, nullptr, logAttrs.data() + startChar, paraChars + 1);
        int offset = startChar;
        for (GList* l = items; l; l = l->next) {
            auto* item = static_cast<PangoItem*>(l->data);
            pango_tailor_break(t + item->offset, item->length, &item->analysis, item->offset, logAttrs.data() + offset,
                               item->num_chars + 1);
            offset += item->num_chars;
        }
        offset = startChar;
        for (GList* l = items; l; l = l->next) {
            auto* item = static_cast<PangoItem*>(l->data);
            PangoGlyphString* glyphs = pango_glyph_string_new();
            pango_shape_item(item, t, length, logAttrs.data() + offset, glyphs, PANGO_SHAPE_NONE);
            PangoGlyphItem whole{item, glyphs, 0, 0, 0};
            pango_glyph_item_get_logical_widths(&whole, t, logWidths.data() + offset);
            filler.add(item, glyphs, offset);
            offset += item->num_chars;
        }
        g_list_free(items); // the filler owns the items now
        if (!lf)
            break;
        start = end + delimiter;
        startChar += paraChars;
    }
    if (!filler.fill())
        return false;
    box.plainLines = filler.takeLines();
    return true;
}

} // namespace svg
