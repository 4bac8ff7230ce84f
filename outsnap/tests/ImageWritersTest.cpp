// The three writers over both 4:2:2 layouts at the awkward sizes (one pixel, odd widths, a
// partial last JPEG block), each file read back by the tool a user would check it with.
#include "outsnap/ImageWriters.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace outsnap;

namespace {

struct Size {
    uint32_t format, w, h;
};

class ImageWritersTest : public ::testing::TestWithParam<Size> {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/outsnap-writers-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        const Size& s = GetParam();
        uint32_t bpl = s.format == PIX_FMT_YUYV ? 2 * s.w + 2 : s.w + 1;
        m_bytes.resize(size_t{bpl} * s.h * 2);
        for (size_t i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = static_cast<uint8_t>(16 + (i * 37) % 220);
        m_img = {m_bytes.data(), m_bytes.size(), s.w, s.h, bpl, static_cast<uint32_t>(m_bytes.size()), s.format};
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    int sh(const std::string& cmd)
    {
        int rc = system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string m_dir;
    std::vector<uint8_t> m_bytes;
    image_desc m_img;
};

TEST_P(ImageWritersTest, filesDecodeWithTheirSizes)
{
    const Size& s = GetParam();
    std::string dims = std::to_string(s.w) + " " + std::to_string(s.h);
    ASSERT_TRUE(write_jpeg(m_img, (m_dir + "/a.jpg").c_str())) << strerror(errno);
    ASSERT_EQ(sh("djpeg -pnm -outfile " + m_dir + "/back.ppm " + m_dir + "/a.jpg"), 0);
    EXPECT_EQ(sh("head -c 20 " + m_dir + "/back.ppm | grep -q '^" + dims + "$'"), 0);
    ASSERT_TRUE(write_png(m_img, (m_dir + "/a.png").c_str())) << strerror(errno);
    EXPECT_EQ(sh("pngcheck -q " + m_dir + "/a.png"), 0);
    ASSERT_TRUE(write_ppm(m_img, (m_dir + "/a.ppm").c_str()));
    EXPECT_EQ(std::filesystem::file_size(m_dir + "/a.ppm"),
              std::string("P6\n" + std::to_string(s.w) + " " + std::to_string(s.h) + "\n255\n").size() +
                  size_t{s.w} * s.h * 3);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageWritersTest,
                         ::testing::Values(Size{PIX_FMT_YUYV, 1, 1}, Size{PIX_FMT_Y8C8, 1, 1},
                                           Size{PIX_FMT_YUYV, 17, 9}, Size{PIX_FMT_Y8C8, 17, 9},
                                           Size{PIX_FMT_YUYV, 6, 13}, Size{PIX_FMT_Y8C8, 33, 16}),
                         [](const auto& info) {
                             return std::string(info.param.format == PIX_FMT_YUYV ? "YUYV" : "SemiPlanar") +
                                    std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

TEST(ImageWritersFormatTest, unknownFormatWritesNothing)
{
    std::vector<uint8_t> bytes(64);
    image_desc img{bytes.data(), bytes.size(), 4, 4, 16, 64, 0x34424752};
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_FALSE(write_jpeg(img, out));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(write_png(img, out));
    EXPECT_FALSE(write_ppm(img, out));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "attempted to convert unknown pixel format to RGB24\n"
              "attempted to convert unknown pixel format to RGB24\n"
              "attempted to convert unknown pixel format to RGB24\n");
    fclose(out);
    EXPECT_EQ(len, 0u);
    free(buf);
}

} // namespace
