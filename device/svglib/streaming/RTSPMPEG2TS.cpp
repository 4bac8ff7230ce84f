/*
 * Takes an MPEG transport stream apart that arrives as one RTSP subsession. pushFrameIn cuts the
 * receive buffer into 188-byte packets; the PAT names the program's map PID, the PMT lets
 * selectStreams choose video, audio and subtitles, and the chosen PIDs' payloads then go through
 * PES headers into slicers. deliver pulls finished packets from the slicers and enqueue puts them
 * in per-type queues, from which getFrameOut hands them on. The order matters: elementary payload
 * is dropped until the PMT is known and a first PCR has been seen, because PES times are related
 * to it. Queue changes in enqueue and the reset methods happen under the source's packetMutex.
 */
#include "device/svglib/streaming/RTSPMPEG2TS.h"

#include "device/svglib/bitstream/OpusBitstreamParser.h"
#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/DMCVTData.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/PlaybackFlags.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/streaming/SlicerCodecs.h"
#include "device/svglib/streaming/internal/RTSPLogger.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace svg {

namespace {

// The highest 13-bit PID marks stuffing packets; as a PMT's PCR PID it means that the program has
// no PCR.
constexpr int32_t kNullPID = 0x1FFF;

// One 90 kHz tick is 100000/9 ns, so 90000 ticks give 1000000000 ns. Multiplying before dividing
// keeps the fraction: one tick becomes 11111 ns. A 33-bit timestamp times 100000 stays far within
// 64 bits.
int64_t ticks90kToNs(int64_t v)
{
    return v * 100000 / 9;
}

std::string lower(std::string s)
{
    // The cast is needed because tolower is undefined for negative char values, which bytes above
    // 0x7F may be.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// A decimal integer; false for anything else.
bool parseDecimal(const std::string& s, int32_t& out)
{
    // Surrounding white space is accepted, as in "a=program: 5". On failure `out` stays untouched,
    // so callers keep the value they had.
    const std::string t = trim(s);
    if (t.empty())
        return false;
    size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
    if (i == t.size())
        return false;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i])))
            return false;
        v = v * 10 + (t[i] - '0');
        // Checked after every digit, so the 64-bit sum cannot overflow however long the text is.
        // The limit applies to the magnitude: "-2147483647" passes and "-2147483648" is refused.
        if (v > INT32_MAX)
            return false;
    }
    out = int32_t(t[0] == '-' ? -v : v);
    return true;
}

// Maps a PMT stream type to a video codec. QOV_CODEC_UNKNOWN means "not video here", and
// selectStreams then tries the stream as audio and after that as subtitles.
QOVCodecType videoCodecForType(uint32_t type)
{
    switch (type) {
    case 0x01:
    case 0x02:
        return QOV_CODEC_MPEG2;
    case 0x10:
        return QOV_CODEC_MPEG4;
    case 0x1B:
        return QOV_CODEC_H264;
    case 0xEA:
        return QOV_CODEC_VC1;
    default:
        return QOV_CODEC_UNKNOWN;
    }
}

// What the PMT tells about one audio stream. opusConfig is the channel configuration from the Opus
// extension descriptor and stays 0 for other codecs.
struct AudioCandidate {
    QOVCodecType codec = QOV_CODEC_UNKNOWN;
    uint8_t opusConfig = 0;
};

// Most stream types name the codec directly. Type 0x06 is private data, so its codec comes from
// the descriptors, where a later match replaces an earlier one; without a match the codec stays
// unknown and the stream may still be subtitles.
AudioCandidate audioCodecForStream(const PMTSection::ElementaryStream& es)
{
    AudioCandidate c;
    switch (es.stream_type) {
    case 0x03:
    case 0x04:
        c.codec = QOV_CODEC_MP3;
        return c;
    case 0x0F:
        c.codec = QOV_CODEC_AAC;
        return c;
    case 0x11:
        c.codec = QOV_CODEC_AAC_LATM;
        return c;
    case 0x81:
        c.codec = QOV_CODEC_AC3;
        return c;
    case 0x82:
    case 0x85:
        c.codec = QOV_CODEC_DTS;
        return c;
    case 0x83:
        c.codec = QOV_CODEC_PCM;
        return c;
    case 0x84:
        c.codec = QOV_CODEC_EAC3;
        return c;
    case 0x06:
        break;
    default:
        return c;
    }
    const uint8_t* cursor = es.descriptors;
    int remaining = int(es.ES_info_length);
    int tag = 0, length = 0;
    const uint8_t* data = nullptr;
    uint8_t extension = 0;
    bool haveExtension = false;
    // parse_descriptor advances the cursor and the remaining length; the loop ends when it finds
    // no further descriptor, and never starts when the stream has none.
    while (cursor && parse_descriptor(cursor, remaining, tag, data, length)) {
        if (tag == 0x6A || tag == 0x7A) {
            // AC-3 is accepted when the descriptor cannot be parsed, gives no component type, or
            // gives one with bit 0x80 set and bits 0x78 equal to 0x40. For example 0xC2 passes
            // (0xC2 & 0x78 is 0x40), while 0x42 lacks the top bit and is passed over.
            int component = -1, bsid = -1, mainid = -1, asvc = -1;
            if (!parse_ac3_descriptor(data, length, component, bsid, mainid, asvc) || component < 0 ||
                ((component & 0x80) && (component & 0x78) == 0x40))
                c.codec = QOV_CODEC_AC3;
        } else if (tag == 0x05 && length == 4 && std::memcmp(data, "Opus", 4) == 0) {
            c.codec = QOV_CODEC_OPUS;
        } else if (tag == 0x7B) {
            c.codec = QOV_CODEC_DTS;
        } else if (tag == 0x7F && length >= 2 && data[0] == 0x80) {
            extension = data[1];
            haveExtension = true;
        }
    }
    // Applied after the loop because the extension descriptor may come before or after the
    // registration descriptor that says "Opus".
    if (c.codec == QOV_CODEC_OPUS && haveExtension)
        c.opusConfig = extension;
    return c;
}

// The language of the first ISO 639 descriptor with one, and whether it is visually impaired
// commentary (audio type 3).
std::string languageOf(const PMTSection::ElementaryStream& es, bool& visuallyImpaired, int& audioType)
{
    const uint8_t* cursor = es.descriptors;
    int remaining = int(es.ES_info_length);
    int tag = 0, length = 0;
    const uint8_t* data = nullptr;
    visuallyImpaired = false;
    audioType = 0;
    while (cursor && parse_descriptor(cursor, remaining, tag, data, length)) {
        if (tag != 0x0A)
            continue;
        std::string language;
        int type = 0;
        // A language descriptor that cannot be parsed or is empty does not end the search; the
        // next one is tried.
        if (parse_iso_639_language(data, length, language, type) && !language.empty()) {
            visuallyImpaired = type == 3;
            audioType = type;
            return language;
        }
    }
    return std::string();
}

// Appends one language with its three-letter code in upper case. A full list drops the entry
// silently, so a caller that stores matching extraData checks the limit itself.
void addLanguage(SubtitleStreamInfo& info, const uint8_t* code, bool hearingImpaired)
{
    if (info.languageCount >= SubtitleStreamInfo::kMaxLanguages)
        return;
    SubtitleStreamInfo::Language& l = info.languages[info.languageCount++];
    for (int i = 0; i < 3; ++i)
        l.code[i] = char(std::toupper(code[i]));
    l.hearingImpaired = hearingImpaired;
}

// The subtitle description of a private stream's teletext or DVB subtitling descriptor.
std::shared_ptr<SubtitleStreamInfo> subtitlesOf(const PMTSection::ElementaryStream& es)
{
    const uint8_t* cursor = es.descriptors;
    int remaining = int(es.ES_info_length);
    int tag = 0, length = 0;
    const uint8_t* data = nullptr;
    while (cursor && parse_descriptor(cursor, remaining, tag, data, length)) {
        // Teletext entries take 5 bytes: three of language, one with the type in its upper five
        // bits and the magazine in the lower three, one with the page. A length that is no
        // multiple of 5 is taken as malformed and the search goes on.
        if (tag == 0x56 && length % 5 == 0) {
            auto info = std::make_shared<SubtitleStreamInfo>(QOV_CODEC_SUB_TELETEXT, "und", false);
            info->languageCount = 0;
            info->isBitmap = 1;
            for (int i = 0; i + 5 <= length; i += 5) {
                // Type 2 is a subtitle page and 5 one for the hearing impaired: 0x10 >> 3 is 2,
                // 0x28 >> 3 is 5. Other pages, such as the initial page, are no subtitles.
                const int type = data[i + 3] >> 3;
                if (type != 2 && type != 5)
                    continue;
                // Checked before addLanguage, which would drop the language while the two bytes
                // below were still appended; language n must keep matching bytes 2n and 2n + 1 of
                // extraData.
                if (info->languageCount >= SubtitleStreamInfo::kMaxLanguages)
                    break;
                addLanguage(*info, data + i, type == 5);
                info->extraData.push_back(data[i + 3]);
                info->extraData.push_back(data[i + 4]);
            }
            return info;
        }
        // DVB subtitling entries take 8 bytes: language (3), type (1), composition page id (2) and
        // ancillary page id (2).
        if (tag == 0x59 && length % 8 == 0) {
            auto info = std::make_shared<SubtitleStreamInfo>(QOV_CODEC_SUB_RLEDVB, "und", false);
            info->languageCount = 0;
            info->isBitmap = 1;
            for (int i = 0; i + 8 <= length; i += 8) {
                const int type = data[i + 3];
                // The two type ranges differ by 0x10 for the same picture formats: 0x10 to 0x14
                // are normal subtitles, 0x20 to 0x24 those for the hard of hearing.
                const bool normal = type >= 0x10 && type <= 0x14, hard = type >= 0x20 && type <= 0x24;
                if (!normal && !hard)
                    continue;
                if (info->languageCount >= SubtitleStreamInfo::kMaxLanguages)
                    break;
                addLanguage(*info, data + i, hard);
                // Five bytes per language: the four page id bytes first and the type last, which
                // is not their order in the descriptor.
                info->extraData.insert(info->extraData.end(), data + i + 4, data + i + 8);
                info->extraData.push_back(uint8_t(type));
            }
            return info;
        }
    }
    return nullptr;
}

// Closed captions announced on the video stream (ATSC caption service descriptor).
std::shared_ptr<SubtitleStreamInfo> captionsOf(const PMTSection::ElementaryStream& es)
{
    const uint8_t* cursor = es.descriptors;
    int remaining = int(es.ES_info_length);
    int tag = 0, length = 0;
    const uint8_t* data = nullptr;
    while (cursor && parse_descriptor(cursor, remaining, tag, data, length)) {
        if (tag != 0x86 || length < 1)
            continue;
        // The low five bits count the services, each described by 6 bytes after this one. Two
        // services therefore need a length of 13; a descriptor of another length is skipped.
        const int services = data[0] & 0x1F;
        if (length != 6 * services + 1)
            continue;
        auto info = std::make_shared<SubtitleStreamInfo>(QOV_CODEC_SUB_EIA608, "und", false);
        info->languageCount = 0;
        for (int s = 0; s < services; ++s) {
            const uint8_t* e = data + 1 + 6 * s;
            const bool digital = e[3] & 0x80;
            static const uint8_t und[3] = {'U', 'N', 'D'};
            addLanguage(*info, digital ? e : und, true);
            info->extraData.insert(info->extraData.end(), e + 3, e + 6);
        }
        return info;
    }
    return nullptr;
}

} // namespace

// Requests are applied from general to specific, the later replacing the earlier: the session part
// of the SDP, the media's own lines, then the arguments. A negative number or an empty `audio`
// means "not given" and leaves the SDP's choice in place. An empty `subtitles` turns subtitle
// selection off.
RTSPSource2::MPEG2TSSubsessionState::MPEG2TSSubsessionState(RTSPSource2* source, const Subsession& subsession,
                                                            const std::string& sdp, int32_t program, int32_t audioPID,
                                                            int32_t videoPID, int32_t subtitlesPID,
                                                            const std::string& audio, const std::string& subtitles)
    : SubsessionState(source, TYPE_MPEG2TS, subsession, false, kBufferSize)
{
    parseSDP(sdp, true);
    parseSDP(subsession.sdpLines, false);
    if (program >= 0)
        m_iRequestedProgram = program;
    if (audioPID >= 0)
        m_iRequestedAudioPID = audioPID;
    if (videoPID >= 0)
        m_iRequestedVideoPID = videoPID;
    if (subtitlesPID >= 0)
        m_iRequestedSubtitlesPID = subtitlesPID;
    if (!audio.empty())
        parseAudio(audio);
    m_strSubtitlesLanguage = subtitles;
}

RTSPSource2::MPEG2TSSubsessionState::~MPEG2TSSubsessionState()
{
    m_pVideoSlicer.reset();
    m_pAudioSlicer.reset();
}

// Reads the attributes that choose a program, PIDs and audio. With `sessionPart` set it stops at
// the first "m=" line, so that attributes of other media in the full description are not applied
// to this one.
void RTSPSource2::MPEG2TSSubsessionState::parseSDP(const std::string& text, bool sessionPart)
{
    size_t at = 0;
    while (at < text.size()) {
        // Either line end character splits, so CRLF yields an additional empty line, which the
        // "a=" test below skips.
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (sessionPart && line.compare(0, 2, "m=") == 0)
            break;
        if (line.compare(0, 2, "a=") != 0)
            continue;
        // For "a=videoPid:256" the name ends at index 10, giving "videoPid" and the value "256". A
        // name ended by a space, a tab or the line's end has an empty value.
        const size_t nameEnd = line.find_first_of(": \t", 2);
        const std::string name = line.substr(2, nameEnd == std::string::npos ? std::string::npos : nameEnd - 2);
        const std::string value =
            nameEnd != std::string::npos && line[nameEnd] == ':' ? line.substr(nameEnd + 1) : std::string();
        int32_t n = 0;
        if (name == "videoPid" || name == "videoPID") {
            if (parseDecimal(value, n))
                m_iRequestedVideoPID = n;
        } else if (name == "audioPid" || name == "audioPID") {
            if (parseDecimal(value, n))
                m_iRequestedAudioPID = n;
        } else if (name == "program") {
            if (parseDecimal(value, n))
                m_iRequestedProgram = n;
        } else if (name == "audio") {
            parseAudio(value);
        }
    }
}

// Reads an audio wish of the form language, "#track" or "*", optionally followed by "-codec".
// "eng-ac3" asks for English and AC-3, "#2" for the second audio stream, "*-aac" for AAC in any
// language. An unknown codec name leaves the codec requested before.
void RTSPSource2::MPEG2TSSubsessionState::parseAudio(const std::string& input)
{
    std::string text = trim(input);
    // The first dash separates the codec, so "eng-ac-3" still yields the codec name "ac-3".
    const size_t dash = text.find('-');
    if (dash != std::string::npos) {
        const std::string codec = text.substr(dash + 1);
        if (codec == "ac3" || codec == "AC3" || codec == "ac-3" || codec == "AC-3")
            m_requestedAudioCodec = QOV_CODEC_AC3;
        else if (codec == "dts" || codec == "DTS")
            m_requestedAudioCodec = QOV_CODEC_DTS;
        else if (codec == "mpeg" || codec == "MPEG")
            m_requestedAudioCodec = QOV_CODEC_MP3;
        else if (codec == "pcm" || codec == "PCM")
            m_requestedAudioCodec = QOV_CODEC_PCM;
        else if (codec == "aac" || codec == "AAC")
            m_requestedAudioCodec = QOV_CODEC_AAC;
        else if (codec == "opus" || codec == "OPUS" || codec == "Opus")
            m_requestedAudioCodec = QOV_CODEC_OPUS;
        text = text.substr(0, dash);
        if (text == "*")
            text.clear();
    }
    m_strAudioLanguage = lower(text);
    // 0 means no track number: selectStreams counts tracks from 1, so 0 matches none. "#" alone, a
    // non-digit or a number above 32 bits ends up here too.
    m_uRequestedAudioTrack = 0;
    if (!m_strAudioLanguage.empty() && m_strAudioLanguage[0] == '#') {
        uint64_t v = 0;
        bool ok = m_strAudioLanguage.size() > 1;
        for (size_t i = 1; ok && i < m_strAudioLanguage.size(); ++i) {
            const char c = m_strAudioLanguage[i];
            ok = c >= '0' && c <= '9';
            v = v * 10 + uint64_t(c - '0');
            // Stopping at the first value beyond 32 bits also keeps the 64-bit sum from
            // overflowing on a long digit string.
            ok = ok && v <= UINT32_MAX;
        }
        m_uRequestedAudioTrack = ok ? uint32_t(v) : 0;
    }
}

// Limits the log for a stream that stays damaged: `message` is written for the first kMaxReports
// events, the last of them followed by `suppressed`, and later events are silent. `message` is a
// printf format taking the name and, when `pid` is not negative, also a %d. Sync errors and
// continuity losses share one counter.
void RTSPSource2::MPEG2TSSubsessionState::report(int32_t& counter, const char* message, const char* suppressed,
                                                 int pid)
{
    if (counter >= kMaxReports)
        return;
    if (pid >= 0)
        QOVLOG_WARN(rtspLogger(), message, m_strName.c_str(), pid);
    else
        QOVLOG_WARN(rtspLogger(), message, m_strName.c_str());
    if (++counter == kMaxReports)
        QOVLOG_WARN(rtspLogger(), suppressed, m_strName.c_str());
}

void RTSPSource2::MPEG2TSSubsessionState::reportCorruptPES(int pid)
{
    report(m_iCorruptPES, "Subsession %s: PID %d: Corrupted PES packet received.",
           "Subsession %s: Too many corrupted PES packets received, reporting supressed.", pid);
}

void RTSPSource2::MPEG2TSSubsessionState::reportMissingPTS(int pid)
{
    report(m_iMissingPTS, "Subsession %s: PID %d: PES with no PTS received.",
           "Subsession %s: Too many missing PTS packets received, reporting supressed.", pid);
}

// Handles one received buffer; of the arguments only the arrival time in microseconds is used. A
// buffer of 1316 bytes holds seven packets, the last at offset 1128. A remainder shorter than a
// packet is discarded, not joined to the next buffer.
void RTSPSource2::MPEG2TSSubsessionState::pushFrameIn(int64_t, int64_t, uint32_t, int64_t ptsUs)
{
    m_nFrameWallClock = ptsUs;
    m_uFrameOffset = 0;
    // The size is tested first because the subtraction is unsigned and would wrap for a buffer
    // shorter than one packet.
    while (m_uFrameSize >= 188 && m_uFrameOffset <= m_uFrameSize - 188)
        parseTSPacket();
    m_uFrameSize = 0;
}

// Handles the packet at m_uFrameOffset and moves the offset on in each case, by 188 after a parsed
// packet or to the next possible start after a bad one; pushFrameIn's loop relies on this to end.
void RTSPSource2::MPEG2TSSubsessionState::parseTSPacket()
{
    const uint8_t* p = m_pBuffer + m_uFrameOffset;
    ts_packet packet;
    const int64_t previous = m_nLastPCR;
    if (!parse_ts_packet(p, packet, previous >= 0 ? &previous : nullptr)) {
        report(m_iTransportErrors, "Subsession %s: Corrupted MPEG2TS packet received",
               "Subsession %s: Too many corrupted MPEG2TS packets received, reporting supressed.");
        // Resynchronises on the next 0x47 sync byte. The offset moves by one first because the
        // rejected packet may itself start with 0x47 and would otherwise be found again.
        ++m_uFrameOffset;
        while (m_uFrameOffset <= m_uFrameSize - 188 && m_pBuffer[m_uFrameOffset] != 0x47)
            ++m_uFrameOffset;
        return;
    }
    bool duplicate = false;
    // Checks audio and video packets for gaps before their payload is used. After a loss, a
    // transport error or an announced discontinuity the PES in progress is dropped, the slicer is
    // told, and the queue's flag marks the next queued packet as discontinuous. `duplicate` is set
    // for a repeated packet, whose payload must not be pushed twice.
    auto continuity = [&](int32_t pid, ts_packet& last, PESHeader& pes, MMSource2::Slicer* slicer, Queue& queue,
                          const char* what) {
        // PID 0 belongs to the PAT, so it serves throughout as "no stream chosen".
        if (pid == 0 || packet.PID != pid)
            return;
        bool broken = false;
        // Without an earlier packet of the same PID there is no counter to compare with, so a
        // newly chosen stream does not start with a false loss.
        if (!packet.transport_error_indicator && !packet.discontinuity_indicator && last.PID == packet.PID)
            broken = !check_continuity(last, packet, duplicate);
        if (broken || packet.transport_error_indicator || packet.discontinuity_indicator) {
            // A discontinuity announced by the stream is expected: it resets the state like a loss
            // but is not logged as an error.
            if (!packet.discontinuity_indicator)
                report(m_iTransportErrors, what,
                       "Subsession %s: Too many corrupted MPEG2TS packets received, reporting supressed.");
            pes.reset();
            if (slicer)
                slicer->signalDiscontinuity();
            queue.discontinuity = true;
        }
        last = packet;
    };
    continuity(m_iAudioPID, m_lastAudioPacket, m_audioPES, m_pAudioSlicer.get(), m_audio,
               "Subsession %s: Continuity loss of audio stream in MPEG2TS stream detected");
    continuity(m_iVideoPID, m_lastVideoPacket, m_videoPES, m_pVideoSlicer.get(), m_video,
               "Subsession %s: Continuity loss of video stream in MPEG2TS stream detected");

    if (packet.PID != kNullPID) {
        if (!packet.transport_error_indicator && m_pmt.PCR_PID >= 0 && packet.PID == uint32_t(m_pmt.PCR_PID) &&
            packet.PCR >= 0) {
            // The program's clock jumps here, so times before and after it cannot be compared:
            // slicers, the source's PTS state and both PES in progress start afresh before the new
            // PCR is stored.
            if (m_nLastPCR >= 0 && packet.discontinuity_indicator) {
                if (m_pVideoSlicer)
                    m_pVideoSlicer->signalDiscontinuity();
                if (m_pAudioSlicer)
                    m_pAudioSlicer->signalDiscontinuity();
                QOVLOG_INFO(rtspLogger(), "MPEG2TS Discontinuity PCR received on pid %d: %ld", int(packet.PID),
                            long(packet.PCR));
                m_pSource->resetPTS();
                m_audioPES.reset();
                m_videoPES.reset();
            } else if (m_nLastPCR < 0) {
                QOVLOG_INFO(rtspLogger(), "MPEG2TS Initial PCR received on pid %d: %ld", int(packet.PID),
                            long(packet.PCR));
                m_audioPES.reset();
                m_videoPES.reset();
            }
            // The PCR and the arrival time of its buffer are kept as a pair; takePES derives a
            // frame's wall clock from both, so they must change together.
            m_nLastPCR = packet.PCR;
            m_nPCRWallClock = m_nFrameWallClock;
        }
        if (packet.payload && !duplicate && !packet.transport_error_indicator) {
            // What the 188 bytes hold after the header and adaptation field: 184 bytes when the
            // payload starts at offset 4.
            const unsigned size = unsigned(p + 188 - packet.payload);
            const bool start = packet.payload_unit_start_indicator;
            const int32_t pid = int32_t(packet.PID);
            if (pid == 0)
                pushPATPayload(start, packet.payload, size);
            else if (m_iPMTPID != 0 && pid == m_iPMTPID)
                pushPMTPayload(start, packet.payload, size);
            else if (m_nLastPCR >= 0) {
                if (m_iAudioPID != 0 && pid == m_iAudioPID && m_pAudioSlicer)
                    pushAudioPayload(start, packet.payload, size);
                else if (m_iVideoPID != 0 && pid == m_iVideoPID && m_pVideoSlicer)
                    pushVideoPayload(start, packet.payload, size);
                else if (m_iSubtitlesPID != 0 && pid == m_iSubtitlesPID && m_iSubtitlesPID != m_iVideoPID &&
                         m_pSubtitlesInfo && m_iSubtitlesStreamIdx >= 0)
                    pushSubtitlesPayload(start, packet.payload, size);
            }
        }
    }
    // Null packets and those with errors count as received bytes too.
    m_uByteCount += 188;
    m_uFrameOffset += 188;
}

// Called when a table arrives with another version. Clearing the PIDs stops payload from reaching
// the old slicers. The stored version numbers stay as they are, so a further changed table leads
// here again, not to a new selection; the reaction is left to the notified source.
void RTSPSource2::MPEG2TSSubsessionState::programChanged()
{
    m_pSource->notifyProgramChanged();
    m_pmt.reset();
    m_iAudioPID = 0;
    m_iVideoPID = 0;
}

void RTSPSource2::MPEG2TSSubsessionState::pushPATPayload(bool unitStart, const uint8_t* data, unsigned size)
{
    // Goes on only with a complete section that applies now, and only with the table's first
    // section.
    if (!m_pat.push(unitStart, data, size) || m_pat.current_next_indicator != 1 || m_pat.section_number != 0)
        return;
    // Tables are repeated regularly in the stream; an unchanged version brings nothing new.
    if (m_pat.version_number == m_iPATVersion)
        return;
    if (m_iPATVersion >= 0) {
        programChanged();
        return;
    }
    m_iPATVersion = m_pat.version_number;
    QOVLOG_INFO(rtspLogger(), "Found MPEG2TS Program Access Table for stream_id %u with %d programs",
                m_pat.table_id_extension, int(m_pat.programs.size()));
    for (const auto& program : m_pat.programs) {
        // Program number 0 gives the network information PID, not a program.
        if (program.program_number < 1)
            continue;
        // With a program requested, only its number matches. Without one, the test for 0 keeps the
        // first program listed, since later ones find m_iPMTPID already set.
        if (int64_t(program.program_number) == m_iRequestedProgram || (m_iRequestedProgram < 0 && m_iPMTPID == 0))
            m_iPMTPID = int32_t(program.PID);
        QOVLOG_INFO(rtspLogger(), "  Program #%d -> map on pid %d [%c]", int(program.program_number),
                    int(program.PID), int32_t(program.PID) == m_iPMTPID ? '*' : ' ');
    }
}

void RTSPSource2::MPEG2TSSubsessionState::pushPMTPayload(bool unitStart, const uint8_t* data, unsigned size)
{
    if (!m_pmt.push(unitStart, data, size) || m_pmt.current_next_indicator != 1 ||
        m_pmt.version_number == m_iPMTVersion)
        return;
    if (m_iPMTVersion >= 0) {
        programChanged();
        return;
    }
    m_iPMTVersion = m_pmt.version_number;
    // Worth a warning because PCRs are not read from the null PID, and without a PCR no elementary
    // payload is let through.
    if (m_pmt.PCR_PID == kNullPID)
        QOVLOG_WARN(rtspLogger(), "Subsession %s: No PCR PID in Program Map", m_strName.c_str());
    // Selection comes first, because the log marks the chosen streams.
    selectStreams();
    logProgramMap();
}

// Picks one stream of each kind from the PMT. The first video stream that fits the request wins at
// once, whereas audio streams are scored and the best is set up after the loop. Captions come last
// because they need the video slicer and are wanted only when no subtitle stream was chosen.
void RTSPSource2::MPEG2TSSubsessionState::selectStreams()
{
    const PMTSection::ElementaryStream* videoStream = nullptr;
    int bestScore = 0;
    int32_t bestPID = 0;
    AudioCandidate best;
    std::string bestLanguage;
    uint32_t candidates = 0;
    for (const auto& es : m_pmt.streams) {
        const int32_t pid = int32_t(es.elementary_PID);
        const QOVCodecType video = videoCodecForType(es.stream_type);
        if (video != QOV_CODEC_UNKNOWN) {
            if (m_iVideoPID == 0 && (m_iRequestedVideoPID == 0 || m_iRequestedVideoPID == pid)) {
                setupVideoPID(pid, video);
                videoStream = &es;
            }
            continue;
        }
        const AudioCandidate a = audioCodecForStream(es);
        if (a.codec != QOV_CODEC_UNKNOWN) {
            // Counts audio streams alone, so track "#2" is the second audio stream whatever video
            // or subtitles stand between.
            ++candidates;
            bool visuallyImpaired = false;
            int audioType = 0;
            const std::string language = languageOf(es, visuallyImpaired, audioType);
            // Any audio stream scores 1, so one is chosen even when no wish is met. The requested
            // PID adds 8, language or track 4, codec 2, so each outweighs all below it. For
            // "eng-ac3" English AAC scores 5, German AC-3 3 and English AC-3 7.
            int score = m_iRequestedAudioPID != 0 && m_iRequestedAudioPID == pid ? 9 : 1;
            if (!m_strAudioLanguage.empty() &&
                (candidates == m_uRequestedAudioTrack ||
                 (language.size() == 3 &&
                  AudioStreamInfo::languageMatches(language.c_str(), visuallyImpaired, m_strAudioLanguage))))
                score |= 4;
            if (m_requestedAudioCodec != QOV_CODEC_UNKNOWN && m_requestedAudioCodec == a.codec)
                score |= 2;
            // Strictly greater, so the stream listed first wins a tie.
            if (score > bestScore) {
                bestScore = score;
                bestPID = pid;
                best = a;
                bestLanguage = language;
            }
            continue;
        }
        // Subtitles: only while none is chosen and some are wanted.
        if (m_iSubtitlesPID != 0 || m_strSubtitlesLanguage.empty() ||
            (m_iRequestedSubtitlesPID != 0 && m_iRequestedSubtitlesPID != pid) || es.stream_type != 0x06)
            continue;
        if (auto info = subtitlesOf(es)) {
            int32_t index = -1;
            // A stream requested by PID is taken whatever its language; otherwise one of its
            // languages must match.
            if (pid == m_iRequestedSubtitlesPID || info->languageMatches(m_strSubtitlesLanguage, index))
                setupSubtitlesPID(pid, info);
        }
    }
    if (bestScore > 0)
        setupAudioPID(bestPID, best.codec, bestLanguage, best.opusConfig);

    // Closed captions in the video.
    if (m_iVideoPID != 0 && m_iSubtitlesPID == 0 && !m_strSubtitlesLanguage.empty() &&
        (m_iRequestedSubtitlesPID == 0 || m_iRequestedSubtitlesPID == m_iVideoPID) && m_pVideoSlicer) {
        const QOVCodecType codec = m_pVideoSlicer->streamInfo()->codec;
        if (codec == QOV_CODEC_MPEG2 || codec == QOV_CODEC_H264 || codec == QOV_CODEC_HEVC) {
            std::shared_ptr<SubtitleStreamInfo> cc = videoStream ? captionsOf(*videoStream) : nullptr;
            // Captions often go unannounced, so without a descriptor a default EIA-608 description
            // stands in and is matched against the wanted language in the same way.
            if (!cc)
                cc = std::make_shared<SubtitleStreamInfo>(QOV_CODEC_SUB_EIA608, "und,und", true);
            int32_t index = -1;
            if (m_iRequestedSubtitlesPID == m_iVideoPID || cc->languageMatches(m_strSubtitlesLanguage, index))
                setupSubtitlesPID(m_iVideoPID, cc);
        }
    }
}

void RTSPSource2::MPEG2TSSubsessionState::logProgramMap()
{
    QOVLOG_INFO(rtspLogger(), "Found MPEG2TS Program Map Table for program %d, version %d, PCR on PID %d:",
                int(m_pmt.table_id_extension), m_pmt.version_number, m_pmt.PCR_PID);
    for (const auto& es : m_pmt.streams) {
        const int32_t pid = int32_t(es.elementary_PID);
        const bool selected = pid == m_iAudioPID || pid == m_iVideoPID || pid == m_iSubtitlesPID;
        std::string line = strfmt("  type 0x%02x (%s) on pid %d [%c]", es.stream_type,
                                  get_stream_type_string(int(es.stream_type)), pid, selected ? '*' : ' ');
        if (pid == m_pmt.PCR_PID)
            line += " <PCR>";
        bool visuallyImpaired = false;
        int audioType = 0;
        const std::string language = languageOf(es, visuallyImpaired, audioType);
        if (!language.empty())
            line += " (" + language + (audioType == 2 ? ", hearing impaired" : audioType == 3 ? ", visual impaired commentary" : "") + ")";
        QOVLOG_INFO(rtspLogger(), "%s", line.c_str());
    }
}

// Creates the slicer for the chosen codec. The PID is stored last, so an unsupported codec returns
// with no video PID chosen.
void RTSPSource2::MPEG2TSSubsessionState::setupVideoPID(int32_t pid, QOVCodecType codec)
{
    auto info = std::make_shared<VideoStreamInfo>(codec);
    // A rate known from the subsession fills in the description beforehand: 25 fps gives 25/1 and
    // a frame duration of 40000000 ns.
    if (m_subsession.frameRate > 0) {
        info->rateNum = uint32_t(m_subsession.frameRate);
        info->rateDen = 1;
        info->frameDuration = ticks(int64_t(1000000000.0 / m_subsession.frameRate));
    }
    switch (codec) {
    case QOV_CODEC_MPEG2:
        m_pVideoSlicer = std::make_unique<MMSource2::MPEG2Slicer>(0, info);
        break;
    case QOV_CODEC_MPEG4:
        m_pVideoSlicer = std::make_unique<MMSource2::MPEG4Slicer>(0, info);
        break;
    case QOV_CODEC_H264:
        m_pVideoSlicer = std::make_unique<MMSource2::H264Slicer>(0, info);
        break;
    case QOV_CODEC_VC1:
        m_pVideoSlicer = std::make_unique<MMSource2::VC1Slicer>(0, info);
        break;
    default:
        return;
    }
    m_pVideoSlicer->setRequireSequenceParameters(true);
    bool result = false;
    m_pVideoSlicer->init(m_pSource, result);
    m_iVideoPID = pid;
}

// Creates the audio slicer and its stream description, which starts as stereo. As for video, the
// PID is stored at the end and so stays unset for a codec without a slicer.
void RTSPSource2::MPEG2TSSubsessionState::setupAudioPID(int32_t pid, QOVCodecType codec, const std::string& language,
                                                        uint8_t opusConfig)
{
    auto info = std::make_shared<AudioStreamInfo>(codec);
    info->channels = 2;
    info->channelMask = AudioFormat::getDefaultChannelsMask(2);
    info->setLanguage(language, false);
    switch (codec) {
    case QOV_CODEC_AAC:
        m_pAudioSlicer = std::make_unique<MMSource2::ADTSSlicer>(1, info);
        break;
    case QOV_CODEC_AC3:
    case QOV_CODEC_EAC3:
        m_pAudioSlicer = std::make_unique<MMSource2::AC3Slicer>(1, info);
        break;
    case QOV_CODEC_DTS:
        m_pAudioSlicer = std::make_unique<MMSource2::DTSSlicer>(1, info);
        break;
    case QOV_CODEC_OPUS: {
        // Transport streams carry no Opus identification header, so one is built from a copy of
        // the default; a configuration above 8 keeps it unchanged.
        std::vector<uint8_t> head(OpusBitstreamParser::ms_aDefaultExtradata,
                                  OpusBitstreamParser::ms_aDefaultExtradata + sizeof OpusBitstreamParser::ms_aDefaultExtradata);
        if (opusConfig <= 8) {
            // These tables are indexed by the channel configuration. Streams plus coupled streams
            // give the channel count: for 6 that is 4 + 2, with the mapping 0, 4, 1, 2, 3, 5.
            static const uint8_t streams[9] = {1, 1, 1, 2, 2, 3, 4, 4, 5};
            static const uint8_t coupled[9] = {1, 0, 1, 1, 2, 2, 2, 3, 3};
            static const uint8_t mapping[9][8] = {{0, 1},          {0},           {0, 1},
                                                  {0, 2, 1},       {0, 1, 2, 3},  {0, 4, 1, 2, 3},
                                                  {0, 4, 1, 2, 3, 5}, {0, 4, 1, 2, 3, 5, 6}, {0, 6, 1, 2, 3, 4, 5, 7}};
            // Configuration 0 is dual mono: two channels, and mapping family 255 below, which
            // gives the channels no speaker positions. Otherwise the configuration equals the
            // channel count, with family 1 above two channels and family 0 up to two.
            const uint8_t channels = opusConfig == 0 ? 2 : opusConfig;
            head[9] = channels;
            info->channels = channels;
            head[18] = opusConfig == 0 ? 0xFF : opusConfig > 2 ? 1 : 0;
            head[19] = streams[opusConfig];
            head[20] = coupled[opusConfig];
            // The second condition keeps the mapping within the copied header, whose size comes
            // from the default data.
            for (uint8_t i = 0; i < channels && 21u + i < head.size(); ++i)
                head[21 + i] = mapping[opusConfig == 0 ? 2 : opusConfig][i];
        }
        info->extraData = head;
        m_pAudioSlicer = std::make_unique<MMSource2::FrameSlicer>(1, info, 2048);
        break;
    }
    case QOV_CODEC_PCM:
        m_pAudioSlicer = std::make_unique<MMSource2::FrameSlicer>(1, info, 65536);
        break;
    case QOV_CODEC_MP3:
        m_pAudioSlicer = std::make_unique<MMSource2::MPEGAudioSlicer>(1, info);
        break;
    case QOV_CODEC_AAC_LATM:
        m_pAudioSlicer = std::make_unique<MMSource2::LATMSlicer>(1, info);
        break;
    default:
        return;
    }
    m_pAudioSlicer->setRequireSequenceParameters(false);
    bool result = false;
    m_pAudioSlicer->init(m_pSource, result);
    m_iAudioPID = pid;
}

void RTSPSource2::MPEG2TSSubsessionState::setupSubtitlesPID(int32_t pid, std::shared_ptr<SubtitleStreamInfo> info)
{
    m_iSubtitlesPID = pid;
    m_pSubtitlesInfo = std::move(info);
}

// Drops the video stream together with what is queued of it. The lock covers only the queue, which
// others read; list and byte count are cleared together since boundPktList works on both.
void RTSPSource2::MPEG2TSSubsessionState::resetVideoPID()
{
    m_pVideoSlicer.reset();
    m_videoPES.reset();
    m_iVideoPID = 0;
    std::lock_guard<std::mutex> g(m_pSource->packetMutex());
    m_video.list.clear();
    m_video.bytes = 0;
}

void RTSPSource2::MPEG2TSSubsessionState::resetAudioPID()
{
    m_pAudioSlicer.reset();
    m_audioPES.reset();
    m_iAudioPID = 0;
    std::lock_guard<std::mutex> g(m_pSource->packetMutex());
    m_audio.list.clear();
    m_audio.bytes = 0;
}

// In addition to the PES and the queue, the partly collected subtitle and its time must go, or
// they would be mixed into the next stream.
void RTSPSource2::MPEG2TSSubsessionState::resetSubtitlesPID()
{
    m_subtitlesPES.reset();
    m_subtitlesBuffer.clear();
    m_nSubtitlesPTS = MMSource2::Slicer::kNoTime;
    m_iSubtitlesPID = 0;
    std::lock_guard<std::mutex> g(m_pSource->packetMutex());
    m_subtitlesQueue.list.clear();
    m_subtitlesQueue.bytes = 0;
}

// Handles the PES header for audio and video. False means there is nothing for the slicer yet, as
// while a header is still incomplete. Once it is complete, `data` and `size` are narrowed to the
// bytes behind it, `taken` restarts at 0 and the slicer gets the new times. Within a PES already
// parsed, the payload passes unchanged.
bool RTSPSource2::MPEG2TSSubsessionState::takePES(PESHeader& pes, uint32_t& taken, MMSource2::Slicer& slicer,
                                                 bool unitStart, const uint8_t*& data, unsigned& size, int pid,
                                                 bool reportMissing)
{
    if (!pes.parsed || unitStart) {
        unsigned payload = 0;
        if (!pes.push(unitStart, m_nLastPCR, UTCClockValue(m_nPCRWallClock * 1000), data, size, payload))
            return false;
        taken = 0;
        // The DTS stands in when there is no PTS. With neither, the slicer is given no new time
        // but still starts a new frame.
        const int64_t t = pes.PTS >= 0 ? pes.PTS : pes.DTS;
        if (t < 0) {
            if (reportMissing)
                reportMissingPTS(pid);
        } else {
            slicer.setPTS(ticks90kToNs(t));
            // The wall clock is the PCR's arrival time plus the distance from that PCR: a PTS 9000
            // ticks after it lies 100 ms later.
            slicer.setWallClock(ticks90kToNs(t - pes.referencePcr) + pes.time.ticks.count());
        }
        slicer.startNewFrame();
        // The payload lies at the end of the data: with 170 of 184 bytes left after the header,
        // `data` moves on by 14. The minimum keeps the unsigned subtraction from wrapping.
        payload = std::min(payload, size);
        data += size - payload;
        size = payload;
    }
    return true;
}

void RTSPSource2::MPEG2TSSubsessionState::pushVideoPayload(bool unitStart, const uint8_t* data, unsigned size)
{
    if (!takePES(m_videoPES, m_uVideoTaken, *m_pVideoSlicer, unitStart, data, size, m_iVideoPID, true))
        return;
    // A negative length means that the PES does not state one, as is allowed for video; its data
    // then runs on until the next unit start.
    if (m_videoPES.payloadLength >= 0) {
        const uint32_t length = uint32_t(m_videoPES.payloadLength);
        if (m_uVideoTaken >= length)
            return;
        // Bytes beyond the stated length are cut off: with a length of 1000 and 920 taken, 80 of
        // the next 184 bytes are pushed. Further payload is ignored until a new PES begins.
        if (m_uVideoTaken + size > length) {
            reportCorruptPES(m_iVideoPID);
            size = length - m_uVideoTaken;
        }
    }
    m_pVideoSlicer->push(data, size);
    m_uVideoTaken += size;
    deliver(true);
}

// Works like pushVideoPayload, but a PES without a time is not reported.
void RTSPSource2::MPEG2TSSubsessionState::pushAudioPayload(bool unitStart, const uint8_t* data, unsigned size)
{
    if (!takePES(m_audioPES, m_uAudioTaken, *m_pAudioSlicer, unitStart, data, size, m_iAudioPID, false))
        return;
    if (m_audioPES.payloadLength >= 0) {
        const uint32_t length = uint32_t(m_audioPES.payloadLength);
        if (m_uAudioTaken >= length)
            return;
        if (m_uAudioTaken + size > length) {
            reportCorruptPES(m_iAudioPID);
            size = length - m_uAudioTaken;
        }
    }
    m_pAudioSlicer->push(data, size);
    m_uAudioTaken += size;
    deliver(false);
}

// Pulls all packets the slicer has finished and queues them. The subsession counts as tuned from
// its first video packet with a time, or the first such audio packet when it has no video. Until
// then audio is dropped, while video is queued already.
void RTSPSource2::MPEG2TSSubsessionState::deliver(bool video)
{
    MMSource2::Slicer& slicer = video ? *m_pVideoSlicer : *m_pAudioSlicer;
    MMSource2::SharedPacket packet;
    int64_t wall = 0;
    while (slicer.pull(packet, wall)) {
        const bool timed = packet.pts != ticks::min();
        if (video) {
            // Captions travel attached to the video packet and need the subtitle stream's index to
            // be told apart from it.
            if (m_iSubtitlesPID == m_iVideoPID && m_iSubtitlesStreamIdx >= 0 && packet.captions)
                packet.captions->streamIndex = m_iSubtitlesStreamIdx;
            if (!m_bTuned && timed) {
                m_bTuned = true;
                const auto* v = static_cast<const VideoStreamInfo*>(slicer.streamInfo().get());
                QOVLOG_INFO(rtspLogger(), "Subsession %s: PID %d: Video PES with %s received: %ux%u @ %g fps PAR=%d:%d",
                            m_strName.c_str(), m_iVideoPID, slicer.headerName(), v->width, v->height,
                            v->rateDen ? double(v->rateNum) / v->rateDen : 0.0, v->sarNum, v->sarDen);
                m_pSource->notifySubsessionTuned(this);
            }
        } else if (!m_bTuned) {
            if (m_iVideoPID != 0 || !timed)
                continue;
            m_bTuned = true;
            m_pSource->notifySubsessionTuned(this);
            // Read again because the notified source may have withdrawn the tuned state; the
            // packet is then dropped as before tuning.
            if (!m_bTuned)
                continue;
        }
        // Looked up after the notification, so that an index assigned during it already applies to
        // this packet.
        const int32_t index = video ? m_iVideoStreamIdx : m_iAudioStreamIdx;
        if (timed && index >= 0) {
            // The source gets the stream's own time here; enqueue later replaces it in the packet
            // with the mapped one.
            m_pSource->updateSubsessionPTS(index, packet.pts, packet.pts);
            m_pSource->updatePTS(index, false, packet.pts, ticks(wall));
        }
        // Muted audio is left out only at this point, so it still tunes the subsession and keeps
        // the source's times current.
        if (!video && MediaPlayer::ms_bAudioMute)
            continue;
        enqueue(video ? m_video : m_audio, video ? STREAM_TYPE_VIDEO : STREAM_TYPE_AUDIO, index, packet);
    }
}

// Adds a packet to a queue within its limits. The source's mutex is held throughout and is not
// recursive, so nothing called here may lock it again.
void RTSPSource2::MPEG2TSSubsessionState::enqueue(Queue& queue, StreamType type, int32_t index,
                                                  MMSource2::SharedPacket& packet)
{
    std::lock_guard<std::mutex> g(m_pSource->packetMutex());
    bool overflow = false;
    // Applies the limit before the packet is added. On overflow the gap is marked on this packet,
    // the next one the reader gets with a flag.
    boundPktList(type, queue.list, queue.bytes, packet.size, overflow);
    if (overflow)
        queue.discontinuity = true;
    packet.streamIndex = index;
    if (packet.pts != ticks::min() && index >= 0) {
        int32_t ppm = 0;
        packet.pts = m_pSource->mapTime(index, packet.pts, ppm);
        packet.ppm = ppm;
    }
    // While paused nothing is kept, not even what was queued before; the first packet after the
    // pause then carries the discontinuity.
    if (gs_bPaused.load()) {
        queue.list.clear();
        queue.bytes = 0;
        queue.discontinuity = true;
        return;
    }
    queue.list.emplace_back(packet, queue.discontinuity);
    // The flag belongs to one packet: it is stored beside it and then cleared.
    queue.discontinuity = false;
    queue.bytes += packet.size;
}

// Collects a subtitle PES completely before passing it on, since it becomes a single packet. A
// length of 400 filled by 170 and 184 bytes leaves 46 to take from the next payload; anything more
// is reported and cut.
void RTSPSource2::MPEG2TSSubsessionState::pushSubtitlesPayload(bool unitStart, const uint8_t* data, unsigned size)
{
    if (!m_subtitlesPES.parsed || unitStart) {
        unsigned payload = 0;
        if (!m_subtitlesPES.push(unitStart, m_nLastPCR, UTCClockValue(m_nPCRWallClock * 1000), data, size, payload))
            return;
        if (unitStart || m_subtitlesBuffer.empty()) {
            // An unbounded subtitle PES could grow without end: it is dropped, not collected.
            m_bSubtitlesUnbounded = m_subtitlesPES.payloadLength < 0;
            if (m_bSubtitlesUnbounded)
                reportCorruptPES(m_iSubtitlesPID);
            m_subtitlesBuffer.clear();
            // Kept until the last byte is in, since the packet is built only then. Unlike audio
            // and video, the DTS is not used as a substitute.
            m_nSubtitlesPTS = m_subtitlesPES.PTS >= 0 ? ticks90kToNs(m_subtitlesPES.PTS) : MMSource2::Slicer::kNoTime;
            payload = std::min(payload, size);
            data += size - payload;
            size = payload;
        }
    }
    // Must come before the conversion below, where a negative length would turn into a huge
    // unsigned one.
    if (m_bSubtitlesUnbounded)
        return;
    const uint32_t length = uint32_t(m_subtitlesPES.payloadLength);
    if (m_subtitlesBuffer.size() >= length)
        return;
    if (m_subtitlesBuffer.size() + size > length) {
        reportCorruptPES(m_iSubtitlesPID);
        size = unsigned(length - m_subtitlesBuffer.size());
    }
    m_subtitlesBuffer.insert(m_subtitlesBuffer.end(), data, data + size);
    if (m_subtitlesBuffer.size() != length)
        return;
    const uint8_t* bytes = m_subtitlesBuffer.data();
    uint32_t n = uint32_t(m_subtitlesBuffer.size());
    if (m_pSubtitlesInfo->codec == QOV_CODEC_SUB_RLEDVB) {
        // DVB subtitle data is framed by the identifier 0x20, the stream id 0x00 and a closing
        // 0xFF. These three bytes are removed, so 400 bytes become 397; teletext is passed on
        // whole.
        if (n < 3 || bytes[0] != 0x20 || bytes[1] != 0x00 || bytes[n - 1] != 0xFF) {
            reportCorruptPES(m_iSubtitlesPID);
            return;
        }
        bytes += 2;
        n -= 3;
    }
    // Built without a time; pushSubtitlePacket adds it when the PES had one.
    MMSource2::SharedPacket packet(-1, nullptr, ticks::min(), ticks(0), 0, bytes, n, true, 0, PIC_STRUCT_FRAME, false,
                                   kPocNone, nullptr, 0);
    pushSubtitlePacket(packet, m_nSubtitlesPTS);
}

// Queues a finished subtitle. One without a time is queued as well, but neither updates the
// source's times nor gets mapped by enqueue.
void RTSPSource2::MPEG2TSSubsessionState::pushSubtitlePacket(MMSource2::SharedPacket& packet, int64_t ptsNs)
{
    const bool timed = ptsNs != MMSource2::Slicer::kNoTime;
    if (timed)
        m_pSource->updateSubsessionPTS(m_iSubtitlesStreamIdx, ticks(ptsNs), ticks(ptsNs));
    if (timed)
        packet.pts = ticks(ptsNs);
    enqueue(m_subtitlesQueue, STREAM_TYPE_SUBTITLE, m_iSubtitlesStreamIdx, packet);
}

// Counts the streams present, which is also the range of `i` for streamInfo, setStreamIdx and
// name.
int32_t RTSPSource2::MPEG2TSSubsessionState::numStreamInfo() const
{
    return int32_t(m_pVideoSlicer != nullptr) + int32_t(m_pAudioSlicer != nullptr) + int32_t(m_pSubtitlesInfo != nullptr);
}

namespace {
enum class Present { None, Video, Audio, Subtitles };
}

// Finds the i-th stream present in the order video, audio, subtitles. The position is counted down
// only for streams that exist: without video, 0 is audio and 1 subtitles. An index out of range
// gives None.
#define QOV_TS_PRESENT(i)                                                                                             \
    [this](int32_t k) {                                                                                                \
        if (m_pVideoSlicer && k-- == 0)                                                                                \
            return Present::Video;                                                                                     \
        if (m_pAudioSlicer && k-- == 0)                                                                                \
            return Present::Audio;                                                                                     \
        if (m_pSubtitlesInfo && k-- == 0)                                                                              \
            return Present::Subtitles;                                                                                 \
        return Present::None;                                                                                          \
    }(i)

std::shared_ptr<StreamInfo> RTSPSource2::MPEG2TSSubsessionState::streamInfo(int32_t i) const
{
    switch (QOV_TS_PRESENT(i)) {
    case Present::Video:
        return m_pVideoSlicer->streamInfo();
    case Present::Audio:
        return m_pAudioSlicer->streamInfo();
    case Present::Subtitles:
        return m_pSubtitlesInfo;
    default:
        return nullptr;
    }
}

// `i` is the position within this subsession, `index` the number the stream has for the source.
// deliver, enqueue and getFrameOut work with the latter and treat a negative one as not assigned.
void RTSPSource2::MPEG2TSSubsessionState::setStreamIdx(int32_t i, int32_t index)
{
    switch (QOV_TS_PRESENT(i)) {
    case Present::Video:
        m_iVideoStreamIdx = index;
        break;
    case Present::Audio:
        m_iAudioStreamIdx = index;
        break;
    case Present::Subtitles:
        m_iSubtitlesStreamIdx = index;
        break;
    default:
        break;
    }
}

std::string RTSPSource2::MPEG2TSSubsessionState::name(int32_t i) const
{
    switch (QOV_TS_PRESENT(i)) {
    case Present::Video:
        return strfmt("%s:%d", m_strName.c_str(), m_iVideoPID);
    case Present::Audio:
        return strfmt("%s:%d", m_strName.c_str(), m_iAudioPID);
    case Present::Subtitles:
        // For closed captions this is the video PID, so both streams then have the same name.
        return strfmt("%s:%d", m_strName.c_str(), m_iSubtitlesPID);
    default:
        return std::string();
    }
}

#undef QOV_TS_PRESENT

// Takes the next packet of the stream with the source's number `index`; false when it is unknown
// or its queue is empty. `out` points to m_current, so the packet is valid until the next
// successful call.
bool RTSPSource2::MPEG2TSSubsessionState::getFrameOut(int32_t index, MMSource2&, const Packet** out,
                                                      bool& discontinuity)
{
    Queue* queue = nullptr;
    if (index >= 0 && index == m_iSubtitlesStreamIdx)
        queue = &m_subtitlesQueue;
    else if (index >= 0 && index == m_iAudioStreamIdx)
        queue = &m_audio;
    else if (index >= 0 && index == m_iVideoStreamIdx)
        queue = &m_video;
    if (!queue || queue->list.empty())
        return false;
    m_current = queue->list.front().first;
    discontinuity = queue->list.front().second;
    // Limited to what is counted, so that the unsigned total cannot wrap below zero.
    queue->bytes -= std::min(queue->bytes, m_current.size);
    queue->list.pop_front();
    *out = &m_current;
    return true;
}

size_t RTSPSource2::MPEG2TSSubsessionState::queued(StreamType type) const
{
    // The mutex is locked here, so a caller must not hold it already. A type other than video or
    // audio gives the subtitle queue's length.
    std::lock_guard<std::mutex> g(m_pSource->packetMutex());
    const Queue& q = type == STREAM_TYPE_VIDEO ? m_video : type == STREAM_TYPE_AUDIO ? m_audio : m_subtitlesQueue;
    return q.list.size();
}

} // namespace svg
