// The threaded software decoder against the one that decodes where packets are queued, on real
// streams of every codec family: fed the same packets a frame's worth at a time, both show the
// same picture byte for byte where every picture is waited for, and in real-time play the
// threaded one shows only whole pictures of the stream, in order.
#include "device/svglib/paint/AsyncVideoSurface.h"

#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/SoftVideoSurface.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/RenderingMode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using svg::AsyncVideoSurface;
using svg::ListVideoDecoder;
using svg::SoftVideoSurface;
using svg::VideoSurface;

std::string clip(const std::string& name)
{
    return std::string(QOV_MEDIA_CLIPS) + "/" + name;
}

// Sets the play mode for one test and puts the default back.
struct PlayMode {
    explicit PlayMode(bool waits) { ListVideoDecoder::ms_bRenderWaits = waits; }
    ~PlayMode() { ListVideoDecoder::ms_bRenderWaits = true; }
};

std::unique_ptr<SoftVideoSurface> softDecoder(svg::PaintDevice& device, const mediatest::VideoPackets& s,
                                              unsigned buffers)
{
    std::unique_ptr<SoftVideoSurface> d(SoftVideoSurface::factory(s.info->codec, "test"));
    if (!d)
        return nullptr;
    const auto& extra = s.info->extraData;
    if (!d->init(&device, static_cast<const svg::VideoParams&>(*s.info), s.info->rateNum, s.info->rateDen,
                 extra.empty() ? nullptr : extra.data(), static_cast<unsigned>(extra.size()), buffers, false))
        return nullptr;
    return d;
}

// The picture the surface hands out, as bytes; empty before its first picture.
std::string picture(VideoSurface& s)
{
    if (!s.hasPicture())
        return std::string();
    svg::RasterSurface* raster = s.getRasterOut(0);
    unsigned char* pixels = nullptr;
    int stride = 0;
    if (!raster || !raster->map(svg::RasterSurface::AccessRead, pixels, stride) || !pixels)
        return "unmapped";
    return std::string(reinterpret_cast<const char*>(pixels), size_t(stride) * size_t(raster->getHeight()));
}

// Feeds both decoders the stream, 1, 2 or 3 packets a frame. `packet`: the reference's picture
// after each packet; `frame`: both pictures after each frame's packets.
void play(const mediatest::VideoPackets& s, VideoSurface& reference, VideoSurface& threaded,
          const std::function<void(const std::string& ref)>& packet,
          const std::function<void(const std::string& ref, const std::string& thr)>& frame)
{
    size_t next = 0;
    for (size_t f = 0; next < s.packets.size(); ++f) {
        const size_t group = 1 + f % 3;
        for (size_t i = 0; i < group && next < s.packets.size(); ++i, ++next) {
            for (VideoSurface* d : {&reference, &threaded}) {
                d->setData(s.packets[next].get(), 0, 0);
                d->swapBuffers();
            }
            packet(picture(reference));
        }
        frame(picture(reference), picture(threaded));
    }
}

struct Clip {
    const char* file;
    const char* what;
};

const Clip kClips[] = {
    {"clip.mp4", "H.264 with B pictures in MP4"},
    {"clip.mkv", "HEVC in Matroska"},
    {"clip.mpg", "MPEG-2 in a program stream"},
    {"clip.ts", "MPEG-2 in a transport stream"},
    {"mpeg1.mpg", "MPEG-1"},
    {"mpeg4.avi", "MPEG-4 part 2 in AVI"},
    {"mjpeg.avi", "Motion JPEG"},
    {"av1.mkv", "AV1"},
    {"big.mp4", "1080p H.264, frame threads"},
};

class AsyncVideoSurfaceMatrixTest : public ::testing::TestWithParam<Clip> {
protected:
    mediatest::VideoPackets stream()
    {
        std::string path = clip(GetParam().file);
        if (std::string(GetParam().file) == "big.mp4") {
            path = m_scratch.file("big.mp4");
            const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=1 "
                                    "-c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p " + path;
            if (std::system(cmd.c_str()) != 0)
                return {};
        }
        return mediatest::readVideoPackets(path);
    }
    // The stream, and its two decoders: one buffer decoded where it is queued, the threaded one.
    bool open()
    {
        s = stream();
        if (!s.info)
            return false;
        reference = softDecoder(m_device, s, 1);
        auto inner = softDecoder(m_device, s, AsyncVideoSurface::kBuffers);
        if (!reference || !inner)
            return false;
        threaded = std::make_unique<AsyncVideoSurface>(std::move(inner), s.info->rateNum, s.info->rateDen);
        return true;
    }

    svg::testing::ScratchDir m_scratch{"async-video"};
    svg::CairoRasterDevice m_device{svg::sRGB, 64, 64, nullptr};
    mediatest::VideoPackets s;
    std::unique_ptr<SoftVideoSurface> reference;
    std::unique_ptr<AsyncVideoSurface> threaded;
};

TEST_P(AsyncVideoSurfaceMatrixTest, everyWaitedPictureEqualsTheOneDecodedWhereItIsQueued)
{
    PlayMode waits(true);
    ASSERT_TRUE(open()) << GetParam().file;
    size_t shown = 0, differing = 0;
    play(
        s, *reference, *threaded, [](const std::string&) {},
        [&](const std::string& ref, const std::string& thr) {
            shown += !ref.empty();
            differing += ref != thr;
        });
    EXPECT_GT(shown, s.packets.size() / 4) << GetParam().what;
    EXPECT_EQ(differing, 0u) << GetParam().what;
}

TEST_P(AsyncVideoSurfaceMatrixTest, inRealTimeOnlyWholePicturesOfTheStreamAreShownInTheirOrder)
{
    PlayMode realTime(false);
    ASSERT_TRUE(open()) << GetParam().file;
    std::vector<std::string> pictures; // every picture the stream gives, in order
    std::vector<std::string> seen;
    play(
        s, *reference, *threaded,
        [&](const std::string& ref) {
            if (!ref.empty() && (pictures.empty() || pictures.back() != ref))
                pictures.push_back(ref);
        },
        [&](const std::string&, const std::string& thr) { seen.push_back(thr); });
    size_t at = 0, foreign = 0, shown = 0;
    for (const std::string& thr : seen) {
        if (thr.empty())
            continue;
        ++shown;
        size_t k = at;
        while (k < pictures.size() && pictures[k] != thr)
            ++k;
        if (k == pictures.size())
            ++foreign; // torn, or out of order
        else
            at = k;
    }
    EXPECT_GT(shown, 0u) << GetParam().what;
    EXPECT_EQ(foreign, 0u) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Clips, AsyncVideoSurfaceMatrixTest, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip>& i) {
                             std::string n = i.param.file;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
