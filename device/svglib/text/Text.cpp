/*
 * Lays out, measures, hit-tests and paints a single line of text, and installs the hooks through
 * which other engine classes reach text elements. doLayout copies the current lists, anchor,
 * direction and bidi value into the layout fields, then fills and shapes the line from them.
 * Painting, hit tests and box queries share that layout through layOutCurrent, which renews it
 * when the matrix no longer suits or the live values differ from the copies. A query may therefore
 * renew it between two animation passes, and laidOutAhead carries that fact to the next pass.
 */
#include "device/svglib/text/Text.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/paint/LabelFactory.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/text/TextArea.h"
#include "device/svglib/text/internal/TextElementPasses.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

using internal::RevisionPair;

namespace {

// The seams the rest of the engine reaches the text elements through.
Properties::TextDecoration decorationOf(const Element& element, const ClockValue& time)
{
    // The three text classes each hold their decoration in a member of their own, so it is found
    // by type. Const is cast away because bringing the value up to date modifies it.
    Choice* d = nullptr;
    if (auto* t = dynamic_cast<const Text*>(&element))
        d = &const_cast<Text*>(t)->textDecoration;
    else if (auto* a = dynamic_cast<const TextArea*>(&element))
        d = &const_cast<TextArea*>(a)->textDecoration;
    else if (auto* s = dynamic_cast<const TSpan*>(&element))
        d = &const_cast<TSpan*>(s)->textDecoration;
    // Other elements have no such member; their attribute text is mapped instead, with inherit as
    // the starting value.
    if (!d) {
        int32_t v = Properties::TextDecorationInherit;
        Properties::ms_mapStringToTextDecoration.lookup(
            element.getAttributeNS(XMLName(SVG::TEXT_DECORATION, XMLNamespaces::SVG)).c_str(), v);
        return static_cast<Properties::TextDecoration>(v);
    }
    d->bringUpToDate(time);
    return static_cast<Properties::TextDecoration>(d->m_oAnimated);
}

bool textBBox(Locatable* element, float& x0, float& y0, float& x1, float& y1, Document* document,
              const ClockValue& time)
{
    if (auto* t = dynamic_cast<Text*>(element))
        return t->getTextBBox(x0, y0, x1, y1, document, time);
    if (auto* a = dynamic_cast<TextArea*>(element))
        return a->getTextBBox(x0, y0, x1, y1, document, time);
    return false;
}

// An element is being edited while its layout holds an edit cursor (the caret mark is -1 outside
// editing): an empty one is then still drawn, so that its caret has a place.
bool beingEdited(const Locatable* element)
{
    // Stays null for an element of another type, which then counts as not being edited.
    const TextEditable* editable = nullptr;
    if (auto* t = dynamic_cast<const Text*>(element))
        editable = t;
    else if (auto* a = dynamic_cast<const TextArea*>(element))
        editable = a;
    return editable && editable->caretMark != -1;
}

FontDB* labelFonts(Container* container)
{
    TopLevel* root = container ? container->topLevel() : nullptr;
    return root ? root->fontDB() : nullptr;
}

// The hooks are set while this constant is initialised. Nothing reads its value; it exists for the
// side effect, hence maybe_unused.
[[maybe_unused]] const bool gs_bHooked = [] {
    CharacterData::ms_pfnTextDecorationOf = &decorationOf;
    Locatable::ms_pfnTextBBox = &textBBox;
    Locatable::ms_pfnBeingEdited = &beingEdited;
    Focusable::ms_pfnEditableSimple = &TextEditable::editableSimple;
    Container::ms_pfnEditableDefault = &TextEditable::handleEvent;
    LabelFactory::setFontLookup(&labelFonts);
    return true;
}();

} // namespace

Text::Text(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Locatable(parent, XMLName(SVG::TEXT, XMLNamespaces::SVG), attributes, SVG_TEXT, document),
      TextEditable(SVG_TEXT), textDecoration(&Properties::ms_mapStringToTextDecoration)
{
    for (svg::CoordList* l : {&x, &y, &rotate})
        l->m_eName = PROPERTY_COUNT;
    // The defaults go in before parsing, so an absent attribute leaves x and y at zero and rotate
    // empty, while a present one replaces them.
    x.setDefault(CoordListSpec::zero);
    y.setDefault(CoordListSpec::zero);
    rotate.setDefault(CoordListSpec::empty);
    textDecoration.m_eName = PROPERTY_COUNT;
    parseAttributes();
}

// The recorded layout inputs and the caret fields declared in this class are not named here, so
// they start from their in-class values and not from the source's.
Text::Text(const Text& other, XMLElement* parent, XMLDocument* document)
    : Locatable(other, parent, document), TextEditable(other), x(other.x, nullptr), y(other.y, nullptr),
      rotate(other.rotate, nullptr), textDecoration(other.textDecoration, nullptr)
{
}

Text::~Text() = default;

XMLElement* Text::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Text(*this, parent, document);
}

// Maps a trait id to its list. An unknown id gives null, which the trait methods report as
// NOT_SUPPORTED_ERR.
svg::CoordList* Text::list(int32_t id)
{
    switch (id) {
    case 0:
        return &x;
    case 1:
        return &y;
    case 2:
        return &rotate;
    default:
        return nullptr;
    }
}

// --- attributes, targets, traits ---

bool Text::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SVG) {
        svg::CoordList* l = name.name == SVG::X ? &x : name.name == SVG::Y ? &y : name.name == SVG::ROTATE ? &rotate
                                                                                                          : nullptr;
        if (l) {
            // A refused value still counts as handled, so the base classes do not see the
            // attribute. The fallback differs: no entries for rotate, zero for x and y.
            if (!l->setSpecifiedValue(value)) // "inherit" included
                l->setDefault(l == &rotate ? CoordListSpec::empty : CoordListSpec::zero);
            return true;
        }
        if (name.name == SVG::TEXT_DECORATION) {
            internal::parseTextDecoration(textDecoration, value);
            return true;
        }
    }
    if (TextEditable::parseAttribute(name, value, document()))
        return true;
    return Locatable::parseAttribute(name, value);
}

AnimationTarget* Text::findTarget(const char* attributeName)
{
    if (std::strcmp(attributeName, "x") == 0)
        return &x;
    if (std::strcmp(attributeName, "y") == 0)
        return &y;
    if (std::strcmp(attributeName, "rotate") == 0)
        return &rotate;
    if (std::strcmp(attributeName, "text-decoration") == 0)
        return &textDecoration;
    return Locatable::findTarget(attributeName);
}

bool Text::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return ms_mapTextTraits.lookup(this, name, info) || TextEditable::lookupTrait(name, info) ||
           Locatable::lookupTrait(name, info);
}

// Only a list of at most one entry can be read as a number: an empty list gives 0, {5} gives 5,
// and {5, 9} fails with TYPE_MISMATCH_ERR, leaving value untouched.
int32_t Text::getNumberTrait(int32_t id, bool presentation, const ClockValue& time, float& value)
{
    svg::CoordList* l = list(id);
    if (!l)
        return NOT_SUPPORTED_ERR;
    // The base value does not depend on the time, so only a presentation read needs the update.
    if (presentation)
        l->bringUpToDate(time);
    const CoordListSpec& v = presentation ? l->m_oAnimated : l->m_oSpecified;
    if (v.count() > 1)
        return TYPE_MISMATCH_ERR;
    value = v.count() == 0 ? 0.0f : v[0];
    return TRAIT_OK;
}

// Lists of every length can be read as text. An empty one reads as "0", and that includes rotate,
// whose default is empty.
int32_t Text::getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value)
{
    svg::CoordList* l = list(id);
    if (!l)
        return NOT_SUPPORTED_ERR;
    if (presentation)
        l->bringUpToDate(time);
    const CoordListSpec& v = presentation ? l->m_oAnimated : l->m_oSpecified;
    value = v.count() == 0 ? "0" : v.unparse();
    return TRAIT_OK;
}

int32_t Text::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    svg::CoordList* l = list(id);
    if (!l)
        return NOT_SUPPORTED_ERR;
    l->setDefault(CoordListSpec{value});
    return TRAIT_OK;
}

int32_t Text::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    svg::CoordList* l = list(id);
    if (!l)
        return NOT_SUPPORTED_ERR;
    // Parsed into a local first, so that bad text leaves the current list as it was.
    CoordListSpec parsed;
    if (!value || !parsed.parse(value))
        return INVALID_ACCESS_ERR;
    l->setDefault(parsed);
    return TRAIT_OK;
}

// --- the per-frame passes ---

bool Text::inputsDiffer(const ClockValue& time)
{
    // The first difference ends the loop and may leave later lists not yet updated. That does no
    // harm to a following layout, as doLayout brings all three up to date itself.
    for (auto [l, laid] : {std::pair{&x, &layoutX}, std::pair{&y, &layoutY}, std::pair{&rotate, &layoutRotate}}) {
        l->bringUpToDate(time);
        if (internal::listsDiffer(l->m_oAnimated, *laid))
            return true;
    }
    return Properties::getChoice(this, PROP_TEXT_ANCHOR, time) != layoutAnchor ||
           Properties::getChoice(this, PROP_DIRECTION, time) != layoutDirection ||
           Properties::getChoice(this, PROP_UNICODE_BIDI, time) != layoutBidi;
}

void Text::applyAnimationAfter(const ClockValue& time, Document* document)
{
    Locatable::applyAnimationAfter(time, document);
    // The last argument is false here and true for a textArea.
    internal::fullTextPass(*this, time, document, false);
}

void Text::applyAnimationAfterLight(const ClockValue& time, Document* document)
{
    Locatable::applyAnimationAfterLight(time, document);
    internal::lightTextPass(*this, time);
}

void Text::leaveRenderingTree(Container* container, const ClockValue& time)
{
    TextLayout::clearAndForget();
    Locatable::leaveRenderingTree(container, time);
}

// --- layout ---

void Text::doLayout(Document*, const Matrix& m, const ClockValue& time)
{
    cacheTransform(time);
    // These copies serve twice: the shaping below reads them, and inputsDiffer compares the live
    // lists with them. The record therefore matches what was laid out.
    for (auto [l, laid] : {std::pair{&x, &layoutX}, std::pair{&y, &layoutY}, std::pair{&rotate, &layoutRotate}}) {
        l->bringUpToDate(time);
        *laid = l->m_oAnimated;
    }
    layoutAnchor = Properties::getChoice(this, PROP_TEXT_ANCHOR, time);
    layoutDirection = Properties::getChoice(this, PROP_DIRECTION, time);
    layoutBidi = Properties::getChoice(this, PROP_UNICODE_BIDI, time);
    // The old content has to go before fillLayout adds the current content.
    TextLayout::clear();
    internal::fillLayout(*this, *this, time, false, layoutDirection, layoutBidi);
    // Without a font database the inputs are recorded and the content is filled in, but the line
    // is not shaped.
    FontDB* fonts = internal::fontsOf(XMLElement::document());
    if (!fonts)
        return;
    analyseAndShapeLine(*fonts, m, static_cast<TextAnchor>(layoutAnchor), static_cast<Direction>(layoutDirection),
                        layoutX, layoutY, layoutRotate);
}

void Text::layOutCurrent(Document* document, const Matrix& m, const ClockValue& time, bool revisionToo)
{
    // The two branches differ in what the next animation pass learns. A stale revision or an
    // unsuitable matrix simply leads to a new layout. Changed inputs also set laidOutAhead,
    // because doLayout overwrites the recorded copies and the pass could no longer see the
    // difference by comparing. The revision counts only when the caller asks: getBoundingBox does,
    // the hit test and the paint do not.
    if ((revisionToo && !(RevisionPair::of(*this) == layoutRevision)) || needsLayout(m)) {
        doLayout(document, m, time);
    } else if (inputsDiffer(time)) {
        laidOutAhead = true;
        doLayout(document, m, time);
    }
}

bool Text::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                          Document* document, const ClockValue& time)
{
    // While the caret phase is on, the stroke is left out even if the caller asks for it.
    const bool stroke = withStroke && !caretPhase;
    layOutCurrent(document, m, time, true);
    if (boxes.empty())
        return false;
    boundingBoxOfRegion(m, time, stroke, inkBox.minX, inkBox.minY, inkBox.maxX, inkBox.maxY, &x0, &y0, &x1, &y1);
    return true;
}

bool Text::getTextBBox(float& x0, float& y0, float& x1, float& y1, Document* document, const ClockValue& time)
{
    // Lays out anew for the element's own matrix without trying to reuse the present layout.
    TextLayout::clear();
    doLayout(document, ctm(time), time);
    // A later revision check, such as the one made for getBoundingBox, then does not accept this
    // layout.
    layoutRevision.makeStale();
    if (boxes.empty())
        return false;
    // This is the logical box, whereas getBoundingBox and the hit test work from the ink box.
    x0 = logicalBox.minX;
    y0 = logicalBox.minY;
    x1 = logicalBox.maxX;
    y1 = logicalBox.maxY;
    return true;
}

bool Text::getAtCursor(float px, float py, int& index) const
{
    if (boxes.empty())
        return false;
    // The lookup starts from -1 here, where TextArea::getAtX hands in a line start.
    index = -1;
    return TextLayout::getAtCursor(px, py, index);
}

// --- hit test and painting ---

bool Text::isPointIn(PaintCtx* ctx, InTest test, float px, float py, Document* document, const ClockValue& time)
{
    // With neither stroke nor fill nothing is painted, so the painted test can fail before a
    // layout is made.
    if (test == InTestPainted && Properties::getPaint(this, PROP_STROKE, time).kind == PaintSpec::KindNone &&
        Properties::getPaint(this, PROP_FILL, time).kind == PaintSpec::KindNone)
        return false;
    const Matrix m = ctm(time);
    layOutCurrent(document, m, time, false);
    if (boxes.empty())
        return false;
    // The clip is tested in device pixels, the ink box in user space. The upper clip bounds are
    // exclusive and the box edges inclusive: with clip x from 0 to 100, a rounded ix of 99 passes
    // and 100 fails. Without a context only the box counts.
    if (ctx) {
        const Region clip = ctx->getClipRect(frame().clipRegions);
        float dx = 0, dy = 0;
        m.apply(px, py, &dx, &dy);
        const int32_t ix = internal::roundHitCoordinate(dx), iy = internal::roundHitCoordinate(dy);
        if (ix < clip.x0 || ix >= clip.x1 || iy < clip.y0 || iy >= clip.y1)
            return false;
    }
    return inkBox.minX <= px && px <= inkBox.maxX && inkBox.minY <= py && py <= inkBox.maxY;
}

void Text::paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacityArg)
{
    // Has to come first, since the layout and the rendering below both use frame().ctmCache.
    cacheTransform(time);
    if (!frame().visible || !ctx)
        return;
    layOutCurrent(document, frame().ctmCache, time, false);
    FontDB* fonts = internal::fontsOf(XMLElement::document());
    if (boxes.empty() || !fonts)
        return;
    // Keeps the phase this paint uses apart from caretPhase, which can change before the next one.
    paintedCaretPhase = caretPhase;
    // The gradient box is set only around the render call and cancelled right after it, so it does
    // not stay on the context. The early returns above all happen before it is set.
    ctx->setGradientBoundingBox(inkBox.minX, inkBox.minY, inkBox.maxX, inkBox.maxY);
    // The two zeros are the offset. The line was shaped with its x and y lists, so no position is
    // left to add, unlike in a textArea.
    render(*ctx, *fonts, caretPhase, frame().ctmCache, opacityArg, frame().clipRegions, 0, 0);
    ctx->cancelGradientBoundingBox();
}

} // namespace svg
