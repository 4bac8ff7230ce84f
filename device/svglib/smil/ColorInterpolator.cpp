/*
 * Animates a colour by blending three components in place on the target's animated value. init
 * chooses how to reach that colour from the target's class and builds the value list, or sets up a
 * discrete interpolator that then takes over computeValue entirely. parseVector notes in m_kinds
 * what sort of text each value came from, and resolveKeywords uses those notes to refill keyword
 * entries of m_values for the current time. write then reads the target's colour, lets the vector
 * base compute on a copy and stores the result, so init must have run first.
 */
#include "device/svglib/smil/ColorInterpolator.h"

#include "device/svglib/smil/AnimateCommon.h"
#include "device/svglib/smil/RegionValues.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/PaintSpec.h"
#include "device/svglib/style/Properties.h"
#include "device/svglib/style/PropertyValues.h"

#include <cstring>

namespace svg {

namespace {

// This cast and the two below are unchecked. init binds an accessor only after a dynamic_cast
// proved the class, so later calls must pass a target of that same class.
ColorSpec* colorOf(AnimationTarget* t)
{
    return &static_cast<Color*>(t)->m_oAnimated;
}
PaintSpec* paintOf(AnimationTarget* t)
{
    return &static_cast<Paint*>(t)->m_oAnimated;
}
TransparentColorSpec* transparentOf(AnimationTarget* t)
{
    return &static_cast<TransparentColor*>(t)->m_oAnimated;
}

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A keyword at the cursor followed by the end, ';' or white space; the cursor moves past it and
// the white space after it.
bool keyword(const char*& cursor, const char* word)
{
    const size_t n = std::strlen(word);
    if (std::strncmp(cursor, word, n) != 0)
        return false;
    // Looks one character past the word so that a longer one such as "inherited" is refused. The
    // cursor has not moved at that point.
    const char after = cursor[n];
    if (after != '\0' && after != ';' && !isWhite(after))
        return false;
    cursor += n;
    while (isWhite(*cursor))
        ++cursor;
    return true;
}

// Colours are interpolated on the components a ColorSpec holds, the ones a static colour of the
// same text holds in the calling thread's colour mode (sRGB codes in sRGB, linear light of the
// mode's primaries in the half-float modes): the end values then equal the static colours.
void setComponents(vector<float>& out, const ColorSpec& c)
{
    out.clear();
    for (int i = 0; i < 3; ++i)
        out.append(c[i]);
}

void getComponents(const vector<float>& in, ColorSpec& c)
{
    for (uint64_t i = 0; i < 3 && i < in.size(); ++i)
        c[int(i)] = in[i];
}

// The `color` property from `start` upward, brought up to date at the time.
ColorSpec currentColorFrom(Properties* start, const ClockValue& time)
{
    PropertyBase* p = Properties::findProperty(start, PROP_COLOR, time);
    // The cast also yields null when no property was found, and then the initial colour stands in.
    if (auto* c = dynamic_cast<Color*>(p))
        return c->m_oAnimated;
    return Properties::ms_oInitialColor;
}

} // namespace

ColorInterpolator::ColorInterpolator() : VectorInterpolator(nullptr, nullptr, false, Euclidean) {}

ColorInterpolator::~ColorInterpolator() = default;

void ColorInterpolator::init(AnimateCommon* animation, AnimationTarget* target)
{
    // Emptied before the vector base builds its values, since parseVector refills the list by
    // position and a stale kind could force the fallback.
    m_kinds.clear();
    // A null target keeps the accessors bound earlier, so the values can be rebuilt without
    // binding again.
    if (target) {
        m_colorSlot = nullptr;
        m_paintSlot = nullptr;
        m_transparentSlot = nullptr;
        if (dynamic_cast<Color*>(target))
            m_colorSlot = colorOf;
        else if (dynamic_cast<Paint*>(target))
            m_paintSlot = paintOf;
        else if (dynamic_cast<TransparentColor*>(target))
            m_transparentSlot = transparentOf;
    }
    m_pFallback.reset();
    m_values.clear();
    if (!animation)
        return;
    if (animation->m_calcMode == AnimateCommon::Discrete) {
        m_pFallback = std::make_unique<DiscreteInterpolator>(animation);
        return;
    }
    // True when the blend starts from or adds to the target's present value: an additive
    // animation, or one that has "to" or "by" but no "from".
    const bool dependsOnUnderlying = animation->m_additiveSum ||
                                     (animation->m_fromText.empty() &&
                                      (!animation->m_byText.empty() || !animation->m_toText.empty()));
    if (dependsOnUnderlying && target) {
        bool colour = true;
        // Blending needs a colour to begin with. A paint of kind none has no components, unless it
        // is inherited, and a transparent colour has them only in state Color. A plain Color
        // target always passes.
        if (m_paintSlot) {
            auto* paint = static_cast<Paint*>(target);
            colour = paint->m_bAnimatedInherit || paint->m_oAnimated.kind != PaintSpec::KindNone;
        } else if (m_transparentSlot) {
            colour = transparentOf(target)->state == TransparentColorSpec::Color;
        }
        if (!colour) {
            m_pFallback = std::make_unique<DiscreteInterpolator>(animation);
            return;
        }
    }
    VectorInterpolator::init(animation, Euclidean);
    // One unusable value makes the whole animation discrete, because there is nothing to blend
    // towards at that position. NotRead entries do not count.
    bool unusable = false;
    for (int32_t k : m_kinds)
        unusable = unusable || k == Unusable;
    if (!m_kinds.empty() && unusable) {
        m_values.clear();
        m_pFallback = std::make_unique<DiscreteInterpolator>(animation);
    }
}

bool ColorInterpolator::parseVector(const char*& cursor, vector<float>& out, int position)
{
    int32_t kind = Unusable;
    ColorSpec c;
    // The colour parser works on a copy, so when it fails the keyword tests still start at the
    // original position.
    const char* probe = cursor;
    if (ColorSpec::parseColor(probe, c, nullptr)) {
        cursor = probe;
        kind = Colour;
    } else if (keyword(cursor, "currentColor")) {
        // The components stored for a keyword are placeholders. The kind recorded below is what
        // lets resolveKeywords replace them later.
        kind = CurrentColor;
        c = ColorSpec();
    } else if (keyword(cursor, "inherit")) {
        kind = Inherit;
        c = ColorSpec();
    } else {
        c = ColorSpec();
    }
    setComponents(out, c);
    if (position >= 0) {
        // Positions no value was read for (the zero start of a by-animation) are not recorded:
        // they must not turn the animation discrete.
        while (m_kinds.size() <= uint64_t(position))
            m_kinds.append(NotRead);
        // For position 2 and an empty list, the loop appends three NotRead entries and this line
        // overwrites the last.
        m_kinds[uint64_t(position)] = kind;
    }
    return kind != Unusable;
}

bool ColorInterpolator::resolvedPerFrame() const
{
    for (int32_t k : m_kinds)
        if (k == CurrentColor || k == Inherit)
            return true;
    return false;
}

void ColorInterpolator::assignUnderlyingValue(vector<float>& out, uint64_t)
{
    // The count is ignored, as a colour has three components. The target's real colour comes in
    // later, when write copies it before computing.
    setComponents(out, ColorSpec());
}

void ColorInterpolator::resolveKeywords(AnimationTarget* target, const ClockValue& time)
{
    // Keywords need a property with an owner to search from. For other targets the placeholders
    // set by parseVector stay in use.
    auto* property = dynamic_cast<PropertyBase*>(target);
    if (!property || !property->m_pOwner)
        return;
    Properties* owner = property->m_pOwner;
    // The two lists are filled separately and can differ in length, so only positions present in
    // both are visited.
    const uint64_t n = m_values.size() < m_kinds.size() ? m_values.size() : m_kinds.size();
    for (uint64_t i = 0; i < n; ++i) {
        if (m_kinds[i] == CurrentColor) {
            // The search starts at the owner itself, whereas inherit starts at its parent. Only
            // m_values is overwritten and the kind stays, so the next call resolves the keyword
            // afresh.
            setComponents(m_values[i], currentColorFrom(owner, time));
        } else if (m_kinds[i] == Inherit) {
            Properties* parent = owner->parent();
            if (!parent) {
                setComponents(m_values[i], ColorSpec());
                continue;
            }
            switch (property->m_eName) {
            case PROP_COLOR:
                setComponents(m_values[i], currentColorFrom(parent, time));
                break;
            case PROP_FILL:
            case PROP_STROKE:
            case PROP_SOLID_COLOR:
            case PROP_STOP_COLOR:
            case PROP_VIEWPORT_FILL: {
                const PaintSpec p = Properties::getPaint(parent, property->m_eName, time);
                // A parent paint that is not a plain colour has no components to take, so the
                // default colour is used.
                setComponents(m_values[i], p.kind == PaintSpec::KindColor ? p.color : ColorSpec());
                break;
            }
            default:
                break;
            }
        }
    }
}

void ColorInterpolator::write(AnimationTarget* target, const AnimateCommon* animation, float iteration, int index,
                              float progress)
{
    if (!target || !animation || m_values.empty())
        return;
    ColorSpec* components = nullptr;
    if (m_colorSlot) {
        components = m_colorSlot(target);
    } else if (m_paintSlot) {
        PaintSpec* p = m_paintSlot(target);
        // A replacing animation turns a target without a colour into black first, so that there
        // are components to write. An additive one has nothing to add to and leaves the target
        // untouched.
        if (!animation->m_additiveSum) {
            if (p->kind != PaintSpec::KindColor) {
                p->kind = PaintSpec::KindColor;
                p->color = ColorSpec::black;
            }
        } else if (p->kind != PaintSpec::KindColor) {
            return;
        }
        components = &p->color;
    } else if (m_transparentSlot) {
        TransparentColorSpec* t = m_transparentSlot(target);
        if (!animation->m_additiveSum) {
            if (t->state != TransparentColorSpec::Color) {
                t->state = TransparentColorSpec::Color;
                t->color = ColorSpec::black;
            }
        } else if (t->state != TransparentColorSpec::Color) {
            return;
        }
        components = &t->color;
    }
    // Reached with null when init found no supported class and bound no accessor.
    if (!components)
        return;
    // The copy starts as the target's present colour, which gives computeInto the underlying value
    // to work from.
    vector<float> current;
    setComponents(current, *components);
    computeInto(current, animation, iteration, index, progress);
    getComponents(current, *components);
}

void ColorInterpolator::computeValue(AnimationTarget* target, const AnimateCommon* animation, float iteration,
                                     int index, float progress)
{
    // The fallback must be asked first: when it exists, init has left m_values without usable
    // entries and write would do nothing or blend wrongly typed text.
    if (m_pFallback) {
        m_pFallback->computeValue(target, animation, iteration, index, progress);
        return;
    }
    write(target, animation, iteration, index, progress);
}

void ColorInterpolator::computeValue(AnimationTarget* target, const AnimateCommon* animation, const ClockValue& time,
                                     float iteration, int index, float progress)
{
    if (m_pFallback) {
        m_pFallback->computeValue(target, animation, iteration, index, progress);
        return;
    }
    // Must come before write, which blends whatever m_values holds at that moment. The overload
    // above skips this step, so keyword entries there keep the components they already have.
    resolveKeywords(target, time);
    write(target, animation, iteration, index, progress);
}

} // namespace svg
