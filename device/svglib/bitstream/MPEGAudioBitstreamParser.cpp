/*
 * Reads the four-byte header at the start of the data and describes the stream from it. ingest
 * stores the last valid header in m_header and counts the frame. getPictureInfo and getStreamInfo
 * then answer from that stored state, so ingest has to succeed first: until then the sample rate
 * is 0 and getPictureInfo leaves the duration as it found it.
 */
#include "device/svglib/bitstream/MPEGAudioBitstreamParser.h"

#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/smil/Ticks.h"
#include "utils/qovlog.h"

namespace svg {

namespace {

// kbit/s by bit-rate index 1..14: MPEG-1 layers 1, 2, 3; MPEG-2/2.5 layer 1; layers 2 and 3.
constexpr unsigned kRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

} // namespace

// The output struct is written after the last check, so a refused header leaves the caller's
// values as they were. Example: FF FB 90 00 gives version 3, layer 3, 44100 Hz and rate index 9,
// hence 128 kbit/s, 1152 samples and 144 * 128000 / 44100 = 417 bytes.
unsigned parse_mpeg_audio_frame_header(const uint8_t* data, unsigned size, mpeg_audio_frame_header& header)
{
    if (!data || size < 4)
        return 0;
    if (data[0] != 0xFF || (data[1] & 0xE0) != 0xE0)
        return 0;
    const unsigned version = (data[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    const unsigned layerBits = (data[1] >> 1) & 3;
    if (layerBits == 0)
        return 0;
    const unsigned layer = 4 - layerBits;
    const unsigned srIndex = (data[2] >> 2) & 3;
    if (srIndex == 3)
        return 0;
    static constexpr unsigned kSampleRates[3] = {44100, 48000, 32000};
    unsigned sampleRate = kSampleRates[srIndex];
    const bool mpeg1 = version == 3;
    if (version == 2 || version == 1)
        sampleRate /= 2;
    else if (version == 0)
        sampleRate /= 4;
    unsigned samples = layer == 1 ? 384 : 1152;
    // Half the samples also halves the length factor: 64 kbit/s at 22050 Hz gives 72 * 64000 /
    // 22050 = 208 bytes.
    if (layer == 3 && (version == 2 || version == 0))
        samples = 576;
    const unsigned rateIndex = data[2] >> 4;
    // Neither index names a table rate, and 15 would read past the end of the 15-entry row.
    if (rateIndex == 0 || rateIndex == 15)
        return 0;
    const unsigned table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const unsigned bitRate = kRates[table][rateIndex] * 1000;
    const unsigned padding = (data[2] >> 1) & 1;
    unsigned length;
    // Layer 1 counts in slots of four bytes, so the division must truncate before the
    // multiplication: 384 kbit/s at 44100 Hz is 104 slots, 416 bytes, or 420 with padding.
    if (layer == 1)
        length = 4 * (12 * bitRate / sampleRate) + (padding ? 4 : 0);
    else
        length = (samples / 8) * bitRate / sampleRate + padding;
    header.sample_rate = sampleRate;
    header.channels = (data[3] >> 6) == 3 ? 1 : 2;
    header.frame_length = length;
    header.sample_rate2 = sampleRate;
    header.samples_per_frame = samples;
    header.bit_rate = bitRate;
    return 4;
}

unsigned MPEGAudioBitstreamParser::ingest(const uint8_t* data, unsigned size, bool, bool& streamInfoChanged,
                                          bool& pictureFound)
{
    if (!data || size <= 3)
        return 0;
    mpeg_audio_frame_header h;
    if (!parse_mpeg_audio_frame_header(data, size, h))
        return 0;
    m_header = h;
    streamInfoChanged = true;
    m_bHasStreamInfo = true;
    pictureFound = true;
    // A frame longer than the buffer is logged and still counted.
    if (h.frame_length > size)
        QOVLOG_WARN(mediaLogger(), "MPEG Audio packet inspected size is larger than actual size: %u vs %u",
                    h.frame_length, size);
    ++m_frameCount;
    return 4;
}

void MPEGAudioBitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    packet.key = true;
    if (m_header.sample_rate == 0)
        return;
    // Differences of the cumulative sample times: no drift however long the stream.
    const uint64_t n = m_frameCount;
    const int64_t spf = m_header.samples_per_frame;
    const auto at = [&](uint64_t k) { return num_ticks(static_cast<int64_t>(k) * spf, m_header.sample_rate); };
    packet.duration = at(n + 1) - at(n);
}

std::shared_ptr<StreamInfo> MPEGAudioBitstreamParser::getStreamInfo(const std::string&, Container*, bool) const
{
    auto info = std::make_shared<AudioStreamInfo>(QOV_CODEC_MP3);
    const mpeg_audio_frame_header& h = m_header;
    // The frame rate is kept as a fraction, for example 44100/1152, about 38.28 frames per second.
    info->rateNum = h.sample_rate;
    info->rateDen = h.samples_per_frame;
    info->frameDuration = frame_duration(h.sample_rate, h.samples_per_frame);
    info->sampleRate = h.sample_rate;
    info->channels = h.channels;
    info->channelMask = AudioFormat::getDefaultChannelsMask(h.channels);
    info->bitRate = h.bit_rate;
    return info;
}

} // namespace svg
