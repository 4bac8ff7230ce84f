// An `image` whose content is a video (an animated GIF, a clip) plays it in time, from the
// image's begin; a picture stays at media time 0.
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/graphics/Image.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A video medium that records the media times it is painted at.
class RecordingVideo : public svg::MediaPlayer::Media {
public:
    explicit RecordingVideo(svg::Container* container) : Media(svg::MediaPlayer::MEDIA_VIDEO, container) {}
    void renderAt(const svg::ClockValue& time, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, float,
                  const svg::vector<svg::Region>&, svg::Container*, float, svg::SoundAlign) override
    {
        times.push_back(time.ticks.count() / 1000000);
    }
    static std::vector<int64_t> times;
};
std::vector<int64_t> RecordingVideo::times;

TEST(ImageVideoTimeTest, anImageOfAVideoPlaysItFromTheImagesBegin)
{
    svg::testing::ScratchDir dir("imagevideo");
    ASSERT_TRUE(svg::testing::writeFile(dir.file("clip.gif"), {'G', 'I', 'F', '8', '9', 'a'}));
    const std::string doc = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                            "width='100' height='50'>"
                            "<image id='now' x='0' y='0' width='50' height='50' xlink:href='clip.gif'/>"
                            "<image id='later' begin='0.2s' x='50' y='0' width='50' height='50' "
                            "xlink:href='clip.gif'/>"
                            // A running animation keeps every frame fully stepped (no frozen frames).
                            "<rect width='1' height='1'><animate attributeName='x' from='0' to='10' dur='10s'/>"
                            "</rect></svg>";
    ASSERT_TRUE(svg::testing::writeFile(dir.file("doc.svg"), std::vector<unsigned char>(doc.begin(), doc.end())));
    auto saved = svg::Video::ms_pfnVideoMediaFactory;
    svg::Video::ms_pfnVideoMediaFactory = [](const svg::VideoMediaRequest& r) -> svg::MediaPlayer::Media* {
        return new RecordingVideo(r.container);
    };
    {
        svg::testing::DocumentFrameDriver d(100, 50);
        ASSERT_TRUE(d.open(dir.file("doc.svg")));
        auto* now = dynamic_cast<svg::Image*>(d.document()->getElementById("now"));
        auto* later = dynamic_cast<svg::Image*>(d.document()->getElementById("later"));
        ASSERT_TRUE(now && later);
        struct Step {
            int64_t ms, now, later; // media times; -1: not shown
        } steps[] = {{0, 0, -1}, {100, 100, -1}, {200, 200, 0}, {340, 340, 140}, {1000, 1000, 800}};
        for (const Step& s : steps) {
            d.frame(s.ms);
            ASSERT_TRUE(now->media());
            EXPECT_EQ(now->media()->kind(), svg::MediaPlayer::MEDIA_VIDEO);
            EXPECT_EQ(now->mediaTime(), s.now * 1000000) << s.ms;
            if (s.later >= 0) {
                EXPECT_EQ(later->mediaTime(), s.later * 1000000) << s.ms;
            }
        }
    }
    svg::Video::ms_pfnVideoMediaFactory = saved;
}

} // namespace
