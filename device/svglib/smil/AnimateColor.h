// svg::AnimateColor: the `animateColor` element — colour animation whose currentColor and
// inherit values are resolved at every frame. Player thread only.
#pragma once

#include "device/svglib/smil/AnimateBase.h"
#include "device/svglib/smil/ColorInterpolator.h"

namespace svg {

class AnimateColor : public AnimateBase, public ColorInterpolator {
public:
    AnimateColor(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // With the name the document wrote (SMIL documents have their own namespace).
    AnimateColor(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document);
    // The clone has an empty colour interpolator.
    AnimateColor(const AnimateColor& other, XMLElement* parent, XMLDocument* document);
    ~AnimateColor() override;

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    ClockValue applyAnimationToTarget(AnimationTarget* target, const ClockValue& time, bool* continuous) override;
    void ilink(AnimationTarget* target) override;
};

} // namespace svg
