// The AAC, AC-3, DTS, Opus and WMA parsers on streams ffmpeg made (tests/make-streams.sh): each frame
// framed as the parser reads it, the description and the summed packet durations beside
// ffprobe's.
#include "device/svglib/bitstream/AACBitstreamParser.h"
#include "device/svglib/bitstream/AC3BitstreamParser.h"
#include "device/svglib/bitstream/OpusBitstreamParser.h"
#include "device/svglib/bitstream/WMABitstreamParser.h"
#include "device/svglib/bitstream/tests/FFmpegTrace.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/SharedPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

namespace {

using namespace ffmpegtest;

// What one pass over a file yields: the frames the parser accepted, the sum of their durations,
// and its final description. The pointer is null if the parser returns no audio description.
struct AudioRun {
    size_t frames = 0;
    int64_t durationNs = 0;
    std::shared_ptr<svg::AudioStreamInfo> info;
};

// Frames of an ADTS or LOAS file, each given to the parser alone.
AudioRun runFramed(svg::BitstreamParser& p, const std::vector<uint8_t>& bytes, bool latm)
{
    AudioRun r;
    // Three bytes are the least that hold a LOAS length; a shorter tail ends the run.
    for (size_t at = 0; at + 3 <= bytes.size();) {
        size_t n;
        if (latm) {
            // The LOAS length has 13 bits, five from the second byte and eight from the third, and
            // leaves out the three header bytes. With 0xE1 0x20 it is 0x120 = 288, so the frame
            // takes 291 bytes.
            n = 3 + (((bytes[at + 1] & 0x1Fu) << 8) | bytes[at + 2]);
        } else {
            svg::adts_frame_header h;
            if (!svg::parse_adts_frame_header(bytes.data() + at, unsigned(bytes.size() - at), h))
                break;
            n = h.frame_length;
        }
        // A frame cut off by the end of the file is passed with the bytes that exist, so the
        // parser is never told of more than the buffer holds.
        n = std::min(n, bytes.size() - at);
        bool changed = false, picture = false;
        // A refused frame ends the run without being counted, and the caller then sees it as a
        // frame count below ffprobe's.
        if (p.ingest(bytes.data() + at, unsigned(n), false, changed, picture) == 0 || !picture)
            break;
        svg::ConstPacket packet(nullptr, 0);
        bool restart = false;
        // The duration belongs to the frame just ingested, so this call has to follow ingest
        // within the same round.
        p.getPictureInfo(packet, restart);
        r.durationNs += packet.duration.count();
        ++r.frames;
        at += n;
    }
    r.info = std::dynamic_pointer_cast<svg::AudioStreamInfo>(p.getStreamInfo("", nullptr, true));
    return r;
}

class AACStreamTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AACStreamTest, framesDurationsAndDescriptionMatchFfprobe)
{
    const std::string name = GetParam();
    // The file name alone selects both the way frames are cut and the parser class, so a new LATM
    // sample needs ".latm" in its name.
    const bool latm = name.find(".latm") != std::string::npos;
    const std::vector<uint8_t> bytes = readBytes(name);
    ASSERT_FALSE(bytes.empty()) << name;
    JSON::Ptr probe = readJson(name + ".json");
    ASSERT_TRUE(probe);
    std::unique_ptr<svg::BitstreamParser> p;
    if (latm)
        p = std::make_unique<svg::LATMAACBitstreamParser>(nullptr, 0);
    else
        p = std::make_unique<svg::ADTSBitstreamParser>();
    const AudioRun r = runFramed(*p, bytes, latm);
    const JSON* packets = probe->get("packets");
    ASSERT_TRUE(packets);
    EXPECT_EQ(r.frames, packets->size()) << name;
    const JSON* st = probe->get("streams")->at(0);
    ASSERT_TRUE(r.info);
    EXPECT_EQ(long(r.info->sampleRate), number(st->get("sample_rate")));
    EXPECT_EQ(long(r.info->channels), number(st->get("channels")));
    const std::string layout = text(st->get("channel_layout"));
    // Each mask has one bit per channel: two for stereo, six for 5.1, and the front centre bit for
    // mono. An unlisted layout gives 0.
    const uint64_t mask = layout == "stereo" ? 0x3 : layout == "5.1" ? 0x3F : layout == "mono" ? 0x4 : 0;
    EXPECT_EQ(r.info->channelMask, mask) << layout;
    const std::string profile = text(st->get("profile"));
    // These are the MPEG-4 audio object type numbers; a profile name not listed gives -1.
    EXPECT_EQ(r.info->profile, profile == "LC" ? 2 : profile == "LTP" ? 4 : profile == "Main" ? 1 : -1) << profile;
    // Summed durations: the exact time of the frames after the first, within a nanosecond per
    // frame of ffprobe's 1024-sample packets.
    const int64_t exact = int64_t(r.frames) * 1024 * 1000000000LL / r.info->sampleRate;
    // The tolerance covers the sum, not each frame, so the parser has to carry the remainder over.
    // At 44100 Hz a frame lasts 23219954.65 ns; dropping the fraction each time would already be 3
    // ns short after five frames.
    EXPECT_NEAR(double(r.durationNs), double(exact), 2.0) << name;
}

INSTANTIATE_TEST_SUITE_P(Files, AACStreamTest, ::testing::Values("aac.adts", "aac-ltp.adts", "aac.latm", "aac51.adts"),
                         [](const auto& info) {
                             std::string n = info.param;
                             // GoogleTest accepts letters, digits and underscores in parameter
                             // names, so "aac-ltp.adts" becomes "aac_ltp_adts". Names have to stay
                             // distinct after this replacement.
                             std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return n;
                         });

// ffprobe's channel_layout names as masks.
uint64_t layoutMask(const std::string& layout)
{
    if (layout == "stereo")
        return 0x3;
    // The side pair uses bits 9 and 10 where plain 5.1 uses the back pair, bits 4 and 5; the four
    // front and low-frequency bits are the same.
    if (layout == "5.1(side)")
        return 0x60F;
    if (layout == "5.1")
        return 0x3F;
    if (layout == "mono")
        return 0x4;
    return 0;
}

// The file's frames, each cut by its own header's frame size.
template <class Parser, class Header> AudioRun runSyncFrames(Parser& p, const std::vector<uint8_t>& bytes, Header parse)
{
    AudioRun r;
    // The header callback gets at least 16 bytes each time; a shorter tail is left out of the
    // count.
    for (size_t at = 0; at + 16 <= bytes.size();) {
        // The callback returns 0 for a header it cannot parse, which ends the loop; stepping by 0
        // would repeat the same position forever.
        const uint32_t size = parse(bytes.data() + at, unsigned(bytes.size() - at));
        if (size == 0)
            break;
        const unsigned n = unsigned(std::min<size_t>(size, bytes.size() - at));
        bool changed = false, picture = false;
        if (p.ingest(bytes.data() + at, n, false, changed, picture) == 0 || !picture)
            break;
        svg::ConstPacket packet(nullptr, 0);
        bool restart = false;
        p.getPictureInfo(packet, restart);
        r.durationNs += packet.duration.count();
        ++r.frames;
        // The step comes from the header, not from what ingest returned, so the framing does not
        // depend on the parser under test.
        at += n;
    }
    r.info = std::dynamic_pointer_cast<svg::AudioStreamInfo>(p.getStreamInfo("", nullptr, true));
    return r;
}

// The ASSERT inside returns from this helper alone, and the calling test goes on with its next
// file or form. The sample count per frame is the caller's knowledge of the codec and is used just
// for the duration.
void expectLikeFfprobe(const AudioRun& r, const std::string& name, unsigned samplesPerFrame)
{
    JSON::Ptr probe = readJson(name + ".json");
    ASSERT_TRUE(probe && r.info) << name;
    const JSON* st = probe->get("streams")->at(0);
    EXPECT_EQ(r.frames, probe->get("packets")->size()) << name;
    EXPECT_EQ(long(r.info->sampleRate), number(st->get("sample_rate"))) << name;
    EXPECT_EQ(long(r.info->channels), number(st->get("channels"))) << name;
    EXPECT_EQ(r.info->channelMask, layoutMask(text(st->get("channel_layout")))) << name;
    // The bit rate is compared when ffprobe gives one and passed over otherwise.
    if (const JSON* rate = st->get("bit_rate")) {
        EXPECT_EQ(long(r.info->bitRate), number(rate)) << name;
    }
    // Multiplying before the one division keeps the result exact to the nanosecond; with 1536
    // samples the product fits 64 bits up to about six million frames.
    const int64_t exact = int64_t(r.frames) * samplesPerFrame * 1000000000LL / r.info->sampleRate;
    EXPECT_NEAR(double(r.durationNs), double(exact), 2.0) << name;
}

TEST(AC3DTSStreamTest, ac3AndEac3FramesMatchFfprobe)
{
    for (const char* name : {"audio.ac3", "audio.eac3"}) {
        svg::AC3BitstreamParser p;
        const AudioRun r = runSyncFrames(p, readBytes(name), [](const uint8_t* d, unsigned n) {
            svg::ac3_frame_header h;
            return svg::parse_ac3_frame_header(d, n, h) ? h.frameSize : 0u;
        });
        // One parser class serves both formats, so the codec has to come from the stream itself.
        EXPECT_EQ(r.info->codec, std::string(name) == "audio.ac3" ? QOV_CODEC_AC3 : QOV_CODEC_EAC3);
        expectLikeFfprobe(r, name, 1536);
    }
}

// The DTS file as written, and in the little-endian and 14-bit forms made from it (each frame
// repacked on its own, its last word padded).
std::vector<uint8_t> dtsForm(const std::vector<uint8_t>& big, bool little, bool fourteen)
{
    std::vector<uint8_t> out;
    if (fourteen) {
        // Each frame starts on a fresh 14-bit word, so its sync pattern stays aligned. That needs
        // the frame limits, which are read from the original headers before repacking.
        for (size_t at = 0; at + 16 <= big.size();) {
            svg::dts_frame_header h;
            if (!svg::parse_dts_frame_header(big.data() + at, unsigned(big.size() - at), h))
                break;
            const size_t end = std::min(big.size(), at + h.frameSize);
            // The low `bits` bits of acc are still to be written. Older bits stay above them and
            // are masked off on output, so acc is never cleared within a frame.
            uint64_t acc = 0;
            unsigned bits = 0;
            const auto word = [&](uint16_t w) {
                // A 14-bit word is stored sign-extended: bit 13 is copied into the top two bits.
                // The sync 7FFE8001 thus starts as 0x1FFF, unchanged, and then 0x2800, which
                // becomes 0xE800.
                if (w & 0x2000)
                    w |= 0xC000;
                out.push_back(uint8_t(w >> 8));
                out.push_back(uint8_t(w));
            };
            for (size_t i = at; i < end; ++i) {
                acc = (acc << 8) | big[i];
                bits += 8;
                // At most 13 bits wait here before a byte is added, so one byte completes at most
                // one word.
                while (bits >= 14) {
                    word(static_cast<uint16_t>((acc >> (bits - 14)) & 0x3FFF));
                    bits -= 14;
                }
            }
            // The rest is moved to the top of a last word and filled with zeros. A 512-byte frame
            // has 4096 bits: 292 words take 4088, and the remaining 8 are shifted left by 6.
            if (bits > 0)
                word(static_cast<uint16_t>((acc << (14 - bits)) & 0x3FFF));
            at = end;
        }
    } else {
        out = big;
    }
    // Swapping comes last so that it works on finished 16-bit words in both widths; an odd last
    // byte stays in place.
    if (little)
        for (size_t i = 0; i + 1 < out.size(); i += 2)
            std::swap(out[i], out[i + 1]);
    return out;
}

TEST(AC3DTSStreamTest, dtsFramesInEveryFormMatchFfprobe)
{
    const std::vector<uint8_t> big = readBytes("audio.dts");
    ASSERT_FALSE(big.empty());
    for (auto [little, fourteen] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        const std::vector<uint8_t> bytes = dtsForm(big, little, fourteen);
        svg::DTSBitstreamParser p;
        // The frame size has to be in bytes of the form being read, since the loop steps by it: a
        // 512-byte frame takes 293 words, or 586 bytes, in 14-bit form.
        const AudioRun r = runSyncFrames(p, bytes, [](const uint8_t* d, unsigned n) {
            svg::dts_frame_header h;
            return svg::parse_dts_frame_header(d, n, h) ? h.frameSize : 0u;
        });
        // From here to the end of the round, failures name the form, as all four are compared with
        // the same probe file.
        SCOPED_TRACE(std::string(little ? "little-endian " : "big-endian ") + (fourteen ? "14-bit" : "16-bit"));
        EXPECT_EQ(r.info->codec, QOV_CODEC_DTS);
        expectLikeFfprobe(r, "audio.dts", 512);
    }
}

// ffprobe's hex dump of a packet ("00000000: fcfe 17b4 ...  ascii").
std::vector<uint8_t> packetBytes(const std::string& dump)
{
    std::vector<uint8_t> out;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines without an offset column, such as an empty first line, carry no bytes.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        // The hex column ends at the first double space. It has to be cut there because the ASCII
        // column behind it can contain characters that look like hex digits. Without a double
        // space the count exceeds the line and substr stops at its end.
        const std::string hex = line.substr(colon + 2, line.find("  ", colon + 2) - colon - 2);
        std::string digits;
        for (char c : hex)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                digits += c;
        // Digits are taken in pairs, so "fcfe" gives FC and FE; a single digit left over is
        // dropped.
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

TEST(OpusStreamTest, packetsAndLayoutMatchFfprobe)
{
    for (auto [name, channels, mask, packetMs] :
         {std::tuple{"audio.opus", 6u, uint64_t(0x3F), 20}, std::tuple{"audio120.opus", 2u, uint64_t(0x3), 120}}) {
        JSON::Ptr probe = readJson(std::string(name) + ".json");
        ASSERT_TRUE(probe) << name;
        // OpusHead as the Ogg stream carries it: version 1, the channel count, family 1 for 5.1.
        std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, uint8_t(channels), 0x38, 1, 0x80, 0xBB,
                                     0, 0, 0, 0, uint8_t(channels > 2 ? 1 : 0)};
        // Mapping family 1 needs a table: four streams, two of them coupled, then the decoded
        // channel for each of the six outputs. Two pairs and two single channels make the six.
        if (channels > 2)
            head.insert(head.end(), {4, 2, 0, 4, 1, 2, 3, 5});
        svg::OpusBitstreamParser p(head.data(), unsigned(head.size()));
        int64_t total = 0;
        size_t packets = 0;
        const JSON* list = probe->get("packets");
        for (size_t i = 0; i < list->size(); ++i) {
            // The packets come from the hex dumps in the probe file, so the test needs no Ogg
            // reader.
            const std::vector<uint8_t> b = packetBytes(text(list->at(i)->get("data")));
            bool changed = false, picture = false;
            ASSERT_EQ(p.ingest(b.data(), unsigned(b.size()), i == 0, changed, picture), b.size()) << name << " " << i;
            svg::ConstPacket packet(nullptr, 0);
            bool restart = false;
            p.getPictureInfo(packet, restart);
            // The container trims the last packet to the stream's end; the packet itself is whole.
            const int64_t want = number(list->at(i)->get("duration")) * 1000000000LL / 48000;
            // Opus durations count at 48 kHz, and 960 ticks are exactly 20000000 ns, so the
            // packets before the last are compared without tolerance.
            if (i + 1 < list->size()) {
                EXPECT_EQ(packet.duration.count(), want) << name << " " << i;
            } else {
                EXPECT_GE(packet.duration.count(), want) << name;
            }
            total += packet.duration.count();
            ++packets;
        }
        // Guards against a nearly empty probe list, with which the loop would check next to
        // nothing.
        EXPECT_GT(packets, 10u);
        auto info = std::dynamic_pointer_cast<svg::AudioStreamInfo>(p.getStreamInfo("", nullptr, true));
        EXPECT_EQ(info->channels, channels);
        EXPECT_EQ(info->channelMask, mask);
        // At 48 samples per millisecond this expects 960 for the 20 ms file and 5760 for the 120
        // ms file, as left by the last packet.
        EXPECT_EQ(p.packetSamples, unsigned(48 * packetMs));
        const JSON* st = probe->get("streams")->at(0);
        EXPECT_EQ(long(info->channels), number(st->get("channels")));
        EXPECT_EQ(info->channelMask, layoutMask(text(st->get("channel_layout"))));
    }
}

TEST(WMAStreamTest, asfPacketsMatchFfprobe)
{
    JSON::Ptr probe = readJson("audio.asf.json");
    ASSERT_TRUE(probe);
    const JSON* st = probe->get("streams")->at(0);
    const JSON* list = probe->get("packets");
    // The first packet's size is used below as the block size, so the list has to be known
    // non-empty before that.
    ASSERT_TRUE(st && list && list->size() > 10);
    // WAVEFORMATEX from ffprobe's fields (the packet size is the block size), then the codec's
    // extra data.
    const std::vector<uint8_t> extra = packetBytes(text(st->get("extradata")));
    const uint32_t rate = uint32_t(number(st->get("sample_rate")));
    const uint32_t channels = uint32_t(number(st->get("channels")));
    const uint32_t bytesPerSecond = uint32_t(number(st->get("bit_rate")) / 8);
    const uint32_t block = uint32_t(number(list->at(0)->get("size")));
    // Fields are little-endian, beginning with format tag 0x0161. Some high bytes are written as
    // fixed zeros, so the layout holds for a byte rate below 2^24, a block size below 65536 and
    // fewer than 256 bytes of extra data.
    std::vector<uint8_t> wf = {0x61, 0x01, uint8_t(channels), 0, uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16),
                               uint8_t(rate >> 24), uint8_t(bytesPerSecond), uint8_t(bytesPerSecond >> 8),
                               uint8_t(bytesPerSecond >> 16), 0, uint8_t(block), uint8_t(block >> 8), 0, 0,
                               uint8_t(extra.size()), 0};
    // The extra data follows the 18-byte header directly, and the header's last field already
    // states its length.
    wf.insert(wf.end(), extra.begin(), extra.end());
    svg::WMABitstreamParser p(wf.data(), unsigned(wf.size()));
    // The constructor reports a refused header through this flag, so it is checked before the
    // first packet goes in.
    ASSERT_TRUE(p.valid);
    int64_t total = 0;
    for (size_t i = 0; i < list->size(); ++i) {
        const std::vector<uint8_t> b = packetBytes(text(list->at(i)->get("data")));
        bool changed = false, picture = false;
        ASSERT_EQ(p.ingest(b.data(), unsigned(b.size()), false, changed, picture), b.size());
        svg::ConstPacket packet(nullptr, 0);
        bool restart = false;
        p.getPictureInfo(packet, restart);
        // ASF times are whole milliseconds.
        EXPECT_NEAR(double(packet.duration.count()) / 1e6, double(number(list->at(i)->get("duration"))), 1.0) << i;
        total += packet.duration.count();
    }
    // The sum has to equal the time of all frames divided once, with no tolerance, so rounding
    // must not build up from packet to packet. The frame count is the parser's own total, not the
    // number of packets.
    EXPECT_EQ(total, int64_t(p.totalFrames) * 2048 * 1000000000LL / rate);
}

} // namespace
