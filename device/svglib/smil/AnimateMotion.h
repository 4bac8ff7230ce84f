// svg::AnimateMotion: the `animateMotion` element — the motion path comes from the first `mpath`
// child's path element, else `path`, else `values`, else from/to/by; each frame writes the point
// and turn along it into the target's motion transform. Player thread only.
#pragma once

#include "device/svglib/smil/AnimateBase.h"
#include "device/svglib/smil/MotionInterpolator.h"

namespace svg {

class Path;

class AnimateMotion : public AnimateBase, public MotionInterpolator {
public:
    AnimateMotion(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // With the name the document wrote (SMIL documents have their own namespace).
    AnimateMotion(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document);
    // The clone copies the rotate mode and angle and the path and keyPoints texts.
    AnimateMotion(const AnimateMotion& other, XMLElement* parent, XMLDocument* document);
    ~AnimateMotion() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    ClockValue applyAnimationToTarget(AnimationTarget* target, const ClockValue& time, bool* continuous) override;
    // Binds the animated matrix of a motion target.
    void ilink(AnimationTarget* target) override;
    // The animation traits first, then rotate, path, keyPoints and origin.
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    bool traitsLocked() const override { return inRenderingTree(); }

    // The path element the first `mpath` child names by a local reference, when it is a path.
    void resolvePath();
    Path* mpathTarget() const { return m_pMPathTarget; }

private:
    Path* m_pMPathTarget = nullptr; // not owned
};

} // namespace svg
