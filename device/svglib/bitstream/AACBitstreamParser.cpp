/*
 * Reads AAC stream headers bit by bit and turns them into stream descriptions and frame durations.
 * Raw and LATM streams share one AudioSpecificConfig reader: the raw parser runs it once in its
 * constructor, the LATM parser also on frames until a configuration is valid. ADTS frames repeat
 * their settings, so that parser replaces its header with each one it accepts. In all three,
 * ingest has to succeed before getPictureInfo, because the duration depends on the frame count and
 * sample rate that ingest and the configuration leave behind.
 */
#include "device/svglib/bitstream/AACBitstreamParser.h"

#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/smil/Ticks.h"
#include "utils/qovlog.h"

#include <algorithm>

namespace svg {

namespace {

// Indexes 13 to 15 hold 0. For 15 the AudioSpecificConfig carries an explicit rate instead, so
// readSampleRate tests for it before the lookup; the ADTS reader refuses everything above 12.
constexpr uint32_t kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                       16000, 12000, 11025, 8000,  7350,  0,     0,     0};

struct ChannelLayout {
    uint32_t channels;
    uint64_t mask;
};
// Indexed by the channel configuration. The mask has one bit per speaker, so its bit count must
// equal the channel count: 0x3F is six channels, 0x63F eight. Entry 0 is empty because the layout
// then comes from a program_config_element.
constexpr ChannelLayout kChannelConfigurations[16] = {
    {0, 0},     {1, 0x4},    {2, 0x3}, {3, 0x7},      {4, 0x107}, {5, 0x37}, {6, 0x3F}, {8, 0x63F},
    {0, 0},     {0, 0},      {0, 0},   {7, 0x13F},    {8, 0x63F}, {0, 0},    {8, 0x503F}, {0, 0}};

// Five bits hold types up to 30; 31 is an escape to six more bits. 31 followed by 7 gives type 39.
unsigned readObjectType(MPEGBitBuffer& r)
{
    const unsigned t = r.readBits(5);
    return t == 31 ? 32 + r.readBits(6) : t;
}

uint32_t readSampleRate(MPEGBitBuffer& r)
{
    const unsigned index = r.readBits(4);
    return index == 15 ? r.readBits(24) : kSampleRates[index];
}

// The program_config_element after its element_instance_tag; false when it is refused.
bool readProgramConfigBody(MPEGBitBuffer& r, AudioProfile& profile, unsigned& sampleRate, unsigned long& mask)
{
    // The two-bit field is the object type less one, so 1 becomes 2, AAC LC. It is written before
    // the rate index is checked and so is changed even when the element is refused.
    profile = static_cast<AudioProfile>(r.readBits(2) + 1);
    const unsigned index = r.readBits(4);
    if (index == 15)
        return false;
    sampleRate = kSampleRates[index];
    const unsigned front = r.readBits(4), side = r.readBits(4), back = r.readBits(4), lfe = r.readBits(2);
    const unsigned assoc = r.readBits(3), cc = r.readBits(4);
    // Three optional mixdown fields, each behind its own presence bit. Missing one would shift
    // every element that follows.
    if (r.readBit())
        r.skipBits(4);
    if (r.readBit())
        r.skipBits(4);
    if (r.readBit())
        r.skipBits(3);
    // Each element is five bits: the top one tells a channel pair from a single channel, the other
    // four are its tag. A pair counts as two channels.
    const auto channels = [&](unsigned elements) {
        unsigned n = 0;
        for (unsigned i = 0; i < elements; ++i)
            n += r.readBits(5) >> 4 ? 2 : 1; // is_cpe and the tag
        return n;
    };
    // Separate declarators are evaluated left to right, which the stream needs: front elements
    // come first, then side, then back. Calls combined in one expression would have no such
    // guaranteed order.
    unsigned f = channels(front), s = channels(side), b = channels(back);
    r.skipBits(4ull * lfe + 4ull * assoc + 5ull * cc);
    // Alignment counts from the start of the reader's data, so the configuration must begin on a
    // byte boundary there. The LATM parser makes an aligned copy for this reason.
    r.byteAlign();
    r.skipBytes(r.readBits(8)); // the comment
    unsigned long m = 0;
    // An odd front count means a centre speaker, taken out before the pairs are mapped. Front 3,
    // back 2 and one LFE give 0x4 | 0x3 | 0x30 | 0x8 = 0x3F, which is 5.1.
    if (f & 1) {
        m = 0x4;
        --f;
    }
    if (f > 3)
        m |= 0xC3;
    else if (f >= 2)
        m |= 0x3;
    // With no side elements, more than three back channels are split: back 4 becomes side 2 and
    // back 2, giving 0x600 | 0x30.
    if (s == 0 && b > 3) {
        s = 2;
        b -= 2;
    }
    if (s > 1)
        m |= 0x600;
    // After the pair is mapped only the odd channel is left for the back centre, so back 3 sets
    // both 0x30 and 0x100.
    if (b > 1) {
        m |= 0x30;
        b &= 1;
    }
    if (b & 1)
        m |= 0x100;
    if (lfe == 1)
        m |= 0x8;
    else if (lfe >= 2)
        m |= 0x800000008ull;
    mask = m;
    return !r.overrun();
}

// The AudioSpecificConfig from the reader's position (its start for the PCE's alignment).
void readAudioSpecificConfig(MPEGBitBuffer& r, mpeg4_audio_specific_config& c)
{
    // Type 5 is explicit SBR signalling: the first rate belongs to the core, and a second rate and
    // the real object type follow the channel configuration. The codec lookup therefore waits for
    // that second type. With a first rate of 24000 and a second of 48000, the result is 48000.
    unsigned type = readObjectType(r);
    if (type != 5)
        getCodecForMPEG4AudioObjectType(type, c.codec, c.profile);
    c.sampleRate = readSampleRate(r);
    const unsigned channelConfiguration = r.readBits(4);
    c.channels = kChannelConfigurations[channelConfiguration].channels;
    c.channelMask = kChannelConfigurations[channelConfiguration].mask;
    if (type == 5) {
        c.sbr = true;
        c.sampleRate = readSampleRate(r);
        type = readObjectType(r);
        getCodecForMPEG4AudioObjectType(type, c.codec, c.profile);
    }
    // The fields below belong to the general audio types. For others the reader stops here and
    // keeps the rate and channels it has.
    if (c.codec == QOV_CODEC_UNKNOWN || type >= 24)
        return;
    c.frameLength960 = r.readBit();
    if (r.readBit())
        r.skipBits(14); // coreCoderDelay
    const bool extension = r.readBit();
    // The element's own profile and rate are read but dropped; only the layout is taken. If it is
    // refused, the channel count and mask stay 0.
    if (channelConfiguration == 0) {
        AudioProfile profile = 0;
        unsigned rate = 0;
        unsigned long mask = 0;
        r.skipBits(4); // element_instance_tag
        if (readProgramConfigBody(r, profile, rate, mask)) {
            c.channelMask = mask;
            c.channels = AudioFormat::getNumChannels(mask);
        }
    }
    if (type == 6 || type == 20)
        r.skipBits(3);
    if (extension) {
        if (type == 22)
            r.skipBits(16);
        if (type == 17 || type == 19 || type == 20 || type == 23)
            r.skipBits(3);
        if (r.readBit())
            return; // extensionFlag3
    }
    // The short circuit matters: the two epConfig bits are consumed just for types 17 to 23, which
    // carry them.
    if (type >= 17 && type <= 23 && r.readBits(2) >= 2)
        return; // epConfig 2 or 3
    // What remains is the backward-compatible signalling of SBR, pointless once SBR was explicit.
    // The 16 bits asked for below cover the 11-bit sync and the five-bit object type.
    if (c.sbr || r.bitsLeft() <= 0)
        return;
    if (r.bitsLeft() < 16)
        return;
    // Each operand consumes bits, so the order is the stream's: sync, type 5, presence flag, then
    // the SBR rate that replaces the core rate.
    if (r.readBits(11) == 0x2B7 && readObjectType(r) == 5 && r.readBit()) {
        c.sbr = true;
        c.sampleRate = readSampleRate(r);
    }
}

// The two-bit prefix is the number of bytes less one, so one to four bytes follow, most
// significant first. Prefix 1 with bytes 1 and 2 gives 258.
uint32_t latmGetValue(MPEGBitBuffer& r)
{
    const unsigned bytes = r.readBits(2);
    uint32_t v = 0;
    for (unsigned i = 0; i <= bytes; ++i)
        v = (v << 8) | r.readBits(8);
    return v;
}

} // namespace

ticks audio_frame_duration(uint64_t n, uint64_t samples, uint32_t rate)
{
    // A reserved or explicit zero rate times nothing.
    if (rate == 0)
        return ticks(0);
    // Subtracting two cumulative times keeps rounding from piling up. 1024 samples at 48000 Hz
    // last 21,333,333 and a third nanoseconds, yet three consecutive frames add up to exactly 64
    // ms.
    const auto at = [&](uint64_t k) { return num_ticks(static_cast<int64_t>(k * samples), rate); };
    return at(n + 1) - at(n);
}

void getCodecForMPEG4AudioObjectType(unsigned t, QOVCodecType& codec, AudioProfile& profile)
{
    // Type 5 is not listed and gives an unknown codec, which is why the configuration reader
    // resolves it to the inner type before calling. Types 32 to 34, the three MPEG audio layers,
    // all map to MP3.
    switch (t) {
    case 1: case 2: case 4: case 17: case 19: case 23: case 29: case 36: case 39:
        codec = QOV_CODEC_AAC;
        profile = static_cast<AudioProfile>(t);
        return;
    case 32: case 33: case 34:
        codec = QOV_CODEC_MP3;
        profile = 0;
        return;
    default:
        codec = QOV_CODEC_UNKNOWN;
        profile = 0;
        return;
    }
}

unsigned decode_mpeg4_audio_specific_config(const uint8_t* data, unsigned size, mpeg4_audio_specific_config& c)
{
    if (!data || size == 0)
        return 0;
    MPEGBitBuffer r(data, size);
    // The caller's structure is filled while reading and isn't restored on failure. A caller that
    // must keep its old values passes a copy, as the LATM parser does.
    readAudioSpecificConfig(r, c);
    if (r.overrun())
        return 0;
    return static_cast<unsigned>((r.pos + 7) >> 3);
}

unsigned decode_mpeg4_audio_program_config_element(const uint8_t* data, unsigned size, AudioProfile& profile,
                                                    unsigned& sampleRate, unsigned long& channelMask)
{
    if (!data || size == 0)
        return 0;
    MPEGBitBuffer r(data, size);
    // The element_instance_tag, which the body reader expects to be already consumed.
    r.skipBits(4);
    if (!readProgramConfigBody(r, profile, sampleRate, channelMask))
        return 0;
    return static_cast<unsigned>((r.pos + 7) >> 3);
}

unsigned parse_adts_frame_header(const uint8_t* data, unsigned size, adts_frame_header& h)
{
    // The mask 0xF6 checks the last four sync bits and the two layer bits, and ignores the MPEG
    // version and CRC bits: 0xF1 and 0xF9 both pass.
    if (!data || size < 2 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0)
        return 0;
    // Set before the size check because the header length depends on it, so the structure can be
    // partly written when 0 is returned.
    h.protection_absent = data[1] & 1;
    h.headerSize = h.protection_absent ? 7 : 9;
    if (size < h.headerSize)
        return 0;
    const unsigned index = (data[2] >> 2) & 0x0F;
    if (index > 12)
        return 0;
    h.profile = static_cast<AudioProfile>((data[2] >> 6) + 1);
    h.sampleRate = kSampleRates[index];
    // The three-bit configuration straddles two bytes. With bytes 0x4C and 0x80 the profile is 2,
    // the rate index 3 (48000 Hz) and the configuration 2, stereo.
    const unsigned configuration = ((data[2] & 1) << 2) | (data[3] >> 6);
    h.channels = kChannelConfigurations[configuration].channels;
    h.channelMask = static_cast<uint32_t>(kChannelConfigurations[configuration].mask);
    // Thirteen bits over three bytes: two, eight and three. Low bits of 0 in byte 3, then 0x2E and
    // 0x60, give 368 + 3 = 371 bytes.
    h.frame_length = ((data[3] & 3u) << 11) | (uint32_t(data[4]) << 3) | (data[5] >> 5);
    return h.headerSize;
}

RawAACBitstreamParser::RawAACBitstreamParser(const uint8_t* data, unsigned size)
{
    // A configuration that decodes but names another codec is not valid either; ingest then
    // consumes data without counting frames or reporting a picture.
    if (data && size > 0)
        configValid = decode_mpeg4_audio_specific_config(data, size, config) != 0 && config.codec == QOV_CODEC_AAC;
}

unsigned RawAACBitstreamParser::ingest(const uint8_t*, unsigned size, bool, bool& streamInfoChanged, bool& pictureFound)
{
    streamInfoChanged = false;
    pictureFound = configValid;
    // Counted like the framed parsers' frames, so durations follow the exact stream time.
    if (configValid)
        ++frameCount;
    return size;
}

void RawAACBitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    // ingest has already counted this frame, so the first one is timed with n = 1. Every AAC
    // packet is marked as a key frame.
    packet.key = true;
    packet.duration = audio_frame_duration(frameCount, 1024, config.sampleRate);
}

std::shared_ptr<StreamInfo> RawAACBitstreamParser::getStreamInfo(const std::string&, Container*, bool) const
{
    auto info = std::make_shared<AudioStreamInfo>(config.codec);
    info->sampleRate = config.sampleRate;
    info->channels = config.channels;
    info->channelMask = config.channelMask;
    info->profile = config.profile;
    // Frames per second as a fraction: 48000 / 1024 is 46.875.
    info->rateNum = config.sampleRate;
    info->rateDen = 1024;
    if (config.sampleRate != 0)
        info->frameDuration = ticks(static_cast<int64_t>(1024000000000ULL / config.sampleRate));
    return info;
}

LATMAACBitstreamParser::LATMAACBitstreamParser(const uint8_t* data, unsigned size) : RawAACBitstreamParser(data, size)
{
    if (configValid)
        configBytes.assign(data, data + size);
}

bool LATMAACBitstreamParser::latm_decode_audio_specific_config(MPEGBitBuffer& r, unsigned lengthBits)
{
    if (r.pos < 0 || r.pos >= r.bitsTotal())
        return false;
    // Limits the configuration to the declared length when there is one, and to the rest of the
    // data when the length is 0 or too long.
    uint64_t bits = static_cast<uint64_t>(r.bitsTotal() - r.pos);
    if (lengthBits != 0 && lengthBits < bits)
        bits = lengthBits;
    // The configuration may start at any bit (audioMuxVersion 1 puts it after its length):
    // it is decoded from an aligned copy of its bits.
    const uint64_t n = (bits + 7) / 8;
    if (n == 0)
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    // Reading goes through a copy of the reader, so the caller's position does not move.
    MPEGBitBuffer copy = r;
    for (uint64_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(copy.readBits(8));
    // Decoded into a copy so that a failure leaves both the previous configuration and its bytes
    // as they were.
    mpeg4_audio_specific_config c = config;
    if (decode_mpeg4_audio_specific_config(bytes.data(), static_cast<unsigned>(n), c) == 0)
        return false;
    config = c;
    configBytes = std::move(bytes);
    return true;
}

unsigned LATMAACBitstreamParser::ingest(const uint8_t* data, unsigned size, bool, bool& streamInfoChanged,
                                        bool& pictureFound)
{
    streamInfoChanged = false;
    if (!data || size <= 2 || data[0] != 0x56 || (data[1] & 0xE0) != 0xE0)
        return 0;
    // The 13-bit length leaves out the three bytes of sync and length: 0x56 0xE1 0x20 means 288
    // bytes of payload, a frame of 291.
    const unsigned length = ((data[1] & 0x1Fu) << 8) | data[2];
    if (size > length + 3)
        return 0;
    // A frame cut by the end of the data: never report more bytes than were given.
    const unsigned frame = std::min(length + 3, size);
    // Once a configuration is valid, later frames are only measured and counted; a new one inside
    // them is not looked at.
    if (configValid) {
        pictureFound = true;
        ++frameCount;
        return frame;
    }
    MPEGBitBuffer r(data + 3, std::min(length, size - 3));
    // A frame that refers to an earlier configuration can't supply one. It is still consumed, but
    // no picture is reported while none is valid.
    if (length > 0 && !r.readBit()) { // useSameStreamMux 0: StreamMuxConfig
        const unsigned version = r.readBits(1);
        const unsigned versionA = version ? r.readBits(1) : 0;
        if (versionA == 0) {
            if (version == 1)
                latmGetValue(r); // taraBufferFullness
            r.skipBits(1 + 6);   // allStreamsSameTimeFraming, numSubFrames
            // Only a single program with a single layer is accepted; with more, the configuration
            // stays invalid and the next frame is tried.
            if (r.readBits(4) == 0 && r.readBits(3) == 0) {
                // Version 0 carries no length, so 0 is passed and the configuration is read up to
                // the end of the payload.
                const unsigned ascLen = version == 1 ? latmGetValue(r) : 0;
                configValid = latm_decode_audio_specific_config(r, ascLen);
            }
        }
    }
    streamInfoChanged = pictureFound = configValid;
    if (configValid) {
        m_bHasStreamInfo = true;
        ++frameCount;
    }
    return frame;
}

std::shared_ptr<StreamInfo> LATMAACBitstreamParser::getStreamInfo(const std::string& platform, Container* container,
                                                                  bool quiet) const
{
    std::shared_ptr<StreamInfo> info = RawAACBitstreamParser::getStreamInfo(platform, container, quiet);
    info->codec = QOV_CODEC_AAC_LATM;
    info->extraData = configBytes;
    return info;
}

unsigned ADTSBitstreamParser::ingest(const uint8_t* data, unsigned size, bool, bool& streamInfoChanged,
                                     bool& pictureFound)
{
    adts_frame_header h;
    const unsigned used = parse_adts_frame_header(data, size, h);
    if (used == 0)
        return 0;
    // Copied after a successful parse, so a refused header leaves the last good one in place.
    header = h;
    streamInfoChanged = true;
    m_bHasStreamInfo = true;
    pictureFound = true;
    if (h.frame_length > size)
        QOVLOG_DEBUG(mediaLogger(), "ADTS Audio packet inspected size is larger than actual size: %u vs %u",
                     h.frame_length, size);
    ++frameCount;
    return used;
}

void ADTSBitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    packet.key = true;
    packet.duration = audio_frame_duration(frameCount, 1024, header.sampleRate);
}

std::shared_ptr<StreamInfo> ADTSBitstreamParser::getStreamInfo(const std::string&, Container*, bool) const
{
    auto info = std::make_shared<AudioStreamInfo>(QOV_CODEC_AAC);
    info->sampleRate = header.sampleRate;
    info->channels = header.channels;
    info->channelMask = header.channelMask;
    info->profile = header.profile;
    if (header.sampleRate != 0) {
        info->rateNum = header.sampleRate;
        info->rateDen = 1024;
        info->frameDuration = ticks(static_cast<int64_t>(1024000000000ULL / header.sampleRate));
        // Payload bytes times 8 bits times the rate over 1024 samples reduces to a shift by 7. A
        // 371-byte frame with a 7-byte header at 48000 Hz gives 364 * 48000 / 128 = 136500 bit/s.
        if (header.frame_length > header.headerSize)
            info->bitRate = static_cast<uint32_t>((uint64_t(header.frame_length - header.headerSize) * header.sampleRate) >> 7);
    }
    return info;
}

} // namespace svg
