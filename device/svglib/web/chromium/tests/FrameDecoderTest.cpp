// Screencast frames: PNG with alpha premultiplied into the surfaces' byte order, JPEG as opaque
// pixels, and anything else or anything too large refused before pixels are made.
#include "device/svglib/web/chromium/internal/FrameDecoder.h"

#include "utils/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <png.h>
#include <turbojpeg.h>

namespace svg::chromium {
namespace {

std::vector<unsigned char> pngOf(int w, int h, const std::vector<unsigned char>& rgba)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<unsigned char> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    out.resize(size);
    return out;
}

TEST(FrameDecoderTest, pngPixelsArePremultipliedBGRA)
{
    // Red opaque, green at half alpha, blue transparent.
    std::vector<unsigned char> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0};
    std::vector<unsigned char> png = pngOf(3, 1, rgba);
    DecodedFrame f;
    std::string error;
    ASSERT_TRUE(decodeFrame(qov::base64Encode(png.data(), png.size()), f, error)) << error;
    ASSERT_EQ(f.width, 3);
    ASSERT_EQ(f.height, 1);
    EXPECT_EQ(f.pixels, (std::vector<unsigned char>{0, 0, 255, 255, 0, 128, 0, 128, 0, 0, 0, 0}));
}

TEST(FrameDecoderTest, jpegPixelsAreOpaque)
{
    const int w = 16, h = 8;
    std::vector<unsigned char> rgb(w * h * 3, 0);
    for (int i = 0; i < w * h; ++i)
        rgb[i * 3 + 2] = 200; // blue
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0), 0);
    DecodedFrame f;
    std::string error;
    ASSERT_TRUE(decodeFrameBytes(jpeg, size, f, error)) << error;
    tjFree(jpeg);
    tjDestroy(tj);
    ASSERT_EQ(f.width, w);
    ASSERT_EQ(f.height, h);
    for (int i = 0; i < w * h; ++i) {
        EXPECT_NEAR(f.pixels[i * 4], 200, 3);
        EXPECT_LE(f.pixels[i * 4 + 1], 3);
        EXPECT_LE(f.pixels[i * 4 + 2], 3);
        EXPECT_EQ(f.pixels[i * 4 + 3], 255);
    }
}

TEST(FrameDecoderTest, refusesWhatIsNotAWholeImageOrTooLarge)
{
    DecodedFrame f;
    std::string error;
    EXPECT_FALSE(decodeFrame("", f, error));
    EXPECT_FALSE(decodeFrame("bm90IGFuIGltYWdl", f, error));
    std::vector<unsigned char> png = pngOf(2, 2, std::vector<unsigned char>(16, 9));
    std::vector<unsigned char> cut(png.begin(), png.begin() + png.size() / 2);
    EXPECT_FALSE(decodeFrameBytes(cut.data(), cut.size(), f, error));
    // A header that claims a huge image is refused before its pixels exist.
    std::vector<unsigned char> huge = png;
    const uint32_t side = 100000;
    for (int k = 0; k < 4; ++k) {
        huge[16 + k] = static_cast<unsigned char>(side >> (24 - 8 * k));
        huge[20 + k] = static_cast<unsigned char>(side >> (24 - 8 * k));
    }
    EXPECT_FALSE(decodeFrameBytes(huge.data(), huge.size(), f, error));
    EXPECT_TRUE(f.pixels.empty());
    // A text chunk claiming a gigabyte, which libpng would allocate before reading it.
    std::vector<unsigned char> text = png;
    const unsigned char chunk[] = {0x40, 0x01, 0x25, 0x74, 't', 'E', 'X', 't', 'k', 0, 'v', 0, 0, 0, 0};
    text.insert(text.begin() + 33, chunk, chunk + sizeof chunk);
    EXPECT_FALSE(decodeFrameBytes(text.data(), text.size(), f, error));
    EXPECT_EQ(error, "PNG: chunk too large");
    EXPECT_TRUE(f.pixels.empty());
}

} // namespace
} // namespace svg::chromium
