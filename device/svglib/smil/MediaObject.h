// svg::MediaObject: the common base of the media elements of SMIL documents (the reference
// elements and the brush): an element with its own layout record (svg::SMILPlayer::Region), the
// SMIL media attributes (region, erase, mediaRepeat, sensitivity, mediaOpacity,
// mediaBackgroundOpacity) as animatable values, and how it joins, follows and leaves its layout
// region as its intervals begin and end. Its timing is its media player part (svg::MediaPlayer):
// the SMIL time containers begin and remove it through that part, which also opens and closes the
// medium, writes its accounting lines and gives its media time. Player thread; the sensitivity
// keyword table is built before main and read-only afterwards.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/smil/SMILPlayer.h"
#include "device/svglib/style/PropertyValues.h"
#include "device/svglib/style/StringToChoiceMap.h"

#include <cstdint>
#include <string>

namespace svg {

class MediaObject : public Element, public MediaPlayer, public SMILPlayer::Region {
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

    // The SMIL media attributes, then the media player's (media and timing attributes), then the
    // sub-region attributes of the layout record, then the element base's.
    bool parseAttribute(const XMLName& name, const char* value) override;
    void trace(JSTracer* tracer) override;
    // The element's, then the timing's.
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    // "region", "sensitivity", "mediaOpacity", "mediaBackgroundOpacity"; then the layout
    // record's targets, then the element base's.
    AnimationTarget* findTarget(const char* attributeName) override;
    // Names the painters' operations in profiling reports: the element's id.
    const std::string& label() const override { return id(); }
    bool hasMedia() const override { return true; }
    const std::string& mediaRegionName() const override { return currentRegionName; }
    int64_t mediaEffectBegin() const override { return m_iBegin; }
    int64_t mediaClippedBegin() const override { return m_iBegin; }
    Element* mediaElement() override { return this; }

    // An interval began at `time` in the player. A late begin (`late`) shows nothing unless the
    // effective fill freezes. An inactive media object first takes the region its `region` names
    // at that time (none for an empty or unknown name), then the player shows it unless that
    // region's window is not open. True when it is shown.
    bool notifyBegin(const ClockValue& time, SMILPlayer* player, bool late, bool freeze);
    // The interval ended: withdrawn from the player and its regions (nothing to withdraw when
    // already inactive), no region, media closed.
    void notifyRemove(SMILPlayer* player);
    // The parent time container restarted: the media closes, the sub-region keeps its state.
    void notifyParentRestart(SMILPlayer* player);
    virtual void notifyVisible(SMILPlayer*) {}
    // The media player's: medium and resource closed (the Close line), the reference forgotten.
    virtual void notifyInvisible(SMILPlayer* player);

    // The timing's side, as the time containers call it (the container is the SMIL player): a
    // begin shows the media object (late: the interval was already over), a removal withdraws
    // it, a parent restart closes the medium and marks it for a restart.
    void notifyBegin(const ClockValue& time, Container* container, bool alreadyOver) override;
    void notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited) override;
    void notifyParentRestart(const ClockValue& time, Container* container) override;
    // A still medium (a brush, a picture reference) has no duration of its own.
    bool hasZeroImplicitDuration() const override { return staticMedia; }
    // Each frame while shown: the layout record's update, then a move to the region the animated
    // `region` names when it changed. The new region must have its window open, as at a begin:
    // otherwise the media object is withdrawn for the rest of its interval.
    void applyAnimationAfter(const ClockValue& time, SMILPlayer* player) override;

    String region;
    int32_t eraseNever = 0;   // "never": 1; nothing else reads it
    int32_t mediaRepeatStrip = 0; // "strip": 1; nothing else reads it
    Choice sensitivity{&ms_mapStringToSensitivity};
    Number mediaOpacity;
    Number mediaBackgroundOpacity;
    bool staticMedia = false; // the concrete class's: always for a brush
    std::string currentRegionName;

protected:
    // A medium is open or opening, whatever the server sent it has not failed, and it showed
    // nothing yet.
    bool unshownMediumOpen() const;
    bool m_bKeepMedium = false; // the removal under way leaves the medium open (Ref::notifyRemove)

private:
    void initDefaults();
    // Looks the region up, shows the media object there at `time` (ns) when its window is open.
    bool placeIn(const std::string& name, int64_t time, SMILPlayer* player);

    int64_t m_iBegin = 0; // begin of the interval shown (ns)
};

} // namespace svg
