/*
 * Holds the position, size, viewBox and preserveAspectRatio of a viewport and turns them into the
 * matrix that maps viewBox coordinates into it. Attributes, traits and animations all write the
 * same properties, which are brought up to date just before use. The member overloads of
 * computeViewportTransform check the viewBox and the size units, then leave the arithmetic to one
 * of two overloads that work on plain numbers: one follows preserveAspectRatio, the other an
 * alignment point, a registration point and a fit. Their results stay in m_oTransform until the
 * next computation.
 */
#include "device/svglib/smil/ViewPort.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/SVGRect.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/style/AttributeParsers.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <cstring>

namespace svg {

namespace {

// Numbers, a string and a rectangle: each id is served by the getter and setter of its type. The
// viewBox also has a string setter, for "none" alone.
enum TraitId : int32_t { TraitX = 0, TraitY = 1, TraitWidth = 2, TraitHeight = 3, TraitAspect = 4, TraitViewBox = 5 };

// The size used when none is given or the text is bad. Being a percentage, it makes
// sizeInUserUnits false, so the viewport adds no transform of its own.
const LengthSpec kHundredPercent{100, LengthSpec::UnitPercent};
const ClockValue kIndefinite{ClockValue::Indefinite, ticks(0)};

// Specified and animated value := v, inherit flags cleared, stale.
template <class P, class T> void assign(P& p, const T& v)
{
    p.m_oSpecified = v;
    p.m_oAnimated = v;
    p.m_bSpecifiedInherit = p.m_bAnimatedInherit = false;
    p.markStale();
}

// Raises the flags only; the stored values stay until the property is resolved.
template <class P> void setInherit(P& p)
{
    p.m_bSpecifiedInherit = p.m_bAnimatedInherit = true;
    p.markStale();
}

template <class P> void reresolve(P& p)
{
    p.resolve(kIndefinite);
}

// Scales first and then shifts: x becomes sx * x + tx.
Matrix local(float sx, float sy, float tx, float ty)
{
    return Matrix(sx, 0, 0, sy, tx, ty);
}

// The alignment keyword pairs "in", "id", "ax" as 0, 0.5, 1; -1 for anything else.
float alignPair(const char* p)
{
    // These are the last two letters of Min, Mid and Max. In "xMidYMax" the pair at offset 2 is
    // "id" and the one at offset 6 is "ax", giving 0.5 and 1.
    if (p[0] == 'i' && p[1] == 'n')
        return 0.0f;
    if (p[0] == 'i' && p[1] == 'd')
        return 0.5f;
    if (p[0] == 'a' && p[1] == 'x')
        return 1.0f;
    return -1.0f;
}

// Horizontal and vertical class of an alignment point: 0, 0.5, 1 (unused for point 0).
float horizontalClass(AlignPoint a)
{
    switch (a) {
    case AlignTopMid:
    case AlignCenter:
    case AlignBottomMid:
        return 0.5f;
    case AlignTopRight:
    case AlignMidRight:
    case AlignBottomRight:
        return 1.0f;
    default:
        return 0.0f;
    }
}

float verticalClass(AlignPoint a)
{
    // Relies on the enum listing the points row by row, each row from left to right; reordering
    // AlignPoint would break these ranges.
    if (a >= AlignMidLeft && a <= AlignMidRight)
        return 0.5f;
    if (a >= AlignBottomLeft && a <= AlignBottomRight)
        return 1.0f;
    return 0.0f;
}

} // namespace

ViewPort::ViewPort()
{
    m_width.m_oSpecified = m_width.m_oAnimated = kHundredPercent;
    m_height.m_oSpecified = m_height.m_oAnimated = kHundredPercent;
}

// The properties and the intrinsic size are copied, but not the computed transform or the overflow
// flag; the copy has to compute its own.
ViewPort::ViewPort(const ViewPort& other)
    : TraitAccess(other), m_x(other.m_x, nullptr), m_y(other.m_y, nullptr), m_width(other.m_width, nullptr),
      m_height(other.m_height, nullptr), m_viewBox(other.m_viewBox, nullptr),
      m_preserveAspectRatio(other.m_preserveAspectRatio, nullptr), m_fIntrinsicWidth(other.m_fIntrinsicWidth),
      m_fIntrinsicHeight(other.m_fIntrinsicHeight)
{
}

ViewPort::~ViewPort() = default;

// Answers true for each attribute it knows, even when the value is bad and a default takes its
// place; false means that the name belongs to someone else.
bool ViewPort::parseAttribute(const XMLName& name, const char* value, XMLDocument*)
{
    if (name.ns != XMLNamespaces::SVG)
        return false;
    const char* v = value ? value : "";
    const bool inherit = strcmp(v, "inherit") == 0;
    if (name.name == SVG::X || name.name == SVG::Y) {
        Number& n = name.name == SVG::X ? m_x : m_y;
        float f = 0;
        if (inherit) {
            setInherit(n);
        } else if (ParseNumber()(v, f)) {
            assign(n, f);
        } else {
            // Bad text resets the coordinate to 0 instead of keeping the earlier value.
            assign(n, 0.0f);
            reresolve(n);
        }
        return true;
    }
    if (name.name == SVG::WIDTH || name.name == SVG::HEIGHT) {
        const bool w = name.name == SVG::WIDTH;
        Length& l = w ? m_width : m_height;
        LengthSpec parsed;
        if (inherit) {
            setInherit(l);
        } else if (parsed.parse(v)) {
            assign(l, parsed);
        } else {
            assign(l, kHundredPercent);
            reresolve(l);
            return true; // the intrinsic size keeps its value
        }
        // The intrinsic size follows only lengths in user units, so "50%" leaves it alone. After
        // "inherit", m_oSpecified still holds the earlier length, and that is what is read here.
        if (l.m_oSpecified.unit == LengthSpec::UnitUser)
            (w ? m_fIntrinsicWidth : m_fIntrinsicHeight) = l.m_oSpecified.value;
        return true;
    }
    if (name.name == SVG::VIEWBOX) {
        ViewBoxSpec vb;
        if (inherit) {
            setInherit(m_viewBox);
        } else if (vb.parse(v)) {
            assign(m_viewBox, vb);
        } else {
            // A viewBox that cannot be read becomes "none", which switches the viewBox transform
            // off.
            assign(m_viewBox, ViewBoxSpec{});
            reresolve(m_viewBox);
        }
        return true;
    }
    if (name.name == SVG::PRESERVEASPECTRATIO) {
        // Kept as written ("inherit" included); read each time a transform is computed.
        assign(m_preserveAspectRatio, std::string(v));
        reresolve(m_preserveAspectRatio);
        return true;
    }
    return false;
}

AnimationTarget* ViewPort::findTarget(const char* attributeName)
{
    if (!attributeName)
        return nullptr;
    const std::string n = attributeName;
    if (n == "x")
        return &m_x;
    if (n == "y")
        return &m_y;
    if (n == "width")
        return &m_width;
    if (n == "height")
        return &m_height;
    if (n == "preserveAspectRatio")
        return &m_preserveAspectRatio;
    if (n == "viewBox")
        return &m_viewBox;
    return nullptr;
}

// There is no fallback here; a false result leaves the name to the caller.
bool ViewPort::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapViewportTraits.lookup(this, name, info);
}

// Fits the viewBox into the viewport as preserveAspectRatio asks; the viewBox sides must not be
// zero, since they are divisors. A 100 by 50 viewBox at the origin in a 200 by 200 viewport has sx
// = 2 and sy = 4. By default the scale is 2 and the 100 units left over in height are split, so ty
// is 50. With "xMidYMid slice" the scale is 4, tx is -100 and overflow is true.
void ViewPort::computeViewportTransform(float vbX, float vbY, float vbWidth, float vbHeight, const Matrix& base,
                                        float vpX, float vpY, float vpWidth, float vpHeight,
                                        const char* preserveAspectRatio, Matrix& out, bool& overflow)
{
    const float sx = vpWidth / vbWidth;
    const float sy = vpHeight / vbHeight;
    const char* p = preserveAspectRatio ? preserveAspectRatio : "";
    // "defer" only matters for referenced content; here it is skipped.
    if (strncmp(p, "defer", 5) == 0 && (p[5] == '\0' || isWsp(p[5])))
        p += 5;
    while (isWsp(*p))
        ++p;
    float kx = 0.5f, ky = 0.5f;
    bool slice = false;
    if (*p != '\0') {
        size_t len = 0;
        while (p[len] != '\0' && !isWsp(p[len]))
            ++len;
        // Stretches each axis by its own factor, so the viewBox fills the viewport exactly and its
        // origin lands on the viewport's.
        if (len == 4 && strncmp(p, "none", 4) == 0) {
            out = base * local(sx, sy, vpX - vpWidth * vbX / vbWidth, vpY - vpHeight * vbY / vbHeight);
            return;
        }
        // The length test comes first and keeps the fixed offsets inside the token.
        if (len == 8 && p[0] == 'x' && p[1] == 'M' && p[4] == 'Y' && p[5] == 'M' && alignPair(p + 2) >= 0 &&
            alignPair(p + 6) >= 0) {
            kx = alignPair(p + 2);
            ky = alignPair(p + 6);
            const char* q = p + 8;
            while (isWsp(*q))
                ++q;
            // Anything that does not begin with "slice" here, including no word at all, means
            // meet.
            slice = strncmp(q, "slice", 5) == 0;
        }
        // Any other token (other length, letters or case) keeps the default, xMidYMid meet.
    }
    const float delta = sx - sy;
    float scale;
    bool vertical;
    // Picks the smaller factor for meet and the larger for slice. With sx = 2 and sy = 4, meet
    // takes sx and slice takes sy. Where sx is chosen the width fits exactly, so only the vertical
    // position is left to align.
    if (slice == (delta >= 0)) {
        scale = sx;
        vertical = true;
    } else {
        scale = sy;
        vertical = false;
    }
    float tx = vpX - scale * vbX;
    float ty = vpY - scale * vbY;
    // The space left over on the other axis, shared out by the alignment: positive for meet,
    // negative for slice, where the content sticks out.
    if (vertical)
        ty += ky * (vpHeight - scale * vbHeight);
    else
        tx += kx * (vpWidth - scale * vbWidth);
    // With equal factors a slice fits exactly, so nothing sticks out.
    overflow = slice && delta != 0;
    out = base * local(scale, scale, tx, ty);
}

// Both lengths are updated before the test, so callers can read their animated values straight
// afterwards.
bool ViewPort::sizeInUserUnits(const ClockValue& time)
{
    m_width.bringUpToDate(time);
    m_height.bringUpToDate(time);
    return m_width.m_oAnimated.unit == LengthSpec::UnitUser && m_height.m_oAnimated.unit == LengthSpec::UnitUser;
}

const Matrix& ViewPort::computeViewportTransform(float vbX, float vbY, float vbWidth, float vbHeight,
                                                 const Matrix& base, const ClockValue& time, bool& overflow)
{
    // A percentage or other unit cannot be turned into a scale here, so the base matrix passes
    // through unchanged.
    if (!sizeInUserUnits(time)) {
        m_oTransform = base;
    } else {
        m_preserveAspectRatio.bringUpToDate(time);
        m_y.bringUpToDate(time);
        m_x.bringUpToDate(time);
        computeViewportTransform(vbX, vbY, vbWidth, vbHeight, base, m_x.m_oAnimated, m_y.m_oAnimated,
                                 m_width.m_oAnimated.value, m_height.m_oAnimated.value,
                                 m_preserveAspectRatio.m_oAnimated.c_str(), m_oTransform, m_bOverflow);
    }
    overflow = m_bOverflow;
    return m_oTransform;
}

void ViewPort::computeViewportTransform(const Matrix& base, const ViewBoxSpec& viewBox, const ClockValue& time)
{
    // This test protects the divisions by the viewBox size. A viewBox of "none" has zero sides and
    // so leaves just the base matrix.
    if (viewBox.width > 0 && viewBox.height > 0) {
        // The local only receives the result; the flag itself is kept in m_bOverflow.
        bool overflow = m_bOverflow;
        computeViewportTransform(viewBox.x, viewBox.y, viewBox.width, viewBox.height, base, time, overflow);
    } else {
        m_oTransform = base;
    }
}

// Puts the chosen alignment point of the source on the registration point and scales around it.
// The scale limits come from the room the area leaves on the sides towards which the source
// extends.
void ViewPort::computeViewportTransform(float srcX, float srcY, float srcWidth, float srcHeight, const Matrix& base,
                                        float areaX, float areaY, float areaWidth, float areaHeight,
                                        AlignPoint align, float regX, float regY, Fit fit, Matrix& out)
{
    // An unknown alignment is treated as top left and, as H and V then stay 1, is not scaled.
    const bool known = align >= AlignTopLeft && align <= AlignBottomRight;
    const float h = known ? horizontalClass(align) : 0.0f;
    const float v = known ? verticalClass(align) : 0.0f;
    float scaleX = 1, scaleY = 1;
    // An empty source, or a fit other than these four, keeps the scale at 1 and is only moved into
    // place.
    if (srcWidth > 0 && srcHeight > 0 &&
        (fit == FitFill || fit == FitMeet || fit == FitMeetBest || fit == FitSlice)) {
        float H = 1, V = 1;
        if (known) {
            // A right-aligned source extends to the left of the registration point, a left-aligned
            // one to the right, and a centred one equally both ways, so the nearer edge limits it.
            // With an area from 0 to 200, regX = 50 and a centred source 100 wide, H is 2 *
            // min(50, 150) / 100 = 1.
            if (h == 1.0f)
                H = (regX - areaX) / srcWidth;
            else if (h == 0.5f)
                H = 2 * std::min(regX - areaX, areaX + areaWidth - regX) / srcWidth;
            else
                H = (areaX + areaWidth - regX) / srcWidth;
            if (v == 0.0f)
                V = (areaY + areaHeight - regY) / srcHeight;
            else if (v == 0.5f)
                V = 2 * std::min(regY - areaY, areaY + areaHeight - regY) / srcHeight;
            else
                V = (regY - areaY) / srcHeight;
        }
        // A registration point outside the area can make the room negative, which would mirror the
        // source; it shrinks to nothing instead.
        H = std::max(H, 0.0f);
        V = std::max(V, 0.0f);
        switch (fit) {
        case FitFill:
            scaleX = H;
            scaleY = V;
            break;
        case FitMeet:
            scaleX = scaleY = std::min(H, V);
            break;
        case FitMeetBest:
            // Like meet, but never enlarges: factors of 3 and 2 give 1, while 0.5 and 2 give 0.5.
            scaleX = scaleY = std::min(std::min(H, V), 1.0f);
            break;
        default: // slice
            scaleX = scaleY = std::max(H, V);
            break;
        }
    }
    // The alignment point in source coordinates. The shift below cancels its scaled position, so
    // it lands exactly on the registration point whatever the scale.
    const float px = srcX + h * srcWidth;
    const float py = srcY + v * srcHeight;
    out = base * local(scaleX, scaleY, regX - scaleX * px, regY - scaleY * py);
}

// The alignment, registration point and fit take the place of preserveAspectRatio, which is not
// read here. The size must be in user units, as in the other form.
const Matrix& ViewPort::computeViewportTransform(float srcX, float srcY, float srcWidth, float srcHeight,
                                                 const Matrix& base, const ClockValue& time, AlignPoint align,
                                                 float regX, float regY, Fit fit)
{
    if (!sizeInUserUnits(time)) {
        m_oTransform = base;
        return m_oTransform;
    }
    m_y.bringUpToDate(time);
    m_x.bringUpToDate(time);
    computeViewportTransform(srcX, srcY, srcWidth, srcHeight, base, m_x.m_oAnimated, m_y.m_oAnimated,
                             m_width.m_oAnimated.value, m_height.m_oAnimated.value, align, regX, regY, fit, m_oTransform);
    return m_oTransform;
}

void ViewPort::computeViewportTransform(const Matrix& base, const ViewBoxSpec& viewBox, const ClockValue& time,
                                        AlignPoint align, float regX, float regY, Fit fit)
{
    if (viewBox.width > 0 && viewBox.height > 0)
        computeViewportTransform(viewBox.x, viewBox.y, viewBox.width, viewBox.height, base, time, align, regX, regY,
                                 fit);
    else
        m_oTransform = base;
}

int32_t ViewPort::getNumberTrait(int32_t id, bool presentation, const ClockValue& time, float& value)
{
    // Returns a reference to the stored value. Only a presentation read brings the property up to
    // date; the specified value needs no time.
    auto read = [&](auto& v) -> const auto& {
        if (presentation)
            v.bringUpToDate(time);
        return presentation ? v.m_oAnimated : v.m_oSpecified;
    };
    switch (id) {
    case TraitX:
        value = read(m_x);
        return TRAIT_OK;
    case TraitY:
        value = read(m_y);
        return TRAIT_OK;
    case TraitWidth:
    case TraitHeight: {
        const LengthSpec& l = read(id == TraitWidth ? m_width : m_height);
        // A plain number cannot carry a unit, so a percentage is reported as a type mismatch
        // instead of returning a misleading 100.
        if (l.unit != LengthSpec::UnitUser)
            return TYPE_MISMATCH_ERR;
        value = l.value;
        return TRAIT_OK;
    }
    default:
        return NOT_SUPPORTED_ERR;
    }
}

int32_t ViewPort::getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value)
{
    if (id != TraitAspect)
        return NOT_SUPPORTED_ERR;
    if (presentation) {
        m_preserveAspectRatio.bringUpToDate(time);
        value = m_preserveAspectRatio.m_oAnimated;
    } else {
        value = m_preserveAspectRatio.m_oSpecified;
    }
    return TRAIT_OK;
}

int32_t ViewPort::getRectTrait(int32_t id, bool presentation, const ClockValue& time, SVGRect& value)
{
    if (id != TraitViewBox)
        return NOT_SUPPORTED_ERR;
    if (presentation)
        m_viewBox.bringUpToDate(time);
    const ViewBoxSpec& vb = presentation ? m_viewBox.m_oAnimated : m_viewBox.m_oSpecified;
    // For "none" the caller gets the default rectangle together with TRAIT_OK, not an error.
    value = SVGRect{};
    if (!vb.none) {
        value.x = vb.x;
        value.y = vb.y;
        value.width = vb.width;
        value.height = vb.height;
    }
    return TRAIT_OK;
}

// The number is taken in user units, so setting both width and height this way is enough to let
// the viewport transform apply. Unlike parseAttribute, it leaves the intrinsic size alone.
int32_t ViewPort::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    switch (id) {
    case TraitX:
        assign(m_x, value);
        reresolve(m_x);
        return TRAIT_OK;
    case TraitY:
        assign(m_y, value);
        reresolve(m_y);
        return TRAIT_OK;
    case TraitWidth:
        assign(m_width, LengthSpec{value, LengthSpec::UnitUser});
        reresolve(m_width);
        return TRAIT_OK;
    case TraitHeight:
        assign(m_height, LengthSpec{value, LengthSpec::UnitUser});
        reresolve(m_height);
        return TRAIT_OK;
    default:
        return NOT_SUPPORTED_ERR;
    }
}

int32_t ViewPort::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    const char* v = value ? value : "";
    if (id == TraitAspect) {
        assign(m_preserveAspectRatio, std::string(v));
        reresolve(m_preserveAspectRatio);
        // Called once the new value is in place, so the hook can already read it. Parsing the
        // attribute does not call it.
        aspectRatioWritten();
        return TRAIT_OK;
    }
    if (id == TraitViewBox) {
        // As text, only "none" is accepted for the viewBox; an actual box goes through
        // setRectTrait.
        if (strcmp(v, "none") != 0)
            return INVALID_ACCESS_ERR;
        assign(m_viewBox, ViewBoxSpec{});
        reresolve(m_viewBox);
        return TRAIT_OK;
    }
    return NOT_SUPPORTED_ERR;
}

// Stores the rectangle as given, without the sign check that the text form makes. Sides of zero or
// less then make the viewBox overloads of computeViewportTransform fall back to the base matrix.
int32_t ViewPort::setRectTrait(int32_t id, const SVGRect& value, XMLDocument*)
{
    if (id != TraitViewBox)
        return NOT_SUPPORTED_ERR;
    ViewBoxSpec vb;
    vb.none = false;
    vb.x = value.x;
    vb.y = value.y;
    vb.width = value.width;
    vb.height = value.height;
    assign(m_viewBox, vb);
    reresolve(m_viewBox);
    return TRAIT_OK;
}

} // namespace svg
