// The GL device through the entry-point hook: the initialisation gate, error draining, frame
// timers, the program cache and switching, batching and limits of the draws.
#include "device/svglib/gpu/GLSurface.h"
#include "device/svglib/gpu/tests/GLHooks.h"
#include "device/svglib/gpu/tests/GLProgramCases.h"
#include "device/svglib/gpu/tests/GLTestSupport.h"
#include "device/svglib/paint/RasterSurface.h"

#include "utils/tests/LogCapture.h"

#include <cmath>

namespace svg {
namespace {

using namespace gputest;
using Hooks = GLHooks;

// Returns the device before init(), so that a test can check what init() itself does with the hook
// settings. Settings that init() reads, such as dropped extensions or the unit count, have to be
// in place before it is called.
std::unique_ptr<HeadlessGLDevice> hookedDevice(RenderingMode mode = sRGB, std::shared_ptr<DisplayInfo> d = nullptr)
{
    return HeadlessGLDevice::create(64, 64, mode, std::move(d), &Hooks::hook);
}

// The hook settings and counters are static and shared by the whole test program. Resetting them
// on both sides of a test keeps a planted fault from reaching the next one, including tests that
// do not use this fixture.
class GLDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { Hooks::reset(); }
    void TearDown() override { Hooks::reset(); }
    LogCapture capture{"qov.svglib.paint.gl"};
};

// One faked GL implementation and what init() should make of it. A -1 marks a number the case does
// not set, an empty string no missing entry point.
struct InitCase {
    const char* name;
    int major, minor, units;
    std::vector<std::string> dropped;
    std::string missing;
    bool ok;
    // Zero means the unit count is not checked.
    unsigned unitsAfter;
    const char* message; // expected in the log, or null
};

TEST_F(GLDeviceTest, initialisationGate)
{
    // 4.0 must pass although its minor number is below 2, so the minor counts only within major
    // version 3. The unit count is capped, 96 becoming 64, and a reported 0 is taken as 8. A real
    // count below 8 is kept and refused, as with 4.
    const InitCase cases[] = {
        {"3.1", 3, 1, -1, {}, "", false, 8, "ERROR Insufficent GLES version: OpenGL ES 3.2"},
        {"3.2", 3, 2, -1, {}, "", true, 0, nullptr},
        {"4.0", 4, 0, -1, {}, "", true, 0, nullptr},
        {"96 units", -1, -1, 96, {}, "", true, 64, nullptr},
        {"0 units", -1, -1, 0, {}, "", true, 8, nullptr},
        {"4 units", -1, -1, 4, {}, "", false, 4, "ERROR OpenGL ES does not have enough texture units: 4/8"},
        {"no blend extension", -1, -1, -1, {"GL_EXT_blend_func_extended"}, "", false, 0,
         "ERROR The GL_EXT_blend_func_extended extension required"},
        {"missing entry point", -1, -1, -1, {}, "glTexBuffer", false, 0,
         "ERROR OpenGL ES entry point glTexBuffer is missing"},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp() runs once for the whole test, not once per row, so the settings of the previous
        // row are cleared here.
        Hooks::reset();
        Hooks::major = c.major, Hooks::minor = c.minor, Hooks::units = c.units;
        Hooks::droppedExtensions = c.dropped;
        Hooks::missing = c.missing;
        // A capture per row, so that a message logged for an earlier row cannot satisfy this one.
        LogCapture log("qov.svglib.paint.gl");
        auto device = hookedDevice();
        ASSERT_TRUE(device);
        // The return value and initialised() have to agree, on failure as well as on success.
        EXPECT_EQ(device->init(), c.ok);
        EXPECT_EQ(device->initialised(), c.ok);
        if (c.unitsAfter) {
            EXPECT_EQ(device->textureUnits(), c.unitsAfter);
        }
        if (c.message) {
            EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        }
    }
}

// The hardware strings hold the words LLVM and Mesa too, so neither word alone may decide:
// radeonsi names LLVM 15.0.6 just as llvmpipe does. An empty string counts as hardware.
TEST(GLDeviceRenderer, aRasterizerOnTheCPUIsToldFromTheRendererString)
{
    const std::pair<const char*, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa DRI Software Rasterizer", true},
        {"Mali-G52 (Panfrost)", false},
        {"AMD Radeon Graphics (radeonsi, renoir, LLVM 15.0.6, DRM 3.49)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"", false},
    };
    for (const auto& [renderer, cpu] : cases)
        EXPECT_EQ(GLDevice::isSoftwareRenderer(renderer), cpu) << renderer;
    // The tests' own GL is Mesa's llvmpipe.
    auto device = HeadlessGLDevice::create(16, 16, sRGB, nullptr);
    // Created without the hook, so the renderer string comes from the real GL.
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->init());
    EXPECT_TRUE(device->drawsOnCPU());
}

TEST_F(GLDeviceTest, withoutTheTimerExtensionNoTimerCallIsMade)
{
    // Has to be set before init(), where the warning is logged and timerBits() becomes 0.
    Hooks::droppedExtensions = {"GL_EXT_disjoint_timer_query"};
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    EXPECT_NE(capture.text().find("WARN GLES implementation does not support timers"), std::string::npos);
    EXPECT_EQ(device->timerBits(), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(device->beginFrame());
        ASSERT_TRUE(device->endFrame());
    }
    // Three whole frames must not create a query, so beginFrame() and endFrame() have to check for
    // timer support themselves and still succeed without it.
    EXPECT_EQ(Hooks::calls["glGenQueries"], 0);
    EXPECT_EQ(device->lastGPUFrameTime(), 0);
}

TEST_F(GLDeviceTest, timersReuseTheOldestReadyQuery)
{
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    ASSERT_GT(device->timerBits(), 0);
    // init() already creates one query name, before the first frame begins.
    EXPECT_EQ(Hooks::calls["glGenQueries"], 1) << "the spare query";
    // Each frame end consumes at most the oldest ready query, whose name serves the next frame.
    // With the GPU waited for after each frame, results are ready one frame later, so two
    // names take turns however many frames run.
    auto waitForGPU = [&] {
        // The fence completes when the commands before it have finished. The flush bit makes sure
        // the fence itself is submitted, as otherwise the wait could run to its limit of 60
        // seconds.
        GLsync sync = device->gl().glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        device->gl().glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 60'000'000'000ull);
        device->gl().glDeleteSync(sync);
    };
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(device->beginFrame());
        ASSERT_TRUE(device->endFrame());
        waitForGPU();
    }
    // A new name per frame would come to about fifty. The bound of 3 leaves room for one name
    // beyond the two that take turns.
    EXPECT_LE(Hooks::calls["glGenQueries"], 3);
    // Zero is allowed, since an empty frame can measure as no time at all.
    EXPECT_GE(device->lastGPUFrameTime(), 0);
}

// A counter with n bits that reads 2^n - 1 is taken as overflowed. With one bit that value is 1,
// so none of the twenty frames yields a time and the last frame time stays 0.
TEST_F(GLDeviceTest, overflowingTimerCountsAreDropped)
{
    Hooks::timerBits = 1; // every count reaches 2^1 - 1
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    ASSERT_EQ(device->timerBits(), 1);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(device->beginFrame());
        ASSERT_TRUE(device->endFrame());
    }
    EXPECT_EQ(device->lastGPUFrameTime(), 0);
}

// The result is false once a single error was found. The limit of eight bounds the loop when
// glGetError keeps reporting: of ten pending errors eight are logged and two stay queued.
TEST_F(GLDeviceTest, logAndClearErrorsDrainsAtMostEight)
{
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    struct Case {
        int pending;
        bool result;
        size_t lines;
        int left;
    } cases[] = {{0, true, 0, 0}, {1, false, 1, 0}, {10, false, 8, 2}};
    for (const Case& c : cases) {
        LogCapture log("qov.svglib.paint.gl");
        Hooks::pendingErrors = c.pending;
        EXPECT_EQ(device->logAndClearErrors("test op"), c.result) << c.pending;
        EXPECT_EQ(log.lines().size(), c.lines) << log.text();
        EXPECT_EQ(Hooks::pendingErrors, c.left);
        if (c.lines) {
            EXPECT_EQ(log.lines()[0], "ERROR test op failed: invalid enum");
        }
        // Drops the two errors left by the last row, so that the next check starts from none.
        Hooks::pendingErrors = 0;
    }
    // Without an operation name the prefix is left out, and a code with no known name is printed
    // as eight hex digits.
    Hooks::pendingErrors = 1;
    Hooks::errorCode = 0x1234;
    LogCapture log("qov.svglib.paint.gl");
    EXPECT_FALSE(device->logAndClearErrors(nullptr));
    EXPECT_EQ(log.lines().at(0), "ERROR error code 0x00001234");
}

// The cache key is the whole byte string. Program b starts with all the bytes of a and adds one
// more, so a key made from a prefix would wrongly return the program of a.
TEST_F(GLDeviceTest, programCacheLinksOncePerByteString)
{
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    const auto a = program({Op::OpColor, Op::OpColor, Op::OpOver});
    const auto b = program({Op::OpColor, Op::OpColor, Op::OpOver, 0x01}); // longer: another key
    const unsigned first = device->getProgram(a);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(device->getProgram(a), first);
    EXPECT_EQ(Hooks::calls["glLinkProgram"], 1);
    EXPECT_NE(device->getProgram(b), first);
    EXPECT_EQ(Hooks::calls["glLinkProgram"], 2);
    EXPECT_EQ(device->cachedPrograms(), 2u);
}

// Units are handed out in sequence: the three textures take 0 to 2, then the PQ table 3 and the
// frame buffer table 4. A program with fewer textures would move both tables down.
TEST_F(GLDeviceTest, samplersTakeTexturesThenPQThenFrameBufferUnits)
{
    auto device = hookedDevice(Rec2020, display(DisplayInfo::sRGB8));
    ASSERT_TRUE(device && device->init());
    // The four bytes after each OpTexColor are its operands, so this program reads three textures:
    // two colour ones and one alpha.
    const auto p = program({Op::OpTexColor, 9, 16, 9, 10, Op::OpTexColor, 9, 8, 0, 64, Op::OpOver, Op::OpTexAlpha,
                            Op::OpIn});
    ASSERT_EQ(p.numTextures(), 3u);
    ASSERT_NE(device->getProgram(p), 0u);
    const std::map<std::string, GLint> expected = {{"t0", 0}, {"t1", 1}, {"t2", 2}, {"lutPQ", 3}, {"lutFB", 4}};
    EXPECT_EQ(Hooks::samplerUnits, expected);
}

TEST_F(GLDeviceTest, tooManyTexturesWarnOnceInTenSeconds)
{
    // With the minimum of 8 units, a program of nine textures is one too many.
    Hooks::units = 8;
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    int64_t now = 1'000'000'000;
    // Replaces the device's clock, in nanoseconds, so that the warning interval passes without
    // real waiting.
    device->clock = [&] { return now; };
    Bytes nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(Op::OpTexAlpha);
    // Nine values need eight combining steps to leave one, so the program is well formed and only
    // its texture count is refused.
    for (int i = 0; i < 8; ++i)
        nine.push_back(Op::OpAlphaIn);
    auto count = [&] {
        size_t n = 0;
        for (const auto& l : capture.lines())
            n += l == "WARN Too many textures: 9/8";
        return n;
    };
    bool skip = false;
    // The tries fall at 1, 4 and 7 seconds. The first one warns and the other two are within ten
    // seconds of it. The try after the loop comes at 20 seconds and warns again.
    for (int i = 0; i < 3; ++i) {
        // Alternate pipes so that each request is a switch.
        EXPECT_FALSE(device->useProgram(program(nine), GLDevice::GeoPipe::Fill, skip));
        EXPECT_TRUE(skip);
        device->useProgram(program({}), GLDevice::GeoPipe::None, skip);
        now += 3'000'000'000;
    }
    EXPECT_EQ(count(), 1u);
    now += 10'000'000'000;
    EXPECT_FALSE(device->useProgram(program(nine), GLDevice::GeoPipe::Fill, skip));
    EXPECT_EQ(count(), 2u);
}

TEST_F(GLDeviceTest, failedCompilesAreLoggedAndRetried)
{
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    const auto p = program({Op::OpColor});
    // The vertex and geometry shaders are built first, so that the one planted failure hits the
    // fragment shader.
    ASSERT_NE(device->getFillVertexShader(), 0u);
    ASSERT_NE(device->getFillGeometryShader(0), 0u);
    Hooks::failCompiles = 1; // the fragment shader
    EXPECT_EQ(device->getProgram(p), 0u);
    EXPECT_NE(capture.text().find("ERROR Compile fill fragment shader failed: "), std::string::npos);
    EXPECT_EQ(device->cachedPrograms(), 0u);
    // The failed compile left nothing in the cache, so the same request compiles again and now
    // succeeds.
    EXPECT_NE(device->getProgram(p), 0u);
}

TEST_F(GLDeviceTest, repeatedProgramAndPipeMakeNoGLCall)
{
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    ASSERT_TRUE(device->beginFrame());
    device->setTarget(0, 64, 32);
    bool skip = false;
    const auto p = program({Op::OpColor});
    ASSERT_TRUE(device->useProgram(p, GLDevice::GeoPipe::Fill, skip));
    // A copy of all call counters. Comparing the whole map catches a call to a counted function
    // that the test does not name.
    const auto before = Hooks::calls;
    const size_t viewportsBefore = Hooks::viewports.size();
    ASSERT_TRUE(device->useProgram(p, GLDevice::GeoPipe::Fill, skip));
    EXPECT_TRUE(skip);
    EXPECT_EQ(Hooks::calls, before);
    EXPECT_EQ(Hooks::viewports.size(), viewportsBefore);
    // A new target size re-sends the viewport with the same program.
    device->setTarget(0, 16, 8);
    PaintCtxScene::Shader shader(Op::OpColor, PaintCtxScene::vec4{1, 0, 0, 1});
    ASSERT_TRUE(device->gpuFillRects(shader, {Region{0, 0, 4, 4}}));
    ASSERT_FALSE(Hooks::viewports.empty());
    // The viewport is sent as the scale from pixels to clip space, which spans 2 units: 2/16
    // across, and -2/8 down because y is flipped.
    EXPECT_EQ(Hooks::viewports.back(), std::make_pair(2.0f / 16, -2.0f / 8));
    ASSERT_TRUE(device->endFrame());
}

// The 130 rectangles go out as 64 + 64 + 2, one vertex each. Every upload is 1024 bytes, 64
// rectangles of 16 bytes, even for the last batch of two.
TEST_F(GLDeviceTest, rectanglesGoInBatchesOfSixtyFour)
{
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    ASSERT_TRUE(device->beginFrame());
    device->setTarget(0, 64, 64);
    std::vector<Region> rects;
    for (int i = 0; i < 130; ++i)
        rects.push_back(Region{i % 64, i / 64, i % 64 + 1, i / 64 + 1});
    PaintCtxScene::Shader shader(Op::OpColor, PaintCtxScene::vec4{0, 1, 0, 1});
    // Cleared after setTarget(), so that only uploads made by the fill are compared.
    Hooks::bufferSubDataSizes.clear();
    ASSERT_TRUE(device->gpuFillRects(shader, rects));
    EXPECT_EQ(Hooks::drawArraysCounts, (std::vector<GLsizei>{64, 64, 2}));
    EXPECT_EQ(Hooks::bufferSubDataSizes, (std::vector<GLsizeiptr>{1024, 1024, 1024}));
    Hooks::drawArraysCounts.clear();
    ASSERT_TRUE(device->gpuStrokeRects(PaintCtxScene::vec4{1, 1, 1, 1}, rects));
    EXPECT_EQ(Hooks::drawArraysCounts, (std::vector<GLsizei>{64, 64, 2}));
    Hooks::drawArraysCounts.clear();
    // An empty list succeeds without a draw call.
    EXPECT_TRUE(device->gpuFillRects(shader, {}));
    EXPECT_TRUE(Hooks::drawArraysCounts.empty());
    ASSERT_TRUE(device->endFrame());
}

// 33 colours joined by 32 OpOver steps form a valid program with one uniform too many. Such a draw
// is dropped but still returns true, so the caller sees no error; the second call checks that the
// warning is not repeated.
TEST_F(GLDeviceTest, thirtyThreeUniformsDrawNothingAndWarnOnce)
{
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    ASSERT_TRUE(device->beginFrame());
    device->setTarget(0, 64, 64);
    PaintCtxScene::Shader shader;
    for (int i = 0; i < 33; ++i) {
        shader.program.bytes.push_back(Op::OpColor);
        shader.uniforms.push_back({0, 0, 0, 1});
    }
    for (int i = 0; i < 32; ++i)
        shader.program.bytes.push_back(Op::OpOver);
    Hooks::drawArraysCounts.clear();
    EXPECT_TRUE(device->gpuFillRects(shader, {Region{0, 0, 1, 1}}));
    EXPECT_TRUE(device->gpuFillRects(shader, {Region{0, 0, 1, 1}}));
    EXPECT_TRUE(Hooks::drawArraysCounts.empty());
    size_t warnings = 0;
    for (const auto& l : capture.lines())
        warnings += l == "WARN Too many uniforms: 33/32";
    EXPECT_EQ(warnings, 1u);
    // Counts that do not match the program are refused.
    PaintCtxScene::Shader wrong(Op::OpColor, PaintCtxScene::vec4{});
    // One OpColor takes one uniform but two are given. Unlike too many uniforms, a mismatch
    // returns false.
    wrong.uniforms.push_back({});
    EXPECT_FALSE(device->gpuFillRects(wrong, {Region{0, 0, 1, 1}}));
    ASSERT_TRUE(device->endFrame());
}

TEST_F(GLDeviceTest, triangleDrawsAreBoundedBySixtyFourPointsAndSixteenTriangles)
{
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    std::unique_ptr<RasterSurface> raster(device->createRasterSurface(SurfaceARGB, 4, 4, 0));
    auto surface = std::dynamic_pointer_cast<Surface3D>(raster->getSurface(BackendGL));
    ASSERT_TRUE(surface);
    ASSERT_TRUE(device->beginFrame());
    device->setTarget(0, 64, 64);
    std::vector<PaintDeviceGPU::Point> points(65);
    // 17 triangles make 51 indices, one triangle over the limit of 48. All indices are zero, so
    // the triangles have no area and the accepted draw tests the limits alone.
    std::vector<short> indices(17 * 3, 0);
    EXPECT_FALSE(device->gpuFillTrianglesWrapU(points.data(), 65, indices.data(), 16, surface.get()));
    EXPECT_NE(capture.text().find("ERROR Too many vertices: 65/64"), std::string::npos);
    EXPECT_FALSE(device->gpuFillTrianglesWrapU(points.data(), 64, indices.data(), 17, surface.get()));
    EXPECT_NE(capture.text().find("ERROR Too many indices: 51/48"), std::string::npos);
    // Exactly 64 points and 16 triangles are still accepted.
    EXPECT_TRUE(device->gpuFillTrianglesWrapU(points.data(), 64, indices.data(), 16, surface.get()));
    ASSERT_TRUE(device->endFrame());
}

TEST_F(GLDeviceTest, setTargetOfWidthZeroKeepsViewportAndPipe)
{
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    ASSERT_TRUE(device->beginFrame());
    device->setTarget(0, 64, 64);
    bool skip = false;
    ASSERT_TRUE(device->useProgram(program({Op::OpColor}), GLDevice::GeoPipe::Fill, skip));
    const int uses = Hooks::calls["glUseProgram"];
    // Starts at 99 so that the 0 written by setTarget() can be told from no write at all.
    unsigned previous = 99;
    int pw = 0, ph = 0;
    // Width 0 binds the target but leaves the stored size and the current program alone, while the
    // previous target and its 64x64 size are still reported.
    EXPECT_TRUE(device->setTarget(0, 0, 10, &previous, &pw, &ph));
    EXPECT_EQ(previous, 0u);
    EXPECT_EQ(pw, 64);
    EXPECT_EQ(ph, 64);
    EXPECT_EQ(Hooks::calls["glUseProgram"], uses);
    ASSERT_TRUE(device->useProgram(program({Op::OpColor}), GLDevice::GeoPipe::Fill, skip));
    EXPECT_TRUE(skip);
    ASSERT_TRUE(device->endFrame());
}

TEST_F(GLDeviceTest, frameEndReportsErrorsLeftByTheFrame)
{
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    ASSERT_TRUE(device->beginFrame());
    // Planted after beginFrame(), so the error is found by endFrame(). That call also drains it,
    // which is why the second endFrame() succeeds.
    Hooks::pendingErrors = 1;
    EXPECT_FALSE(device->endFrame());
    EXPECT_NE(capture.text().find("ERROR end frame failed: invalid enum"), std::string::npos);
    EXPECT_TRUE(device->frameBegun()) << "a failed end leaves the frame open";
    EXPECT_TRUE(device->endFrame());
}

TEST_F(GLDeviceTest, programsCutShortGiveNoProgram)
{
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    // The second OpTexColor-style read ends early: only two of the four operands follow. The
    // program is rejected before linking, and nothing is cached.
    EXPECT_EQ(device->getProgram(program({Op::OpColor, Op::OpTexColor, 1, 13})), 0u);
    EXPECT_EQ(Hooks::calls["glLinkProgram"], 0);
    EXPECT_EQ(device->cachedPrograms(), 0u);
}

TEST_F(GLDeviceTest, debugMessagesAreLoggedAtTheirSeverity)
{
    // Severity alone picks the log level, from high as ERROR to notification as DEBUG. The last
    // row uses values that are no GL enums here, to reach the fallback names.
    struct Case {
        GLenum source, type, severity;
        const char* line;
    } cases[] = {
        {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, "ERROR From API: Error: m"},
        {GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_SEVERITY_MEDIUM,
         "WARN From Shader Compiler: Performance Issue: m"},
        {GL_DEBUG_SOURCE_THIRD_PARTY, GL_DEBUG_TYPE_MARKER, GL_DEBUG_SEVERITY_LOW, "INFO From 3rd Party: Marker: m"},
        {0x1234, 0x5678, GL_DEBUG_SEVERITY_NOTIFICATION, "DEBUG From Unkown source: Unkown type: m"},
    };
    auto logger = qovlog::getLogger("qov.svglib.paint.gl");
    for (const Case& c : cases) {
        LogCapture log("qov.svglib.paint.gl");
        glDebugCallback(c.source, c.type, 0, c.severity, 1, "m", nullptr);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], c.line);
    }
}

TEST_F(GLDeviceTest, streamingRastersPastWhatGLCanHoldMapNothing)
{
    auto device = hookedDevice();
    ASSERT_TRUE(device && device->init());
    // A row of 2^29 pixels at 4 bytes is 2^31 bytes, one more than a signed 32-bit stride can
    // hold. Creating the raster still succeeds; it is map() that fails, leaving the pointer null,
    // and getSurface() then gives no surface.
    std::unique_ptr<RasterSurface> huge(device->createRasterSurface(SurfaceARGB, 1 << 29, 8, 2));
    unsigned char* pixels = nullptr;
    int stride = 0;
    EXPECT_FALSE(huge->map(RasterSurface::AccessWrite, pixels, stride));
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(huge->getSurface(BackendGL), nullptr);
}

} // namespace
} // namespace svg
