// The VA-API decoder on the driver stand-in: profiles, formats and surface counts, the video
// processor's set-up and its deinterlacing pictures, the output ring and its export, picture
// submission and its failures, the message limiter and the capability texts.
#include "device/svglib/gpu/VADecoder.h"

#include "device/svglib/gpu/EGLImageSurface.h"
#include "device/svglib/gpu/VAPicture.h"
#include "device/svglib/gpu/internal/VACapabilities.h"
#include "device/svglib/gpu/internal/VAFourcc.h"
#include "device/svglib/gpu/tests/VATestSupport.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace svg;
using namespace svg::vatest;
using svg::gpu::fourcc;
using svg::testing::FakeVA;

namespace {

// The defaults describe a stream with four references and a reorder depth of two. A test passes -1
// for either one to stand for a stream that does not report it.
VideoParams params(uint32_t w, uint32_t h, int8_t refs = 4, int8_t reorder = 2)
{
    VideoParams p;
    p.width = w;
    p.height = h;
    // The coded size is the visible size rounded up to a multiple of 16: 60 × 40 becomes 64 × 48,
    // since (60 + 15) & ~15 is 64 and (40 + 15) & ~15 is 48. 64 × 48 and 720 × 576 stay as they
    // are.
    p.codedWidth = (w + 15) & ~15u;
    p.codedHeight = (h + 15) & ~15u;
    p.refFrames = refs;
    p.reorderDepth = reorder;
    return p;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after the start of the last match, so overlapping matches
    // count too. The tests rely on exact counts to notice a message that is logged twice.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// MSB-first bits.
struct BitWriter {
    std::vector<uint8_t> bytes;
    // Total number of bits written. The size of `bytes` is this count rounded up to whole bytes,
    // which is what lets put() tell when to begin a new byte.
    unsigned bits = 0;
    void put(uint32_t value, unsigned n)
    {
        // The decrement happens in the test, so i runs from n - 1 down to 0: put(5, 3) writes 1,
        // 0, 1. With n = 0 nothing is written.
        for (unsigned i = n; i-- > 0;) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            // Bytes are appended as zero, so only the ones need setting. Bit 0 of a byte goes to
            // 0x80 and bit 7 to 0x01.
            if ((value >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
    void align()
    {
        // Pads with zero bits up to the next byte boundary and adds nothing when already on one.
        while (bits % 8)
            put(0, 1);
    }
};

// An MPEG-2 sequence header of 720 × 576, with a sequence extension of the profile and level
// unless `extension` is false (MPEG-1 syntax).
std::vector<uint8_t> mpeg2Sequence(bool extension, unsigned profile = 4, unsigned level = 8)
{
    BitWriter w;
    // MPEG start codes have to begin on a byte boundary, which holds here because the writer is
    // empty.
    w.put(0x000001B3, 32);
    w.put(720, 12);
    w.put(576, 12);
    w.put(2, 4);
    w.put(3, 4);
    w.put(0x3FFFF, 18);
    w.put(1, 1);
    w.put(112, 10);
    w.put(0, 1);
    // With both quantiser matrix flags at 0, no 64-byte matrix follows and the header ends right
    // here.
    w.put(0, 1);
    w.put(0, 1);
    // The fields above add up to 96 bits, exactly 12 bytes, so this pads nothing now. It keeps the
    // next start code aligned if a field width is changed.
    w.align();
    if (extension) {
        w.put(0x000001B5, 32);
        w.put(1, 4);
        w.put(0, 1);
        // The profile and level follow a leading zero bit, which together make the eight-bit
        // indication. Main is 4, simple 5 and high 1 in the three headers the profile test builds.
        w.put(profile, 3);
        w.put(level, 4);
        w.put(0, 1); // progressive_sequence
        w.put(1, 2); // 4:2:0
        // These two fields extend the width and height of the sequence header with higher bits. At
        // zero they leave 720 × 576 as written above.
        w.put(0, 2);
        w.put(0, 2);
        w.put(0, 12);
        w.put(1, 1);
        w.put(0, 8);
        w.put(0, 1);
        w.put(0, 2);
        w.put(0, 5);
        // The extension takes 80 bits, so the whole buffer is 12 + 10 + 8 = 30 bytes, or 20 bytes
        // without the extension.
        w.align();
    }
    w.put(0x000001B8, 32); // a GOP start ends the header
    w.put(0, 32);
    return w.bytes;
}

} // namespace

// ---- profile ----------------------------------------------------------------------------------

TEST(VADecoderTest, ProfilesFollowTheCodecAndForMPEG2TheSequenceHeader)
{
    // Default arguments give the main profile. The last of the four buffers has no sequence
    // extension and so carries no profile at all, which has to end in VAProfileNone and not in a
    // default.
    const auto main = mpeg2Sequence(true);
    const auto simple = mpeg2Sequence(true, 5, 8);
    const auto high = mpeg2Sequence(true, 1, 4);
    const auto mpeg1 = mpeg2Sequence(false);
    // The copies are taken before the depths are set, so the three differ in bit depth alone and
    // the HEVC rows show the effect of depth by itself.
    VideoParams p8 = params(64, 64), p10 = p8, p12 = p8;
    p10.bitDepth = 10;
    p12.bitDepth = 12;
    struct {
        QOVCodecType codec;
        // The table refers to the locals above and does not copy them, so they have to outlive the
        // loop below.
        const VideoParams& p;
        const std::vector<uint8_t>* extradata;
        int expected;
    } cases[] = {
        {QOV_CODEC_MPEG2, p8, &main, VAProfileMPEG2Main},
        {QOV_CODEC_MPEG2, p8, &simple, VAProfileMPEG2Main},
        {QOV_CODEC_MPEG2, p8, &high, VAProfileNone},
        {QOV_CODEC_MPEG2, p8, &mpeg1, VAProfileNone},
        {QOV_CODEC_MPEG2, p8, nullptr, VAProfileNone},
        {QOV_CODEC_WMV3, p8, nullptr, VAProfileVC1Main},
        {QOV_CODEC_VC1, p8, nullptr, VAProfileVC1Advanced},
        {QOV_CODEC_H264, p8, nullptr, VAProfileH264High},
        {QOV_CODEC_HEVC, p8, nullptr, VAProfileHEVCMain},
        {QOV_CODEC_HEVC, p10, nullptr, VAProfileHEVCMain10},
        {QOV_CODEC_HEVC, p12, nullptr, VAProfileNone},
        {QOV_CODEC_AV1, p10, nullptr, VAProfileAV1Profile0},
        {QOV_CODEC_MJPEG, p8, nullptr, VAProfileJPEGBaseline},
        {QOV_CODEC_MPEG4, p8, nullptr, VAProfileNone},
        {QOV_CODEC_JPEG, p8, nullptr, VAProfileNone},
    };
    for (const auto& c : cases) {
        // A row without extradata is passed as a null pointer with size 0. For MPEG-2 that means
        // no profile, while the other codecs in the table are resolved without looking at a
        // header.
        const unsigned char* data = c.extradata ? c.extradata->data() : nullptr;
        const unsigned size = c.extradata ? unsigned(c.extradata->size()) : 0;
        EXPECT_EQ(VADecoder::profile(c.codec, c.p, data, size), c.expected) << int(c.codec);
    }
}

// ---- formats and surface counts ---------------------------------------------------------------

TEST(VADecoderTest, FormatsFollowDepthAndChromaLayout)
{
    struct {
        // The second row sets bit 0x40 beside a depth of 8, giving 72. The extra bit has to be
        // ignored when the format is chosen, so the row expects the same formats as plain 8.
        uint8_t depth, encoding;
        // 0 marks a combination the decoder refuses, such as 10-bit 4:2:2. The loop derives the
        // expected result of init from it.
        unsigned rt;
        uint32_t pixel;
    } cases[] = {
        {8, VCE_420, VA_RT_FORMAT_YUV420, VA_FOURCC_NV12},
        {8 | 0x40, VCE_420, VA_RT_FORMAT_YUV420, VA_FOURCC_NV12},
        {8, VCE_422, VA_RT_FORMAT_YUV422, VA_FOURCC_422H},
        {8, VCE_422V, VA_RT_FORMAT_YUV422, VA_FOURCC_422V},
        {10, VCE_420, VA_RT_FORMAT_YUV420_10, VA_FOURCC_P010},
        {10, VCE_422, 0, 0},
        {8, VCE_444, 0, 0},
    };
    for (const auto& c : cases) {
        // A new decoder and driver for each row, so the recorded batches and configurations come
        // from this row alone.
        Opened o;
        VideoParams p = params(64, 48);
        p.bitDepth = c.depth;
        p.colorsEncoding = c.encoding;
        LogCapture log("qov.svglib.paint");
        EXPECT_EQ(o.init(QOV_CODEC_H264, p, 1), c.rt != 0) << int(c.depth) << "/" << int(c.encoding);
        // The format is logged before it is judged, so a refused row is expected to log 0x00000000
        // too.
        EXPECT_NE(log.text().find(strfmt("DEBUG RT format: 0x%08x\n", c.rt)), std::string::npos) << log.text();
        EXPECT_EQ(o.decoder->pixelFormat(), c.pixel);
        if (!c.rt) {
            // Refused right after the RT format: nothing was asked of the driver.
            EXPECT_TRUE(o.rig.va.configs.empty());
            // A refused row has created no surfaces, so the checks on the first batch below cannot
            // apply to it.
            continue;
        }
        ASSERT_EQ(o.rig.va.surfaceBatches.size(), 1u);
        EXPECT_EQ(o.rig.va.surfaceBatches[0].rtFormat, c.rt);
        EXPECT_EQ(o.rig.va.surfaceBatches[0].fourcc, c.pixel);
    }
}

// H.264 and HEVC need references + 1 + reorder depth + output slots, so 4 + 1 + 2 + 3 = 10. The
// MJPEG, VC-1 and WMV3 rows fit reorder depth + 2 + slots whatever reference count is reported:
// MJPEG gets 0 + 2 + 2 = 4 and WMV3 gets 1 + 2 + 1 = 4. AV1 without extradata gets 10 besides its
// two slots.
TEST(VADecoderTest, SurfaceCountsCoverTheCodecsPicturesAndTheOutputSlots)
{
    // A sequence header with film grain: OBU type 1 with its size, reduced still picture off.
    struct {
        const char* name;
        QOVCodecType codec;
        // -1 means unknown. H.264 refuses to open without either value, while VC-1 with an unknown
        // reorder depth is sized as if it were 1: 1 + 2 + 2 = 5.
        int8_t refs, reorder;
        unsigned slots;
        bool ok;
        unsigned surfaces;
    } cases[] = {
        {"H.264 4 + 1 + 2 + 3", QOV_CODEC_H264, 4, 2, 3, true, 10},
        {"HEVC 1 + 1 + 0 + 1", QOV_CODEC_HEVC, 1, 0, 1, true, 3},
        {"H.264 without reference count", QOV_CODEC_H264, -1, 2, 3, false, 0},
        {"H.264 without reorder depth", QOV_CODEC_H264, 4, -1, 3, false, 0},
        {"MJPEG reorder 0", QOV_CODEC_MJPEG, -1, 0, 2, true, 4},
        {"VC-1 reorder unknown", QOV_CODEC_VC1, -1, -1, 2, true, 5},
        {"WMV3 reorder 1", QOV_CODEC_WMV3, 0, 1, 1, true, 4},
        {"AV1 without extradata", QOV_CODEC_AV1, -1, -1, 2, true, 12},
    };
    for (const auto& c : cases) {
        Opened o;
        LogCapture log("qov.svglib.paint");
        EXPECT_EQ(o.init(c.codec, params(64, 48, c.refs, c.reorder), c.slots), c.ok) << c.name;
        // Checked for refused rows as well: the count has to stay 0 when the stream is turned
        // down.
        EXPECT_EQ(o.decoder->surfaceCount(), c.surfaces) << c.name;
        if (!c.ok) {
            // A stream without its depths is refused silently.
            EXPECT_EQ(count(log.text(), "ERROR"), 0u) << log.text();
            continue;
        }
        ASSERT_EQ(o.rig.va.surfaceBatches.size(), 1u) << c.name;
        EXPECT_EQ(o.rig.va.surfaceBatches[0].count, c.surfaces) << c.name;
        ASSERT_EQ(o.rig.va.contexts.size(), 1u);
        const auto& context = o.rig.va.contexts.begin()->second;
        EXPECT_EQ(context.flags, VA_PROGRESSIVE);
        EXPECT_EQ(context.width, 64);
        EXPECT_EQ(context.height, 48);
        // The context has to be created with exactly the surfaces of the batch, in the same order,
        // because a decoder may only render into targets its context knows.
        EXPECT_EQ(context.targets, o.rig.va.surfaceBatches[0].ids);
        // One slot is held back for the reader from the start, so three slots leave two free and a
        // single slot leaves none.
        EXPECT_EQ(o.decoder->freeBuffers(), c.slots - 1);
    }
}

TEST(VADecoderTest, AnInterlacedMPEG2StreamSizesItsSurfacesByTheProcessorsWindows)
{
    Opened o;
    // The reference count is left unknown on purpose. The surfaces then depend on the reorder
    // depth of 1 and on the windows of the video processor.
    VideoParams p = params(720, 576, -1, 1);
    p.interlaced = 1;
    // The sequence header is needed here, since the MPEG-2 profile is read from it and no decoder
    // can be opened without one.
    ASSERT_TRUE(o.init(QOV_CODEC_MPEG2, p, 1, mpeg2Sequence(true)));
    EXPECT_TRUE(o.decoder->postProcessing());
    // No references reported, but deinterlacing needs the previous field: one past frame.
    EXPECT_EQ(o.decoder->pastFrames(), 1u);
    EXPECT_EQ(o.decoder->futureFrames(), 0u);
    // Reorder depth 1 + 2 gives three surfaces, and the past frame adds the fourth. The output
    // slot is not counted, because with post-processing it is a surface of the processor and not
    // of the decoder.
    EXPECT_EQ(o.decoder->surfaceCount(), 4u);
    // The processor's own output surface at the visible size, then the decoder's at the coded.
    ASSERT_EQ(o.rig.va.surfaceBatches.size(), 2u);
    EXPECT_EQ(o.rig.va.surfaceBatches[0].count, 1u);
    EXPECT_EQ(o.rig.va.surfaceBatches[0].width, 720u);
    EXPECT_EQ(o.rig.va.surfaceBatches[1].count, 4u);
    // Interlaced decoding contexts are not progressive.
    for (const auto& [id, context] : o.rig.va.contexts) {
        // There are two contexts now, one for the processor and one for decoding. The entry point
        // of the configuration tells them apart, so that the flag is checked on the decoding one.
        if (o.rig.va.configs.at(context.config).entrypoint == VAEntrypointVLD) {
            EXPECT_EQ(context.flags, 0);
        }
    }
    // The deinterlacing filter has to be passed to the pipeline query, because the number of
    // reference frames the driver reports depends on the filters in use.
    EXPECT_EQ(o.rig.va.pipelineQueryFilters.size(), 1u);
    o.decoder.reset();
    EXPECT_TRUE(o.rig.va.surfaces.empty());
    EXPECT_TRUE(o.rig.va.contexts.empty());
    EXPECT_TRUE(o.rig.va.configs.empty());
    EXPECT_TRUE(o.rig.va.buffers.empty());
}

// The past window is the number of backward references but at least 1, and the future window is
// the number of forward references. Forward 1 and backward 3 thus give past 3 and future 1, while
// 0 and 0 still give past 1.
TEST(VADecoderTest, ProcessorReferencesSetThePastAndFutureWindows)
{
    struct {
        unsigned forward, backward, flags;
        unsigned past, future;
        bool fast;
    } cases[] = {
        {0, 0, 0, 1, 0, false},
        {1, 3, VA_PROC_PIPELINE_FAST, 3, 1, true},
        {2, 0, VA_PROC_PIPELINE_SUBPICTURES, 1, 2, false},
    };
    for (const auto& c : cases) {
        Opened o;
        // The answers of the driver have to be in place before init, which asks for them once
        // while it sets up the processor.
        o.rig.va.forwardReferences = c.forward;
        o.rig.va.backwardReferences = c.backward;
        o.rig.va.pipelineFlags = c.flags;
        VideoParams p = params(64, 48, 2, 0);
        p.interlaced = 1;
        ASSERT_TRUE(o.init(QOV_CODEC_H264, p, 2));
        EXPECT_EQ(o.decoder->pastFrames(), c.past);
        EXPECT_EQ(o.decoder->futureFrames(), c.future);
        EXPECT_EQ(o.decoder->fastPipeline(), c.fast);
        // References 2, the current picture 1 and reorder depth 0, plus both windows: the second
        // row needs 2 + 1 + 0 + 3 + 1 = 7. The two output slots are missing from the sum because
        // the processor has its own surfaces for them.
        EXPECT_EQ(o.decoder->surfaceCount(), 2 + 1 + 0 + c.past + c.future);
    }
}

TEST(VADecoderTest, SetUpFailuresAreLoggedAndReleasedByTheDestructor)
{
    struct {
        const char* call;
        // Number of calls that succeed before the failing one. Surface attributes are asked for
        // twice, first for their number and then for their values, so 0 fails the first query and
        // 1 the second.
        unsigned skip;
        // Chooses whose set-up fails. The processor is set up before the decoder, so in an
        // interlaced stream the first call of a kind belongs to the processor. A progressive
        // stream has no processor and the same call is the decoder's.
        bool interlaced;
        // Matched character for character as part of the log, so a change to the wording in the
        // decoder has to be repeated here. Texts that stop after the colon leave the status
        // unchecked.
        const char* message;
    } cases[] = {
        {"getConfigAttributes", 0, true, "ERROR The VA video processor configuration attributes cannot be retrieved: "},
        {"createConfig", 0, true, "ERROR The VA video processor configuration cannot be created: "},
        {"querySurfaceAttributes", 0, true, "ERROR The number of VA video processor surface attributes cannot be querried: "},
        {"querySurfaceAttributes", 1, true, "ERROR The VA video processor surface attributes cannot be querried: "},
        {"createSurfaces", 0, true, "ERROR The VA video processor surfaces cannot be created: "},
        {"createContext", 0, true, "ERROR The VA video processor context context cannot be created: "},
        {"createBuffer", 0, true, "ERROR The VA video processor deinterlacing buffer cannot be created"},
        {"mapBuffer", 0, true, "ERROR The VA video processor deinterlacing buffer cannot be created"},
        {"unmapBuffer", 0, true, "ERROR The VA video processor deinterlacing buffer cannot be unmapped: 0x00000001"},
        {"queryVideoProcPipelineCaps", 0, true,
         "ERROR The VA video processor pipeline capabilities cannot be queried: operation failed (0x00000001)"},
        {"getConfigAttributes", 0, false, "ERROR The VA decoder configuration attributes cannot be retrieved:operation failed (0x00000001)"},
        {"createConfig", 0, false, "ERROR The VA decoder configuration cannot be created: "},
        {"querySurfaceAttributes", 0, false, "ERROR The number of VA decoder surface attributes cannot be querried: "},
        {"querySurfaceAttributes", 1, false, "ERROR The VA decoder surface attributes cannot be querried: "},
        {"createSurfaces", 0, false, "ERROR The VA decoder surfaces cannot be created: "},
        {"createContext", 0, false, "ERROR The VA decoder context cannot be created: "},
    };
    for (const auto& c : cases) {
        Opened o;
        o.rig.va.fail(c.call, VA_STATUS_ERROR_OPERATION_FAILED, c.skip);
        VideoParams p = params(64, 48);
        p.interlaced = c.interlaced;
        LogCapture log("qov.svglib.paint");
        EXPECT_FALSE(o.init(QOV_CODEC_H264, p, 2)) << c.call;
        // Exactly one: the step that fails reports it, and the callers above it must not report it
        // again.
        EXPECT_EQ(count(log.text(), c.message), 1u) << c.call << "\n" << log.text();
        // The failures are lifted first so that the destructor meets a working driver. What is
        // still listed afterwards was then forgotten by the decoder and not refused by the driver.
        o.rig.va.clearFailures();
        o.decoder.reset();
        EXPECT_TRUE(o.rig.va.surfaces.empty()) << c.call;
        EXPECT_TRUE(o.rig.va.contexts.empty()) << c.call;
        EXPECT_TRUE(o.rig.va.configs.empty()) << c.call;
        EXPECT_TRUE(o.rig.va.buffers.empty()) << c.call;
    }
}

TEST(VADecoderTest, AnUnsupportedRTFormatIsRefusedSilently)
{
    // The progressive pass restricts the formats of the decoder, the interlaced pass those of the
    // processor. The other side keeps its own formats, so either check is exercised by itself.
    for (bool interlaced : {false, true}) {
        Opened o;
        (interlaced ? o.rig.va.processorRTFormats : o.rig.va.decoderRTFormats) = VA_RT_FORMAT_YUV422;
        VideoParams p = params(64, 48);
        p.interlaced = interlaced;
        LogCapture log("qov.svglib.paint");
        EXPECT_FALSE(o.init(QOV_CODEC_H264, p, 1));
        // An unsupported format is an ordinary answer that lets the caller choose another decoder,
        // unlike a failed driver call, which is logged as an error.
        EXPECT_EQ(count(log.text(), "ERROR"), 0u) << log.text();
    }
}

// ---- output ring ------------------------------------------------------------------------------

namespace {

HWFrame frameAt(uint32_t index, float value = 0)
{
    HWFrame f;
    // An index into the surfaces() of the decoder and not a VASurfaceID. It has to be below
    // surfaceCount().
    f.surfaceIndex = index;
    // Comes out again as the peak luminance of the exported surface, so a test can follow a frame
    // through the ring.
    f.lightLevel = value;
    return f;
}

// Shows a whole 64 × 48 frame without deinterlacing. The tag is the stamp that getSurface()
// searches for, and a flags value of 2 handles the picture without publishing it in the ring.
bool show(VADecoder& d, const HWFrame& f, uint64_t tag, int flags = 0, int picStruct = 0, bool second = false,
          const std::vector<HWFrame*>& past = {}, const std::vector<HWFrame*>& future = {})
{
    return d.videoProcessOut(false, 25, 1, 0, picStruct, second, 0, 0, 64, 48, 64, 48, flags, tag, f, past, future);
}

} // namespace

TEST(VADecoderTest, ASingleSlotRingNeverMovesAndAlwaysExportsSlotZero)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 1));
    EXPECT_EQ(o.decoder->freeBuffers(), 0u);
    // The slots keep pointers to these frames, which are declared after the decoder and would be
    // destroyed before it. That is why the decoder is reset by hand below.
    HWFrame a = frameAt(0), b = frameAt(1);
    EXPECT_TRUE(show(*o.decoder, a, 100));
    EXPECT_TRUE(show(*o.decoder, b, 200));
    o.decoder->swapBuffers();
    EXPECT_EQ(o.decoder->readSlot(), 0u);
    EXPECT_EQ(o.decoder->writeSlot(), 0u);
    // The slot holds the last frame only.
    EXPECT_EQ(a.references, 0u);
    EXPECT_EQ(b.references, 1u);
    // Without post-processing the slot takes over the ID of the decoded surface itself. No picture
    // is copied, so the reference on the frame is what keeps the surface from being reused.
    EXPECT_EQ(o.decoder->outputSurfaces()[0], o.decoder->surfaces()[1]);
    // Stamp 100 belongs to the frame that was overwritten. With a single slot the search has no
    // choice and still yields slot 0, which now holds stamp 200.
    Surface::Ptr s = o.decoder->getSurface(BackendGL, 100);
    ASSERT_TRUE(s);
    o.rig.egl.device->recycle(s);
    // Destroying the decoder drops the reference of the slot, as the next line checks.
    o.decoder.reset();
    EXPECT_EQ(b.references, 0u);
}

TEST(VADecoderTest, AThreeSlotRingKeepsTheReaderOffTheWritersNextSlot)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 3));
    // The free slots run from the write slot up to the read slot, which is itself excluded: (read
    // + slots - write) % slots. At the start that is (2 + 3 - 0) % 3 = 2.
    EXPECT_EQ(o.decoder->freeBuffers(), 2u);
    EXPECT_EQ(o.decoder->readSlot(), 2u);
    o.decoder->swapBuffers();
    EXPECT_EQ(o.decoder->readSlot(), 2u); // next would be the write slot 0
    HWFrame f0 = frameAt(0), f1 = frameAt(1);
    show(*o.decoder, f0, 10);
    EXPECT_EQ(o.decoder->writeSlot(), 1u);
    // The writer moved to slot 1 while the reader stayed on 2, so (2 + 3 - 1) % 3 = 1 slot is
    // left.
    EXPECT_EQ(o.decoder->freeBuffers(), 1u);
    // The reader steps from 2 to 0, which now holds a picture. That gives slot 2 back to the
    // writer: (0 + 3 - 1) % 3 = 2.
    o.decoder->swapBuffers();
    EXPECT_EQ(o.decoder->readSlot(), 0u);
    EXPECT_EQ(o.decoder->freeBuffers(), 2u);
    show(*o.decoder, f1, 20);
    o.decoder->swapBuffers();
    EXPECT_EQ(o.decoder->readSlot(), 1u);
    o.decoder->swapBuffers();
    EXPECT_EQ(o.decoder->readSlot(), 1u); // slot 2 is the writer's next
    // Not publishing leaves everything as it was.
    HWFrame f2 = frameAt(2);
    // The call still succeeds with flags 2. The write slot stays at 2 and the frame gains no
    // reference, so it can be reused at once.
    EXPECT_TRUE(show(*o.decoder, f2, 30, 2));
    EXPECT_EQ(o.decoder->writeSlot(), 2u);
    EXPECT_EQ(f2.references, 0u);
    // The slots hold their frames until the decoder goes, which must come first.
    o.decoder.reset();
}

TEST(VADecoderTest, AStampSelectsTheNearestWrittenSlot)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 3));
    HWFrame f0 = frameAt(0), f1 = frameAt(1);
    show(*o.decoder, f0, 1000);
    show(*o.decoder, f1, 2000);
    struct {
        uint64_t tag;
        // The nearest stamp wins, and 1500, equally far from 1000 and 2000, goes to the first
        // slot. Stamp 1 also proves that the unwritten third slot is skipped, since a blank stamp
        // of 0 there would be nearer than 1000.
        unsigned slot;
    } cases[] = {{1400, 0}, {1600, 1}, {1500, 0}, {900000, 1}, {1, 0}};
    for (const auto& c : cases) {
        Surface::Ptr s = o.decoder->getSurface(BackendGL, c.tag);
        // The search moves the read slot itself, backwards as well as forwards: the second row
        // takes it to 1 and the third back to 0.
        EXPECT_EQ(o.decoder->readSlot(), c.slot) << c.tag;
        o.rig.egl.device->recycle(s);
    }
    // Stamp 0: the read slot as it is, without a search.
    o.decoder->swapBuffers();
    // The last search left the reader on slot 0 and the swap moved it to 1. A search for stamp 0
    // would return to slot 0, where 1000 is nearest, so an unchanged slot proves that none took
    // place.
    const unsigned before = o.decoder->readSlot();
    o.rig.egl.device->recycle(o.decoder->getSurface(BackendGL, 0));
    EXPECT_EQ(o.decoder->readSlot(), before);
    // The slots hold their frames until the decoder goes, which must come first.
    o.decoder.reset();
}

TEST(VADecoderTest, ExportedSurfacesImportTheDecoderSurfacesPlanes)
{
    struct {
        uint8_t depth, encoding;
        // The DRM formats expected for the planes, in plane order. NV12 and P010 have a luma plane
        // and one plane of interleaved chroma, while the 4:2:2 layouts have three separate planes
        // of one channel.
        std::vector<uint32_t> images;
    } cases[] = {
        {8, VCE_420, {fourcc("R8  "), fourcc("GR88")}},
        {10, VCE_420, {fourcc("R16 "), fourcc("GR32")}},
        {8, VCE_422, {fourcc("R8  "), fourcc("R8  "), fourcc("R8  ")}},
        {8, VCE_422V, {fourcc("R8  "), fourcc("R8  "), fourcc("R8  ")}},
    };
    for (const auto& c : cases) {
        Opened o;
        // The coded size is 64 × 48 here, so the checks for 60 and 40 show that the exported
        // surface carries the visible size.
        VideoParams p = params(60, 40);
        p.bitDepth = c.depth;
        p.colorsEncoding = c.encoding;
        p.colorPrimaries = 9;
        p.transferCharacteristics = 16;
        p.matrixCoefficients = 9;
        ASSERT_TRUE(o.init(QOV_CODEC_H264, p, 2));
        HWFrame f = frameAt(3, 0.75f);
        show(*o.decoder, f, 5);
        // Remembers how many images were requested so far, so that only those of this export are
        // compared.
        const size_t from = o.rig.egl.gbm->imageCalls.size();
        // The picture was written to slot 0 while the reader started on slot 1. The swap brings
        // the reader to it, as stamp 0 does not search.
        o.decoder->swapBuffers();
        Surface::Ptr s = o.decoder->getSurface(BackendGL, 0);
        ASSERT_TRUE(s);
        auto* image = dynamic_cast<EGLImageSurface*>(s.get());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 60);
        EXPECT_EQ(image->height, 40);
        EXPECT_EQ(image->primaries, 9);
        EXPECT_EQ(image->transfer, 16);
        EXPECT_EQ(image->colourFlags, c.depth);
        EXPECT_EQ(image->peakLuminance, 0.75f);
        std::vector<uint32_t> asked;
        // An EGL attribute list alternates keys and values. Index 3 is the value of the second
        // pair, where the format is expected, so the order in which the attributes are passed
        // matters here.
        for (size_t i = from; i < o.rig.egl.gbm->imageCalls.size(); ++i)
            asked.push_back(uint32_t(o.rig.egl.gbm->imageCalls[i].attributes[3]));
        EXPECT_EQ(asked, c.images);
        // The handle and the image go once the images hold the buffer.
        EXPECT_EQ(o.rig.va.handles, 1u);
        EXPECT_EQ(o.rig.va.handlesReleased, 1u);
        EXPECT_EQ(o.rig.va.imagesDestroyed, 1u);
        o.rig.egl.device->recycle(s);
        o.decoder.reset();
    }
}

TEST(VADecoderTest, ExportFailuresAreLimitedMessagesAndLeaveTheRing)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 2));
    LogCapture log("qov.svglib.paint");
    // Before the first picture the slot holds no surface.
    EXPECT_FALSE(o.decoder->getSurface(BackendGL, 0));
    EXPECT_EQ(count(log.text(), "ERROR The VA image cannot be derived: invalid VASurfaceID (0x00000006)"), 1u)
        << log.text();
    HWFrame f = frameAt(0);
    show(*o.decoder, f, 5);
    o.decoder->swapBuffers();
    // Fails the next call only, so the later steps run against a working driver again.
    o.rig.va.fail("acquireBufferHandle", VA_STATUS_ERROR_OPERATION_FAILED, 0, 1);
    EXPECT_FALSE(o.decoder->getSurface(BackendGL, 0));
    EXPECT_EQ(count(log.text(), "ERROR The VA buffer handle cannot be acquired: operation failed (0x00000001)"), 1u);
    // The image had already been derived when the handle was refused, so it has to be destroyed on
    // this path too. The first failure derived none and adds nothing to the count.
    EXPECT_EQ(o.rig.va.imagesDestroyed, 1u);
    EXPECT_FALSE(o.decoder->getSurface(BackendCairo, 0));
    EXPECT_EQ(count(log.text(), "ERROR Incompatible paint context backend"), 1u);
    // One message for each of the three refused exports: no surface in the slot, no handle, and
    // the wrong backend.
    EXPECT_EQ(VADecoderLogLimiter::count(o.decoder.get()), 3);
    // The slots hold their frames until the decoder goes, which must come first.
    o.decoder.reset();
}

// ---- post-processing ------------------------------------------------------------------------

TEST(VADecoderTest, DeinterlacingFlagsFollowTheFieldOrderAndTheField)
{
    Opened o;
    // One forward and three backward references match the one future and three past frames handed
    // over below.
    o.rig.va.forwardReferences = 1;
    o.rig.va.backwardReferences = 3;
    VideoParams p = params(64, 48, 2, 0);
    p.interlaced = 1;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, p, 2));
    std::vector<HWFrame> frames;
    for (uint32_t i = 0; i < 6; ++i)
        frames.push_back(frameAt(i, float(i)));
    // The pointers are taken after the last push_back, because a growing vector would move its
    // elements and leave earlier pointers dangling.
    std::vector<HWFrame*> past = {&frames[1], &frames[2], &frames[3]}, future = {&frames[4]};
    struct {
        int picStruct;
        bool second;
        // {0} means that the filter ran with no flags set, while {} means that no filter was
        // attached. The bottom-field flag names the field being shown: the second one for
        // structure 3, the first one for structure 4. Structure 4 adds the field-order flag to
        // both fields.
        std::vector<unsigned> flags; // empty: no filter
    } cases[] = {
        {3, false, {0}},
        {3, true, {VA_DEINTERLACING_BOTTOM_FIELD}},
        {4, false, {VA_DEINTERLACING_BOTTOM_FIELD_FIRST | VA_DEINTERLACING_BOTTOM_FIELD}},
        {4, true, {VA_DEINTERLACING_BOTTOM_FIELD_FIRST}},
        {1, false, {}},
        {0, false, {}},
    };
    const auto& s = o.decoder->surfaces();
    for (const auto& c : cases) {
        const size_t before = o.rig.va.renders.size();
        // Read before the call, which moves the write slot on as soon as the picture is published.
        const unsigned w = o.decoder->writeSlot();
        // The offset 2, 4 and the size 60 × 40 differ from the full frame, so a region that is
        // dropped or taken from the stream size would show in the checks below.
        EXPECT_TRUE(o.decoder->videoProcessOut(true, 25, 1, 0, c.picStruct, c.second, 2, 4, 60, 40, 60, 40, 0, 77,
                                               frames[0], past, future));
        ASSERT_EQ(o.rig.va.renders.size(), before + 1);
        const auto& r = o.rig.va.renders.back();
        EXPECT_EQ(r.context, o.decoder->processorContext());
        EXPECT_EQ(r.target, o.decoder->outputSurfaces()[w]);
        EXPECT_EQ(r.filterFlags, c.flags) << c.picStruct << " " << c.second;
        // Future frames are the forward references, past frames the backward ones.
        EXPECT_EQ(r.forward, (std::vector<VASurfaceID>{s[4]}));
        EXPECT_EQ(r.backward, (std::vector<VASurfaceID>{s[1], s[2], s[3]}));
        ASSERT_TRUE(r.hasRegion);
        EXPECT_EQ(r.region.x, 2);
        EXPECT_EQ(r.region.y, 4);
        EXPECT_EQ(r.region.width, 60);
        EXPECT_EQ(r.region.height, 40);
        ASSERT_EQ(r.buffers.size(), 1u);
        EXPECT_EQ(r.buffers[0].as<VAProcPipelineParameterBuffer>().surface, s[0]);
        // Nothing swaps the buffers in this test, yet the write slot goes on alternating between 0
        // and 1. The call does not wait for a free slot or refuse a full ring, so callers have to
        // ask freeBuffers() first.
        EXPECT_EQ(o.decoder->writeSlot(), (w + 1) % 2);
    }
    // The pipeline buffer goes with its picture; the filter stays with the decoder.
    EXPECT_EQ(o.rig.va.buffers.size(), 1u);
}

TEST(VADecoderTest, AFailedPostProcessingPictureLeavesTheRing)
{
    Opened o;
    VideoParams p = params(64, 48, 2, 0);
    p.interlaced = 1;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, p, 3));
    HWFrame f = frameAt(0);
    LogCapture log("qov.svglib.paint");
    // Fails at the very end of the picture, after the buffers have been submitted. The slot must
    // still not be published, or the display would get a surface with an incomplete picture.
    o.rig.va.fail("endPicture", VA_STATUS_ERROR_OPERATION_FAILED, 0, 1);
    EXPECT_FALSE(o.decoder->videoProcessOut(true, 25, 1, 0, 3, false, 0, 0, 64, 48, 64, 48, 0, 9, f, {}, {}));
    EXPECT_EQ(count(log.text(), "ERROR The picture cannot be post-processed correctly"), 1u);
    EXPECT_EQ(o.decoder->writeSlot(), 0u);
    // The filter buffer was created during init, so the buffer refused here is the one for the
    // pipeline parameters of this picture.
    o.rig.va.fail("createBuffer", VA_STATUS_ERROR_OPERATION_FAILED, 0, 1);
    EXPECT_FALSE(o.decoder->videoProcessOut(true, 25, 1, 0, 3, false, 0, 0, 64, 48, 64, 48, 0, 9, f, {}, {}));
    EXPECT_EQ(count(log.text(), "ERROR The VA video processor pipeline parameter buffer cannot be retrieved"), 1u);
    // Processed but not published: the next picture overwrites the slot.
    EXPECT_TRUE(o.decoder->videoProcessOut(true, 25, 1, 0, 3, false, 0, 0, 64, 48, 64, 48, 2, 9, f, {}, {}));
    EXPECT_EQ(o.decoder->writeSlot(), 0u);
    EXPECT_EQ(o.rig.va.renders.back().target, o.decoder->outputSurfaces()[0]);
    // Only the filter buffer remains after three pictures, so the failed endPicture released its
    // pipeline buffer as well.
    EXPECT_EQ(o.rig.va.buffers.size(), 1u);
    EXPECT_TRUE(o.rig.va.renders.back().ended);
}

// ---- picture submission -----------------------------------------------------------------------

TEST(VAPictureTest, BuffersAreZeroedKeptInOrderAndGoWithThePicture)
{
    Opened o;
    // A progressive stream has no deinterlacing buffer, so the lists of buffers checked below
    // belong to the picture alone.
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 1));
    FakeVA& va = o.rig.va;
    std::vector<VABufferID> ids;
    {
        VAPicture picture(o.rig.factory.display(), o.decoder->context());
        auto* params = picture.getBuffer<VAPictureParameterBufferH264>(VAPictureParameterBufferType);
        ASSERT_NE(params, nullptr);
        const auto* bytes = reinterpret_cast<const uint8_t*>(params);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof *params, [](uint8_t b) { return b == 0; }));
        // Written through the mapped pointer. The value has to reach the driver without a further
        // call, since the buffer stays mapped until render().
        params->frame_num = 7;
        const uint8_t slice[] = {0, 0, 1, 0x65, 0x88, 0x84};
        ASSERT_TRUE(picture.addSliceData(slice, sizeof slice));
        // Copied, because the picture and its own list are gone when the IDs are compared after
        // the block.
        ids = picture.buffers();
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_TRUE(picture.render(o.decoder->surfaces()[0]));
        // render() unmaps the buffers before handing them over, so pointers returned by
        // getBuffer() must not be used after it.
        EXPECT_FALSE(picture.mapped());
        const auto& r = va.renders.back();
        ASSERT_EQ(r.buffers.size(), 2u);
        EXPECT_EQ(r.buffers[0].id, ids[0]);
        EXPECT_EQ(r.buffers[0].as<VAPictureParameterBufferH264>().frame_num, 7);
        EXPECT_EQ(r.buffers[1].type, VASliceDataBufferType);
        EXPECT_EQ(r.buffers[1].data, std::vector<uint8_t>(slice, slice + sizeof slice));
        EXPECT_TRUE(r.ended);
    }
    // Unmapped once, at render; destroyed with the picture.
    EXPECT_EQ(va.unmappedBuffers, ids);
    EXPECT_EQ(va.destroyedBuffers, ids);
    EXPECT_TRUE(va.buffers.empty());
}

TEST(VAPictureTest, APictureThatIsNotRenderedUnmapsThenDestroys)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 1));
    FakeVA& va = o.rig.va;
    std::vector<VABufferID> ids;
    {
        VAPicture picture(o.rig.factory.display(), o.decoder->context());
        picture.getBuffer<VAIQMatrixBufferH264>(VAIQMatrixBufferType);
        picture.getBuffer<VASliceParameterBufferH264>(VASliceParameterBufferType);
        ids = picture.buffers();
        // Drops the calls that made the buffers, so that the list holds just those of the
        // destructor at the end of this block.
        va.calls.clear();
    }
    // Each buffer is unmapped and then destroyed before the next one is touched, in the order of
    // creation.
    EXPECT_EQ(va.calls, (std::vector<std::string>{"unmapBuffer", "destroyBuffer", "unmapBuffer", "destroyBuffer"}));
    EXPECT_EQ(va.destroyedBuffers, ids);
}

TEST(VAPictureTest, BufferFailuresLeaveOnlyTheIdsOfMappedBuffers)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 1));
    FakeVA& va = o.rig.va;
    VAPicture picture(o.rig.factory.display(), o.decoder->context());
    va.fail("createBuffer", VA_STATUS_ERROR_ALLOCATION_FAILED, 0, 1);
    EXPECT_EQ(picture.getBuffer<VAIQMatrixBufferH264>(VAIQMatrixBufferType), nullptr);
    EXPECT_TRUE(picture.buffers().empty());
    // Here the buffer exists and only its mapping fails. It has to be destroyed at once, because
    // its ID is not kept and the destructor of the picture could no longer find it.
    va.fail("mapBuffer", VA_STATUS_ERROR_OPERATION_FAILED, 0, 1);
    EXPECT_EQ(picture.getBuffer<VAIQMatrixBufferH264>(VAIQMatrixBufferType), nullptr);
    EXPECT_TRUE(picture.buffers().empty());
    EXPECT_EQ(va.destroyedBuffers.size(), 1u);
    EXPECT_TRUE(va.buffers.empty());
    // The driver reports success but hands back a null pointer. Nothing can be copied, so the call
    // fails, yet the buffer counts as mapped and its ID is kept for the picture to release.
    va.nullMapping = true;
    EXPECT_FALSE(picture.addSliceData(reinterpret_cast<const unsigned char*>("abc"), 3));
    EXPECT_EQ(picture.buffers().size(), 1u);
}

TEST(VAPictureTest, ARefusedBeginOrRenderEndsThePictureThere)
{
    for (const char* call : {"beginPicture", "renderPicture", "endPicture"}) {
        Opened o;
        ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 1));
        FakeVA& va = o.rig.va;
        VAPicture picture(o.rig.factory.display(), o.decoder->context());
        picture.getBuffer<VAIQMatrixBufferH264>(VAIQMatrixBufferType);
        va.fail(call);
        va.calls.clear();
        EXPECT_FALSE(picture.render(o.decoder->surfaces()[0])) << call;
        const std::string c = call;
        // A refused begin means nothing is rendered, and a refused render means the picture is not
        // ended. Counting the calls gives 0 and 0 for beginPicture, 1 and 0 for renderPicture, 1
        // and 1 for endPicture.
        EXPECT_EQ(va.count("renderPicture"), c == "beginPicture" ? 0u : 1u) << call;
        EXPECT_EQ(va.count("endPicture"), c == "endPicture" ? 1u : 0u) << call;
    }
}

// ---- message limiter --------------------------------------------------------------------------

TEST(VADecoderLogLimiterTest, SixteenMessagesThenOneWarningThenSilence)
{
    // Only the address matters. The limiter uses it as a key, so the variable needs no value.
    int anchor;
    const void* decoder = &anchor;
    LogCapture log("qov.svglib.paint");
    for (int i = 1; i <= 20; ++i)
        VADecoderLogLimiter::log(decoder, qovlog::Level::Error, strfmt("message %d", i));
    const auto lines = log.lines();
    // Sixteen messages and the one warning. Messages 17 to 20 leave no line of their own.
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[15], "ERROR message 16");
    EXPECT_EQ(lines[16], "WARN More than 16 log messages for the same VADecoder, further logging suppressed ...");
    // The counts are kept outside any decoder, and a later test may get the same stack address.
    // Without this it could start out already silenced.
    VADecoderLogLimiter::forget(decoder);
}

TEST(VADecoderLogLimiterTest, TheHundredAndFirstDecoderForgetsTheLeastRecentOne)
{
    // The elements of one vector give 101 different addresses that stay put while the test runs.
    std::vector<char> decoders(101);
    for (size_t i = 0; i < 101; ++i)
        VADecoderLogLimiter::log(&decoders[i], qovlog::Level::Debug, "x");
    // The limiter remembers 100 decoders, so the last one pushes out the first. A decoder it does
    // not know counts as 0.
    EXPECT_EQ(VADecoderLogLimiter::count(&decoders[0]), 0);
    EXPECT_EQ(VADecoderLogLimiter::count(&decoders[1]), 1);
    EXPECT_EQ(VADecoderLogLimiter::count(&decoders[100]), 1);
    // Logging again makes a decoder the most recent one.
    VADecoderLogLimiter::log(&decoders[1], qovlog::Level::Debug, "x");
    VADecoderLogLimiter::log(&decoders[0], qovlog::Level::Debug, "x");
    EXPECT_EQ(VADecoderLogLimiter::count(&decoders[1]), 2);
    // Decoders 1 to 100 were known, and logging again moved 1 to the recent end. That left 2 as
    // the oldest, so the return of 0 pushed it out.
    EXPECT_EQ(VADecoderLogLimiter::count(&decoders[2]), 0);
    for (char& d : decoders)
        VADecoderLogLimiter::forget(&d);
}

TEST(VADecoderLogLimiterTest, ADestroyedDecodersCountDoesNotPassToTheNextAtItsAddress)
{
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 1));
    // Kept as a key for the limiter and never dereferenced, which matters after the reset below.
    const void* address = o.decoder.get();
    for (int i = 0; i < 20; ++i)
        o.decoder->getSurface(BackendCairo, 0);
    // Twenty refused exports stop at 17, which is the sixteen messages plus the warning.
    EXPECT_EQ(VADecoderLogLimiter::count(address), 17);
    o.decoder.reset();
    EXPECT_EQ(VADecoderLogLimiter::count(address), 0);
}

// ---- capability texts -------------------------------------------------------------------------

TEST(VACapabilitiesTest, SurfaceAttributesNameTypeValueAndAccess)
{
    auto attribute = [](VASurfaceAttribType type, uint32_t flags, int value) {
        VASurfaceAttrib a = {};
        a.type = type;
        a.flags = flags;
        // Integers are enough even for the external buffer descriptor, which is a pointer in
        // VA-API, because the text prints no value for it.
        a.value.type = VAGenericValueTypeInteger;
        a.value.value.i = value;
        return a;
    };
    const VASurfaceAttrib attributes[] = {
        attribute(VASurfaceAttribPixelFormat, VA_SURFACE_ATTRIB_SETTABLE, int(VA_FOURCC_NV12)),
        attribute(VASurfaceAttribMaxWidth, VA_SURFACE_ATTRIB_GETTABLE | VA_SURFACE_ATTRIB_SETTABLE, 4096),
        attribute(VASurfaceAttribMinHeight, 0, 16),
        attribute(VASurfaceAttribType(9), VA_SURFACE_ATTRIB_GETTABLE, 1),
        attribute(VASurfaceAttribMemoryType, VA_SURFACE_ATTRIB_GETTABLE, 0x20000000),
        attribute(VASurfaceAttribExternalBufferDescriptor, VA_SURFACE_ATTRIB_SETTABLE, 0),
        attribute(VASurfaceAttribUsageHint, 0, 2),
    };
    // Seven attributes give six entries, since type 9 has no name here and is left out together
    // with its separator. An attribute without access flags keeps the blank after its value, as in
    // "min height: 16 ,".
    EXPECT_EQ(gpu::surfaceAttributesText(attributes, 7),
              "pixel format: NV12 (write), max width: 4096 (read)(write), min height: 16 , memory types: "
              "0x20000000 (read), ext buf desc (write), usage hints: 0x00000002 ");
}

TEST(VACapabilitiesTest, ColourStandardsSkipNoneAndNameTheRest)
{
    const VAProcColorStandardType standards[] = {VAProcColorStandardBT709, VAProcColorStandardNone,
                                                 VAProcColorStandardBT2020, VAProcColorStandardType(15)};
    EXPECT_EQ(gpu::colorStandardsText(standards, 3), "BT.709, ITU-R BT.2020");
    // An unknown standard is shown as three question marks, while None is skipped without leaving
    // an empty entry. The backslashes keep the literal from containing a trigraph, which begins
    // with two question marks.
    EXPECT_EQ(gpu::colorStandardsText(standards, 4), "BT.709, ITU-R BT.2020, ?\?\?");
}

TEST(VACapabilitiesTest, TheSetUpDescribesFormatsFiltersAndMethodsAtDebug)
{
    Opened o;
    o.rig.va.filters = {VAProcFilterDeinterlacing, VAProcFilterColorBalance};
    // None is counted in the number of caps but not named, so three types appear as "bob" and the
    // unknown mark.
    o.rig.va.deinterlacingTypes = {VAProcDeinterlacingNone, VAProcDeinterlacingBob, VAProcDeinterlacingType(7)};
    o.rig.va.inputStandards = {VAProcColorStandardBT601, VAProcColorStandardBT709};
    // Both start zeroed. NV12 keeps a depth of 0 and is therefore described without depth and
    // masks, whereas BGRA sets them and has them printed.
    VAImageFormat nv12 = {}, bgra = {};
    nv12.fourcc = VA_FOURCC_NV12;
    nv12.byte_order = VA_LSB_FIRST;
    nv12.bits_per_pixel = 12;
    bgra.fourcc = VA_FOURCC_BGRA;
    bgra.byte_order = VA_MSB_FIRST;
    bgra.bits_per_pixel = 32;
    bgra.depth = 32;
    bgra.red_mask = 0xFF0000;
    bgra.green_mask = 0xFF00;
    bgra.blue_mask = 0xFF;
    bgra.alpha_mask = 0xFF000000;
    o.rig.va.imageFormats = {nv12, bgra};
    VideoParams p = params(64, 48, 2, 0);
    p.interlaced = 1;
    // Has to be in place before init, because the descriptions are written during the set-up.
    LogCapture log("qov.svglib.paint");
    ASSERT_TRUE(o.init(QOV_CODEC_H264, p, 1));
    const std::string text = log.text();
    for (const char* line : {
             "DEBUG Maximum number of VA formats: 2\n",
             "DEBUG Number of VA formats: 2\n",
             "DEBUG VA formats: NV12 LSB 12bpp, BGRA MSB 32bpp depth: 32 red: 0x00ff0000 green: 0x0000ff00 blue: "
             "0x000000ff alpha: 0xff000000\n",
             "DEBUG Number of VA video processor filters: 2\n",
             "DEBUG Number of VA video processor deinterlacing caps: 3\n",
             "DEBUG VA video processor filters: deinterlacing (bob, ?\?\?), color balance\n",
             "DEBUG VA video processor pipeline capabilities: pipeline flags: 0x00000000, filter flags: 0x00000000, "
             "num forward references: 0, num backward references: 0, input color standards: BT.601, BT.709, "
             "output color standards: \n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(VACapabilitiesTest, AFailedQueryEndsTheDescriptionNotTheSetUp)
{
    Opened o;
    o.rig.va.fail("queryVideoProcFilterCaps");
    o.rig.va.fail("queryImageFormats");
    VideoParams p = params(64, 48, 2, 0);
    p.interlaced = 1;
    LogCapture log("qov.svglib.paint");
    // The descriptions serve the log alone, so a driver that cannot answer these two queries must
    // still yield a working decoder.
    EXPECT_TRUE(o.init(QOV_CODEC_H264, p, 1));
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR The VA formats cannot be querried: operation failed (0x00000001)"), std::string::npos);
    EXPECT_NE(text.find("ERROR The VA video processor deinterlacing caps cannot be querried: operation failed"),
              std::string::npos);
    // The filter is still named, with an empty list in place of the methods that could not be
    // asked for.
    EXPECT_NE(text.find("DEBUG VA video processor filters: deinterlacing ()\n"), std::string::npos) << text;
}

TEST(VADecoderTest, ADecodingThreadAndTheDisplayShareTheRing)
{
    Opened o;
    // 4 + 1 + 2 + 3 = 10 surfaces, so the eight frame indices used below are valid.
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 3));
    std::atomic<unsigned> written{0};
    constexpr unsigned kFrames = 300;
    // Shared by both threads' use of the ring, so the frames have to outlive the decoder as well
    // as the writer thread.
    std::vector<HWFrame> frames;
    for (uint32_t i = 0; i < 8; ++i)
        frames.push_back(frameAt(i, float(i)));
    std::thread writer([&] {
        for (unsigned n = 0; n < kFrames;) {
            // As the hardware surface does: write only into a free slot.
            if (!o.decoder->freeBuffers()) {
                std::this_thread::yield();
                continue;
            }
            EXPECT_TRUE(show(*o.decoder, frames[n % 8], 1000 + n));
            // Counted after the picture is in the ring, so the display loop cannot end before the
            // last one has been written.
            written = ++n;
        }
    });
    unsigned shown = 0;
    while (written < kFrames) {
        o.decoder->swapBuffers();
        // Null until the first picture has arrived, which is expected here and not counted as a
        // failure.
        if (Surface::Ptr s = o.decoder->getSurface(BackendGL, 0)) {
            ++shown;
            o.rig.egl.device->recycle(s);
        }
    }
    // The writer has to be finished before the decoder is destroyed and the reference counts are
    // read.
    writer.join();
    // The writer can fill two slots by itself and then waits for a swap. It could not have reached
    // 300 frames without the reader moving on to written slots.
    EXPECT_GT(shown, 0u);
    // The slots hold their frames until the decoder goes.
    o.decoder.reset();
    for (const HWFrame& f : frames)
        EXPECT_EQ(f.references, 0u);
}
