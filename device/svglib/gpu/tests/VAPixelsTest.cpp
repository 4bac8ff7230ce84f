// Pictures through the whole hardware path: an H.264 I/P stream decoded on the driver stand-in
// (whose picture source fills each target with ffmpeg's decode of the same picture, found by
// its order count), exported as DMA-BUF, imported as EGL images and drawn by the GL device with
// its two-plane colour conversion, against ffmpeg's own RGB conversion of the stream.
#include "device/svglib/gpu/VADecoder.h"

#include "device/svglib/gpu/EGLImageSurface.h"
#include "device/svglib/gpu/tests/GLProgramCases.h"
#include "device/svglib/gpu/tests/GLTestSupport.h"
#include "device/svglib/gpu/tests/VAStreams.h"
#include "device/svglib/paint/PaintCtxScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace svg;
using namespace svg::vatest;

namespace {

constexpr int kW = 256, kH = 144;

std::vector<uint8_t> ffmpegRaw(const std::string& clip, const std::string& options, const std::string& name)
{
    const std::string out = scratch() + "/" + name;
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + clip + "' " + options +
                            " -f rawvideo '" + out + "'";
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::ifstream f(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

} // namespace

TEST(VAPixelsTest, AnExportedPictureDrawsAsFFmpegConvertsIt)
{
    const std::string clip = makeClip("h264-ip-gradients.mp4",
                                      "-c:v libx264 -preset veryfast -bf 0 -g 50 -pix_fmt yuv420p -colorspace bt709 "
                                      "-color_primaries bt709 -color_trc bt709 -color_range tv",
                                      6, "gradients=s=256x144:r=25");
    ASSERT_FALSE(clip.empty());
    const auto nv12 = ffmpegRaw(clip, "-pix_fmt nv12", "ip.nv12");
    const auto rgb = ffmpegRaw(clip,
                               "-vf scale=in_color_matrix=bt709:in_range=limited:out_range=full:flags=bilinear+"
                               "accurate_rnd+full_chroma_int+full_chroma_inp -pix_fmt rgb24",
                               "ip.rgb");
    const size_t frameBytes = size_t(kW) * kH * 3 / 2;
    ASSERT_EQ(nv12.size(), frameBytes * 6);
    ASSERT_EQ(rgb.size(), size_t(kW) * kH * 3 * 6);

    VARig rig;
    std::map<VASurfaceID, int> frameOf; // the picture each surface holds
    rig.va.onEndPicture = [&](const svg::testing::FakeVA::Render& r, svg::testing::FakeVA::Surface& s) {
        const auto params = r.ofType(VAPictureParameterBufferType);
        if (params.empty())
            return;
        const int frame = params[0]->as<VAPictureParameterBufferH264>().CurrPic.TopFieldOrderCnt / 2;
        if (frame < 0 || frame >= 6)
            return;
        const uint8_t* src = nv12.data() + size_t(frame) * frameBytes;
        for (int y = 0; y < kH; ++y)
            ASSERT_EQ(pwrite(s.fd, src + y * kW, kW, off_t(s.offsets[0] + y * s.pitches[0])), kW);
        for (int y = 0; y < kH / 2; ++y)
            ASSERT_EQ(pwrite(s.fd, src + kW * kH + y * kW, kW, off_t(s.offsets[1] + y * s.pitches[1])), kW);
        frameOf[r.target] = frame;
    };
    PlayedVA played = playOnVA(rig.factory, clip, 2);
    ASSERT_NE(played.decoder, nullptr);
    ASSERT_EQ(frameOf.size() >= 2, true);
    VADecoder& decoder = *played.decoder;
    decoder.swapBuffers();
    const VASurfaceID shown = decoder.outputSurfaces()[decoder.readSlot()];
    ASSERT_TRUE(frameOf.count(shown));
    const int frame = frameOf[shown];
    Surface::Ptr picture = decoder.getSurface(BackendGL, 0);
    ASSERT_TRUE(picture);
    auto surface = std::dynamic_pointer_cast<Surface3D>(picture);
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->planes, 2);

    EGLDevice& device = *rig.egl.device;
    PaintCtxScene::Shader shader;
    // BT.709 limited range into the sRGB target: only the matrix and the range change.
    shader.program = gputest::program({gputest::Op::OpTex2Planes, 1, 13, 1, 8});
    const Matrix placed(1, 0, 0, 1, 0, 0);
    shader.textures.emplace_back(placed, Region{0, 0, kW, kH}, picture, 0);
    shader.textures.emplace_back(placed, Region{0, 0, kW, kH}, picture, 1);
    std::vector<uint32_t> ours;
    {
        GLPaintCtx2 ctx(&device, SurfaceARGB, kW, kH, 0, 0, false);
        ASSERT_TRUE(device.beginFrame());
        device.setTarget(ctx.framebuffer(), kW, kH);
        ASSERT_TRUE(device.gpuFillRects(shader, {Region{0, 0, kW, kH}}));
        ASSERT_TRUE(device.endFrame());
        ours = gputest::readARGB(ctx);
    }
    ASSERT_EQ(ours.size(), size_t(kW) * kH);
    const uint8_t* ref = rgb.data() + size_t(frame) * kW * kH * 3;
    int worst = 0, wx = 0, wy = 0;
    size_t beyondTwo = 0;
    // The picture's outer ring is left out: there GL clamps and ffmpeg mirrors the chroma.
    for (int y = 1; y < kH - 1; ++y) {
        for (int x = 1; x < kW - 1; ++x) {
            const uint32_t p = ours[size_t(y) * kW + x];
            const uint8_t* q = ref + (size_t(y) * kW + x) * 3;
            const int d = std::max({std::abs(int((p >> 16) & 0xFF) - q[0]), std::abs(int((p >> 8) & 0xFF) - q[1]),
                                    std::abs(int(p & 0xFF) - q[2])});
            if (d > worst)
                worst = d, wx = x, wy = y;
            beyondTwo += d > 2;
        }
    }
    // Measured on llvmpipe: all within 3 levels, fewer than one in a hundred beyond 2 (the
    // shader's float expansion of limited range rounds apart from ffmpeg's integer path).
    EXPECT_LE(worst, 3) << "at (" << wx << ", " << wy << ") of frame " << frame;
    EXPECT_LT(beyondTwo * 100, size_t(kW - 2) * (kH - 2)) << beyondTwo << " pixels beyond 2 levels";
    device.recycle(picture);
    picture.reset();
    surface.reset();
}
