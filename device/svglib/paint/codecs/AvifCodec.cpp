// The AVIF codec over libavif: the primary image (or an animation's first frame) with its
// CICP code points or ICC profile; pixels come out as unpremultiplied RGBA of 8 or 16 bits.
#include "device/svglib/paint/internal/ImageCodecModule.h"
#include "utils/QOVModule.h"

#include "device/svglib/paint/ImageLimits.h"

#include <avif/avif.h>

#include <algorithm>

namespace svg::image {

namespace {

// One decoder serves the whole life of the codec: readHeader creates and parses it, decode pulls a
// frame from it and converts that to RGBA. It reads m_pData in place, so those bytes must stay
// valid as long as the decoder is used.
class AvifCodec : public ImageCodec {
public:
    AvifCodec(const uint8_t* data, size_t size) : ImageCodec(data, size) {}
    ~AvifCodec() override
    {
        if (m_pDecoder)
            avifDecoderDestroy(m_pDecoder);
    }

    // Must succeed before decode is called, which uses m_pDecoder unchecked. After a failure the
    // destructor still frees the decoder.
    bool readHeader(std::string& error)
    {
        m_pDecoder = avifDecoderCreate();
        if (!m_pDecoder) {
            error = kInvalidInput;
            return false;
        }
        m_pDecoder->ignoreExif = AVIF_TRUE;
        m_pDecoder->ignoreXMP = AVIF_TRUE;
        // With the strict checks off, files that miss some required properties still open.
        m_pDecoder->strictFlags = AVIF_STRICT_DISABLED;
        // Parsing allocates no pixels: the library's own default bound stops absurd headers,
        // the decode limit is applied to the parsed size by the caller.
        m_pDecoder->imageDimensionLimit = ImageLimits::kMaxDecodeSide;
        if (avifDecoderSetIOMemory(m_pDecoder, m_pData, m_nSize) != AVIF_RESULT_OK) {
            error = kInvalidInput;
            return false;
        }
        const avifResult r = avifDecoderParse(m_pDecoder);
        if (r != AVIF_RESULT_OK) {
            error = r == AVIF_RESULT_TRUNCATED_DATA ? kIncompleteInput : kInvalidInput;
            return false;
        }
        const avifImage* image = m_pDecoder->image;
        m_oInfo.format = Format::AVIF;
        // The library's sizes are unsigned 32-bit; capping them at the largest int keeps the cast
        // from going negative.
        m_oInfo.width = static_cast<int>(std::min<uint32_t>(image->width, 0x7FFFFFFF));
        m_oInfo.height = static_cast<int>(std::min<uint32_t>(image->height, 0x7FFFFFFF));
        m_oInfo.hasAlpha = m_pDecoder->alphaPresent != 0;
        m_oInfo.depth = static_cast<int>(image->depth);
        if (image->icc.size > 0)
            m_oInfo.icc.assign(image->icc.data, image->icc.data + image->icc.size);
        // Set even beside an ICC profile, so both descriptions can be filled; the code points may
        // also be 2, unspecified.
        m_oInfo.hasCicp = true;
        m_oInfo.cicpPrimaries = image->colorPrimaries;
        m_oInfo.cicpTransfer = image->transferCharacteristics;
        return true;
    }

    // A 10-bit or 12-bit image therefore needs 8 bytes per pixel from the caller, an 8-bit one 4.
    int outputBits() const override { return m_oInfo.depth > 8 ? 16 : 8; }

    bool decode(int width, int height, void* pixels, size_t stride, std::string& error) override
    {
        if (width != m_oInfo.width || height != m_oInfo.height) {
            error = kInvalidScale;
            return false;
        }
        // A repeated call would otherwise step to the next frame, or find none left in a still
        // picture. The reset goes back before the first.
        if (m_bDecoded && avifDecoderReset(m_pDecoder) != AVIF_RESULT_OK) {
            error = kErrorInInput;
            return false;
        }
        // Set before the frame is read, so a failed attempt is also rewound next time.
        m_bDecoded = true;
        if (avifDecoderNextImage(m_pDecoder) != AVIF_RESULT_OK) {
            error = kErrorInInput;
            return false;
        }
        avifImage* image = m_pDecoder->image;
        // The caller's buffer was sized from the header; a frame of another size would be written
        // past its rows or its end.
        if (static_cast<int>(image->width) != width || static_cast<int>(image->height) != height) {
            error = kErrorInInput;
            return false;
        }
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, image);
        rgb.format = AVIF_RGB_FORMAT_RGBA;
        // The library scales to the full range of this depth: the 10-bit maximum 1023 comes out as
        // 65535.
        rgb.depth = outputBits() == 16 ? 16 : 8;
        rgb.alphaPremultiplied = AVIF_FALSE;
        rgb.pixels = static_cast<uint8_t*>(pixels);
        rgb.rowBytes = static_cast<uint32_t>(stride);
        if (avifImageYUVToRGB(image, &rgb) != AVIF_RESULT_OK) {
            error = kErrorInInput;
            return false;
        }
        return true;
    }

private:
    avifDecoder* m_pDecoder = nullptr;
    bool m_bDecoded = false;
};

} // namespace

namespace {

std::unique_ptr<ImageCodec> makeAvifCodec(const ImageCodecHost&, const uint8_t* data, size_t size, std::string& error)
{
    auto codec = std::make_unique<AvifCodec>(data, size);
    // On failure the unique_ptr destroys the half-opened codec, and error carries the reason.
    if (!codec->readHeader(error))
        return nullptr;
    return codec;
}

const ImageCodecModule s_table{makeAvifCodec};

} // namespace

} // namespace svg::image

QOV_MODULE_DEFINE("image-avif", svg::image::ImageCodecModule, svg::image::s_table)
