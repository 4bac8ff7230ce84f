// svg::AnimateTransform: the `animateTransform` element — the transform type becomes effective on
// entering the rendering tree, and the interpolated parameters replace or multiply onto the
// target's animated transform. Player thread only.
#pragma once

#include "device/svglib/smil/AnimateBase.h"
#include "device/svglib/smil/TransformInterpolator.h"

namespace svg {

class AnimateTransform : public AnimateBase, public TransformInterpolator {
public:
    AnimateTransform(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // With the name the document wrote (SMIL documents have their own namespace).
    AnimateTransform(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document);
    // The clone copies the specified type; everything the interpolator built starts afresh.
    AnimateTransform(const AnimateTransform& other, XMLElement* parent, XMLDocument* document);
    ~AnimateTransform() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    ClockValue applyAnimationToTarget(AnimationTarget* target, const ClockValue& time, bool* continuous) override;
    // Binds the animated matrix of a transform target; anything else leaves it unbound.
    void ilink(AnimationTarget* target) override;

    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    bool traitsLocked() const override { return inRenderingTree(); }
};

} // namespace svg
