// svg::MultiMedia, as far as it exists yet: the element kind that serves a MIME type, and the
// media settings of a media element with the requests they make of the video and audio media
// factories (svg::Video, svg::Audio), which are seams until media playback joins. Tables are
// constant; player thread otherwise.
#pragma once

#include "device/resac/ContentType.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/media/MediaPlayer.h"

#include <cstdint>
#include <memory>
#include <string>

class ResAc;

namespace svg {

// Everything the video media factory takes, in its own order.
struct VideoMediaRequest {
    Container* container = nullptr;
    std::shared_ptr<ResAc> resource;
    ContentType type;
    bool flag = false;
    int64_t buffering = 0;  // nanoseconds; 0 when not given
    int64_t audioDelay = 0; // nanoseconds, may be negative; 0 when not given
    int32_t streamingEngine = 0;
    int32_t transport = 0;
    int32_t packetization = 0;
    bool option = false;
    uint32_t unsignedSettings[2] = {0, 0};
    int32_t intSettings[4] = {0, 0, 0, 0};
    // Audio track, subtitle track, subtitle format, sync variable.
    std::string audioTrack;
    std::string subtitleTrack;
    std::string subtitleFormat;
    std::string syncVariable;
    std::shared_ptr<ResAc> maskResource; // the mask video; none here
};

struct AudioMediaRequest {
    Container* container = nullptr;
    std::shared_ptr<ResAc> resource;
    ContentType type;
    bool flag = false;
    int64_t buffering = 0;
    int32_t streamingEngine = 0;
    int32_t transport = 0;
    int32_t packetization = 0;
    int32_t intSettings[2] = {0, 0};
    std::string stringSettings[2];
};

class Video {
public:
    // Media playback installs its factory; null (the default) or a null answer: no video media.
    static MediaPlayer::Media* (*ms_pfnVideoMediaFactory)(const VideoMediaRequest& request);
    // The media of the request, owned by the caller, or null.
    static MediaPlayer::Media* videoMediaFactory(const VideoMediaRequest& request);
};

class Audio {
public:
    static MediaPlayer::Media* (*ms_pfnAudioMediaFactory)(const AudioMediaRequest& request);
    static MediaPlayer::Media* audioMediaFactory(const AudioMediaRequest& request);
};

class MultiMedia {
public:
    // The media settings of a media element that its media factories read.
    struct MediaSettings {
        int64_t buffering = 0; // nanoseconds
        bool bufferingGiven = false;
        int64_t audioDelay = 0; // nanoseconds, may be negative
        bool audioDelayGiven = false;
        int32_t streamingEngine = 0;
        int32_t transport = 0;
        int32_t packetization = 0;
        bool option = false;
        uint32_t unsignedSettings[2] = {0, 0};
        int32_t intSettings[4] = {0, 0, 0, 0};
        std::string audioTrack;
        std::string subtitleTrack;
        std::string subtitleFormat;
        std::string syncVariable;

        // The video request of these settings: buffering and audio delay when given (else 0) and
        // the four text settings in the factory's own order, as the video element passes them.
        VideoMediaRequest videoRequest(Container* container, const std::shared_ptr<ResAc>& resource,
                                       const ContentType& type, bool flag) const;
        AudioMediaRequest audioRequest(Container* container, const std::shared_ptr<ResAc>& resource,
                                       const ContentType& type, bool flag) const;
    };

    // The element kind that serves a MIME type (first match wins): SVG_IFRAME for HTML, SVG_VIDEO
    // for video, GIF and the streaming types, SVG_AUDIO for audio, SVG_ANIMATION for XML,
    // calendars and SMIL, SVG_IMAGE for images and PDF, SVG_ANIMATION for anything else.
    static SVGElement getElementForMimeType(const ContentType& type);
    // The MIME type of a resource that is not a local file, re-derived from its URI's last path
    // segment when it was served as one of the generic text types.
    static ContentType retypeFromUri(const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                     bool textHtmlToo);
};

} // namespace svg
