// The stream description of a GStreamer pad's caps (svg::GStreamerCaps::infoFromCaps), with what
// it tells the sink about the bytes: final or not, whole access units or not, and the size of the
// length in front of each H.264 or HEVC unit. Refusals are std::runtime_error with the reason;
// nothing is half-applied. Pure functions over read-only caps; any thread.
#pragma once

#include "device/svglib/media/QOVCodecType.h"
#include "device/svglib/media/StreamInfo.h"

#include <cstdint>
#include <memory>
#include <string>

typedef struct _GstCaps GstCaps;
typedef struct _GstStructure GstStructure;

namespace svg {

class AudioStreamInfo;
class VideoStreamInfo;

class GStreamerCaps {
public:
    // `language` and `subtitleFlag` go to a subtitle description only. Throws
    // std::runtime_error (also when GStreamer cannot be used).
    static std::shared_ptr<StreamInfo> infoFromCaps(const GstCaps* caps, const std::string& language, bool subtitleFlag,
                                                    bool& complete, bool& framed, int& nalLengthSize);

    // The subtitle codec of a media type ("subpicture/x-pgs" → 1002); QOV_CODEC_UNKNOWN for none.
    static QOVCodecType subtitleCodec(const std::string& mediaType);
    // The channel mask (FFmpeg layout bits) of `count` GStreamer channel positions
    // (GstAudioChannelPosition values); the default mask when the positions do not name exactly
    // `count` channels.
    static uint64_t maskFromPositions(const int* positions, uint32_t count);

    // The fill operations, each on one caps structure.
    static void fillMPEGAudioCaps(AudioStreamInfo& info, const GstStructure* s, bool& framed, bool& complete);
    static void fillRawAudioCaps(AudioStreamInfo& info, const GstCaps* caps);
    static void fillLawAudioCaps(AudioStreamInfo& info, const std::string& mediaType);
    static void fillADPCMAudioCaps(AudioStreamInfo& info, const GstStructure* s, bool& complete);
    static void fillWMAAudioCaps(AudioStreamInfo& info, const GstStructure* s);
    static void fillAC3AudioCaps(AudioStreamInfo& info, const GstStructure* s, const std::string& mediaType,
                                 bool& framed);
    static void fillDTSAudioCaps(AudioStreamInfo& info, const GstStructure* s, bool& framed);
    static void fillMPEGVideoCaps(VideoStreamInfo& info, const GstStructure* s);
    static void fillMSMPEGVideoCaps(VideoStreamInfo& info, const GstStructure* s);
    static void fillDVIXVideoCaps(VideoStreamInfo& info, const GstStructure* s);
    static void fillWindowsMediaVideoCaps(VideoStreamInfo& info, const GstStructure* s);
    static void fillH264VideoCaps(VideoStreamInfo& info, const GstStructure* s, bool& framed, int& nalLengthSize);
    static void fillH265VideoCaps(VideoStreamInfo& info, const GstStructure* s, bool& framed, int& nalLengthSize);
    static void fillAudioCaps(AudioStreamInfo& info, const GstStructure* s, bool& complete);
    static void fillVideoCaps(VideoStreamInfo& info, const GstStructure* s);

    // The caps as GStreamer writes them ("" for null).
    static std::string capsText(const GstCaps* caps);
};

} // namespace svg
