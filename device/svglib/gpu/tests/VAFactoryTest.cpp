// The VA-API factory: opening the render node and the display (real libva and the stand-in
// driver), the stream checks of canCreate, the surfaces create makes, and the import of DMA-BUF
// frames by layout.
#include "device/svglib/gpu/VAFactory.h"

#include "device/svglib/gpu/EGLImageSurface.h"
#include "device/svglib/gpu/RawDmaBufVideoSurface.h"
#include "device/svglib/gpu/internal/VAFourcc.h"
#include "device/svglib/gpu/tests/VATestSupport.h"
#include "device/svglib/media/HWAcceleratedVideoSurface.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>

using namespace svg;
using namespace svg::vatest;
using svg::gpu::fourcc;
using svg::testing::FakeVA;

namespace {

// Builds the stream description shared by the tests below. Coded and visible size are the same, so
// no cropping comes into play, and the reference and reorder counts are fixed; only the size
// varies, and a test that needs interlacing sets it afterwards.
VideoParams params(uint32_t w, uint32_t h)
{
    VideoParams p;
    p.width = p.codedWidth = w;
    p.height = p.codedHeight = h;
    p.refFrames = 4;
    p.reorderDepth = 2;
    return p;
}

// Counts occurrences so that a test can demand exactly one log line, where a plain find would also
// accept a message logged twice. The search resumes one character after each hit, so overlapping
// matches count too.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// ---- render node and display ----------------------------------------------------------------

TEST(VAFactoryTest, RealLibvaReportsAMissingNodeAndADescriptorWithoutDisplay)
{
    // Neither the directory nor the node is created by the test, so the open fails with "No such
    // file or directory" whatever hardware the machine has.
    const std::string missing =
        (std::filesystem::temp_directory_path() / "qov-no-render-node" / "renderD128").string();
    // The two rows stop init at different steps. The missing path fails at the open; /dev/null
    // opens without trouble but is no DRM device, so the failure comes only when a display is
    // asked for.
    struct {
        std::string node, message;
    } cases[] = {
        {missing, "ERROR The DRM device " + missing + " cannot be opened: No such file or directory"},
        {"/dev/null", "ERROR The VA display connection cannot be retrieved"},
    };
    for (const auto& c : cases) {
        LogCapture log("qov.svglib.paint");
        VAFactory factory;
        factory.setRenderNode(c.node);
        factory.init(nullptr);
        EXPECT_EQ(count(log.text(), c.message), 1u) << log.text();
        EXPECT_EQ(factory.display(), nullptr);
        // Without a display every decoder is refused and the caller falls back to software.
        EXPECT_EQ(factory.create(QOV_CODEC_H264, params(64, 64), 25, 1, nullptr, 0, 1, false), nullptr);
        // uninit has to work after a failed init as well. In the /dev/null case a descriptor had
        // been opened before the display failed, and -1 shows that it is no longer held.
        factory.uninit();
        EXPECT_EQ(factory.renderNode(), -1);
    }
}

TEST(VAFactoryTest, TheDefaultNodeIsTheFirstRenderNode)
{
    VAFactory factory;
    // The default path is set without init, so this expectation runs on every machine, including
    // those that skip the rest.
    EXPECT_EQ(factory.renderNodePath(), "/dev/dri/renderD128");
    if (std::filesystem::exists("/dev/dri/renderD128"))
        GTEST_SKIP() << "this machine has a render node";
    // Reached only when the node does not exist, so init touches no real GPU and the log must name
    // the default path.
    LogCapture log("qov.svglib.paint");
    factory.init(nullptr);
    EXPECT_NE(log.text().find("ERROR The DRM device /dev/dri/renderD128 cannot be opened: No such file or directory"),
              std::string::npos)
        << log.text();
}

TEST(VAFactoryTest, DisplayFailuresOfTheDriverAreLoggedAndKeepTheHandleForUninit)
{
    // The display column says whether a handle remains after the failed init. A null display
    // leaves nothing to release; in the other two rows the driver did hand out a handle, and it
    // has to survive until uninit so that it can be terminated.
    struct {
        const char* name;
        std::function<void(FakeVA&)> arrange;
        const char* message;
        bool display;
    } cases[] = {
        {"null display", [](FakeVA& va) { va.nullDisplay = true; }, "ERROR The VA display connection cannot be retrieved",
         false},
        {"invalid", [](FakeVA& va) { va.invalidDisplay = true; }, "ERROR Invalid VA display connexion", true},
        {"initialize", [](FakeVA& va) { va.fail("initialize", VA_STATUS_ERROR_UNKNOWN); },
         "ERROR The VA display connection cannot be initialized: unknown libva error (0xffffffff)", true},
    };
    for (const auto& c : cases) {
        // A fresh FakeVA for each row starts the terminate count at zero and drops the failure
        // arranged for the row before. It is declared ahead of the factory and so outlives it.
        FakeVA va;
        c.arrange(va);
        LogCapture log("qov.svglib.paint");
        VAFactory factory;
        // /dev/null can be opened without a GPU, which gets init past the descriptor step; the
        // display then comes from FakeVA.
        factory.setRenderNode("/dev/null");
        factory.init(nullptr);
        EXPECT_EQ(count(log.text(), c.message), 1u) << c.name << "\n" << log.text();
        EXPECT_EQ(factory.display() != nullptr, c.display) << c.name;
        // A display handle alone does not mean an open factory: in the last two rows display() is
        // set while initialized() stays false.
        EXPECT_FALSE(factory.initialized());
        factory.uninit();
        // Terminate must follow the handle and not the success of init: once for a display that
        // was invalid or failed to initialize, not at all for a null one.
        EXPECT_EQ(va.terminates, c.display ? 1u : 0u) << c.name;
        EXPECT_EQ(factory.display(), nullptr);
    }
}

TEST(VAFactoryTest, AnOpenedDisplayLogsVersionAndVendor)
{
    for (const char* vendor : {"FakeVA", static_cast<const char*>(nullptr)}) {
        FakeVA va;
        va.vendor = vendor;
        LogCapture log("qov.svglib.paint");
        VAFactory factory;
        factory.setRenderNode("/dev/null");
        factory.init(nullptr);
        EXPECT_TRUE(factory.initialized());
        // The newline is part of the searched text, so the version has to end there: "1.170" would
        // not match.
        EXPECT_NE(log.text().find("DEBUG VA version: 1.17\n"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(std::string("DEBUG VA driver: ") + (vendor ? vendor : "???") + "\n"),
                  std::string::npos)
            << log.text();
    }
}

TEST(VAFactoryTest, InitClosesFirstAndUninitIsRepeatable)
{
    FakeVA va;
    VAFactory factory;
    factory.setRenderNode("/dev/null");
    factory.init(nullptr);
    const int first = factory.renderNode();
    EXPECT_GE(first, 0);
    // A second init without uninit in between must not leak the first display. It ends that one
    // before opening anew, hence one terminate against two initializes.
    factory.init(nullptr);
    EXPECT_EQ(va.terminates, 1u);
    EXPECT_EQ(va.initializes, 2u);
    // The first descriptor was closed before the second open, which reuses the lowest number.
    EXPECT_EQ(factory.renderNode(), first);
    factory.uninit();
    EXPECT_EQ(factory.renderNode(), -1);
    EXPECT_EQ(va.terminates, 2u);
    // With nothing open, a further uninit must not terminate again, so the count stays at two.
    factory.uninit();
    EXPECT_EQ(va.terminates, 2u);
    EXPECT_EQ(factory.device(), nullptr);
}

// Registration works in both directions while the factory is open. uninit has to take the factory
// out of the device, or the device would go on offering a factory that has no display.
TEST(VAFactoryTest, TheFactoryServesTheDeviceWhileOpen)
{
    VARig rig;
    EGLDevice& device = *rig.egl.device;
    EXPECT_EQ(device.getVideoSurfaceFactory(), &rig.factory);
    EXPECT_EQ(rig.factory.device(), &device);
    rig.factory.uninit();
    EXPECT_EQ(device.getVideoSurfaceFactory(), nullptr);
}

// ---- canCreate --------------------------------------------------------------------------------

TEST(VAFactoryTest, CanCreateChecksProfileSizeAndReportsThePipeDepth)
{
    VAFactory factory; // never opened: canCreate does not look at the display
    // The size rows sit on both sides of each limit, which is inclusive: H.264 takes 4096x4096 and
    // refuses a width of 4097, and VC-1 takes 2160 lines and refuses 2161. MPEG-4 and JPEG fail at
    // 64x64, so there the codec is the reason. RAW is accepted even at 0x0.
    struct {
        QOVCodecType codec;
        uint32_t w, h;
        uint8_t interlaced, fieldRate;
        bool expected;
        // The depth depends on the interlaced flag first: interlaced with fieldRate gives 3,
        // interlaced alone gives 2, and fieldRate without interlacing gives 0. Refused streams and
        // RAW report 0 too, RAW even with both flags set.
        unsigned depth;
    } cases[] = {
        {QOV_CODEC_RAW, 0, 0, 1, 1, true, 0},
        {QOV_CODEC_H264, 4096, 4096, 0, 0, true, 0},
        {QOV_CODEC_H264, 4097, 64, 0, 0, false, 0},
        {QOV_CODEC_HEVC, 8192, 8192, 0, 0, true, 0},
        {QOV_CODEC_HEVC, 8192, 8193, 0, 0, false, 0},
        {QOV_CODEC_VC1, 4096, 2160, 0, 0, true, 0},
        {QOV_CODEC_VC1, 4096, 2161, 0, 0, false, 0},
        {QOV_CODEC_AV1, 4097, 2160, 0, 0, false, 0},
        {QOV_CODEC_MPEG4, 64, 64, 0, 0, false, 0},
        {QOV_CODEC_JPEG, 64, 64, 0, 0, false, 0},
        {QOV_CODEC_H264, 1920, 1080, 1, 1, true, 3},
        {QOV_CODEC_H264, 1920, 1080, 1, 0, true, 2},
        {QOV_CODEC_MJPEG, 1920, 1080, 0, 1, true, 0},
    };
    for (const auto& c : cases) {
        VideoParams p = params(c.w, c.h);
        p.interlaced = c.interlaced;
        p.fieldRate = c.fieldRate;
        // No row expects 99, so a canCreate that returned without writing the depth, for example
        // on a refusal, would fail the test.
        unsigned depth = 99;
        EXPECT_EQ(factory.canCreate(c.codec, p, 25, 1, nullptr, 0, false, depth), c.expected)
            << int(c.codec) << " " << c.w << "x" << c.h;
        EXPECT_EQ(depth, c.depth) << int(c.codec) << " " << c.w << "x" << c.h;
    }
}

// ---- create -----------------------------------------------------------------------------------

TEST(VAFactoryTest, APaintDeviceWithTheFactoryDecodesH264OnTheGPUAndFallsBackForOthers)
{
    VARig rig;
    EGLDevice& device = *rig.egl.device;
    // The request goes to the device and not to the factory, so this covers the whole path: the
    // device consults the registered factory and takes its decoder surface when there is one.
    std::unique_ptr<VideoSurface> h264(
        device.createVideoSurface(QOV_CODEC_H264, params(64, 48), 25, 1, nullptr, 0, "h264", 2, false, false));
    ASSERT_TRUE(h264);
    EXPECT_TRUE(h264->isHardwareAccelerated());
    ASSERT_NE(dynamic_cast<HWAcceleratedVideoSurface*>(h264.get()), nullptr);
    EXPECT_EQ(rig.va.contexts.size(), 1u);
    // The factory refuses MPEG-4 Part 2: the device makes a software surface.
    std::unique_ptr<VideoSurface> mpeg4(
        device.createVideoSurface(QOV_CODEC_MPEG4, params(64, 48), 25, 1, nullptr, 0, "mpeg4", 2, false, false));
    ASSERT_TRUE(mpeg4);
    EXPECT_FALSE(mpeg4->isHardwareAccelerated());
    // Releasing the decoder surface must free its context and all its VA surfaces. The MPEG-4
    // surface is still alive here, so the empty lists also show that the software path holds
    // nothing on the display.
    h264.reset();
    EXPECT_TRUE(rig.va.contexts.empty());
    EXPECT_TRUE(rig.va.surfaces.empty());
}

TEST(VAFactoryTest, CreateReturnsNullWhenTheDecoderCannotBeSetUp)
{
    VARig rig;
    // The driver now offers 4:2:2 render targets only, and the setup of this H.264 stream is
    // expected to fail on that.
    rig.va.decoderRTFormats = VA_RT_FORMAT_YUV422;
    EXPECT_EQ(rig.factory.create(QOV_CODEC_H264, params(64, 48), 25, 1, nullptr, 0, 1, false), nullptr);
    // Nothing is left on the display.
    EXPECT_TRUE(rig.va.configs.empty());
    // A failed create has no surface object to clean up later, so whatever it had allocated must
    // be released before it returns null.
    EXPECT_TRUE(rig.va.surfaces.empty());
}

// ---- makeSurface ------------------------------------------------------------------------------

namespace {

// What the factory asked for when it created the image of one plane. Width and height count texels
// of that image's format, not pixels of the frame; pitch and offset are in bytes.
struct ImageAsk {
    uint32_t fourcc;
    int width, height, pitch, offset;
};

// Turns the recorded image calls from index from onwards into comparable values. The caller notes
// the list size before its call, so images of earlier cases stay out.
std::vector<ImageAsk> imageAsks(const HeadlessGBM& gbm, size_t from)
{
    std::vector<ImageAsk> out;
    for (size_t i = from; i < gbm.imageCalls.size(); ++i) {
        const auto& a = gbm.imageCalls[i].attributes;
        ImageAsk ask{};
        // The attributes form a flat list of key and value pairs. The bound k + 1 < size keeps the
        // value read inside the list and drops a single closing element. Keys without a case are
        // ignored, and a key that is absent leaves its field at zero.
        for (size_t k = 0; k + 1 < a.size(); k += 2) {
            switch (a[k]) {
            case 0x3271: ask.fourcc = uint32_t(a[k + 1]); break;
            case 0x3057: ask.width = a[k + 1]; break;
            case 0x3056: ask.height = a[k + 1]; break;
            case 0x3274: ask.pitch = a[k + 1]; break;
            case 0x3273: ask.offset = a[k + 1]; break;
            default: break;
            }
        }
        out.push_back(ask);
    }
    return out;
}

// The lists are copied without a length check, so they must not be longer than the arrays in
// RawVideoMeta. Planes that are not listed keep what its default construction gives them.
RawVideoMeta metaOf(uint32_t f, std::initializer_list<uint32_t> offsets, std::initializer_list<uint32_t> pitches)
{
    RawVideoMeta m;
    m.fourcc = f;
    std::copy(offsets.begin(), offsets.end(), m.offsets);
    std::copy(pitches.begin(), pitches.end(), m.pitches);
    return m;
}

} // namespace

TEST(VAFactoryTest, MakeSurfaceCreatesOneImagePerPlaneOfTheLayout)
{
    VARig rig;
    // The buffer must hold the largest layout, the NV12 frame: its chroma starts at 2048 * 1088
    // and has 541 rows of 2048 bytes, ending at 3336192, below the 4194304 bytes available.
    const int fd = patternFd(4 << 20);
    struct {
        uint32_t f;
        RawVideoMeta meta;
        unsigned w, h;
        // The expected images in texture order, which may differ from memory order. Odd sizes
        // round up for subsampled chroma: 1921x1081 gives 961x541 in NV12, and a width of 33 gives
        // 9 in YUV9, whose height stays 5. YUYV imports the same bytes twice, and its AR24 view
        // covers two pixels per texel, rounding down: 33 gives 16.
        std::vector<ImageAsk> asks;
    } cases[] = {
        {fourcc("NV12"), metaOf(fourcc("NV12"), {0, 2048 * 1088}, {2048, 2048}), 1921, 1081,
         {{fourcc("R8  "), 1921, 1081, 2048, 0}, {fourcc("GR88"), 961, 541, 2048, 2048 * 1088}}},
        // V before U in memory: the U texture comes from plane 2.
        {fourcc("YV12"), metaOf(fourcc("YV12"), {0, 1000, 2000}, {64, 32, 33}), 64, 16,
         {{fourcc("R8  "), 64, 16, 64, 0}, {fourcc("R8  "), 32, 8, 33, 2000}, {fourcc("R8  "), 32, 8, 32, 1000}}},
        {fourcc("440P"), metaOf(fourcc("440P"), {0, 4096, 8192}, {1920, 1920, 1920}), 1920, 1081,
         {{fourcc("R8  "), 1920, 1081, 1920, 0}, {fourcc("R8  "), 1920, 541, 1920, 4096},
          {fourcc("R8  "), 1920, 541, 1920, 8192}}},
        {fourcc("P010"), metaOf(fourcc("P010"), {0, 4096}, {128, 128}), 33, 17,
         {{fourcc("R16 "), 33, 17, 128, 0}, {fourcc("GR32"), 17, 9, 128, 4096}}},
        {fourcc("YUYV"), metaOf(fourcc("YUYV"), {0}, {128}), 33, 4,
         {{fourcc("GR88"), 33, 4, 128, 0}, {fourcc("AR24"), 16, 4, 128, 0}}},
        {fourcc("NV16"), metaOf(fourcc("NV16"), {0, 512}, {64, 64}), 33, 5,
         {{fourcc("R8  "), 33, 5, 64, 0}, {fourcc("GR88"), 17, 5, 64, 512}}},
        {fourcc("YUV9"), metaOf(fourcc("YUV9"), {0, 512, 640}, {64, 16, 16}), 33, 5,
         {{fourcc("R8  "), 33, 5, 64, 0}, {fourcc("R8  "), 9, 5, 16, 512}, {fourcc("R8  "), 9, 5, 16, 640}}},
        {fourcc("XB24"), metaOf(fourcc("XB24"), {0}, {256}), 60, 4, {{fourcc("AR24"), 60, 4, 256, 0}}},
        {fourcc("BG24"), metaOf(fourcc("BG24"), {0}, {192}), 60, 4, {{fourcc("RG24"), 60, 4, 192, 0}}},
    };
    for (const auto& c : cases) {
        const size_t from = rig.egl.gbm->imageCalls.size();
        // The two size pairs differ by one on purpose. The images must have the second size, so a
        // factory that used the first would ask for 1920x1080 in the NV12 case and fail.
        Surface::Ptr s = rig.factory.makeSurface(fd, c.meta, c.w - 1, c.h - 1, c.w, c.h, 9, 16, 9, 10, 0.5f);
        ASSERT_TRUE(s) << std::string(reinterpret_cast<const char*>(&c.f), 4);
        const auto asks = imageAsks(*rig.egl.gbm, from);
        ASSERT_EQ(asks.size(), c.asks.size());
        for (size_t i = 0; i < asks.size(); ++i) {
            EXPECT_EQ(asks[i].fourcc, c.asks[i].fourcc) << i;
            EXPECT_EQ(asks[i].width, c.asks[i].width) << i;
            EXPECT_EQ(asks[i].height, c.asks[i].height) << i;
            EXPECT_EQ(asks[i].pitch, c.asks[i].pitch) << i;
            EXPECT_EQ(asks[i].offset, c.asks[i].offset) << i;
        }
        auto* image = dynamic_cast<EGLImageSurface*>(s.get());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->images().size(), c.asks.size());
        // planes counts the imported images, not the planes in memory: YUYV has one memory plane
        // but two images and so reports 2.
        EXPECT_EQ(image->planes, uint8_t(c.asks.size()));
        rig.egl.device->recycle(s);
    }
    // The caller keeps ownership of the descriptor. One fd serves all the cases, so makeSurface
    // must not close it.
    close(fd);
}

// All rows pass in 9, 16, 9 and 10. The RGB formats come out with fixed values instead, while YUV
// keeps what was passed. XYUV is packed as well, which shows that the replacement depends on RGB
// and not on packing.
TEST(VAFactoryTest, MakeSurfaceReplacesTheColourOfPackedRGBOnly)
{
    VARig rig;
    const int fd = patternFd(64 << 10);
    struct {
        uint32_t f;
        int primaries, transfer, matrix;
        uint8_t depth;
    } cases[] = {
        {fourcc("XR24"), 1, 13, 0, 0x48},
        {fourcc("RG24"), 1, 13, 0, 0x48},
        {fourcc("XYUV"), 9, 16, 9, 10},
        {fourcc("NV12"), 9, 16, 9, 10},
    };
    for (const auto& c : cases) {
        // The same two-plane description is used for every format; the second entry matters only
        // to NV12, the one format here with a separate chroma plane.
        Surface::Ptr s =
            rig.factory.makeSurface(fd, metaOf(c.f, {0, 4096}, {256, 256}), 16, 8, 16, 8, 9, 16, 9, 10, 0.25f);
        ASSERT_TRUE(s);
        auto* image = dynamic_cast<EGLImageSurface*>(s.get());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->primaries, c.primaries);
        EXPECT_EQ(image->transfer, c.transfer);
        EXPECT_EQ(image->matrix, c.matrix);
        EXPECT_EQ(image->colourFlags, c.depth);
        rig.egl.device->recycle(s);
    }
    close(fd);
}

TEST(VAFactoryTest, ARefusedLayoutOrPlaneLeavesNoImage)
{
    VARig rig;
    const int fd = patternFd(64 << 10);
    const size_t before = rig.egl.gbm->imageCalls.size();
    // An unknown fourcc is refused before any import is tried, so the number of image calls does
    // not move.
    EXPECT_FALSE(rig.factory.makeSurface(fd, metaOf(fourcc("ZZZZ"), {0}, {64}), 16, 8, 16, 8, 1, 1, 1, 8, 0));
    EXPECT_EQ(rig.egl.gbm->imageCalls.size(), before);
    // The luma plane imports, the chroma plane (past the buffer's end, or with a pitch shorter
    // than its row) is refused: the first image goes again.
    for (const RawVideoMeta& meta : {metaOf(fourcc("NV12"), {0, 1u << 20}, {64, 64}),
                                     metaOf(fourcc("NV12"), {0, 4096}, {64, 4})}) {
        const size_t from = rig.egl.gbm->imageCalls.size();
        const size_t destroyed = rig.egl.gbm->imagesDestroyed.size();
        EXPECT_FALSE(rig.factory.makeSurface(fd, meta, 16, 8, 16, 8, 1, 1, 1, 8, 0));
        // imageCalls also records refused attempts, so both planes count here, while only the
        // accepted luma image needs destroying. In the second layout a chroma row of 8 texels with
        // 2 bytes each needs 16 bytes, and the pitch is 4.
        EXPECT_EQ(rig.egl.gbm->imageCalls.size() - from, 2u);
        EXPECT_EQ(rig.egl.gbm->imagesDestroyed.size() - destroyed, 1u);
    }
    close(fd);
}

TEST(VAFactoryTest, ImportedPlanesHoldTheFrameBytesAndTheLayoutsSwizzles)
{
    VARig rig;
    EGLDevice& d = *rig.egl.device;
    auto getParameter = reinterpret_cast<PFNGLGETTEXPARAMETERIVPROC>(d.getProcAddress("glGetTexParameteriv"));
    ASSERT_NE(getParameter, nullptr);
    // Four luma rows of 64 bytes end at 256, but chroma starts at 512. The gap means that an
    // import which ignored the given offset and derived it from the height would read other bytes.
    const int w = 6, h = 4, pitch = 64, chroma = pitch * 8;
    const int fd = patternFd(8192);
    struct {
        uint32_t f;
        // Which texture of the surface is read, its size in texels, where its plane starts in the
        // buffer and how many bytes one texel takes.
        int texture, tw, th, offset, bytes;
        // RGBA of the stored texel from the source bytes at its address (a read-back does not
        // swizzle), and the swizzle that sampling applies.
        std::function<uint32_t(const uint8_t*)> stored;
        // The swizzle brings each layout to a common channel order. UYVY stores U, Y, V, Y;
        // imported as AR24, U lands in blue and V in red, so the swizzle starts with blue, red and
        // a sample yields U then V, as with NV12.
        std::array<GLint, 4> swizzle;
    } cases[] = {
        {fourcc("NV12"), 0, w, h, 0, 1, [](const uint8_t* p) { return p[0] | 0xFF000000u; },
         {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
        {fourcc("NV12"), 1, w / 2, h / 2, chroma, 2,
         [](const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | 0xFF000000u; },
         {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
        // V first in memory: sampling swaps the pair back.
        {fourcc("NV21"), 1, w / 2, h / 2, chroma, 2,
         [](const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | 0xFF000000u; },
         {GL_GREEN, GL_RED, GL_BLUE, GL_ALPHA}},
        // B, G, R, X in memory, imported as AR24: alpha samples as one.
        {fourcc("XR24"), 0, w, h, 0, 4,
         [](const uint8_t* p) { return p[2] | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24; },
         {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}},
        {fourcc("XB24"), 0, w, h, 0, 4,
         [](const uint8_t* p) { return p[2] | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24; },
         {GL_BLUE, GL_GREEN, GL_RED, GL_ONE}},
        {fourcc("BX24"), 0, w, h, 0, 4,
         [](const uint8_t* p) { return p[2] | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24; },
         {GL_GREEN, GL_RED, GL_ALPHA, GL_ONE}},
        {fourcc("UYVY"), 1, w / 2, h, 0, 4,
         [](const uint8_t* p) { return p[2] | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24; },
         {GL_BLUE, GL_RED, GL_BLUE, GL_ALPHA}},
    };
    for (const auto& c : cases) {
        const std::string name(reinterpret_cast<const char*>(&c.f), 4);
        Surface::Ptr s = rig.factory.makeSurface(fd, metaOf(c.f, {0, uint32_t(chroma)}, {pitch, pitch}), w, h, w, h,
                                                 1, 1, 1, 8, 0);
        ASSERT_TRUE(s) << name;
        auto* image = dynamic_cast<EGLImageSurface*>(s.get());
        const unsigned texture = image->texture(c.texture);
        const auto rgba = readTexture(d, texture, c.tw, c.th);
        for (int y = 0; y < c.th; ++y) {
            for (int x = 0; x < c.tw; ++x) {
                // Only the first c.bytes entries are filled, and the stored function of each row
                // reads no further than that.
                uint8_t src[4];
                // Rebuilds the source bytes from their address. For the NV12 chroma texel at x 2,
                // y 1 that is 512 + 64 + 4, so bytes 580 and 581. Source rows are a pitch apart,
                // while the read-back is packed at four bytes per texel.
                for (int b = 0; b < c.bytes; ++b)
                    src[b] = patternByte(size_t(c.offset + y * pitch + x * c.bytes + b));
                uint32_t got;
                // Copying the four bytes avoids an unaligned or wrongly typed read. On a
                // little-endian machine red ends up in the lowest byte, the order in which the
                // stored functions build their value.
                memcpy(&got, &rgba[size_t(y * c.tw + x) * 4], 4);
                EXPECT_EQ(got, c.stored(src)) << name << " texture " << c.texture << " at " << x << "," << y;
            }
        }
        // The parameter queries act on the bound texture, so it has to be bound before the swizzle
        // and filter are read.
        d.gl().glBindTexture(GL_TEXTURE_2D, texture);
        const GLenum names[4] = {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B,
                                 GL_TEXTURE_SWIZZLE_A};
        for (int k = 0; k < 4; ++k) {
            GLint value = 0;
            getParameter(GL_TEXTURE_2D, names[k], &value);
            EXPECT_EQ(value, c.swizzle[size_t(k)]) << name << " texture " << c.texture << " component " << k;
        }
        GLint filter = 0;
        getParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        // The GL default for minification expects mipmaps; a texture without the smaller levels
        // would then be incomplete and could not be sampled properly. The import therefore has to
        // set a filter that uses the base level alone.
        EXPECT_EQ(filter, GL_LINEAR);
        // The texture is unbound before its surface goes back to the device, so the next case does
        // not start with it still bound.
        d.gl().glBindTexture(GL_TEXTURE_2D, 0);
        d.recycle(s);
    }
    EXPECT_TRUE(d.logAndClearErrors("swizzles"));
    close(fd);
}
