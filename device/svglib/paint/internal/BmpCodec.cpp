// The BMP reader of our own (no Debian library decodes BMP on its own): the file header and
// the core, info, V4 and V5 headers; 1, 4 and 8-bit palettes, 16 and 32-bit bit fields, 24
// and 32-bit colour; bottom-up and top-down rows; 8 and 4-bit run-length compression; a JPEG
// or PNG picture inside, read by those codecs. Every read is checked against the buffer.
#include "device/svglib/paint/internal/ImageCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace svg::image {

namespace {

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// One channel of a bit-field mask: its shift and width.
struct Field {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    void set(uint32_t m)
    {
        mask = m;
        shift = bits = 0;
        if (!m)
            return;
        while (!((m >> shift) & 1))
            ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1))
            ++bits;
    }
    uint8_t get(uint32_t v) const
    {
        if (!bits)
            return 0;
        const uint32_t raw = (v & mask) >> shift;
        if (bits >= 8)
            return static_cast<uint8_t>(raw >> (bits - 8));
        const uint32_t max = (1u << bits) - 1;
        return static_cast<uint8_t>((raw * 255 + max / 2) / max);
    }
};

class BmpCodec : public ImageCodec {
public:
    BmpCodec(const uint8_t* data, size_t size) : ImageCodec(data, size) {}

    bool readHeader(std::string& error)
    {
        const uint8_t* d = m_pData;
        if (m_nSize < 26) {
            error = kIncompleteInput;
            return false;
        }
        m_nOffset = le32(d + 10);
        const uint32_t headerSize = le32(d + 14);
        if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
            headerSize != 124) {
            error = kInvalidInput;
            return false;
        }
        if (m_nSize < 14 + size_t(headerSize)) {
            error = kIncompleteInput;
            return false;
        }
        const uint8_t* h = d + 14;
        int64_t width, height;
        uint32_t compression = 0, colours = 0;
        size_t paletteEntry = 4;
        if (headerSize == 12) {
            width = le16(h + 4);
            height = static_cast<int16_t>(le16(h + 6));
            m_nBpp = le16(h + 10);
            paletteEntry = 3;
        } else {
            width = static_cast<int32_t>(le32(h + 4));
            height = static_cast<int32_t>(le32(h + 8));
            m_nBpp = le16(h + 14);
            compression = le32(h + 16);
            colours = le32(h + 32);
        }
        if (width <= 0 || height == 0 || height == INT32_MIN) {
            error = kInvalidInput;
            return false;
        }
        m_bTopDown = height < 0;
        if (height < 0)
            height = -height;
        if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
            error = kInvalidInput;
            return false;
        }
        m_oInfo.format = Format::BMP;
        m_oInfo.width = static_cast<int>(width);
        m_oInfo.height = static_cast<int>(height);
        m_oInfo.depth = 8;
        m_oInfo.hasAlpha = false;
        if (compression == kJpeg || compression == kPng) {
            // The picture is the whole JPEG or PNG stream at the pixel offset, with its own
            // size, rows and colours; the BMP's header says no more than it.
            if (m_nOffset >= m_nSize) {
                error = kIncompleteInput;
                return false;
            }
            m_pInner = compression == kJpeg ? makeJpegCodec(d + m_nOffset, m_nSize - m_nOffset, error)
                                            : makePngCodec(d + m_nOffset, m_nSize - m_nOffset, error);
            if (!m_pInner)
                return false;
            if (m_pInner->info().width != m_oInfo.width || m_pInner->info().height != m_oInfo.height) {
                error = kInvalidInput;
                return false;
            }
            m_oInfo = m_pInner->info();
            m_oInfo.format = Format::BMP;
            return true;
        }
        if (compression != 0 && compression != 3 && compression != 6 &&
            !(compression == kRle8 && m_nBpp == 8) && !(compression == kRle4 && m_nBpp == 4)) {
            error = kInvalidInput;
            return false;
        }
        m_nCompression = compression;
        switch (m_nBpp) {
        case 1:
        case 4:
        case 8: {
            const uint32_t maxColours = 1u << m_nBpp;
            if (colours == 0 || colours > maxColours)
                colours = maxColours;
            const size_t at = 14 + size_t(headerSize) + (compression == 3 && headerSize == 40 ? 12 : 0);
            m_aPalette.assign(256, 0xFF000000u);
            for (uint32_t i = 0; i < colours; ++i) {
                const size_t p = at + i * paletteEntry;
                if (p + 3 > m_nSize)
                    break;
                m_aPalette[i] = 0xFF000000u | (uint32_t(d[p + 2]) << 16) | (uint32_t(d[p + 1]) << 8) | d[p];
            }
            break;
        }
        case 16:
            m_oRed.set(0x7C00);
            m_oGreen.set(0x03E0);
            m_oBlue.set(0x001F);
            break;
        case 24:
            break;
        case 32:
            m_oRed.set(0x00FF0000);
            m_oGreen.set(0x0000FF00);
            m_oBlue.set(0x000000FF);
            break;
        default:
            error = kInvalidInput;
            return false;
        }
        if (compression == 3 || compression == 6) {
            if (m_nBpp != 16 && m_nBpp != 32) {
                error = kInvalidInput;
                return false;
            }
            // Masks follow an info header, or are part of the longer ones.
            const uint8_t* masks = h + 40;
            if (m_nSize < 14 + 40 + 12) {
                error = kIncompleteInput;
                return false;
            }
            m_oRed.set(le32(masks));
            m_oGreen.set(le32(masks + 4));
            m_oBlue.set(le32(masks + 8));
            if ((headerSize >= 56 || compression == 6) && m_nSize >= 14 + 40 + 16)
                m_oAlpha.set(le32(masks + 12));
        } else if (m_nBpp == 32 && headerSize >= 56) {
            m_oAlpha.set(le32(h + 52));
        }
        // Pixels that run-length codes skip are transparent.
        m_oInfo.hasAlpha = m_oAlpha.mask != 0 || m_nCompression == kRle8 || m_nCompression == kRle4;
        return true;
    }

    // A picture inside decodes as its own codec does (its scales, its 16-bit output).
    void scaledSize(float scale, int& width, int& height) const override
    {
        if (m_pInner)
            return m_pInner->scaledSize(scale, width, height);
        ImageCodec::scaledSize(scale, width, height);
    }
    int outputBits() const override { return m_pInner ? m_pInner->outputBits() : 8; }

    bool decode(int width, int height, void* pixels, size_t stride, std::string& error) override
    {
        if (m_pInner)
            return m_pInner->decode(width, height, pixels, stride, error);
        if (width != m_oInfo.width || height != m_oInfo.height) {
            error = kInvalidScale;
            return false;
        }
        if (m_nOffset >= m_nSize) {
            error = kIncompleteInput;
            return false;
        }
        if (m_nCompression == kRle8 || m_nCompression == kRle4) {
            decodeRunLengths(width, height, static_cast<uint8_t*>(pixels), stride);
            return true;
        }
        const uint64_t rowBytes = (uint64_t(width) * m_nBpp + 31) / 32 * 4;
        const uint8_t* d = m_pData;
        const uint64_t available = m_nSize - m_nOffset;
        const uint64_t rows = rowBytes ? available / rowBytes : 0;
        bool anyAlpha = false;
        for (int y = 0; y < height; ++y) {
            const int line = m_bTopDown ? y : height - 1 - y;
            uint8_t* dst = static_cast<uint8_t*>(pixels) + stride * size_t(line);
            if (uint64_t(y) >= rows) {
                // A short file: the rows that are missing stay transparent.
                std::memset(dst, 0, size_t(width) * 4);
                continue;
            }
            const uint8_t* src = d + m_nOffset + rowBytes * y;
            for (int x = 0; x < width; ++x) {
                uint32_t argb;
                switch (m_nBpp) {
                case 1:
                    argb = m_aPalette[(src[x >> 3] >> (7 - (x & 7))) & 1];
                    break;
                case 4:
                    argb = m_aPalette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
                    break;
                case 8:
                    argb = m_aPalette[src[x]];
                    break;
                case 16: {
                    const uint32_t v = le16(src + 2 * x);
                    argb = 0xFF000000u | (uint32_t(m_oRed.get(v)) << 16) | (uint32_t(m_oGreen.get(v)) << 8) |
                           m_oBlue.get(v);
                    break;
                }
                case 24:
                    argb = 0xFF000000u | (uint32_t(src[3 * x + 2]) << 16) | (uint32_t(src[3 * x + 1]) << 8) |
                           src[3 * x];
                    break;
                default: {
                    const uint32_t v = le32(src + 4 * x);
                    const uint32_t a = m_oAlpha.mask ? m_oAlpha.get(v) : 0xFF;
                    argb = (a << 24) | (uint32_t(m_oRed.get(v)) << 16) | (uint32_t(m_oGreen.get(v)) << 8) |
                           m_oBlue.get(v);
                    break;
                }
                }
                dst[4 * x] = static_cast<uint8_t>(argb >> 16);
                dst[4 * x + 1] = static_cast<uint8_t>(argb >> 8);
                dst[4 * x + 2] = static_cast<uint8_t>(argb);
                dst[4 * x + 3] = static_cast<uint8_t>(argb >> 24);
                anyAlpha = anyAlpha || (argb >> 24) != 0;
            }
        }
        // A 32-bit file whose alpha mask is all zero in every pixel means "no alpha".
        if (m_oAlpha.mask && !anyAlpha) {
            for (int y = 0; y < height; ++y) {
                uint8_t* dst = static_cast<uint8_t*>(pixels) + stride * size_t(y);
                for (int x = 0; x < width; ++x)
                    dst[4 * x + 3] = 0xFF;
            }
        }
        return true;
    }

private:
    static constexpr uint32_t kRle8 = 1, kRle4 = 2, kJpeg = 4, kPng = 5;

    // Runs and literal stretches of palette indices, row by row from the bottom (or the top for
    // a top-down file); pixels the codes skip (deltas, rows ended early, a file cut short) stay
    // transparent. A run past the row's end is clipped without a step per pixel, so the work is
    // bounded by the picture and the bytes.
    void decodeRunLengths(int width, int height, uint8_t* pixels, size_t stride) const
    {
        for (int y = 0; y < height; ++y)
            std::memset(pixels + stride * size_t(y), 0, size_t(width) * 4);
        const bool four = m_nCompression == kRle4;
        const uint8_t* d = m_pData;
        size_t at = m_nOffset;
        int64_t x = 0, y = 0;
        auto put = [&](uint8_t index) {
            const uint32_t argb = m_aPalette[index];
            uint8_t* dst = pixels + stride * size_t(m_bTopDown ? y : height - 1 - y) + 4 * size_t(x);
            dst[0] = static_cast<uint8_t>(argb >> 16);
            dst[1] = static_cast<uint8_t>(argb >> 8);
            dst[2] = static_cast<uint8_t>(argb);
            dst[3] = static_cast<uint8_t>(argb >> 24);
        };
        while (at + 2 <= m_nSize && y < height) {
            const uint8_t count = d[at], value = d[at + 1];
            at += 2;
            if (count > 0) {
                const int64_t n = std::min<int64_t>(count, std::max<int64_t>(width - x, 0));
                for (int64_t i = 0; i < n; ++i, ++x)
                    put(four ? ((i & 1) ? value & 0xF : value >> 4) : value);
                x += count - n;
            } else if (value == 0) { // end of the row
                x = 0;
                ++y;
            } else if (value == 1) { // end of the picture
                break;
            } else if (value == 2) { // move right and up
                if (at + 2 > m_nSize)
                    break;
                x += d[at];
                y += d[at + 1];
                at += 2;
            } else { // `value` indices as they are, padded to 16 bits
                const size_t bytes = four ? (size_t(value) + 1) / 2 : value;
                if (at + bytes > m_nSize)
                    break;
                const int64_t n = std::min<int64_t>(value, std::max<int64_t>(width - x, 0));
                for (int64_t i = 0; i < n; ++i, ++x)
                    put(four ? ((i & 1) ? d[at + i / 2] & 0xF : d[at + i / 2] >> 4) : d[at + i]);
                x += value - n;
                at += (bytes + 1) & ~size_t(1);
            }
        }
    }

    std::unique_ptr<ImageCodec> m_pInner; // the JPEG or PNG picture inside, when there is one
    uint32_t m_nCompression = 0;
    uint32_t m_nOffset = 0;
    int m_nBpp = 0;
    bool m_bTopDown = false;
    std::vector<uint32_t> m_aPalette;
    Field m_oRed, m_oGreen, m_oBlue, m_oAlpha;
};

} // namespace

std::unique_ptr<ImageCodec> makeBmpCodec(const uint8_t* data, size_t size, std::string& error)
{
    auto codec = std::make_unique<BmpCodec>(data, size);
    if (!codec->readHeader(error))
        return nullptr;
    return codec;
}

} // namespace svg::image
