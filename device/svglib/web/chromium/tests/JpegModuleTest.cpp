// libturbojpeg is the module chromium-jpeg's: a PNG frame opens nothing, the first JPEG frame
// opens the module once; without the module a JPEG frame fails with the decoder's error and PNG
// frames still decode.
#include "device/svglib/web/chromium/internal/JpegModule.h"
#include "device/svglib/web/chromium/internal/FrameDecoder.h"
#include "utils/QOVModule.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace svg::chromium {

namespace {

using qovtest::inFreshProcess;
using qovtest::mappedCount;

// 1 × 1 frames: an opaque grey PNG and a JPEG of mid grey (gray scale, quality 90).
std::vector<unsigned char> greyPng()
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 1;
    image.format = PNG_FORMAT_GRAY;
    const unsigned char grey = 0x80;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, &grey, 0, nullptr);
    std::vector<unsigned char> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, &grey, 0, nullptr);
    out.resize(size);
    return out;
}

const std::vector<unsigned char>& greyJpeg()
{
    // Written by ImageMagick once per process.
    static const std::vector<unsigned char> bytes = [] {
        char pattern[] = "/tmp/jpeg-module-XXXXXX";
        std::vector<unsigned char> out;
        if (!mkdtemp(pattern))
            return out;
        const std::string dir = pattern;
        if (std::system(("convert -size 1x1 xc:'#808080' -quality 90 '" + dir + "/g.jpg' >/dev/null 2>&1").c_str()) ==
            0) {
            FILE* f = std::fopen((dir + "/g.jpg").c_str(), "rb");
            unsigned char buf[4096];
            size_t n = f ? std::fread(buf, 1, sizeof buf, f) : 0;
            if (f)
                std::fclose(f);
            out.assign(buf, buf + n);
        }
        std::filesystem::remove_all(dir);
        return out;
    }();
    return bytes;
}

std::string decodes(const std::vector<unsigned char>& bytes, std::string& error)
{
    DecodedFrame f;
    if (!decodeFrameBytes(bytes.data(), bytes.size(), f, error))
        return "failed";
    return f.width == 1 && f.height == 1 && f.pixels.size() == 4 && std::abs(int(f.pixels[0]) - 0x80) <= 2 &&
                   f.pixels[3] == 255
               ? "grey"
               : "wrong pixels";
}

} // namespace

TEST(JpegModuleTest, theFirstJpegFrameOpensTheModuleOnce)
{
    inFreshProcess([] {
        std::string failures, error;
        if (greyJpeg().empty())
            return std::string("no JPEG made");
        if (decodes(greyPng(), error) != "grey")
            failures += "PNG frame: " + error + "; ";
        if (QOVModule::isLoaded(kJpegModuleName))
            failures += "opened by a PNG frame; ";
        for (int i = 0; i < 2; ++i)
            if (decodes(greyJpeg(), error) != "grey")
                failures += "JPEG frame: " + error + "; ";
        if (mappedCount(QOVModule::fileName(kJpegModuleName)) != 1)
            failures += "module not mapped once; ";
        return failures;
    });
}

TEST(JpegModuleTest, withoutTheModuleAJpegFrameFailsAndPngFramesStillDecode)
{
    inFreshProcess([] {
        if (greyJpeg().empty())
            return std::string("no JPEG made");
        char pattern[] = "/tmp/jpeg-nomodule-XXXXXX";
        if (!mkdtemp(pattern))
            return std::string("no folder");
        QOVModule::setDirectory(std::string(pattern) + "/");
        std::string failures, error;
        if (decodes(greyJpeg(), error) != "failed" || error != "JPEG: no decoder")
            failures += "JPEG frame without libturbojpeg: " + error + "; ";
        error.clear();
        if (decodes(greyPng(), error) != "grey")
            failures += "PNG frame: " + error + "; ";
        if (mappedCount("libqov-chromium-jpeg") != 0)
            failures += "module mapped; ";
        std::filesystem::remove_all(pattern);
        return failures;
    });
}

// The decoder tests every result against 0 and appends the error text to its message.
TEST(JpegModuleTest, eachMissingCallReadsAsFailureToItsCaller)
{
    const JpegModule& m = missingJpegModule();
    const unsigned char byte = 0;
    unsigned char pixel[4] = {};
    int w = 0, h = 0, sub = 0, space = 0;
    qovtest::expectEachReadsAsFailure({
        {"tjInitDecompress", [&] { return m.tjInitDecompress() == nullptr; }},
        {"tjDecompressHeader3", [&] { return m.tjDecompressHeader3(nullptr, &byte, 1, &w, &h, &sub, &space) != 0; }},
        {"tjDecompress2", [&] { return m.tjDecompress2(nullptr, &byte, 1, pixel, 1, 4, 1, TJPF_BGRA, 0) != 0; }},
        {"tjDestroy", [&] { return m.tjDestroy(nullptr) != 0; }},
        {"tjGetErrorStr2", [&] { return m.tjGetErrorStr2(nullptr) != nullptr; }},
    });
}

} // namespace svg::chromium
