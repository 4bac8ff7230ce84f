#include "device/svglib/web/chromium/internal/FrameDecoder.h"

#include "device/svglib/paint/ImageLimits.h"
#include "device/svglib/web/chromium/internal/JpegModule.h"
#include "utils/Base64.h"

#include <cstring>
#include <png.h>

namespace svg::chromium {

namespace {

bool sizeAllowed(int64_t w, int64_t h, std::string& error)
{
    if (w <= 0 || h <= 0 || w > kMaxFrameSide || h > kMaxFrameSide || w * h > kMaxFramePixels) {
        error = "frame size " + std::to_string(w) + "x" + std::to_string(h) + " out of bounds";
        return false;
    }
    return true;
}

bool decodePNG(const unsigned char* data, size_t size, DecodedFrame& out, std::string& error)
{
    if (!ImageLimits::pngChunksWithinLimit(data, size)) {
        error = "PNG: chunk too large";
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        error = std::string("PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    if (!sizeAllowed(image.width, image.height, error)) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_BGRA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        error = std::string("PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    // The surfaces hold premultiplied pixels.
    unsigned char* p = out.pixels.data();
    for (size_t i = 0, n = out.pixels.size(); i < n; i += 4) {
        const unsigned a = p[i + 3];
        if (a != 255) {
            p[i] = static_cast<unsigned char>((p[i] * a + 127) / 255);
            p[i + 1] = static_cast<unsigned char>((p[i + 1] * a + 127) / 255);
            p[i + 2] = static_cast<unsigned char>((p[i + 2] * a + 127) / 255);
        }
    }
    return true;
}

bool decodeJPEG(const unsigned char* data, size_t size, DecodedFrame& out, std::string& error)
{
    const JpegModule& jpeg = jpegModule();
    tjhandle tj = jpeg.tjInitDecompress();
    if (!tj) {
        error = "JPEG: no decoder";
        return false;
    }
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    bool ok =
        jpeg.tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &w, &h, &subsampling, &colorspace) == 0;
    if (!ok)
        error = std::string("JPEG: ") + jpeg.tjGetErrorStr2(tj);
    else if ((ok = sizeAllowed(w, h, error))) {
        out.width = w;
        out.height = h;
        out.pixels.assign(static_cast<size_t>(w) * h * 4, 0);
        ok = jpeg.tjDecompress2(tj, data, static_cast<unsigned long>(size), out.pixels.data(), w, w * 4, h, TJPF_BGRA,
                                TJFLAG_NOREALLOC) == 0;
        if (!ok)
            error = std::string("JPEG: ") + jpeg.tjGetErrorStr2(tj);
    }
    jpeg.tjDestroy(tj);
    return ok;
}

} // namespace

const JpegModule& missingJpegModule()
{
    static const JpegModule missing = [] {
        JpegModule m = QOV_MODULE_MISSING_VALUE(JpegModule, QOV_TURBOJPEG_FUNCTIONS);
        // Its text is appended to a std::string: never null.
        m.tjGetErrorStr2 = [](tjhandle) -> char* { return const_cast<char*>("the JPEG module is not available"); };
        return m;
    }();
    return missing;
}

const JpegModule& jpegModule()
{
    static const JpegModule& table = qovForwardingModule(kJpegModuleName, missingJpegModule());
    return table;
}

bool decodeFrameBytes(const unsigned char* data, size_t size, DecodedFrame& out, std::string& error)
{
    out = DecodedFrame();
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
        return decodePNG(data, size, out, error);
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return decodeJPEG(data, size, out, error);
    error = "frame is neither PNG nor JPEG";
    return false;
}

bool decodeFrame(const std::string& base64, DecodedFrame& out, std::string& error)
{
    std::vector<unsigned char> bytes = qov::base64Decode(base64.data(), base64.size());
    return decodeFrameBytes(bytes.data(), bytes.size(), out, error);
}

} // namespace svg::chromium
