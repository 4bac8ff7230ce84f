// svg::MediaObject: the common base of the media elements of SMIL documents (the reference
// elements and the brush), as far as it exists before the SMIL player and the media player join:
// the SMIL media attributes (region, erase, mediaRepeat, sensitivity, mediaOpacity,
// mediaBackgroundOpacity) as animatable values, their animation targets, the flags the timing
// model and painters read, and the region it plays in. Player thread; the sensitivity keyword
// table is built before main and read-only afterwards.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/style/PropertyValues.h"
#include "device/svglib/style/StringToChoiceMap.h"

#include <cstdint>
#include <string>

namespace svg {

class MediaObject : public Element {
public:
    // "opaque" 0, "transparent" 1; no empty row (an empty text is a miss). No index.
    static const StringToChoiceMap::Entry ms_aszStringToSensitivity[2];
    static const StringToChoiceMap ms_mapStringToSensitivity;

    // Every field at its default; the concrete class parses the attributes at the end of its
    // own constructor.
    MediaObject(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document,
                SVGElement kind);
    // Clones: specified values and inherit flags copied, animated values start from them and are
    // brought up to date before use; the flags copied; no current region name.
    MediaObject(const MediaObject& other, XMLElement* parent, XMLDocument* document);

    // The SMIL media attributes; every other attribute goes to the element base.
    bool parseAttribute(const XMLName& name, const char* value) override;
    // "region", "sensitivity", "mediaOpacity", "mediaBackgroundOpacity"; others the base's.
    AnimationTarget* findTarget(const char* attributeName) override;
    // Names the painters' operations in profiling reports: the element's id.
    const std::string& label() const { return id(); }
    // Media objects always have media.
    bool hasMedia() const { return true; }

    // The region name brought up to date at the time; whether it differs from the one applied
    // last (two empty names are equal).
    bool regionNameChanged(const ClockValue& time);

    String region;
    int32_t eraseNever = 0;   // "never": 1; nothing else reads it
    int32_t mediaRepeatStrip = 0; // "strip": 1; nothing else reads it
    Choice sensitivity{&ms_mapStringToSensitivity};
    Number mediaOpacity;
    Number mediaBackgroundOpacity;
    bool staticMedia = false; // the concrete class's: always for a brush
    std::string currentRegionName;

private:
    void initDefaults();
};

} // namespace svg
