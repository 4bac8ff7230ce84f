// The PNG codec over libpng: header with ICC profile, cICP code points and eXIf orientation;
// 8-bit pictures decode to RGBA8888, 16-bit ones to native RGBA16.
#include "device/svglib/paint/internal/ImageCodec.h"

#include "device/svglib/paint/ImageLimits.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace svg::image {

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// The cursor never passes the end: the length is compared with what is left, which cannot
// overflow. A short read ends in png_error, which does not return.
void readBytes(png_structp png, png_bytep out, png_size_t length)
{
    Reader* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (length > r->size - r->pos)
        png_error(png, "incomplete input");
    std::memcpy(out, r->data + r->pos, length);
    r->pos += length;
}

// libpng requires that an error handler never returns. This one jumps to the setjmp of readHeader
// or decode, and the message is dropped.
void errorFn(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Replaces libpng's default, which prints warnings on standard error.
void warningFn(png_structp, png_const_charp) {}

// Owns the libpng structures for one pass over the data. libpng keeps a pointer to the reader
// member, so the object must stay where it is after create.
struct ReadStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Reader reader;
    ~ReadStruct()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
    bool create(const uint8_t* data, size_t size)
    {
        reader = {data, size, 0};
        // Checked before libpng sees any byte, so an oversized chunk costs no allocation there.
        if (!ImageLimits::pngChunksWithinLimit(data, size))
            return false;
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, errorFn, warningFn);
        if (!png)
            return false;
        info = png_create_info_struct(png);
        if (!info)
            return false;
        png_set_read_fn(png, &reader, readBytes);
        // The header decides; the decoders apply the limits themselves.
        png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
        png_set_chunk_malloc_max(png, ImageLimits::kMaxPngChunkBytes);
        // libpng takes chunk names as five-byte entries with a closing zero. Without this request
        // it would discard the chunk as unknown.
        static const png_byte cicp[5] = {'c', 'I', 'C', 'P', 0};
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, cicp, 1);
        return true;
    }
};

class PngCodec : public ImageCodec {
public:
    PngCodec(const uint8_t* data, size_t size) : ImageCodec(data, size) {}

    bool readHeader(std::string& error)
    {
        ReadStruct r;
        if (!r.create(m_pData, m_nSize)) {
            error = kInvalidInput;
            return false;
        }
        // Errors in the libpng calls below land here. r is declared before the jump point, so
        // returning still destroys it. Input counts as incomplete when every byte had been
        // consumed.
        if (setjmp(png_jmpbuf(r.png))) {
            error = r.reader.pos >= r.reader.size ? kIncompleteInput : kInvalidInput;
            return false;
        }
        // Reads up to the start of the image data, so chunks placed after it play no part in the
        // header facts.
        png_read_info(r.png, r.info);
        png_uint_32 w = 0, h = 0;
        int bitDepth = 0, colourType = 0;
        png_get_IHDR(r.png, r.info, &w, &h, &bitDepth, &colourType, nullptr, nullptr, nullptr);
        m_oInfo.format = Format::PNG;
        m_oInfo.width = w > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(w);
        m_oInfo.height = h > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(h);
        m_oInfo.depth = bitDepth;
        m_bSixteen = bitDepth == 16;
        // Transparency may come from an alpha channel or from a tRNS chunk, which decode expands
        // into alpha.
        m_oInfo.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(r.png, r.info, PNG_INFO_tRNS);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profileLength = 0;
        // The profile belongs to libpng's info structure and goes with r, so it is copied.
        if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &profileLength) && profile)
            m_oInfo.icc.assign(profile, profile + profileLength);
#ifdef PNG_eXIf_SUPPORTED
        png_uint_32 exifLength = 0;
        png_bytep exif = nullptr;
        if (png_get_eXIf_1(r.png, r.info, &exifLength, &exif) && exif)
            m_oInfo.origin = exifOrientation(exif, exifLength);
#endif
        png_unknown_chunkp unknowns = nullptr;
        const int count = png_get_unknown_chunks(r.png, r.info, &unknowns);
        for (int i = 0; i < count; ++i) {
            // Payloads shorter than four bytes are ignored; if several chunks qualify, the last
            // one wins.
            if (!std::memcmp(unknowns[i].name, "cICP", 4) && unknowns[i].size >= 4) {
                m_oInfo.hasCicp = true;
                m_oInfo.cicpPrimaries = unknowns[i].data[0];
                m_oInfo.cicpTransfer = unknowns[i].data[1];
            }
        }
        return true;
    }

    int outputBits() const override { return m_bSixteen ? 16 : 8; }

    // Starts again from the first byte with a new ReadStruct, and relies on readHeader for the
    // size and the 16-bit flag. It does not scale: any other size is refused.
    bool decode(int width, int height, void* pixels, size_t stride, std::string& error) override
    {
        if (width != m_oInfo.width || height != m_oInfo.height) {
            error = kInvalidScale;
            return false;
        }
        ReadStruct r;
        std::vector<png_bytep>& rows = m_aRows; // a member: it must survive a longjmp
        if (!r.create(m_pData, m_nSize)) {
            error = kInvalidInput;
            return false;
        }
        if (setjmp(png_jmpbuf(r.png))) {
            error = r.reader.pos >= r.reader.size ? kIncompleteInput : kErrorInInput;
            return false;
        }
        png_read_info(r.png, r.info);
        const int colourType = png_get_color_type(r.png, r.info);
        const bool hadTrns = png_get_valid(r.png, r.info, PNG_INFO_tRNS);
        // Turns palettes into RGB, grey below 8 bits into 8 bits and tRNS into alpha. With the
        // steps below, each pixel ends up with four channels.
        png_set_expand(r.png);
        if (!(colourType & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(r.png);
        // PNG stores 16-bit samples high byte first; the swap gives little-endian order.
        if (m_bSixteen)
            png_set_swap(r.png);
        // Pictures with neither alpha nor tRNS get an opaque fourth channel after the colours.
        if (!(colourType & PNG_COLOR_MASK_ALPHA) && !hadTrns)
            png_set_add_alpha(r.png, m_bSixteen ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(r.png);
        // Must follow all the transformations, since it makes the row size reflect them.
        png_read_update_info(r.png, r.info);
        // Checked before libpng gets row pointers: 100 pixels need 400 bytes at 8 bits and 800 at
        // 16.
        if (png_get_rowbytes(r.png, r.info) > stride) {
            error = kErrorInInput;
            return false;
        }
        rows.resize(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            rows[y] = static_cast<png_bytep>(pixels) + stride * y;
        // Rows go straight into the caller's buffer, so a failure midway leaves the earlier ones
        // written.
        png_read_image(r.png, rows.data());
        return true;
    }

private:
    bool m_bSixteen = false;
    std::vector<png_bytep> m_aRows;
};

} // namespace

// Returns null with error set when the header cannot be read.
std::unique_ptr<ImageCodec> makePngCodec(const uint8_t* data, size_t size, std::string& error)
{
    auto codec = std::make_unique<PngCodec>(data, size);
    if (!codec->readHeader(error))
        return nullptr;
    return codec;
}

} // namespace svg::image
