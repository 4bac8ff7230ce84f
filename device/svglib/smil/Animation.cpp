// The animation element's media choice and thaw-mark conditions.
#include "device/svglib/smil/Animation.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/graphics/Image.h"

namespace svg {

MediaPlayer::Media* Animation::mediaFactory(Element* owner, Container* document,
                                            const MultiMedia::MediaSettings& settings, bool durationOpen,
                                            const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                            bool flag, bool& freezeFill)
{
    freezeFill = false;
    const ContentType copy = MultiMedia::retypeFromUri(resource, type, false);
    switch (MultiMedia::getElementForMimeType(copy)) {
    case SVG_AUDIO:
        return Audio::audioMediaFactory(settings.audioRequest(document, resource, copy, flag));
    case SVG_VIDEO:
        // The same request the video element makes: its text settings in the factory's order.
        return Video::videoMediaFactory(settings.videoRequest(document, resource, copy, flag));
    case SVG_IMAGE: {
        MediaPlayer::Media* media = Image::imageMediaFactory(document, resource, copy, flag);
        freezeFill = media && durationOpen;
        return media;
    }
    case SVG_IFRAME:
        return nullptr;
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
    if ((media->kind() == MediaPlayer::MEDIA_SVG_DOCUMENT || media->kind() == MediaPlayer::MEDIA_SMIL_DOCUMENT) &&
        media->isDynamic())
        return false;
    return true;
}

} // namespace svg
