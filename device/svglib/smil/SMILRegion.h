// svg::SMILRegion: the SMIL `region` element: a placeable rectangle (its svg::SMILPlayer::Region
// record) with its regionName, its showBackground rule, the media objects playing in it or in
// the regions inside it, and the window (topLayout) it belongs to. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/smil/SMILPlayer.h"

#include <set>
#include <string>

namespace svg {

class SMILRegion : public Element, public SMILPlayer::Region {
public:
    enum ShowBackground : int32_t { Always = 0, WhenActive = 1 };
    // "always" 0, "whenActive" 1; scanned, no entry for the empty text.
    static const StringToChoiceMap::Entry ms_aszStringToShowBackground[2];
    static const StringToChoiceMap ms_mapStringToShowBackground;

    // Name "region" in the SMIL namespace, kind region; the attributes are parsed here.
    SMILRegion(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // The clone: inactive, no parent region, no window, not open, no media; label and the
    // specified values copied.
    SMILRegion(const SMILRegion& other, XMLElement* parent, XMLDocument* document);
    ~SMILRegion() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;

    // Paints the background when this region and every region it lies in allow it.
    void paint(PaintCtx* ctx, const ClockValue& time, const Matrix& ctm, SMILPlayer* player) override;
    const std::string& label() const override { return m_strLabel; }

    // Refreshes showBackground at the time: "always", or "whenActive" with media playing.
    bool showsBackground(const ClockValue& time);

    Choice showBackground{&ms_mapStringToShowBackground};
    std::set<SMILPlayer::Region*> mediaObjects; // not owned
    Element* windowLayout = nullptr;            // the topLayout the region lies in; not owned
    bool isOpen = false;

private:
    // The player learns that its regions changed, when this element plays in one.
    void noteLayoutChanged();

    std::string m_strLabel;
};

} // namespace svg
