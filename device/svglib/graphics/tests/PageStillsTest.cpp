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

} // namespace
} // namespace svg
