// svg::Handler: the `handler` element: a script function body that runs when its event (the XML
// Events "event" attribute) reaches the parent element, through one handler arc in the parent's
// registrations while the element is in the rendering tree. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"

#include <cstdint>
#include <string>

namespace svg {

class Handler : public Element {
public:
    Handler(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // Keeps the event; the copy compiles its own function on its first dispatch.
    Handler(const Handler& other, XMLElement* parent, XMLDocument* document);
    ~Handler() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    void trace(JSTracer* tracer) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;

    // Trait 0: the event by its SMIL event name.
    int32_t getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value) const;
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);

    void xlink(Container* container);
    void xunlink();
    // Runs the handler's function for the event; false without script engine, context or function.
    bool dispatchEvent(Event* event, Element* element, Container* container);

    Event::Type event() const { return m_eEvent; }
    const std::string& scriptType() const { return m_strType; }
    // Dispatches that reached the handler (run or not), and the type of the last one.
    uint32_t dispatchCount() const { return m_uDispatches; }
    Event::Type lastDispatched() const { return m_eLastDispatched; }

    const std::string& href() const { return m_strHref; }
    // The compiled function (held), rooted while the element is in the rendering tree; set by
    // the script engine, which also keeps the (structure, content) revision pair of the element
    // at its last fetch of the text ((0xFFFFFFFF, 0) until the first).
    ScriptRef* function() const { return m_pFunction; }
    void setFunction(JSContext* cx, ScriptRef* function);
    void rootFunction(JSContext* cx);
    void unrootFunction(JSContext* cx);
    uint32_t recordedStructure() const { return m_uRecordedStructure; }
    uint32_t recordedContent() const { return m_uRecordedContent; }
    void recordRevisions(uint32_t structure, uint32_t content)
    {
        m_uRecordedStructure = structure;
        m_uRecordedContent = content;
    }

    // The script engine's compile-and-call of the handler's text (the text, its first line,
    // and the function object slot it keeps); null: the handler only records the dispatch.
    static bool (*ms_pfnRun)(Handler* handler, Event* event, Element* element, Container* container);

private:
    void relink();

    Event::Type m_eEvent = Event::TYPE_COUNT; // none
    std::string m_strType;                    // the script type attribute
    std::string m_strHref;                    // an external script
    uint32_t m_uDispatches = 0;
    Event::Type m_eLastDispatched = Event::TYPE_COUNT;
    ScriptRef* m_pFunction = nullptr; // held
    bool m_bFunctionRooted = false;
    uint32_t m_uRecordedStructure = 0xFFFFFFFF;
    uint32_t m_uRecordedContent = 0;
};

// The SMIL event names that the event traits of handler and listener elements accept, in table
// order (focusin ... activateEvent); "" when the type has none.
const char* smilEventName(Event::Type type);
bool parseSmilEventName(const char* name, Event::Type& type);

} // namespace svg
