// The image element's choice of media and its device box.
#include "device/svglib/graphics/Image.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/graphics/BitmapMedia.h"
#include "device/svglib/paint/PDFReader.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/dom/SVG.h"
#include "utils/StringUtils.h"
#include "utils/URI.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <cmath>

namespace svg {

MediaPlayer::Media* (*Image::ms_pfnOpenNestedDocument)(Container*, Element*, bool, bool,
                                                       const std::shared_ptr<ResAc>&, const ContentType&) = nullptr;

Image::Image(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : MultiMedia(parent, attributes, SVG_IMAGE, XMLName(Quark("image"), XMLNamespaces::SVG), document)
{
    m_fillAttr = 1; // freeze, unless the document says otherwise
    parseAttributes();
}

Image::Image(const Image& other, XMLElement* parent, XMLDocument* document) : MultiMedia(other, parent, document) {}

XMLElement* Image::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Image(*this, parent, document);
}

MediaPlayer::Media* Image::mediaFactory(const std::shared_ptr<ResAc>& resource, const ContentType& type, bool flag)
{
    Container* container = XMLElement::document() ? XMLElement::document()->asContainer() : nullptr;
    MediaPlayer::Media* media = mediaFactory(this, container, mediaSettings(), resource, type, flag);
    if (media && SVG::profiling())
        media->setLabel(strfmt("Image media %s src=%s", getPath(nullptr).c_str(),
                               resource ? resource->getURIUserStr().c_str() : ""));
    return media;
}

void Image::openFailedMedia(Container* container)
{
    // No accessor: the picture media paints the runtime root's stock picture.
    play().m_pMedia.reset(imageMediaFactory(container, nullptr, ContentType(), false));
}

bool Image::getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                      const ClockValue& time, PaintCtx* ctx, Region* staticBox)
{
    float x, y, w, h;
    std::string aspect;
    viewportAt(time, x, y, w, h, aspect);
    resolveViewportFill(time);
    if (!deviceBoundingBox(playView().m_pMedia.get(), frame().ctmCache, x, y, w, h, viewportFill, viewportFillOpacity, ctx,
                           document, x0, y0, x1, y1, exact))
        return Locatable::getDeviceBoundingBox_fast(x0, y0, x1, y1, exact, document, time, ctx, staticBox);
    if (staticBox) {
        int32_t sx0, sy0, sx1, sy1;
        deviceBoundingBox(playView().m_pMedia.get(), frame().staticCtmCache, x, y, w, h, viewportFill, viewportFillOpacity, ctx,
                          document, sx0, sy0, sx1, sy1, exact);
        *staticBox = Region{sx0, sy0, sx1, sy1};
    }
    return true;
}

MediaPlayer::Media* Image::imageMediaFactory(Container* container, const std::shared_ptr<ResAc>& resource,
                                             const ContentType& type, bool)
{
    if (type.mimeType() == "application/pdf") {
        const std::string fragment = resource ? resource->effectiveURI().getFragment() : std::string();
        return new PDFMedia(container, resource, PDFReader::pageNum(fragment));
    }
    return new ImageMedia(container, resource, type.mimeType());
}

MediaPlayer::Media* Image::mediaFactory(Element* owner, Container* document,
                                        const MultiMedia::MediaSettings& settings,
                                        const std::shared_ptr<ResAc>& resource, const ContentType& type, bool flag)
{
    // A web server's generic text types say nothing: the URI's extension tells better.
    const ContentType copy = MultiMedia::retypeFromUri(resource, type, true);
    MediaPlayer::Media* media = nullptr;
    if (copy.fullText().empty()) {
        media = imageMediaFactory(document, resource, copy, flag);
    } else {
        switch (MultiMedia::getElementForMimeType(copy)) {
        case SVG_IFRAME:
            return nullptr;
        case SVG_VIDEO:
            media = Video::videoMediaFactory(settings.videoRequest(document, resource, copy, flag));
            break;
        case SVG_AUDIO:
        case SVG_IMAGE:
            media = imageMediaFactory(document, resource, copy, flag);
            break;
        default:
            if (copy.mimeType() == "application/smil" || copy.mimeType() == "application/smil+xml")
                return nullptr;
            media = ms_pfnOpenNestedDocument ? ms_pfnOpenNestedDocument(document, owner, false, false, resource, copy)
                                             : nullptr;
            break;
        }
    }
    return media;
}

bool Image::deviceBoundingBox(MediaPlayer::Media* media, const Matrix& ctm, float vpX, float vpY, float vpWidth,
                              float vpHeight, const PaintSpec& fill, float fillOpacity, PaintCtx* ctx,
                              Container* document, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1, bool& opaque)
{
    auto* bitmap = dynamic_cast<BitmapMedia*>(media);
    if (!bitmap)
        return false;
    float fx0 = 0, fy0 = 0, fx1 = 0, fy1 = 0;
    if (!bitmap->getMediaBoundingBox(ctm, fx0, fy0, fx1, fy1, opaque, ctx, document)) {
        ctm.boundingBoxOfRect(vpX, vpY, vpX + vpWidth, vpY + vpHeight, &fx0, &fy0, &fx1, &fy1);
        opaque = fill.kind == PaintSpec::KindColor && fillOpacity >= 1;
    }
    const bool axisAligned = ctm.b == 0 && ctm.c == 0;
    const bool quarterTurn = ctm.a == 0 && ctm.d == 0;
    if (!axisAligned && !quarterTurn)
        opaque = false;
    auto clamp = [](double v) {
        if (!(v == v))
            return 0;
        return static_cast<int32_t>(std::clamp(v, -1073741824.0, 1073741824.0));
    };
    if (opaque) {
        x0 = PaintCtx::roundNearest(fx0);
        y0 = PaintCtx::roundNearest(fy0);
        x1 = PaintCtx::roundNearest(fx1);
        y1 = PaintCtx::roundNearest(fy1);
    } else {
        x0 = clamp(std::floor(fx0));
        y0 = clamp(std::floor(fy0));
        x1 = clamp(std::ceil(fx1));
        y1 = clamp(std::ceil(fy1));
    }
    return true;
}

} // namespace svg
