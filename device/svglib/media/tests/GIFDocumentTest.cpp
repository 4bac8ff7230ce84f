// A document `image` of an animated GIF plays through the GIF source and the GIF frame decoder:
// each frame shows for its delay, composed on the canvas as the file says.
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using svg::testing::ScratchDir;

// 80 × 60: red for 200 ms, a green square in the middle for 500 ms, a blue one for 300 ms.
const char kAnimation[] = R"(screen width 80
screen height 60
screen colors 4
screen background 0
pixel aspect byte 0
screen map
	rgb 255 000 000 is r
	rgb 000 255 000 is g
	rgb 000 000 255 is b
	rgb 255 255 255 is w
end
graphics control
	disposal mode 1
	delay 20
	transparent index -1
end
image
image left 0
image top 0
image bits 80 by 60
)";

std::string solid(char key, int width, int height)
{
    std::string rows;
    for (int y = 0; y < height; ++y)
        rows += std::string(size_t(width), key) + "\n";
    return rows;
}

std::string frame(int delay, char key)
{
    return "graphics control\n\tdisposal mode 1\n\tdelay " + std::to_string(delay) +
           "\n\ttransparent index -1\nend\nimage\nimage left 20\nimage top 15\nimage bits 40 by 30\n" +
           solid(key, 40, 30);
}

// Red, green and blue of a premultiplied BGRA pixel.
std::vector<int> rgb(uint32_t p)
{
    return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
}

TEST(GIFDocumentTest, anImageOfAnAnimatedGIFShowsEachFrameForItsDelay)
{
    ScratchDir dir("gifdocument");
    const std::string spec = std::string(kAnimation) + solid('r', 80, 60) + frame(50, 'g') + frame(30, 'b');
    ASSERT_TRUE(svg::testing::writeFile(dir.file("anim.txt"), std::vector<unsigned char>(spec.begin(), spec.end())));
    ASSERT_TRUE(svg::testing::run("gifbuild '" + dir.file("anim.txt") + "' > '" + dir.file("anim.gif") + "'"));
    const std::string doc = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                            "width='80' height='60' viewBox='0 0 80 60'>"
                            "<image x='0' y='0' width='80' height='60' xlink:href='anim.gif'/></svg>";
    ASSERT_TRUE(svg::testing::writeFile(dir.file("doc.svg"), std::vector<unsigned char>(doc.begin(), doc.end())));

    svg::testing::DocumentFrameDriver d(80, 60);
    ASSERT_TRUE(d.open(dir.file("doc.svg")));
    struct Step {
        int64_t ms;
        std::vector<int> centre, corner;
    } steps[] = {
        {40, {255, 0, 0}, {255, 0, 0}},  {180, {255, 0, 0}, {255, 0, 0}}, {220, {0, 255, 0}, {255, 0, 0}},
        {500, {0, 255, 0}, {255, 0, 0}}, {680, {0, 255, 0}, {255, 0, 0}}, {720, {0, 0, 255}, {255, 0, 0}},
        {980, {0, 0, 255}, {255, 0, 0}},
    };
    // Frame by frame at 50 Hz, as the renderer steps (every checked time is a frame time).
    size_t next = 0;
    for (int64_t ms = 0; ms <= 1000 && next < std::size(steps); ms += 20) {
        d.frame(ms);
        if (next < std::size(steps) && steps[next].ms == ms) {
            EXPECT_EQ(rgb(d.pixel(40, 30)), steps[next].centre) << "at " << ms << " ms";
            EXPECT_EQ(rgb(d.pixel(5, 5)), steps[next].corner) << "at " << ms << " ms";
            ++next;
        }
    }
    EXPECT_EQ(next, std::size(steps));
}

} // namespace
