// svg::Set: the `set` element — writes its `to` text for the whole active duration (and after it
// when frozen). Player thread only.
#pragma once

#include "device/svglib/smil/AnimateBase.h"

namespace svg {

class Set : public AnimateBase {
public:
    Set(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // With the name the document wrote (SMIL documents have their own namespace).
    Set(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document);
    Set(const Set& other, XMLElement* parent, XMLDocument* document);
    ~Set() override;

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    ClockValue applyAnimationToTarget(AnimationTarget* target, const ClockValue& time, bool* continuous) override;
    // A set never counts as running in a document; it only marks the document changed.
    void notifyBegin(const ClockValue& time, Container* container, bool alreadyOver) override;
    void notifyEnd(const ClockValue& time, Container* container) override;
};

} // namespace svg
