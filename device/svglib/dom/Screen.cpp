/*
 * Turns the attributes of a `screen` element into a rectangle, an orientation and a list of player
 * names, and splits output names into player and number. The rectangle is kept as a specified and
 * an animated value: parsing and the trait setters write both and mark the box stale, while
 * viewBoxAt brings the animated one up to date before reading it. Script reaches the rectangle
 * through the trait table, animation through findTarget.
 */
#include "device/svglib/dom/Screen.h"

#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVGRect.h"
#include "utils/XMLNamespaces.h"

#include <cctype>
#include <cstring>

namespace svg {

namespace {

// The 0 in the first row is the id that getRectTrait, setRectTrait and setStringTrait accept.
const TraitAccess::TraitRecord gs_aScreenTraits[2] = {
    {0, &QOV::VIEWBOX, &XMLNamespaces::MORVANEL, TraitAccess::RECT | TraitAccess::ANIMATABLE},
    {-1, &TraitAccess::TraitRecord::QNULL, &TraitAccess::TraitRecord::QNULL, 0},
};

TraitAccess::TraitMap<Screen>& screenTraits()
{
    static TraitAccess::TraitMap<Screen> s_map;
    // The static initializer fills the map once, on first use; the comma expression only supplies
    // a value for it.
    static const bool s_filled = (s_map.fill(gs_aScreenTraits), true);
    (void)s_filled;
    return s_map;
}

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    // The cast matters: isspace is undefined for negative char values.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

} // namespace

// The player part is set even when the name is rejected: "a.b.HDMI2" gives "a.b" and 2,
// "left.VGA1" gives "left" and 0.
uint32_t parseOutputName(const std::string& text, std::string& player)
{
    player.clear();
    size_t dot = text.rfind('.');
    std::string name = dot == std::string::npos ? text : text.substr(dot + 1);
    if (dot != std::string::npos)
        player = text.substr(0, dot);
    // A bare "HDMI" has no digits and is refused here.
    if (name.size() <= 4 || name.compare(0, 4, "HDMI") != 0)
        return 0;
    uint64_t n = 0;
    for (size_t i = 4; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return 0;
        n = n * 10 + static_cast<uint64_t>(name[i] - '0');
        // Checked after each digit, so n never grows far enough to wrap in 64 bits. HDMI4294967295
        // is the largest name accepted.
        if (n > 0xffffffffull)
            return 0;
    }
    return static_cast<uint32_t>(n);
}

Screen::Screen(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(QOV::SCREEN, XMLNamespaces::MORVANEL), attributes, SVG_SCREEN, nullptr, document)
{
    // Called from this body because the Screen members exist by now; during the Element
    // constructor a virtual call wouldn't reach Screen::parseAttribute.
    parseAttributes();
}

Screen::Screen(const Screen& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), m_eOrientation(other.m_eOrientation), m_lPlayers(other.m_lPlayers)
{
    // The copy starts from the specified rectangle in both values, not from wherever an animation
    // has moved the original.
    m_oViewBox.m_oSpecified = m_oViewBox.m_oAnimated = other.m_oViewBox.m_oSpecified;
    m_oViewBox.m_bSpecifiedInherit = m_oViewBox.m_bAnimatedInherit = other.m_oViewBox.m_bSpecifiedInherit;
}

Screen::~Screen() = default;

XMLElement* Screen::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Screen(*this, parent, document);
}

bool Screen::parseAttribute(const XMLName& name, const char* value)
{
    const char* v = value ? value : "";
    if (name.ns == XMLNamespaces::MORVANEL) {
        if (name.name == QOV::VIEWBOX) {
            if (!m_oViewBox.setSpecifiedValue(v)) {
                // Text that doesn't parse clears the rectangle instead of keeping the earlier one.
                m_oViewBox.m_oSpecified = m_oViewBox.m_oAnimated = ViewBoxSpec();
                m_oViewBox.m_bSpecifiedInherit = m_oViewBox.m_bAnimatedInherit = false;
                m_oViewBox.markStale();
            }
        } else if (name.name == QOV::PLAYERS) {
            // Empty items are kept: "a, b,,c" gives "a", "b", "" and "c", and an empty text gives
            // one empty name.
            m_lPlayers.clear();
            std::string text = v;
            size_t start = 0;
            for (;;) {
                size_t comma = text.find(',', start);
                m_lPlayers.push_back(trim(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                                        : comma - start)));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else if (name.name == QOV::ORIENTATION) {
            m_eOrientation = orientationFromName(v);
        }
    }
    // Every attribute also reaches the element base, so that `id` applies.
    Element::parseAttribute(name, value);
    return true;
}

AnimationTarget* Screen::findTarget(const char* attributeName)
{
    // Compares the local name alone, without a namespace.
    if (attributeName && std::strcmp(attributeName, "viewBox") == 0)
        return &m_oViewBox;
    return Element::findTarget(attributeName);
}

bool Screen::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    // The screen's own trait is tried first, then those of the element base.
    return screenTraits().lookup(this, name, info) || Element::lookupTrait(name, info);
}

ViewBoxSpec Screen::viewBoxAt(const ClockValue& time)
{
    // Must come first, since it settles both the inherit flag and the value read below.
    m_oViewBox.bringUpToDate(time);
    if (m_oViewBox.m_bAnimatedInherit)
        return ViewBoxSpec();
    return m_oViewBox.m_oAnimated;
}

int32_t Screen::getRectTrait(int32_t id, bool animated, const ClockValue& time, SVGRect& value)
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    // The unanimated reading ignores running animations.
    ViewBoxSpec box = animated ? viewBoxAt(time) : m_oViewBox.m_oSpecified;
    value.x = box.x;
    value.y = box.y;
    value.width = box.width;
    value.height = box.height;
    // Marks the result as a free copy, not a live view of an element.
    value.owner = nullptr;
    return TRAIT_OK;
}

int32_t Screen::setRectTrait(int32_t id, const SVGRect& value, XMLDocument*)
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    ViewBoxSpec box;
    // A default box means "none", so the flag has to be cleared for the rectangle to count.
    box.none = false;
    box.x = value.x;
    box.y = value.y;
    box.width = value.width;
    box.height = value.height;
    m_oViewBox.m_oSpecified = m_oViewBox.m_oAnimated = box;
    m_oViewBox.m_bSpecifiedInherit = m_oViewBox.m_bAnimatedInherit = false;
    m_oViewBox.markStale();
    return TRAIT_OK;
}

int32_t Screen::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    // The only string accepted is exactly "none"; null and rectangle texts are refused, and the
    // box stays unchanged.
    if (!value || std::strcmp(value, "none") != 0)
        return INVALID_ACCESS_ERR;
    m_oViewBox.m_oSpecified = m_oViewBox.m_oAnimated = ViewBoxSpec();
    m_oViewBox.m_bSpecifiedInherit = m_oViewBox.m_bAnimatedInherit = false;
    m_oViewBox.markStale();
    return TRAIT_OK;
}

} // namespace svg
