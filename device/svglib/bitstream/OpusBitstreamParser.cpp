/*
 * Works out the sample rate, frame count and duration of Opus packets from their leading bytes,
 * without decoding any audio. The constructor keeps a stream header, which supplies the channel
 * layout. Each ingest call then takes one whole packet and updates the rate, the packet's sample
 * count and a running total. getPictureInfo and getStreamInfo turn that state into timing and a
 * stream description, so they describe the most recently ingested packet and should follow its
 * ingest call.
 */
#include "device/svglib/bitstream/OpusBitstreamParser.h"

#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/smil/Ticks.h"
#include "utils/qovlog.h"

namespace svg {

namespace {

// Indexed by the top five bits of a packet's first byte, in step with kFrameSamples: entry 31
// pairs 48000 Hz with 960 samples, a 20 ms frame.
constexpr uint32_t kRates[32] = {8000,  8000,  8000,  8000,  12000, 12000, 12000, 12000, 16000, 16000, 16000,
                                 16000, 24000, 24000, 48000, 48000, 8000,  8000,  8000,  8000,  16000, 16000,
                                 16000, 16000, 24000, 24000, 24000, 24000, 48000, 48000, 48000, 48000};
constexpr uint32_t kFrameSamples[32] = {80,  160, 320, 480, 120, 240, 480, 720, 160, 320, 640,
                                        960, 240, 480, 480, 960, 20,  40,  80,  160, 40,  80,
                                        160, 320, 60,  120, 240, 480, 120, 240, 480, 960};
// Indexed by channel count; entry 0 only fills the slot, as the lookup requires 1 to 8 channels.
constexpr uint64_t kFamily1Masks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
// Also the largest length the two-byte form can express: 255 + 4 * 255.
constexpr unsigned kMaxFrameBytes = 1275;

// A frame length of one or two bytes at `p`; false when it does not fit.
bool frameLength(const uint8_t* data, unsigned size, unsigned& p, unsigned& length)
{
    if (p >= size)
        return false;
    length = data[p++];
    // Values from 252 up need a second byte, which counts in fours: 252 followed by 10 gives 252 +
    // 40 = 292.
    if (length >= 252) {
        if (p >= size)
            return false;
        length += 4u * data[p++];
    }
    return true;
}

// The number of frames of the packet, 0 when it is malformed.
unsigned frameCountOf(const uint8_t* data, unsigned size)
{
    // Reads the first byte unchecked, so the packet must not be empty; ingest ensures that.
    const unsigned code = data[0] & 3;
    const unsigned payload = size - 1;
    switch (code) {
    case 0: return payload <= kMaxFrameBytes ? 1 : 0;
    case 1: return payload % 2 == 0 && payload <= 2 * kMaxFrameBytes ? 2 : 0;
    case 2: {
        unsigned p = 1, first = 0;
        // Checking `first` against the remainder keeps the subtraction below from wrapping.
        if (!frameLength(data, size, p, first) || first > size - p)
            return 0;
        return size - p - first <= kMaxFrameBytes ? 2 : 0;
    }
    default: {
        if (size < 2)
            return 0;
        const unsigned m = data[1] & 0x3F;
        if (m == 0)
            return 0;
        unsigned p = 2;
        uint64_t padding = 0;
        if (data[1] & 0x40) {
            for (;;) {
                if (p >= size)
                    return 0;
                const unsigned v = data[p++];
                // A 255 stands for 254 padding bytes and says another count byte follows: 255,
                // 255, 10 gives 254 + 254 + 10 = 518.
                padding += v == 255 ? 254 : v;
                if (v != 255)
                    break;
            }
        }
        if (padding > size - p)
            return 0;
        // Padding sits at the packet's tail, so lengths and frames must end here; the check above
        // guarantees end >= p.
        const unsigned end = size - static_cast<unsigned>(padding);
        if (data[1] & 0x80) { // VBR: M - 1 coded lengths
            uint64_t used = 0;
            for (unsigned i = 0; i + 1 < m; ++i) {
                unsigned length = 0;
                if (!frameLength(data, end, p, length))
                    return 0;
                used += length;
            }
            if (used > end - p)
                return 0;
            // The last frame has no coded length and takes whatever the others leave.
            return end - p - used <= kMaxFrameBytes ? m : 0;
        }
        const unsigned rest = end - p;
        // Without coded lengths the frames must be equal: 300 bytes for 3 frames is accepted, 301
        // is not.
        return rest % m == 0 && rest / m <= kMaxFrameBytes ? m : 0;
    }
    }
}

} // namespace

const uint8_t OpusBitstreamParser::ms_aDefaultExtradata[30] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1};

OpusBitstreamParser::OpusBitstreamParser(const uint8_t* data, unsigned size)
{
    // The channel mapping family is byte 18, so a shorter header is replaced by the default one.
    if (data && size > 18)
        opusHead.assign(data, data + size);
    else
        opusHead.assign(ms_aDefaultExtradata, ms_aDefaultExtradata + sizeof ms_aDefaultExtradata);
}

unsigned OpusBitstreamParser::ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                                     bool& pictureFound)
{
    streamInfoChanged = false;
    pictureFound = false;
    if (discontinuity)
        totalSamples = 0;
    if (!data || size == 0)
        return 0;
    // Five bits give 0 to 31, always within both tables.
    const unsigned config = data[0] >> 3;
    if (kRates[config] != sampleRate) {
        sampleRate = kRates[config];
        streamInfoChanged = true;
    }
    const unsigned frames = frameCountOf(data, size);
    if (frames == 0)
        return 0;
    const uint32_t samples = frames * kFrameSamples[config];
    // Rejects packets longer than 120 ms, cross-multiplied to avoid rounding: at 8000 Hz, two
    // 480-sample frames are exactly 120 ms and pass, three are refused.
    if (uint64_t(samples) * 1000 > uint64_t(sampleRate) * 120)
        return 0;
    if (samples != packetSamples) {
        packetSamples = samples;
        streamInfoChanged = true;
    }
    pictureFound = true;
    totalSamples += samples;
    return size;
}

void OpusBitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    packet.key = true;
    // After a discontinuity the total may be zero while packetSamples still holds an earlier
    // packet's count; the unsigned subtraction below would then wrap.
    if (sampleRate == 0 || totalSamples < packetSamples)
        return;
    // Subtracting two converted running positions, rather than converting one packet's length,
    // keeps rounding errors from accumulating over a stream of constant rate.
    packet.duration = num_ticks(static_cast<int64_t>(totalSamples), sampleRate) -
                      num_ticks(static_cast<int64_t>(totalSamples - packetSamples), sampleRate);
}

std::shared_ptr<StreamInfo> OpusBitstreamParser::getStreamInfo(const std::string&, Container*, bool) const
{
    auto info = std::make_shared<AudioStreamInfo>(QOV_CODEC_OPUS);
    info->extraData = opusHead;
    info->rateNum = sampleRate;
    info->rateDen = packetSamples;
    // Widened to 64 bits because the product exceeds 32: 960 samples at 48000 Hz give 20,000,000.
    if (sampleRate != 0)
        info->frameDuration = ticks(static_cast<int64_t>(uint64_t(packetSamples) * 1000000000ULL / sampleRate));
    info->sampleRate = sampleRate;
    info->bitRate = 0;
    info->profile = 0;
    const unsigned version = opusHead.size() > 8 ? opusHead[8] : 0;
    // The upper four bits of the version are the major number; a nonzero one means an incompatible
    // layout, so the later fields are not read and stereo is assumed.
    if (version >= 16) {
        QOVLOG_WARN(mediaLogger(), "Unsupported Opus header version: %u", version);
        info->channels = 2;
        info->channelMask = 0x3;
        return info;
    }
    const unsigned channels = opusHead.size() > 9 ? opusHead[9] : 0;
    const unsigned family = opusHead.size() > 18 ? opusHead[18] : 0;
    info->channels = channels;
    info->channelMask = AudioFormat::getDefaultChannelsMask(channels);
    if (family == 0) {
        if (channels == 1) {
            info->channelMask = 0x4;
        } else {
            // Any count but one becomes stereo, including the zero in the default header.
            info->channels = 2;
            info->channelMask = 0x3;
        }
    } else if (family == 1 && channels >= 1 && channels <= 8) {
        info->channelMask = kFamily1Masks[channels];
    }
    return info;
}

} // namespace svg
