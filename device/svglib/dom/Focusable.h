// svg::Focusable: the focus attributes of an element (focusable, focusHighlight and the ten
// nav- attributes) with their traits and the question whether the element may take the focus.
// Player thread only.
#pragma once

#include "device/svglib/dom/TraitAccess.h"
#include "device/svglib/dom/XMLElement.h"
#include "device/svglib/style/PropertyValues.h"

#include <memory>
#include <string>

namespace svg {

class AnimationTarget;
class ClockValue;
class Element;
class XMLDocument;

class Focusable : public virtual TraitAccess {
public:
    enum Navigation : int32_t {
        NavNext = 0,
        NavPrev,
        NavUp,
        NavUpRight,
        NavRight,
        NavDownRight,
        NavDown,
        NavDownLeft,
        NavLeft,
        NavUpLeft,
        NavigationCount
    };

    explicit Focusable(Element* owner);
    Focusable(const Focusable& other, Element* owner);
    Focusable& operator=(const Focusable&) = delete;
    virtual ~Focusable();

    bool parseAttribute(const XMLName& name, const char* value, XMLDocument* document);
    AnimationTarget* findTarget(const char* name);
    // Trait ids 0 to 9 the nav- attributes, 10 focusable, 11 focusHighlight.
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out);
    int32_t setStringTrait(int32_t id, const char* text, XMLDocument* document);
    // The twelve focus attributes' records: this part with its proxy (string access only).
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info);
    // The trait id of a focus attribute name, -1 for any other.
    static int32_t traitId(const XMLName& name);

    bool acceptsFocus(const ClockValue& time);

    bool hasNavigation() const { return m_pNavigation != nullptr; }
    // The animated text of one direction at the time; empty without navigation attributes.
    std::string navigation(Navigation which, const ClockValue& time);
    bool focusHighlight() const { return m_bFocusHighlight; }

    static const StringToChoiceMap::Entry ms_aStringToFocusable[3];
    static const StringToChoiceMap ms_mapStringToFocusable;

    // Whether a text or textArea element's editable property is simple at the time; filled by
    // the text elements, null until then.
    static bool (*ms_pfnEditableSimple)(Element* element, const ClockValue& time);

    // The focusable attribute's value, made when the attribute is given, set or animated
    // (nearly no element has one); until then "auto".
    Choice& focusableProperty();
    bool m_bFocusHighlight = true;

private:
    struct NavigationSet {
        String values[NavigationCount];
    };
    NavigationSet& navigationSet();
    void setNavigation(int which, const char* text);

    std::unique_ptr<NavigationSet> m_pNavigation; // made on first use, the ten together
    std::unique_ptr<Choice> m_pFocusable;
    Element* m_pOwner;
};

} // namespace svg
