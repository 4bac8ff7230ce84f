// MPEG-2, VC-1, Motion JPEG, HEVC and AV1 on VA-API: the Parts' cases on scripted parser state
// (f_code forms, bit planes, quantizer translation, RefPicListTemp, tile sizes, CDEF and film
// grain) and the buffers of ffmpeg-made streams submitted through the hardware surfaces.
#include "device/svglib/gpu/VADecoder.h"

#include "device/svglib/bitstream/AV1BitstreamParser.h"
#include "device/svglib/bitstream/HEVCBitstreamParser.h"
#include "device/svglib/bitstream/HEVCReferenceDPB.h"
#include "device/svglib/bitstream/MJPEGBitstreamParser.h"
#include "device/svglib/bitstream/MPEG2BitstreamParser.h"
#include "device/svglib/bitstream/VC1BitstreamParser.h"
#include "device/svglib/gpu/tests/VAStreams.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace svg;
using namespace svg::vatest;
using Render = svg::testing::FakeVA::Render;

namespace {

// Checks what the VA-API decoder sends to the driver, using a fake driver that records every
// render with its buffers. One group of tests fills parser state by hand, calls a videoDecode
// method directly and compares the fields of the recorded parameter buffers. The other plays short
// encoded clips through the hardware surfaces and checks the recorded pictures as a whole. Both
// read the result from the fake's list of renders, so a direct test looks at the last entry
// straight after its decode call. Broken input has to make the decode call return false.
VideoParams params(uint32_t w, uint32_t h, int8_t refs = 2, int8_t reorder = 1)
{
    VideoParams p;
    p.width = p.codedWidth = w;
    p.height = p.codedHeight = h;
    p.refFrames = refs;
    p.reorderDepth = reorder;
    return p;
}

// A packet of `size` bytes, byte i = i.
struct Bytes {
    explicit Bytes(size_t size) : data(size)
    {
        // The pattern lets a test recognise which part of the packet reached a data buffer: a
        // slice cut at offset 10 starts with byte 10.
        for (size_t i = 0; i < size; ++i)
            data[i] = uint8_t(i);
    }
    ConstPacket packet() const { return ConstPacket(data.data(), uint32_t(data.size())); }
    std::vector<uint8_t> data;
};

// Gives the first buffer of a type as its VA structure. If there is none, the test is marked
// failed and a zeroed static is returned, so the caller can go on reading; it is static because
// the reference must outlive this call. Otherwise the reference points into the render and should
// be used before the next decode.
template <class T> const T& first(const Render& r, VABufferType type)
{
    auto all = r.ofType(type);
    EXPECT_FALSE(all.empty());
    static const T none{};
    return all.empty() ? none : all[0]->as<T>();
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after the last match, so overlapping matches would be
    // counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// ---- MPEG-2 -----------------------------------------------------------------------------------

TEST(VAMPEG2Test, FCodesOfBothSyntaxesAndTheReferenceSurfaces)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 1)); // any context takes the buffers
    struct {
        unsigned version, type, forward, backward;
        unsigned f[2][2];
        int expected;
    } cases[] = {
        {1, 3, 2, 3, {}, 0x2233},
        {1, 2, 1, 0, {}, 0x11FF},
        {1, 1, 0, 0, {}, 0xFFFF},
        {2, 2, 0, 0, {{1, 2}, {15, 15}}, 0x12FF},
        {2, 3, 0, 0, {{3, 4}, {5, 6}}, 0x3456},
    };
    Bytes bytes(16);
    const ConstPacket packet = bytes.packet();
    for (const auto& c : cases) {
        MPEG2BitstreamParser parser(true);
        parser.m_sequence.version = c.version;
        parser.m_sequence.horizontal_size = 720;
        parser.m_picture.picture_coding_type = c.type;
        parser.m_picture.forward_f_code = c.forward;
        parser.m_picture.backward_f_code = c.backward;
        std::memcpy(parser.m_picture.f_code, c.f, sizeof c.f);
        // The picture goes to surface 0 with no forward reference and surface 1 as the backward
        // one. The last argument marks a second field, which is why is_first_field is expected to
        // be 0 for the MPEG-2 cases.
        ASSERT_TRUE(o.decoder->videoDecodeMPEG2(packet, parser, 0, HWVideoDecoder::kNoSurface, 1, c.version == 2));
        const Render& r = o.rig.va.renders.back();
        // Parameters and matrices only: the parser found no slice.
        ASSERT_EQ(r.buffers.size(), 2u);
        const auto& p = first<VAPictureParameterBufferMPEG2>(r, VAPictureParameterBufferType);
        EXPECT_EQ(p.f_code, c.expected) << c.version << "/" << c.type;
        EXPECT_EQ(p.horizontal_size, 720);
        EXPECT_EQ(p.forward_reference_picture, VA_INVALID_SURFACE);
        EXPECT_EQ(p.backward_reference_picture, o.decoder->surfaces()[1]);
        EXPECT_EQ(p.picture_coding_extension.bits.is_first_field, c.version == 2 ? 0u : 1u);
        // MPEG-1 has no picture coding extension, and the parser state leaves these fields unset,
        // so the decoder has to supply the values of a progressive frame itself.
        if (c.version == 1) {
            EXPECT_EQ(p.picture_coding_extension.bits.top_field_first, 1u);
            EXPECT_EQ(p.picture_coding_extension.bits.progressive_frame, 1u);
        }
        const auto& m = first<VAIQMatrixBufferMPEG2>(r, VAIQMatrixBufferType);
        EXPECT_EQ(m.load_intra_quantiser_matrix, 1);
        EXPECT_EQ(m.load_non_intra_quantiser_matrix, 1);
        EXPECT_EQ(m.load_chroma_intra_quantiser_matrix, 0);
    }
}

TEST(VAMPEG2Test, StreamsSendEverySliceWithItsMacroblockOffset)
{
    for (const char* encode : {"-c:v mpeg2video -bf 2 -g 6", "-c:v mpeg2video -bf 2 -g 6 -flags +ilme+ildct -top 1"}) {
        // The two encodings need different file names, or the second clip would take the place of
        // the first. The interlaced one is recognised by its ilme flag.
        const std::string name = std::string("mpeg2-") + (std::string(encode).find("ilme") ? "i" : "p") + ".ts";
        const std::string path = makeClip(name, encode);
        ASSERT_FALSE(path.empty());
        VARig rig;
        PlayedVA r = playOnVA(rig.factory, path);
        ASSERT_NE(r.decoder, nullptr) << encode;
        const auto pictures = decodes(rig.va, *r.decoder);
        ASSERT_GE(pictures.size(), 10u) << encode;
        for (const auto* p : pictures) {
            const auto slices = p->ofType(VASliceParameterBufferType);
            const auto data = p->ofType(VASliceDataBufferType);
            // Parameter and data buffers are paired by position, so the counts must agree before
            // the loop indexes both.
            ASSERT_EQ(slices.size(), data.size());
            EXPECT_EQ(slices.size(), 4u) << "one slice per macroblock row";
            for (size_t i = 0; i < slices.size(); ++i) {
                const auto& s = slices[i]->as<VASliceParameterBufferMPEG2>();
                EXPECT_EQ(s.slice_data_size, data[i]->data.size());
                // The offset counts bits from the start of the slice data, and the 4-byte start
                // code alone takes 32 of them.
                EXPECT_GE(s.macroblock_offset, 32u);
                // The fourth byte of an MPEG-2 slice start code is its row counted from 1, while
                // the VA field counts from 0; the first row has byte 1 and position 0.
                EXPECT_EQ(data[i]->data[3], uint8_t(s.slice_vertical_position + 1));
            }
        }
    }
}

// ---- VC-1 -------------------------------------------------------------------------------------

namespace {

struct VC1 {
    // Sets up just enough parser state for a decode call: 80 × 64 pixels are 5 × 4 macroblocks,
    // with one slice. A slice entry holds the byte offset, the size, the vertical position and the
    // macroblock offset, so this one covers bytes 0 to 11 and its macroblock data starts at bit
    // 40.
    VC1() : parser(params(80, 64), 25, 1, nullptr, 0, true)
    {
        parser.m_oPicture.width_mb = 5;
        parser.m_oPicture.height_mb = 4;
        // The capacity has to match the array allocated next; tests raise the slice count up to
        // it.
        parser.m_uSliceCapacity = 4;
        parser.m_pSlices = std::make_unique<vc1_slice_layer[]>(4);
        parser.m_uSliceCount = 1;
        parser.m_pSlices[0] = {0, 12, 0, 40};
    }
    VC1BitstreamParser parser;
};

} // namespace

TEST(VAVC1Test, QuantizerModesAndIntensityCompensation)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 1));
    Bytes bytes(16);
    // With QUANTIZER 0 the scale is translated from PQINDEX: 29 becomes 27 and 12 becomes 9, both
    // non-uniform, while 8 stays 8 and is uniform. In the other modes the index is the scale. Mode
    // 1 takes the type from PQUANTIZER, mode 2 is non-uniform and mode 3 uniform whatever
    // PQUANTIZER says, which is why the last two cases set it to the opposite.
    struct {
        unsigned quantizer, pqindex, pquantizer;
        unsigned scale, type;
    } cases[] = {
        {0, 29, 0, 27, 0}, {0, 8, 0, 8, 1}, {0, 12, 0, 9, 0}, {1, 29, 1, 29, 1}, {2, 5, 1, 5, 0}, {3, 5, 0, 5, 1},
    };
    for (const auto& c : cases) {
        VC1 v;
        v.parser.m_oSequence.QUANTIZER = c.quantizer;
        v.parser.m_oPicture.PQINDEX = c.pqindex;
        v.parser.m_oPicture.PQUANTIZER = c.pquantizer;
        v.parser.m_oPicture.picture_type = vc1_picture_layer::kP;
        // Intensity compensation takes the place of the motion vector mode in mv_mode, and the
        // real mode moves to mv_mode2. VA counts one lower than the parser here, so MVMODE 2 is
        // expected as 1.
        v.parser.m_oPicture.INTCOMP = true;
        v.parser.m_oPicture.MVMODE = 2;
        ASSERT_TRUE(o.decoder->videoDecodeVC1(bytes.packet(), v.parser, 0, 1, HWVideoDecoder::kNoSurface));
        const auto& p = first<VAPictureParameterBufferVC1>(o.rig.va.renders.back(), VAPictureParameterBufferType);
        EXPECT_EQ(p.pic_quantizer_fields.bits.pic_quantizer_scale, c.scale) << c.quantizer << "/" << c.pqindex;
        EXPECT_EQ(p.pic_quantizer_fields.bits.pic_quantizer_type, c.type) << c.quantizer << "/" << c.pqindex;
        EXPECT_EQ(p.picture_fields.bits.picture_type, 1u);
        EXPECT_EQ(p.mv_fields.bits.mv_mode, unsigned(VAMvModeIntensityCompensation));
        EXPECT_EQ(p.mv_fields.bits.mv_mode2, 1u);
        EXPECT_EQ(p.inloop_decoded_picture, VA_INVALID_SURFACE);
        EXPECT_EQ(p.backward_reference_picture, VA_INVALID_SURFACE);
        // No decoded plane: no bit-plane buffer.
        EXPECT_TRUE(o.rig.va.renders.back().ofType(VABitPlaneBufferType).empty());
    }
    // Frame-interlaced pictures keep the mode in both fields.
    VC1 v;
    // The coding mode is also sent one lower: FCM 2 becomes frame_coding_mode 1. MVMODE 3 becomes
    // 2 and appears in both mode fields, although INTCOMP is set.
    v.parser.m_oPicture.FCM = 2;
    v.parser.m_oPicture.INTCOMP = true;
    v.parser.m_oPicture.MVMODE = 3;
    ASSERT_TRUE(o.decoder->videoDecodeVC1(bytes.packet(), v.parser, 0, 1, 2));
    const auto& p = first<VAPictureParameterBufferVC1>(o.rig.va.renders.back(), VAPictureParameterBufferType);
    EXPECT_EQ(p.mv_fields.bits.mv_mode, 2u);
    EXPECT_EQ(p.mv_fields.bits.mv_mode2, 2u);
    EXPECT_EQ(p.picture_fields.bits.frame_coding_mode, 1u);
}

TEST(VAVC1Test, BitPlanesPackTwoMacroblocksAByte)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 1));
    Bytes bytes(16);
    VC1 v;
    // An odd macroblock count leaves half a byte over: 45 macroblocks need 23 bytes, and the low
    // half of the last one must be 0.
    v.parser.m_oPicture.width_mb = 9;
    v.parser.m_oPicture.height_mb = 5; // 45 macroblocks
    auto& skip = v.parser.m_oPicture.SKIPMB.bits;
    auto& mvtype = v.parser.m_oPicture.MVTYPEMB.bits;
    // The two planes repeat with different periods, 2 and 3, so swapped planes or a shifted
    // macroblock would show up in the comparison.
    for (unsigned i = 0; i < 45; ++i) {
        skip.push_back(uint8_t(i % 2));
        mvtype.push_back(uint8_t(i % 3 == 0));
    }
    // A field-interlaced second field: FPTYPE as coded, one field's macroblocks.
    v.parser.m_oPicture.FCM = 3;
    // The offset marks a field-pair type inside the parser; the driver is expected to get the bare
    // 5.
    v.parser.m_oPicture.picture_type = vc1_picture_layer::kFieldPairs + 5;
    v.parser.m_bSecondField = true;
    ASSERT_TRUE(o.decoder->videoDecodeVC1(bytes.packet(), v.parser, 0, 1, 2));
    const Render& r = o.rig.va.renders.back();
    const auto planes = r.ofType(VABitPlaneBufferType);
    ASSERT_EQ(planes.size(), 1u);
    const auto& bits = planes[0]->data;
    ASSERT_EQ(bits.size(), 23u);
    for (unsigned mb = 0; mb < 45; ++mb) {
        // Plane 1 is SKIPMB, plane 2 MVTYPEMB; plane 0 (no DIRECTMB, no FIELDTX) is 0.
        const unsigned nibble = (mb % 2 ? bits[mb / 2] : bits[mb / 2] >> 4) & 0xF;
        EXPECT_EQ(nibble, (skip[mb] << 1) | (mvtype[mb] << 2)) << mb;
    }
    EXPECT_EQ(bits[22] & 0xF, 0);
    const auto& p = first<VAPictureParameterBufferVC1>(r, VAPictureParameterBufferType);
    EXPECT_EQ(p.bitplane_present.flags.bp_skip_mb, 1u);
    EXPECT_EQ(p.bitplane_present.flags.bp_mv_type_mb, 1u);
    EXPECT_EQ(p.bitplane_present.flags.bp_direct_mb, 0u);
    EXPECT_EQ(p.picture_fields.bits.frame_coding_mode, 2u);
    EXPECT_EQ(p.picture_fields.bits.picture_type, 5u);
    EXPECT_EQ(p.picture_fields.bits.is_first_field, 0u);
    // A plane shorter than the picture fails it.
    mvtype.resize(44);
    EXPECT_FALSE(o.decoder->videoDecodeVC1(bytes.packet(), v.parser, 0, 1, 2));
}

TEST(VAVC1Test, SlicesWithoutBytesSendParametersOnlyAndNoSliceFails)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 1));
    Bytes bytes(32);
    VC1 v;
    v.parser.m_uSliceCount = 3;
    v.parser.m_pSlices[0] = {0, 10, 0, 33};
    // This slice has no bytes. It still gets a parameter buffer but no data buffer, so three
    // slices give two data buffers and the second belongs to the third slice.
    v.parser.m_pSlices[1] = {10, 0, 2, 0};
    v.parser.m_pSlices[2] = {10, 22, 3, 9};
    ASSERT_TRUE(o.decoder->videoDecodeVC1(bytes.packet(), v.parser, 0, 1, 2));
    const Render& r = o.rig.va.renders.back();
    const auto slices = r.ofType(VASliceParameterBufferType);
    const auto data = r.ofType(VASliceDataBufferType);
    ASSERT_EQ(slices.size(), 3u);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(slices[2]->as<VASliceParameterBufferVC1>().macroblock_offset, 9u);
    EXPECT_EQ(slices[2]->as<VASliceParameterBufferVC1>().slice_vertical_position, 3u);
    // The third slice covers offset 10 with 22 bytes, which ends exactly at the end of the 32-byte
    // packet.
    EXPECT_EQ(data[1]->data, std::vector<uint8_t>(bytes.data.begin() + 10, bytes.data.end()));

    LogCapture log("qov.svglib.paint");
    v.parser.m_uSliceCount = 0;
    EXPECT_FALSE(o.decoder->videoDecodeVC1(bytes.packet(), v.parser, 0, 1, 2));
    // A range past the packet fails too.
    v.parser.m_uSliceCount = 1;
    // 30 + 3 = 33 lies one byte past the packet. The log is counted over both failures, so each
    // must report once.
    v.parser.m_pSlices[0] = {30, 3, 0, 0};
    EXPECT_FALSE(o.decoder->videoDecodeVC1(bytes.packet(), v.parser, 0, 1, 2));
    EXPECT_EQ(count(log.text(), "ERROR The VC1 bitstream cannot be decoded correctly"), 2u);
}

// ---- Motion JPEG ------------------------------------------------------------------------------

TEST(VAMJPEGTest, StreamsSendTablesAndTheMCUCountOfTheirSampling)
{
    // MCU counts round up to whole units: 1920 / 16 = 120 across, and 1080 / 16 = 67.5 becomes 68
    // down.
    struct {
        const char* name;
        const char* encode;
        const char* source;
        unsigned mcus;
    } cases[] = {
        {"mjpeg-420-1080.avi", "-c:v mjpeg -pix_fmt yuvj420p -q:v 5", "testsrc2=s=1920x1080:r=25", 120 * 68},
        // ffmpeg codes 4:2:2 as luma 2 × 2 and chroma 1 × 2: MCU 16 × 16.
        {"mjpeg-422.avi", "-c:v mjpeg -pix_fmt yuvj422p -q:v 5", "testsrc2=s=96x64:r=25", 6 * 4},
    };
    for (const auto& c : cases) {
        const std::string path = makeClip(c.name, c.encode, 2, c.source);
        ASSERT_FALSE(path.empty());
        VARig rig;
        PlayedVA r = playOnVA(rig.factory, path);
        ASSERT_NE(r.decoder, nullptr) << c.name;
        const auto pictures = decodes(rig.va, *r.decoder);
        ASSERT_EQ(pictures.size(), 2u) << c.name;
        for (const auto* p : pictures) {
            // The checks below address the buffers by position, so the count is asserted first.
            // The order is picture, quantizer tables, Huffman tables, scan parameters and scan
            // data.
            ASSERT_EQ(p->buffers.size(), 5u);
            EXPECT_EQ(p->buffers[0].type, VAPictureParameterBufferType);
            EXPECT_EQ(p->buffers[1].type, VAIQMatrixBufferType);
            EXPECT_EQ(p->buffers[2].type, VAHuffmanTableBufferType);
            EXPECT_EQ(p->buffers[3].type, VASliceParameterBufferType);
            const auto& s = p->buffers[3].as<VASliceParameterBufferJPEGBaseline>();
            EXPECT_EQ(s.num_mcus, c.mcus) << c.name;
            EXPECT_EQ(s.num_components, 3);
            EXPECT_EQ(s.slice_data_size, p->buffers[4].data.size());
            const auto& h = p->buffers[2].as<VAHuffmanTableBufferJPEGBaseline>();
            EXPECT_EQ(h.load_huffman_table[0], 1);
            EXPECT_EQ(h.load_huffman_table[1], 1);
            const auto& m = p->buffers[1].as<VAIQMatrixBufferJPEGBaseline>();
            EXPECT_EQ(m.load_quantiser_table[0], 1);
            EXPECT_EQ(m.load_quantiser_table[3], 0);
        }
    }
}

TEST(VAMJPEGTest, PicturesOutsideBaselineYCbCrAreRejected)
{
    const std::string path = makeClip("mjpeg-one.avi", "-c:v mjpeg -pix_fmt yuvj420p", 1);
    ASSERT_FALSE(path.empty());
    // One real picture serves all the cases. The stream must outlive the reference to its packet
    // taken below.
    mediatest::VideoPackets stream = mediatest::readVideoPackets(path);
    ASSERT_EQ(stream.packets.size(), 1u);
    const Packet& packet = *stream.packets[0];
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_MJPEG, params(96, 64), 1));
    // Each case changes one property of a correctly parsed picture, and the unchanged picture is
    // accepted first. A refusal is thus due to the change and not to the setup.
    struct {
        const char* name;
        std::function<void(MJPEGBitstreamParser&)> change;
        bool ok;
    } cases[] = {
        {"as coded", [](MJPEGBitstreamParser&) {}, true},
        {"progressive", [](MJPEGBitstreamParser& p) { p.frameHeader.process = 2; }, false},
        {"extended", [](MJPEGBitstreamParser& p) { p.frameHeader.process = 1; }, false},
        {"arithmetic", [](MJPEGBitstreamParser& p) { p.frameHeader.arithmetic = 1; }, false},
        {"12-bit", [](MJPEGBitstreamParser& p) { p.frameHeader.precision = 12; }, false},
        {"greyscale", [](MJPEGBitstreamParser& p) { p.frameHeader.componentCount = 1; }, false},
        {"no EOI", [](MJPEGBitstreamParser& p) { p.eoiSeen = false; }, false},
        {"equal sampling",
         [](MJPEGBitstreamParser& p) {
             // Equal factors for all components mean chroma at full resolution, which the decoder
             // doesn't accept.
             for (auto& c : p.frameHeader.components)
                 c.h = c.v = 1;
         },
         false},
        {"16-bit table", [](MJPEGBitstreamParser& p) { (*p.slices[0].quantTables)[0].precision = 1; }, false},
        {"no scan", [](MJPEGBitstreamParser& p) { p.slices.clear(); }, false},
        {"scan past the packet", [](MJPEGBitstreamParser& p) { p.slices[0].dataSize += 1u << 20; }, false},
        {"luma-only scan",
         [](MJPEGBitstreamParser& p) {
             // A scan with one component isn't interleaved, so its unit is a single 8 × 8 block
             // instead of a 16 × 16 MCU: 96 / 8 × 64 / 8 = 96 units.
             p.slices[0].scan.componentCount = 1;
         },
         true},
        {"scan of a missing component",
         [](MJPEGBitstreamParser& p) {
             p.slices[0].scan.componentCount = 1;
             // No component of the frame header carries this id, so the scan can't be matched to
             // one.
             p.slices[0].scan.components[0].id = 77;
         },
         false},
        {"DC table 1 without AC table 1", [](MJPEGBitstreamParser& p) { p.slices[0].huffmanTables->ac[1].present = 0; },
         true},
    };
    for (const auto& c : cases) {
        // The packet is parsed anew for each case, because the change is made in the parser and
        // must not carry over.
        MJPEGBitstreamParser parser(25, 1, ticks(40000000), ClockValue(), true);
        bool changed = false, found = false;
        parser.ingest(packet.data, packet.size, false, changed, found);
        ASSERT_FALSE(parser.slices.empty());
        c.change(parser);
        // The capture starts after parsing and is made anew per case, so the count below holds
        // only what this decode call logged.
        LogCapture log("qov.svglib.paint");
        EXPECT_EQ(o.decoder->videoDecodeMJPEG(packet, parser, 0), c.ok) << c.name;
        EXPECT_EQ(count(log.text(), "ERROR The MJPEG bitstream cannot be decoded correctly"), c.ok ? 0u : 1u)
            << c.name;
        if (!c.ok)
            continue;
        const Render& r = o.rig.va.renders.back();
        const auto& s = first<VASliceParameterBufferJPEGBaseline>(r, VASliceParameterBufferType);
        if (std::string(c.name) == "luma-only scan")
            EXPECT_EQ(s.num_mcus, 12u * 8u); // 8 × 8 data units of 96 × 64
        const auto& h = first<VAHuffmanTableBufferJPEGBaseline>(r, VAHuffmanTableBufferType);
        // The incomplete pair is accepted, but table 1 must then not be marked for loading, since
        // the driver would read AC codes that were never given.
        EXPECT_EQ(h.load_huffman_table[1], std::string(c.name) == "DC table 1 without AC table 1" ? 0 : 1);
    }
    // The call needs the decoder's address, so it comes while the decoder exists; after its
    // destruction another decoder could get the same address.
    VADecoderLogLimiter::forget(o.decoder.get());
}

// ---- HEVC -------------------------------------------------------------------------------------

namespace {

// Hand-made state for one HEVC picture. The headers hold pointers to the sps and pps members of
// the same object, so an instance must not be copied or moved. The four reference candidates use
// surfaces 1 to 4 with order counts 8, 16, 24 and 32, and the current picture uses surface 0 with
// count 20. Scaling lists are off, so no matrix buffer is due.
struct HEVC {
    HEVC() : parser(true, true), dpb(6)
    {
        sps.scaling_list_enabled_flag = 0;
        parser.m_sliceHeader.sps = &sps;
        parser.m_sliceHeader.pps = &pps;
        parser.m_sliceHeader.nal_unit_type = 1;
        for (int i = 0; i < 4; ++i) {
            frames[i].surfaceIndex = uint32_t(i + 1);
            frames[i].poc = 8 * (i + 1);
        }
        current.surfaceIndex = 0;
        current.poc = 20;
    }
    // Fills slice i and raises the slice count to cover it. Segments should be added from 0
    // without gaps, or a slice without parameter sets would be counted. The header length 7
    // returns as the offset of the slice data.
    hevc_slice& segment(unsigned i, uint32_t type, uint32_t offset, uint32_t size)
    {
        parser.m_sliceCount = std::max(parser.m_sliceCount, i + 1);
        hevc_slice& s = parser.m_slices[i];
        s.offset = offset;
        s.size = size;
        s.header.sps = &sps;
        s.header.pps = &pps;
        s.header.slice_type = type;
        s.header.slice_header_bytes = 7;
        return s;
    }
    hevc_sequence_parameter_set sps;
    hevc_picture_parameter_set pps;
    HEVCBitstreamParser parser;
    HEVCReferenceDPB dpb;
    HWAcceleratedVideoSurfaceHEVC::HWHEVCFrame frames[4], current;
};

// Widens the 15 entries of one reference list to int, so they compare directly with the expected
// vectors and print as numbers.
std::vector<int> listOf(const VASliceParameterBufferHEVC& s, int list)
{
    return std::vector<int>(s.RefPicList[list], s.RefPicList[list] + 15);
}

} // namespace

TEST(VAHEVCTest, RefPicListTempRepeatsTheCurrentSetsAndAppliesModifications)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_HEVC, params(64, 48, 4, 1), 1));
    Bytes bytes(64);
    const std::vector<int> ff(11, 0xFF);
    // Types are 0 for B, 1 for P and 2 for I, and l0 and l1 are active counts minus one. List 0
    // takes the earlier pictures first and list 1 the later ones, so with one of each the B slice
    // gets {0, 1} and {1, 0}. The P slice asks for four entries from two pictures and so repeats
    // them. With modification, both entries pick position 1. A P slice has no list 1, which stays
    // zero.
    struct {
        const char* name;
        uint32_t type, l0, l1, total;
        unsigned before, after;
        bool modify;
        std::vector<int> list0, list1;
    } cases[] = {
        // StCurrBefore {A, B}: A, B, A, B, then nothing.
        {"P A, B, A, B", 1, 3, 0, 2, 2, 0, false, {0, 1, 0, 1}, std::vector<int>(15, 0)},
        {"B A | C", 0, 1, 1, 2, 1, 1, false, {0, 1}, {1, 0}},
        {"modified 1, 1", 1, 1, 0, 2, 2, 0, true, {1, 1}, std::vector<int>(15, 0)},
    };
    for (const auto& c : cases) {
        HEVC h;
        h.dpb.NumPocStCurrBefore = c.before;
        h.dpb.NumPocStCurrAfter = c.after;
        for (unsigned i = 0; i < c.before; ++i)
            h.dpb.RefPicSetStCurrBefore[i] = &h.frames[i];
        // The later pictures continue after the earlier ones in frames, so an index in an expected
        // list is also the index in frames.
        for (unsigned i = 0; i < c.after; ++i)
            h.dpb.RefPicSetStCurrAfter[i] = &h.frames[c.before + i];
        hevc_slice& s = h.segment(0, c.type, 0, 64);
        s.header.num_ref_idx_l0_active_minus1 = c.l0;
        s.header.num_ref_idx_l1_active_minus1 = c.l1;
        s.header.NumPicTotalCurr = c.total;
        s.header.ref_pic_list_modification_flag_l0 = c.modify;
        // The entries are set in every case, so the unmodified ones also show that they are
        // ignored while the flag is off.
        s.header.list_entry_l0[0] = s.header.list_entry_l0[1] = 1;
        ASSERT_TRUE(o.decoder->videoDecodeHEVC(bytes.packet(), h.parser, h.current, h.dpb)) << c.name;
        const Render& r = o.rig.va.renders.back();
        const auto& sp = first<VASliceParameterBufferHEVC>(r, VASliceParameterBufferType);
        std::vector<int> l0 = c.list0;
        // Entries past the active count are expected as 0xFF; list 1 gets the same padding for B
        // slices only.
        l0.resize(15, 0xFF);
        std::vector<int> l1 = c.list1;
        if (c.type == 0)
            l1.resize(15, 0xFF);
        EXPECT_EQ(listOf(sp, 0), l0) << c.name;
        EXPECT_EQ(listOf(sp, 1), l1) << c.name;
        EXPECT_EQ(sp.slice_data_byte_offset, 7u);
        const auto& pp = first<VAPictureParameterBufferHEVC>(r, VAPictureParameterBufferType);
        EXPECT_EQ(pp.ReferenceFrames[0].flags, unsigned(VA_PICTURE_HEVC_RPS_ST_CURR_BEFORE));
        EXPECT_EQ(pp.ReferenceFrames[0].picture_id, o.decoder->surfaces()[1]);
        // The entry right after the references in use must be marked invalid, which ends the set.
        EXPECT_EQ(pp.ReferenceFrames[c.before + c.after].flags, unsigned(VA_PICTURE_HEVC_INVALID));
        EXPECT_EQ(pp.CurrPic.pic_order_cnt, 20);
        // No scaling lists: no matrix buffer.
        EXPECT_TRUE(r.ofType(VAIQMatrixBufferType).empty());
    }
}

TEST(VAHEVCTest, PictureKindsFieldsAndDependentSegments)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_HEVC, params(64, 48, 4, 1), 1));
    Bytes bytes(64);
    // NAL type 19 is an IDR picture, 21 a CRA picture, which is a random access point but not IDR,
    // and 1 an ordinary trailing picture. The intra flag is expected to follow the random access
    // flag.
    struct {
        uint32_t nal;
        unsigned rap, idr;
    } kinds[] = {{19, 1, 1}, {21, 1, 0}, {1, 0, 0}};
    for (const auto& k : kinds) {
        HEVC h;
        h.parser.m_sliceHeader.nal_unit_type = k.nal;
        // The current picture is a bottom field and its reference a top field. Both must carry the
        // field flag, but only the bottom field has a second flag to tell them apart.
        h.current.picStruct = PIC_STRUCT_BOTTOM_FIELD;
        h.frames[0].picStruct = PIC_STRUCT_TOP_FIELD;
        h.dpb.NumPocLtCurr = 1;
        h.dpb.RefPicSetLtCurr[0] = &h.frames[0];
        auto& a = h.segment(0, 2, 0, 20);
        a.header.slice_qp_delta = 5;
        a.header.slice_sao_luma_flag = 1;
        // The two dependent segments have type 1 in their own headers, while the independent one
        // before them has type 2. Expecting 2 for all three shows that the type is inherited. The
        // segment address is not: the second slice must report its own 9.
        auto& b = h.segment(1, 1, 20, 20);
        b.header.dependent_slice_segment_flag = 1;
        b.header.slice_segment_address = 9;
        auto& c = h.segment(2, 1, 40, 24);
        c.header.dependent_slice_segment_flag = 1;
        ASSERT_TRUE(o.decoder->videoDecodeHEVC(bytes.packet(), h.parser, h.current, h.dpb));
        const Render& r = o.rig.va.renders.back();
        const auto& pp = first<VAPictureParameterBufferHEVC>(r, VAPictureParameterBufferType);
        EXPECT_EQ(pp.slice_parsing_fields.bits.RapPicFlag, k.rap);
        EXPECT_EQ(pp.slice_parsing_fields.bits.IntraPicFlag, k.rap);
        EXPECT_EQ(pp.slice_parsing_fields.bits.IdrPicFlag, k.idr);
        EXPECT_EQ(pp.CurrPic.flags, unsigned(VA_PICTURE_HEVC_FIELD_PIC | VA_PICTURE_HEVC_BOTTOM_FIELD));
        EXPECT_EQ(pp.ReferenceFrames[0].flags, unsigned(VA_PICTURE_HEVC_LONG_TERM_REFERENCE |
                                                        VA_PICTURE_HEVC_RPS_LT_CURR | VA_PICTURE_HEVC_FIELD_PIC));
        const auto slices = r.ofType(VASliceParameterBufferType);
        ASSERT_EQ(slices.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const auto& s = slices[i]->as<VASliceParameterBufferHEVC>();
            // Type, QP, SAO and the (intra, so empty) lists come from the independent segment.
            EXPECT_EQ(s.LongSliceFlags.fields.slice_type, 2u) << i;
            EXPECT_EQ(s.slice_qp_delta, 5) << i;
            EXPECT_EQ(s.LongSliceFlags.fields.slice_sao_luma_flag, 1u) << i;
            EXPECT_EQ(s.LongSliceFlags.fields.LastSliceOfPic, i == 2 ? 1u : 0u) << i;
            EXPECT_EQ(s.LongSliceFlags.fields.dependent_slice_segment_flag, i ? 1u : 0u) << i;
            EXPECT_EQ(listOf(s, 0), std::vector<int>(15, 0)) << i;
        }
        EXPECT_EQ(slices[1]->as<VASliceParameterBufferHEVC>().slice_segment_address, 9u);
    }
    // A dependent segment first fails the picture.
    HEVC h;
    // A dependent segment takes its fields from an earlier independent one, and here there is
    // none.
    h.segment(0, 1, 0, 20).header.dependent_slice_segment_flag = 1;
    LogCapture log("qov.svglib.paint");
    EXPECT_FALSE(o.decoder->videoDecodeHEVC(bytes.packet(), h.parser, h.current, h.dpb));
    EXPECT_EQ(count(log.text(), "ERROR The HEVC bitstream cannot be decoded correctly"), 1u);
}

TEST(VAHEVCTest, AStreamWithScalingListsSendsItsMatricesAndValidLists)
{
    const std::string path =
        makeClip("hevc-scaling.mkv",
                 "-c:v libx265 -preset veryfast -x265-params log-level=none:bframes=2:keyint=8:scaling-list=default");
    ASSERT_FALSE(path.empty());
    VARig rig;
    PlayedVA r = playOnVA(rig.factory, path);
    ASSERT_NE(r.decoder, nullptr);
    const auto pictures = decodes(rig.va, *r.decoder);
    // Each packet must lead to exactly one decoded picture.
    ASSERT_EQ(pictures.size(), r.stream.packets.size());
    bool sawB = false;
    for (const auto* p : pictures) {
        const auto matrices = p->ofType(VAIQMatrixBufferType);
        ASSERT_EQ(matrices.size(), 1u);
        // The default 8x8 intra list is not flat.
        EXPECT_NE(matrices[0]->as<VAIQMatrixBufferHEVC>().ScalingList8x8[0][63], 16);
        EXPECT_EQ(matrices[0]->as<VAIQMatrixBufferHEVC>().ScalingListDC16x16[0], 16);
        // Counts the usable entries, which bounds the indexes the slices may hold.
        unsigned references = 0;
        const auto& pp = first<VAPictureParameterBufferHEVC>(*p, VAPictureParameterBufferType);
        for (const auto& e : pp.ReferenceFrames)
            references += !(e.flags & VA_PICTURE_HEVC_INVALID);
        const auto slices = p->ofType(VASliceParameterBufferType);
        ASSERT_FALSE(slices.empty());
        for (const auto* b : slices) {
            const auto& s = b->as<VASliceParameterBufferHEVC>();
            sawB |= s.LongSliceFlags.fields.slice_type == 0;
            // An unused entry is 0xFF; other entries must index a usable reference. The bound is
            // at least 1 because intra slices leave their lists at zero, which would otherwise
            // fail in a picture without references.
            for (int l = 0; l < 2; ++l)
                for (unsigned i = 0; i < 15; ++i)
                    EXPECT_TRUE(s.RefPicList[l][i] == 0xFF || s.RefPicList[l][i] < std::max(references, 1u));
        }
        EXPECT_EQ(slices.back()->as<VASliceParameterBufferHEVC>().LongSliceFlags.fields.LastSliceOfPic, 1u);
    }
    // Without a B slice the loop would never have met a filled second list.
    EXPECT_TRUE(sawB);
}

// ---- AV1 --------------------------------------------------------------------------------------

TEST(VAAV1Test, TileSizesCdefFilmGrainAndReferenceSlots)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_AV1, params(64, 48), 1));
    AV1BitstreamParser parser(false);
    parser.m_sequenceHeader.BitDepth = 10;
    parser.m_sequenceHeader.OrderHintBits = 7;
    av1::frame_header f;
    f.UpscaledWidth = 1920;
    f.FrameHeight = 1080;
    f.use_superres = true;
    f.SuperresDenom = 12;
    f.TileCols = 2;
    f.TileRows = 2;
    // Starts are in units of 4 pixels, so 16 of them make a 64-pixel superblock. Columns are 240 /
    // 16 = 15 superblocks wide, sent as 14. Rows are 144 / 16 = 9, sent as 8, and 126 / 16 =
    // 7.875, which rounds up to 8 and is sent as 7.
    const uint16_t cols[] = {0, 240, 480}, rows[] = {0, 144, 270};
    std::copy(cols, cols + 3, f.MiColStarts);
    std::copy(rows, rows + 3, f.MiRowStarts);
    // Damping is sent less 3, so 5 becomes 2. A strength byte is the primary strength times 4 plus
    // a 2-bit secondary code, in which strength 4 is written as 3: 2 × 4 + 3 = 11.
    f.cdef_damping = 5;
    f.cdef_y_pri_strength[0] = 2;
    f.cdef_y_sec_strength[0] = 4;
    f.cdef_uv_sec_strength[1] = 2;
    // The stream stores these coefficients with 128 added. The driver gets them signed, so 128
    // becomes 0 and 0 becomes −128.
    f.film_grain.ar_coeffs_y_plus_128[0] = 128;
    f.film_grain.ar_coeffs_y_plus_128[1] = 0;
    f.film_grain.num_y_points = 2;
    f.film_grain.point_y_value[0] = 10;
    f.film_grain.point_y_value[2] = 99; // beyond num_y_points: not sent
    // Global motion is indexed by reference frame, and index 0 is the current frame. Reference 1
    // therefore goes to wm[0] and reference 2 to wm[1]. The value 65536 is 1.0 with 16 fraction
    // bits.
    f.GmType[1] = 2;
    f.gm_params[1][2] = 65536;
    f.gm_valid[1] = true;
    f.gm_valid[2] = false;
    Bytes bytes(40);
    // The last two numbers are a tile's offset and size. Four tiles of 10 bytes fill the packet
    // exactly, so tile i starts with byte 10 × i.
    f.tiles = {{0, 0, 0, 10}, {0, 1, 10, 10}, {1, 0, 20, 10}, {1, 1, 30, 10}};
    HWFrame display, decode, reference;
    // Film grain needs two outputs: the decoded picture, which later frames refer to, and the
    // displayed one with grain added. Different indexes show whether the two are swapped, and the
    // render target must be the decoded one.
    display.surfaceIndex = 2;
    decode.surfaceIndex = 3;
    reference.surfaceIndex = 4;
    HWFrame* slots[8] = {};
    // The other slots stay null and must be sent as invalid surfaces.
    slots[5] = &reference;
    ASSERT_TRUE(o.decoder->videoDecodeAV1(bytes.packet(), parser, f, display, slots, decode));
    const Render& r = o.rig.va.renders.back();
    const auto& s = o.decoder->surfaces();
    EXPECT_EQ(r.target, s[3]);
    const auto& p = first<VADecPictureParameterBufferAV1>(r, VAPictureParameterBufferType);
    EXPECT_EQ(p.current_frame, s[3]);
    EXPECT_EQ(p.current_display_picture, s[2]);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(p.ref_frame_map[i], i == 5 ? s[4] : VA_INVALID_SURFACE) << i;
    EXPECT_EQ(p.bit_depth_idx, 1);
    EXPECT_EQ(p.order_hint_bits_minus_1, 6);
    EXPECT_EQ(p.frame_width_minus1, 1919);
    EXPECT_EQ(p.frame_height_minus1, 1079);
    EXPECT_EQ(p.superres_scale_denominator, 12);
    EXPECT_EQ(p.width_in_sbs_minus_1[0], 14);
    EXPECT_EQ(p.width_in_sbs_minus_1[1], 14);
    EXPECT_EQ(p.height_in_sbs_minus_1[0], 8);
    EXPECT_EQ(p.height_in_sbs_minus_1[1], 7);
    EXPECT_EQ(p.cdef_damping_minus_3, 2);
    EXPECT_EQ(p.cdef_y_strengths[0], 2 * 4 + 3);
    EXPECT_EQ(p.cdef_uv_strengths[1], 2);
    EXPECT_EQ(p.film_grain_info.ar_coeffs_y[0], 0);
    EXPECT_EQ(p.film_grain_info.ar_coeffs_y[1], -128);
    EXPECT_EQ(p.film_grain_info.point_y_value[0], 10);
    EXPECT_EQ(p.film_grain_info.point_y_value[2], 0);
    EXPECT_EQ(p.wm[0].wmtype, VAAV1TransformationRotzoom);
    EXPECT_EQ(p.wm[0].wmmat[2], 65536);
    EXPECT_EQ(p.wm[0].invalid, 0);
    EXPECT_EQ(p.wm[1].invalid, 1);
    const auto tiles = r.ofType(VASliceParameterBufferType);
    const auto data = r.ofType(VASliceDataBufferType);
    ASSERT_EQ(tiles.size(), 4u);
    ASSERT_EQ(data.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const auto& t = tiles[i]->as<VASliceParameterBufferAV1>();
        EXPECT_EQ(t.tile_row, f.tiles[i].tile_row);
        EXPECT_EQ(t.tile_column, f.tiles[i].tile_col);
        EXPECT_EQ(t.tg_start, 0);
        EXPECT_EQ(data[i]->data.front(), uint8_t(10 * i));
    }
    // Without superres the denominator is 8; a 12-bit stream has index 2; no tile: parameters only.
    f.use_superres = false;
    f.tiles.clear();
    parser.m_sequenceHeader.BitDepth = 12;
    ASSERT_TRUE(o.decoder->videoDecodeAV1(bytes.packet(), parser, f, display, slots, decode));
    // The parameters are fetched again because p and r belong to the previous render.
    const auto& q = first<VADecPictureParameterBufferAV1>(o.rig.va.renders.back(), VAPictureParameterBufferType);
    EXPECT_EQ(q.superres_scale_denominator, 8);
    EXPECT_EQ(q.bit_depth_idx, 2);
    EXPECT_EQ(o.rig.va.renders.back().buffers.size(), 1u);
    // A tile past the packet fails the frame.
    f.tiles = {{0, 0, 35, 10}};
    EXPECT_FALSE(o.decoder->videoDecodeAV1(bytes.packet(), parser, f, display, slots, decode));
    VADecoderLogLimiter::forget(o.decoder.get());
}

TEST(VAAV1Test, AFilmGrainStreamWithTilesDecodesEveryTileOnSeparateOutputs)
{
    // The noise level makes the encoder write film grain parameters, and 2x2 asks for two tile
    // columns and two rows, so every picture must bring four tiles.
    const std::string path = makeClip("av1-grain-tiles.mkv",
                                      "-c:v libaom-av1 -cpu-used 8 -tiles 2x2 -denoise-noise-level 10 -g 4", 4,
                                      "testsrc2=s=512x256:r=25");
    ASSERT_FALSE(path.empty());
    VARig rig;
    PlayedVA r = playOnVA(rig.factory, path, 2);
    ASSERT_NE(r.decoder, nullptr);
    EXPECT_TRUE(r.decoder->filmGrain());
    EXPECT_EQ(r.decoder->surfaceCount(), 20u + 2u);
    const auto pictures = decodes(rig.va, *r.decoder);
    ASSERT_FALSE(pictures.empty());
    for (const auto* p : pictures) {
        const auto& pp = first<VADecPictureParameterBufferAV1>(*p, VAPictureParameterBufferType);
        EXPECT_EQ(pp.tile_cols, 2);
        EXPECT_EQ(pp.tile_rows, 2);
        EXPECT_EQ(pp.seq_info_fields.fields.film_grain_params_present, 1u);
        // With grain present, the picture kept for reference and the one shown must be different
        // surfaces, or the grain would enter the prediction of later frames.
        EXPECT_NE(pp.current_frame, pp.current_display_picture);
        EXPECT_EQ(p->target, pp.current_frame);
        EXPECT_EQ(p->ofType(VASliceParameterBufferType).size(), 4u);
    }
}
