// Little CMS is the module paint-lcms's: a picture without an ICC profile and an sRGB screenshot
// open nothing, the first picture with a profile opens the module once and is converted; without
// the module the picture is drawn as without its profile (as an unusable profile is) and a
// wide-gamut screenshot is written without one. The fixture display-p3-profile.png is 4 × 1
// pixels, (200,100,50), (50,150,100), (100,50,200) and (128,128,128), under a Display P3
// profile with a 2.2 gamma curve.
#include "device/svglib/paint/internal/LcmsModule.h"
#include "device/svglib/paint/ScreenshotEncoder.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/paint/internal/IccProfile.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/QOVModule.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace st = svg::testing;
using qovtest::inFreshProcess;
using qovtest::mappedCount;

// The fixture's pixels as stored, RGBA.
const std::vector<unsigned char> kStored = {200, 100, 50,  255, 50,  150, 100, 255,
                                            100, 50,  200, 255, 128, 128, 128, 255};

// The largest channel difference of the decoded 4 × 1 PNG at `path` from `stored` (RGBA); -1 when
// it did not decode.
int decodedDifference(const std::string& path, const std::vector<unsigned char>& stored = kStored)
{
    const std::vector<unsigned char> bytes = st::readFile(path);
    st::TestDevice device(64, 48, svg::sRGB);
    std::unique_ptr<svg::VideoSurface> s(device.createVideoSurface(QOV_CODEC_PNG, 4, 1, false, false, "p.png"));
    if (bytes.empty() || !s || !s->setData(bytes.data(), static_cast<unsigned>(bytes.size())) || !s->getRasterOut(0))
        return -1;
    return st::maxDifferenceBGRA(*s->getRasterOut(0), stored);
}

std::string fixture()
{
    return std::string(QOV_TEST_DATA) + "/display-p3-profile.png";
}

// A screenshot over `primaries` (12: Display P3, 1: sRGB); whether it encoded, and whether the
// PNG carries an iCCP chunk.
std::string screenshot(int primaries = 12)
{
    std::vector<uint32_t> px(8 * 8, 0xff102030);
    svg::ScreenshotFormat f;
    f.width = f.height = 8;
    f.transfer = 13;
    f.primaries = primaries;
    std::unique_ptr<unsigned char[]> out;
    unsigned long n = 0;
    std::string error;
    if (!svg::encodeScreenshot(f, px.data(), 8 * 4, out, n, error))
        return "failed: " + error;
    return std::string(reinterpret_cast<const char*>(out.get()), n).find("iCCP") != std::string::npos ? "profile"
                                                                                                      : "no profile";
}

} // namespace

TEST(LcmsModuleTest, theFirstPictureWithAProfileOpensTheModuleOnce)
{
    inFreshProcess([] {
        std::string failures;
        st::ScratchDir dir("lcms");
        if (!st::run("convert -size 4x1 xc:black PNG24:'" + dir.file("plain.png") + "'"))
            return std::string("no plain picture");
        const std::vector<unsigned char> black = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
        if (decodedDifference(dir.file("plain.png"), black) != 0)
            failures += "plain picture not as stored; ";
        if (screenshot(1) != "no profile")
            failures += "sRGB screenshot with a profile; ";
        if (QOVModule::isLoaded(svg::internal::kLcmsModuleName))
            failures += "opened by a picture without a profile; ";
        const int converted = decodedDifference(fixture());
        // Display P3 is the wider gamut: in sRGB the colours come out more saturated.
        if (converted < 8)
            failures += "profile not applied (difference " + std::to_string(converted) + "); ";
        if (screenshot() != "profile")
            failures += "P3 screenshot without its profile; ";
        if (decodedDifference(fixture()) != converted)
            failures += "a second decode differs; ";
        if (mappedCount(QOVModule::fileName(svg::internal::kLcmsModuleName)) != 1)
            failures += "module not mapped once; ";
        return failures;
    });
}

TEST(LcmsModuleTest, withoutTheModuleAPictureIsDrawnAsWithoutItsProfile)
{
    inFreshProcess([] {
        st::ScratchDir empty("nolcms");
        QOVModule::setDirectory(empty.path() + "/");
        std::string failures;
        const int difference = decodedDifference(fixture());
        if (difference != 0)
            failures += "picture differs from its stored pixels by " + std::to_string(difference) + "; ";
        const std::string shot = screenshot();
        if (shot != "no profile")
            failures += "P3 screenshot: " + shot + "; ";
        if (!svg::internal::buildIccProfile(12, 13, false, false).empty())
            failures += "a profile built; ";
        if (mappedCount("libqov-paint-lcms") != 0)
            failures += "module mapped; ";
        return failures;
    });
}

// cmsBool is an int, so a stand-in's -ENODEV would read as TRUE where the profile writer tests it.
TEST(LcmsModuleTest, eachMissingCallReadsAsFailureToItsCaller)
{
    const svg::internal::LcmsModule& m = svg::internal::missingLcmsModule();
    const unsigned char tag[12] = {};
    cmsUInt32Number size = 0;
    qovtest::expectEachReadsAsFailure({
        {"cmsCreateContext", [&] { return m.cmsCreateContext(nullptr, nullptr) == nullptr; }},
        {"cmsOpenProfileFromMemTHR", [&] { return m.cmsOpenProfileFromMemTHR(nullptr, tag, 12) == nullptr; }},
        {"cmsGetColorSpace", [&] { return m.cmsGetColorSpace(nullptr) != cmsSigRgbData; }},
        {"cmsBuildParametricToneCurve",
         [&] { return m.cmsBuildParametricToneCurve(nullptr, 1, nullptr) == nullptr; }},
        {"cmsBuildGamma", [&] { return m.cmsBuildGamma(nullptr, 1.0) == nullptr; }},
        {"cmsCreateRGBProfileTHR",
         [&] { return m.cmsCreateRGBProfileTHR(nullptr, nullptr, nullptr, nullptr) == nullptr; }},
        {"cmsCreate_sRGBProfileTHR", [&] { return m.cmsCreate_sRGBProfileTHR(nullptr) == nullptr; }},
        {"cmsCreateTransformTHR",
         [&] {
             return m.cmsCreateTransformTHR(nullptr, nullptr, TYPE_RGBA_8, nullptr, TYPE_RGBA_8, 0, 0) == nullptr;
         }},
        {"cmsMLUalloc", [&] { return m.cmsMLUalloc(nullptr, 1) == nullptr; }},
        {"cmsWriteRawTag", [&] { return !m.cmsWriteRawTag(nullptr, cmsSigcicpTag, tag, sizeof tag); }},
        {"cmsMLUsetASCII", [&] { return !m.cmsMLUsetASCII(nullptr, "en", "US", "HDR"); }},
        {"cmsWriteTag", [&] { return !m.cmsWriteTag(nullptr, cmsSigProfileDescriptionTag, nullptr); }},
        {"cmsSaveProfileToMem", [&] { return !m.cmsSaveProfileToMem(nullptr, nullptr, &size); }},
        {"cmsCloseProfile", [&] { return !m.cmsCloseProfile(nullptr); }},
    });
}
