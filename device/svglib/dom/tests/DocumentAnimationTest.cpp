// The document's frame step with running animations and discard: the running set keeps the root
// from freezing, a begin, end or removal thaws a frozen root, and an animation or discard that
// leaves the tree leaves no pointer behind.
#include "device/svglib/dom/Document.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

using svg::testing::DocumentFrameDriver;
using svg::testing::ScratchDir;

constexpr uint32_t kWhite = 0xffffffffu;
constexpr uint32_t kRed = 0xffff0000u;

std::string svgDocument(const std::string& body)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "width=\"100\" height=\"100\">" +
           body + "</svg>";
}

// Two BGRA pixels within 2 of each other in every channel.
bool near(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 32; shift += 8) {
        int ca = static_cast<int>((a >> shift) & 0xff), cb = static_cast<int>((b >> shift) & 0xff);
        if (ca - cb > 2 || cb - ca > 2)
            return false;
    }
    return true;
}

class DocumentAnimationTest : public ::testing::Test {
protected:
    bool open(const std::string& body)
    {
        std::string path = m_oDir.file("doc" + std::to_string(++m_nFiles) + ".svg");
        std::ofstream(path) << svgDocument(body);
        m_pDriver = std::make_unique<DocumentFrameDriver>(100, 100);
        return m_pDriver->open(path);
    }
    svg::Document* doc() { return m_pDriver->document(); }
    svg::SVG* root() { return doc()->root(); }
    void frame(int64_t ms) { m_pDriver->frame(ms); }
    uint32_t pixel(int x, int y) { return m_pDriver->pixel(x, y); }

    ScratchDir m_oDir{"document-animation"};
    int m_nFiles = 0;
    std::unique_ptr<DocumentFrameDriver> m_pDriver;
};

TEST_F(DocumentAnimationTest, aRunningAnimationKeepsTheRootFromFreezingUntilItEnds)
{
    ASSERT_TRUE(open("<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#ff0000\">"
                     "<animate attributeName=\"x\" from=\"0\" to=\"80\" dur=\"2s\" fill=\"freeze\"/></rect>"));
    frame(0);
    EXPECT_EQ(doc()->runningAnimations().size(), 1u);
    for (int64_t t = 250; t <= 1000; t += 250) {
        frame(t);
        EXPECT_FALSE(root()->m_bFrozen) << t;
    }
    // x = 40 at 1 s: every frame walked and painted the animated position.
    EXPECT_TRUE(near(pixel(45, 5), kRed));
    EXPECT_TRUE(near(pixel(5, 5), kWhite));
    frame(2500);
    EXPECT_TRUE(doc()->runningAnimations().empty());
    frame(2600);
    frame(2700);
    EXPECT_TRUE(root()->m_bFrozen) << "nothing runs after the end: the root is static";
    EXPECT_TRUE(near(pixel(85, 5), kRed)) << "the frozen value stays";
}

TEST_F(DocumentAnimationTest, aFrozenRootThawsWhenASetBeginsAndWhenAnAnimationIsRemovedAtItsEnd)
{
    ASSERT_TRUE(open("<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#ff0000\">"
                     "<set attributeName=\"y\" to=\"50\" begin=\"1s\" dur=\"1s\"/></rect>"));
    frame(0);
    frame(200);
    frame(400);
    ASSERT_TRUE(root()->m_bFrozen);
    EXPECT_TRUE(doc()->runningAnimations().empty()) << "a set is never in the running set";
    const uint32_t walks = root()->m_uWalks;
    frame(1100);
    EXPECT_GT(root()->m_uWalks, walks);
    EXPECT_TRUE(near(pixel(5, 55), kRed));
    EXPECT_TRUE(near(pixel(5, 5), kWhite));
    frame(1200);
    frame(1300);
    ASSERT_TRUE(root()->m_bFrozen);
    // The set's end (fill remove) takes the rectangle back even though the root was frozen.
    frame(2100);
    EXPECT_TRUE(near(pixel(5, 5), kRed));
    EXPECT_TRUE(near(pixel(5, 55), kWhite));
}

TEST_F(DocumentAnimationTest, anAnimationThatLeavesTheTreeLeavesTheRunningSet)
{
    struct Case {
        const char* body;
        const char* why;
    };
    const Case cases[] = {
        {"<rect id=\"r\" width=\"10\" height=\"10\"><animate attributeName=\"x\" to=\"80\" dur=\"5s\"/></rect>"
         "<discard xlink:href=\"#r\" begin=\"1s\"/>",
         "its target is discarded"},
        {"<g><animate id=\"a\" xlink:href=\"#r\" attributeName=\"x\" to=\"80\" dur=\"5s\"/><discard begin=\"1s\"/></g>"
         "<rect id=\"r\" width=\"10\" height=\"10\"/>",
         "it is discarded with its parent"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(open(c.body));
        frame(0);
        frame(500);
        EXPECT_EQ(doc()->runningAnimations().size(), 1u) << c.why;
        frame(1000);
        EXPECT_TRUE(doc()->runningAnimations().empty()) << c.why;
        frame(1500);
        frame(1600);
        EXPECT_TRUE(root()->m_bFrozen) << c.why;
    }
}

TEST_F(DocumentAnimationTest, theTimingAppliesADiscardAtItsBeginOnly)
{
    struct Case {
        const char* begin;
        int64_t goneAt; // -1: never
        const char* why;
    };
    const Case cases[] = {
        {"1s", 1000, "an offset"},
        {"0s", 0, "at once"},
        {"indefinite", -1, "never begun"},
        {"2s;1s", 1000, "the earliest begin counts"},
        {"r.click", -1, "an event that never comes"},
        {"-1s", 0, "a begin in the past applies at the first frame"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(open(std::string("<rect id=\"r\" width=\"10\" height=\"10\"/><discard id=\"d\" xlink:href=\"#r\" "
                                     "begin=\"") +
                         c.begin + "\"/>"));
        for (int64_t t : {int64_t(0), int64_t(500), int64_t(999), int64_t(1000), int64_t(3000)}) {
            frame(t);
            const bool gone = c.goneAt >= 0 && t >= c.goneAt;
            EXPECT_EQ(doc()->getElementById("r") == nullptr, gone) << c.why << " at " << t;
            EXPECT_EQ(doc()->getElementById("d") == nullptr, gone) << c.why << " at " << t;
            EXPECT_TRUE(near(pixel(5, 5), gone ? kWhite : 0xff000000u)) << c.why << " at " << t;
        }
    }
}

TEST_F(DocumentAnimationTest, aRestartForgetsTheAnimationsThatRanBeforeIt)
{
    ASSERT_TRUE(open("<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#ff0000\">"
                     "<animate attributeName=\"x\" from=\"0\" to=\"80\" begin=\"1s\" dur=\"1s\"/></rect>"));
    frame(0);
    frame(1500);
    ASSERT_EQ(doc()->runningAnimations().size(), 1u);
    // Time going back restarts the document: at 200 ms the animation has not begun.
    frame(200);
    EXPECT_TRUE(doc()->runningAnimations().empty());
    frame(300);
    frame(400);
    EXPECT_TRUE(root()->m_bFrozen);
    EXPECT_TRUE(near(pixel(5, 5), kRed));
    frame(1500);
    EXPECT_EQ(doc()->runningAnimations().size(), 1u) << "it runs again at its begin";
    EXPECT_TRUE(near(pixel(45, 5), kRed));
}

} // namespace

TEST_F(DocumentAnimationTest, aUseCopyShowsTheTransformAndMotionAnimationsOfItsSource)
{
    struct Case {
        const char* body;
        const char* why;
    };
    // Each source moves from x 0 to 40 over 2 s; its copy sits 50 below it.
    const Case cases[] = {
        {"<rect id=\"s\" width=\"10\" height=\"10\" fill=\"#ff0000\"><animateTransform attributeName=\"transform\" "
         "type=\"translate\" from=\"0 0\" to=\"40 0\" dur=\"2s\" fill=\"freeze\"/></rect>"
         "<use xlink:href=\"#s\" y=\"50\"/>",
         "animateTransform inside the source"},
        {"<rect id=\"s\" width=\"10\" height=\"10\" fill=\"#ff0000\"/>"
         "<animateTransform xlink:href=\"#s\" attributeName=\"transform\" type=\"translate\" from=\"0 0\" to=\"40 0\" "
         "dur=\"2s\" fill=\"freeze\"/><use xlink:href=\"#s\" y=\"50\"/>",
         "animateTransform naming the source"},
        {"<rect id=\"s\" width=\"10\" height=\"10\" fill=\"#ff0000\"><animateMotion path=\"M0 0 H40\" dur=\"2s\" "
         "fill=\"freeze\"/></rect><use xlink:href=\"#s\" y=\"50\"/>",
         "animateMotion inside the source"},
        {"<g id=\"s\"><rect width=\"10\" height=\"10\" fill=\"#ff0000\"/><animateTransform "
         "attributeName=\"transform\" type=\"translate\" from=\"0 0\" to=\"40 0\" dur=\"2s\" fill=\"freeze\"/></g>"
         "<use xlink:href=\"#s\" y=\"50\"/>",
         "animateTransform of a group"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(open(c.body)) << c.why;
        frame(0);
        frame(500);
        frame(1000);
        // x = 20 at 1 s, in the source and in the copy.
        EXPECT_TRUE(near(pixel(25, 5), kRed)) << c.why;
        EXPECT_TRUE(near(pixel(25, 55), kRed)) << c.why;
        EXPECT_TRUE(near(pixel(5, 55), kWhite)) << c.why << ": the copy stayed where it began";
        frame(2500);
        EXPECT_TRUE(near(pixel(45, 5), kRed)) << c.why;
        EXPECT_TRUE(near(pixel(45, 55), kRed)) << c.why;
    }
}

TEST_F(DocumentAnimationTest, anElementBegunByItsOwnEndPlaysAgainAndAgain)
{
    // Shown [1, 1.5), [2, 2.5), [3, 3.5): the first begin comes from another element's end,
    // the later ones from the element's own.
    ASSERT_TRUE(open("<rect width=\"10\" height=\"10\" fill=\"#ffffff\">"
                     "<set id=\"a\" attributeName=\"x\" to=\"0\" dur=\"0.5s\"/></rect>"
                     "<rect width=\"10\" height=\"10\" fill=\"#ff0000\" visibility=\"hidden\">"
                     "<set id=\"e\" attributeName=\"visibility\" to=\"visible\" begin=\"a.end+0.5s; e.end+0.5s\" "
                     "dur=\"0.5s\"/></rect>"));
    const struct {
        int64_t ms;
        bool shown;
    } samples[] = {{0, false},     {900, false}, {1100, true},  {1600, false}, {2100, true},
                   {2600, false}, {3100, true},  {3600, false}, {4100, true}};
    for (const auto& s : samples) {
        frame(s.ms);
        EXPECT_TRUE(near(pixel(5, 5), s.shown ? kRed : kWhite)) << s.ms;
    }
}

TEST_F(DocumentAnimationTest, anElementBegunByItsOwnBeginRestartsAtEachNewBegin)
{
    // x runs 0..80 a second but begins again every half second: 20 at 0.25 s, 0.75 s, 1.25 s, ...
    ASSERT_TRUE(open("<rect x=\"0\" width=\"10\" height=\"10\" fill=\"#ff0000\">"
                     "<animate id=\"e\" attributeName=\"x\" from=\"0\" to=\"80\" dur=\"1s\" "
                     "begin=\"0s; e.begin+0.5s\"/></rect>"));
    for (int64_t ms = 0; ms <= 2250; ms += 50) {
        frame(ms);
        if (ms % 500 == 250) {
            EXPECT_TRUE(near(pixel(25, 5), kRed)) << ms;
            EXPECT_TRUE(near(pixel(35, 5), kWhite)) << ms;
        }
    }
}
