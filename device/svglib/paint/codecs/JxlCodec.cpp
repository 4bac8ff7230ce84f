// The JPEG XL codec over libjxl: basic info (stored size, orientation, alpha, depth), the
// colour encoding as code points where it has them and as an ICC profile otherwise.
#include "device/svglib/paint/internal/ImageCodecModule.h"
#include "utils/QOVModule.h"

#include <jxl/decode.h>

#include <cstring>
#include <vector>

namespace svg::image {

namespace {

// Owns a decoder for the length of one call, so every early return frees it. Creation can fail, so
// users test dec before the first use.
struct Decoder {
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    ~Decoder()
    {
        if (dec)
            JxlDecoderDestroy(dec);
    }
};

// The header and the pixels are read by separate decoders, each starting at the first byte. No
// decoder state survives between calls, which lets decode run repeatedly; it depends on the size
// and depth that readHeader left in m_oInfo.
class JxlCodec : public ImageCodec {
public:
    JxlCodec(const uint8_t* data, size_t size) : ImageCodec(data, size) {}

    bool readHeader(std::string& error)
    {
        Decoder d;
        // The chain stops at the first failure, so a null decoder is not passed on. Keeping the
        // orientation leaves the size as stored and reports the turn in origin; decode must ask
        // for the same, or a quarter turn would exchange the sides.
        if (!d.dec ||
            JxlDecoderSubscribeEvents(d.dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING) != JXL_DEC_SUCCESS ||
            JxlDecoderSetKeepOrientation(d.dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
            JxlDecoderSetInput(d.dec, m_pData, m_nSize) != JXL_DEC_SUCCESS) {
            error = kInvalidInput;
            return false;
        }
        // Tells the decoder that the whole input has been given and no more will follow.
        JxlDecoderCloseInput(d.dec);
        bool haveInfo = false;
        // Each call runs to the next subscribed event. Basic info comes before the colour
        // encoding, so haveInfo is set by the time the colour is read.
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(d.dec);
            if (status == JXL_DEC_BASIC_INFO) {
                JxlBasicInfo info;
                if (JxlDecoderGetBasicInfo(d.dec, &info) != JXL_DEC_SUCCESS) {
                    error = kInvalidInput;
                    return false;
                }
                m_oInfo.format = Format::JPEGXL;
                // Sizes are unsigned 32-bit in the library; the cap keeps the int from turning
                // negative.
                m_oInfo.width = info.xsize > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(info.xsize);
                m_oInfo.height = info.ysize > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(info.ysize);
                m_oInfo.hasAlpha = info.alpha_bits > 0;
                m_oInfo.depth = static_cast<int>(info.bits_per_sample);
                // Values outside 1 to 8 fall back to 1, upright.
                m_oInfo.origin =
                    info.orientation >= 1 && info.orientation <= 8 ? static_cast<int>(info.orientation) : 1;
                haveInfo = true;
            } else if (status == JXL_DEC_COLOR_ENCODING) {
                // This is the last event needed, so the loop ends before any frame is decoded.
                readColour(d.dec);
                return haveInfo;
            } else if (status == JXL_DEC_SUCCESS) {
                return haveInfo;
            } else {
                error = status == JXL_DEC_NEED_MORE_INPUT ? kIncompleteInput : kInvalidInput;
                return false;
            }
        }
    }

    // Samples of more than 8 bits, 32-bit float ones included, are delivered as 16-bit integers.
    int outputBits() const override { return m_oInfo.depth > 8 ? 16 : 8; }

    bool decode(int width, int height, void* pixels, size_t stride, std::string& error) override
    {
        if (width != m_oInfo.width || height != m_oInfo.height) {
            error = kInvalidScale;
            return false;
        }
        const bool deep = outputBits() == 16;
        // Four channels in the processor's byte order; the final 0 asks for rows without padding,
        // on which the size check and the row copy below rely.
        const JxlPixelFormat format = {4, deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        Decoder d;
        if (!d.dec || JxlDecoderSubscribeEvents(d.dec, JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
            JxlDecoderSetKeepOrientation(d.dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
            JxlDecoderSetUnpremultiplyAlpha(d.dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
            JxlDecoderSetInput(d.dec, m_pData, m_nSize) != JXL_DEC_SUCCESS) {
            error = kErrorInInput;
            return false;
        }
        JxlDecoderCloseInput(d.dec);
        const size_t rowBytes = size_t(width) * (deep ? 8 : 4);
        // The library can write straight into the caller's memory when its rows are unpadded too.
        // At width 100 and 8 bits a row takes 400 bytes: stride 400 is filled directly, stride 416
        // goes through m_aBuffer.
        const bool tight = stride == rowBytes;
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(d.dec);
            if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
                size_t needed = 0;
                // The library's own figure must equal the unpadded size, since the destination and
                // the copy are laid out by it.
                if (JxlDecoderImageOutBufferSize(d.dec, &format, &needed) != JXL_DEC_SUCCESS ||
                    needed != rowBytes * size_t(height)) {
                    error = kErrorInInput;
                    return false;
                }
                void* out = pixels;
                if (!tight) {
                    // The decoder keeps this address until the image is complete, so the vector
                    // must not be resized before then.
                    m_aBuffer.resize(needed);
                    out = m_aBuffer.data();
                }
                if (JxlDecoderSetImageOutBuffer(d.dec, &format, out, needed) != JXL_DEC_SUCCESS) {
                    error = kErrorInInput;
                    return false;
                }
            } else if (status == JXL_DEC_FULL_IMAGE) {
                if (!tight) {
                    // Spreads the unpadded rows over the caller's stride, leaving the padding
                    // bytes untouched.
                    for (int y = 0; y < height; ++y)
                        std::memcpy(static_cast<uint8_t*>(pixels) + stride * y, m_aBuffer.data() + rowBytes * y,
                                    rowBytes);
                    // Assigning a new vector gives the memory back; clear would keep the capacity
                    // for the codec's lifetime.
                    m_aBuffer = std::vector<uint8_t>();
                }
                // Returning at the first full image means later frames of an animation are not
                // read.
                return true;
            } else if (status == JXL_DEC_SUCCESS) {
                // The stream ended without delivering an image.
                error = kIncompleteInput;
                return false;
            } else {
                error = status == JXL_DEC_NEED_MORE_INPUT ? kIncompleteInput : kErrorInInput;
                return false;
            }
        }
    }

private:
    // Prefers code points and falls back to the ICC profile when the encoding has no exact pair.
    // If neither can be read, the colour fields stay as they were.
    void readColour(JxlDecoder* dec)
    {
        JxlColorEncoding enc;
        // The code points 1, 9 and 12 all imply a D65 white, so any other white point has to be
        // described by the profile.
        if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &enc) == JXL_DEC_SUCCESS &&
            enc.color_space == JXL_COLOR_SPACE_RGB && enc.white_point == JXL_WHITE_POINT_D65) {
            int primaries = 0, transfer = 0;
            switch (enc.primaries) {
            case JXL_PRIMARIES_SRGB:
                primaries = 1;
                break;
            case JXL_PRIMARIES_2100:
                primaries = 9;
                break;
            case JXL_PRIMARIES_P3:
                primaries = 12; // with the D65 white point: Display P3
                break;
            default:
                break;
            }
            // A curve without a case here, such as a plain gamma, leaves transfer at 0.
            switch (enc.transfer_function) {
            case JXL_TRANSFER_FUNCTION_709:
                transfer = 1;
                break;
            case JXL_TRANSFER_FUNCTION_LINEAR:
                transfer = 8;
                break;
            case JXL_TRANSFER_FUNCTION_SRGB:
                transfer = 13;
                break;
            case JXL_TRANSFER_FUNCTION_PQ:
                transfer = 16;
                break;
            case JXL_TRANSFER_FUNCTION_DCI:
                transfer = 17;
                break;
            case JXL_TRANSFER_FUNCTION_HLG:
                transfer = 18;
                break;
            default:
                break;
            }
            // Both halves are needed. P3 primaries with a plain gamma give 12 and 0, so that image
            // goes on to the profile below.
            if (primaries && transfer) {
                m_oInfo.hasCicp = true;
                m_oInfo.cicpPrimaries = primaries;
                m_oInfo.cicpTransfer = transfer;
                return;
            }
        }
        size_t size = 0;
        // Profiles of 16 MiB or more are skipped, which bounds the allocation.
        if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS &&
            size > 0 && size < (16u << 20)) {
            m_oInfo.icc.resize(size);
            // On failure the presized vector is emptied, so its zero bytes are not taken for a
            // profile.
            if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, m_oInfo.icc.data(), size) !=
                JXL_DEC_SUCCESS)
                m_oInfo.icc.clear();
        }
    }

    std::vector<uint8_t> m_aBuffer;
};

} // namespace

namespace {

std::unique_ptr<ImageCodec> makeJxlCodec(const ImageCodecHost&, const uint8_t* data, size_t size, std::string& error)
{
    auto codec = std::make_unique<JxlCodec>(data, size);
    // A codec is handed out only after its header was read, so m_oInfo is filled before anyone can
    // call decode.
    if (!codec->readHeader(error))
        return nullptr;
    return codec;
}

const ImageCodecModule s_table{makeJxlCodec};

} // namespace

} // namespace svg::image

QOV_MODULE_DEFINE("image-jxl", svg::image::ImageCodecModule, svg::image::s_table)
