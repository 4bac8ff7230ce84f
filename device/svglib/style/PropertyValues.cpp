/*
 * Computes the final animated value of each property class, in place in m_oAnimated. While
 * m_bAnimatedInherit is set, a resolve first copies the value that Properties finds from the
 * owner's parent upwards, or takes an initial value when nothing is found, and then clears the
 * flag. Forms that depend on other properties, such as relative sizes and weights or the current
 * colour, are worked out after that step, because the inherited or initial value may itself be one
 * of them.
 */
#include "device/svglib/style/PropertyValues.h"

#include "device/svglib/style/Properties.h"

#include <cmath>

namespace svg {

namespace propertyadd {

void add(ColorSpec& a, const ColorSpec& b)
{
    // Adds the components both colours have; extra ones in either operand are ignored.
    for (uint64_t i = 0; i < a.count() && i < b.count(); ++i)
        a[i] += b[i];
}

// A longer b extends a, as if a's missing entries were 0: [1,2] plus [3,4,5] gives [4,6,5].
void add(CoordListSpec& a, const CoordListSpec& b)
{
    const uint64_t common = a.count() < b.count() ? a.count() : b.count();
    for (uint64_t i = 0; i < common; ++i)
        a[i] += b[i];
    for (uint64_t i = common; i < b.count(); ++i)
        a.append(b[i]);
}

} // namespace propertyadd

namespace {

// The inheritance walk of every class but the generic one: the animated value from the object
// that supplies the property above the owner, or the class's fallback; the flag is cleared.
// Returns the supplying object, or null for the fallback.
template <class C> const C* inheritedFrom(PropertyBase& self, const ClockValue& time)
{
    if (!self.m_pOwner || !self.m_pOwner->parent())
        return nullptr;
    // The unchecked cast relies on every set storing the same value class under a given property
    // name.
    return static_cast<const C*>(Properties::findProperty(self.m_pOwner->parent(), self.m_eName, time));
}

bool validName(PropertyName n)
{
    // Guards the initial-value tables, which are indexed by name. An object marked PROPERTY_COUNT
    // has no row there, so it keeps its current value while its inherit flag is still cleared.
    return n >= 0 && n < PROPERTY_COUNT;
}

template <class C> void numberWalk(C& self, const ClockValue& time)
{
    if (!self.m_bAnimatedInherit)
        return;
    if (const C* from = inheritedFrom<C>(self, time))
        self.m_oAnimated = from->m_oAnimated;
    else if (validName(self.m_eName))
        self.m_oAnimated = Properties::ms_aInitialNumberProperties[self.m_eName];
    self.m_bAnimatedInherit = false;
}

} // namespace

void Number::resolve(const ClockValue& time)
{
    numberWalk(*this, time);
}

void OpacityValue::resolve(const ClockValue& time)
{
    // The clamp also runs when nothing is inherited, since an animated value can leave the range
    // by itself: 1.3 becomes 1.
    numberWalk(*this, time);
    if (m_oAnimated < 0)
        m_oAnimated = 0;
    else if (m_oAnimated > 1)
        m_oAnimated = 1;
}

void FontSize::resolve(const ClockValue& time)
{
    numberWalk(*this, time);
    // The exact float comparison works because the two relative sizes are stored as fixed marker
    // values, not computed ones. They are negative, so they must be told apart before the test for
    // a positive size.
    if (m_oAnimated != Properties::ms_fFontSizeSmaller && m_oAnimated != Properties::ms_fFontSizeLarger) {
        // An animation that reaches no positive finite size gives the invalid value (12).
        if (!(std::isfinite(m_oAnimated) && m_oAnimated > 0))
            m_oAnimated = Properties::ms_fInitialFontSize;
        return;
    }
    const bool smaller = m_oAnimated == Properties::ms_fFontSizeSmaller;
    // A relative size scales the parent's size at the same time value; a set without a parent
    // takes a fixed default instead.
    if (m_pOwner && m_pOwner->parent())
        m_oAnimated = Properties::getNumber(m_pOwner->parent(), PROP_FONT_SIZE, time) *
                      (smaller ? Properties::ms_fFontSmaller : Properties::ms_fFontLarger);
    else
        m_oAnimated = smaller ? Properties::ms_fFontSmallerDefault : Properties::ms_fFontLargerDefault;
}

void Choice::resolve(const ClockValue& time)
{
    if (m_bAnimatedInherit) {
        if (const Choice* from = inheritedFrom<Choice>(*this, time))
            m_oAnimated = from->m_oAnimated;
        else if (validName(m_eName))
            m_oAnimated = Properties::ms_aInitialChoiceProperties[m_eName];
        m_bAnimatedInherit = false;
    }
    // Here 1 and 2 are the relative weights, bolder and lighter, and not real weights. They move
    // the parent's weight by 300 within 100..900: bolder on 700 gives 1000, cut to 900, and
    // lighter on 300 gives 0, raised to 100.
    if (m_eName == PROP_FONT_WEIGHT && (m_oAnimated == 1 || m_oAnimated == 2)) {
        const int base = m_pOwner && m_pOwner->parent()
                             ? Properties::getChoice(m_pOwner->parent(), PROP_FONT_WEIGHT, time)
                             : Properties::ms_iInitialFontWeight;
        const int w = m_oAnimated == 1 ? base + 300 : base - 300;
        m_oAnimated = w < 100 ? 100 : (w > 900 ? 900 : w);
    }
}

void String::resolve(const ClockValue& time)
{
    if (!m_bAnimatedInherit)
        return;
    if (const String* from = inheritedFrom<String>(*this, time))
        m_oAnimated = from->m_oAnimated;
    else if (m_eName == PROP_CLIP_PATH)
        m_oAnimated = Properties::ms_strInitialClipPath;
    else if (m_eName == PROP_FILTER)
        m_oAnimated = Properties::ms_strInitialFilter;
    else
        m_oAnimated.clear();
    m_bAnimatedInherit = false;
}

void Color::resolve(const ClockValue& time)
{
    if (!m_bAnimatedInherit)
        return;
    if (const Color* from = inheritedFrom<Color>(*this, time)) {
        for (int i = 0; i < 3; ++i)
            m_oAnimated[i] = from->m_oAnimated[i];
    } else {
        m_oAnimated = m_eName == PROP_COLOR ? Properties::ms_oInitialColor : ColorSpec(0, 0, 0);
    }
    m_bAnimatedInherit = false;
}

void Paint::resolve(const ClockValue& time)
{
    if (m_bAnimatedInherit) {
        if (const Paint* from = inheritedFrom<Paint>(*this, time)) {
            m_oAnimated = from->m_oAnimated;
        } else if (validName(m_eName) && Properties::ms_aInitialPaintProperties[m_eName]) {
            // The table holds pointers, and a null entry means that the property has no initial
            // paint.
            m_oAnimated = *Properties::ms_aInitialPaintProperties[m_eName];
        } else {
            m_oAnimated = PaintSpec();
        }
        m_bAnimatedInherit = false;
    }
    // Without an owner there is no `color` to look up, so the paint keeps its symbolic kind.
    if (!m_pOwner)
        return;
    if (m_oAnimated.kind == PaintSpec::KindCurrentColor) {
        // The owner's own `color` first, not its parent's.
        const PropertyBase* c = Properties::findProperty(m_pOwner, PROP_COLOR, time);
        // The kind changes to a plain colour below, so a later resolve of the same value does not
        // look up `color` again.
        m_oAnimated.color = c ? static_cast<const ColorProperty*>(c)->m_oAnimated : Properties::ms_oInitialColor;
        m_oAnimated.kind = PaintSpec::KindColor;
    } else if (m_oAnimated.kind == PaintSpec::KindSystem && m_oAnimated.systemPaint != PaintSpec::kChessBoard &&
               m_oAnimated.systemPaint >= 0 && m_oAnimated.systemPaint < PaintSpec::kChessBoard) {
        // System colours are packed as 0xRRGGBB and scaled by 1/255: 0xFF8000 gives about 1,
        // 0.502, 0. The chessboard paint is excluded and stays a system paint.
        const uint32_t rgb = static_cast<uint32_t>(PaintSpec::ms_aSystemColors[m_oAnimated.systemPaint]);
        m_oAnimated.color = ColorSpec::from(CSS_SRGB, ((rgb >> 16) & 0xff) * 0.003921569f,
                                            ((rgb >> 8) & 0xff) * 0.003921569f, (rgb & 0xff) * 0.003921569f);
        m_oAnimated.kind = PaintSpec::KindColor;
    }
}

void DashArray::resolve(const ClockValue& time)
{
    if (!m_bAnimatedInherit)
        return;
    if (const DashArray* from = inheritedFrom<DashArray>(*this, time))
        m_oAnimated = from->m_oAnimated;
    else if (m_eName == PROP_STROKE_DASHARRAY)
        m_oAnimated = Properties::ms_oInitialDashArray;
    else
        m_oAnimated.clear();
    m_bAnimatedInherit = false;
}

void FontFamily::resolve(const ClockValue& time)
{
    if (!m_bAnimatedInherit)
        return;
    if (const FontFamily* from = inheritedFrom<FontFamily>(*this, time))
        m_oAnimated = from->m_oAnimated;
    else if (m_eName == PROP_FONT_FAMILY)
        m_oAnimated = Properties::ms_oInitialFontFamily;
    else
        m_oAnimated = FontSet::empty;
    m_bAnimatedInherit = false;
}

} // namespace svg
