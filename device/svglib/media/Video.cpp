// The `video` element (svg::Video of MultiMedia.h).
#include "device/resac/ResAc.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/graphics/Image.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/VideoMedia.h"
#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"

#include <cmath>
#include <cstring>

namespace svg {

MediaPlayer::Media* (*Video::ms_pfnVideoMediaFactory)(const VideoMediaRequest&) = nullptr;

// The order matters: transformBehavior is the row number, used both when parsing and when reading
// the trait back.
const char* const Video::ms_aStringToTransformBehavior[5] = {"geometric", "pinned", "pinned90", "pinned180",
                                                             "pinned270"};
const char* const Video::ms_aStringToOverlay[2] = {"none", "top"};

// Returns the row of an exact, case-sensitive match, so "pinned90" gives 2. A null text or an
// unknown word gives -1, which callers turn into row 0 or the default.
int32_t Video::parseKeyword(const char* const* table, int32_t rows, const char* text)
{
    for (int32_t i = 0; text && i < rows; ++i)
        if (std::strcmp(table[i], text) == 0)
            return i;
    return -1;
}

Video::Video(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : MultiMedia(parent, attributes, SVG_VIDEO, XMLName(Quark("video"), XMLNamespaces::SVG), document)
{
    // Called here and not left to the base constructor, because a virtual call made there would
    // not reach Video::parseAttribute().
    parseAttributes();
}

Video::Video(const Video& other, XMLElement* parent, XMLDocument* document)
    : MultiMedia(other, parent, document), transformBehavior(other.transformBehavior), overlay(other.overlay)
{
}

XMLElement* Video::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Video(*this, parent, document);
}

Element* Video::getDefaultEventsTarget(Container*)
{
    return this;
}

// An unknown keyword selects the default, and the attribute still counts as handled. Other names
// go to MultiMedia.
bool Video::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SVG && name.name == SVG::TRANSFORMBEHAVIOR) {
        const int32_t v = parseKeyword(ms_aStringToTransformBehavior, 5, value);
        transformBehavior = v < 0 ? Geometric : v;
        pushBehaviourToMedia();
        return true;
    }
    if (name.ns == XMLNamespaces::SVG && name.name == SVG::OVERLAY) {
        const int32_t v = parseKeyword(ms_aStringToOverlay, 2, value);
        overlay = v < 0 ? OverlayNone : v;
        return true;
    }
    return MultiMedia::parseAttribute(name, value);
}

bool Video::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    if (TraitTables::ms_mapVideoTraits.lookup(this, name, info))
        return true;
    return MultiMedia::lookupTrait(name, info);
}

int32_t Video::getStringTrait(int32_t id, bool, const ClockValue&, std::string& value)
{
    switch (id) {
    case TraitTransformBehavior:
        value = ms_aStringToTransformBehavior[transformBehavior >= 0 && transformBehavior < 5 ? transformBehavior : 0];
        return TRAIT_OK;
    case TraitOverlay:
        value = ms_aStringToOverlay[overlay == OverlayTop ? 1 : 0];
        return TRAIT_OK;
    default:
        return NOT_SUPPORTED_ERR;
    }
}

// A bad keyword is not ignored: "pinned45" sets the behaviour to geometric, passes that to the
// player and then returns INVALID_ACCESS_ERR.
int32_t Video::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    if (id != TraitTransformBehavior && id != TraitOverlay)
        return NOT_SUPPORTED_ERR;
    const bool behaviour = id == TraitTransformBehavior;
    const int32_t v =
        behaviour ? parseKeyword(ms_aStringToTransformBehavior, 5, value) : parseKeyword(ms_aStringToOverlay, 2, value);
    (behaviour ? transformBehavior : overlay) = v < 0 ? 0 : v;
    if (behaviour)
        pushBehaviourToMedia();
    return v < 0 ? INVALID_ACCESS_ERR : TRAIT_OK;
}

// Does nothing when there is no player or it is not a VideoMedia, such as a still preview. A
// player made later gets the value in mediaFactory().
void Video::pushBehaviourToMedia()
{
    if (auto* video = dynamic_cast<VideoMedia*>(media()))
        video->setTransformBehavior(transformBehavior);
}

// A pinned video keeps its own size: the transform moves just the viewport's x and y, and the
// picture is centred on that point. With the point at (100, 50) and a 320x240 video the box runs
// from (-60, -70) to (260, 170). Returns false, leaving the outputs alone, while the media size is
// unknown.
bool Video::pinnedBox(const Matrix& t, const ClockValue& time, float& x0, float& y0, float& x1, float& y1)
{
    float x, y, w, h;
    std::string aspect;
    viewportAt(time, x, y, w, h, aspect);
    float px = 0, py = 0;
    t.apply(x, y, &px, &py);
    auto* video = dynamic_cast<VideoMedia*>(media());
    float mw = 0, mh = 0;
    if (!video || !video->getMediaSize(mw, mh))
        return false;
    // A quarter turn swaps the sides, so 320x240 covers 240 across and 320 down.
    if (transformBehavior == Pinned90 || transformBehavior == Pinned270)
        std::swap(mw, mh);
    x0 = px - mw / 2;
    x1 = px + mw / 2;
    y0 = py - mh / 2;
    y1 = py + mh / 2;
    return true;
}

bool Video::getDeviceBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document, const ClockValue& time)
{
    if (transformBehavior == Geometric)
        return MultiMedia::getDeviceBoundingBox(x0, y0, x1, y1, document, time);
    return pinnedBox(ctm(time), time, x0, y0, x1, y1);
}

bool Video::getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                      const ClockValue& time, PaintCtx* ctx, Region* staticBox)
{
    if (transformBehavior == Geometric)
        return MultiMedia::getDeviceBoundingBox_fast(x0, y0, x1, y1, exact, document, time, ctx, staticBox);
    float fx0, fy0, fx1, fy1;
    // Uses the matrix cached for the frame instead of computing ctm(time), so the cache must
    // already be up to date.
    if (!pinnedBox(frame().ctmCache, time, fx0, fy0, fx1, fy1))
        return false;
    // Rounds outwards so that partly covered pixels are included: 10.5 to 20.2 becomes 10 to 21.
    x0 = static_cast<int>(std::floor(fx0));
    y0 = static_cast<int>(std::floor(fy0));
    x1 = static_cast<int>(std::ceil(fx1));
    y1 = static_cast<int>(std::ceil(fy1));
    if (staticBox)
        *staticBox = Region{x0, y0, x1, y1};
    return true;
}

// A pinned box is known in device space, so for another matrix it is taken back through the
// inverse of the current transform and then through m. With a current scale of 2 and m as
// identity, a video 320 pixels wide gives a box 160 wide.
bool Video::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                           Document* document, const ClockValue& time)
{
    if (transformBehavior == Geometric)
        return MultiMedia::getBoundingBox(m, withStroke, x0, y0, x1, y1, document, time);
    const Matrix t = ctm(time);
    // When m is the element's own transform, the device box is already the answer and no inverse
    // is needed. A tiny difference merely leads to the longer way.
    if (m.a == t.a && m.b == t.b && m.c == t.c && m.d == t.d && m.e == t.e && m.f == t.f)
        return getDeviceBoundingBox(x0, y0, x1, y1, document, time);
    float bx0, by0, bx1, by1;
    if (!pinnedBox(t, time, bx0, by0, bx1, by1))
        return false;
    bool invertible = false;
    // A transform that flattens the element, such as a scale of 0, has no inverse, and then no box
    // is reported.
    const Matrix inverse = t.inv(&invertible);
    if (!invertible)
        return false;
    boundingBoxOfRegion(m * inverse, time, false, bx0, by0, bx1, by1, &x0, &y0, &x1, &y1);
    return true;
}

// Chooses the player by content type: image types get a still-picture player, the rest a video
// player built from the media settings and the view's mask resource.
MediaPlayer::Media* Video::mediaFactory(const std::shared_ptr<ResAc>& resource, const ContentType& type, bool flag)
{
    Container* container = XMLElement::document() ? XMLElement::document()->asContainer() : nullptr;
    // A preview shows the picture prepared beside the video in its place: a still picture.
    if (MultiMedia::getElementForMimeType(type) == SVG_IMAGE)
        return Image::imageMediaFactory(container, resource, type, flag);
    VideoMediaRequest request = mediaSettings().videoRequest(container, resource, type, flag);
    request.maskResource = playView().m_pMaskResource;
    MediaPlayer::Media* media = videoMediaFactory(request);
    // A new player has not seen the attribute yet, since pushBehaviourToMedia() reaches only a
    // player that already exists.
    if (auto* video = dynamic_cast<VideoMedia*>(media))
        video->setTransformBehavior(transformBehavior);
    // The label needs the element path and the URI, so it is built just when profiling.
    if (media && SVG::profiling())
        media->setLabel(
            strfmt("Video %s src=%s", getPath(nullptr).c_str(), resource ? resource->getURIUserStr().c_str() : ""));
    return media;
}

namespace {

// Flags the document's animations as changed when a video begins or is removed. A null container
// or one that is not a document is left alone.
void setThawMark(Container* container)
{
    if (container && container->type() == Container::TYPE_DOCUMENT)
        container->setAnimationsChanged();
}

} // namespace

void Video::notifyBegin(const ClockValue& time, Container* container, bool alreadyOver)
{
    MultiMedia::notifyBegin(time, container, alreadyOver);
    setThawMark(container);
}

void Video::notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited)
{
    MultiMedia::notifyRemove(time, container, visited);
    setThawMark(container);
}

// Returns null unless the player is a VideoMedia whose kind is MEDIA_VIDEO, so callers must test
// the result.
const VideoParams* Video::getVideoParams() const
{
    auto* video = dynamic_cast<const VideoMedia*>(media());
    return video && video->kind() == MediaPlayer::MEDIA_VIDEO ? video->getVideoParams() : nullptr;
}

} // namespace svg
