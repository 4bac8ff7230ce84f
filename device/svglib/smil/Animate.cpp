/*
 * Implements the SVG elements animate, animateColor and set: building them from attributes,
 * copying them into another document, and writing their value to a target at a given time. For the
 * first two, ilink must see the target before values are applied, because it prepares the
 * interpolator for that kind of property. applyAnimationToTarget then goes through the shared
 * applyStep, which works out the progress and calls back to write the value unless the animation
 * has ended without a fill that keeps it. set needs no interpolator and writes its text as it
 * stands.
 */
#include "device/svglib/smil/Animate.h"

#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/graphics/Path.h"
#include "device/svglib/smil/AnimateColor.h"
#include "device/svglib/smil/ColorInterpolator.h"
#include "device/svglib/smil/PathInterpolator.h"
#include "device/svglib/smil/RegionValues.h"
#include "device/svglib/smil/Set.h"
#include "device/svglib/smil/ViewPort.h"
#include "device/svglib/style/PropertyValues.h"
#include "utils/XMLNamespaces.h"


namespace svg {

namespace {

// By class, a subclass counting as its class.
template <class C> bool is(AnimationTarget* target)
{
    // A null target gives false. As subclasses match too, the order of the tests in
    // makeInterpolator decides which one wins.
    return dynamic_cast<C*>(target) != nullptr;
}

// The cast is unchecked, so it may be used only for a target that is<P> has accepted. The result
// points into the target itself, so writing through it changes the animated value directly.
template <class P, class T> T* animatedOf(AnimationTarget* t)
{
    return &static_cast<P*>(t)->m_oAnimated;
}

// The shared step of animate and animateColor: progress at the time, nothing written at the end
// of the active duration unless the fill keeps the value.
template <class Write>
ClockValue applyStep(AnimateBase& a, const ClockValue& time, bool* continuous, Write write)
{
    // Indefinite is the answer unless computeProgress fills in another time.
    ClockValue returned(ClockValue::Indefinite, ticks(0));
    float iteration = 0, progress = 0;
    int index = 0;
    const bool atEnd = a.computeProgress(time, iteration, index, progress, &returned);
    // Fill values 1 and 2 keep the value after the end; with any other the target is left
    // untouched.
    if (atEnd && a.m_fill != 1 && a.m_fill != 2) {
        if (continuous)
            *continuous = false;
        return returned;
    }
    write(iteration, index, progress);
    // Further frames are worth computing only while the animation runs and its value moves
    // gradually, so a discrete or frozen one reports false. The caller may pass null if it does
    // not care.
    if (continuous)
        *continuous = !atEnd && a.m_calcMode != AnimateCommon::Discrete;
    return returned;
}

XMLName svgName(const char* local)
{
    return XMLName(Quark(local), XMLNamespaces::SVG);
}

} // namespace

// --- animate ---

Animate::Animate(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Animate(parent, svgName("animate"), attributes, document)
{
}

Animate::Animate(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document)
    : AnimateBase(parent, name, attributes, SVG_ANIMATE, Linear, document)
{
    // Any virtual function reached from here resolves to Animate's version, not to that of a
    // derived class still to be constructed.
    parseAttributes();
}

// The parsed state comes over through the AnimateBase copy, so the attributes are not parsed
// again.
Animate::Animate(const Animate& other, XMLElement* parent, XMLDocument* document)
    : AnimateBase(other, parent, document)
{
}

Animate::~Animate() = default;

XMLElement* Animate::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Animate(*this, parent, document);
}

// The first match wins. Numbers, lists, lengths and paths are tested before the calc mode, so they
// keep their own interpolator even when it is Discrete; colours and AutoNumber come after it and
// then get the DiscreteInterpolator. The result is null for a null target or a type nothing
// matches.
std::unique_ptr<Interpolator> Animate::makeInterpolator(AnimateCommon* a, AnimationTarget* target)
{
    if (!target)
        return nullptr;
    // Any number value: the shapes' Numbers and the gradients' and stops' own numbers alike.
    if (is<NumberProperty>(target))
        return std::make_unique<NumericalInterpolator<float>>(a, animatedOf<NumberProperty, float>);
    // CoordList and DashArray share the vector interpolator but measure the distance between two
    // values differently.
    if (is<CoordList>(target))
        return std::make_unique<VectorInterpolator>(a, animatedOf<CoordList, vector<float>>, false,
                                                    VectorInterpolator::MeanPointDistance);
    if (is<ViewBox>(target))
        return std::make_unique<ViewBoxInterpolator>(a, animatedOf<ViewBox, ViewBoxSpec>);
    if (is<Length>(target))
        return std::make_unique<NumericalInterpolator<LengthSpec>>(a, animatedOf<Length, LengthSpec>);
    if (is<FontSize>(target))
        return std::make_unique<NumericalInterpolator<float>>(a, animatedOf<FontSize, float>);
    if (is<OpacityValue>(target))
        return std::make_unique<NumericalInterpolator<float>>(a, animatedOf<OpacityValue, float>);
    if (is<DashArray>(target))
        return std::make_unique<VectorInterpolator>(a, animatedOf<DashArray, vector<float>>, false,
                                                    VectorInterpolator::SumOfDifferences);
    if (is<PathData>(target))
        return std::make_unique<PathInterpolator>(a, animatedOf<PathData, PathSpec>, target);
    if (a->m_calcMode == Discrete || is<Choice>(target) || is<String>(target) ||
        is<FontFamily>(target) || is<Integer>(target))
        return std::make_unique<DiscreteInterpolator>(a);
    if (is<Color>(target) || is<Paint>(target) || is<TransparentColor>(target)) {
        auto colour = std::make_unique<ColorInterpolator>();
        colour->init(a, target);
        return colour;
    }
    if (is<AutoNumber>(target))
        return std::make_unique<NumericalInterpolator<AutoNumberSpec>>(a, animatedOf<AutoNumber, AutoNumberSpec>);
    return nullptr;
}

void Animate::ilink(AnimationTarget* target)
{
    // With no suitable interpolator the member becomes null, and applying the animation then
    // writes nothing but still reports its timing.
    m_pInterpolator = makeInterpolator(this, target);
}

ClockValue Animate::applyAnimationToTarget(AnimationTarget* target, const ClockValue& time, bool* continuous)
{
    // Capturing by reference is fine here, as applyStep calls the lambda before it returns.
    return applyStep(*this, time, continuous, [&](float iteration, int index, float progress) {
        if (m_pInterpolator)
            m_pInterpolator->computeValue(target, this, iteration, index, progress);
    });
}

// --- animateColor ---

AnimateColor::AnimateColor(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : AnimateColor(parent, svgName("animateColor"), attributes, document)
{
}

AnimateColor::AnimateColor(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document)
    : AnimateBase(parent, name, attributes, SVG_ANIMATE_COLOR, Linear, document)
{
    parseAttributes();
}

// The ColorInterpolator part starts out fresh instead of being copied, so the duplicate needs its
// own ilink call before it can compute colours.
AnimateColor::AnimateColor(const AnimateColor& other, XMLElement* parent, XMLDocument* document)
    : AnimateBase(other, parent, document), ColorInterpolator()
{
}

AnimateColor::~AnimateColor() = default;

XMLElement* AnimateColor::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new AnimateColor(*this, parent, document);
}

void AnimateColor::ilink(AnimationTarget* target)
{
    ColorInterpolator::init(this, target);
}

ClockValue AnimateColor::applyAnimationToTarget(AnimationTarget* target, const ClockValue& time, bool* continuous)
{
    // The element is its own interpolator, and unlike Animate it also hands the time to
    // computeValue.
    return applyStep(*this, time, continuous, [&](float iteration, int index, float progress) {
        ColorInterpolator::computeValue(target, this, time, iteration, index, progress);
    });
}

// --- set ---

Set::Set(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Set(parent, svgName("set"), attributes, document)
{
}

Set::Set(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document)
    : AnimateBase(parent, name, attributes, SVG_SET, Linear, document)
{
    parseAttributes();
}

Set::Set(const Set& other, XMLElement* parent, XMLDocument* document) : AnimateBase(other, parent, document) {}

Set::~Set() = default;

XMLElement* Set::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Set(*this, parent, document);
}

ClockValue Set::applyAnimationToTarget(AnimationTarget* target, const ClockValue& time, bool* continuous)
{
    bool frozen = false;
    // Only the frozen flag is of interest; the simple time itself is ignored because the value
    // does not vary with it.
    getSimpleTime(time, frozen);
    // A frozen set with fill 1 or 2 goes on writing its text, and with any other fill it stops.
    if (!(frozen && m_fill != 1 && m_fill != 2) && target)
        target->setAnimatedValue(m_additiveSum, m_toText.c_str());
    // The value is constant over the whole interval, so there is never a gradual change to report.
    if (continuous)
        *continuous = false;
    return runView().m_intervalBegin;
}

void Set::notifyBegin(const ClockValue& time, Container* container, bool alreadyOver)
{
    SMILTiming::notifyBegin(time, container, alreadyOver);
    // An interval that is already over when its begin is announced changes the picture only if
    // fill 1 keeps its value.
    if (!alreadyOver || m_fill == 1)
        markChanged(container);
}

void Set::notifyEnd(const ClockValue& time, Container* container)
{
    // The container is marked before the base class handles the end, the reverse of the order in
    // notifyBegin.
    markChanged(container);
    SMILTiming::notifyEnd(time, container);
}

} // namespace svg
