// The same composites painted by the Cairo raster context and recorded as a scene whose shaders
// the test device evaluates on the CPU: the pixels agree within a stated tolerance.
#include "device/svglib/paint/PaintCtxScene.h"

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/testing/FakeGPUDevice.h"
#include "device/svglib/paint/testing/SceneComposites.h"
#include "device/svglib/style/ColorSpec.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace svg;
using namespace svg::testing;

class SceneCairoMatchTest : public ::testing::TestWithParam<Composite> {};

// Draws one composite twice and compares the results. The worst difference is kept with its place,
// so a failure names one pixel and channel instead of reporting each that differs.
TEST_P(SceneCairoMatchTest, evaluatedScenesMatchCairoPixels)
{
    CairoRasterDevice cairoDevice(sRGB, kSize, kSize, nullptr);
    CairoPaintCtx cairo(&cairoDevice, SurfaceARGB, kSize, kSize, 0, 0);
    // The composite gets a maker for its source pictures along with the context, so the same
    // drawing code is fed Cairo pictures here and scene pictures below.
    GetParam().draw(cairo, pictures([](SurfaceType t, int w, int h, auto f) { return cairoPicture(t, w, h, f); }));
    // Painting has to be finished before the pixels are read further down.
    ASSERT_EQ(cairo.flushWait(), 0);

    FakeGPUDevice gpuDevice(kSize, kSize);
    std::unique_ptr<PaintCtx> frame(gpuDevice.createPaintCtx(kSize, kSize, SurfaceARGB, 0, 0));
    // A borrowed view for reaching target(); frame remains the owner.
    auto* scene = static_cast<FakeGPUCtx*>(frame.get());
    GetParam().draw(*scene,
                    pictures([&](SurfaceType t, int w, int h, auto f) { return scenePicture(gpuDevice, t, w, h, f); }));
    ASSERT_EQ(scene->flushWait(), 0);

    const std::vector<uint32_t> ours = scene->target()->toARGB32();
    const unsigned char* theirs = cairo.pixels();
    const int stride = cairo.rowBytes();
    int worst = 0, wx = 0, wy = 0, wc = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            uint32_t v;
            std::memcpy(&v, theirs + y * stride + x * 4, 4);
            // These rows are packed at kSize pixels each, while Cairo's rows are stepped by a
            // stride in bytes.
            const uint32_t o = ours[static_cast<size_t>(y) * kSize + x];
            for (int ch = 0; ch < 4; ++ch) {
                // The channels are widened to int before subtracting, since an unsigned difference
                // such as 0x7E - 0x80 would wrap instead of giving -2.
                const int d =
                    std::abs(static_cast<int>((v >> (8 * ch)) & 0xFF) - static_cast<int>((o >> (8 * ch)) & 0xFF));
                // Strictly greater, so among equal differences the first one in row order is
                // reported.
                if (d > worst) {
                    worst = d;
                    wx = x;
                    wy = y;
                    wc = ch;
                }
            }
        }
    EXPECT_LE(worst, kTolerance) << "at (" << wx << ", " << wy << ") channel " << wc;
}

INSTANTIATE_TEST_SUITE_P(Composites, SceneCairoMatchTest, ::testing::ValuesIn(kComposites),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
