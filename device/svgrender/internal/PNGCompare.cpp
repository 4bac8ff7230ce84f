#include "device/svgrender/internal/PNGCompare.h"

#include <png.h>

#include <csetjmp>
#include <memory>
#include <vector>

namespace {

// A stored frame is never larger than an output; a chunk past these is not one a frame needs.
constexpr png_uint_32 kMaxSide = 16384;
constexpr png_alloc_size_t kMaxChunkBytes = 1u << 20;
constexpr png_uint_32 kMaxChunkCount = 128;

// libpng's own handlers print to the standard error; the caller logs instead.
void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// What the reader fills; lives in the caller's frame, so that a longjmp out of libpng finds it
// as it was last written.
struct Stored {
    std::vector<unsigned char> image;
    std::vector<png_bytep> rows;
    bool sizeMismatch = false;
};

// Reads the stored image as 8-bit RGB rows unless its size differs; false on a libpng error.
bool readStored(png_structp png, png_infop info, FILE* file, uint32_t width, uint32_t height, Stored* out)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // Only the pixels are compared. libpng allocates what a text, profile or EXIF chunk claims
    // before reading it, and its chunk size limit is a "benign" error that only warns when
    // reading: every chunk but the image's own is skipped unread, and an over-long one is an error.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_benign_errors(png, 0);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxChunkCount);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_init_io(png, file);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height) {
        out->sizeMismatch = true;
        return true;
    }
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (bitDepth == 16)
        png_set_strip_16(png);
    if (bitDepth < 8)
        png_set_packing(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    (void)png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != size_t(width) * 3 || png_get_channels(png, info) != 3 || png_get_bit_depth(png, info) != 8)
        png_error(png, "unexpected row layout");
    out->image.resize(rowBytes * height);
    out->rows.resize(height);
    for (uint32_t y = 0; y < height; ++y)
        out->rows[y] = out->image.data() + rowBytes * y;
    png_read_image(png, out->rows.data());
    png_read_end(png, nullptr);
    return true;
}

} // namespace

PNGComparison comparePNG(FILE* file, const unsigned char* pixels, uint32_t width, uint32_t height, uint32_t stride,
                         const char*& error)
{
    PNGComparison result;
    error = nullptr;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png) {
        error = "cannot create PNG structure";
        return result;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "cannot create PNG info structure";
        return result;
    }
    Stored stored;
    const bool read = readStored(png, info, file, width, height, &stored);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) {
        error = "failed reading PNG";
        return result;
    }
    result.completed = true;
    if (stored.sizeMismatch) {
        result.status = PNGComparison::SizeMismatch;
        result.sum = -1;
        return result;
    }
    int64_t sum = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* s = stored.rows[y];
        const unsigned char* frame = pixels + size_t(y) * stride;
        for (uint32_t x = 0; x < width; ++x, s += 3, frame += 4) {
            const int dr = s[0] - frame[2];
            const int dg = s[1] - frame[1];
            const int db = s[2] - frame[0];
            sum += dr * dr + dg * dg + db * db;
        }
    }
    result.sum = sum;
    result.status = sum > 0 ? PNGComparison::Different : PNGComparison::Equal;
    return result;
}
