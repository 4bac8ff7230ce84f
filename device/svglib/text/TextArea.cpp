/*
 * Lays text out in an area whose width and height can each be automatic, and answers box queries,
 * hit tests and painting from it. A negative size means automatic, and parsing, traits and box
 * queries all depend on that sign. doLayout records position, size, alignment and direction, which
 * inputsDiffer compares with the live values. Shaping works relative to the area's origin:
 * afterwards only the ink box is moved to the area's position, so code that uses the logical box,
 * the cursor lookup or the renderer has to account for the position itself.
 */
#include "device/svglib/text/TextArea.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/text/internal/TextElementPasses.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace svg {

namespace {

// "%.4f" in the C locale whatever the process locale.
std::string fixed4(float v)
{
    // The longest finite float takes 45 characters in this form: a sign, 39 digits, the point and
    // four decimals. The "0.0000" below is thus only a fallback.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.0000");
}

// Both the base and the presentation value come from the source's base value, so an animated value
// of the source is not carried over.
void copyNumber(Number& to, const Number& from)
{
    to.m_eName = PROPERTY_COUNT;
    to.m_oSpecified = to.m_oAnimated = from.m_oSpecified;
    to.m_bSpecifiedInherit = to.m_bAnimatedInherit = from.m_bSpecifiedInherit;
    to.markStale();
}

} // namespace

TextArea::TextArea(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Locatable(parent, XMLName(SVG::TEXTAREA, XMLNamespaces::SVG), attributes, SVG_TEXT_AREA, document),
      TextEditable(SVG_TEXT_AREA), textDecoration(&Properties::ms_mapStringToTextDecoration)
{
    for (Number* n : {&x, &y, &width, &height})
        n->m_eName = PROPERTY_COUNT;
    x.setDefault(0);
    y.setDefault(0);
    // A negative default makes an absent width or height automatic. It is set before
    // parseAttributes, so that a given attribute replaces it.
    width.setDefault(-1.0f);
    height.setDefault(-1.0f);
    textDecoration.m_eName = PROPERTY_COUNT;
    parseAttributes();
}

TextArea::TextArea(const TextArea& other, XMLElement* parent, XMLDocument* document)
    : Locatable(other, parent, document), TextEditable(other), textDecoration(other.textDecoration, nullptr)
{
    copyNumber(x, other.x);
    copyNumber(y, other.y);
    copyNumber(width, other.width);
    copyNumber(height, other.height);
}

TextArea::~TextArea() = default;

XMLElement* TextArea::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new TextArea(*this, parent, document);
}

// Ids 0 and 1 are the position, 2 and 3 the sizes. The trait methods rely on this order when they
// test id >= 2.
Number* TextArea::number(int32_t id)
{
    switch (id) {
    case 0:
        return &x;
    case 1:
        return &y;
    case 2:
        return &width;
    case 3:
        return &height;
    default:
        return nullptr;
    }
}

void TextArea::makeAutomatic(Number& n)
{
    n.setDefault(-1.0f);
}

void TextArea::upToDate(const ClockValue& time)
{
    for (Number* n : {&x, &y, &width, &height})
        n->bringUpToDate(time);
}

// --- attributes, targets, traits ---

bool TextArea::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SVG) {
        if (name.name == SVG::X || name.name == SVG::Y) {
            Number& n = name.name == SVG::X ? x : y;
            // A refused position becomes 0 and still counts as handled, so the base classes do not
            // see it.
            if (!n.setSpecifiedValue(value)) // "inherit" included
                n.setDefault(0);
            return true;
        }
        if (name.name == SVG::WIDTH || name.name == SVG::HEIGHT) {
            Number& n = name.name == SVG::WIDTH ? width : height;
            if (std::strcmp(value, "inherit") == 0) {
                // The outcome depends on the size held so far: an automatic one stays automatic,
                // and otherwise the keyword is passed on to the number.
                if (n.m_oSpecified < 0)
                    makeAutomatic(n);
                else
                    n.setSpecifiedValue(value);
                return true;
            }
            // The text is parsed here only to decide whether it is acceptable; setSpecifiedValue
            // then receives the text itself. "12" is kept, "-3" becomes automatic, and "0" is a
            // real size of zero.
            float v = 0;
            if (std::strcmp(value, "auto") != 0 && ParseNumber()(value, v) && v >= 0)
                n.setSpecifiedValue(value);
            else
                makeAutomatic(n); // "auto", a negative number or a text that is no number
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

AnimationTarget* TextArea::findTarget(const char* attributeName)
{
    // The order has to match the ids of number(): "width" at index 2 leads to number(2), which is
    // &width.
    static const char* const names[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(attributeName, names[i]) == 0)
            return number(i);
    if (std::strcmp(attributeName, "text-decoration") == 0)
        return &textDecoration;
    return Locatable::findTarget(attributeName);
}

bool TextArea::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return ms_mapTextAreaTraits.lookup(this, name, info) || TextEditable::lookupTrait(name, info) ||
           Locatable::lookupTrait(name, info);
}

int32_t TextArea::getNumberTrait(int32_t id, bool presentation, const ClockValue& time, float& value)
{
    Number* n = number(id);
    if (!n)
        return NOT_SUPPORTED_ERR;
    if (presentation)
        n->bringUpToDate(time);
    // Written before the check, so a caller asking for an automatic size receives the negative
    // number together with TYPE_MISMATCH_ERR. A negative x or y is an ordinary position and
    // succeeds.
    value = presentation ? n->m_oAnimated : n->m_oSpecified;
    return id >= 2 && value < 0 ? TYPE_MISMATCH_ERR : TRAIT_OK;
}

int32_t TextArea::getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value)
{
    // Only the two sizes can be read as text, since only they can be "auto". A width of 12.5 reads
    // as "12.5000".
    if (id != 2 && id != 3)
        return NOT_SUPPORTED_ERR;
    Number* n = number(id);
    if (presentation)
        n->bringUpToDate(time);
    const float v = presentation ? n->m_oAnimated : n->m_oSpecified;
    value = v < 0 ? "auto" : fixed4(v);
    return TRAIT_OK;
}

int32_t TextArea::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    Number* n = number(id);
    if (!n)
        return NOT_SUPPORTED_ERR;
    n->setDefault(value);
    if (id >= 2 && n->m_oAnimated < 0)
        n->setDefault(0); // a negative size set by number is empty, not automatic
    return TRAIT_OK;
}

int32_t TextArea::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    if (id != 2 && id != 3)
        return NOT_SUPPORTED_ERR;
    // "auto" is the only text accepted; a size in digits is refused here and goes through
    // setNumberTrait instead.
    if (!value || std::strcmp(value, "auto") != 0)
        return INVALID_ACCESS_ERR;
    makeAutomatic(*number(id));
    return TRAIT_OK;
}

// --- the per-frame passes ---

bool TextArea::inputsDiffer(const ClockValue& time)
{
    upToDate(time);
    // The two arrays are paired by index and have to keep the same order. Exact comparison is
    // enough, because the recorded values are plain copies of earlier animated ones.
    const float laid[4] = {layoutX, layoutY, layoutWidth, layoutHeight};
    const Number* now[4] = {&x, &y, &width, &height};
    for (int i = 0; i < 4; ++i)
        if (!(now[i]->m_oAnimated == laid[i]))
            return true;
    return Properties::getChoice(this, PROP_TEXT_ALIGN, time) != layoutAlign ||
           Properties::getChoice(this, PROP_DISPLAY_ALIGN, time) != layoutDisplayAlign ||
           Properties::getChoice(this, PROP_DIRECTION, time) != layoutDirection ||
           Properties::getChoice(this, PROP_UNICODE_BIDI, time) != layoutBidi;
}

void TextArea::applyAnimationAfter(const ClockValue& time, Document* document)
{
    Locatable::applyAnimationAfter(time, document);
    internal::fullTextPass(*this, time, document, true);
}

void TextArea::applyAnimationAfterLight(const ClockValue& time, Document* document)
{
    Locatable::applyAnimationAfterLight(time, document);
    internal::lightTextPass(*this, time);
}

void TextArea::leaveRenderingTree(Container* container, const ClockValue& time)
{
    TextLayout::clearAndForget();
    Locatable::leaveRenderingTree(container, time);
}

// --- layout ---

void TextArea::doLayout(Container*, const Matrix& m, const ClockValue& time)
{
    cacheTransform(time);
    // With an unresolved time the numbers are not updated, and the layout uses the values they
    // already hold.
    if (time.isResolved())
        upToDate(time);
    layoutX = x.m_oAnimated;
    layoutY = y.m_oAnimated;
    layoutWidth = width.m_oAnimated;
    layoutHeight = height.m_oAnimated;
    layoutAlign = Properties::getChoice(this, PROP_TEXT_ALIGN, time);
    layoutDisplayAlign = Properties::getChoice(this, PROP_DISPLAY_ALIGN, time);
    layoutDirection = Properties::getChoice(this, PROP_DIRECTION, time);
    layoutBidi = Properties::getChoice(this, PROP_UNICODE_BIDI, time);
    TextLayout::clear();
    internal::fillLayout(*this, *this, time, true, layoutDirection, layoutBidi);
    FontDB* fonts = internal::fontsOf(XMLElement::document());
    // Leaves before the ink box is moved: without fonts nothing has been shaped that would need
    // placing.
    if (!fonts)
        return;
    analyseAndShapeArea(*fonts, m, layoutWidth, layoutHeight, static_cast<TextAlign>(layoutAlign),
                        static_cast<DisplayAlign>(layoutDisplayAlign), static_cast<Direction>(layoutDirection));
    // Done once per layout, so readers of inkBox must not add the position again, while logicalBox
    // stays relative to the area. With layoutX at 100, an ink box from 2 to 50 becomes 102 to 150.
    inkBox.minX += layoutX;
    inkBox.maxX += layoutX;
    inkBox.minY += layoutY;
    inkBox.maxY += layoutY;
}

bool TextArea::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                              Document*, const ClockValue& time)
{
    // The stroked box is taken from the ink alone, even when a width and height are given. The
    // unstroked box below prefers the given sizes.
    if (withStroke) {
        if (needsLayout(m))
            doLayout(nullptr, m, time);
        if (boxes.empty())
            return false;
        boundingBoxOfRegion(m, time, true, inkBox.minX, inkBox.minY, inkBox.maxX, inkBox.maxY, &x0, &y0, &x1, &y1);
        return true;
    }
    upToDate(time);
    const float ax = x.m_oAnimated, ay = y.m_oAnimated, w = width.m_oAnimated, h = height.m_oAnimated;
    // With both sizes given the rectangle is the answer. No layout is needed, and an area without
    // text still has a box.
    if (w >= 0 && h >= 0) {
        boundingBoxOfRegion(m, time, false, ax, ay, ax + w, ay + h, &x0, &y0, &x1, &y1);
        return true;
    }
    if (boxes.empty())
        doLayout(nullptr, m, time);
    if (boxes.empty())
        return false;
    // Each axis is settled on its own. At x 10 with width 200 and an automatic height, the box
    // runs from 10 to 210 across and takes the extent of the ink down.
    const float rx0 = w < 0 ? inkBox.minX : ax, rx1 = w < 0 ? inkBox.maxX : ax + w;
    const float ry0 = h < 0 ? inkBox.minY : ay, ry1 = h < 0 ? inkBox.maxY : ay + h;
    boundingBoxOfRegion(m, time, false, rx0, ry0, rx1, ry1, &x0, &y0, &x1, &y1);
    return true;
}

bool TextArea::getTextBBox(float& x0, float& y0, float& x1, float& y1, Document*, const ClockValue& time)
{
    // The sizes come first because they decide whether a layout is needed. The position is updated
    // just below if not, and otherwise by doLayout.
    width.bringUpToDate(time);
    height.bringUpToDate(time);
    if (width.m_oAnimated >= 0 && height.m_oAnimated >= 0) {
        x.bringUpToDate(time);
        y.bringUpToDate(time);
        x0 = x.m_oAnimated;
        y0 = y.m_oAnimated;
        x1 = x0 + width.m_oAnimated;
        y1 = y0 + height.m_oAnimated;
        return true;
    }
    TextLayout::clear();
    doLayout(nullptr, ctm(time), time);
    // This layout was made for a box query, so its revision is marked as no longer matching.
    layoutRevision.makeStale();
    if (boxes.empty())
        return false;
    const float w = layoutWidth, h = layoutHeight;
    if (w >= 0) {
        x0 = layoutX;
        x1 = layoutX + w;
    } else {
        // Takes in both boxes. The ink box already includes the position and the logical box does
        // not, hence the addition on one side only: with layoutX 100, ink from 98 and a logical
        // start of 0, x0 is min(98, 100) = 98.
        x0 = std::min(inkBox.minX, logicalBox.minX + layoutX);
        x1 = std::max(inkBox.maxX, logicalBox.maxX + layoutX);
    }
    if (h >= 0) {
        y0 = layoutY;
        y1 = layoutY + h;
    } else {
        y0 = std::min(inkBox.minY, logicalBox.minY + layoutY);
        y1 = std::max(inkBox.maxY, logicalBox.maxY + layoutY);
    }
    return true;
}

bool TextArea::getAtCursor(float px, float py, int& index) const
{
    if (boxes.empty())
        return false;
    index = -1;
    // The lookup works relative to the area's origin, so the position is taken off first: with
    // layoutX 100, a px of 130 is looked up as 30.
    return TextLayout::getAtCursor(px - layoutX, py - layoutY, index);
}

// Chooses the line by its start index and not by a y coordinate. px is relative to the area here,
// as no position is subtracted.
bool TextArea::getAtX(int lineStart, float px, int& index) const
{
    if (boxes.empty())
        return false;
    index = lineStart;
    return TextLayout::getAtCursor(px, 0, index);
}

bool TextArea::getAtPos(int index, float& px) const
{
    if (boxes.empty())
        return false;
    // The position comes back as the layout holds it, without layoutX added.
    return TextLayout::getAtPos(index, px);
}

// --- hit test and painting ---

bool TextArea::isPointIn(PaintCtx* ctx, InTest test, float px, float py, Document*, const ClockValue& time)
{
    if (test == InTestPainted && Properties::getPaint(this, PROP_STROKE, time).kind == PaintSpec::KindNone &&
        Properties::getPaint(this, PROP_FILL, time).kind == PaintSpec::KindNone)
        return false;
    upToDate(time);
    const Matrix m = ctm(time);
    const float ax = x.m_oAnimated, ay = y.m_oAnimated, w = width.m_oAnimated, h = height.m_oAnimated;
    Rect r;
    // A bounding box test with both sizes given is decided by the rectangle alone and makes no
    // layout.
    if (test == InTestBoundingBox && w >= 0 && h >= 0) {
        r = Rect{ax, ay, ax + w, ay + h};
    } else {
        if (needsLayout(m))
            doLayout(nullptr, m, time);
        if (boxes.empty())
            return false;
        r = inkBox;
        // A given size replaces the ink's extent on its own axis, for this kind of test only; the
        // others keep the plain ink box.
        if (test == InTestBoundingBox) {
            if (w >= 0) {
                r.minX = ax;
                r.maxX = ax + w;
            }
            if (h >= 0) {
                r.minY = ay;
                r.maxY = ay + h;
            }
        }
    }
    // The clip is checked in rounded device pixels with exclusive upper bounds, the rectangle
    // below in user space with inclusive edges. A point has to pass both.
    if (ctx) {
        const Region clip = ctx->getClipRect(frame().clipRegions);
        float dx = 0, dy = 0;
        m.apply(px, py, &dx, &dy);
        const int32_t ix = internal::roundHitCoordinate(dx), iy = internal::roundHitCoordinate(dy);
        if (ix < clip.x0 || ix >= clip.x1 || iy < clip.y0 || iy >= clip.y1)
            return false;
    }
    return r.minX <= px && px <= r.maxX && r.minY <= py && py <= r.maxY;
}

void TextArea::paintWithOpacity(PaintCtx* ctx, Document*, const ClockValue& time, float opacityArg)
{
    cacheTransform(time);
    if (!frame().visible || !ctx)
        return;
    // The check, the layout and the render call all use the cached matrix, so they agree on one
    // transform.
    if (needsLayout(frame().ctmCache))
        doLayout(nullptr, frame().ctmCache, time);
    FontDB* fonts = internal::fontsOf(XMLElement::document());
    if (boxes.empty() || !fonts)
        return;
    paintedCaretPhase = caretPhase;
    // Built from the recorded position and size and not from the live numbers, so that the
    // gradient fits the text as it was laid out. An automatic axis takes the ink's extent.
    const float gx0 = layoutWidth >= 0 ? layoutX : inkBox.minX;
    const float gx1 = layoutWidth >= 0 ? layoutX + layoutWidth : inkBox.maxX;
    const float gy0 = layoutHeight >= 0 ? layoutY : inkBox.minY;
    const float gy1 = layoutHeight >= 0 ? layoutY + layoutHeight : inkBox.maxY;
    ctx->setGradientBoundingBox(gx0, gy0, gx1, gy1);
    // The content was shaped relative to the area, so its position goes in as the offset.
    render(*ctx, *fonts, caretPhase, frame().ctmCache, opacityArg, frame().clipRegions, layoutX, layoutY);
    ctx->cancelGradientBoundingBox();
}

} // namespace svg
