// The media compatibility check: whether a player model can play a media file and, if not, why.
// It demuxes the file with the FFmpeg demux source, reads each stream's codec configuration with
// the parsers of this folder and applies the model's limits (codecs, sizes, decoding throughput,
// colour formats, per-codec profiles and levels, container and encoder quirks, audio rates and
// channels). The model limits are exported for other users. Stateless; the check runs on the
// calling thread and keeps nothing; the limit functions may run on any thread.
#pragma once

#include "device/svglib/media/QOVCodecType.h"
#include "device/svglib/smil/ClockValue.h"

#include <cstdint>
#include <memory>
#include <string>

class ContentType;
class ResAc;

// A player model in the low byte (2 to 5; any other value is a model that decodes no video) and
// flag bits above it.
enum ProjectTarget : int32_t {
    TargetModel2 = 2,
    TargetModel3 = 3,
    TargetModel4 = 4,
    TargetModel5 = 5,
    // The model decodes 10-bit HDR video.
    TargetFlagHDR = 0x4000,
};

// Picture-size limits of a model; `large` selects the extended limit of model 5.
unsigned getMaxImageSize(ProjectTarget target, bool large);
unsigned getMaxMultiscreenImageSize(ProjectTarget target, bool large);
// Decoding throughput in macroblocks per second; -1 when the model does not decode the codec.
// `flag` is reserved (callers pass false).
int getMaxMBPS(ProjectTarget target, QOVCodecType codec, bool flag = false);
// Audio limits: false for a codec the model does not play. A maximum sample rate of 0 means no
// fixed limit; `channelMask` is the model's layout; `uncompressed` marks PCM and telephony codecs.
bool getMaxAudio(ProjectTarget target, QOVCodecType codec, unsigned& maxSampleRate, unsigned& maxChannels,
                 uint64_t& channelMask, bool& uncompressed);
// ITU-T H.273 code points the models without HDR decoding show correctly.
bool isLegacyColorMatrixOK(unsigned matrix);
bool isLegacyTransferFunctionOK(unsigned transfer);
bool isLegacyColorGamutOK(unsigned primaries);

// Judges `resource` (of MIME type `type`) for `target`. True when the resource could be fetched
// and a demux source made for it (also when the source then cannot open it: `hasVideo` is set and
// `videoMessage` says why); false otherwise. Every output is cleared first. `videoOK`/`audioOK`
// with their messages are the verdicts per media kind; `description` names the first accepted
// video and audio stream; `duration` is the longer known duration of those two (indefinite 0
// when unknown); `warning` marks a file that may play with limitations; `width`/`height` are the
// size of the last video stream examined.
bool checkMediaForPlayer(ProjectTarget target, std::shared_ptr<ResAc> resource, const ContentType& type, bool& videoOK,
                         bool& hasVideo, std::string& videoMessage, bool& audioOK, bool& hasAudio,
                         std::string& audioMessage, std::string& description, svg::ClockValue& duration, bool& warning,
                         int& width, int& height);
