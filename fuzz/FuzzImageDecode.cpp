// Encoded pictures from the network: the image probe, the JPEG, PNG and GIF header checks and
// every decoder (through the codec adapter, into 8-bit sRGB and half-float linear pixels).
// Header checks must agree with themselves with and without outputs; decodes are bounded by
// a small decode limit so that each input stays quick.
#include "device/svglib/graphics/Pixbuf.h"
#include "device/svglib/paint/ImageDecoder.h"
#include "device/svglib/paint/ImageLimits.h"
#include "device/svglib/paint/internal/ImageCodec.h"
#include "device/svglib/paint/internal/ImagePixels.h"
#include "device/svglib/style/RenderingMode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool limited = [] {
        svg::ImageLimits::setMaxDecodePixels(1 << 20);
        return true;
    }();
    (void)limited;

    int w = 0, h = 0, depth = 0;
    bool alpha = false, wide = false;
    unsigned short orientation = 0;
    std::string error;
    const QOVCodecType codec = svg::checkImageType(data, size, w, h, alpha, depth, &wide, orientation, error);
    if (codec != QOV_CODEC_UNKNOWN && (orientation < 1 || orientation > 8 || !error.empty()))
        std::abort();

    int32_t w1 = 0, h1 = 0;
    uint16_t o = 0;
    bool a = false, anim = false;
    int64_t duration = 0;
    std::string e1, e2;
    const bool jpeg = svg::Pixbuf::checkJPEG(data, size, &w1, &h1, &o, false, e1);
    if (jpeg != svg::Pixbuf::checkJPEG(data, size, nullptr, nullptr, nullptr, false, e2) || (jpeg && (w1 <= 0 || h1 <= 0)))
        std::abort();
    const bool png = svg::Pixbuf::checkPNG(data, size, &w1, &h1, &a, e1);
    if (png != svg::Pixbuf::checkPNG(data, size, nullptr, nullptr, nullptr, e2) || (png && (w1 <= 0 || h1 <= 0)))
        std::abort();
    const bool gif = svg::Pixbuf::checkGIF(data, size, &w1, &h1, &a, &anim, &duration, e1);
    if (gif != svg::Pixbuf::checkGIF(data, size, nullptr, nullptr, nullptr, &anim, &duration, e2) || duration < 0)
        std::abort();

    std::unique_ptr<svg::image::ImageCodec> c = svg::image::ImageCodec::make(data, size, error);
    if (!c)
        return 0;
    const svg::image::ImageInfo& info = c->info();
    int dw = info.width, dh = info.height;
    c->scaledSize(0.5f, dw, dh);
    if (dw <= 0 || dh <= 0 || dw > info.width || dh > info.height)
        std::abort();
    std::vector<uint8_t> pixels(size_t(dw) * dh * 4);
    svg::image::decodeToSRGB8(*c, dw, dh, !info.hasAlpha, pixels.data(), size_t(dw) * 4, error);
    // The size a picture drawn small is decoded at (a drawn size taken from the input's last
    // bytes): it covers what is drawn, is never larger than the stored size, and decodes.
    const int drawnW = 1 + data[size - 1] % 64, drawnH = 1 + data[size / 2] % 64;
    int rw = 0, rh = 0;
    if (svg::reducedImageSize(data, size, drawnW, drawnH, rw, rh)) {
        if (rw > info.width || rh > info.height || rw < std::min(drawnW, info.width) ||
            rh < std::min(drawnH, info.height))
            std::abort();
        if (int64_t(rw) * rh <= (1 << 20)) {
            std::vector<uint8_t> reduced(size_t(rw) * rh * 4);
            svg::image::decodeToSRGB8(*c, rw, rh, !info.hasAlpha, reduced.data(), size_t(rw) * 4, error);
        }
    }
    if (int64_t(info.width) * info.height <= (1 << 16)) {
        std::vector<uint8_t> wideOut(size_t(info.width) * info.height * 8);
        svg::image::decodeToLinearF16(*c, info.width, info.height, false, svg::Rec2020, nullptr, wideOut.data(),
                                      size_t(info.width) * 8, error);
    }
    return 0;
}
