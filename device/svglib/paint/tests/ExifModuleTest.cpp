// libexif is the module "image-exif": data too short to hold an EXIF block maps nothing, the
// first block maps the module once from the module folder and reads its orientation, and
// without the module a picture keeps its stored orientation (1). Each case runs in a fresh copy
// of this program, where nothing has opened the module yet.
#include "device/svglib/paint/internal/ImageCodec.h"
#include "utils/QOVModule.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using qovtest::mappedCount;
using qovtest::inFreshProcess;

// A little-endian TIFF block with one IFD entry: Orientation (0x0112), SHORT, 6.
const std::vector<uint8_t> kOrientationSix = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01,
                                              0x00, 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                                              0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(ExifModuleTest, theFirstEXIFBlockMapsTheModuleOnceAndReadsItsOrientation)
{
    inFreshProcess([] {
        std::string failures;
        const uint8_t shortBlock[4] = {0x49, 0x49, 0x2A, 0x00};
        if (svg::image::exifOrientation(shortBlock, sizeof shortBlock) != 1 ||
            svg::image::exifOrientation(nullptr, 100) != 1)
            failures += "short data not orientation 1; ";
        if (mappedCount("/libexif.so") != 0 || QOVModule::isLoaded("image-exif"))
            failures += "libexif mapped without an EXIF block; ";
        for (int i = 0; i < 2; ++i)
            if (svg::image::exifOrientation(kOrientationSix.data(), kOrientationSix.size()) != 6)
                failures += "orientation not read; ";
        if (mappedCount(QOVModule::directory() + QOVModule::fileName("image-exif")) != 1 ||
            mappedCount("/libexif.so") != 1)
            failures += "image-exif or libexif not mapped once; ";
        return failures;
    });
}

TEST(ExifModuleTest, withoutTheModuleAPictureKeepsItsStoredOrientation)
{
    inFreshProcess([] {
        const std::string empty = ::testing::TempDir() + "no-exif-module-" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(empty);
        QOVModule::setDirectory(empty);
        std::string failures;
        if (svg::image::exifOrientation(kOrientationSix.data(), kOrientationSix.size()) != 1)
            failures += "an orientation without the module; ";
        if (mappedCount("/libexif.so") != 0)
            failures += "libexif mapped; ";
        std::filesystem::remove_all(empty);
        return failures;
    });
}

} // namespace
