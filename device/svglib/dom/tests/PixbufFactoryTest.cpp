#include "device/svglib/dom/PixbufFactory.h"

#include "device/svglib/graphics/Pixbuf.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "device/svglib/style/RenderingMode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace st = svg::testing;
using svg::PixbufFactory;

namespace {

// The committed pictures of the source tree.
const std::string kShare = std::string(QOV_SOURCE_DIR) + "/share/telvora/";

class PixbufFactoryTest : public ::testing::Test {
protected:
    st::TestDevice device{1920, 1080, svg::sRGB};
    svg::RecordingPaintCtx ctx{1920, 1080, svg::SurfaceARGB, 0, 0, &device};
};

TEST_F(PixbufFactoryTest, everyStockPictureLoadsFromTheSharedIconsFolder)
{
    PixbufFactory factory(kShare);
    for (int i = 0; i < PixbufFactory::StockPixbufCount; ++i) {
        std::unique_ptr<svg::Pixbuf> p(factory.getStockPixbuf(&ctx, PixbufFactory::StockPixbuf(i), false));
        ASSERT_TRUE(p) << PixbufFactory::szStockFile[i];
        EXPECT_GT(p->getWidth(), 0);
        EXPECT_EQ(p->getSurface()->getCodec(), QOV_CODEC_PNG);
    }
    EXPECT_STREQ(PixbufFactory::szStockFile[PixbufFactory::PosArrow1], "pos_arrow_1.png");
    EXPECT_STREQ(PixbufFactory::szStockFile[PixbufFactory::Time0], "time_0.png");
    EXPECT_STREQ(PixbufFactory::szStockFile[PixbufFactory::Chessboard], "chessboard.png");
    EXPECT_STREQ(PixbufFactory::szStockFile[PixbufFactory::MultiscreenBoxHi], "multiscreen_box_hi.png");
}

TEST_F(PixbufFactoryTest, cachedRequestsShareOnePictureAndUncachedOnesAreNew)
{
    PixbufFactory factory(kShare);
    svg::Pixbuf* a = factory.getStockPixbuf(&ctx, PixbufFactory::Chessboard, true);
    svg::Pixbuf* b = factory.getStockPixbuf(&ctx, PixbufFactory::Chessboard, true);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(factory.cachedCount(), 1u);
    std::unique_ptr<svg::Pixbuf> c(factory.getStockPixbuf(&ctx, PixbufFactory::Chessboard, false));
    std::unique_ptr<svg::Pixbuf> d(factory.getStockPixbuf(&ctx, PixbufFactory::Chessboard, false));
    ASSERT_TRUE(c && d);
    EXPECT_NE(c.get(), d.get());
    EXPECT_NE(c.get(), a);
    EXPECT_EQ(factory.cachedCount(), 1u);
}

TEST_F(PixbufFactoryTest, aMissingFileIsNullEveryTimeAndLeavesTheCacheAlone)
{
    st::ScratchDir dir("stock");
    std::filesystem::create_directories(dir.path() + "/icons");
    std::filesystem::copy_file(kShare + "icons/time_1.png", dir.path() + "/icons/time_1.png");
    PixbufFactory factory(dir.path() + "/");
    ASSERT_TRUE(factory.getStockPixbuf(&ctx, PixbufFactory::Time1, true));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(factory.getStockPixbuf(&ctx, PixbufFactory::Time2, true), nullptr);
        EXPECT_EQ(factory.getStockPixbuf(&ctx, PixbufFactory::Time2, false), nullptr);
    }
    EXPECT_EQ(factory.cachedCount(), 1u);
    // A later call tries again: the file has appeared.
    std::filesystem::copy_file(kShare + "icons/time_2.png", dir.path() + "/icons/time_2.png");
    EXPECT_NE(factory.getStockPixbuf(&ctx, PixbufFactory::Time2, true), nullptr);
    EXPECT_EQ(factory.getStockPixbuf(&ctx, PixbufFactory::StockPixbuf(30), true), nullptr);
}

TEST_F(PixbufFactoryTest, clearDropsTheCacheAndTheNextRequestLoadsAgain)
{
    st::ScratchDir dir("stock");
    std::filesystem::create_directories(dir.path() + "/icons");
    const std::string file = dir.path() + "/icons/media_box.png";
    std::filesystem::copy_file(kShare + "icons/media_box.png", file);
    PixbufFactory factory(dir.path() + "/");
    svg::Pixbuf* first = factory.getStockPixbuf(&ctx, PixbufFactory::MediaBox, true);
    ASSERT_TRUE(first);
    const int width = first->getWidth();
    factory.clear();
    EXPECT_EQ(factory.cachedCount(), 0u);
    // The file changed since: the reload reads it.
    ASSERT_TRUE(st::run("convert -size 7x5 xc:red '" + file + "'"));
    svg::Pixbuf* again = factory.getStockPixbuf(&ctx, PixbufFactory::MediaBox, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getWidth(), 7);
    EXPECT_NE(width, 7);
}

} // namespace
