// svg::AnimateBase: the element part shared by animate, set, animateColor, animateMotion and
// animateTransform — the animation attributes as written and their effective copies, target
// resolution (href, targetElement or the parent; attributeType), linking to the target value and
// its `use` instances, the back link that links a target entering later, the running-animation
// bookkeeping of documents and the animation traits. The animation model (progress, key times)
// is its svg::AnimateCommon base, the timing its svg::SMILTiming base. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/smil/AnimateCommon.h"
#include "device/svglib/smil/SMILTiming.h"

#include <cstdint>
#include <set>
#include <string>

namespace svg {

class AnimateBase : public Element, public SMILTiming, public AnimateCommon {
public:
    ~AnimateBase() override;

    // Element slots.
    void clear() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    void trace(JSTracer* tracer) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    using Element::inRenderingTree;

    // Timing slots.
    Element* getDefaultEventsTarget(Container* container) override;
    void notifyBegin(const ClockValue& time, Container* container, bool alreadyOver) override;
    void notifyEnd(const ClockValue& time, Container* container) override;
    void notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited) override;

    // Called with the first target linked; the classes with an interpolator build it here.
    virtual void ilink(AnimationTarget* target);

    // Links the target value of `element` (and of its `use` instances) to this animation.
    void xlink(Container* container, Element* element);
    void xunlink(Element* element);
    // Every linked element.
    void xunlink();
    // The value this animation animates in `element` (null when it has none).
    AnimationTarget* targetOf(Element* element);

    // Traits 0 href ... 11 accumulate (AnimateCommon's accessors).
    int32_t getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value) override;
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document) override;
    using TraitAccess::getMatrixTrait;
    using TraitAccess::getNumberTrait;
    using TraitAccess::getPathTrait;
    using TraitAccess::getRectTrait;
    using TraitAccess::getRGBColorTrait;
    using TraitAccess::setMatrixTrait;
    using TraitAccess::setNumberTrait;
    using TraitAccess::setPathTrait;
    using TraitAccess::setRectTrait;
    using TraitAccess::setRGBColorTrait;

    const std::string& specifiedHref() const { return m_strSpecifiedHref; }
    const std::string& effectiveHref() const { return m_strEffectiveHref; }
    const std::string& effectiveAttributeName() const { return m_strEffectiveAttributeName; }
    const std::set<Element*>& linkedElements() const { return m_setLinked; }
    bool linkable() const { return m_bLinkable; }

    std::string m_strSpecifiedHref;
    std::string m_strEffectiveHref;
    std::string m_strSpecifiedAttributeName;
    std::string m_strEffectiveAttributeName;
    int32_t m_specifiedAttributeType = 0; // 0 auto, 1 CSS, 2 XML
    int32_t m_effectiveAttributeType = 0;
    CalcMode m_defaultCalcMode;
    CalcMode m_specifiedCalcMode;
    bool m_specifiedAdditive = false;
    bool m_specifiedAccumulate = false;

    // What a document does with running animations (its static-root test); the document runtime
    // fills them, SMIL players are never told. Null: nothing.
    static void (*ms_pfnRunning)(Container* document, SMILTiming* timing, bool running);
    static void (*ms_pfnAnimationChanged)(Container* document);

protected:
    // The element with its kind and default calcMode; the concrete class parses the attributes.
    AnimateBase(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                CalcMode defaultCalcMode, XMLDocument* document);
    // The clone: specified values and texts; effective values, links and key lists start afresh.
    AnimateBase(const AnimateBase& other, XMLElement* parent, XMLDocument* document);

    // Running-animation bookkeeping in document containers (not in SMIL players).
    static bool isDocument(Container* container);
    static void markChanged(Container* container);

    std::set<Element*> m_setLinked; // not owned
    bool m_bLinkable = true;
};

} // namespace svg
