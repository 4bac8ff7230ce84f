/*
 * Feeds RTP payloads to the JPEG and LATM depacketizers and compares the frames they hand to a
 * sink, and the pictures or elements they count as dropped, with expected values. The JPEG path is
 * also checked end to end: cjpeg makes a file, it is cut into fragments, rebuilt, and both
 * versions are decoded by djpeg. Further tests give hand-made RTP and RTCP bytes to RTSPSource2
 * and its per-subsession state, for header parsing, clock mapping, timestamp wraps and sequence
 * gaps. Most tests run a table of cases; the depacketizer cases each get a new object, while the
 * timestamp and sequence steps share one state and depend on their order.
 */
#include "device/svglib/streaming/RTPDepacketizers.h"

#include "device/svglib/bitstream/AACBitstreamParser.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/streaming/RTSPMedia.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using svg::JPEGDepacketizer;
using svg::LATMDepacketizer;

namespace {

// A file that can't be opened gives an empty vector, which the callers' checks on sizes then
// catch.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const Bytes& data)
{
    // The stream is a temporary, so it is flushed and closed at the end of the statement and djpeg
    // can read the whole file straight afterwards.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The 8-byte RTP JPEG header, the restart header when `restart` and the table header when given.
Bytes jpegPacket(uint32_t offset, uint8_t type, uint8_t q, uint8_t w8, uint8_t h8, const Bytes& data,
                 const Bytes* tables = nullptr, uint16_t restart = 0, uint8_t precision = 0)
{
    // The offset takes three bytes, high byte first: 300 becomes 0, 1, 44. Width and height are in
    // units of 8 pixels, so 8 and 6 mean 64x48.
    Bytes p = {0, uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset), type, q, w8, h8};
    // Types from 64 up carry the restart interval in every fragment, not just the first. The two
    // 0xFF bytes say that the receiver has to gather the whole frame before decoding.
    if (type >= 64)
        p.insert(p.end(), {uint8_t(restart >> 8), uint8_t(restart), 0xFF, 0xFF});
    // A pointer to an empty vector still writes the table header, with length 0; that is different
    // from a null pointer, which writes none. The cases with missing tables rely on it.
    if (tables) {
        p.insert(p.end(), {0, precision, uint8_t(tables->size() >> 8), uint8_t(tables->size())});
        p.insert(p.end(), tables->begin(), tables->end());
    }
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// What cjpeg wrote, taken apart as a sender does: the tables and the entropy-coded data.
struct Encoded {
    // Values only, without the byte that precedes each table, so two tables make 128 bytes.
    Bytes tables; // the DQT tables in order
    Bytes scan;   // after the scan header, up to the end of image
    // Counted in MCUs, as the file's restart segment has it; 0 when there is no such segment.
    uint16_t restart = 0;
};

// Walks the marker segments from just after the two-byte start of image until the start of scan. A
// file without a scan gives an empty one, which the caller asserts against.
Encoded split(const Bytes& jpeg)
{
    Encoded e;
    size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const uint8_t marker = jpeg[at + 1];
        // The length field counts its own two bytes but not the marker, hence the step of 2 +
        // length at the end of the loop.
        const size_t length = (size_t(jpeg[at + 2]) << 8) | jpeg[at + 3];
        const uint8_t* body = jpeg.data() + at + 4;
        // One segment may hold several tables of 65 bytes: one byte of precision and number, then
        // 64 values. A length of 67 gives one table, 132 gives two. This holds for 8-bit tables,
        // which -baseline ensures.
        if (marker == 0xDB)
            for (size_t t = 0; t + 65 <= length - 2; t += 65)
                e.tables.insert(e.tables.end(), body + t + 1, body + t + 65);
        if (marker == 0xDD)
            e.restart = uint16_t((body[0] << 8) | body[1]);
        if (marker == 0xDA) {
            e.scan.assign(jpeg.begin() + std::ptrdiff_t(at + 2 + length), jpeg.end());
            // The end-of-image marker is not part of the payload; the depacketizer puts its own at
            // the end of the frame.
            if (e.scan.size() >= 2 && e.scan[e.scan.size() - 2] == 0xFF && e.scan.back() == 0xD9)
                e.scan.resize(e.scan.size() - 2);
            // The walk has to end here, as the entropy-coded data is not made of segments with
            // lengths.
            return e;
        }
        at += 2 + length;
    }
    return e;
}

struct RoundTrip {
    const char* name;
    int quality;      // cjpeg's quality (its tables are the standard's scaled as the payload's Q)
    const char* sample;
    uint8_t type;     // 0: 4:2:2, 1: 4:2:0
    uint8_t q;        // what the packets say: < 128 tables made by the receiver, else in band
    int restartRows;  // cjpeg -restart (MCU rows), 0 none
};

// GoogleTest finds this overload by argument type and prints the case's name; otherwise it would
// dump the structure's bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class JPEGRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

// A picture encoded by libjpeg's cjpeg, sent as RTP JPEG fragments of 100 bytes, rebuilt by the
// depacketizer: djpeg decodes the rebuilt frame to the very pixels of the original file.
TEST_P(JPEGRoundTripTest, rebuildsTheFileTheSenderCut)
{
    const RoundTrip& c = GetParam();
    // Process number and case name keep parallel runs and cases out of each other's files.
    const std::string dir = ::testing::TempDir() + "/jpeg-rtp-" + std::to_string(::getpid()) + c.name;
    std::filesystem::create_directories(dir);
    // A 64x48 picture with edges and colours (every table entry matters).
    std::string ppm = "P6\n64 48\n255\n";
    // Red is a ramp, green a checkerboard of 8-pixel squares and blue a diagonal that wraps: at x
    // = 63, y = 47 it is 298 & 0xFF = 42.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            ppm += char((x * 4) & 0xFF);
            ppm += char(((x / 8 + y / 8) & 1) ? 220 : 30);
            ppm += char((y * 5 + x) & 0xFF);
        }
    std::ofstream(dir + "/in.ppm", std::ios::binary) << ppm;
    // With -baseline the table values are held to 8 bits even at low quality, which split() and
    // precision 0 depend on.
    std::string cmd = "cjpeg -baseline -quality " + std::to_string(c.quality) + " -sample " + c.sample;
    if (c.restartRows)
        cmd += " -restart " + std::to_string(c.restartRows);
    ASSERT_EQ(std::system((cmd + " -outfile " + dir + "/sent.jpg " + dir + "/in.ppm").c_str()), 0);
    const Encoded e = split(readFile(dir + "/sent.jpg"));
    ASSERT_FALSE(e.scan.empty());
    ASSERT_EQ(e.tables.size(), 128u);
    // cjpeg turns rows into MCUs: at 64 pixels with 16-pixel MCUs a row has 4, so one row gives an
    // interval of 4 and two rows give 8.
    EXPECT_EQ(e.restart != 0, c.restartRows != 0);

    JPEGDepacketizer depay(1 << 20);
    Bytes frame;
    int frames = 0;
    // The frame is copied because it is needed after push() has returned.
    const svg::FrameSink sink = [&](const uint8_t* d, uint32_t n) {
        frame.assign(d, d + n);
        ++frames;
    };
    // Adding 64 to the layout type announces the restart header, which jpegPacket() writes by the
    // same rule.
    const uint8_t type = uint8_t(c.type + (e.restart ? 64 : 0));
    // The fragment's place in the scan is also its offset field. A scan of 250 bytes goes out at
    // 0, 100 and 200, and the last one, 50 bytes long, has the marker.
    for (size_t at = 0; at < e.scan.size(); at += 100) {
        const Bytes part(e.scan.begin() + std::ptrdiff_t(at),
                         e.scan.begin() + std::ptrdiff_t(std::min(e.scan.size(), at + 100)));
        const bool last = at + 100 >= e.scan.size();
        // In-band tables go with the first fragment alone, and just for Q values from 128; below
        // that the receiver must compute them from Q.
        const Bytes* tables = at == 0 && c.q >= 128 ? &e.tables : nullptr;
        const Bytes p = jpegPacket(uint32_t(at), type, c.q, 8, 6, part, tables, e.restart);
        // The fragments share one timestamp, which together with the offset ties them to the same
        // picture.
        depay.push(p.data(), uint32_t(p.size()), 3000, last, sink);
    }
    ASSERT_EQ(frames, 1);
    EXPECT_EQ(depay.dropped(), 0u);
    EXPECT_EQ(depay.width(), 64u);
    EXPECT_EQ(depay.height(), 48u);
    // The rebuilt file may have other headers than the sent one, so the comparison is made on
    // decoded pixels and not on the JPEG bytes.
    writeFile(dir + "/got.jpg", frame);
    ASSERT_EQ(std::system(("djpeg -ppm -outfile " + dir + "/sent.ppm " + dir + "/sent.jpg").c_str()), 0);
    ASSERT_EQ(std::system(("djpeg -ppm -outfile " + dir + "/got.ppm " + dir + "/got.jpg").c_str()), 0);
    const Bytes sent = readFile(dir + "/sent.ppm"), got = readFile(dir + "/got.ppm");
    ASSERT_EQ(sent.size(), got.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two pictures of more than 9000
    // bytes.
    EXPECT_TRUE(sent == got) << "decoded pixels differ";
    std::filesystem::remove_all(dir);
}

// Where Q is below 128 it equals cjpeg's quality, or the receiver's tables would not match the
// encoder's. Q 255 and 200 take the in-band path. The names also become parts of the test names,
// so they are limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pictures, JPEGRoundTripTest,
                         ::testing::Values(RoundTrip{"q75_420_default_tables", 75, "2x2", 1, 75, 0},
                                           RoundTrip{"q30_422_default_tables", 30, "2x1", 0, 30, 0},
                                           RoundTrip{"q90_420_tables_in_band", 90, "2x2", 1, 255, 0},
                                           RoundTrip{"q60_420_restart_markers", 60, "2x2", 1, 60, 1},
                                           RoundTrip{"q80_422_restart_in_band", 80, "2x1", 0, 200, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RTPDepacketizersTest, jpegTablesOfTheQFactorFollowTheStandardScaling)
{
    uint8_t luma[64], chroma[64];
    JPEGDepacketizer::makeTables(50, luma, chroma); // Q 50: the example tables themselves
    EXPECT_EQ(luma[0], 16);
    EXPECT_EQ(luma[63], 99);
    EXPECT_EQ(chroma[0], 17);
    JPEGDepacketizer::makeTables(100, luma, chroma); // clamped to 99: scale 2 %
    // 2 % of 16 is 0.32, which would round to 0; a quantizer can't be 0, so the lower limit of 1
    // applies.
    EXPECT_EQ(luma[0], 1);
    JPEGDepacketizer::makeTables(1, luma, chroma); // scale 5000 %: clamped to 255
    // 99 times 50 is 4950, far over what an 8-bit entry holds.
    EXPECT_EQ(luma[63], 255);
}

// Hand-made packets: what is lost, out of place or impossible gives no picture.
TEST(RTPDepacketizersTest, jpegFragmentsOutOfPlaceGiveNoPicture)
{
    // Fifty bytes a fragment, so offsets 0 and 50 join up, while 100 leaves a hole.
    const Bytes data(50, 0x11);
    // 128 bytes are two whole tables; 100 bytes are no multiple of 64.
    const Bytes tables(128, 1), shortTables(100, 1), noTables;
    struct Packet {
        Bytes bytes;
        uint32_t timestamp;
        bool marker;
    };
    struct Case {
        const char* what;
        std::vector<Packet> packets;
        int frames;
        uint32_t dropped;
    };
    // A picture that was opened by a fragment at offset 0 and then failed counts as one dropped.
    // Nothing is counted where no picture was begun: a first fragment that never came, or a packet
    // too short for its headers. Q 130 may refer to tables sent with an earlier picture, but Q 255
    // has to bring its own each time. In "tables past the packet" the length bytes 1, 0 claim 256
    // bytes and none follow.
    const Case cases[] = {
        {"whole", {{jpegPacket(0, 1, 50, 8, 6, data), 1, false}, {jpegPacket(50, 1, 50, 8, 6, data), 1, true}}, 1, 0},
        {"middle lost",
         {{jpegPacket(0, 1, 50, 8, 6, data), 1, false}, {jpegPacket(100, 1, 50, 8, 6, data), 1, true}},
         0,
         1},
        {"offset past the end",
         {{jpegPacket(0, 1, 50, 8, 6, data), 1, false}, {jpegPacket(0xFFFFFF, 1, 50, 8, 6, data), 1, true}},
         0,
         1},
        {"repeated fragment",
         {{jpegPacket(0, 1, 50, 8, 6, data), 1, false},
          {jpegPacket(50, 1, 50, 8, 6, data), 1, false},
          {jpegPacket(50, 1, 50, 8, 6, data), 1, true}},
         0,
         1},
        {"start lost", {{jpegPacket(50, 1, 50, 8, 6, data), 1, true}}, 0, 0},
        {"another picture's fragment",
         {{jpegPacket(0, 1, 50, 8, 6, data), 1, false}, {jpegPacket(50, 1, 50, 8, 6, data), 2, true}},
         0,
         1},
        {"dynamic tables left out", {{jpegPacket(0, 1, 255, 8, 6, data, &noTables), 1, true}}, 0, 1},
        {"static tables never sent", {{jpegPacket(0, 1, 130, 8, 6, data, &noTables), 1, true}}, 0, 1},
        {"static tables named again",
         {{jpegPacket(0, 1, 130, 8, 6, data, &tables), 1, true}, {jpegPacket(0, 1, 130, 8, 6, data, &noTables), 2, true}},
         2,
         0},
        {"tables of a partial size", {{jpegPacket(0, 1, 255, 8, 6, data, &shortTables), 1, true}}, 0, 1},
        {"tables past the packet", {{Bytes{0, 0, 0, 0, 1, 255, 8, 6, 0, 0, 1, 0}, 1, true}}, 0, 1},
        {"unknown layout", {{jpegPacket(0, 2, 50, 8, 6, data), 1, true}}, 0, 1},
        {"no size", {{jpegPacket(0, 1, 50, 0, 6, data), 1, true}}, 0, 1},
        {"restart header cut", {{Bytes{0, 0, 0, 0, 65, 50, 8, 6, 0, 4}, 1, true}}, 0, 0},
        {"shorter than its header", {{Bytes{0, 0, 0}, 1, true}}, 0, 0},
        {"over the bound", {{jpegPacket(0, 1, 50, 8, 6, Bytes(2000, 0x22)), 1, true}}, 0, 1},
        // A replay has no markers: a picture ends when the next one starts.
        {"no markers",
         {{jpegPacket(0, 1, 50, 8, 6, data), 1, false},
          {jpegPacket(50, 1, 50, 8, 6, data), 1, false},
          {jpegPacket(0, 1, 50, 8, 6, data), 2, false}},
         1,
         0},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that tables remembered from one can't help the next. The
        // bound of 1500 bytes is what "over the bound" exceeds with its 2000.
        JPEGDepacketizer depay(1500);
        int frames = 0;
        uint32_t size = 0;
        // Whatever the case, a delivered frame must begin with the start-of-image marker and
        // finish with the end-of-image marker.
        const svg::FrameSink sink = [&](const uint8_t* d, uint32_t n) {
            ++frames;
            size = n;
            EXPECT_EQ(d[0], 0xFF);
            EXPECT_EQ(d[1], 0xD8);
            EXPECT_EQ(d[n - 2], 0xFF);
            EXPECT_EQ(d[n - 1], 0xD9);
        };
        for (const Packet& p : c.packets)
            depay.push(p.bytes.data(), uint32_t(p.bytes.size()), p.timestamp, p.marker, sink);
        EXPECT_EQ(frames, c.frames) << c.what;
        EXPECT_EQ(depay.dropped(), c.dropped) << c.what;
        // The bound covers the finished frame with its rebuilt headers, not just the scan data.
        // Size stays 0 when no frame came.
        EXPECT_LE(size, 1500u) << c.what;
    }
}

TEST(RTPDepacketizersTest, aLostPacketGivesUpThePictureItBelongedTo)
{
    const Bytes data(50, 0x11);
    JPEGDepacketizer depay(1 << 16);
    int frames = 0;
    const svg::FrameSink sink = [&](const uint8_t*, uint32_t) { ++frames; };
    const Bytes first = jpegPacket(0, 1, 50, 8, 6, data), last = jpegPacket(50, 1, 50, 8, 6, data);
    depay.push(first.data(), uint32_t(first.size()), 1, false, sink);
    // The loss is reported between two fragments whose offsets fit together, so this call is the
    // one thing that keeps the picture from being completed.
    depay.lost();
    depay.push(last.data(), uint32_t(last.size()), 1, true, sink);
    EXPECT_EQ(frames, 0);
    // One picture counts once, even though its last fragment was turned away after the loss.
    EXPECT_EQ(depay.dropped(), 1u);
    // The next picture is whole again.
    depay.push(first.data(), uint32_t(first.size()), 2, false, sink);
    // The same bytes under a new timestamp now give a frame, which shows that the loss does not
    // outlive its picture.
    depay.push(last.data(), uint32_t(last.size()), 2, true, sink);
    EXPECT_EQ(frames, 1);
}

// The configuration follows a 15-bit header, so it starts at the last bit of the second byte and
// has to be shifted into place. In 41002320 the bits from there read 00010 0011 0010: object type
// 2, rate index 3 (48 kHz) and 2 channels.
TEST(RTPDepacketizersTest, streamMuxConfigGivesItsAudioSpecificConfig)
{
    struct Case {
        const char* text;
        // Whole bytes after rounding up: 33 bits left need 5, and the 17 bits left in 41002320
        // need 3.
        size_t size; // 0: refused
        // One less than the number of frames in an element, as the header codes it: 0 stands for
        // one frame, 1 for two.
        uint32_t subFrames;
    };
    const Case cases[] = {
        {"400023203fc0", 5, 0}, // AAC-LC, 48 kHz, stereo (the usual RTP sender's): 33 bits left
        {"41002320", 3, 1},     // two frames a mux element
        {"c0002320", 0, 0},     // audioMuxVersion 1
        {"40102320", 0, 0},     // two programs
        {"4000", 0, 0},         // no configuration after the header
        {"40002", 0, 0},        // odd count of digits
        {"zz", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // No accepted case expects 99, so a parser that left the variable alone would be noticed.
        uint32_t subFrames = 99;
        const Bytes config = svg::parseStreamMuxConfigStr(c.text, &subFrames);
        EXPECT_EQ(config.size(), c.size) << c.text;
        // Refused texts are checked for an empty result alone; what the count then holds is left
        // open.
        if (c.size) {
            EXPECT_EQ(subFrames, c.subFrames) << c.text;
            svg::mpeg4_audio_specific_config asc;
            ASSERT_TRUE(svg::decode_mpeg4_audio_specific_config(config.data(), unsigned(config.size()), asc)) << c.text;
            EXPECT_EQ(asc.codec, QOV_CODEC_AAC) << c.text;
            EXPECT_EQ(asc.sampleRate, 48000u) << c.text;
            EXPECT_EQ(asc.channels, 2u) << c.text;
        }
    }
    // A missing configuration string is treated like an empty one.
    EXPECT_TRUE(svg::parseStreamMuxConfigStr(nullptr).empty());
}

TEST(RTPDepacketizersTest, latmElementsAreCutIntoTheirFrames)
{
    // Builds an element as pairs of length and payload: {3, 2} gives 3, 1, 1, 1, 2, 2, 2. The
    // payload byte goes up by one per frame.
    auto element = [](std::vector<size_t> sizes) {
        Bytes e;
        uint8_t fill = 1;
        for (size_t n : sizes) {
            // A length is a run of 255s closed by a smaller byte: 300 is written as 255, 45, and
            // an exact 255 as 255, 0. The closing byte is needed even when it is 0, so the loop
            // has no condition of its own.
            for (size_t k = n; ; k -= 255) {
                if (k < 255) {
                    e.push_back(uint8_t(k));
                    break;
                }
                e.push_back(255);
            }
            e.insert(e.end(), n, fill++);
        }
        return e;
    };
    const Bytes one = element({5}), big = element({300}), two = element({3, 2});
    // The cut falls inside the payload: the element is 302 bytes long, the head has 100 and the
    // tail 202. The head thus claims 300 bytes while holding 98 of them.
    const Bytes head(big.begin(), big.begin() + 100), tail(big.begin() + 100, big.end());
    struct Packet {
        Bytes bytes;
        bool marker;
        bool lostBefore;
    };
    struct Case {
        const char* what;
        uint32_t subFrames;
        std::vector<Packet> packets;
        std::vector<uint32_t> frames;
        uint32_t dropped;
    };
    // The bound in these cases is 512 bytes. element({600}) breaks it in one packet; in pieces it
    // is 100 + 452 = 552, and the tail that follows still belongs to the refused element, so
    // reading resumes after its marker. In "a loss between whole elements" the middle one is
    // complete, yet it is given up because nothing tells it from the end of a lost one.
    const Case cases[] = {
        {"one frame", 0, {{one, true, false}}, {5}, 0},
        {"length over 255", 0, {{big, true, false}}, {300}, 0},
        {"element in two packets", 0, {{head, false, false}, {tail, true, false}}, {300}, 0},
        {"its first packet lost", 0, {{tail, true, true}}, {}, 1},
        // After a loss the next marked packet may end the lost element: it is not read either.
        {"its second packet lost", 0, {{head, false, false}, {one, true, true}, {one, true, false}}, {5}, 1},
        {"a loss between whole elements", 0, {{one, true, false}, {one, true, true}, {one, true, false}}, {5, 5}, 1},
        {"marker on a short element", 0, {{head, true, false}}, {}, 1},
        {"two frames an element", 1, {{two, true, false}}, {3, 2}, 0},
        {"no markers: lengths decide", 0, {{one, false, false}, {one, false, false}}, {5, 5}, 0},
        {"over the bound", 0, {{element({600}), true, false}, {one, true, false}}, {5}, 1},
        {"over the bound in pieces", 0, {{head, false, false}, {element({450}), false, false}, {tail, true, false},
                                         {one, true, false}}, {5}, 1},
        {"a length past everything", 0, {{Bytes{200, 1, 2}, true, false}}, {}, 1},
    };
    for (const Case& c : cases) {
        LATMDepacketizer depay(512, c.subFrames);
        std::vector<uint32_t> frames;
        // Sizes in order of delivery are compared, which also shows how many frames came out.
        const svg::FrameSink sink = [&](const uint8_t*, uint32_t n) { frames.push_back(n); };
        for (const Packet& p : c.packets) {
            // The loss must be reported ahead of the packet that follows the gap.
            if (p.lostBefore)
                depay.lost();
            depay.push(p.bytes.data(), uint32_t(p.bytes.size()), p.marker, sink);
        }
        EXPECT_EQ(frames, c.frames) << c.what;
        EXPECT_EQ(depay.dropped(), c.dropped) << c.what;
    }
}

TEST(RTPDepacketizersTest, rtpHeadersGiveTheirPayload)
{
    using H = svg::RTSPSource2::RTPHeader;
    // Version 2, marker set with payload type 96, sequence 0x1234, timestamp 0x100, source 42,
    // then two payload bytes.
    const Bytes plain = {0x80, 0xE0, 0x12, 0x34, 0, 0, 0x01, 0x00, 0, 0, 0, 42, 0xAA, 0xBB};
    // 0x91 sets the extension bit and a contributing source count of 1. The payload begins after
    // 12 + 4 bytes, a 4-byte extension header and one 4-byte word, so at 24, with a single byte
    // left.
    Bytes withCSRCAndExtension = {0x91, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 9, 9, 9, 9, 0xBE, 0xDE, 0, 1, 7, 7, 7, 7,
                                  0xCC};
    Bytes padded = plain;
    padded[0] |= 0x20;
    // The last byte counts the padding including itself: 17 bytes less the header's 12 and the
    // padding's 3 leave a payload of 2.
    padded.insert(padded.end(), {0, 0, 3});
    Bytes overPadded = plain;
    overPadded[0] |= 0x20;
    // The final payload byte is now read as a padding count of 200, more than the datagram has.
    overPadded.back() = 200;
    Bytes extensionPastTheEnd = withCSRCAndExtension;
    // Byte 19 is the low byte of the extension's length in 32-bit words, so it now claims 200
    // bytes.
    extensionPastTheEnd[19] = 50;
    struct Case {
        const char* what;
        Bytes datagram;
        bool ok;
        uint32_t offset, size;
    };
    // The "short" case has 11 bytes, one less than the fixed header; the version case has the full
    // 12, so that its version alone is the reason to refuse it.
    const Case cases[] = {{"plain", plain, true, 12, 2},
                          {"contributing source and extension", withCSRCAndExtension, true, 24, 1},
                          {"padding", padded, true, 12, 2},
                          {"padding past the header", overPadded, false, 0, 0},
                          {"extension past the end", extensionPastTheEnd, false, 0, 0},
                          {"short", Bytes(11, 0x80), false, 0, 0},
                          {"version 1", Bytes{0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0}};
    for (const Case& c : cases) {
        H h;
        EXPECT_EQ(svg::RTSPSource2::parseRTPHeader(c.datagram.data(), uint32_t(c.datagram.size()), h), c.ok) << c.what;
        if (!c.ok)
            continue;
        EXPECT_EQ(h.payloadOffset, c.offset) << c.what;
        EXPECT_EQ(h.payloadSize, c.size) << c.what;
    }
    H h;
    ASSERT_TRUE(svg::RTSPSource2::parseRTPHeader(plain.data(), uint32_t(plain.size()), h));
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.sequence, 0x1234);
    EXPECT_EQ(h.timestamp, 0x100u);
    EXPECT_EQ(h.ssrc, 42u);
}

// ---- RTCP ----

Bytes senderReport(uint32_t ssrc, uint64_t ntp, uint32_t rtp)
{
    // The length field is the number of 32-bit words less one: the 28 bytes are 7 words, hence 6.
    Bytes b = {0x80, 200, 0, 6};
    // After the source come the two halves of the NTP time, the RTP time for the same instant, and
    // the packet and byte counts, each high byte first.
    for (uint32_t v : {ssrc, uint32_t(ntp >> 32), uint32_t(ntp), rtp, 10u, 1000u})
        b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    return b;
}

TEST(RTPDepacketizersTest, senderReportsAreFoundInCompoundDatagrams)
{
    // The upper half counts seconds from 1900, which is 2208988800 seconds before 1970; the lower
    // half is a binary fraction, so 0x80000000 is half a second. unixUs() must therefore give
    // 1000500000.
    constexpr uint64_t kNTP = (uint64_t(2208988800u + 1000) << 32) | 0x80000000u; // 1,000.5 s after 1970
    const Bytes sr = senderReport(7, kNTP, 90000);
    // Length 1 means 8 bytes, so the search has to step over them to find the sender report.
    Bytes rrThenSR = {0x81, 201, 0, 1, 0, 0, 0, 9}; // an empty receiver report first
    rrThenSR.insert(rrThenSR.end(), sr.begin(), sr.end());
    Bytes cut = sr;
    // 20 of the 28 bytes remain while the length field still says 28.
    cut.resize(20);
    Bytes version1 = sr;
    version1[0] = 0x40;
    Bytes longer = sr;
    // 40 stands for 41 words or 164 bytes, in a datagram of 28.
    longer[3] = 40; // a length past the datagram
    // This length agrees with the datagram, so it has to be refused for lacking the time fields.
    Bytes tiny = {0x80, 200, 0, 1, 0, 0, 0, 7}; // a report too short for its fields
    struct Case {
        const char* what;
        Bytes datagram;
        bool found;
    };
    const Case cases[] = {{"report", sr, true},           {"after a receiver report", rrThenSR, true},
                          {"cut", cut, false},            {"version 1", version1, false},
                          {"length past the end", longer, false}, {"too short", tiny, false},
                          {"empty", {}, false}};
    for (const Case& c : cases) {
        svg::RTSPSource2::SenderReport r;
        EXPECT_EQ(svg::RTSPSource2::parseSenderReport(c.datagram.data(), c.datagram.size(), r), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(r.ssrc, 7u) << c.what;
            EXPECT_EQ(r.rtpTimestamp, 90000u) << c.what;
            EXPECT_EQ(r.unixUs(), 1000500000) << c.what;
        }
    }
}

// The presentation time of a frame follows the sender's clock once its report arrived.
TEST(RTPDepacketizersTest, presentationTimesFollowTheLastSenderReport)
{
    svg::RTSPSource2 source(nullptr, std::string());
    svg::RTSPSource2::Subsession s;
    s.medium = "audio";
    s.codec = "PCMU";
    s.protocol = "RTP";
    // At 8000 ticks a second one tick is 125 microseconds.
    s.rtpFrequency = 8000;
    auto info = std::make_shared<svg::AudioStreamInfo>();
    info->codec = QOV_CODEC_G711U;
    svg::RTSPSource2::MediaSubsessionState state(&source, s, info, 0);
    constexpr uint64_t kNTP = uint64_t(2208988800u + 5000) << 32; // 5,000 s after 1970
    // The second argument is the reception time, returned unchanged as long as no report ties the
    // RTP clock to real time.
    EXPECT_EQ(state.presentationUs(16000, 123), 123); // no report yet: the reception time
    // The state learns the stream's source from a header first; reports are then matched against
    // it.
    state.noteRTPHeader(1, false, 42);
    const Bytes other = senderReport(43, kNTP, 8000);
    EXPECT_FALSE(state.onRTCP(other.data(), other.size())); // another sender's report
    EXPECT_FALSE(state.rtcpSynchronised());
    // Pairs RTP time 8000 with 5,000 s; the cases below are distances from that point.
    const Bytes sr = senderReport(42, kNTP, 8000);
    ASSERT_TRUE(state.onRTCP(sr.data(), sr.size()));
    EXPECT_TRUE(state.rtcpSynchronised());
    struct Case {
        uint32_t rtp;
        int64_t us;
    };
    // 16000 is 8000 ticks later, one second, and 4000 is half a second earlier. The distance is
    // taken as a signed 32-bit number, so 0x7FFFFFFF ticks still lie ahead and one tick more lies
    // behind.
    const Case cases[] = {{8000, 5000000000}, {16000, 5001000000}, {4000, 4999500000},
                          {8000 + 0x7FFFFFFFu, 5000000000 + int64_t(0x7FFFFFFF) * 1000000 / 8000}, // ahead
                          {8000 + 0x80000000u, 5000000000 - int64_t(0x80000000) * 1000000 / 8000}}; // behind
    // No case expects 0, so falling back to the reception time would fail here.
    for (const Case& c : cases)
        EXPECT_EQ(state.presentationUs(c.rtp, 0), c.us) << c.rtp;
    // A new sender (another SSRC) waits for its own report.
    state.noteRTPHeader(2, false, 44);
    EXPECT_FALSE(state.rtcpSynchronised());
    // With the old pairing 16000 would still map to 5001000000; getting 77 back shows that it was
    // given up.
    EXPECT_EQ(state.presentationUs(16000, 77), 77);
}

// L16 is big-endian on the wire; the PCM description says little-endian samples.
TEST(RTPDepacketizersTest, l16SamplesReachTheDecoderLittleEndian)
{
    svg::RTSPSource2 source(nullptr, std::string());
    svg::RTSPSource2::Subsession s;
    s.medium = "audio";
    s.codec = "L16";
    s.protocol = "RTP";
    s.rtpFrequency = 8000;
    auto info = std::make_shared<svg::AudioStreamInfo>();
    info->sampleRate = 8000;
    info->channels = 1;
    ASSERT_TRUE(svg::RTSPSource2::getAudioStreamInfoForCodec("L16", *info, s));
    svg::RTSPSource2::MediaSubsessionState state(&source, s, info, 0);
    source.afterBuffering();
    // Two samples, 0x1234 and 0x8001, and one stray byte.
    const uint8_t wire[] = {0x12, 0x34, 0x80, 0x01, 0xFF};
    // The payload is put into the state's own buffer first, then afterGetting() is told how many
    // bytes arrived, as a receiver would do it.
    std::memcpy(state.buffer(), wire, sizeof wire);
    state.afterGetting(sizeof wire, 160, 1000000, 0, 0);
    const svg::Packet* p = nullptr;
    bool lost = false;
    // The packet mutex is held while the frame is taken out and for as long as its data is read
    // through p.
    std::lock_guard<std::mutex> g(source.packetMutex());
    ASSERT_TRUE(state.getFrameOut(0, source, &p, lost));
    ASSERT_EQ(p->size, 4u); // the odd last byte is half a sample
    EXPECT_EQ(Bytes(p->data, p->data + p->size), (Bytes{0x34, 0x12, 0x01, 0x80}));
}

// RTP timestamps extended to 64 bits: forward wraps count, reordered packets do not, not even
// across a wrap (one late packet must not move the stream a whole wrap ahead).
TEST(RTPDepacketizersTest, rtpTimestampsExtendAcrossWraps)
{
    svg::RTSPSource2 source(nullptr, std::string());
    svg::RTSPSource2::Subsession s;
    s.medium = "audio";
    s.codec = "PCMU";
    s.protocol = "RTP";
    s.rtpFrequency = 8000;
    auto info = std::make_shared<svg::AudioStreamInfo>();
    info->codec = QOV_CODEC_G711U;
    svg::RTSPSource2::MediaSubsessionState state(&source, s, info, 0);
    // The steps build on one another. From 0xFFFFFF00 to 0x100 is 0x200 ahead, so the upper half
    // becomes 1; 0xFFFFFFF0 after 0xF0 is 0x100 behind, so it falls back below the wrap. The jumps
    // to 0x70000300 and 0xF0000000 each stay under half the range and thus count as forward, and
    // 0x400 then starts the second wrap.
    const struct {
        uint32_t in;
        int64_t out;
    } steps[] = {{0xFFFFFF00u, 0xFFFFFF00LL},  {0x00000100u, 0x100000100LL}, {0x000000F0u, 0x1000000F0LL},
                 {0xFFFFFFF0u, 0x0FFFFFFF0LL}, {0x00000200u, 0x100000200LL}, {0x70000300u, 0x170000300LL},
                 {0xF0000000u, 0x1F0000000LL}, {0x00000400u, 0x200000400LL}, {0xFFFFFF00u, 0x1FFFFFF00LL},
                 {0x00000500u, 0x200000500LL}};
    for (const auto& step : steps) {
        // A size of 0 delivers no data; the timestamp is what this test is about.
        state.afterGetting(0, step.in, 0, 0, 0);
        EXPECT_EQ(state.lastRTPTimestamp(), step.out) << std::hex << step.in;
    }
}

TEST(RTPDepacketizersTest, sequenceGapsAreSeenAcrossTheWrap)
{
    svg::RTSPSource2 source(nullptr, std::string());
    svg::RTSPSource2::Subsession s;
    s.medium = "audio";
    s.codec = "PCMU";
    s.protocol = "RTP";
    auto info = std::make_shared<svg::AudioStreamInfo>();
    info->codec = QOV_CODEC_G711U;
    svg::RTSPSource2::MediaSubsessionState state(&source, s, info, 0);
    // The first number has nothing before it and is no gap, and 0 after 65535 is the plain
    // successor. Going from 0 to 2 is a gap, and so is 3 coming twice: whatever is not the
    // previous number plus one, modulo 65536, is reported.
    const struct {
        uint16_t sequence;
        bool gap;
    } steps[] = {{65534, false}, {65535, false}, {0, false}, {2, true}, {3, false}, {3, true}};
    for (const auto& step : steps) {
        // The gap flag describes the header noted last, so it is read after each call; 3 after 2
        // clears it again.
        state.noteRTPHeader(step.sequence, false, 1);
        EXPECT_EQ(state.sequenceGap(), step.gap) << step.sequence;
    }
}

} // namespace
