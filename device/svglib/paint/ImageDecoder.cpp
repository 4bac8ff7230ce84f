/*
 * Decodes one encoded still picture per call into a caller's pixel buffer, and probes picture
 * headers for format, size and surface needs. ImageCodec reads the header and makes the pixels. A
 * surface may have the stored size or a reduced one, and decode recognises a reduced one by
 * running the same coveringSize search that reducedImageSize answers from, so the two must stay in
 * step. init has to come before decode: it settles the rendering mode and the alpha-only choice,
 * which pick between an A8 mask, linear half floats and 8-bit sRGB.
 */
#include "device/svglib/paint/ImageDecoder.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/internal/ImageCodec.h"
#include "device/svglib/paint/internal/ImagePixels.h"
#include "device/svglib/style/DisplayInfo.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <new>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(MEDIA));

// The two colorsEncoding values for which decode asks for pixels with alpha; with any other value
// the picture is decoded as opaque.
constexpr uint8_t kLayoutRGBA = 6;
constexpr uint8_t kLayoutOtherAlpha = 8;

// The smallest size the codec decodes to that is at least minWidth × minHeight: the stored size
// when the minimum reaches it on a side or the codec cannot reduce. The codecs' sizes grow with
// the scale, so the smallest scale that covers is searched for; a size the codec makes covers
// itself and comes back unchanged, which is how decode recognises it.
void coveringSize(const image::ImageCodec& codec, int minWidth, int minHeight, int& width, int& height)
{
    width = codec.info().width;
    height = codec.info().height;
    if (minWidth >= width || minHeight >= height)
        return;
    // Requiring positive sides keeps an empty size from counting as covering when a minimum is
    // zero or less.
    auto covers = [&](float scale, int& w, int& h) {
        codec.scaledSize(scale, w, h);
        return w >= minWidth && h >= minHeight && w > 0 && h > 0;
    };
    // hi stays at a scale that covers, or at 1 for the stored size; lo stays at 0 or at a scale
    // that does not. For a 4000 × 3000 JPEG reduced in eighths and a minimum of 900 × 600, 1/8
    // gives 500 × 375 and fails, while 2/8 gives 1000 × 750 and is the answer.
    float lo = 0, hi = 1;
    int w = width, h = height;
    // 30 halvings reach below a pixel of the widest picture the limits allow.
    for (int i = 0; i < 30; ++i) {
        const float mid = lo + (hi - lo) / 2;
        // Close to 1 a float runs out of values between lo and hi before the 30 rounds are over;
        // mid then equals one of them and further rounds would change nothing.
        if (mid <= lo || mid >= hi)
            break;
        if (covers(mid, w, h))
            hi = mid;
        else
            lo = mid;
    }
    // The last probe may have been one that failed, so w and h are worked out again at hi. If no
    // scale below 1 covered, hi is still 1 and the stored size set at the top stands.
    if (hi < 1 && covers(hi, w, h) && w <= width && h <= height) {
        width = w;
        height = h;
    }
}

} // namespace

ImageDecoder::ImageDecoder(QOVCodecType codec, std::string name) : SoftVideoSurface(codec, std::move(name)) {}

ImageDecoder::~ImageDecoder() = default;

ImageDecoder* newImageDecoder(QOVCodecType codec, std::string name)
{
    return new ImageDecoder(codec, std::move(name));
}

bool ImageDecoder::init(PaintDevice* device, const VideoParams& params, unsigned, unsigned, const unsigned char*,
                        unsigned, unsigned buffers, bool alphaOnly)
{
    // Frame rate and extradata mean nothing for a still picture, so the base gets zeros and null
    // for them.
    if (!SoftVideoSurface::init(device, params, 0, 0, nullptr, 0, buffers, alphaOnly))
        return false;
    // Both values are kept for decode, which hands them to decodeToLinearF16; the 8-bit and
    // alpha-only paths do not read them.
    m_eRenderingMode = device->getRenderingMode();
    m_pDisplayInfo = isLinear() ? device->getDisplayInfo() : nullptr;
    return true;
}

bool ImageDecoder::decode(const Packet* packet, int, unsigned char* pixels, int stride)
{
    if (!packet || !pixels || stride <= 0) {
        QOVLOG_WARN(s_log, "Image decode error (%s): %s", image::kInvalidInput, m_strName.c_str());
        return false;
    }
    std::string error;
    std::unique_ptr<image::ImageCodec> codec = image::ImageCodec::make(packet->data, packet->size, error);
    if (!codec) {
        QOVLOG_WARN(s_log, "Image decode error (%s): %s", error.c_str(), m_strName.c_str());
        return false;
    }
    const image::ImageInfo& info = codec->info();
    // A reduced surface is one the codec makes while decoding (reducedImageSize).
    int reducedWidth = 0, reducedHeight = 0;
    // The search runs only when the stored size does not match; otherwise the reduced size stays 0
    // × 0 and is not looked at.
    if (info.width != getWidth() || info.height != getHeight())
        coveringSize(*codec, getWidth(), getHeight(), reducedWidth, reducedHeight);
    // Width and height must match as a pair. A 4000 × 3000 picture on a 5000 × 750 surface is
    // refused: the minimum reaches the stored width, so coveringSize answers 4000 × 3000, which is
    // not the surface's size.
    if ((info.width != getWidth() || info.height != getHeight()) &&
        (reducedWidth != getWidth() || reducedHeight != getHeight())) {
        QOVLOG_WARN(s_log, "Image dimensions do not match: %dx%d, expected %ux%u.", info.width, info.height,
                    m_oParams.width, m_oParams.height);
        return false;
    }
    const bool opaque = m_oParams.colorsEncoding != kLayoutRGBA && m_oParams.colorsEncoding != kLayoutOtherAlpha;
    bool ok = false;
    // The decode paths allocate working rows; running out of memory is a decode error, not
    // an exception into the decoder thread.
    try {
        if (isAlphaOnly()) {
            // An alpha mask: the picture's alpha channel in A8.
            std::vector<uint8_t> tmp(size_t(getWidth()) * getHeight() * 4);
            ok =
                image::decodeToSRGB8(*codec, getWidth(), getHeight(), false, tmp.data(), size_t(getWidth()) * 4, error);
            // tmp has tightly packed rows of four bytes per pixel with alpha last, while the
            // target's rows are stride bytes apart. At width 10 and stride 32, pixel x = 2, y = 1
            // is read from (10 + 2) * 4 + 3 = 51 and written to 34. A failed decode copies
            // nothing.
            for (int y = 0; ok && y < getHeight(); ++y)
                for (int x = 0; x < getWidth(); ++x)
                    pixels[size_t(stride) * y + x] = tmp[(size_t(y) * getWidth() + x) * 4 + 3];
        } else if (isLinear()) {
            ok = image::decodeToLinearF16(*codec, getWidth(), getHeight(), opaque, m_eRenderingMode,
                                          m_pDisplayInfo.get(), pixels, static_cast<size_t>(stride), error);
        } else {
            ok = image::decodeToSRGB8(*codec, getWidth(), getHeight(), opaque, pixels, static_cast<size_t>(stride),
                                      error);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
        error = "out of memory";
    }
    if (!ok)
        QOVLOG_WARN(s_log, "Image decode error (%s): %s", error.c_str(), m_strName.c_str());
    return ok;
}

QOVCodecType checkImageType(const unsigned char* data, size_t size, int& width, int& height, bool& hasAlpha, int& depth,
                            bool* wide, unsigned short& orientation, std::string& error)
{
    error.clear();
    std::unique_ptr<image::ImageCodec> codec = image::ImageCodec::make(data, size, error, false);
    // No output but error has been written at this point.
    if (!codec)
        return QOV_CODEC_UNKNOWN;
    const image::ImageInfo& info = codec->info();
    // Depth and orientation are set before the format is checked, so they are filled in even for
    // an unsupported format; width, height, hasAlpha and wide are written only on success.
    depth = info.depth;
    orientation = static_cast<unsigned short>(info.origin);
    QOVCodecType type;
    switch (info.format) {
    case image::Format::JPEG:
        type = QOV_CODEC_JPEG;
        break;
    case image::Format::PNG:
        type = QOV_CODEC_PNG;
        break;
    case image::Format::WEBP:
        type = QOV_CODEC_WEBP;
        break;
    case image::Format::DNG:
        type = QOV_CODEC_DNG;
        break;
    case image::Format::HEIF:
        type = QOV_CODEC_HEIF;
        break;
    case image::Format::AVIF:
        type = QOV_CODEC_AVIF;
        break;
    case image::Format::JPEGXL:
        type = QOV_CODEC_JPEGXL;
        break;
    default:
        error = "Unsupported image format";
        return QOV_CODEC_UNKNOWN;
    }
    width = info.width;
    height = info.height;
    hasAlpha = info.hasAlpha;
    if (wide) {
        // Without a colour profile only the depth counts: 10 bits is wide, 8 bits is not. With
        // one, an 8-bit picture is wide too if its ICC profile is not close to sRGB or cicpIsWide
        // says so.
        const bool profiled = !info.icc.empty() || info.hasCicp;
        if (!profiled)
            *wide = info.depth > 8;
        else
            *wide = info.depth > 8 || (!info.icc.empty() && !image::iccIsApproximatelySRGB(info.icc)) ||
                    image::cicpIsWide(info);
    }
    return type;
}

bool reducedImageSize(const unsigned char* data, size_t size, int minWidth, int minHeight, int& width, int& height)
{
    std::string error;
    std::unique_ptr<image::ImageCodec> codec = image::ImageCodec::make(data, size, error, false);
    if (!codec)
        return false;
    // A minimum of zero or less is raised to 1, which asks for the smallest size the codec makes
    // with both sides positive.
    coveringSize(*codec, std::max(minWidth, 1), std::max(minHeight, 1), width, height);
    return true;
}

} // namespace svg
