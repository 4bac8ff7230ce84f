// The MPEG-4 Part 2 and Motion JPEG parsers on streams ffmpeg made (tests/make-streams.sh),
// checked against what ffprobe reports of the same files; VC-1, which Debian cannot encode, from
// headers written here and read by ffprobe as well.
#include "device/svglib/bitstream/MJPEGBitstreamParser.h"
#include "device/svglib/bitstream/MPEG4BitstreamParser.h"
#include "device/svglib/bitstream/VC1BitstreamParser.h"
#include "device/svglib/bitstream/tests/BitWriter.h"
#include "device/svglib/bitstream/tests/FFmpegTrace.h"
#include "device/svglib/media/SharedPacket.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using namespace ffmpegtest;

// An elementary MPEG-4 stream cut into access units: each ends before the start code that
// follows its VOP header (sequence and layer headers go with the VOP after them).
std::vector<std::vector<uint8_t>> splitMpeg4(const std::vector<uint8_t>& es)
{
    // Each entry is the offset of the start code that opens a unit. Bytes before the first start
    // code belong to no unit and are dropped.
    std::vector<size_t> starts;
    // Starting as true lets the first start code open the first unit, whatever its type.
    bool afterVop = true;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        // With start codes B0, 20, B6, B6 the units begin at B0 and at the second B6: the headers
        // leave afterVop false, so the first B6 joins them and then sets the flag for the code
        // after it.
        if (afterVop)
            starts.push_back(i);
        afterVop = es[i + 3] == 0xB6;
        // Together with the loop's own increment this moves past 00 00 01, so the prefix just
        // matched is not scanned again.
        i += 2;
    }
    std::vector<std::vector<uint8_t>> units;
    // A unit ends where the next begins and the last runs to the end of the stream, so headers
    // left after the last VOP would form a unit without a picture.
    for (size_t k = 0; k < starts.size(); ++k)
        units.emplace_back(es.begin() + long(starts[k]), es.begin() + long(k + 1 < starts.size() ? starts[k + 1] : es.size()));
    return units;
}

class MPEG4StreamTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MPEG4StreamTest, picturesTimesAndDescriptionMatchFfprobe)
{
    const std::string name = GetParam();
    const std::vector<uint8_t> es = readBytes(name + ".m4v");
    ASSERT_FALSE(es.empty()) << name;
    // The first probe describes the stream in its container and supplies size, profile and level;
    // the second covers the bare elementary stream and supplies the frame list.
    JSON::Ptr probe = readJson(name + ".json"), esProbe = readJson(name + ".m4v.json");
    ASSERT_TRUE(probe && esProbe);
    svg::MPEG4BitstreamParser parser(false);
    // (presentation time, picture type) of every coded VOP, in decoding order.
    std::vector<std::pair<uint32_t, char>> pictures;
    for (const std::vector<uint8_t>& unit : splitMpeg4(es)) {
        bool info = false, picture = false;
        const unsigned used = parser.ingest(unit.data(), static_cast<unsigned>(unit.size()), false, info, picture);
        ASSERT_EQ(used, unit.size());
        ASSERT_TRUE(picture);
        // The placeholder must still be reported as a picture, hence this test follows the
        // assertion. Listing it would upset the count compared with ffprobe below.
        if (!parser.vop.vop_coded)
            continue; // a packed stream's placeholder: ffprobe shows no frame for it
        svg::ConstPacket packet(nullptr, 0);
        bool restart = false;
        parser.getPictureInfo(packet, restart);
        EXPECT_EQ(packet.key, parser.vop.vop_coding_type == 0);
        // VOP times count from the latest GOV's time code.
        const uint32_t base = parser.govTime < 0 ? 0 : uint32_t(parser.govTime) * parser.layer.vop_time_increment_resolution;
        // The string is indexed by coding type: 0 I, 1 P, 2 B, 3 S. The time is the pair's first
        // member, so sorting goes by it. With a GOV time of 2, a resolution of 25 and a picture
        // time of 3 the entry is 2 * 25 + 3 = 53.
        pictures.emplace_back(base + parser.pictureTime, "IPBS"[parser.vop.vop_coding_type]);
    }
    const JSON* frames = esProbe->get("frames");
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), pictures.size()) << name;
    // ffprobe lists the frames in presentation order; our VOP times put ours in that order.
    std::stable_sort(pictures.begin(), pictures.end());
    // Pictures one tick apart span one tick less than their count, so the bound leaves room for
    // two skipped ticks: 50 pictures may span 51 instead of 49.
    EXPECT_LE(pictures.back().first - pictures.front().first, pictures.size() + 1) << name;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (i > 0) { // one tick a frame; distinct times (an encoder may leave one out)
            // The sort already rules out a decrease, so what fails here is two pictures with the
            // same time.
            EXPECT_GT(pictures[i].first, pictures[i - 1].first) << name << " frame " << i;
        }
        EXPECT_EQ(std::string(1, pictures[i].second), text(frames->at(i)->get("pict_type"))) << name << " " << i;
    }

    const JSON* stream = probe->get("streams")->at(0);
    auto info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(parser.getStreamInfo("", nullptr, true));
    ASSERT_TRUE(info);
    EXPECT_EQ(long(info->width), number(stream->get("width")));
    EXPECT_EQ(long(info->height), number(stream->get("height")));
    EXPECT_EQ(long(info->reorderDepth), number(stream->get("has_b_frames")));
    EXPECT_EQ(std::to_string(info->sarNum) + ":" + std::to_string(info->sarDen), text(stream->get("sample_aspect_ratio")));
    EXPECT_EQ(parser.profile() + " Profile", text(stream->get("profile")));
    // The low four bits hold the level: an indication of 0xF5 would give 5.
    EXPECT_EQ(long(parser.profile_and_level_indication & 0x0F), number(stream->get("level")));
    // A search held to position 0 tests for a prefix, so this is true for the three xvid-gmc files
    // and false for mpeg4.avi.
    const bool gmc = name.rfind("xvid-gmc", 0) == 0;
    EXPECT_EQ((parser.layer.getToolsList() & 0x40) != 0, gmc) << name;
    EXPECT_EQ(std::count_if(pictures.begin(), pictures.end(), [](auto& p) { return p.second == 'S'; }) > 0, gmc);
}

INSTANTIATE_TEST_SUITE_P(Files, MPEG4StreamTest,
                         ::testing::Values("mpeg4.avi", "xvid-gmc.avi", "xvid-gmc.mkv", "xvid-gmc.ts"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // xvid-gmc.ts becomes xvid_gmc_ts.
                             std::string n = info.param;
                             std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return n;
                         });

// The parameter pairs a file name with the colour encoding the parser must report for it.
class MJPEGStreamTest : public ::testing::TestWithParam<std::pair<const char*, uint8_t>> {};

// Slice mode walks each frame to its end, so it also cuts the stream into frames; normal mode
// must describe each the same way.
TEST_P(MJPEGStreamTest, framesTablesAndDescriptionMatchFfprobe)
{
    const std::string name = GetParam().first;
    const std::vector<uint8_t> stream = readBytes(name);
    ASSERT_FALSE(stream.empty()) << name;
    JSON::Ptr probe = readJson(name + ".json");
    ASSERT_TRUE(probe);
    // The two parsers differ only in the last argument, which selects slice mode.
    svg::MJPEGBitstreamParser slices(25, 1, svg::ticks(40000000), svg::ClockValue(), true);
    svg::MJPEGBitstreamParser normal(25, 1, svg::ticks(40000000), svg::ClockValue(), false);
    size_t frames = 0;
    for (size_t at = 0; at < stream.size(); ++frames) {
        const uint8_t* f = stream.data() + at;
        const unsigned left = static_cast<unsigned>(stream.size() - at);
        bool info = false, picture = false;
        const unsigned used = slices.ingest(f, left, false, info, picture);
        ASSERT_TRUE(picture && slices.eoiSeen) << name << " frame " << frames;
        // A frame of zero bytes would leave the position unchanged and the loop would not end.
        ASSERT_GT(used, 0u);
        bool info2 = false, picture2 = false;
        // Both parsers start at the same byte, but normal mode returns before the frame's end, so
        // its count cannot be used to step to the next frame.
        EXPECT_LT(normal.ingest(f, left, false, info2, picture2), used);
        EXPECT_TRUE(info2);
        EXPECT_EQ(normal.getColorsEncoding(), GetParam().second);
        if (slices.frameHeader.componentCount <= 3) { // a four-component scan is not a slice
            ASSERT_EQ(slices.slices.size(), 1u) << name;
            const auto& s = slices.slices[0];
            // The sum is made in 64 bits so that a large offset and size cannot wrap round to a
            // small value and pass.
            EXPECT_LE(uint64_t(s.dataOffset) + s.dataSize, used);
            EXPECT_EQ(f[s.dataOffset + s.dataSize], 0xFF);
            EXPECT_EQ(f[s.dataOffset + s.dataSize + 1], 0xD9); // the scan ends at EOI
            ASSERT_TRUE(s.huffmanTables);
            if (name.find(".mjpeg") != std::string::npos) {
                // FFmpeg wrote the typical tables.
                svg::jpeg_huffman_table dc[4], ac[4];
                svg::init_with_K3_tables(dc, ac);
                // Tables 0 and 1 of each class are compared byte for byte, entries no code uses
                // included.
                for (unsigned t = 0; t < 2; ++t) {
                    EXPECT_EQ(0, std::memcmp(&dc[t], &s.huffmanTables->dc[t], sizeof dc[t])) << name << " DC " << t;
                    EXPECT_EQ(0, std::memcmp(&ac[t], &s.huffmanTables->ac[t], sizeof ac[t])) << name << " AC " << t;
                }
            }
        }
        at += used;
    }
    const JSON* st = probe->get("streams")->at(0);
    if (const JSON* probed = probe->get("frames")) {
        EXPECT_EQ(frames, probed->size()) << name;
    }
    auto info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(normal.getStreamInfo("", nullptr, true));
    ASSERT_TRUE(info);
    EXPECT_EQ(long(info->width), number(st->get("width")));
    EXPECT_EQ(long(info->height), number(st->get("height")));
    EXPECT_EQ(normal.profile(), text(st->get("profile")));
    // Coded sizes are whole MCUs, 8 samples times the largest sampling factor: with maxV at 2 the
    // height must be a multiple of 16.
    EXPECT_EQ(info->codedHeight % (8u * normal.frameHeader.maxV), 0u);
    EXPECT_EQ(info->codedWidth % (8u * normal.frameHeader.maxH), 0u);
    if (name == "exif.jpg") {
        EXPECT_EQ(normal.orientation, 6);
        EXPECT_EQ(info->sarNum, 4); // 96 / 72 from Exif, after the JFIF segment's 1:1
        EXPECT_EQ(info->sarDen, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MJPEGStreamTest,
                         ::testing::Values(std::pair<const char*, uint8_t>{"mjpeg420.mjpeg", svg::VCE_420},
                                           std::pair<const char*, uint8_t>{"mjpeg422.mjpeg", svg::VCE_422},
                                           std::pair<const char*, uint8_t>{"mjpeg444.mjpeg", svg::VCE_444},
                                           std::pair<const char*, uint8_t>{"cmyk.jpg", svg::VCE_CMYK},
                                           std::pair<const char*, uint8_t>{"exif.jpg", svg::VCE_420}),
                         [](const auto& info) {
                             std::string n = info.param.first;
                             std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return n;
                         });

// ffprobe's stream record of a file written from `bytes`.
JSON::Ptr probeBytes(const std::vector<uint8_t>& bytes, const std::string& format, const std::string& name)
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char dir[] = "/tmp/vc1probeXXXXXX";
    if (!mkdtemp(dir))
        return nullptr;
    const std::string file = std::string(dir) + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffprobe opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    const std::string cmd = "ffprobe -v error -f " + format + " -show_streams -of json '" + file + "'";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            out.append(buffer, n);
        pclose(f);
    }
    // rmdir removes only empty directories, so the file goes first.
    std::remove(file.c_str());
    rmdir(dir);
    return JSON::parse(out);
}

TEST(VC1ProbeTest, advancedSequenceHeaderAsFfprobeReadsIt)
{
    using bitstreamtest::BitWriter;
    // Level 3, 320x240 (also the display size), 25 frames per second, 1:1.
    BitWriter seq;
    // The coded size is stored halved and less one: (159 + 1) * 2 = 320 and (119 + 1) * 2 = 240.
    seq.bits(2, 3).bits(3, 3).bits(2, 1).bits(8, 0).flag(false).bits(12, 159).bits(12, 119).bits(4, 0).flag(true);
    // The display size is stored less one but not halved: 319 + 1 = 320 and 239 + 1 = 240.
    seq.flag(false).flag(true).bits(14, 319).bits(14, 239).flag(true).bits(4, 1).flag(true).flag(false).bits(8, 2);
    seq.bits(4, 1).flag(false).flag(false).trailing();
    BitWriter entry;
    entry.flag(false).flag(true).bits(4, 3).bits(3, 0).flag(false).flag(false).bits(2, 0).bits(3, 0).align();
    BitWriter frame; // I: PTYPE 110, RNDCTRL, PQINDEX 4, HALFQP, raw ACPRED, tables
    frame.bits(3, 6).flag(true).bits(5, 4).flag(false).flag(false).bits(4, 0).bits(3, 1).trailing();
    for (int i = 0; i < 40; ++i)
        frame.byte(0x55);
    // The suffixes mark the sequence header (0F), entry point (0E) and frame (0D). They must come
    // in this order, as a frame is read with the settings of the two headers before it.
    const std::vector<uint8_t> unit = bitstreamtest::join({seq.nal({0x0F}), entry.nal({0x0E}), frame.nal({0x0D})});
    JSON::Ptr probe = probeBytes(unit, "vc1", "adv.vc1");
    ASSERT_TRUE(probe && probe->get("streams") && probe->get("streams")->size() == 1);
    const JSON* st = probe->get("streams")->at(0);
    // Both rate arguments are 0, so the 25 frames per second checked below have to come from the
    // sequence header.
    svg::VC1BitstreamParser q(svg::VideoParams(), 0, 0, unit.data(), unsigned(unit.size()), false);
    bool info = false, picture = false;
    EXPECT_EQ(q.ingest(unit.data(), unsigned(unit.size()), false, info, picture) > 0, true);
    EXPECT_TRUE(info && picture);
    auto d = std::dynamic_pointer_cast<svg::VideoStreamInfo>(q.getStreamInfo("", nullptr, true));
    EXPECT_EQ(q.profile(), text(st->get("profile")));
    EXPECT_EQ(long(q.m_oSequence.LEVEL), number(st->get("level")));
    EXPECT_EQ(long(d->codedWidth), number(st->get("coded_width")));
    EXPECT_EQ(long(d->codedHeight), number(st->get("coded_height")));
    EXPECT_EQ(long(d->width), number(st->get("width")));
    // Both halves of the rate carry a factor of 1000, so 25000 over 1000 becomes ffprobe's 25/1.
    EXPECT_EQ(std::to_string(d->rateNum / 1000) + "/" + std::to_string(d->rateDen / 1000), text(st->get("r_frame_rate")));
    EXPECT_EQ(long(d->reorderDepth), number(st->get("has_b_frames")));
}

TEST(VC1ProbeTest, structCInAnRcvFileAsFfprobeReadsIt)
{
    const std::vector<uint8_t> structC = {0x40, 0x09, 0x80, 0x11}; // main profile, one B-frame
    std::vector<uint8_t> rcv;
    // Appends a word with its lowest byte first: 0xC5000001 goes out as 01 00 00 C5.
    const auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            rcv.push_back(uint8_t(v >> (8 * i)));
    };
    le32(0xC5000001); // one frame
    le32(4);
    rcv.insert(rcv.end(), structC.begin(), structC.end());
    // Height comes before width, and the 12 is the byte length of the three words after it.
    le32(240), le32(320), le32(12), le32(0), le32(0), le32(25);
    const std::vector<uint8_t> frame = {0x08, 0x00, 0x10, 0x55, 0x55, 0x55};
    // The low bits hold the frame's length and the top bit marks a key frame, so 6 bytes give
    // 0x80000006. The second word is the timestamp.
    le32(uint32_t(frame.size()) | 0x80000000u), le32(0);
    rcv.insert(rcv.end(), frame.begin(), frame.end());
    JSON::Ptr probe = probeBytes(rcv, "vc1test", "main.rcv");
    ASSERT_TRUE(probe && probe->get("streams") && probe->get("streams")->size() == 1);
    const JSON* st = probe->get("streams")->at(0);
    // Struct C carries no picture size, so the caller has to supply it; the values repeat those in
    // the file header above.
    svg::VideoParams params;
    params.width = 320;
    params.height = 240;
    svg::VC1BitstreamParser p(params, 25, 1, structC.data(), unsigned(structC.size()), false);
    // No frame is ingested in this test, so the constructor alone must produce the description
    // from struct C.
    ASSERT_TRUE(p.m_bHasStreamInfo);
    auto d = std::dynamic_pointer_cast<svg::VideoStreamInfo>(p.getStreamInfo("", nullptr, true));
    EXPECT_EQ(d->codec, QOV_CODEC_WMV3);
    EXPECT_EQ(text(st->get("codec_name")), "wmv3");
    EXPECT_EQ(p.profile(), text(st->get("profile")));
    EXPECT_EQ(long(d->reorderDepth), number(st->get("has_b_frames")));
    EXPECT_EQ(long(d->width), number(st->get("width")));
}

} // namespace
