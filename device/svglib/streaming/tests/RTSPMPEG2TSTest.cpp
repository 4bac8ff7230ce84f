/*
 * Drives the transport-stream state of an RTSP source with stream files and hand-built MPEG-2 TS
 * data, then checks what comes out. A fixture copies bytes into the state's buffer, calls
 * afterGetting with an invented reception time and pulls finished units with getFrameOut until
 * none is left. The tests compare those units, the chosen PIDs and the captured log text. Some
 * tests edit a stream in memory first, to drop a packet or set a flag, while small helpers build
 * tables, a clock packet and PES packets byte by byte. Where a test reads the log, its LogCapture
 * is created before any data is fed.
 */
#include "device/svglib/streaming/RTSPMPEG2TS.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/streaming/tests/SlicerTestSupport.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using svg::RTSPSource2;
using TSState = svg::RTSPSource2::MPEG2TSSubsessionState;
using slicertest::readCount;
using slicertest::readFile;

namespace {

const std::string kStreams = QOV_SLICER_STREAMS;
constexpr int64_t kWall = 1766000000LL * 1000000; // reception time of the first frame (µs)

// Protocol, codec and port come back in the stream names the tests expect, such as
// "UDP/MP2T:5004:257", so a change here must be made there too.
RTSPSource2::Subsession udpSubsession()
{
    RTSPSource2::Subsession s;
    s.medium = "video";
    s.codec = "MP2T";
    s.protocol = "UDP";
    s.port = 5004;
    return s;
}

// Values copied out of a packet when it is pulled, so that tests need not hold on to the Packet
// pointer. The index is the stream's position in source.streams, and pts is in nanoseconds.
struct Delivered {
    int32_t index;
    uint32_t size;
    int64_t pts;
    bool discontinuity;
};

// A source that is never started, a transport-stream state on it, and a feeder.
struct TSFixture {
    // The defaults, -1 and empty strings, stand for no request, which leaves the choice of streams
    // to the state.
    explicit TSFixture(const std::string& audio = "", int32_t audioPID = -1, const std::string& subtitles = "")
        : source(nullptr, std::string()),
          state(&source, udpSubsession(), std::string(), -1, audioPID, -1, -1, audio, subtitles)
    {
    }
    // Frames of `frame` bytes, each received 1 ms after the one before.
    void feed(const std::vector<uint8_t>& ts, size_t frame = 1316)
    {
        // The time is worked out from the frame's index: 3000 bytes in frames of 1316 give 1316,
        // 1316 and 368 bytes at 0, 1000 and 2000 µs after kWall. A second call starts at kWall
        // again. Draining after each frame collects units as soon as they are complete.
        for (size_t at = 0; at < ts.size(); at += frame) {
            const size_t n = std::min(frame, ts.size() - at);
            std::memcpy(state.buffer(), ts.data() + at, n);
            state.afterGetting(uint32_t(n), 0, kWall + int64_t(at / frame) * 1000, 0, 0);
            drain();
        }
    }
    void drain()
    {
        // The streams vector is empty until the state has found the program, so early calls do
        // nothing. Units are pulled stream by stream, which means that `out` is not sorted by time
        // across streams.
        for (size_t i = 0; i < source.streams.size(); ++i) {
            const svg::Packet* p = nullptr;
            bool lost = false;
            while (state.getFrameOut(int32_t(i), source, &p, lost))
                out.push_back(Delivered{int32_t(i), p->size, p->pts.count(), lost});
        }
    }
    // Looks the type up in source.streams through the stored index, so the streams must still be
    // in place when this is called.
    size_t count(StreamType type) const
    {
        size_t n = 0;
        for (const auto& d : out)
            if (source.streams[size_t(d.index)]->info->type == type)
                ++n;
        return n;
    }

    // The source must be declared before the state: members are built in this order and destroyed
    // in reverse, and the state is given a pointer to the source.
    RTSPSource2 source;
    TSState state;
    std::vector<Delivered> out;
};

// One transport packet on `pid` with `payload` (stuffed with an adaptation field to 188 bytes).
std::vector<uint8_t> tsPacket(uint16_t pid, bool unitStart, uint8_t cc, const std::vector<uint8_t>& payload)
{
    // Filling with 0xFF first means the stuffing bytes need no further writing.
    std::vector<uint8_t> p(188, 0xFF);
    p[0] = 0x47;
    // The PID has 13 bits, its top five in this byte beside the unit start flag, so a PID above
    // 0x1FFF would spill into the flags. PID 0x1000 with a unit start gives 0x50, 0x00.
    p[1] = uint8_t((unitStart ? 0x40 : 0) | (pid >> 8));
    p[2] = uint8_t(pid);
    const size_t room = 184;
    // A full payload needs no adaptation field. Anything beyond 184 bytes is left out, so callers
    // must split their data first.
    if (payload.size() >= room) {
        p[3] = uint8_t(0x10 | (cc & 15));
        std::memcpy(&p[4], payload.data(), room);
        return p;
    }
    p[3] = uint8_t(0x30 | (cc & 15));
    const size_t stuffing = room - payload.size();
    // The length byte does not count itself. A 17-byte payload leaves 167 bytes to fill: the
    // length is 166, the flags byte is 0 and the payload starts at offset 171, ending exactly at
    // 188.
    p[4] = uint8_t(stuffing - 1);
    // With a 183-byte payload the field is its length byte alone, with value 0. There is no flags
    // byte then, and writing one would hit the spot where the payload starts.
    if (stuffing > 1)
        p[5] = 0;
    std::memcpy(&p[4 + stuffing], payload.data(), payload.size());
    return p;
}

// Appends the CRC, high byte first. The section's length field must already include these four
// bytes, because the CRC covers that field as well.
std::vector<uint8_t> withCRC(std::vector<uint8_t> section)
{
    const uint32_t crc = mpegts_crc32(section.data(), section.size());
    for (int i = 3; i >= 0; --i)
        section.push_back(uint8_t(crc >> (8 * i)));
    return section;
}

// A PAT naming program 1 on PID 0x1000, with the given version.
std::vector<uint8_t> patPacket(uint8_t version, uint8_t cc)
{
    // The section length 0x0D is 13: nine bytes after the length field plus four of CRC. The
    // version sits in bits 1 to 5 above the current flag, so version 1 gives 0xC3.
    std::vector<uint8_t> s = {0x00, 0xB0, 0x0D, 0x00, 0x01, uint8_t(0xC1 | (version << 1)), 0x00, 0x00,
                              0x00, 0x01, 0xF0, 0x00};
    // The pointer field: 0 means the section starts right after it.
    std::vector<uint8_t> payload = {0x00};
    const auto sec = withCRC(s);
    payload.insert(payload.end(), sec.begin(), sec.end());
    return tsPacket(0, true, cc, payload);
}

// Reads pairs of a stream index and a hexadecimal PID, with or without 0x. A file that can't be
// opened gives an empty map, which the callers notice through their size check or through at().
std::map<int, int> readPids(const std::string& path)
{
    std::map<int, int> pids;
    std::ifstream in(path);
    int index = 0;
    std::string id;
    while (in >> index >> id)
        pids[index] = int(std::stoi(id, nullptr, 16));
    return pids;
}

TEST(RTSPMPEG2TSTest, framesAreCutIntoWholeTransportPackets)
{
    const std::vector<uint8_t> ts = readFile(kStreams + "/av.ts");
    // The largest case copies 1320 bytes out of the file, so a shorter one must stop the test
    // here.
    ASSERT_GE(ts.size(), 1320u);
    struct Case {
        size_t frame;
        uint64_t bytes;
    };
    // 1316 is seven packets of 188 bytes. In 1320 the last four bytes are not yet a packet and are
    // not counted, and 187 bytes hold no whole packet at all. A new fixture for each case keeps
    // leftovers and counts apart.
    for (const Case& c : {Case{1316, 1316}, Case{1320, 1316}, Case{188, 188}, Case{187, 0}}) {
        TSFixture f;
        std::memcpy(f.state.buffer(), ts.data(), c.frame);
        f.state.afterGetting(uint32_t(c.frame), 0, kWall, 0, 0);
        EXPECT_EQ(f.state.byteCount(), c.bytes) << c.frame;
    }
}

TEST(RTSPMPEG2TSTest, deliversTheProgramsVideoAndAudio)
{
    LogCapture log(svg::loggerName(svg::MEDIA_RTSP));
    TSFixture f;
    f.feed(readFile(kStreams + "/av.ts"));
    // The log prints these PIDs in decimal: 0x1000 is 4096, 0x100 is 256 and 0x101 is 257.
    EXPECT_EQ(f.state.pmtPID(), 0x1000);
    EXPECT_EQ(f.state.videoPID(), 0x100);
    EXPECT_EQ(f.state.audioPID(), 0x101);
    // Must stop the test on failure, since the lines below index both streams.
    ASSERT_EQ(f.source.streams.size(), 2u);
    EXPECT_EQ(f.source.state(), 1);
    EXPECT_EQ(f.source.streams[0]->info->codec, QOV_CODEC_H264);
    EXPECT_EQ(f.source.streams[1]->info->codec, QOV_CODEC_AAC);
    EXPECT_EQ(f.state.name(1), "UDP/MP2T:5004:257");
    EXPECT_EQ(f.state.name(2), "");
    // The last unit of each stream waits for the next one to begin.
    const int video = readCount(kStreams + "/av.ts.v.count");
    EXPECT_EQ(int(f.count(STREAM_TYPE_VIDEO)), video - 1);
    const int audio = readCount(kStreams + "/av.ts.a.count");
    EXPECT_LE(int(f.count(STREAM_TYPE_AUDIO)), audio - 1);
    EXPECT_GE(int(f.count(STREAM_TYPE_AUDIO)), audio - 6); // those before the video tuned are dropped
    for (const auto& d : f.out)
        EXPECT_FALSE(d.discontinuity);
    const std::string text = log.text();
    EXPECT_NE(text.find("MPEG2TS Initial PCR received on pid 256"), std::string::npos);
    EXPECT_NE(text.find("  Program #1 -> map on pid 4096 [*]"), std::string::npos);
    EXPECT_NE(text.find("Video PES with H.264 sequence parameter set received: 320x240"), std::string::npos);
}

// ffmpeg's UDP output cuts the stream every 1,472 bytes: packets split between datagrams are
// joined again, so nothing is lost against whole-packet frames.
TEST(RTSPMPEG2TSTest, rawUDPDatagramsMayCutPackets)
{
    const std::vector<uint8_t> ts = readFile(kStreams + "/av.ts");
    TSFixture aligned, cut;
    aligned.feed(ts, 1316);
    // 1472 is seven packets and 156 bytes, so the eighth packet has its last 32 bytes in the next
    // datagram.
    cut.feed(ts, 1472);
    EXPECT_EQ(cut.count(STREAM_TYPE_VIDEO), aligned.count(STREAM_TYPE_VIDEO));
    EXPECT_EQ(cut.count(STREAM_TYPE_AUDIO), aligned.count(STREAM_TYPE_AUDIO));
    EXPECT_EQ(cut.state.byteCount(), aligned.state.byteCount());
    for (const auto& d : cut.out)
        EXPECT_FALSE(d.discontinuity);
}

TEST(RTSPMPEG2TSTest, resynchronisesOnTheNextSyncByte)
{
    LogCapture log(svg::loggerName(svg::MEDIA_RTSP));
    const std::vector<uint8_t> ts = readFile(kStreams + "/av.ts");
    std::vector<uint8_t> first = {0x00, 0x11, 0x22};
    first.insert(first.end(), ts.begin(), ts.begin() + 1316);
    TSFixture f;
    // Passing the whole size as the frame size keeps garbage and packets in one frame of 1319
    // bytes, so the first sync byte is at offset 3.
    f.feed(first, first.size()); // garbage, then seven packets in one frame
    f.feed(std::vector<uint8_t>(ts.begin() + 1316, ts.end()));
    EXPECT_GT(f.count(STREAM_TYPE_VIDEO), 40u);
    EXPECT_NE(log.text().find("Corrupted MPEG2TS packet received"), std::string::npos);
}

TEST(RTSPMPEG2TSTest, aDroppedPacketMarksTheNextVideoUnit)
{
    LogCapture log(svg::loggerName(svg::MEDIA_RTSP));
    std::vector<uint8_t> ts = readFile(kStreams + "/av.ts");
    // Drop a video packet in the middle that does not start a PES packet.
    size_t dropped = 0;
    // Starts a quarter of the way in, rounded down to a packet boundary: for 100000 bytes that is
    // 24816, or 132 packets. By then the streams should be up and running.
    for (size_t at = ts.size() / 4 / 188 * 188; at + 188 <= ts.size(); at += 188) {
        const int pid = ((ts[at + 1] & 0x1F) << 8) | ts[at + 2];
        if (pid == 0x100 && !(ts[at + 1] & 0x40)) {
            // Removing the whole packet keeps the rest aligned to 188 bytes, so the state sees a
            // gap in the continuity counter and not a loss of sync.
            ts.erase(ts.begin() + long(at), ts.begin() + long(at + 188));
            dropped = at;
            break;
        }
    }
    // Zero also means that no suitable packet was found, in which case the stream would be
    // unchanged.
    ASSERT_GT(dropped, 0u);
    TSFixture f;
    f.feed(ts);
    EXPECT_NE(log.text().find("Continuity loss of video stream in MPEG2TS stream detected"), std::string::npos);
    int marked = 0;
    for (const auto& d : f.out)
        marked += d.discontinuity && d.index == 0;
    // Exactly one video unit carries the mark, however many units were lost before it.
    EXPECT_EQ(marked, 1);
    // Waiting for the next IDR picture (-g 25) drops the rest of the first GOP.
    EXPECT_LT(int(f.count(STREAM_TYPE_VIDEO)), readCount(kStreams + "/av.ts.v.count") - 2);
}

TEST(RTSPMPEG2TSTest, aPCRDiscontinuityRestartsTiming)
{
    LogCapture log(svg::loggerName(svg::MEDIA_RTSP));
    std::vector<uint8_t> ts = readFile(kStreams + "/av.ts");
    int seen = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const bool adaptation = ts[at + 3] & 0x20;
        // The order of these tests matters: the flags byte exists only when the adaptation field
        // has a length above 0, and `seen` must go up only for packets that do carry a PCR.
        if (adaptation && ts[at + 4] > 0 && (ts[at + 5] & 0x10) && ++seen == 20) {
            ts[at + 5] |= 0x80; // discontinuity_indicator on the 20th PCR
            break;
        }
    }
    ASSERT_EQ(seen, 20);
    TSFixture f;
    f.feed(ts);
    EXPECT_NE(log.text().find("MPEG2TS Discontinuity PCR received on pid 256"), std::string::npos);
}

TEST(RTSPMPEG2TSTest, aNewPATVersionEndsTheSource)
{
    TSFixture f;
    const std::vector<uint8_t> ts = readFile(kStreams + "/av.ts");
    // Half of the file, cut at a packet boundary, is enough to have the source running. The rest
    // is not fed, so the tables below are the last thing the state sees.
    f.feed(std::vector<uint8_t>(ts.begin(), ts.begin() + long(ts.size() / 2 / 188 * 188)));
    ASSERT_EQ(f.source.state(), 1);
    f.feed(patPacket(0, 15), 188); // the same version: nothing changes
    EXPECT_EQ(f.source.state(), 1);
    // The counter goes from 15 to 0, its normal wrap at four bits, so the version is what differs
    // here.
    f.feed(patPacket(1, 0), 188);
    EXPECT_EQ(f.source.state(), 4);
    EXPECT_EQ(f.state.videoPID(), 0);
    EXPECT_EQ(f.state.audioPID(), 0);
    const svg::Packet* p = nullptr;
    bool lost = false;
    // Once the source has ended, asking for a packet returns the source's state, 4, instead of a
    // packet.
    EXPECT_EQ(f.source.getNextPacket(0, p, lost), 4);
}

TEST(RTSPMPEG2TSTest, corruptPacketReportsStopAfterAThousand)
{
    LogCapture log(svg::loggerName(svg::MEDIA_RTSP));
    TSFixture f;
    // Zeros contain no 0x47 sync byte. Fed as 1001 frames of one packet size, they go one past the
    // limit: 1000 reports and a single notice are expected.
    std::vector<uint8_t> junk(188 * 1001, 0x00);
    f.feed(junk, 188);
    int reports = 0, suppressed = 0;
    for (const auto& line : log.lines()) {
        reports += line.find("Corrupted MPEG2TS packet received") != std::string::npos;
        suppressed += line.find("Too many corrupted MPEG2TS packets received, reporting supressed.") != std::string::npos;
    }
    EXPECT_EQ(reports, 1000);
    EXPECT_EQ(suppressed, 1);
}

// A preference is a language, optionally followed by a dash and a codec, with * for no particular
// language. A # and a number ask for an audio track, counted from 1.
struct AudioChoice {
    const char* preference;
    int expectedIndex; // ffprobe's stream index of the chosen audio
};

class RTSPMPEG2TSAudioTest : public ::testing::TestWithParam<AudioChoice> {};

// langs.ts: stream 1 AC-3 in English, stream 2 AAC in French.
TEST_P(RTSPMPEG2TSAudioTest, scoresAudioByLanguageCodecAndTrack)
{
    const std::map<int, int> pids = readPids(kStreams + "/langs.ts.pids");
    ASSERT_EQ(pids.size(), 3u);
    TSFixture f(GetParam().preference);
    f.feed(readFile(kStreams + "/langs.ts"));
    EXPECT_EQ(f.state.audioPID(), pids.at(GetParam().expectedIndex));
}

// The cases rank the criteria: "fra-ac3" still picks the French AAC stream, so language outweighs
// codec, while "*-aac" lets the codec decide. "deu" matches neither stream and ends at the first
// audio, just as no preference does.
INSTANTIATE_TEST_SUITE_P(Preferences, RTSPMPEG2TSAudioTest,
                         ::testing::Values(AudioChoice{"", 1}, AudioChoice{"fra", 2}, AudioChoice{"fra-ac3", 2},
                                           AudioChoice{"eng", 1}, AudioChoice{"#1", 1}, AudioChoice{"#2", 2},
                                           AudioChoice{"*-aac", 2}, AudioChoice{"deu", 1}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique and not empty: "fra-ac3" becomes
                             // "fra_ac3", "#1" becomes "_1" and the empty preference "none".
                             std::string n;
                             for (char c : std::string(info.param.preference))
                                 n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n.empty() ? std::string("none") : n;
                         });

TEST(RTSPMPEG2TSTest, aRequestedAudioPIDWins)
{
    const std::map<int, int> pids = readPids(kStreams + "/langs.ts.pids");
    // On its own "fra" selects index 2, so ending up with the PID of index 1 shows that the
    // request decided.
    TSFixture f("fra", pids.at(1));
    f.feed(readFile(kStreams + "/langs.ts"));
    EXPECT_EQ(f.state.audioPID(), pids.at(1)); // 9 beats the language's 5
}

struct ParseAudioCase {
    const char* text;
    const char* language;
    QOVCodecType codec;
    uint32_t track;
};

TEST(RTSPMPEG2TSTest, parsesTheAudioPreference)
{
    // Surrounding spaces are dropped and case is ignored. An unknown codec leaves the language in
    // force. A track number must be all digits and fit 32 bits: 4294967295 is accepted, while one
    // more, "#1x" or a bare "#" gives track 0. The text with # is kept as the language either way.
    const ParseAudioCase cases[] = {
        {"fra", "fra", QOV_CODEC_UNKNOWN, 0},   {" FRA-AC3 ", "fra", QOV_CODEC_AC3, 0},
        {"*-aac", "", QOV_CODEC_AAC, 0},        {"eng-Opus", "eng", QOV_CODEC_OPUS, 0},
        {"eng-xyz", "eng", QOV_CODEC_UNKNOWN, 0}, {"#2", "#2", QOV_CODEC_UNKNOWN, 2},
        {"#", "#", QOV_CODEC_UNKNOWN, 0},       {"#1x", "#1x", QOV_CODEC_UNKNOWN, 0},
        {"#4294967295", "#4294967295", QOV_CODEC_UNKNOWN, 4294967295u},
        {"#4294967296", "#4294967296", QOV_CODEC_UNKNOWN, 0},
    };
    for (const auto& c : cases) {
        TSFixture f;
        f.state.parseAudio(c.text);
        EXPECT_EQ(f.state.audioLanguage(), c.language) << c.text;
        EXPECT_EQ(f.state.requestedAudioCodec(), c.codec) << c.text;
        EXPECT_EQ(f.state.requestedAudioTrack(), c.track) << c.text;
    }
}

TEST(RTSPMPEG2TSTest, readsSelectionsFromTheSessionDescription)
{
    RTSPSource2 source(nullptr, std::string());
    // The program number is set once before the media line and once after it, so a parser that
    // read too far would return 9. The audio preference comes from the subsession's own lines
    // instead.
    const std::string sdp = "v=0\r\na=program:7\r\na=videoPID:300\r\na=audioPid:x\r\nm=video 5004 UDP 33\r\n"
                            "a=program:9\r\n";
    RTSPSource2::Subsession s = udpSubsession();
    s.sdpLines = "m=video 5004 UDP 33\r\na=audio:fra-ac3\r\n";
    TSState state(&source, s, sdp, -1, -1, -1, -1, "", "");
    EXPECT_EQ(state.requestedProgram(), 7); // the session part stops at the media line
    EXPECT_EQ(state.audioLanguage(), "fra");
    EXPECT_EQ(state.requestedAudioCodec(), QOV_CODEC_AC3);
    // Constructor arguments win over both descriptions: 3 over the 7 of the session, "eng" over
    // "fra-ac3". The codec goes with the replaced preference, not checked here.
    TSState overridden(&source, s, sdp, 3, -1, -1, -1, "eng", "");
    EXPECT_EQ(overridden.requestedProgram(), 3);
    EXPECT_EQ(overridden.audioLanguage(), "eng");
}

} // namespace

namespace {

// A hand-built program: MP3 audio on 0x101 (also the PCR), subtitles on 0x102 with a DVB
// subtitling or teletext descriptor, one PCR, one audio PES and then the subtitle PES packets.
class SubtitleProgram {
public:
    explicit SubtitleProgram(bool teletext)
    {
        add(patPacket(0, 0));
        // Tag, length, then the language the tests ask for, "deu" or "fra". The second byte must
        // match the bytes after it, 5 for teletext and 8 for DVB subtitling.
        std::vector<uint8_t> desc = teletext ? std::vector<uint8_t>{0x56, 5, 'd', 'e', 'u', 0x10, 0x88}
                                             : std::vector<uint8_t>{0x59, 8, 'f', 'r', 'a', 0x10, 0, 1, 0, 1};
        std::vector<uint8_t> s = {0x02, 0xB0, 0x00, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x01, 0xF0, 0x00,
                                  0x03, 0xE1, 0x01, 0xF0, 0x00, 0x06, 0xE1, 0x02, 0xF0, uint8_t(desc.size())};
        s.insert(s.end(), desc.begin(), desc.end());
        // The length leaves out the first three bytes and includes the CRC still to come: with the
        // DVB descriptor the section has 32 bytes, giving 33. It has to be set before withCRC
        // runs.
        s[2] = uint8_t(s.size() - 3 + 4);
        std::vector<uint8_t> payload = {0x00};
        const auto sec = withCRC(s);
        payload.insert(payload.end(), sec.begin(), sec.end());
        add(tsPacket(0x1000, true, 0, payload));
        // The PCR: 1 s.
        std::vector<uint8_t> pcr(188, 0xFF);
        // An adaptation field of 183 bytes fills the packet and leaves no payload. Such a packet
        // does not advance the continuity counter, so the audio on the same PID can start at 0.
        pcr[0] = 0x47, pcr[1] = 0x01, pcr[2] = 0x01, pcr[3] = 0x20, pcr[4] = 183, pcr[5] = 0x10;
        const uint64_t base = 90000;
        // The 33-bit clock base counts at 90 kHz, so 90000 is one second. Its top 32 bits fill
        // bytes 6 to 9, here 0, 0, 0xAF and 0xC8, and the lowest bit goes to the top of byte 10.
        pcr[6] = uint8_t(base >> 25), pcr[7] = uint8_t(base >> 17), pcr[8] = uint8_t(base >> 9),
        pcr[9] = uint8_t(base >> 1), pcr[10] = uint8_t((base & 1) << 7 | 0x7E), pcr[11] = 0;
        m_ts.insert(m_ts.end(), pcr.begin(), pcr.end());
        // Audio: the first frames of the MP3 stream in one PES.
        const std::vector<uint8_t> mp3 = readFile(kStreams + "/audio.mp3");
        pes(0x101, 0xC0, std::vector<uint8_t>(mp3.begin(), mp3.begin() + std::min<size_t>(mp3.size(), 3000)), 99000,
            true, m_audioCC);
    }
    // One subtitle PES (`bounded` false: PES length 0).
    void subtitle(const std::vector<uint8_t>& data, bool bounded = true)
    {
        pes(0x102, 0xBD, data, 99000, bounded, m_subtitleCC);
    }
    const std::vector<uint8_t>& ts() const { return m_ts; }

private:
    void add(const std::vector<uint8_t>& p) { m_ts.insert(m_ts.end(), p.begin(), p.end()); }
    void pes(uint16_t pid, uint8_t id, const std::vector<uint8_t>& data, uint64_t pts, bool bounded, uint8_t& cc)
    {
        // Start code, stream id, two length bytes filled in below, then flags announcing a PTS
        // alone, held in five header bytes.
        std::vector<uint8_t> p = {0, 0, 1, id, 0, 0, 0x80, 0x80, 5};
        // The 33 bits of the PTS are split 3, 15 and 15, each group closed by a marker bit that
        // must be 1. For 99000, which is 1.1 s, the five bytes are 0x21, 0x00, 0x07, 0x05 and
        // 0x71.
        p.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
        p.push_back(uint8_t(pts >> 22));
        p.push_back(uint8_t(0x01 | ((pts >> 14) & 0xFE)));
        p.push_back(uint8_t(pts >> 7));
        p.push_back(uint8_t(0x01 | ((pts << 1) & 0xFE)));
        p.insert(p.end(), data.begin(), data.end());
        // Counts what follows the first six bytes, so 46 bytes of data give 54. It has 16 bits:
        // larger data would not fit a bounded packet.
        const size_t length = bounded ? p.size() - 6 : 0;
        p[4] = uint8_t(length >> 8), p[5] = uint8_t(length);
        // The first packet alone carries the unit start flag, and a short last piece is stuffed by
        // tsPacket. A PES of 3014 bytes makes 17 packets, the last with 70 bytes.
        for (size_t at = 0; at < p.size(); at += 184)
            add(tsPacket(pid, at == 0, cc++, std::vector<uint8_t>(p.begin() + long(at),
                                                                  p.begin() + long(std::min(p.size(), at + 184)))));
    }

    std::vector<uint8_t> m_ts;
    // Passed to pes() by reference so that counting continues from one PES to the next. Restarting
    // it would look like packet loss to the state.
    uint8_t m_audioCC = 0, m_subtitleCC = 0;
};

std::vector<uint32_t> subtitleSizes(const TSFixture& f)
{
    std::vector<uint32_t> sizes;
    for (const auto& d : f.out)
        if (f.source.streams[size_t(d.index)]->info->type == STREAM_TYPE_SUBTITLE)
            sizes.push_back(d.size);
    return sizes;
}

// `delivered` lists the sizes expected from this packet alone, and `reported` tells whether the
// log must call it corrupted.
struct DVBCase {
    const char* name;
    std::vector<uint8_t> data;
    bool bounded;
    std::vector<uint32_t> delivered;
    bool reported;
};

class RTSPMPEG2TSDVBTest : public ::testing::TestWithParam<DVBCase> {};

TEST_P(RTSPMPEG2TSDVBTest, checksDVBSubtitlePackets)
{
    const DVBCase& c = GetParam();
    LogCapture log(svg::loggerName(svg::MEDIA_RTSP));
    SubtitleProgram program(false);
    program.subtitle(c.data, c.bounded);
    // Shows that a rejected packet does not harm the next one. The delivered size leaves out the
    // two leading bytes and the 0xFF at the end, so these four bytes count as 1.
    program.subtitle({0x20, 0x00, 0x0F, 0xFF}); // a good one after it: one byte of segment data
    TSFixture f("", -1, "fra");
    f.feed(program.ts(), 188);
    ASSERT_EQ(f.state.subtitlesPID(), 0x102);
    ASSERT_TRUE(f.state.subtitlesInfo());
    EXPECT_EQ(f.state.subtitlesInfo()->codec, QOV_CODEC_SUB_RLEDVB);
    // The program has no video, so audio is stream 0 and the subtitles on PID 0x102, decimal 258,
    // are stream 1.
    EXPECT_EQ(f.state.name(1), "UDP/MP2T:5004:258");
    std::vector<uint32_t> expected = c.delivered;
    expected.push_back(1);
    EXPECT_EQ(subtitleSizes(f), expected);
    EXPECT_EQ(log.text().find("PID 258: Corrupted PES packet received.") != std::string::npos, c.reported);
}

INSTANTIATE_TEST_SUITE_P(
    PES, RTSPMPEG2TSDVBTest,
    ::testing::Values(DVBCase{"emptyAndWellFormed", {0x20, 0x00, 0xFF}, true, {0}, false},
                      DVBCase{"segments", {0x20, 0x00, 0x0F, 0x10, 0x00, 0xFF}, true, {3}, false},
                      DVBCase{"noEndMarker", {0x20, 0x00, 0x0F, 0x01}, true, {}, true},
                      DVBCase{"wrongIdentifier", {0x21, 0x00, 0xFF}, true, {}, true},
                      // Without a length the packet could grow for ever: dropped, not collected.
                      DVBCase{"unbounded", {0x20, 0x00, 0xFF}, false, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RTSPMPEG2TSTest, teletextIsDeliveredWhole)
{
    SubtitleProgram program(true);
    // Unlike DVB subtitles, teletext data loses no bytes on the way: 46 go in and 46 must come
    // out.
    program.subtitle(std::vector<uint8_t>(46, 0x10));
    TSFixture f("", -1, "deu");
    f.feed(program.ts(), 188);
    ASSERT_TRUE(f.state.subtitlesInfo());
    EXPECT_EQ(f.state.subtitlesInfo()->codec, QOV_CODEC_SUB_TELETEXT);
    EXPECT_EQ(f.state.subtitlesInfo()->isBitmap, 1u);
    EXPECT_EQ(subtitleSizes(f), (std::vector<uint32_t>{46}));
}

// An access unit is due its distance from the program clock after that clock's packet arrived,
// however late the unit itself comes: the sender's lead between the two is the stream's own
// playout delay (0.7 s from ffmpeg's muxer), and the source adds none of its own. The program
// above: its clock reads 1 s in its third packet, its audio says 1.1 s.
struct LateUnit {
    const char* name;
    int64_t lateUs; // the audio's first packet arrives this long after the clock's
};

class RTSPMPEG2TSWallClockTest : public ::testing::TestWithParam<LateUnit> {};

TEST_P(RTSPMPEG2TSWallClockTest, aUnitIsDueItsDistanceFromTheClockAfterTheClockArrived)
{
    SubtitleProgram program(false);
    const std::vector<uint8_t>& ts = program.ts();
    TSFixture f;
    constexpr size_t kClockPacket = 2; // the association table, the map, then the clock
    // Done by hand because feed() spaces all frames evenly. Packets up to the clock come 1 ms
    // apart, and the audio then starts lateUs after the clock: with 50000 the fourth packet
    // arrives at kWall + 52000 µs.
    for (size_t at = 0, n = 0; at + 188 <= ts.size(); at += 188, ++n) {
        std::memcpy(f.state.buffer(), ts.data() + at, 188);
        const int64_t us = n <= kClockPacket ? kWall + int64_t(n) * 1000
                                             : kWall + int64_t(kClockPacket) * 1000 + GetParam().lateUs +
                                                   int64_t(n - kClockPacket - 1) * 1000;
        f.state.afterGetting(188, 0, us, 0, 0);
        f.drain();
    }
    ASSERT_EQ(f.state.audioPID(), 0x101);
    ASSERT_FALSE(f.out.empty());
    const int64_t clockArrivedNs = (kWall + int64_t(kClockPacket) * 1000) * 1000;
    // The audio's 99000 less the clock's 90000 is 9000 ticks of 90 kHz, or 100 ms, written here in
    // nanoseconds. The lateness is left out on purpose, as the result must be the same for all
    // cases.
    EXPECT_EQ(f.out.front().pts, clockArrivedNs + 100000000);
}

// The unit is due 100 ms after the clock, so the first two cases arrive ahead of that time and the
// other two after it.
INSTANTIATE_TEST_SUITE_P(Arrivals, RTSPMPEG2TSWallClockTest,
                         ::testing::Values(LateUnit{"rightAfterTheClock", 1000}, LateUnit{"beforeItsTime", 50000},
                                           LateUnit{"pastItsTime", 400000}, LateUnit{"secondsLate", 2000000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RTSPMPEG2TSTest, noSubtitlesUnlessAsked)
{
    SubtitleProgram program(false);
    // The stream does hold a well-formed subtitle packet, so its absence from the result comes
    // from the empty preference and not from missing data.
    program.subtitle({0x20, 0x00, 0xFF});
    TSFixture f;
    f.feed(program.ts(), 188);
    EXPECT_EQ(f.state.subtitlesPID(), 0);
    EXPECT_EQ(f.state.audioPID(), 0x101);
    EXPECT_EQ(f.state.name(1), ""); // audio only
}

} // namespace
