// The MIME-type-to-element table and the media factory requests of media elements.
#include "device/svglib/media/MultiMedia.h"

#include "device/resac/ResAc.h"

#include <cstring>

namespace svg {

MediaPlayer::Media* (*Video::ms_pfnVideoMediaFactory)(const VideoMediaRequest&) = nullptr;
MediaPlayer::Media* (*Audio::ms_pfnAudioMediaFactory)(const AudioMediaRequest&) = nullptr;

MediaPlayer::Media* Video::videoMediaFactory(const VideoMediaRequest& request)
{
    return ms_pfnVideoMediaFactory ? ms_pfnVideoMediaFactory(request) : nullptr;
}

MediaPlayer::Media* Audio::audioMediaFactory(const AudioMediaRequest& request)
{
    return ms_pfnAudioMediaFactory ? ms_pfnAudioMediaFactory(request) : nullptr;
}

VideoMediaRequest MultiMedia::MediaSettings::videoRequest(Container* container, const std::shared_ptr<ResAc>& resource,
                                                          const ContentType& type, bool flag) const
{
    VideoMediaRequest r;
    r.container = container;
    r.resource = resource;
    r.type = type;
    r.flag = flag;
    r.buffering = bufferingGiven ? buffering : 0;
    r.audioDelay = audioDelayGiven ? audioDelay : 0;
    r.streamingEngine = streamingEngine;
    r.transport = transport;
    r.packetization = packetization;
    r.option = option;
    r.unsignedSettings[0] = unsignedSettings[0];
    r.unsignedSettings[1] = unsignedSettings[1];
    for (int i = 0; i < 4; ++i)
        r.intSettings[i] = intSettings[i];
    r.audioTrack = audioTrack;
    r.subtitleTrack = subtitleTrack;
    r.subtitleFormat = subtitleFormat;
    r.syncVariable = syncVariable;
    return r;
}

AudioMediaRequest MultiMedia::MediaSettings::audioRequest(Container* container, const std::shared_ptr<ResAc>& resource,
                                                          const ContentType& type, bool flag) const
{
    AudioMediaRequest r;
    r.container = container;
    r.resource = resource;
    r.type = type;
    r.flag = flag;
    r.buffering = bufferingGiven ? buffering : 0;
    r.streamingEngine = streamingEngine;
    r.transport = transport;
    r.packetization = packetization;
    r.intSettings[0] = intSettings[0];
    r.intSettings[1] = intSettings[1];
    r.stringSettings[0] = audioTrack;
    r.stringSettings[1] = subtitleTrack;
    return r;
}

SVGElement MultiMedia::getElementForMimeType(const ContentType& type)
{
    const std::string& mime = type.mimeType();
    const size_t slash = mime.find('/');
    const std::string major = slash == std::string::npos ? mime : mime.substr(0, slash);
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (mime == n)
                return true;
        return false;
    };
    if (is({"text/html", "application/xhtml+xml"}))
        return SVG_IFRAME;
    if (major == "video" ||
        is({"image/gif", "application/vnd.ms-asf", "application/vnd.rn-realmedia", "application/mxf",
            "application/sdp", "application/vnd.ms-sstr+xml", "application/dash+xml", "application/vnd.apple.mpegurl",
            "application/x-mpegurl", "application/x-hls"}))
        return SVG_VIDEO;
    if (major == "audio" || mime == "application/x-icy")
        return SVG_AUDIO;
    if (is({"text/xml", "application/xml", "text/calendar", "application/smil", "application/smil+xml"}) ||
        (mime.size() >= 5 && mime.compare(mime.size() - 4, 4, "+xml") == 0))
        return SVG_ANIMATION;
    if (major == "image" || mime == "application/pdf")
        return SVG_IMAGE;
    return SVG_ANIMATION;
}

ContentType MultiMedia::retypeFromUri(const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                      bool textHtmlToo)
{
    ContentType copy = type;
    if (!resource || resource->type() == ResAc::TYPE_FILE)
        return copy;
    if (copy.mimeType() == "text/plain" || (textHtmlToo && copy.mimeType() == "text/html"))
        copy.updateFromUri(resource->effectiveURI(), std::string());
    return copy;
}

} // namespace svg
