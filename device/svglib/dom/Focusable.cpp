/*
 * Keeps an element's focus settings and decides whether the element can take the focus. Markup,
 * string traits and animation all reach the same holders for focusable and the nav- texts, which
 * are made on first use, so a plain read that finds none answers with the default instead of
 * making one. Animated reads first call bringUpToDate for the asked time. acceptsFocus combines
 * the focusable value with the owner's kind, its event arcs and the display values up the tree.
 */
#include "device/svglib/dom/Focusable.h"

#include "device/svglib/dom/TraitTables.h"

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/EventArc.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/style/Properties.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

namespace {

constexpr int kDisplayNone = 16;

// The order must match the Navigation enum, since the index found here serves as enum value, array
// slot and trait id: "nav-up" is at 2, which is NavUp.
const char* const kNavigationNames[Focusable::NavigationCount] = {
    "nav-next", "nav-prev", "nav-up", "nav-up-right", "nav-right",
    "nav-down-right", "nav-down", "nav-down-left", "nav-left", "nav-up-left",
};

int navigationIndex(const char* localName)
{
    for (int i = 0; i < Focusable::NavigationCount; ++i)
        if (std::strcmp(localName, kNavigationNames[i]) == 0)
            return i;
    return -1;
}

const ClockValue& unresolved()
{
    static const ClockValue t(ClockValue::Unresolved, svg::ticks(0));
    return t;
}

} // namespace

bool (*Focusable::ms_pfnEditableSimple)(Element*, const ClockValue&) = nullptr;

// getStringTrait and acceptsFocus compare with these numbers as literals (0 auto, 1 true, 2
// false), so a change here must be made there too.
const StringToChoiceMap::Entry Focusable::ms_aStringToFocusable[3] = {{Quark("auto"), 0}, {Quark("true"), 1}, {Quark("false"), 2}};
const StringToChoiceMap Focusable::ms_mapStringToFocusable(Focusable::ms_aStringToFocusable, 3);

Focusable::Focusable(Element* owner) : m_pOwner(owner) {}

// Only non-empty specified nav- texts are carried over, through setNavigation, so the copy starts
// without the other's animated texts; if all ten are empty, the copy has no set at all.
Focusable::Focusable(const Focusable& other, Element* owner)
    : m_bFocusHighlight(other.m_bFocusHighlight), m_pOwner(owner)
{
    if (other.m_pFocusable)
        m_pFocusable = std::make_unique<Choice>(*other.m_pFocusable, nullptr);
    if (other.m_pNavigation)
        for (int i = 0; i < NavigationCount; ++i)
            if (!other.m_pNavigation->values[i].m_oSpecified.empty())
                setNavigation(i, other.m_pNavigation->values[i].m_oSpecified.c_str());
}

Focusable::~Focusable() = default;

Choice& Focusable::focusableProperty()
{
    if (!m_pFocusable) {
        m_pFocusable = std::make_unique<Choice>(&ms_mapStringToFocusable);
        m_pFocusable->m_eName = PROPERTY_COUNT;
    }
    return *m_pFocusable;
}

Focusable::NavigationSet& Focusable::navigationSet()
{
    if (!m_pNavigation) {
        m_pNavigation = std::make_unique<NavigationSet>();
        for (auto& v : m_pNavigation->values)
            v.m_eName = PROPERTY_COUNT;
    }
    return *m_pNavigation;
}

// Callers pass an index from 0 to 9; it is not tested here. The inherit flags are cleared so that
// an earlier inherit does not outlive the new text, and the animated value is then reset from the
// new base.
void Focusable::setNavigation(int which, const char* text)
{
    String& p = navigationSet().values[which];
    p.m_bSpecifiedInherit = p.m_bAnimatedInherit = false;
    p.m_oSpecified = text;
    p.markStale();
    p.resetToBaseValue(unresolved());
}

int32_t Focusable::traitId(const XMLName& name)
{
    if (name.ns != XMLNamespaces::SVG)
        return -1;
    if (name.name == SVG::FOCUSABLE)
        return 10;
    if (name.name == SVG::FOCUSHIGHLIGHT)
        return 11;
    return navigationIndex(name.name.c_str());
}

bool Focusable::parseAttribute(const XMLName& name, const char* value, XMLDocument*)
{
    if (name.ns != XMLNamespaces::SVG)
        return false;
    if (name.name == SVG::FOCUSABLE) {
        // focusableProperty() makes the holder before the parse can fail, so m_pFocusable is not
        // null on the next line. The attribute counts as handled either way.
        if (!focusableProperty().setSpecifiedValue(value))
            m_pFocusable->setDefault(0); // a word outside the table is auto, silently
        return true;
    }
    if (name.name == SVG::FOCUSHIGHLIGHT) {
        m_bFocusHighlight = std::strcmp(value, "none") != 0;
        return true;
    }
    const char* local = name.name.c_str();
    if (std::strncmp(local, "nav-", 4) != 0)
        return false;
    int i = navigationIndex(local);
    if (i < 0)
        return false;
    setNavigation(i, value);
    return true;
}

// Makes the holder when it is missing, since an animation needs an object to write to; asking for
// one direction makes all ten. focusHighlight has no target here and gives null.
AnimationTarget* Focusable::findTarget(const char* name)
{
    if (std::strcmp(name, "focusable") == 0)
        return &focusableProperty();
    int i = navigationIndex(name);
    if (i >= 0)
        return &navigationSet().values[i];
    return nullptr;
}

int32_t Focusable::getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out)
{
    if (id >= 0 && id < NavigationCount) {
        if (!m_pNavigation) {
            out.clear();
            return 0;
        }
        String& p = m_pNavigation->values[id];
        if (animated) {
            p.bringUpToDate(time);
            out = p.m_oAnimated;
        } else {
            out = p.m_oSpecified;
        }
        return 0;
    }
    if (id == 10) {
        int v = m_pFocusable ? m_pFocusable->m_oSpecified : 0;
        if (animated && m_pFocusable) {
            m_pFocusable->bringUpToDate(time);
            v = m_pFocusable->m_oAnimated;
        }
        out = v == 1 ? "true" : v == 2 ? "false" : "auto";
        return 0;
    }
    if (id == 11) {
        out = m_bFocusHighlight ? "auto" : "none";
        return 0;
    }
    return 9;
}

// Gives 0 when stored, 15 for a refused word and 9 for an unknown id. A focusHighlight of "yes" is
// refused and leaves the flag as it was, while parseAttribute takes the same word as on.
int32_t Focusable::setStringTrait(int32_t id, const char* text, XMLDocument*)
{
    if (id >= 0 && id < NavigationCount) {
        setNavigation(id, text);
        return 0;
    }
    if (id == 10) {
        // Unlike the attribute, the trait refuses words outside the table.
        return focusableProperty().setSpecifiedValue(text) ? 0 : 15;
    }
    if (id == 11) {
        if (std::strcmp(text, "none") == 0)
            m_bFocusHighlight = false;
        else if (std::strcmp(text, "auto") == 0)
            m_bFocusHighlight = true;
        else
            return 15;
        return 0;
    }
    return 9;
}

std::string Focusable::navigation(Navigation which, const ClockValue& time)
{
    if (!m_pNavigation || which < 0 || which >= NavigationCount)
        return {};
    String& p = m_pNavigation->values[which];
    p.bringUpToDate(time);
    return p.m_oAnimated;
}

// A focusable of "true" skips only the test for auto; the display test still applies to it, and
// "false" ends at once.
bool Focusable::acceptsFocus(const ClockValue& time)
{
    int v = 0; // auto
    if (m_pFocusable) {
        m_pFocusable->bringUpToDate(time);
        v = m_pFocusable->m_oAnimated;
    }
    if (v == 2 || !m_pOwner)
        return false;
    if (v == 0) {
        SVGElement kind = m_pOwner->kind();
        bool qualifies = kind == SVG_A || kind == SVG_IFRAME;
        if (!qualifies && (kind == SVG_TEXT || kind == SVG_TEXT_AREA) && ms_pfnEditableSimple)
            qualifies = ms_pfnEditableSimple(m_pOwner, time);
        if (!qualifies) {
            // An arc of type 0, 1 or 2 (focusin, focusout, activate): the set is ordered by type.
            const auto& arcs = m_pOwner->arcs();
            qualifies = !arcs.empty() && static_cast<int>(arcs.begin()->type) <= 2;
        }
        if (!qualifies)
            return false;
    }
    // Display test.
    if (m_pOwner->kind() == SVG_SVG)
        return !m_pOwner->properties() ||
               Properties::getChoice(m_pOwner->properties(), PROP_DISPLAY, time) != kDisplayNone;
    if (!m_pOwner->graphic())
        return false;
    // A display of none on an ancestor hides the owner whatever its own value is, so each graphic
    // ancestor is tested too. The walk ends at the first non-graphic one, and SVG_NONE is ruled
    // out before the cast to Element.
    for (XMLElement* e = m_pOwner; e && e->kind() != SVG_NONE; e = e->parent()) {
        auto* el = static_cast<Element*>(e);
        if (!el->graphic())
            break;
        if (Properties::getChoice(el->properties(), PROP_DISPLAY, time) == kDisplayNone)
            return false;
    }
    return true;
}

bool Focusable::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapFocusableTraits.lookup(this, name, info);
}

} // namespace svg
