// svg::Animate: the `animate` element — interpolates any animatable attribute or property with
// the interpolator that fits the target value's class (numbers, lengths, lists, viewBoxes, paths,
// colours, number-or-auto; text values discretely). Player thread only.
#pragma once

#include "device/svglib/smil/AnimateBase.h"
#include "device/svglib/smil/Interpolator.h"

#include <memory>

namespace svg {

class Animate : public AnimateBase {
public:
    Animate(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // With the name the document wrote (SMIL documents have their own namespace).
    Animate(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document);
    // The clone has no interpolator until its first target is linked.
    Animate(const Animate& other, XMLElement* parent, XMLDocument* document);
    ~Animate() override;

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    ClockValue applyAnimationToTarget(AnimationTarget* target, const ClockValue& time, bool* continuous) override;
    // Chooses the interpolator by the exact class of the first linked target.
    void ilink(AnimationTarget* target) override;

    // The interpolator a target of this class gets for the animation; null for classes that
    // cannot be animated (then the animation writes nothing).
    static std::unique_ptr<Interpolator> makeInterpolator(AnimateCommon* animation, AnimationTarget* target);

    std::unique_ptr<Interpolator> m_pInterpolator;
};

} // namespace svg
