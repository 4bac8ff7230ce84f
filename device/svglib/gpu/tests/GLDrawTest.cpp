/*
 * Fills the left half of a small offscreen context through the device and reads it back, checking
 * colour conversion and the edge of the rectangle.
 */
#include "device/svglib/gpu/tests/GLTestSupport.h"

namespace svg {
namespace {

using gputest::makeDevice;
using gputest::readARGB;

TEST(GLDrawTest, fillsAUniformColourIntoAnOffscreenContext)
{
    auto device = makeDevice();
    ASSERT_TRUE(device);
    {
        GLPaintCtx2 ctx(device.get(), SurfaceARGB, 8, 4, 0, 0, false);
        ASSERT_NE(ctx.framebuffer(), 0u);
        ASSERT_TRUE(device->beginFrame());
        device->setTarget(ctx.framebuffer(), 8, 4);
        PaintCtxScene::Shader shader(PaintCtxScene::OpColor, PaintCtxScene::vec4{0.2f, 0.4f, 0.6f, 1.0f});
        EXPECT_TRUE(device->gpuFillRects(shader, {Region{0, 0, 4, 4}}));
        EXPECT_TRUE(device->endFrame());
        const auto pixels = readARGB(ctx);
        ASSERT_EQ(pixels.size(), 32u);
        // 0.2, 0.4 and 0.6 times 255 give 0x33, 0x66 and 0x99. Column 4 is outside, as the right
        // edge is exclusive.
        EXPECT_EQ(pixels[0], 0xFF336699u);
        EXPECT_EQ(pixels[3 * 8 + 3], 0xFF336699u);
        EXPECT_EQ(pixels[4], 0u);
    }
}

} // namespace
} // namespace svg
