// The DNG codec over libraw: only TIFF files that carry a DNG version are DNG; the raw data
// is developed with the camera white balance into sRGB, the library applying the orientation.
#include "device/svglib/paint/internal/ImageCodecModule.h"
#include "utils/QOVModule.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>

namespace svg::image {

namespace {

// open makes a fresh libraw state, readHeader fills the info from it and decode develops it into
// 16-bit RGBA. Developing changes that state, so a further decode starts from open again. The
// input bytes and the host, held by reference, must outlive the codec.
class DngCodec : public ImageCodec {
public:
    DngCodec(const ImageCodecHost& host, const uint8_t* data, size_t size) : ImageCodec(data, size), m_oHost(host) {}
    ~DngCodec() override
    {
        if (m_pRaw)
            libraw_close(m_pRaw);
    }

    // Serves both the first opening and each reopening, so an earlier state is closed first. After
    // a failure m_pRaw is null or a state the destructor still closes.
    bool open(std::string& error)
    {
        if (m_pRaw)
            libraw_close(m_pRaw);
        m_pRaw = libraw_init(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
        if (!m_pRaw) {
            error = kInvalidInput;
            return false;
        }
        // The library opens many other raw formats as well; a version of 0 marks those, and they
        // are refused here.
        if (libraw_open_buffer(m_pRaw, const_cast<uint8_t*>(m_pData), m_nSize) != LIBRAW_SUCCESS ||
            m_pRaw->idata.dng_version == 0) {
            error = kInvalidInput;
            return false;
        }
        return true;
    }

    bool readHeader(std::string& error)
    {
        if (!open(error))
            return false;
        m_oInfo.format = Format::DNG;
        int w = m_pRaw->sizes.width, h = m_pRaw->sizes.height;
        // Bit 4 of flip means the axes are exchanged. A 6000 x 4000 frame with flip 6, a quarter
        // turn, is reported as 4000 x 6000, the size the developed image will have.
        if (m_pRaw->sizes.flip & 4)
            std::swap(w, h);
        m_oInfo.width = w;
        m_oInfo.height = h;
        m_oInfo.hasAlpha = false;
        m_oInfo.depth = 16;
        // The raw frame itself must fit the limits too: it is what unpacking allocates.
        if (!m_oHost.acceptable(m_pRaw->sizes.raw_width, m_pRaw->sizes.raw_height, 8)) {
            error = kTooLarge;
            return false;
        }
        return true;
    }

    int outputBits() const override { return 16; }

    bool decode(int width, int height, void* pixels, size_t stride, std::string& error) override
    {
        if (width != m_oInfo.width || height != m_oInfo.height) {
            error = kInvalidScale;
            return false;
        }
        // The first decode uses the state readHeader left open; later ones need a new one.
        if (m_bUsed && !open(error))
            return false;
        m_bUsed = true;
        m_pRaw->params.output_bps = 16;
        m_pRaw->params.use_camera_wb = 1;
        m_pRaw->params.output_color = 1; // sRGB
        // Together these give the sRGB curve: a power of 1/2.4 with a linear toe of slope 12.92.
        m_pRaw->params.gamm[0] = 1 / 2.4;
        m_pRaw->params.gamm[1] = 12.92;
        if (libraw_unpack(m_pRaw) != LIBRAW_SUCCESS || libraw_dcraw_process(m_pRaw) != LIBRAW_SUCCESS) {
            error = kErrorInInput;
            return false;
        }
        int err = 0;
        // This is a separate allocation that the code below must release itself.
        libraw_processed_image_t* image = libraw_dcraw_make_mem_image(m_pRaw, &err);
        if (!image) {
            error = kErrorInInput;
            return false;
        }
        // The loops below rely on all of these. For 6000 x 4000 pixels in three colours, data_size
        // must reach 144,000,000 bytes, or the last rows would be read past the end.
        const bool ok = image->type == LIBRAW_IMAGE_BITMAP && image->width == width && image->height == height &&
                        (image->colors == 3 || image->colors == 1) && image->bits == 16 &&
                        image->data_size >= size_t(width) * height * image->colors * 2;
        if (ok) {
            // The library packs its rows without padding, so src runs on from row to row while dst
            // follows the caller's stride.
            const uint16_t* src = reinterpret_cast<const uint16_t*>(image->data);
            for (int y = 0; y < height; ++y) {
                uint16_t* dst = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(pixels) + stride * y);
                for (int x = 0; x < width; ++x, src += image->colors) {
                    dst[4 * x] = src[0];
                    // A one-colour image repeats its single sample in green and blue.
                    dst[4 * x + 1] = src[image->colors == 3 ? 1 : 0];
                    dst[4 * x + 2] = src[image->colors == 3 ? 2 : 0];
                    // Raw frames have no alpha, so each pixel is made opaque.
                    dst[4 * x + 3] = 0xFFFF;
                }
            }
        } else {
            error = kErrorInInput;
        }
        // Reached with good and rejected images alike, so neither leaks.
        libraw_dcraw_clear_mem(image);
        return ok;
    }

private:
    const ImageCodecHost& m_oHost;
    libraw_data_t* m_pRaw = nullptr;
    bool m_bUsed = false;
};

} // namespace

namespace {

std::unique_ptr<ImageCodec> makeDngCodec(const ImageCodecHost& host, const uint8_t* data, size_t size,
                                         std::string& error)
{
    auto codec = std::make_unique<DngCodec>(host, data, size);
    if (!codec->readHeader(error))
        return nullptr;
    return codec;
}

const ImageCodecModule s_table{makeDngCodec};

} // namespace

} // namespace svg::image

QOV_MODULE_DEFINE("image-raw", svg::image::ImageCodecModule, svg::image::s_table)
