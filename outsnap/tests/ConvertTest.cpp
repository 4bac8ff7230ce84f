// Row conversion of both 4:2:2 layouts and the bound on formats that do not fit their buffer.
#include "outsnap/Convert.h"

#include <array>
#include <cerrno>
#include <gtest/gtest.h>
#include <vector>

using namespace outsnap;

namespace {

struct Pair {
    uint8_t y0, cb, y1, cr;
};

// One row of pairs in either layout; rows are padded to bpl bytes.
struct Image {
    std::vector<uint8_t> bytes;
    image_desc desc;
};

Image make(uint32_t format, const std::vector<std::vector<Pair>>& rows, uint32_t pad = 3)
{
    Image im;
    uint32_t w = static_cast<uint32_t>(rows[0].size() * 2), h = static_cast<uint32_t>(rows.size());
    uint32_t bpl = (format == PIX_FMT_YUYV ? 2 * w : w) + pad;
    uint32_t sizeimage = format == PIX_FMT_YUYV ? bpl * h : 2 * bpl * h;
    im.bytes.assign(sizeimage, 0xEE);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t i = 0; i < w / 2; ++i) {
            const Pair& p = rows[r][i];
            if (format == PIX_FMT_YUYV) {
                uint8_t* px = &im.bytes[r * bpl + 4 * i];
                px[0] = p.y0, px[1] = p.cb, px[2] = p.y1, px[3] = p.cr;
            } else {
                im.bytes[r * bpl + 2 * i] = p.y0;
                im.bytes[r * bpl + 2 * i + 1] = p.y1;
                im.bytes[sizeimage / 2 + r * bpl + 2 * i] = p.cb;
                im.bytes[sizeimage / 2 + r * bpl + 2 * i + 1] = p.cr;
            }
        }
    im.desc.data = im.bytes.data();
    im.desc.data_size = im.bytes.size();
    im.desc.width = w;
    im.desc.height = h;
    im.desc.bytesperline = bpl;
    im.desc.sizeimage = sizeimage;
    im.desc.pixelformat = format;
    return im;
}

std::vector<uint8_t> row(const Image& im, uint32_t r = 0)
{
    std::vector<uint8_t> out(im.desc.width * 3, 0);
    EXPECT_TRUE(convert_row_rgb24(im.desc, r, out.data()));
    return out;
}

std::array<uint8_t, 3> px(const std::vector<uint8_t>& rgb, size_t x)
{
    return {rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]};
}

class ConvertTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ConvertTest, knownColoursFollowTheIntegerFormulas)
{
    // Black, white, mid grey and the saturated primaries of limited-range BT.601.
    Image im = make(GetParam(), {{{16, 128, 235, 128}}, {{128, 128, 128, 128}}, {{81, 90, 81, 240}}, {{41, 240, 41, 110}}});
    EXPECT_EQ(px(row(im, 0), 0), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(px(row(im, 0), 1), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(px(row(im, 1), 0), (std::array<uint8_t, 3>{130, 130, 130}));
    EXPECT_EQ(px(row(im, 2), 0), (std::array<uint8_t, 3>{254, 0, 0}));
    EXPECT_EQ(px(row(im, 3), 0), (std::array<uint8_t, 3>{0, 0, 255}));
}

TEST_P(ConvertTest, secondPixelAveragesChromaWithTheNextPairExceptTheLast)
{
    // Width 6: pairs (Cb, Cr) = (100, 201), (111, 190), (120, 180), all luma 120.
    Image im = make(GetParam(), {{{120, 100, 120, 201}, {120, 111, 120, 190}, {120, 120, 120, 180}}});
    // The same luma with the averaged (truncated) chroma as a pair's own values.
    Image avg = make(GetParam(), {{{120, 105, 120, 195}, {120, 115, 120, 185}, {120, 120, 120, 180}}});
    auto got = row(im), want = row(avg);
    EXPECT_NE(px(got, 0), px(got, 1));    // pixel 0 keeps its own pair, pixel 1 does not
    EXPECT_EQ(px(got, 1), px(want, 0));   // avg of pairs 0 and 1
    EXPECT_EQ(px(got, 3), px(want, 2));   // avg of pairs 1 and 2
    EXPECT_EQ(px(got, 5), px(got, 4));    // the last pair's own chroma
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConvertTest, ::testing::Values(PIX_FMT_YUYV, PIX_FMT_Y8C8),
                         [](const auto& info) { return info.param == PIX_FMT_YUYV ? "YUYV" : "SemiPlanar"; });

TEST(ConvertFormatTest, unknownFormatIsRefusedWithEinval)
{
    Image im = make(PIX_FMT_YUYV, {{{16, 128, 16, 128}}});
    im.desc.pixelformat = 0x34424752;  // RGB4
    std::vector<uint8_t> out(6);
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_FALSE(convert_row_rgb24(im.desc, 0, out.data()));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "attempted to convert unknown pixel format to RGB24\n");
}

struct FitCase {
    const char* name;
    uint32_t format, width, height, bpl, sizeimage;
    size_t size;
    bool fits;
};

class ImageFitsTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(ImageFitsTest, formatMustLieInsideTheBuffer)
{
    const FitCase& c = GetParam();
    std::vector<uint8_t> bytes(c.size);
    image_desc d{bytes.data(), c.size, c.width, c.height, c.bpl, c.sizeimage, c.format};
    EXPECT_EQ(image_fits_buffer(d), c.fits);
    if (!c.fits) {
        std::vector<uint8_t> out(size_t{c.width} * 3);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(convert_row_rgb24(d, c.height - 1, out.data()));
        testing::internal::GetCapturedStderr();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ImageFitsTest,
    ::testing::Values(FitCase{"yuyvExact", PIX_FMT_YUYV, 8, 4, 16, 64, 64, true},
                      FitCase{"yuyvOneRowShort", PIX_FMT_YUYV, 8, 4, 16, 64, 63, false},
                      FitCase{"yuyvLineShorterThanPixels", PIX_FMT_YUYV, 8, 4, 15, 60, 64, false},
                      FitCase{"yuyvHugeHeightWraps32Bits", PIX_FMT_YUYV, 2, 0x40000001u, 4, 4, 4, false},
                      FitCase{"semiExact", PIX_FMT_Y8C8, 8, 4, 8, 64, 64, true},
                      FitCase{"semiChromaPastEnd", PIX_FMT_Y8C8, 8, 4, 8, 80, 64, false},
                      FitCase{"semiLineShorterThanWidth", PIX_FMT_Y8C8, 8, 4, 7, 64, 64, false},
                      FitCase{"zeroLineLength", PIX_FMT_YUYV, 0, 1000000, 0, 0, 64, false},
                      FitCase{"emptyImageStillBoundsItsLine", PIX_FMT_YUYV, 1000, 0, 2000, 0, 64, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
