// The SMIL media attributes of media objects.
#include "device/svglib/smil/MediaObject.h"

#include "device/svglib/smil/SMIL.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

const StringToChoiceMap::Entry MediaObject::ms_aszStringToSensitivity[2] = {
    {Quark("opaque"), 0},
    {Quark("transparent"), 1},
};
const StringToChoiceMap MediaObject::ms_mapStringToSensitivity(ms_aszStringToSensitivity, 2);

namespace {

bool isInherit(const char* v)
{
    return std::strcmp(v, "inherit") == 0;
}

} // namespace

MediaObject::MediaObject(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes,
                         XMLDocument* document, SVGElement kind)
    : Element(parent, name, attributes, kind, nullptr, document)
{
    initDefaults();
}

MediaObject::MediaObject(const MediaObject& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), eraseNever(other.eraseNever),
      mediaRepeatStrip(other.mediaRepeatStrip), staticMedia(other.staticMedia)
{
    initDefaults();
    region.adoptBaseValueFrom(other.region);
    sensitivity.adoptBaseValueFrom(other.sensitivity);
    mediaOpacity.adoptBaseValueFrom(other.mediaOpacity);
    mediaBackgroundOpacity.adoptBaseValueFrom(other.mediaBackgroundOpacity);
}

void MediaObject::initDefaults()
{
    region.setDefault(std::string());
    sensitivity.setDefault(0);
    mediaOpacity.setDefault(1.0f);
    mediaBackgroundOpacity.setDefault(1.0f);
}

bool MediaObject::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SMIL) {
        const char* v = value ? value : "";
        const Quark& n = name.name;
        if (n == SMIL::REGION) {
            region.setSpecifiedValue(v); // "inherit" marks it inherited; any other text is the name
            return true;
        }
        if (n == SMIL::ERASE) {
            eraseNever = std::strcmp(v, "never") == 0 ? 1 : 0;
            return true;
        }
        if (n == SMIL::MEDIAREPEAT) {
            mediaRepeatStrip = std::strcmp(v, "strip") == 0 ? 1 : 0;
            return true;
        }
        if (n == SMIL::SENSITIVITY) {
            // An unknown keyword is consumed and leaves the value as it was.
            int keyword = 0;
            if (isInherit(v) || ms_mapStringToSensitivity.lookup(v, keyword))
                sensitivity.setSpecifiedValue(v);
            return true;
        }
        if (n == SMIL::MEDIAOPACITY || n == SMIL::MEDIABACKGROUNDOPACITY) {
            Number& target = n == SMIL::MEDIAOPACITY ? mediaOpacity : mediaBackgroundOpacity;
            if (!target.setSpecifiedValue(v))
                target.setDefault(1.0f); // not a number: full opacity
            return true;
        }
    }
    return Element::parseAttribute(name, value);
}

AnimationTarget* MediaObject::findTarget(const char* attributeName)
{
    if (std::strcmp(attributeName, "region") == 0)
        return &region;
    if (std::strcmp(attributeName, "sensitivity") == 0)
        return &sensitivity;
    if (std::strcmp(attributeName, "mediaOpacity") == 0)
        return &mediaOpacity;
    if (std::strcmp(attributeName, "mediaBackgroundOpacity") == 0)
        return &mediaBackgroundOpacity;
    return Element::findTarget(attributeName);
}

bool MediaObject::regionNameChanged(const ClockValue& time)
{
    if (time.isResolved())
        region.bringUpToDate(time);
    return region.m_oAnimated != currentRegionName;
}

} // namespace svg
