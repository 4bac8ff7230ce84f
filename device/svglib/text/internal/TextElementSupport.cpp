/*
 * Turns a text element's content into the text and paint runs of its layout, and supplies the
 * helpers that decide later whether that layout can be kept. fillLayout() walks the content once
 * and keeps directional controls balanced around it. When only a single colour changes,
 * recolourRuns() rewrites the paints and leaves the text alone. caretStep() works out the blink
 * phase and reports when a repaint is due. The remaining functions are stateless helpers for
 * fonts, hit coordinates, decoration values and number lists.
 */
#include "device/svglib/text/internal/TextElementSupport.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/style/Properties.h"
#include "device/svglib/text/TBreak.h"
#include "device/svglib/text/TSpan.h"
#include "device/svglib/text/TextEditable.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace svg::internal {

namespace {

constexpr const char* kPopDirectional = "\xE2\x80\xAC"; // U+202C
constexpr int kBidiOverride = 2;
constexpr int64_t kBlinkPeriod = 1000000000;
// Compared with <=, so ticks 0 to 499999999 are visible: exactly half of the period.
constexpr int64_t kVisibleHalf = 499999999;

// The characters take the font and paint of the given property set, without decoration.
void addControl(TextEditable& layout, Properties* set, XMLDocument* document, const ClockValue& time,
                const char* control)
{
    layout.addText(control, Properties::FontParams(set, time), Properties::PaintParams(set, document, time), -1.0f,
                   Properties::TextDecorationNone, Properties::PaintParams());
}

} // namespace

// The order of calls is the order of the text: override, content, closing marks, then the end of
// the override. Each opening control needs its own U+202C, or its direction would reach into the
// text behind it.
void fillLayout(Element& owner, TextEditable& layout, const ClockValue& time, bool textArea, int direction, int bidi)
{
    Properties* own = owner.properties();
    XMLDocument* document = owner.document();
    const bool rtl = direction == 1;
    if (bidi == kBidiOverride)
        addControl(layout, own, document, time, rtl ? "\xE2\x80\xAE" : "\xE2\x80\xAD");

    // Depths of the spans whose embedding is open; closed when the walk leaves them.
    std::vector<int> open;
    open.reserve(8);
    walkTextContent(
        &owner, time, textArea, [&](CharacterData* cd) { cd->addToLayout(owner, layout, time); },
        [&](Element* e, int depth) {
            if (e->kind() == SVG_TSPAN) {
                if (static_cast<TSpan*>(e)->addToLayout(layout, time))
                    open.push_back(depth);
            } else {
                static_cast<TBreak*>(e)->addToLayout(layout, time);
            }
        },
        [&](int depth) {
            // Inner spans close first. With depths 1 and 2 open, leaving depth 2 closes one and
            // leaving depth 1 closes both.
            while (!open.empty() && open.back() >= depth) {
                layout.text += kPopDirectional; // joins the run before it
                open.pop_back();
            }
        });
    // Closes the spans that the walk ended in without reporting their end.
    for (size_t i = 0; i < open.size(); ++i)
        layout.text += kPopDirectional;

    if (layout.text.empty()) {
        // One space keeps an empty text one line high, with a place for the caret.
        Properties* set = own;
        // The space takes its font from the last child element if that is a tspan, otherwise from
        // the owner; text and other nodes behind it are passed over.
        XMLNode* last = owner.lastChild();
        while (last && !last->isElement())
            last = last->previousSibling();
        if (last && static_cast<XMLElement*>(last)->kind() == SVG_TSPAN)
            set = static_cast<TSpan*>(last);
        addControl(layout, set, document, time, " ");
    }
    if (bidi == kBidiOverride)
        addControl(layout, own, document, time, kPopDirectional);
}

// Only solid paints change; gradients and other paint servers stay. Offsets and text are
// untouched, so a kept layout needs no new shaping.
void recolourRuns(TextLayout& layout, const ColorSpec& color, float opacity)
{
    auto recolour = [&](Properties::PaintParams& p) {
        if (p.fill.type == PaintServer::SOLID) {
            p.fill.color = color;
            p.fillOpacity = opacity;
        }
        if (p.stroke.type == PaintServer::SOLID) {
            p.stroke.color = color;
            p.strokeOpacity = opacity;
        }
    };
    for (auto& [offset, run] : layout.paintRuns.edit()) {
        recolour(run.paint);
        if (run.decoration != Properties::TextDecorationNone)
            recolour(run.decorationPaint);
    }
}

// Returns true when the caret has to be repainted. A moved cursor restarts the period, so the
// caret shows at once. With caretTime 0, a time of 1700000000 leaves 700000000, past the visible
// half, so it is hidden.
bool caretStep(TextEditable& layout, const ClockValue& time, int64_t& caretTime, bool& caretPhase,
               bool paintedCaretPhase)
{
    const int64_t now = time.isResolved() ? time.ticks.count() : 0;
    if (layout.cursorChanged()) {
        caretPhase = true;
        caretTime = now;
        return true;
    }
    if (layout.caretMark == -1)
        return false;
    // Unsigned difference: a clock that jumps back a long way must not overflow.
    const int64_t since = static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(caretTime));
    // A clock behind caretTime leaves a negative remainder, which counts as visible.
    caretPhase = since % kBlinkPeriod <= kVisibleHalf;
    return caretPhase != paintedCaretPhase;
}

FontDB* fontsOf(XMLDocument* document)
{
    Container* c = document ? document->asContainer() : nullptr;
    TopLevel* root = c ? c->topLevel() : nullptr;
    return root ? root->fontDB() : nullptr;
}

int32_t roundHitCoordinate(float v)
{
    if (std::isnan(v))
        return 0;
    // The constant is just under one half, so exact halves go towards zero: 2.5 gives 2, 2.6 gives
    // 3 and -2.5 gives -2. NaN is handled before this because it would pass both range tests and
    // reach the cast.
    const double r = v + (v < 0 ? -0.49999997 : 0.49999997);
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

void parseTextDecoration(Choice& decoration, const char* value)
{
    if (!decoration.setSpecifiedValue(value)) // "inherit" included
        decoration.setDefault(Properties::TextDecorationNone);
}

bool listsDiffer(const vector_base<float>& a, const vector_base<float>& b)
{
    if (a.count() != b.count())
        return true;
    // Written as a negated equality so that NaN counts as a difference, even against itself.
    for (uint64_t i = 0; i < a.count(); ++i)
        if (!(a[i] == b[i]))
            return true;
    return false;
}

} // namespace svg::internal
