// The animation element's media choice and thaw-mark conditions.
#include "device/svglib/smil/Animation.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/Image.h"
#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"

#include <cmath>

namespace svg {

Animation::Animation(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : MultiMedia(parent, attributes, SVG_ANIMATION, XMLName(Quark("animation"), XMLNamespaces::SVG), document)
{
    parseAttributes();
}

Animation::Animation(const Animation& other, XMLElement* parent, XMLDocument* document)
    : MultiMedia(other, parent, document)
{
}

XMLElement* Animation::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Animation(*this, parent, document);
}

// Gathers what the static overload needs from the element and applies its answer to the fill. The
// container is null when the element has no document or the document is no container.
MediaPlayer::Media* Animation::mediaFactory(const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                            bool flag)
{
    Container* container = XMLElement::document() ? XMLElement::document()->asContainer() : nullptr;
    // The duration counts as open if either the running simple duration or the specified `dur` is
    // unresolved or "media"; a definite value in one of them does not outweigh the other.
    const bool durationOpen = runView().m_simpleDur.kind == ClockValue::Unresolved ||
                              runView().m_simpleDur.kind == ClockValue::Media || m_dur.kind == ClockValue::Unresolved ||
                              m_dur.kind == ClockValue::Media;
    bool freeze = false;
    MediaPlayer::Media* media =
        mediaFactory(this, container, mediaSettings(), durationOpen, resource, type, flag, freeze);
    // This overwrites the element's own m_fill, and nothing here sets it back when a later
    // resource is not a picture.
    if (freeze)
        m_fill = 1; // a still picture stays after the active interval
    // The label is built only while profiling, which spares the path and URI formatting otherwise.
    if (media && SVG::profiling())
        media->setLabel(strfmt("Animation media %s src=%s", getPath(nullptr).c_str(),
                               resource ? resource->getURIUserStr().c_str() : ""));
    return media;
}

void Animation::prepareResource(const std::shared_ptr<ResAc>& resource)
{
    float x, y, w, h;
    std::string aspect;
    viewportAt(m_oMediaTimeApplied, x, y, w, h, aspect);
    // lround goes to the nearest integer, halves away from zero: a width of 99.5 is passed as 100,
    // where a plain cast would give 99.
    resource->setDocSize(static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)), aspect);
}

void Animation::setThawMark(Container* container)
{
    // The downcast is valid because setsThawMark returns true only for a container of
    // TYPE_DOCUMENT.
    if (setsThawMark(container, playView().m_pResource, playView().m_pMedia.get()))
        static_cast<Document*>(container)->setAnimationsChanged();
}

void Animation::notifyBegin(const ClockValue& time, Container* container, bool alreadyOver)
{
    MultiMedia::notifyBegin(time, container, alreadyOver);
    // m_fill is read after the base call, and may by then be the 1 that mediaFactory stores for a
    // still picture. A begin that is already over matters only if its last picture stays visible.
    if (!alreadyOver || m_fill == 1)
        setThawMark(container);
}

void Animation::notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited)
{
    // Decided before the base handles the removal, while playView still holds the resource and
    // media that the conditions look at.
    setThawMark(container);
    MultiMedia::notifyRemove(time, container, visited);
}

MediaPlayer::Media* Animation::mediaFactory(Element* owner, Container* document,
                                            const MultiMedia::MediaSettings& settings, bool durationOpen,
                                            const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                            bool flag, bool& freezeFill)
{
    // Set first so that each return path leaves a defined answer; only the image case can turn it
    // on.
    freezeFill = false;
    // The choice below and the factories use the type as adjusted by the URI, not the one passed
    // in.
    const ContentType copy = MultiMedia::retypeFromUri(resource, type, false);
    switch (MultiMedia::getElementForMimeType(copy)) {
    case SVG_AUDIO:
        return Audio::audioMediaFactory(settings.audioRequest(document, resource, copy, flag));
    case SVG_VIDEO:
        // The same request the video element makes: its text settings in the factory's order.
        return Video::videoMediaFactory(settings.videoRequest(document, resource, copy, flag));
    case SVG_IMAGE: {
        MediaPlayer::Media* media = Image::imageMediaFactory(document, resource, copy, flag);
        // A picture with an open duration gives true; one with a definite duration, or one whose
        // media could not be created, gives false.
        freezeFill = media && durationOpen;
        return media;
    }
    case SVG_IFRAME:
        return nullptr;
    // Every remaining type is tried as a nested document, and the two SMIL types merely set the
    // flag. Without an installed opener the result is null.
    default: {
        const bool smil = copy.mimeType() == "application/smil" || copy.mimeType() == "application/smil+xml";
        return Image::ms_pfnOpenNestedDocument
                   ? Image::ms_pfnOpenNestedDocument(document, owner, smil, true, resource, copy)
                   : nullptr;
    }
    }
}

bool Animation::setsThawMark(const Container* container, const std::shared_ptr<ResAc>& resource,
                             const MediaPlayer::Media* media)
{
    if (!container || container->type() != Container::TYPE_DOCUMENT)
        return false;
    if (!resource || (resource->type() != ResAc::TYPE_FILE && resource->type() != ResAc::TYPE_DATA))
        return false;
    if (!media || media->kind() == MediaPlayer::MEDIA_VIDEO)
        return false;
    // isDynamic is asked only of nested SVG and SMIL documents; other media that got this far pass
    // without it.
    if ((media->kind() == MediaPlayer::MEDIA_SVG_DOCUMENT || media->kind() == MediaPlayer::MEDIA_SMIL_DOCUMENT) &&
        media->isDynamic())
        return false;
    return true;
}

} // namespace svg
