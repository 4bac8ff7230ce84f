/*
 * Turns the media lines of a session description into stream descriptions, then received RTP
 * payloads into packets for the reader. When the description settles a stream,
 * setupMediaSubsession registers its StreamState at once; otherwise the subsession starts with
 * index -1 and is registered when pushFrame pulls its first timed packet. Payloads flow from the
 * base class's buffer through pushFrameIn, which undoes the payload format, to pushFrame, which
 * runs the slicer and fills the queue that getFrameOut empties. Packets queued while the source
 * buffers keep their stream times, so mapQueued has to run before the reader is let at them.
 */
#include "device/svglib/streaming/RTSPMedia.h"

#include "device/svglib/bitstream/AACBitstreamParser.h"
#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/bitstream/MPEG4BitstreamParser.h"
#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/Gcd.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/PlaybackFlags.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/streaming/RTPDepacketizers.h"
#include "device/svglib/streaming/SlicerCodecs.h"
#include "device/svglib/streaming/internal/RTSPLogger.h"
#include "utils/Base64.h"

#include <cstring>

namespace svg {

namespace {

// Returns -1 for a character that is not a hexadecimal digit, so that parseHexa can tell it from
// the digit 0.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The WAVE PCM format header of an L16 or L8 stream (18 bytes, little-endian).
std::vector<uint8_t> pcmHeader(uint32_t channels, uint32_t rate, uint32_t bytesPerSample)
{
    std::vector<uint8_t> h;
    // Writes the low byte first whatever the host's byte order. put32 builds on it with the low
    // half first, so 44100 (0xAC44) goes out as 44 AC 00 00.
    auto put16 = [&](uint32_t v) {
        h.push_back(uint8_t(v));
        h.push_back(uint8_t(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    // Bytes of one sample across the channels. L16 stereo at 44100 Hz gives 2 * 2 = 4, hence
    // 176400 bytes per second and 16 bits per sample in the fields below.
    const uint32_t align = channels * bytesPerSample;
    put16(1);
    put16(channels);
    put32(rate);
    put32(rate * align);
    put16(align);
    put16(bytesPerSample * 8);
    put16(18);
    return h;
}

// A missing attribute reads as an empty string, which the callers turn into an absent
// configuration or, through atoi, into object type 0.
std::string attribute(const RTSPSource2::Subsession& s, const char* name)
{
    auto it = s.attributes.find(name);
    return it == s.attributes.end() ? std::string() : it->second;
}

} // namespace

// Gives up what was decoded so far at the first bad pair, so a caller gets either the whole
// configuration or none. "1210" gives the bytes 12 10, while "121" gives an empty result.
std::vector<uint8_t> parseHexa(const char* text)
{
    std::vector<uint8_t> out;
    if (!text)
        return out;
    for (size_t i = 0; text[i]; i += 2) {
        const int hi = hexDigit(text[i]);
        // With an odd count the second character is the terminator. It is made a failure here,
        // before i += 2 could step past the end of the text.
        const int lo = text[i + 1] ? hexDigit(text[i + 1]) : -1;
        if (hi < 0 || lo < 0)
            return {};
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

std::vector<uint8_t> parseH264ConfigStr(const char* text)
{
    std::vector<uint8_t> out;
    if (!text || !*text)
        return out;
    const std::string all(text);
    size_t at = 0;
    for (;;) {
        const size_t comma = all.find(',', at);
        const std::string item = all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        out.insert(out.end(), {0, 0, 1});
        const std::vector<unsigned char> set = qov::base64Decode(item.data(), item.size());
        if (set.empty())
            break;
        out.insert(out.end(), set.begin(), set.end());
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return out;
}

// ---- payload descriptions ----

bool RTSPSource2::getVideoStreamInfoForCodec(const std::string& codec, std::shared_ptr<StreamInfo>& info,
                                             const Subsession& s, const std::string& platform)
{
    // The result says whether the description settles the stream. False starts the subsession with
    // stream index -1, to learn its parameters from the data; true together with QOV_CODEC_UNKNOWN
    // makes setupMediaSubsession refuse the subsession.
    auto& video = static_cast<VideoStreamInfo&>(*info);
    std::unique_ptr<BitstreamParser> parser;
    const char* failure = nullptr;
    // No MPEG-2 parameters are read from the description, so the stream waits for those in the
    // data.
    if (codec == "MPV") {
        info->codec = QOV_CODEC_MPEG2;
        return false;
    }
    if (codec == "JPEG") {
        info->codec = QOV_CODEC_MJPEG;
        // The size comes from the x-dimensions attribute; with both values known the stream needs
        // nothing from the data.
        return video.width != 0 && video.height != 0;
    }
    if (codec == "H264") {
        info->codec = QOV_CODEC_H264;
        info->extraData = parseH264ConfigStr(attribute(s, "sprop-parameter-sets").c_str());
        parser = std::make_unique<H264BitstreamParser>(false);
        failure = "Failed to decode H.264 sequence parameter set";
    } else if (codec == "MP4V-ES") {
        info->codec = QOV_CODEC_MPEG4;
        info->extraData = parseHexa(s.config.c_str());
        parser = std::make_unique<MPEG4BitstreamParser>(false);
        failure = "Failed to decode MPEG-4 sequence parameter set";
    } else {
        info->codec = QOV_CODEC_UNKNOWN;
        return true;
    }
    // An absent configuration is no error: the parameters are then expected in the stream itself.
    if (info->extraData.empty())
        return false;
    bool sequence = false, picture = false;
    const unsigned used = parser->ingest(info->extraData.data(), unsigned(info->extraData.size()), false, sequence,
                                         picture);
    // Bytes must have been consumed and a sequence header seen among them. A configuration that is
    // present but fails this is refused; the subsession does not go on to wait for one in the
    // stream.
    std::shared_ptr<StreamInfo> fresh = used && sequence ? parser->getStreamInfo(platform, nullptr, true) : nullptr;
    if (!fresh) {
        QOVLOG_WARN(rtspLogger(), "%s", failure);
        info->codec = QOV_CODEC_UNKNOWN;
        return true;
    }
    // The parsed description replaces the caller's object, which is why info is passed by
    // reference; the old one, with the size and frame rate from the description, is merged in
    // first. The reference video still points at the old object, so it must not be used after
    // this.
    fresh->merge(*info);
    info = fresh;
    return true;
}

bool RTSPSource2::getAudioStreamInfoForCodec(const std::string& codec, AudioStreamInfo& info, const Subsession& s)
{
    // These codecs have one fixed format here, so its values replace whatever the rtpmap gave.
    auto mono8k = [&](QOVCodecType c, uint32_t bitRate) {
        info.codec = c;
        info.sampleRate = 8000;
        info.channels = 1;
        info.channelMask = 4;
        info.bitRate = bitRate;
    };
    if (codec == "MPA" || codec == "MPA-ROBUST" || codec == "X-MP3-DRAFT-00") {
        info.codec = QOV_CODEC_MP3;
        // The RTP clock of MPA is 90000 Hz and setupMediaSubsession has copied it into sampleRate.
        // A value above 48000 cannot be an MP3 sampling rate, so it is cleared.
        if (info.sampleRate > 48000)
            info.sampleRate = 0;
    } else if (codec == "MP4A-LATM" || codec == "MPEG4-GENERIC") {
        // MPEG4-GENERIC gives the AudioSpecificConfig itself, MP4A-LATM a StreamMuxConfig that
        // holds one; the frames of both reach the decoder as raw AAC.
        info.extraData = codec == "MP4A-LATM" ? parseStreamMuxConfigStr(s.config.c_str()) : parseHexa(s.config.c_str());
        // Stays unknown unless the configuration, or without one the objecttype attribute, names a
        // codec.
        info.codec = QOV_CODEC_UNKNOWN;
        if (info.extraData.empty()) {
            QOVCodecType c = QOV_CODEC_UNKNOWN;
            AudioProfile profile = 0;
            getCodecForMPEG4AudioObjectType(unsigned(std::atoi(attribute(s, "objecttype").c_str())), c, profile);
            info.codec = c;
            info.profile = profile;
        } else {
            mpeg4_audio_specific_config config;
            if (decode_mpeg4_audio_specific_config(info.extraData.data(), unsigned(info.extraData.size()), config)) {
                info.codec = config.codec;
                info.sampleRate = config.sampleRate;
                info.channels = config.channels;
                info.channelMask = config.channelMask;
                info.profile = config.profile;
            }
        }
        // An AAC frame is taken as 1024 samples: at 48000 Hz it lasts 1024 * 1000000000 / 48000 =
        // 21333333 ns, and the rate 48000/1024 is reduced to 375/8 at the end of the method.
        if (info.codec == QOV_CODEC_AAC && info.sampleRate) {
            info.rateNum = info.sampleRate;
            info.rateDen = 1024;
            info.frameDuration = ticks(int64_t(1024) * 1000000000 / info.sampleRate);
        } else if (info.codec == QOV_CODEC_UNKNOWN) {
            // Still offered as AAC when nothing named a codec, but the rate taken from the RTP
            // clock is cleared, as no configuration confirmed it.
            info.codec = QOV_CODEC_AAC;
            info.sampleRate = 0;
        }
    } else if (codec == "AC3") {
        info.codec = QOV_CODEC_AC3;
    } else if (codec == "EAC3") {
        info.codec = QOV_CODEC_EAC3;
    } else if (codec == "L16" || codec == "L8") {
        const uint32_t bytes = codec == "L16" ? 2 : 1;
        info.codec = QOV_CODEC_PCM;
        info.extraData = pcmHeader(info.channels, info.sampleRate, bytes);
        info.bitRate = info.sampleRate * 8 * bytes;
    } else if (codec == "PCMU") {
        mono8k(QOV_CODEC_G711U, 64000);
    } else if (codec == "PCMA") {
        mono8k(QOV_CODEC_G711A, 64000);
    } else if (codec == "G726-40" || codec == "G726-32" || codec == "G726-24" || codec == "G726-16") {
        // The number after the five characters of "G726-" is the rate in kbit/s: "G726-32" gives
        // 32000.
        mono8k(QOV_CODEC_G726LE, uint32_t(std::atoi(codec.c_str() + 5)) * 1000);
    } else {
        info.codec = QOV_CODEC_UNKNOWN;
    }
    if (const uint32_t g = gcd(info.rateNum, info.rateDen); g > 1) {
        info.rateNum /= g;
        info.rateDen /= g;
    }
    return true;
}

std::unique_ptr<RTSPSource2::SubsessionState> RTSPSource2::setupMediaSubsession(const Subsession& s,
                                                                                uint32_t& bufferSize)
{
    // This is the receive buffer that openSockets later asks of the socket, not the size of the
    // subsession's own buffer, which the base class picks by medium. It stays 0 when the
    // subsession is refused.
    bufferSize = 0;
    std::shared_ptr<StreamInfo> info;
    bool complete = true;
    if (s.medium == "video") {
        auto v = std::make_shared<VideoStreamInfo>();
        if (s.frameRate > 0) {
            v->rateNum = uint32_t(s.frameRate);
            v->rateDen = 1;
            v->frameDuration = ticks(int64_t(1000000000.0 / s.frameRate));
        }
        v->width = s.width;
        v->height = s.height;
        // Rounds up to whole macroblocks of 16: a height of 1080 gives a coded height of 1088,
        // while a width of 1920 stays as it is. An unknown size of 0 stays 0.
        v->codedWidth = (s.width + 15) / 16 * 16;
        v->codedHeight = (s.height + 15) / 16 * 16;
        info = v;
        complete = getVideoStreamInfoForCodec(s.codec, info, s, deviceType);
        if (info->codec != QOV_CODEC_UNKNOWN) {
            // info may be another object than v by now, since the codec's parser can replace it.
            fixVideoStreamInfo(static_cast<VideoStreamInfo&>(*info));
            bufferSize = 1000000;
        }
    } else if (s.medium == "audio") {
        auto a = std::make_shared<AudioStreamInfo>();
        a->sampleRate = s.rtpFrequency;
        a->channels = s.channels;
        a->channelMask = AudioFormat::getDefaultChannelsMask(s.channels);
        a->bitRate = 0;
        getAudioStreamInfoForCodec(s.codec, *a, s);
        info = a;
        if (info->codec != QOV_CODEC_UNKNOWN)
            bufferSize = 32000;
    }
    // A medium other than video or audio has left info null and ends here like an unknown codec.
    if (!info || info->codec == QOV_CODEC_UNKNOWN)
        return nullptr;
    QOVLOG_INFO(rtspLogger(), "Found media stream for subsession %s/%s on port %d: %s", s.medium.c_str(),
                s.codec.c_str(), int(s.port), info->getDescription().c_str());
    // The index is that of the StreamState pushed below, so nothing may be added to streams in
    // between. With -1 the subsession counts as untuned, and notifySubsessionTuned adds its
    // StreamState later.
    const int32_t index = complete ? int32_t(streams.size()) : -1;
    auto state = std::make_unique<MediaSubsessionState>(this, s, info, index);
    if (complete) {
        // RTP timestamps are 32 bits wide and wrap after 2^32 units, about 13 hours at 90000 Hz. A
        // subsession without an RTP clock gets 0.
        const int64_t wrap = s.rtpFrequency ? int64_t(1) << 32 : 0;
        streams.push_back(std::make_unique<StreamState>(state->slicer().streamInfo(), pllVariable, state->name(0),
                                                        wrap, s.rtpFrequency));
    }
    return state;
}

// ---- the subsession ----

RTSPSource2::MediaSubsessionState::MediaSubsessionState(RTSPSource2* source, const Subsession& subsession,
                                                        std::shared_ptr<StreamInfo> info, int32_t streamIndex)
    : SubsessionState(source, TYPE_MEDIA, subsession, streamIndex >= 0, 0), m_iStreamIdx(streamIndex)
{
    // Packetization 1 selects a null slicer for MPEG-2, MPEG-4 and H.264; the other codecs get the
    // same slicer either way. The base class was given buffer size 0, so m_uBufferSize is its
    // default for the medium by now.
    const bool compliant = source->packetization == 1;
    using S = MMSource2;
    switch (info->codec) {
    case QOV_CODEC_MPEG2:
        m_pSlicer = compliant ? std::unique_ptr<S::Slicer>(std::make_unique<S::NullSlicer>(streamIndex, info, 65536))
                              : std::make_unique<S::MPEG2Slicer>(streamIndex, info);
        break;
    case QOV_CODEC_MPEG4:
        m_pSlicer = compliant ? std::unique_ptr<S::Slicer>(std::make_unique<S::NullSlicer>(streamIndex, info, 65536))
                              : std::make_unique<S::MPEG4Slicer>(streamIndex, info);
        break;
    case QOV_CODEC_H264:
        m_pSlicer = compliant ? std::unique_ptr<S::Slicer>(std::make_unique<S::H264NALNullSlicer>(streamIndex, info))
                              : std::make_unique<S::H264NALSlicer>(streamIndex, info);
        break;
    case QOV_CODEC_VC1:
        m_pSlicer = std::make_unique<S::VC1Slicer>(streamIndex, info);
        break;
    case QOV_CODEC_MP3:
        m_pSlicer = std::make_unique<S::MPEGAudioSlicer>(streamIndex, info);
        break;
    default:
        m_pSlicer = std::make_unique<S::NullSlicer>(streamIndex, info, 65536);
        break;
    }
    if (subsession.codec == "JPEG")
        m_pJPEG = std::make_unique<JPEGDepacketizer>(m_uBufferSize);
    // The configuration is parsed a second time for the number of subframes alone;
    // getAudioStreamInfoForCodec has already taken the codec configuration from it.
    if (subsession.codec == "MP4A-LATM") {
        uint32_t subFrames = 0;
        parseStreamMuxConfigStr(subsession.config.c_str(), &subFrames);
        m_pLATM = std::make_unique<LATMDepacketizer>(m_uBufferSize, subFrames);
    }
    // A subsession whose description settled nothing has to find its sequence parameters in the
    // stream; a tuned one starts with what the description gave.
    m_pSlicer->setRequireSequenceParameters(!m_bTuned);
    bool result = m_bTuned;
    m_pSlicer->init(source, result);
    if (m_bTuned)
        logStream("set");
}

// Defined here because the header only declares the depacketizers, and unique_ptr needs their
// complete types to delete them.
RTSPSource2::MediaSubsessionState::~MediaSubsessionState() = default;

// Called with "set" when the description settled the stream and with "received" when the data did.
// A frame rate without a denominator is logged as 0 and not divided.
void RTSPSource2::MediaSubsessionState::logStream(const char* verb) const
{
    const StreamInfo& info = *m_pSlicer->streamInfo();
    if (info.type == STREAM_TYPE_VIDEO) {
        const auto& v = static_cast<const VideoStreamInfo&>(info);
        QOVLOG_INFO(rtspLogger(), "Subsession %s: %s %s: %ux%u @ %g fps PAR=%d:%d", m_strName.c_str(),
                    m_pSlicer->headerName(), verb, v.width, v.height, v.rateDen ? double(v.rateNum) / v.rateDen : 0.0,
                    v.sarNum, v.sarDen);
    } else if (info.type == STREAM_TYPE_AUDIO) {
        const auto& a = static_cast<const AudioStreamInfo&>(info);
        QOVLOG_INFO(rtspLogger(), "Subsession %s: %s %s: %u Hz, %u channels (%s)", m_strName.c_str(),
                    m_pSlicer->headerName(), verb, a.sampleRate, a.channels, a.getLanguage().c_str());
    }
}

// A media subsession carries one stream, so 0 is the one valid index.
std::shared_ptr<StreamInfo> RTSPSource2::MediaSubsessionState::streamInfo(int32_t i) const
{
    return i == 0 ? m_pSlicer->streamInfo() : nullptr;
}

// Takes an index once. From then on numStreamInfo returns 0, which also ends the registering loop
// in notifySubsessionTuned after this one stream.
void RTSPSource2::MediaSubsessionState::setStreamIdx(int32_t i, int32_t index)
{
    if (i == 0 && m_iStreamIdx < 0)
        m_iStreamIdx = index;
}

// Works on the first m_uFrameSize bytes of the base class's buffer, from which deliver has removed
// the RTP header. In payloads that bundle several units, a size that runs past the end drops that
// unit and those after it.
void RTSPSource2::MediaSubsessionState::pushFrameIn(int64_t t, int64_t npt, uint32_t d, int64_t w)
{
    const uint8_t* b = m_pBuffer;
    const uint32_t size = m_uFrameSize;
    const std::string& codec = m_subsession.codec;
    if (codec == "H264") {
        if (size < 1)
            return;
        // The low five bits are the NAL unit type. Types 1 to 23 are whole NAL units; aggregation
        // and fragmentation types not handled below are dropped.
        const unsigned type = b[0] & 0x1F;
        if (type >= 1 && type <= 23) {
            pushFrame(b, size, t, npt, d, w);
        } else if (type == 24) { // STAP-A: 16-bit sizes before each NAL unit
            // at stands on a size field at the start of a round. A payload of 1 + 2 + 10 + 2 + 5
            // bytes gives units at offsets 3 and 15; a zero size ends the walk.
            for (uint32_t at = 1; at + 2 <= size;) {
                const uint32_t n = (uint32_t(b[at]) << 8) | b[at + 1];
                at += 2;
                if (n == 0 || at + n > size)
                    break;
                pushFrame(b + at, n, t, npt, d, w);
                at += n;
            }
        } else if (type == 28 && size >= 2) { // FU-A
            const bool start = b[1] & 0x80, end = b[1] & 0x40;
            if (start) {
                // The NAL header was split between the two leading bytes: the top three bits come
                // from the first, the type from the second. 7C 85 becomes 65, and the fragment's
                // data follows from byte 2.
                m_fragment.assign(1, uint8_t((b[0] & 0xE0) | (b[1] & 0x1F)));
                m_bFragmentBroken = false;
            } else if (m_fragment.empty()) {
                m_bFragmentBroken = true; // a middle without its start: wait for the next start
            }
            if (!m_bFragmentBroken && !m_fragment.empty()) {
                // The NAL unit is reassembled within the subsession's buffer size.
                if (m_fragment.size() + size - 2 > m_uBufferSize) {
                    m_fragment.clear();
                    // Makes the remaining fragments of this unit pass unused until another start
                    // arrives.
                    m_bFragmentBroken = true;
                } else {
                    m_fragment.insert(m_fragment.end(), b + 2, b + size);
                }
            }
            // The last fragment carries data too, so the unit goes out after the insertion above.
            // Once it is cleared, a further fragment without a start counts as broken.
            if (end && !m_bFragmentBroken && !m_fragment.empty()) {
                pushFrame(m_fragment.data(), uint32_t(m_fragment.size()), t, npt, d, w);
                m_fragment.clear();
            }
        }
        return;
    }
    if (codec == "MPEG4-GENERIC") {
        // AU headers (RFC 3640): their length in bits, then size and index per unit.
        if (size < 2)
            return;
        const uint32_t headerBits = (uint32_t(b[0]) << 8) | b[1];
        const uint32_t sizeLength = uint32_t(std::atoi(m_subsession.attributes.count("sizelength")
                                                           ? m_subsession.attributes.at("sizelength").c_str()
                                                           : "13"));
        const uint32_t indexLength = uint32_t(std::atoi(m_subsession.attributes.count("indexlength")
                                                            ? m_subsession.attributes.at("indexlength").c_str()
                                                            : "3"));
        const uint32_t perUnit = sizeLength + indexLength;
        // The units begin after the two length bytes and the header bits rounded up to whole
        // bytes: 16 header bits give offset 4. With at inside the payload, the header bits read
        // below are inside it as well.
        uint32_t at = 2 + (headerBits + 7) / 8;
        if (perUnit == 0 || sizeLength > 16 || at > size)
            return;
        for (uint32_t bit = 0; bit + perUnit <= headerBits; bit += perUnit) {
            // The size is read bit by bit, highest first, since it need not start on a byte
            // boundary. With the default lengths, header bytes 0A 00 give the 13 bits
            // 0000101000000, a size of 320; the 3 index bits are stepped over.
            uint32_t n = 0;
            for (uint32_t k = 0; k < sizeLength; ++k) {
                const uint32_t pos = bit + k;
                n = n << 1 | ((b[2 + pos / 8] >> (7 - pos % 8)) & 1);
            }
            if (at + n > size)
                break;
            pushFrame(b + at, n, t, npt, d, w);
            at += n;
        }
        return;
    }
    // Binds the times of this payload, so a frame that a depacketizer completes during push
    // carries those of the packet that completed it.
    const FrameSink sink = [&](const uint8_t* frame, uint32_t n) { pushFrame(frame, n, t, npt, d, w); };
    if (m_pJPEG) {
        if (m_bSequenceGap)
            m_pJPEG->lost(); // gives up the picture the lost packet belonged to
        m_pJPEG->push(b, size, uint32_t(m_nLastRTPTimestamp), m_bMarker, sink);
        return;
    }
    if (m_pLATM) {
        if (m_bSequenceGap)
            m_pLATM->lost();
        m_pLATM->push(b, size, m_bMarker, sink);
        return;
    }
    if (codec == "L16") {
        // Network byte order on the wire; the PCM header describes little-endian samples.
        m_samples.resize(size & ~1u);
        // Swaps the two bytes of a sample. The bound stops before an odd last byte, which resize
        // has left out as well.
        for (uint32_t i = 0; i + 1 < size; i += 2) {
            m_samples[i] = b[i + 1];
            m_samples[i + 1] = b[i];
        }
        pushFrame(m_samples.data(), uint32_t(m_samples.size()), t, npt, d, w);
        return;
    }
    // Bytes of payload header in front of the frame data; a codec not named here passes its
    // payload whole.
    uint32_t skip = 0;
    if (codec == "MPA")
        skip = 4; // RFC 2250 audio header
    else if (codec == "AC3")
        skip = 2; // RFC 4184 payload header
    else if (codec == "MPV")
        skip = size >= 1 && (b[0] & 0x04) ? 8 : 4; // video-specific header, and its MPEG-2 extension
    if (size < skip)
        return;
    pushFrame(b + skip, size - skip, t, npt, d, w);
}

// Feeds one frame to the slicer and empties it in a loop, since a frame may complete no packet or
// several. The clocks are updated before the mute and pause tests, so timing carries on through
// both.
void RTSPSource2::MediaSubsessionState::pushFrame(const uint8_t* data, uint32_t size, int64_t t, int64_t npt,
                                                  uint32_t d, int64_t w)
{
    const bool video = m_pSlicer->streamInfo()->type == STREAM_TYPE_VIDEO;
    m_pSource->updateSubsessionPTS(m_iStreamIdx, ticks(t), ticks(npt));
    m_pSlicer->setPTS(t);
    // w is in microseconds, hence the factor of 1000 to nanoseconds. Video gets w plus 750000 us,
    // audio w plus 350000 us.
    m_pSlicer->setWallClock((w + 350000 + (video ? 400000 : 0)) * 1000);
    m_pSlicer->push(data, size);
    MMSource2::SharedPacket packet;
    int64_t wall = 0;
    while (m_pSlicer->pull(packet, wall)) {
        // ticks::min() marks a packet without a time. It is queued like the others, but it does
        // not tune the stream and its time is not mapped.
        const bool timed = packet.pts != ticks::min();
        if (!m_bTuned && timed) {
            // Set before the notification, which looks at tuned() of this subsession too. The
            // notification assigns m_iStreamIdx, so the update made above with index -1 is
            // repeated with the real one.
            m_bTuned = true;
            logStream("received");
            m_pSource->notifySubsessionTuned(this);
            m_pSource->updateSubsessionPTS(m_iStreamIdx, ticks(t), ticks(npt));
        }
        if (packet.duration.count() <= 0)
            packet.duration = ticks(int64_t(d) * 1000);
        if (timed)
            m_pSource->updatePTS(m_iStreamIdx, true, packet.pts, ticks(wall));
        // Another subsession may have ended the start-up without the hand-over to the reader.
        if (!m_pSource->isBuffering() && m_pSource->readerBuffering())
            m_pSource->afterBuffering();
        // Set after a possible tuning, so that the packet carries the new index.
        packet.streamIndex = m_iStreamIdx;
        // Once the source has left buffering the time is mapped here; before that it is queued raw
        // for mapQueued. The hand-over above has already run at this point, so this packet is not
        // mapped twice.
        if (!m_pSource->isBuffering() && timed && m_iStreamIdx >= 0) {
            int32_t ppm = 0;
            packet.pts = m_pSource->mapTime(m_iStreamIdx, packet.pts, ppm);
            packet.ppm = ppm;
        }
        if (!video && MediaPlayer::ms_bAudioMute)
            continue;
        std::lock_guard<std::mutex> g(m_pSource->packetMutex());
        bool overflow = false;
        // Runs before the packet is added: on overflow it empties the list, and the packet then
        // starts a new one with the discontinuity flag set.
        boundPktList(video ? STREAM_TYPE_VIDEO : STREAM_TYPE_AUDIO, m_queue, m_uQueued, packet.size, overflow);
        if (overflow)
            m_bDiscontinuity = true;
        // Pausing throws away the queue and this packet; the flag tells the reader of the hole
        // once packets flow again.
        if (gs_bPaused.load()) {
            m_queue.clear();
            m_uQueued = 0;
            m_bDiscontinuity = true;
            continue;
        }
        m_queue.emplace_back(packet, m_bDiscontinuity);
        m_bDiscontinuity = false;
        m_uQueued += packet.size;
    }
}

// Has to run once, between the end of the source's buffering and the first getFrameOut, because
// the mapped times replace the raw ones in place.
void RTSPSource2::MediaSubsessionState::mapQueued()
{
    if (m_iStreamIdx < 0)
        return;
    for (auto& entry : m_queue) {
        if (entry.first.pts == ticks::min())
            continue;
        int32_t ppm = 0;
        entry.first.pts = m_pSource->mapTime(m_iStreamIdx, entry.first.pts, ppm);
        entry.first.ppm = ppm;
    }
}

bool RTSPSource2::MediaSubsessionState::getFrameOut(int32_t index, MMSource2&, const Packet** out,
                                                    bool& discontinuity)
{
    // While the reader still buffers, the queued times are not mapped yet, so nothing is handed
    // out.
    if (index != m_iStreamIdx || m_queue.empty() || m_pSource->readerBuffering())
        return false;
    // Copied so that the returned pointer outlives the queue entry; the next successful call
    // overwrites it.
    m_current = m_queue.front().first;
    discontinuity = m_queue.front().second;
    // The minimum keeps the unsigned byte count from wrapping below zero.
    m_uQueued -= std::min(m_uQueued, m_current.size);
    m_queue.pop_front();
    *out = &m_current;
    return true;
}

// Takes the lock itself, so it must not be called by code that already holds the packet mutex.
size_t RTSPSource2::MediaSubsessionState::queued() const
{
    std::lock_guard<std::mutex> g(m_pSource->packetMutex());
    return m_queue.size();
}

} // namespace svg
