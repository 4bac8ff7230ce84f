/*
 * Gives image tests their files, reference pixels and a device. Test images are generated and
 * decoded by ImageMagick's command line tools through the shell, and maxDifferenceBGRA compares
 * such a reference with a decoded raster. Failures are reported by return values, such as false,
 * an empty result or a difference of 256.
 */
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "device/svglib/style/RenderingMode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace svg::testing {

ScratchDir::ScratchDir(const std::string& tag)
{
    // mkdtemp replaces the X's in place, so it needs a writable string. The path is stored only on
    // success and stays empty otherwise.
    std::string pattern = (std::filesystem::temp_directory_path() / ("qov-" + tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()))
        m_strPath = pattern;
}

ScratchDir::~ScratchDir()
{
    if (!m_strPath.empty()) {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_strPath, ec);
    }
}

bool run(const std::string& command)
{
    // The parentheses make the redirection cover the whole command, even one with several parts.
    // The text reaches the shell as it is, so quoting is up to the caller.
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

std::string capture(const std::string& command)
{
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    // Appending by length keeps zero bytes, which raw pixel output contains.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // Partial output of a failed command is dropped, so an empty result can mean failure or no
    // output.
    if (pclose(p) != 0)
        out.clear();
    return out;
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool makeGradient(const std::string& path, int width, int height, bool alpha)
{
    // Red grows with x and green with y, both from 0 and short of 1: at width 4, red is 0, 0.25,
    // 0.5, 0.75. Alpha starts at 0.25, so no pixel loses its colour. The path is put in single
    // quotes and must not contain one.
    std::string cmd = "convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                      " xc:black -depth 8 -channel R -fx 'i/w' -channel G -fx 'j/h' -channel B -fx '0.5' +channel";
    if (alpha)
        cmd += " -alpha set -channel A -fx '0.25+0.75*i/w' +channel";
    return run(cmd + " '" + path + "'");
}

std::vector<unsigned char> imageMagickRGBA(const std::string& path, int& width, int& height)
{
    // [0] picks the first frame, so an animated file still yields one size and one set of pixels.
    const std::string size = capture("identify -format '%w %h' '" + path + "[0]'");
    if (std::sscanf(size.c_str(), "%d %d", &width, &height) != 2)
        return {};
    const std::string raw = capture("convert '" + path + "[0]' -depth 8 RGBA:-");
    return std::vector<unsigned char>(raw.begin(), raw.end());
}

int maxDifferenceBGRA(RasterSurface& raster, const std::vector<unsigned char>& rgba)
{
    unsigned char* pixels = nullptr;
    int stride = 0;
    // 256 is more than two bytes can differ by, so it marks images that could not be compared.
    if (!raster.map(RasterSurface::AccessRead, pixels, stride) || !pixels)
        return 256;
    const int w = raster.getWidth(), h = raster.getHeight();
    if (rgba.size() != size_t(w) * h * 4)
        return 256;
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = pixels + size_t(stride) * y + 4 * x;
            const unsigned char* r = rgba.data() + (size_t(y) * w + x) * 4;
            const int a = raster.getType() == SurfaceARGB ? r[3] : 255;
            // The reference has straight alpha in RGBA order, so it is reordered to BGRA and
            // premultiplied with rounding: 200 at alpha 128 gives 25727 / 255 = 100. Surfaces
            // without alpha use 255, which leaves the colours unchanged, and their fourth byte is
            // not compared.
            const int ref[4] = {(r[2] * a + 127) / 255, (r[1] * a + 127) / 255, (r[0] * a + 127) / 255, a};
            for (int k = 0; k < (raster.getType() == SurfaceARGB ? 4 : 3); ++k)
                worst = std::max(worst, std::abs(int(p[k]) - ref[k]));
        }
    return worst;
}

TestDevice::TestDevice(int width, int height, RenderingMode mode, const std::shared_ptr<DisplayInfo>& display)
    : PaintDevice(BackendCairo, width, height, mode, display, nullptr)
{
}

// Frames and layers both get a recording context, allocated with new and not kept by the device.
PaintCtx* TestDevice::createPaintCtx(int width, int height, SurfaceType type, int x, int y)
{
    return new RecordingPaintCtx(width, height, type, x, y, this);
}

PaintCtx* TestDevice::createSimilar(int width, int height, SurfaceType type, int x, int y)
{
    return new RecordingPaintCtx(width, height, type, x, y, this);
}

} // namespace svg::testing
