// Documents of the engine's corpus played into a GLPaintCtx2 on the headless device and into
// the Cairo raster: the frames agree within 3 levels per channel, except where a picture is
// drawn below 0.75×, where Cairo's filter averages more texels than bilinear sampling.
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/dom/testing/EngineTestEnvironment.h"
#include "device/svglib/gpu/tests/GLTestSupport.h"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace svg {
namespace {

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, and the pointer is kept only so that the call has somewhere to go.
[[maybe_unused]] ::testing::Environment* const gs_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::EngineTestEnvironment);

constexpr int kLevels = 3;

// One document, the time at which its frame is taken and the share of pixels that may differ. At
// 160x120 there are 19200 pixels, so a permille of 1 would let 19 of them pass the limit, and 0
// lets none.
struct DocumentCase {
    const char* fixture; // in dom/tests/data/document
    int64_t ms;
    int width, height;
    double permille; // pixels allowed past kLevels, in thousandths
};

// Animated documents are taken at a time above zero, so that the comparison covers the animation's
// effect and not just its start.
const DocumentCase kDocuments[] = {
    {"shapes.svg", 0, 160, 120, 0},         {"gradients.svg", 0, 160, 120, 0},
    {"opacity.svg", 0, 160, 120, 0},        {"opacity-group.svg", 0, 160, 120, 0},
    {"transforms.svg", 0, 160, 120, 0},     {"use.svg", 0, 160, 120, 0},
    {"paths.svg", 0, 160, 120, 0},          {"image.svg", 0, 160, 120, 0},
    {"image-jpeg.svg", 0, 160, 120, 0},     {"image-missing.svg", 0, 160, 120, 0},
    {"viewbox-slice.svg", 0, 160, 120, 0},  {"viewbox-meet.svg", 0, 160, 120, 0},
    {"viewbox-none.svg", 0, 160, 120, 0},   {"switch.svg", 0, 160, 120, 0},
    {"animate-color.svg", 1000, 160, 120, 0}, {"animate-motion.svg", 2100, 160, 120, 0},
    {"animate-transform.svg", 1000, 160, 120, 0}, {"animated-set.svg", 500, 160, 120, 0},
    {"animate-remove.svg", 1500, 160, 120, 0}, {"discard.svg", 1200, 160, 120, 0},
    {"set-only.svg", 0, 160, 120, 0},
};

class GLDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

// Plays the same document at the same time through both renderers, GL first, then compares them
// pixel by pixel.
TEST_P(GLDocumentTest, framesMatchTheCairoRaster)
{
    const DocumentCase& c = GetParam();
    const std::string path = std::string(QOV_SOURCE_DIR) + "/device/svglib/dom/tests/data/document/" + c.fixture;
    testing::DocumentFrameDriver driver(c.width, c.height);
    ASSERT_TRUE(driver.open(path)) << path;

    auto device = gputest::makeDevice();
    ASSERT_TRUE(device);
    std::vector<uint32_t> ours;
    {
        // The context lives in this inner block so that it is destroyed before the device. The
        // pixels are copied to ours first.
        std::unique_ptr<PaintCtx> ctx(device->createPaintCtx(c.width, c.height, SurfaceARGB, 0, 0));
        auto* gl = static_cast<GLPaintCtx2*>(ctx.get());
        PaintServer white{ColorSpec(1, 1, 1)};
        vector<Region> none;
        // Lays an opaque white ground, which has to come before the document is drawn over it.
        gl->fillRectVirtual(0, 0, c.width, c.height, white, 1.0f, none, std::string());
        driver.frameInto(gl, c.ms);
        // The drawing has to be flushed and the frame ended before the pixels are read back.
        ASSERT_EQ(gl->flushWait(), 0);
        ASSERT_TRUE(device->endFrame());
        ours = gputest::readARGB(*gl);
    }
    // Renders the Cairo side, which driver.pixel() reads below.
    driver.frame(c.ms);
    ASSERT_EQ(ours.size(), static_cast<size_t>(c.width * c.height));
    // With QOV_GL_DUMP naming an existing directory, both pictures are written there. Cairo uses
    // the memory of ours directly, with rows of width * 4 bytes (640 here), so ours must outlive
    // the image surface.
    if (const char* dump = getenv("QOV_GL_DUMP")) {
        cairo_surface_t* img = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(ours.data()),
                                                                   CAIRO_FORMAT_ARGB32, c.width, c.height, c.width * 4);
        cairo_surface_write_to_png(img, (std::string(dump) + "/gl-" + c.fixture + ".png").c_str());
        cairo_surface_destroy(img);
        driver.writePNG(std::string(dump) + "/cairo-" + c.fixture + ".png");
    }
    int worst = 0, wx = 0, wy = 0;
    size_t over = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const int d = gputest::channelDifference(ours[static_cast<size_t>(y) * c.width + x], driver.pixel(x, y));
            if (d > kLevels)
                ++over;
            // The strict comparison keeps the first of several equally bad pixels in row order.
            if (d > worst)
                worst = d, wx = x, wy = y;
        }
    // The count is scaled to thousandths of the picture: 48 pixels of 19200 would be 2.5.
    EXPECT_LE(static_cast<double>(over) * 1000.0 / (c.width * c.height), c.permille)
        << over << " pixels past " << kLevels << " levels; worst " << worst << " at (" << wx << ", " << wy << ")";
    if (getenv("QOV_GL_DUMP"))
        printf("%s: worst %d at (%d, %d), %zu past %d\n", c.fixture, worst, wx, wy, over, kLevels);
}

// GoogleTest names may hold only letters, digits and underscores, so image-jpeg.svg becomes
// image_jpeg_svg. Names must stay distinct after this change.
INSTANTIATE_TEST_SUITE_P(Corpus, GLDocumentTest, ::testing::ValuesIn(kDocuments), [](const auto& info) {
    std::string n = info.param.fixture;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    // The cast above is needed because isalnum is undefined for negative char values.
    return n;
});

} // namespace
} // namespace svg
