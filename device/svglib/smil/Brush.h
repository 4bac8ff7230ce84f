// svg::Brush: the SMIL `brush` element, a media object that plays no media and fills its
// sub-region with a colour at its mediaOpacity. Player thread.
#pragma once

#include "device/svglib/smil/MediaObject.h"
#include "device/svglib/smil/RegionValues.h"

namespace svg {

class Brush : public MediaObject {
public:
    // Name "brush" in the SMIL namespace; colour transparent until `color` says otherwise; static
    // media once the attributes are parsed.
    Brush(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // The clone starts from the specified colour, not the animated one.
    Brush(const Brush& other, XMLElement* parent, XMLDocument* document);

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    // "color"; any other name the media object's.
    AnimationTarget* findTarget(const char* attributeName) override;
    // Fills the sub-region's box with the colour at mediaOpacity; below full opacity the
    // sub-region's own background is painted first. A colour that is transparent or did not
    // parse, and an opacity of 0 or less, paint nothing.
    void paint(PaintCtx* ctx, const ClockValue& time, const Matrix& ctm, SMILPlayer* player) override;
    // A brush plays no medium.
    MediaPlayer::Media* mediaFactory(const std::shared_ptr<ResAc>&, const ContentType&, bool) override
    {
        return nullptr;
    }

    TransparentColor color;
};

} // namespace svg
