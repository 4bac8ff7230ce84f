// The blur behind feGaussianBlur as a picture: a document rendered by rsvg-convert, blurred by
// svg::filterGaussian, against rsvg-convert's own rendering of the blurred document and against
// the reference picture of our blur.
#include "device/svglib/dom/Region.h"
#include "device/svglib/paint/SoftwareFilters.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kData = QOV_TEST_DATA;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgra; // premultiplied, rows of width x 4 bytes
};

bool loadPNG(const std::string& path, Picture& out)
{
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    cairo_surface_flush(s);
    out.width = cairo_image_surface_get_width(s);
    out.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    out.bgra.resize(size_t(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.bgra.data() + size_t(y) * out.width * 4, cairo_image_surface_get_data(s) + size_t(y) * stride,
                    size_t(out.width) * 4);
    cairo_surface_destroy(s);
    return true;
}

bool savePNG(const std::string& path, const Picture& p)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < p.height; ++y)
        std::memcpy(cairo_image_surface_get_data(s) + size_t(y) * stride, p.bgra.data() + size_t(y) * p.width * 4,
                    size_t(p.width) * 4);
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

int maxDifference(const Picture& a, const Picture& b)
{
    if (a.width != b.width || a.height != b.height)
        return 256;
    int worst = 0;
    for (size_t i = 0; i < a.bgra.size(); ++i)
        worst = std::max(worst, std::abs(int(a.bgra[i]) - int(b.bgra[i])));
    return worst;
}

class FilterPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/qov-filter-picture-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_strDir = dir;
    }
    void TearDown() override { svg::testing::run("rm -rf '" + m_strDir + "'"); }

    // rsvg-convert's rendering of a fixture.
    Picture rsvg(const std::string& fixture)
    {
        Picture p;
        const std::string png = m_strDir + "/" + fixture + ".png";
        EXPECT_TRUE(svg::testing::run("rsvg-convert -o '" + png + "' '" + kData + "/" + fixture + "'"));
        EXPECT_TRUE(loadPNG(png, p)) << png;
        return p;
    }

    std::string m_strDir;
};

TEST_F(FilterPictureTest, aSigmaFourBlurMatchesTheReferenceAndTheOtherRenderer)
{
    const Picture source = rsvg("blur-source.svg");
    ASSERT_EQ(source.width, 100);
    const svg::Region in{0, 0, 100, 100};
    svg::Region out;
    svg::filterGaussianCalcROI(in, 4, 4, out, false);
    std::vector<uint8_t> blurred(size_t(out.width()) * out.height() * 4);
    ASSERT_TRUE(svg::filterGaussian(4, 0, 0, source.bgra.data(), 400, in, 4, 4, out, false, blurred.data(),
                                    size_t(out.width()) * 4));
    Picture ours;
    ours.width = ours.height = 100;
    ours.bgra.resize(100 * 100 * 4);
    for (int y = 0; y < 100; ++y)
        std::memcpy(ours.bgra.data() + size_t(y) * 400,
                    blurred.data() + (size_t(y - out.y0) * out.width() + size_t(-out.x0)) * 4, 400);

    // Our own blur, pinned (rewritten with UPDATE_GOLDEN=1): the 8-bit path is integer
    // arithmetic, so one level of tolerance is margin only.
    if (std::getenv("UPDATE_GOLDEN")) {
        ASSERT_TRUE(savePNG(kData + "/blur-sigma4.png", ours));
    }
    Picture reference;
    ASSERT_TRUE(loadPNG(kData + "/blur-sigma4.png", reference));
    EXPECT_LE(maxDifference(ours, reference), 1);

    // The other renderer, filtering in sRGB, runs the same three boxes (equal here; one level for
    // its rounding of another version).
    EXPECT_LE(maxDifference(ours, rsvg("blur-sigma4.svg")), 1);
}

} // namespace
