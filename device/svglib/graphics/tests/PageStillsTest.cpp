// The pictures closed documents leave for the pages of the next: handed over once, by content
// and size, one a page, and within their byte bound.
#include "device/svglib/graphics/PageStills.h"
#include "device/svglib/web/StillWebView.h"

#include <gtest/gtest.h>

namespace svg {
namespace {

std::shared_ptr<WebView> still(int w, int h)
{
    return std::make_shared<StillWebView>(w, h, std::vector<unsigned char>(size_t(w) * h * 4, 9), false);
}

TEST(PageStillsTest, aPictureIsHandedOverOnceToItsPageAtItsSize)
{
    PageStills stills;
    const auto a = still(100, 50);
    stills.put("src http://h/a.html", a);
    EXPECT_EQ(stills.take("src http://h/b.html", 100, 50), nullptr) << "another page";
    EXPECT_EQ(stills.take("src http://h/a.html", 120, 50), nullptr) << "another size";
    EXPECT_EQ(stills.take("src http://h/a.html", 101, 49), a) << "within a pixel";
    EXPECT_EQ(stills.take("src http://h/a.html", 100, 50), nullptr) << "taken once";
    EXPECT_EQ(stills.bytes(), 0u);
}

TEST(PageStillsTest, aPageKeepsItsNewestPictureOnly)
{
    PageStills stills;
    stills.put("k", still(10, 10));
    const auto newer = still(10, 10);
    stills.put("k", newer);
    EXPECT_EQ(stills.count(), 1u);
    EXPECT_EQ(stills.bytes(), 400u);
    EXPECT_EQ(stills.take("k", 10, 10), newer);
    stills.put("", still(10, 10));
    stills.put("k", nullptr);
    EXPECT_EQ(stills.count(), 0u) << "no content or no picture keeps nothing";
}

TEST(PageStillsTest, pastItsBoundTheOldestGoFirst)
{
    // Full-HD pages: eight fit, a ninth pushes the first out.
    PageStills stills;
    for (int i = 0; i < 9; ++i)
        stills.put("page " + std::to_string(i), still(1920, 1080));
    EXPECT_EQ(stills.count(), 8u);
    EXPECT_LE(stills.bytes(), PageStills::kMaxBytes);
    EXPECT_EQ(stills.take("page 0", 1920, 1080), nullptr);
    EXPECT_NE(stills.take("page 8", 1920, 1080), nullptr);
}

// While the presentation that left a picture plays, its document may come again at any later turn
// of a playlist: the picture waits for it. Once that presentation closes, each picture waits
// kWait for the next one's pages, one put after that close as long as the new one plays.
TEST(PageStillsTest, aPictureWaitsWhileItsPresentationPlaysAndItsWaitFromItsClose)
{
    using namespace std::chrono_literals;
    const PageStills::Clock::time_point t0{};
    const struct {
        const char* what;
        bool closed; // the presentation closed 1 s after the put
        std::chrono::seconds takenAt;
        bool taken;
    } rows[] = {
        {"a turn of a long playlist later", false, 3600s, true},
        {"by the next presentation's first pass", true, 1s + PageStills::kWait, true},
        {"past the wait after its presentation's close", true, 2s + PageStills::kWait, false},
    };
    for (const auto& r : rows) {
        PageStills stills;
        stills.put("k", still(10, 10), t0);
        if (r.closed)
            stills.presentationClosed(t0 + 1s);
        EXPECT_EQ(stills.take("k", 10, 10, t0 + r.takenAt) != nullptr, r.taken) << r.what;
    }
    // One left before the close waits its kWait; one the next presentation left waits for it.
    PageStills stills;
    stills.put("old", still(10, 10), t0);
    stills.presentationClosed(t0 + 1s);
    stills.put("new", still(10, 10), t0 + 2s);
    EXPECT_EQ(stills.take("old", 10, 10, t0 + 2s + PageStills::kWait), nullptr);
    EXPECT_NE(stills.take("new", 10, 10, t0 + 2s + PageStills::kWait), nullptr);
}

} // namespace
} // namespace svg
