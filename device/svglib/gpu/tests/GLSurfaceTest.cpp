// GL surfaces, raster uploads, the garbage queue, framebuffer contexts, fences and read-back.
#include "device/svglib/gpu/GLSurface.h"
#include "device/svglib/gpu/internal/ReadBack.h"
#include "device/svglib/gpu/tests/GLHooks.h"
#include "device/svglib/gpu/tests/GLProgramCases.h"
#include "device/svglib/gpu/tests/GLTestSupport.h"
#include "device/svglib/paint/RasterSurface.h"

#include "utils/tests/LogCapture.h"

#include <atomic>
#include <thread>

namespace svg {
namespace {

using namespace gputest;
using Hooks = GLHooks;

// The hooks keep their counts and forced failures in static state, so they are reset on both sides
// of each test; otherwise a forced framebuffer status or deleted-texture list would leak into the
// next one. Devices made through device() have Hooks::hook installed, and capture collects the GL
// log that some tests search.
class GLSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override { Hooks::reset(); }
    void TearDown() override { Hooks::reset(); }
    std::unique_ptr<HeadlessGLDevice> device(RenderingMode mode = sRGB, std::shared_ptr<DisplayInfo> d = nullptr)
    {
        return makeDevice(mode, std::move(d), &Hooks::hook);
    }
    LogCapture capture{"qov.svglib.paint.gl"};
};

// Draws s over the whole 16 × 16 target of an off-screen context and reads it back.
std::vector<uint32_t> drawSurface(GLDevice& device, const SurfacePtr& s)
{
    PaintCtxScene::Shader shader;
    shader.program = program({Op::OpTexColor, 1, 13, 0, 72});
    // The identity matrix maps one surface pixel to one target pixel from the top-left corner. A
    // surface smaller than 16 × 16 leaves the rest of the target at 0, which the resize test
    // relies on.
    shader.textures.emplace_back(Matrix(), Region{0, 0, s->width, s->height}, s, 0);
    // The last argument makes the context off-screen, so it has a framebuffer of its own to set as
    // target and to read back.
    GLPaintCtx2 ctx(&device, SurfaceARGB, 16, 16, 0, 0, false);
    EXPECT_TRUE(device.beginFrame());
    device.setTarget(ctx.framebuffer(), 16, 16);
    EXPECT_TRUE(device.gpuFillRects(shader, {Region{0, 0, 16, 16}}));
    EXPECT_TRUE(device.endFrame());
    return readARGB(ctx);
}

// Writes the word as it is, 4 bytes per pixel, so it suits 8-bit ARGB storage only: half-float
// rasters have 8 bytes per pixel and A8 has one. It returns void because ASSERT_TRUE can only be
// used in such functions.
void fill(RasterSurface& raster, uint32_t argb)
{
    unsigned char* d = nullptr;
    int stride = 0;
    ASSERT_TRUE(raster.map(RasterSurface::AccessWrite, d, stride));
    for (int y = 0; y < raster.getHeight(); ++y)
        for (int x = 0; x < raster.getWidth(); ++x)
            std::memcpy(d + y * stride + x * 4, &argb, 4);
}

// The width is rounded up to a multiple of 16 pixels, then multiplied by the bytes per pixel. 100
// becomes 112, which gives 448 bytes at 4 per pixel and 896 at the 8 of Rec2020; adding flag 4
// brings Rec2020 back to 4 bytes. For A8, 17 becomes 32 at one byte in either mode.
TEST_F(GLSurfaceTest, streamingStridesRoundToSixteenPixels)
{
    struct Case {
        RenderingMode mode;
        SurfaceType type;
        int width;
        unsigned flags;
        int stride;
    } cases[] = {{sRGB, SurfaceARGB, 100, 2, 448}, {Rec2020, SurfaceARGB, 100, 2, 896},
                 {sRGB, SurfaceARGB, 100, 6, 448}, {Rec2020, SurfaceARGB, 100, 6, 448},
                 {sRGB, SurfaceA8, 17, 2, 32},     {DisplayP3, SurfaceA8, 17, 2, 32}};
    for (const Case& c : cases) {
        auto d = device(c.mode, display(DisplayInfo::sRGB8));
        ASSERT_TRUE(d);
        std::unique_ptr<RasterSurface> raster(d->createRasterSurface(c.type, c.width, 50, c.flags));
        // Flag 2 must have chosen the streaming class, or the strides below would be those of
        // another raster.
        ASSERT_NE(dynamic_cast<GLRasterSurfacePBO*>(raster.get()), nullptr);
        unsigned char* pixels = nullptr;
        int stride = 0;
        EXPECT_TRUE(raster->map(RasterSurface::AccessWrite, pixels, stride));
        EXPECT_NE(pixels, nullptr);
        EXPECT_EQ(stride, c.stride) << c.mode << " " << c.width << " flags " << c.flags;
        // A read map reports success and still gives no pixels, so a caller has to test the
        // pointer as well as the result.
        EXPECT_TRUE(raster->map(RasterSurface::AccessRead, pixels, stride));
        EXPECT_EQ(pixels, nullptr) << "the mapped buffer is write-only";
    }
}

TEST_F(GLSurfaceTest, streamingRasterResizedOnAnotherThreadShowsInTheNextFrame)
{
    auto d = device();
    ASSERT_TRUE(d);
    std::unique_ptr<RasterSurface> raster(d->createRasterSurface(SurfaceARGB, 4, 4, 2));
    fill(*raster, 0xFFFF0000u);
    EXPECT_EQ(drawSurface(*d, raster->getSurface(BackendGL))[0], 0xFFFF0000u);
    std::thread writer([&] {
        raster->resize(8, 8); // staged: the GL objects stay with the GL thread
        fill(*raster, 0xFF0000FFu);
    });
    // Joining first orders the writer's resize and fill before getSurface, which then applies the
    // staged size and pixels on the GL thread.
    writer.join();
    const SurfacePtr s = raster->getSurface(BackendGL);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width, 8);
    const auto pixels = drawSurface(*d, s);
    // (7, 7) is the last pixel of the 8 × 8 surface and (8, 8) the first one past its corner.
    // Together they show that the new size took effect: at the old 4 × 4 size, (7, 7) would have
    // stayed empty.
    EXPECT_EQ(pixels[7 * 16 + 7], 0xFF0000FFu);
    EXPECT_EQ(pixels[8 * 16 + 8], 0u);
    // The next write goes to the mapped buffer again.
    fill(*raster, 0xFF00FF00u);
    EXPECT_EQ(drawSurface(*d, raster->getSurface(BackendGL))[0], 0xFF00FF00u);
    // A streaming raster serves the GL back end only; a request for another one gives null and a
    // log line.
    EXPECT_EQ(raster->getSurface(BackendCairo), nullptr);
    EXPECT_NE(capture.text().find("ERROR incompatible surface get"), std::string::npos);
}

TEST_F(GLSurfaceTest, streamingRasterCopiesAnotherOnTheGPU)
{
    auto d = device();
    ASSERT_TRUE(d);
    std::unique_ptr<RasterSurface> source(d->createRasterSurface(SurfaceARGB, 4, 4, 2));
    std::unique_ptr<RasterSurface> copy(d->createRasterSurface(SurfaceARGB, 4, 4, 2));
    fill(*source, 0xFF808000u);
    // The copy starts out black, so an update that did nothing would show in the pixel read below.
    fill(*copy, 0xFF000000u);
    copy->update(source.get());
    EXPECT_EQ(drawSurface(*d, copy->getSurface(BackendGL))[1], 0xFF808000u);
    EXPECT_TRUE(d->logAndClearErrors("after the copy"));
}

TEST_F(GLSurfaceTest, heapRasterUploadsOnceAndRemakesItsTextureOnResize)
{
    auto d = device();
    ASSERT_TRUE(d);
    std::unique_ptr<RasterSurface> raster(d->createRasterSurface(SurfaceARGB, 64, 64, 0));
    ASSERT_NE(dynamic_cast<GLRasterSurface*>(raster.get()), nullptr);
    // Fetching the surface before the fill creates the texture in advance, and the calls made so
    // far are cleared after it. What is then counted is the upload of the new pixels alone: the
    // second fetch makes it, the third finds nothing changed, and both return the first surface.
    const SurfacePtr first = raster->getSurface(BackendGL);
    fill(*raster, 0xFF123456u);
    Hooks::calls.clear();
    const SurfacePtr second = raster->getSurface(BackendGL);
    const SurfacePtr third = raster->getSurface(BackendGL);
    EXPECT_EQ(Hooks::calls["glTexSubImage2D"], 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second, third);
    EXPECT_EQ(drawSurface(*d, third)[0], 0xFF123456u);
    // The old surface is still held by first, so its address cannot be reused and the pointer
    // comparison really tells a new surface from the old one.
    raster->resize(32, 32);
    const SurfacePtr resized = raster->getSurface(BackendGL);
    EXPECT_NE(resized, first);
    EXPECT_EQ(resized->width, 32);
}

TEST_F(GLSurfaceTest, eightBitStorageInAWideModeIsSwizzledSRGB)
{
    auto d = device(DisplayP3, display(DisplayInfo::sRGB8));
    ASSERT_TRUE(d);
    // Flag 4 asks for 8-bit storage although the mode is wide. Such a surface is tagged with
    // primaries 1, whereas the raster made with flags 0 below carries the mode's own 12; their
    // colour flags differ in the bit 0x08.
    std::unique_ptr<RasterSurface> raster(d->createRasterSurface(SurfaceARGB, 4, 4, 4));
    const SurfacePtr s = raster->getSurface(BackendGL);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->primaries, 1);
    EXPECT_EQ(s->transfer, 8);
    EXPECT_EQ(s->colourFlags, 0x48);
    std::unique_ptr<RasterSurface> half(d->createRasterSurface(SurfaceARGB, 4, 4, 0));
    EXPECT_EQ(half->getSurface(BackendGL)->primaries, 12);
    EXPECT_EQ(half->getSurface(BackendGL)->colourFlags, 0x40);
}

// GL objects can be deleted only where the context is current, so recycle merely queues them and
// collectGarbage deletes them on the GL thread.
TEST_F(GLSurfaceTest, recycleFromAnotherThreadWaitsForCollectGarbage)
{
    auto d = device();
    ASSERT_TRUE(d);
    GLuint texture = 0;
    d->gl().glGenTextures(1, &texture);
    auto surface = std::make_shared<GLSurface>(d.get(), texture, SurfaceARGB, 4, 4, 4, 4, false, 0, 1, 0, 1, 13, 0,
                                               0x48, 0.0f);
    GLuint pbo = 0;
    d->gl().glGenBuffers(1, &pbo);
    // A null surface with buffer 0 adds no entry to the queue.
    d->recycle(nullptr, 0); // nothing to queue
    EXPECT_EQ(d->pendingGarbage(), 0u);
    std::atomic<bool> queued{false};
    std::thread other([&] {
        // The move hands over the test's only reference, so from here on the queue decides when
        // the texture goes. The surface and its buffer travel in one call and count as one entry.
        d->recycle(std::move(surface), pbo);
        queued = true;
    });
    other.join();
    ASSERT_TRUE(queued);
    EXPECT_EQ(d->pendingGarbage(), 1u);
    // The surface has been given up, yet its texture must survive until the GL thread collects.
    EXPECT_TRUE(Hooks::deletedTextures.empty());
    d->collectGarbage();
    EXPECT_EQ(d->pendingGarbage(), 0u);
    EXPECT_EQ(Hooks::deletedTextures, std::vector<GLuint>{texture});
    EXPECT_TRUE(d->logAndClearErrors("after collect"));
}

TEST_F(GLSurfaceTest, manyThreadsRecycleWhileTheGLThreadCollects)
{
    auto d = device();
    ASSERT_TRUE(d);
    std::vector<std::shared_ptr<GLSurface>> surfaces;
    for (int i = 0; i < 64; ++i) {
        GLuint t = 0;
        d->gl().glGenTextures(1, &t);
        surfaces.push_back(
            std::make_shared<GLSurface>(d.get(), t, SurfaceARGB, 1, 1, 1, 1, false, 0, 1, 0, 1, 13, 0, 0x48, 0.0f));
    }
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            // Thread k takes the indices k, k + 4, k + 8 and so on, 16 surfaces each. No two
            // threads touch the same element, so the vector needs no lock and only the device's
            // queue is contended.
            for (int i = k; i < 64; i += 4)
                d->recycle(std::move(surfaces[i]), 0);
            ++done;
        });
    // Collecting runs against the recycling on purpose. done goes up after a thread's last
    // recycle, so at 4 everything has been queued, though not necessarily collected.
    while (done < 4)
        d->collectGarbage();
    for (auto& t : threads)
        t.join();
    // Entries queued between the loop's last collection and its last check of done are still
    // waiting; without this call the count could fall short of 64.
    d->collectGarbage();
    EXPECT_EQ(Hooks::deletedTextures.size(), 64u);
}

TEST_F(GLSurfaceTest, offscreenContextsHandOutTheirBottomUpSurface)
{
    auto d = device(DisplayP3, display(DisplayInfo::sRGB8));
    ASSERT_TRUE(d);
    GLPaintCtx2 a8(d.get(), SurfaceA8, 8, 8, 0, 0, false);
    auto a8Surface = std::dynamic_pointer_cast<GLSurface>(a8.getSurface(BackendGL));
    ASSERT_TRUE(a8Surface);
    EXPECT_TRUE(a8Surface->bottomUp());
    EXPECT_EQ(a8Surface->primaries, 12);
    EXPECT_EQ(a8Surface->transfer, 8);
    // An on-screen context draws into framebuffer 0 and so has no texture-backed surface to hand
    // out.
    GLPaintCtx2 onScreen(d.get(), SurfaceARGB, 8, 8, 0, 0, true);
    EXPECT_EQ(onScreen.framebuffer(), 0u);
    EXPECT_EQ(std::dynamic_pointer_cast<GLSurface>(onScreen.getSurface(BackendGL)), nullptr);
}

TEST_F(GLSurfaceTest, incompleteFramebufferGivesItsTextureBack)
{
    auto d = device();
    ASSERT_TRUE(d);
    // The hook makes the framebuffer check report this status, 0x8cd6 in the log line, whatever
    // the driver would say. The constructor then has to delete the texture it had already made and
    // leave the context without framebuffer and surface.
    Hooks::framebufferStatus = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
    GLPaintCtx2 ctx(d.get(), SurfaceARGB, 8, 8, 0, 0, false);
    EXPECT_NE(capture.text().find("ERROR Create FBO failed: 0x00008cd6"), std::string::npos) << capture.text();
    EXPECT_EQ(ctx.framebuffer(), 0u);
    EXPECT_EQ(ctx.ownSurface(), nullptr);
    EXPECT_EQ(Hooks::deletedTextures.size(), 1u);
}

TEST_F(GLSurfaceTest, profilingLabelsNameTheKind)
{
    auto d = device();
    ASSERT_TRUE(d);
    // The switch is static and shared by all contexts. It is on only while the two are
    // constructed, and the labels are read after it is off again, so they must not depend on its
    // state at that time. The last constructor argument decides between RT (false) and FBO (true).
    GLPaintCtx2::ms_bProfiling = true;
    GLPaintCtx2 rt(d.get(), SurfaceRGB, 640, 360, 0, 0, false);
    GLPaintCtx2 fbo(d.get(), SurfaceARGB, 64, 64, 0, 0, true);
    GLPaintCtx2::ms_bProfiling = false;
    EXPECT_EQ(rt.getProfilingLabel(), "GL RT Frame buffer #" + std::to_string(rt.getSerial()) + " (RGB 640x360)");
    EXPECT_EQ(fbo.getProfilingLabel(), "GL FBO Frame buffer #" + std::to_string(fbo.getSerial()) + " (ARGB 64x64)");
}

TEST_F(GLSurfaceTest, fencesAreReachedOnlyOnceInserted)
{
    auto d = device();
    ASSERT_TRUE(d);
    GLPaintCtx2 ctx(d.get(), SurfaceARGB, 8, 8, 0, 0, false);
    // A fence that was never inserted has nothing to wait for and still answers false, so waiting
    // on one would not end.
    auto fresh = ctx.makeFence();
    EXPECT_FALSE(fresh->reached());
    auto fence = ctx.makeFence();
    fence->insert(d.get());
    // Without a flush the fence command may stay in the client's buffer, and polling would not see
    // it signalled. The loop is bounded so that a fence that never signals fails the test instead
    // of hanging it.
    d->gl().glFlush();
    bool reached = false;
    for (int i = 0; i < 10000 && !reached; ++i)
        reached = fence->reached();
    EXPECT_TRUE(reached);
    // With glFenceSync made to fail, insert leaves no sync object behind. Such a fence counts as
    // reached, unlike one that was never inserted.
    Hooks::failFenceSync = true;
    auto broken = ctx.makeFence();
    broken->insert(d.get());
    EXPECT_TRUE(broken->reached()) << "a fence without a sync object never blocks";
}

// One read-back: the device, context and request come first, the expected depth and row stride
// last.
struct ReadCase {
    const char* name;
    RenderingMode mode;
    DisplayInfo::FrameBufferFormat format;
    HDRMode hdr;
    SurfaceType type;
    bool eightBits;
    int width;
    int bits;
    int stride;
};

// The expected strides are the row bytes rounded up to a multiple of 32. 101 pixels of 4 bytes are
// 404, which becomes 416; 33 A8 bytes become 64; 13 half-float pixels of 8 bytes are 104, which
// becomes 128. An FP16 frame in PQ is returned as 10-bit words, 13 × 4 = 52 bytes, which becomes
// 64.
TEST_F(GLSurfaceTest, readPixelsStridesAndDepths)
{
    const ReadCase cases[] = {
        {"sRGB 101 wide", sRGB, DisplayInfo::sRGB8, Gamma, SurfaceARGB, true, 101, 8, 416},
        {"A8", DisplayP3, DisplayInfo::FP16, Gamma, SurfaceA8, false, 33, 8, 64},
        {"FP16 gamma", Rec2020, DisplayInfo::FP16, Gamma, SurfaceARGB, false, 13, 16, 128},
        {"FP16 PQ", Rec2020, DisplayInfo::FP16, PQ, SurfaceARGB, false, 13, 10, 64},
        {"FP16 HLG eight bits", Rec2020, DisplayInfo::FP16, HLG, SurfaceARGB, true, 13, 8, 64},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = device(c.mode, display(c.format, 203, c.hdr));
        ASSERT_TRUE(d);
        GLPaintCtx2 ctx(d.get(), c.type, c.width, 4, 0, 0, false);
        int bits = 0, stride = 0;
        auto pixels = ctx.readPixels(c.eightBits, bits, stride);
        ASSERT_TRUE(pixels);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(stride, c.stride);
    }
}

TEST_F(GLSurfaceTest, readPixelsOfAnOffscreenContextIsTopRowFirst)
{
    // sRGB mode reads 8-bit rows with red and blue swapped into ARGB words, also when the
    // display's frame buffer has 10 bits and no eight-bit rows were asked for.
    for (auto format : {DisplayInfo::sRGB8, DisplayInfo::sRGB10}) {
        auto d = device(sRGB, display(format));
        ASSERT_TRUE(d);
        GLPaintCtx2 ctx(d.get(), SurfaceARGB, 4, 4, 0, 0, false);
        ASSERT_TRUE(d->beginFrame());
        d->setTarget(ctx.framebuffer(), 4, 4);
        // Only the top row of four is painted red, so a read-back that kept GL's bottom-up order
        // would have red in the last row and 0 in the first.
        ASSERT_TRUE(d->gpuFillRects(PaintCtxScene::Shader(Op::OpColor, PaintCtxScene::vec4{1, 0, 0, 1}),
                                    {Region{0, 0, 4, 1}}));
        ASSERT_TRUE(d->endFrame());
        int bits = 0, stride = 0;
        auto pixels = ctx.readPixels(false, bits, stride);
        ASSERT_TRUE(pixels);
        EXPECT_EQ(bits, 8);
        const auto* words = static_cast<const uint32_t*>(pixels.get());
        EXPECT_EQ(words[0], 0xFFFF0000u) << format;
        // The stride is in bytes and the index in words, hence the division by 4; this is the
        // first pixel of the last row.
        EXPECT_EQ(words[3 * stride / 4], 0u) << format;
    }
}

// Ten-bit frame buffers read as eight-bit rows: the words become ARGB bytes, top row first.
TEST(GLReadBackTest, tenBitWordsBecomeEightBitRows)
{
    // Red takes the low ten bits, then green and blue, with two bits of alpha on top, so an alpha
    // of 3 is opaque.
    auto word = [](uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return a << 30 | b << 20 | g << 10 | r; };
    const int width = 2, height = 2;
    DisplayInfo srgb10;
    srgb10.frameBufferFormat = DisplayInfo::sRGB10;
    const int stride = readBackStride(width, 4, height);
    auto pixels = allocateReadBack(stride, height);
    auto* rows = static_cast<uint32_t*>(pixels.get());
    // GL order: the bottom row first.
    rows[0] = word(1023, 0, 0, 3), rows[1] = word(0, 512, 0, 3);
    // The second row in memory is the top row of the picture, and it must come out first.
    rows[stride / 4] = word(0, 0, 1023, 3), rows[stride / 4 + 1] = word(2, 1021, 0, 0);
    int outStride = stride;
    // The conversion takes the buffer over and may change the stride it is given, so the result is
    // indexed with outStride and the input's rows pointer is no longer used.
    auto out = convertReadBack(std::move(pixels), outStride, width, height, false, DisplayP3, srgb10, true);
    ASSERT_TRUE(out);
    const auto* w = static_cast<const uint32_t*>(out.get());
    EXPECT_EQ(w[0], 0xFF0000FFu);             // top row: blue
    EXPECT_EQ(w[1], 0x0000FF00u);             // 2 -> 0 and 1021 -> 255 (rounded), alpha 0
    EXPECT_EQ(w[outStride / 4], 0xFFFF0000u); // bottom row: red
    // 512 of 1023 scales to 127.6 of 255 and rounds to 128, which is 0x80.
    EXPECT_EQ(w[outStride / 4 + 1], 0xFF008000u);

    // PQ10: decoded and tone-mapped to 8-bit sRGB; black stays black, alpha kept opaque.
    DisplayInfo pq10;
    pq10.frameBufferFormat = DisplayInfo::PQ10;
    pq10.hdrMode = PQ;
    // The first buffer was moved into the conversion, so the second case needs a new one and a new
    // rows pointer.
    pixels = allocateReadBack(stride, height);
    rows = static_cast<uint32_t*>(pixels.get());
    rows[0] = word(0, 0, 0, 3), rows[1] = word(600, 600, 600, 3);
    rows[stride / 4] = word(0, 0, 0, 3), rows[stride / 4 + 1] = word(600, 600, 600, 3);
    outStride = stride;
    out = convertReadBack(std::move(pixels), outStride, width, height, false, Rec2020, pq10, true);
    ASSERT_TRUE(out);
    w = static_cast<const uint32_t*>(out.get());
    // The tone-mapped values are checked only where the processor has AVX2 and F16C; elsewhere a
    // non-null result is enough. The grey is held to a lower bound and to equal red and blue,
    // which leaves the tone curve free to change.
    if (gs_bHasAVX2 && gs_bHasF16C) {
        EXPECT_EQ(w[0], 0xFF000000u);
        const uint32_t grey = w[1];
        EXPECT_EQ(grey >> 24, 0xFFu);
        EXPECT_GT(grey & 0xFF, 0x40u) << std::hex << grey;
        EXPECT_EQ((grey >> 16) & 0xFF, grey & 0xFF);
    }
}

// A stride of 0 means refused. 2^30 pixels of 8 bytes are 2^33 bytes, more than an int holds;
// 800000 bytes times 100000000 rows fit a row but not the whole image; a width of 0 is refused as
// well. The allocation answers 2^50 bytes with null.
TEST(GLReadBackTest, sizesPastWhatGLCanHoldAreRefused)
{
    EXPECT_EQ(readBackStride(1 << 30, 8, 1), 0);
    EXPECT_EQ(readBackStride(100000, 8, 100000000), 0);
    EXPECT_EQ(readBackStride(0, 4, 4), 0);
    EXPECT_EQ(allocateReadBack(1 << 30, 1 << 20), nullptr);
}

} // namespace
} // namespace svg
