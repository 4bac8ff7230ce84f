// The composites of the back-end table drawn through GLPaintCtx2 on the headless device: the
// read-back pixels agree with Cairo's and with the CPU evaluation of the same scene.
#include "device/svglib/gpu/GLSurface.h"
#include "device/svglib/gpu/tests/GLTestSupport.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/testing/FakeGPUDevice.h"
#include "device/svglib/paint/testing/SceneComposites.h"

#include <cairo.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace svg;
using namespace svg::testing;
using svg::gputest::channelDifference;

// Per channel in 8-bit steps: Cairo rounds each step to 8 bits, the GPU to its 8-bit target.
constexpr int kTolerance = 2;

// Writes f's pixels into a heap raster (flags 0) through its mapped memory and returns the
// raster's GL surface. The raster itself is destroyed on return, so the shared pointer is what
// carries the picture to the drawing. A failed map gives null, which the test checks before it
// draws.
SurfacePtr glPicture(GLDevice& device, SurfaceType type, int w, int h, const std::function<uint32_t(int, int)>& f)
{
    std::unique_ptr<RasterSurface> raster(device.createRasterSurface(type, w, h, 0));
    unsigned char* d = nullptr;
    int stride = 0;
    if (!raster->map(RasterSurface::AccessWrite, d, stride))
        return nullptr;
    writePicture(d, stride, type, w, h, f);
    return raster->getSurface(BackendGL);
}

// The largest channel difference and the pixel where it was found; all zeros after a comparison
// means the two images are equal.
struct Worst {
    int difference = 0, x = 0, y = 0;
};

// Both vectors must hold kSize * kSize words, row by row, since nothing here checks their sizes.
// The strict comparison keeps the first pixel in scan order among equally bad ones.
Worst compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    Worst w;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const int d = channelDifference(a[static_cast<size_t>(y) * kSize + x], b[static_cast<size_t>(y) * kSize + x]);
            if (d > w.difference)
                w = {d, x, y};
        }
    return w;
}

class GLSceneMatchTest : public ::testing::TestWithParam<Composite> {};

TEST_P(GLSceneMatchTest, drawnScenesMatchCairoAndTheEvaluator)
{
    CairoRasterDevice cairoDevice(sRGB, kSize, kSize, nullptr);
    CairoPaintCtx cairo(&cairoDevice, SurfaceARGB, kSize, kSize, 0, 0);
    GetParam().draw(cairo, pictures([](SurfaceType t, int w, int h, auto f) { return cairoPicture(t, w, h, f); }));
    ASSERT_EQ(cairo.flushWait(), 0);
    std::vector<uint32_t> theirs(kSize * kSize);
    // Cairo's rows are rowBytes() apart, which may be more than kSize * 4, so they are packed one
    // by one.
    for (int y = 0; y < kSize; ++y)
        std::memcpy(&theirs[static_cast<size_t>(y) * kSize], cairo.pixels() + y * cairo.rowBytes(), kSize * 4);

    FakeGPUDevice fakeDevice(kSize, kSize);
    std::unique_ptr<PaintCtx> fakeFrame(fakeDevice.createPaintCtx(kSize, kSize, SurfaceARGB, 0, 0));
    auto* fake = static_cast<FakeGPUCtx*>(fakeFrame.get());
    GetParam().draw(*fake,
                    pictures([&](SurfaceType t, int w, int h, auto f) { return scenePicture(fakeDevice, t, w, h, f); }));
    ASSERT_EQ(fake->flushWait(), 0);
    const std::vector<uint32_t> evaluated = fake->target()->toARGB32();

    auto device = gputest::makeDevice();
    ASSERT_TRUE(device);
    std::vector<uint32_t> ours;
    {
        std::unique_ptr<PaintCtx> ctx(device->createPaintCtx(kSize, kSize, SurfaceARGB, 0, 0));
        // The inner scope drops the pictures after flushWait has succeeded and before the frame is
        // ended and read back.
        auto* gl = static_cast<GLPaintCtx2*>(ctx.get());
        {
            const Pictures p =
                pictures([&](SurfaceType t, int w, int h, auto f) { return glPicture(*device, t, w, h, f); });
            // An upload that failed stops the test here, before a null surface reaches the
            // drawing.
            ASSERT_TRUE(p.a && p.b && p.m);
            GetParam().draw(*gl, p);
            ASSERT_EQ(gl->flushWait(), 0);
        }
        ASSERT_TRUE(device->endFrame());
        ours = gputest::readARGB(*gl);
        // readARGB answers a failed read-back with an empty vector. This has to be caught before
        // compare indexes it.
        ASSERT_EQ(ours.size(), theirs.size());
    }
    const Worst cairoWorst = compare(ours, theirs);
    EXPECT_LE(cairoWorst.difference, kTolerance) << "against Cairo at (" << cairoWorst.x << ", " << cairoWorst.y << ")";
    const Worst evaluatorWorst = compare(ours, evaluated);
    EXPECT_LE(evaluatorWorst.difference, kTolerance)
        << "against the evaluator at (" << evaluatorWorst.x << ", " << evaluatorWorst.y << ")";
}

// Each composite's name becomes the suffix of its test, so names in the table must be unique and
// made of characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Composites, GLSceneMatchTest, ::testing::ValuesIn(kComposites),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
