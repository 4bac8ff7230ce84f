// Documents built from use, switch and clipPath, played in a container of a runtime root (which
// selects the switches' children), drawn through the Cairo context by the pixel test driver and,
// from the same text, by rsvg-convert: on the documents' white background, at most 0.1 % of the
// pixels may differ by more than 2 % (ImageMagick's compare -metric AE -fuzz 2%).
#include "device/svglib/graphics/tests/StructureFixture.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/testing/PixelDriver.h"

#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

using namespace svg;
using namespace svg::structuretest;
using svg::testing::PixelDriver;

// Each case's body text is rendered twice, once by the document loaded in the fixture's runtime
// and once by an external converter reading the same text from a file, and the two PNGs are
// compared. Set-up makes a scratch directory and fixes the language, the test body writes the
// document and both images there, and tear-down removes them. kSize has to match the 200 by 200
// root that svgDocument writes and the background rectangle in the test body, or the two images
// would not cover the same area.
constexpr int kSize = 200;

// The name serves as gtest suffix, directory component and log label, so it has to be unique and
// made of letters and digits.
struct PixelCase {
    const char* name;
    const char* body;
};

// StructureFixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StructurePixelTest : public StructureFixture, public ::testing::WithParamInterface<PixelCase> {
protected:
    void SetUp() override
    {
        // Process id and case name together keep test processes running at the same time out of
        // each other's files.
        m_dir = fs::temp_directory_path() / ("qov-structure-" + std::to_string(getpid()) + "-" + GetParam().name);
        fs::create_directories(m_dir);
        // Set before the test body opens the document, so the language is in place when switch
        // children are selected.
        rt.root.setSystemLanguages("en");
    }
    void TearDown() override
    {
        // Both calls report into ec, which is not read, so a failed copy or removal does not fail
        // the test. The directory named by KEEP_PIXELS must exist already, since the copy creates
        // only the last path level.
        std::error_code ec;
        if (const char* keep = std::getenv("KEEP_PIXELS"))
            fs::copy(m_dir, fs::path(keep) / GetParam().name,
                     fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
};

TEST_P(StructurePixelTest, matchesRsvgConvertOfTheSameDocument)
{
    ASSERT_EQ(std::system("command -v rsvg-convert >/dev/null && command -v compare >/dev/null"), 0)
        << "rsvg-convert and ImageMagick's compare are needed";
    // The white rectangle leaves no transparent pixels; ours is written without alpha, so
    // transparency would otherwise show up as a difference.
    const std::string body = std::string("<rect width='200' height='200' fill='#ffffff'/>") + GetParam().body;
    open(body);
    CairoRasterDevice device(sRGB, kSize, kSize, nullptr);
    std::unique_ptr<CairoPaintCtx> cairo(createCairoRasterCtx(&device, SurfaceARGB, kSize, kSize, 0, 0));
    ASSERT_TRUE(*cairo);
    PixelDriver::drawFrame(*doc(), *cairo, at(0));

    const fs::path ours = m_dir / "ours.png", theirs = m_dir / "rsvg.png", svgFile = m_dir / "doc.svg";
    // The surface borrows the context's pixels without copying them, so the context must outlive
    // it. RGB24 ignores the top byte of each 32-bit pixel.
    cairo_surface_t* out =
        cairo_image_surface_create_for_data(cairo->pixels(), CAIRO_FORMAT_RGB24, kSize, kSize, cairo->rowBytes());
    ASSERT_EQ(cairo_surface_write_to_png(out, ours.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(out);
    // The temporary stream is flushed and closed at the end of this statement, before the
    // converter reads the file.
    std::ofstream(svgFile) << svgDocument(body);
    // rsvg-convert takes its system language from the environment: the same English as ours.
    setenv("LANGUAGE", "en", 1);
    std::string error;
    ASSERT_TRUE(PixelDriver::rsvgConvert(svgFile, theirs, kSize, kSize, &error)) << error;
    const long differing = PixelDriver::compareAE(ours, theirs, 2, false, &error);
    // A negative result means the comparison failed, and would otherwise pass the upper limit
    // below.
    ASSERT_GE(differing, 0) << error;
    std::printf("%s: %ld of %d pixels differ from rsvg-convert at -fuzz 2%%\n", GetParam().name, differing,
                kSize * kSize);
    // 200 * 200 / 1000 gives 40: 40 differing pixels pass, 41 fail.
    EXPECT_LE(differing, kSize * kSize / 1000);
}

// Expected results can be worked out by hand. In "use", the tile at x 60, y 10 under scale(1.5)
// lands at 90, 15, and the missing reference draws nothing. In "switch", the French rectangle is
// passed over, the English one is drawn and the blue fallback is not, so red or blue marks a wrong
// choice. In "clipPath", the nested clips leave the green circle only x 110 to 130, y 120 to 160.
INSTANTIATE_TEST_SUITE_P(
    Documents, StructurePixelTest,
    ::testing::Values(
        PixelCase{"use",
                  "<defs><g id='tile'><rect width='30' height='20' fill='#c03030'/>"
                  "<circle cx='30' cy='20' r='10' fill='#3050c0' fill-opacity='0.7'/></g>"
                  "<rect id='bar' width='60' height='8' fill='#208020'/></defs>"
                  "<use xlink:href='#tile' x='10' y='10'/>"
                  "<use xlink:href='#tile' x='60' y='10' transform='scale(1.5)'/>"
                  "<g transform='translate(20 100)'><use xlink:href='#bar' y='5'/>"
                  "<use xlink:href='#bar' x='70' y='25' transform='rotate(10)'/></g>"
                  "<g id='pair'><use xlink:href='#tile' x='120' y='140'/></g>"
                  "<use xlink:href='#pair' x='-100' y='20'/><use xlink:href='#missing' x='5'/>"
                  "<use xlink:href='#plain' x='150' y='60' fill='#ff8000' stroke='#000000' stroke-width='3'/>"
                  "<rect id='plain' x='0' y='0' width='30' height='30'/>"},
        PixelCase{"switch",
                  "<switch><rect systemLanguage='fr' x='10' y='10' width='80' height='80' fill='#ff0000'/>"
                  "<rect systemLanguage='en' x='10' y='10' width='80' height='80' fill='#00a000'/>"
                  "<rect x='10' y='10' width='80' height='80' fill='#0000ff'/></switch>"
                  "<switch transform='translate(100 0)'>"
                  "<g requiredExtensions='http://example.com/unsupported'><circle cx='50' cy='50' r='40' "
                  "fill='#ff0000'/></g>"
                  "<g><circle cx='50' cy='50' r='40' fill='#ffa000'/><rect x='30' y='30' width='40' "
                  "height='40' fill='#800080'/></g></switch>"
                  "<switch transform='translate(0 100)'>"
                  "<rect systemLanguage='de,en' x='20' y='20' width='160' height='60' fill='#008080'/></switch>"},
        PixelCase{"clipPath",
                  "<defs><clipPath id='box'><rect x='20' y='20' width='60' height='50'/></clipPath>"
                  "<clipPath id='strip'><rect x='100' y='0' width='30' height='200'/></clipPath>"
                  "<clipPath id='small'><rect x='110' y='120' width='60' height='40'/></clipPath></defs>"
                  "<circle cx='50' cy='50' r='40' fill='#2040a0' clip-path='url(#box)'/>"
                  "<g clip-path='url(#strip)'><rect x='80' y='10' width='100' height='60' fill='#a02020'/>"
                  "<circle cx='140' cy='140' r='50' fill='#20a020' clip-path='url(#small)'/></g>"
                  "<rect id='shape' x='0' y='80' width='120' height='30' fill='#e0a000'/>"
                  "<use xlink:href='#shape' clip-path='url(#box)' x='0' y='-50'/>"}),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

} // namespace
