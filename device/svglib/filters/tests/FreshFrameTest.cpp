// A played document against a fresh render of its state at the same time: the document played
// frame by frame (20 ms apart, its earlier pictures and results kept as on a screen) and, in a
// driver of its own, the same page written with the values the animations leave, drawn once.
// Opacity groups of shapes with nothing to draw, filtered groups whose content changes, a
// filter region that narrows.
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

namespace {

using svg::testing::DocumentFrameDriver;
using svg::testing::ScratchDir;

constexpr int kWidth = 160, kHeight = 100;

struct FreshCase {
    const char* name;
    const char* played; // the body of the played document
    const char* fresh;  // the same page with the final values
    int64_t ms;         // the time both are compared at
};

void PrintTo(const FreshCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string page(const char* body)
{
    return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                       "width=\"") +
           std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) + "\"><rect width=\"" +
           std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) + "\" fill=\"#ffffff\"/>" + body +
           "</svg>";
}

class FreshFrameTest : public ::testing::TestWithParam<FreshCase> {
protected:
    std::unique_ptr<DocumentFrameDriver> open(const std::string& name, const char* body)
    {
        const std::string path = m_oDir.file(name);
        std::ofstream(path) << page(body);
        auto driver = std::make_unique<DocumentFrameDriver>(kWidth, kHeight);
        EXPECT_TRUE(driver->open(path)) << path;
        return driver;
    }
    ScratchDir m_oDir{"fresh-frame"};
};

TEST_P(FreshFrameTest, thePlayedFrameIsTheFreshRender)
{
    const FreshCase& c = GetParam();
    auto played = open("played.svg", c.played);
    auto fresh = open("fresh.svg", c.fresh);
    for (int64_t t = 0; t < c.ms; t += 20)
        played->frame(t);
    played->frame(c.ms);
    fresh->frame(c.ms);
    int off = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t a = played->pixel(x, y), b = fresh->pixel(x, y);
            int most = 0;
            for (int shift = 0; shift < 32; shift += 8)
                most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
            if (most > 25 && off++ == 0)
                firstX = x, firstY = y;
        }
    // A soft edge may differ by a pixel or two; a shape missing or in the wrong colour does not.
    EXPECT_LE(off, 20) << c.name << ": first at " << firstX << " " << firstY;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreshFrameTest,
    ::testing::Values(
        FreshCase{"an empty stroked rect at half opacity before a group",
                  "<rect x='5' y='5' width='0' height='40' stroke='#000' stroke-width='4' opacity='0.5'/>"
                  "<g><rect x='20' y='20' width='60' height='60' fill='#0000ff'/></g>",
                  "<rect x='20' y='20' width='60' height='60' fill='#0000ff'/>", 100},
        FreshCase{"a polygon without points at half opacity before a use",
                  "<defs><rect id='t' width='60' height='60' fill='#0000ff'/></defs>"
                  "<polygon points='' stroke='#000' stroke-width='4' opacity='0.5'/>"
                  "<use xlink:href='#t' x='20' y='20'/>",
                  "<rect x='20' y='20' width='60' height='60' fill='#0000ff'/>", 100},
        FreshCase{"a filtered group's inner group hidden",
                  "<defs><filter id='f'><feOffset dx='0' dy='0'/></filter></defs>"
                  "<g filter='url(#f)'><rect x='5' y='5' width='80' height='80' fill='#eeeeee'/>"
                  "<g><set attributeName='display' to='none' begin='0.5s' fill='freeze'/>"
                  "<rect x='20' y='20' width='40' height='40' fill='#ff0000'/></g></g>",
                  "<defs><filter id='f'><feOffset dx='0' dy='0'/></filter></defs>"
                  "<g filter='url(#f)'><rect x='5' y='5' width='80' height='80' fill='#eeeeee'/></g>",
                  1000},
        // A step (discrete), not a running move: a running one is composited from its static pose.
        FreshCase{"a filtered group's child moved out of the group's old box",
                  "<defs><filter id='f'><feOffset dx='0' dy='0'/></filter></defs>"
                  "<g filter='url(#f)'><g><animateTransform attributeName='transform' type='translate' values='90 40' "
                  "calcMode='discrete' begin='0.5s' dur='1s' fill='freeze'/>"
                  "<rect x='5' y='5' width='30' height='30' fill='#0000ff'/></g></g>",
                  "<rect x='95' y='45' width='30' height='30' fill='#0000ff'/>", 1000},
        FreshCase{"a blur's filter region narrowed inside its element",
                  "<defs><filter id='f' filterUnits='userSpaceOnUse' x='0' y='0' width='160' height='100'>"
                  "<set attributeName='width' to='70' begin='0.5s' fill='freeze'/>"
                  "<feGaussianBlur stdDeviation='4'/></filter></defs>"
                  "<rect x='20' y='20' width='100' height='60' fill='#000000' filter='url(#f)'/>",
                  "<defs><filter id='f' filterUnits='userSpaceOnUse' x='0' y='0' width='70' height='100'>"
                  "<feGaussianBlur stdDeviation='4'/></filter></defs>"
                  "<rect x='20' y='20' width='100' height='60' fill='#000000' filter='url(#f)'/>",
                  1000}),
    [](const ::testing::TestParamInfo<FreshCase>& info) { return "case" + std::to_string(info.index); });

} // namespace
