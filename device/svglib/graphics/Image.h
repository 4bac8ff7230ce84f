// svg::Image: the `image` element, a media element (svg::MultiMedia) whose SMIL fill defaults to
// freeze: which media object a resource becomes (a picture or PDF page, a video through the video
// media factory, a nested document, or none), the stock picture in place of a picture that
// cannot be read, and the element's device box from its media. Player thread.
#pragma once

#include "device/resac/ContentType.h"
#include "device/svglib/dom/Matrix.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/style/PaintSpec.h"

#include <cstdint>
#include <memory>
#include <string>

class ResAc;

namespace svg {

class Container;
class Element;
class PaintCtx;

class Image : public MultiMedia {
public:
    Image(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Image(const Image& other, XMLElement* parent, XMLDocument* document);

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    // The media's own box when it is a picture or PDF page, else the element base's.
    bool getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                   const ClockValue& time, PaintCtx* ctx, Region* staticBox) override;
    MediaPlayer::Media* mediaFactory(const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                     bool flag) override;

    // A nested document for an embedding element: an SVG document (or, with `smil`, a SMIL
    // player) made as child of `parent` with `owner` as its owner, sharing the parent's runtime
    // root when `shareRoot`, and opened with the resource; its media part, owned by the caller,
    // or null when it does not open. Filled by the document runtime; null (the default): no
    // nested documents.
    static MediaPlayer::Media* (*ms_pfnOpenNestedDocument)(Container* parent, Element* owner, bool smil,
                                                           bool shareRoot, const std::shared_ptr<ResAc>& resource,
                                                           const ContentType& type);

    // A picture or PDF page media for the container, owned by the caller; never fails and never
    // reads the resource. "application/pdf" gives a PDF page whose index comes from the URI's
    // fragment; every other type a picture. The flag is not used.
    static MediaPlayer::Media* imageMediaFactory(Container* container, const std::shared_ptr<ResAc>& resource,
                                                 const ContentType& type, bool flag);

    // The image element's media for a resource (owned by the caller) or null: HTML and SMIL give
    // none; video types go to the video media factory with the element's settings; XML and unknown
    // types open a nested document; pictures, PDF, audio types and an empty type a picture or page.
    static MediaPlayer::Media* mediaFactory(Element* owner, Container* document,
                                            const MultiMedia::MediaSettings& settings,
                                            const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                            bool flag);

    // The element's integer device box from its media under ctm: the media's own box when it
    // gives one, else the viewport rectangle (opaque only for a plain colour fill at full
    // opacity). Opaque boxes are rounded, others floored and ceiled; a transform that is neither
    // axis-aligned nor a quarter turn is never opaque. False when the media is not a picture or
    // PDF page (the caller then takes the element base's box).
    static bool deviceBoundingBox(MediaPlayer::Media* media, const Matrix& ctm, float vpX, float vpY, float vpWidth,
                                  float vpHeight, const PaintSpec& fill, float fillOpacity, PaintCtx* ctx,
                                  Container* document, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1,
                                  bool& opaque);

protected:
    // A picture that cannot be opened or read shows the stock picture instead.
    void openFailedMedia(Container* container) override;
};

} // namespace svg
