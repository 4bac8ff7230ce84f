// The HEIF codec over libheif: the primary image with its nclx code points or ICC profile;
// the item's rotation and mirroring are applied by the library, so the origin stays 1.
#include "device/svglib/paint/internal/ImageCodecModule.h"
#include "utils/QOVModule.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>

namespace svg::image {

namespace {

// readHeader opens the context and the handle of the primary image, and both stay open for decode.
// Each decode makes its own image from the handle, so it can be repeated without a reset.
class HeifCodec : public ImageCodec {
public:
    HeifCodec(const uint8_t* data, size_t size) : ImageCodec(data, size) {}
    ~HeifCodec() override
    {
        // Either pointer can be null when readHeader stopped early, hence the separate tests.
        if (m_pHandle)
            heif_image_handle_release(m_pHandle);
        if (m_pContext)
            heif_context_free(m_pContext);
    }

    bool readHeader(std::string& error)
    {
        m_pContext = heif_context_alloc();
        if (!m_pContext) {
            error = kInvalidInput;
            return false;
        }
        // The context refers to the caller's bytes instead of copying them, so they must stay
        // valid until it is freed.
        heif_error err = heif_context_read_from_memory_without_copy(m_pContext, m_pData, m_nSize, nullptr);
        if (err.code != heif_error_Ok) {
            // A file that merely ends too soon is told apart from a broken one by the subcode,
            // since both share the same main code.
            error = err.code == heif_error_Invalid_input && err.subcode == heif_suberror_End_of_data ? kIncompleteInput
                                                                                                     : kInvalidInput;
            return false;
        }
        err = heif_context_get_primary_image_handle(m_pContext, &m_pHandle);
        if (err.code != heif_error_Ok) {
            error = kInvalidInput;
            return false;
        }
        m_oInfo.format = Format::HEIF;
        // These sizes already include the rotation: an item stored as 4000 x 3000 with a quarter
        // turn reads as 3000 x 4000, which is what decode compares the finished image with.
        m_oInfo.width = heif_image_handle_get_width(m_pHandle);
        m_oInfo.height = heif_image_handle_get_height(m_pHandle);
        m_oInfo.hasAlpha = heif_image_handle_has_alpha_channel(m_pHandle) != 0;
        const int bits = heif_image_handle_get_luma_bits_per_pixel(m_pHandle);
        // The library gives a negative number when the depth is unknown; 8 is assumed then.
        m_oInfo.depth = bits > 0 ? bits : 8;
        const heif_color_profile_type type = heif_image_handle_get_color_profile_type(m_pHandle);
        if (type == heif_color_profile_type_rICC || type == heif_color_profile_type_prof) {
            const size_t n = heif_image_handle_get_raw_color_profile_size(m_pHandle);
            // A profile of 64 MiB or more is passed over and icc stays empty, so a damaged length
            // cannot force a huge allocation.
            if (n > 0 && n < (64u << 20)) {
                m_oInfo.icc.resize(n);
                // The vector has its full size before the read, so a failure must empty it or zero
                // bytes would pass for a profile.
                if (heif_image_handle_get_raw_color_profile(m_pHandle, m_oInfo.icc.data()).code != heif_error_Ok)
                    m_oInfo.icc.clear();
            }
        } else if (type == heif_color_profile_type_nclx) {
            heif_color_profile_nclx* nclx = nullptr;
            // The library allocates nclx; the two code points are copied out before it is freed.
            if (heif_image_handle_get_nclx_color_profile(m_pHandle, &nclx).code == heif_error_Ok && nclx) {
                m_oInfo.hasCicp = true;
                m_oInfo.cicpPrimaries = nclx->color_primaries;
                m_oInfo.cicpTransfer = nclx->transfer_characteristics;
                heif_nclx_color_profile_free(nclx);
            }
        }
        return true;
    }

    int outputBits() const override { return m_oInfo.depth > 8 ? 16 : 8; }

    bool decode(int width, int height, void* pixels, size_t stride, std::string& error) override
    {
        if (width != m_oInfo.width || height != m_oInfo.height) {
            error = kInvalidScale;
            return false;
        }
        const bool deep = outputBits() == 16;
        heif_image* image = nullptr;
        // The deep layout stores each sample as a little-endian 16-bit word. The widening below
        // reads those words as uint16_t directly, so it relies on a little-endian processor.
        heif_error err =
            heif_decode_image(m_pHandle, &image, heif_colorspace_RGB,
                              deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA, nullptr);
        if (err.code != heif_error_Ok || !image) {
            error = kErrorInInput;
            return false;
        }
        int planeStride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &planeStride);
        const int w = heif_image_get_width(image, heif_channel_interleaved);
        const int h = heif_image_get_height(image, heif_channel_interleaved);
        // Checked before any copy, because the row loop trusts the requested size for both plane
        // and destination.
        if (!plane || w != width || h != height) {
            heif_image_release(image);
            error = kErrorInInput;
            return false;
        }
        // The significant bits of a sample, not its storage: 10-bit content sits in 16-bit words
        // with values from 0 to 1023.
        const int range = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
        const size_t rowBytes = size_t(width) * (deep ? 8 : 4);
        for (int y = 0; y < height; ++y) {
            uint8_t* dst = static_cast<uint8_t*>(pixels) + stride * y;
            // The library may pad its rows, so source and destination each advance by their own
            // stride.
            std::memcpy(dst, plane + size_t(planeStride) * y, rowBytes);
            if (deep && range > 0 && range < 16) {
                uint16_t* p = reinterpret_cast<uint16_t*>(dst);
                const uint32_t max = (1u << range) - 1;
                // Widens to the full 16 bits with rounding. For range 10, max is 1023 and 512
                // becomes (512 * 65535 + 511) / 1023 = 32800, while 1023 becomes 65535. The clamp
                // keeps stray larger samples from wrapping, and even range 15 stays within 32
                // bits.
                for (size_t i = 0; i < size_t(width) * 4; ++i)
                    p[i] = static_cast<uint16_t>((std::min<uint32_t>(p[i], max) * 65535u + max / 2) / max);
            }
        }
        heif_image_release(image);
        return true;
    }

private:
    heif_context* m_pContext = nullptr;
    heif_image_handle* m_pHandle = nullptr;
};

} // namespace

namespace {

std::unique_ptr<ImageCodec> makeHeifCodec(const ImageCodecHost&, const uint8_t* data, size_t size, std::string& error)
{
    auto codec = std::make_unique<HeifCodec>(data, size);
    // A failed header returns null; destroying the codec releases what had been opened.
    if (!codec->readHeader(error))
        return nullptr;
    return codec;
}

const ImageCodecModule s_table{makeHeifCodec};

} // namespace

} // namespace svg::image

QOV_MODULE_DEFINE("image-heif", svg::image::ImageCodecModule, svg::image::s_table)
