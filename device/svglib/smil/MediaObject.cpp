// The SMIL media attributes of media objects.
#include "device/svglib/smil/MediaObject.h"

#include "device/svglib/smil/SMIL.h"
#include "device/svglib/smil/SMILRegion.h"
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
    : Element(parent, name, attributes, kind, nullptr, document), MediaPlayer(this), SMILPlayer::Region()
{
    m_pTiming = static_cast<MediaPlayer*>(this);
    initDefaults();
}

MediaObject::MediaObject(const MediaObject& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), MediaPlayer(this, other), SMILPlayer::Region(other),
      eraseNever(other.eraseNever), mediaRepeatStrip(other.mediaRepeatStrip), staticMedia(other.staticMedia)
{
    m_pTiming = static_cast<MediaPlayer*>(this);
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
    return MediaPlayer::parseAttribute(name, value, document()) || SMILPlayer::Region::parseAttribute(name, value) ||
           Element::parseAttribute(name, value);
}

void MediaObject::trace(JSTracer* tracer)
{
    Element::trace(tracer);
    SMILTiming::trace(tracer);
}

void MediaObject::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    MediaPlayer::enterRenderingTree(container, time);
}

void MediaObject::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    MediaPlayer::leaveRenderingTree(container, time);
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
    if (AnimationTarget* t = SMILPlayer::Region::findTarget(attributeName))
        return t;
    return Element::findTarget(attributeName);
}

bool MediaObject::placeIn(const std::string& name, int64_t time, SMILPlayer* player)
{
    currentRegionName = name;
    parentRegion = player ? player->findMediaRegion(name, this) : nullptr;
    if (!player || !player->beginMedia(this))
        return false;
    // beginMedia stacks at the interval's begin; a move re-stacks at the time of the move.
    if (time != m_iBegin)
        player->activate(this, time, this);
    return true;
}

bool MediaObject::notifyBegin(const ClockValue& time, SMILPlayer* player, bool late, bool freeze)
{
    if (late && !freeze)
        return false;
    m_iBegin = time.ticks.count();
    if (activeState != 0) {
        region.bringUpToDate(time);
        currentRegionName = region.m_oAnimated;
        parentRegion = player ? player->findMediaRegion(currentRegionName, this) : nullptr;
    }
    if (!player || !player->beginMedia(this))
        return false;
    notifyVisible(player);
    return true;
}

void MediaObject::notifyRemove(SMILPlayer* player)
{
    if (player)
        player->endMedia(this);
    parentRegion = nullptr;
    if (!m_bKeepMedium)
        notifyInvisible(player);
}

void MediaObject::notifyParentRestart(SMILPlayer* player)
{
    // Opened ahead for the begin of its container's next pass (Ref::openNextItem), it is kept
    // for that begin: closed here, it opened again at its begin and showed its first frames empty.
    if (openedForExpectedBegin())
        return;
    // Open or opening and nothing of it shown yet (opened for a pass of its container already
    // over): the restart plays it from its start (MediaPlayer::restartMedia). Closed here, its
    // fetch was thrown away and made again at each pass while it came, one request more a pass.
    if (unshownMediumOpen())
        return;
    notifyInvisible(player);
}

bool MediaObject::unshownMediumOpen() const
{
    const Media* m = media();
    return m && resource() && !m->showsPicture() && !m->heldForNextPass() && m->openFailure.empty() &&
           m->fetchFailure.empty();
}

void MediaObject::notifyInvisible(SMILPlayer* player)
{
    MediaPlayer::notifyInvisible(player);
}

namespace {

SMILPlayer* smilPlayerOf(Container* container)
{
    return container && container->type() == Container::TYPE_SMIL ? static_cast<SMILPlayer*>(container) : nullptr;
}

} // namespace

void MediaObject::notifyBegin(const ClockValue& time, Container* container, bool alreadyOver)
{
    MediaPlayer::notifyBegin(time, container, alreadyOver);
    notifyBegin(time, smilPlayerOf(container), alreadyOver, m_fill == 1);
}

void MediaObject::notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited)
{
    notifyRemove(smilPlayerOf(container));
    MediaPlayer::notifyRemove(time, container, visited);
}

void MediaObject::notifyParentRestart(const ClockValue& time, Container* container)
{
    MediaPlayer::notifyParentRestart(time, container);
    notifyParentRestart(smilPlayerOf(container));
}

void MediaObject::applyAnimationAfter(const ClockValue& time, SMILPlayer* player)
{
    SMILPlayer::Region::applyAnimationAfter(time, player);
    if (time.isResolved())
        region.bringUpToDate(time);
    if (region.m_oAnimated == currentRegionName)
        return;
    if (player)
        player->endMedia(this);
    placeIn(region.m_oAnimated, time.ticks.count(), player);
}

} // namespace svg
