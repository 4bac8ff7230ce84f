// svg::Screen: one `screen` of a multiscreen description (system content namespace): the
// rectangle of the document it shows, its orientation and the players or outputs it belongs to;
// svg::ContentOutput (ScreenTypes.h), one output's content rectangle. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/ScreenTypes.h"
#include "device/svglib/smil/ViewPort.h"

#include <cstdint>
#include <string>
#include <vector>

namespace svg {

class Screen : public Element {
public:
    Screen(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Screen(const Screen& other, XMLElement* parent, XMLDocument* document);
    ~Screen() override;

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    AnimationTarget* findTarget(const char* attributeName) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;

    // Trait 0: the system-namespace viewBox.
    int32_t getRectTrait(int32_t id, bool animated, const ClockValue& time, SVGRect& value);
    int32_t setRectTrait(int32_t id, const SVGRect& value, XMLDocument* document);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    using TraitAccess::getStringTrait;

    // The rectangle at the time (animations applied); "none" when unset, inherited or unparsable.
    ViewBoxSpec viewBoxAt(const ClockValue& time);
    ScreenOrientation orientation() const { return m_eOrientation; }
    const std::vector<std::string>& players() const { return m_lPlayers; }

    ViewBox m_oViewBox;
    ScreenOrientation m_eOrientation = OrientationHorizontal;
    std::vector<std::string> m_lPlayers;
};

// Output names: "<player>.HDMI<n>" (the player part is everything before the last full stop) or a
// bare "HDMI<n>"; n is an unsigned 32-bit decimal number, 0 meaning no output. Returns n (0 when
// the text is no such name); `player` receives the player part (empty for a bare name).
uint32_t parseOutputName(const std::string& text, std::string& player);

} // namespace svg
