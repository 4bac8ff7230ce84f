// svg::Element: base of every element class the engine models (kind not 0): a tree node, an
// event target and a trait holder, with rendering-tree membership, conditions, readiness, shadow
// copies, animations, timing, properties and source line; svg::Element::factory makes the right
// class for a name. Player thread only.
#pragma once

#include "device/svglib/dom/EventTarget.h"
#include "device/svglib/dom/LazySet.h"
#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/TraitAccess.h"
#include "device/svglib/dom/Vector.h"
#include "device/svglib/dom/XMLElement.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

class JSTracer;

namespace svg {

class AnimateCommon;
class AnimationTarget;
class Conditional;
class Container;
class Document;
class InstanceUser;
class Locatable;
class PaintCtx;
struct Region;
class Properties;
class SMILTiming;

class Element : public XMLElement, public EventTarget, public virtual TraitAccess {
public:
    // Does not parse the attributes: each concrete class's constructor calls parseAttributes once
    // its own parts exist, so that parseAttribute reaches the most derived class.
    Element(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
            Locatable* graphic, XMLDocument* document);
    // For the classes' duplicate: copies the node, externalResourcesRequired, the line, the
    // conditions and the attribute listeners; registers the id in `document`.
    Element(const Element& other, Locatable* graphic, XMLElement* parent, XMLDocument* document);
    ~Element() override;

    // Slots 2 to 20, in order.
    void clear() override;
    XMLNode* clone(XMLElement* parent, bool deep, XMLDocument* document, TopLevel* root) const override;
    void reparent(XMLElement* parent) override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    // A removed presentation attribute leaves its property to the parent set, as if never given.
    void attributeRemoved(const XMLName& name) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override = 0;
    virtual AnimationTarget* findTarget(const char* attributeName);
    virtual void trace(JSTracer* tracer);
    virtual void droplinks();
    virtual void applyAnimationAfter(const ClockValue& time, Document* document);
    virtual void notifyDocumentRestart(const ClockValue& time, Container* container);
    virtual void enterRenderingTree(Container* container, const ClockValue& time);
    virtual void leaveRenderingTree(Container* container, const ClockValue& time);
    virtual ClockValue getNativeFrameDur();
    // Transforms to the document's user space; the identity unless the element transforms.
    virtual Matrix ctm(const ClockValue& time);
    virtual Matrix ctm_fast(const ClockValue& time);
    virtual Matrix static_ctm(const ClockValue& time);
    virtual Matrix static_ctm_fast(const ClockValue& time);
    virtual bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info);
    // False: tree walks do not enter the children of an element that says no.
    virtual bool descend(const ClockValue& time);
    // The shadow instance tree a `use` element holds; null for every other element.
    virtual XMLElement* shadowRoot() const { return nullptr; }

    // The element and its engine-element descendants (shadow trees and kind-0 subtrees are
    // passed over) enter the rendering tree in document order, then the load events run; the
    // walk keeps its place in the container, so scripts may edit the tree while it runs.
    void enterRenderingTreeRecursive(Container* container, const ClockValue& time);
    // Children first (kind-0 subtrees included), each engine element in the rendering tree.
    void leaveRenderingTreeRecursive(Container* container, const ClockValue& time);
    // load and SVGLoad on the subtree's own registrations, children first, once per entry.
    void load(Container* container, const ClockValue& time);
    // A shadow copy of this element and its subtree for an instance holder; null for elements
    // that cannot be copied.
    Element* use(InstanceUser* user, Element* parent);
    void removeInstance(Element* instance);
    // Every copy that has an instance holder is discarded (and made again by its holder).
    void forceReuseOfInstances(Container* container, const ClockValue& time);
    // The `use` element whose instance tree holds this copy; null for none.
    Element* correspondingUse() const;
    // This element or an engine ancestor has a registration for the type.
    bool hasHandlerFor(Event::Type type) const;
    // Traces the engine elements of the detached tree holding this element (nothing while it
    // is in the rendering tree: the document traces those).
    void traceAll(JSTracer* tracer);

    // False when the conditions did not match; under a `switch`, only its selected child is ok.
    bool ok(Document* document) const;

    // Boxes of the graphic children, for group-like elements. The exact box: the union of the
    // boxes of the children that are ok and displayed, each under m x its motion x its
    // transform; false (outputs untouched) when none has one.
    bool getBoundingBoxOfChildren(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                                  Document* document, const ClockValue& time);
    // The fast device box: the union of the painted children's fast boxes (a filtered child
    // counts with its filter's pixel box and is not exact), with the static boxes when asked;
    // `exact` stays true only while every later child lies inside what came before or covers
    // it opaquely. False, with zero boxes and `exact` untouched, when no child contributes.
    bool getDeviceBoundingBoxOfChildren_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                             const ClockValue& time, PaintCtx* ctx, Region* staticBox);

    // The element's own traits: id 0 is the id text.
    int32_t getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value) const;
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);

    // kind 0 looks the kind up from the name's namespace; unknown names and kinds the engine does
    // not model give plain elements. The node is appended to the parent (none: a root).
    static XMLElement* factory(SVGElement kind, const XMLName& name, XMLElement* parent,
                               const XMLAttributeMap& attributes, XMLDocument* document, int32_t line);
    // A class that joins the engine from outside the document library (the script elements)
    // replaces its kind's row at start-up, or when its module opens (the row's stand-in opens it
    // and then makes the element through the row the module set); main thread. Null restores
    // the plain element; factoryMaker gives the row.
    using FactoryMaker = XMLElement* (*)(SVGElement kind, const XMLName& name, XMLElement* parent,
                                         const XMLAttributeMap& attributes, XMLDocument* document);
    static void setFactoryMaker(SVGElement kind, FactoryMaker maker);
    static FactoryMaker factoryMaker(SVGElement kind);

    bool inRenderingTree() const { return m_bInRenderingTree; }
    bool isInstance() const { return m_pSource != nullptr; }
    Element* source() const { return m_pSource; }
    void setSource(Element* source, InstanceUser* user)
    {
        m_pSource = source;
        m_pInstanceUser = user;
    }
    InstanceUser* instanceUser() const { return m_pInstanceUser; }
    // Made on first use: nearly no element has shadow copies.
    vector<Element*>& instances()
    {
        if (!m_pInstances)
            m_pInstances = std::make_unique<vector<Element*>>();
        return *m_pInstances;
    }
    bool externalResourcesRequired() const { return m_bExternalResourcesRequired; }
    bool contentReady() const { return m_bContentReady; }
    void setContentReady(bool on) { m_bContentReady = on; }
    bool loadDispatched() const { return m_bLoadDispatched; }
    void setLoadDispatched(bool on) { m_bLoadDispatched = on; }
    bool conditionsMatched() const { return m_bConditionsMatched; }
    void setConditionsMatched(bool on) { m_bConditionsMatched = on; }
    LazySet<AnimateCommon*>& animations() { return m_setAnimations; }
    SMILTiming* timing() const { return m_pTiming; }
    // The element's conditional-processing attributes; null when it has none (it always passes).
    Conditional* conditions() const { return m_pConditions; }
    Properties* properties() const { return m_pProperties; }
    Locatable* graphic() const { return m_pGraphic; }
    int32_t line() const { return m_iLine; }
    void setLine(int32_t line) { m_iLine = line; }

    static const TraitAccess::TraitRecord ms_aElementTraits[3];
    static TraitAccess::TraitMap<Element> ms_mapElementTraits;

    // Seams filled by later parts of the engine; null until then.
    // The selected child of a `switch` element (the only child that is ok).
    static XMLNode* (*ms_pfnSwitchSelected)(const Element* sw);
    // The switch re-evaluates its selected child after a child moved in or out.
    static void (*ms_pfnSwitchResolve)(Element* sw);
    // Conditional processing of an element entering an SVG document (null: conditions match).
    static bool (*ms_pfnConditionsMatch)(Conditional* conditions, Container* document);
    // An animation element binds to, or lets go of, a target element (null: nothing; letting
    // go then only empties the target's animation set).
    static void (*ms_pfnAnimationXlink)(Element* animation, Container* container, Element* target);
    static void (*ms_pfnAnimationXunlink)(AnimateCommon* animation, Element* target);
    // A timing model re-binds its time points to an element that entered (null: nothing).
    static void (*ms_pfnTimingBacklink)(SMILTiming* timing, Container* container, Element* element);
    // ... and lets go of an element that leaves (null: nothing).
    static void (*ms_pfnTimingBackunlink)(SMILTiming* timing, Container* container, Element* element);
    // An instance holder discards its copy so that it is made again (null: nothing).
    static void (*ms_pfnForceReuse)(InstanceUser* user, Container* container, const ClockValue& time);
    // The instance holder of a `use` element (null: none).
    static InstanceUser* (*ms_pfnInstanceHolder)(const Element* use);


protected:
    bool rootsListeners() const override { return m_bInRenderingTree; }
    // Makes the conditions on the first conditional attribute, parses the value into them and,
    // in an SVG document, evaluates them.
    void parseCondition(void (Conditional::*parse)(const char*), const char* value);

    bool m_bInRenderingTree = false;
    std::unique_ptr<vector<Element*>> m_pInstances; // live shadow copies of this element (not owned)
    Conditional* m_pConditions = nullptr; // owned; made by the conditional-processing part
    bool m_bExternalResourcesRequired = false;
    bool m_bContentReady = true;
    bool m_bLoadDispatched = false;
    bool m_bConditionsMatched = true;
    LazySet<AnimateCommon*> m_setAnimations; // not owned
    SMILTiming* m_pTiming = nullptr;
    Properties* m_pProperties = nullptr;
    int32_t m_iLine = 0;
    Locatable* m_pGraphic = nullptr;
    Element* m_pSource = nullptr;
    InstanceUser* m_pInstanceUser = nullptr;
};

} // namespace svg
