/*
 * Encodes an image_desc as PNG, JPEG or PPM. Each format has one stream function, which the stream
 * overloads call directly and the file name overloads call through write_to_file. The stream
 * functions check the image before they size a row from its width, and flush at the end so that
 * late write errors count. PNG and PPM take RGB rows from convert_row_rgb24, while JPEG rescales
 * the YCbCr samples itself. Errors inside libpng and libjpeg come back by longjmp and end as false
 * with errno set.
 */
#include "outsnap/ImageWriters.h"

#include "outsnap/Convert.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace outsnap {

namespace {

using StreamWriter = bool (*)(const image_desc&, FILE*);

// Opens the named file (or takes standard output for "-"), writes, then closes a named file;
// errno of the first failure survives the clean-up.
bool write_to_file(const image_desc& img, const char* file, StreamWriter writer)
{
    const bool to_stdout = strcmp(file, "-") == 0;
    FILE* f = to_stdout ? stdout : fopen(file, "wb");
    if (!f)
        return false;
    bool ok = writer(img, f);
    int err = errno;
    // Closing can still fail to write data. That counts only if the writer succeeded, so an
    // earlier cause is not replaced.
    if (!to_stdout && fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    errno = err;
    return ok;
}

// --- PNG ---

struct PngJump {
    jmp_buf env;
};

// libpng requires that an error handler does not return; the jump lands at the setjmp in
// png_stream.
void png_error_jump(png_structp png, png_const_charp msg)
{
    fprintf(stderr, "libpng error: %s\n", msg);
    longjmp(static_cast<PngJump*>(png_get_error_ptr(png))->env, 1);
}

void png_warning_quiet(png_structp, png_const_charp) {}

bool png_stream(const image_desc& img, FILE* out)
{
    if (!check_convertible(img))
        return false;
    // Built before setjmp, so the jump skips no constructor and the row is freed on each return.
    std::vector<uint8_t> row(size_t{img.width} * 3);
    PngJump jump;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &jump, png_error_jump, png_warning_quiet);
    if (!png) {
        errno = ENOMEM;
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Cleared so that the error branch can tell a failed system call, which sets errno, from an
    // error of the encoder alone, which becomes EIO.
    errno = 0;
    if (!info || setjmp(jump.env)) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        if (errno == 0)
            errno = EIO;
        return false;
    }
    png_init_io(png, out);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t r = 0; r < img.height; ++r) {
        if (!convert_row_rgb24(img, r, row.data())) {
            // Destroying the structures may change errno, so the cause is kept across it.
            int err = errno;
            png_destroy_write_struct(&png, &info);
            errno = err;
            return false;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // libpng leaves bytes in the stream's buffer; without the flush a full disk would go unnoticed
    // here, and standard output is not closed afterwards.
    return fflush(out) == 0;
}

// --- JPEG ---

struct JpegError {
    // Must stay the first member: jpeg_error_exit gets a pointer to it and casts that to the whole
    // struct.
    jpeg_error_mgr mgr;
    jmp_buf env;
};

// Replaces libjpeg's default handler, which would end the process.
void jpeg_error_exit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->env, 1);
}

inline uint8_t clamp255(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Stretches video range luma to the full range JPEG uses: 16 gives 0, 126 gives 128, and values
// above 235 are clamped to 255.
inline uint8_t full_luma(int y)
{
    return clamp255(((y - 16) * 4769) >> 12);
}

// Same for chroma, whose video range ends at 240: 224 * 4663 >> 12 = 255.
inline uint8_t full_chroma(int c)
{
    return clamp255(((c - 16) * 4663) >> 12);
}

// Fills one row of the raw block: L luma and L/2 bytes each of Cb and Cr.
void raw_row(const image_desc& img, uint32_t r, size_t L, uint8_t* y, uint8_t* cb, uint8_t* cr)
{
    const uint32_t w = img.width, pairs = w / 2;
    const uint8_t* line = img.data + size_t{img.bytesperline} * r;
    const bool yuyv = img.pixelformat == PIX_FMT_YUYV;
    // Without a pixel pair there is no chroma to read, and the fills below would reach for element
    // -1. Neutral 128 is used instead.
    if (pairs == 0) {
        memset(cb, 128, L / 2);
        memset(cr, 128, L / 2);
        memset(y, (!yuyv && w == 1) ? full_luma(line[0]) : 128, L);
        return;
    }
    const uint8_t* chroma = yuyv ? line + 1 : img.data + img.sizeimage / 2 + size_t{img.bytesperline} * r;
    const size_t ystep = yuyv ? 2 : 1, cstep = yuyv ? 4 : 2, croff = yuyv ? 2 : 1;
    for (uint32_t x = 0; x < w; ++x)
        y[x] = full_luma(line[x * ystep]);
    // Padding repeats the last pixel, so no artificial edge enters the final block. With w = 20
    // and L = 32, y[20] to y[31] copy y[19], and cb[10] to cb[15] copy cb[9].
    std::fill(y + w, y + L, y[w - 1]);
    for (uint32_t i = 0; i < pairs; ++i) {
        cb[i] = full_chroma(chroma[i * cstep]);
        cr[i] = full_chroma(chroma[i * cstep + croff]);
    }
    std::fill(cb + pairs, cb + L / 2, cb[pairs - 1]);
    std::fill(cr + pairs, cr + L / 2, cr[pairs - 1]);
}

bool jpeg_stream(const image_desc& img, FILE* out)
{
    // Only the 4:2:2 formats can be written (as raw YCbCr); others are refused as the RGB
    // conversion refuses them.
    if (!check_convertible(img))
        return false;
    jpeg_compress_struct cinfo;
    JpegError jerr;
    cinfo.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = jpeg_error_exit;
    // Width rounded up to 16, the span of one coding unit with 2×1 sampling: 20 becomes 32.
    const size_t L = (size_t{img.width} + 15) / 16 * 16;
    std::vector<uint8_t> buf;
    errno = 0;
    if (setjmp(jerr.env)) {
        jpeg_destroy_compress(&cinfo);
        if (errno == 0)
            errno = EIO;
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = img.width;
    cinfo.image_height = img.height;
    cinfo.input_components = 3;
    // jpeg_set_defaults needs the input colour space, so it is set before that call. With raw data
    // no colour conversion takes place.
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    // These factors and raw_data_in have to follow the two calls above, which would overwrite
    // them.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 1;
    for (int c = 1; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.raw_data_in = TRUE;
#if JPEG_LIB_VERSION >= 70
    cinfo.do_fancy_downsampling = FALSE;
#endif
    jpeg_set_quality(&cinfo, 85, TRUE);
    cinfo.dct_method = JDCT_IFAST;
    jpeg_start_compress(&cinfo, TRUE);
    // One block: 8 rows of L luma bytes, then 8 rows of L/2 for Cb and for Cr.
    buf.resize(8 * L * 2);
    // For L = 32 the 512 bytes hold luma from 0, Cb from 256 and Cr from 384.
    uint8_t* yplane = buf.data();
    uint8_t* cbplane = yplane + 8 * L;
    uint8_t* crplane = cbplane + 8 * (L / 2);
    JSAMPROW yrows[8], cbrows[8], crrows[8];
    for (int i = 0; i < 8; ++i) {
        yrows[i] = yplane + i * L;
        cbrows[i] = cbplane + i * (L / 2);
        crrows[i] = crplane + i * (L / 2);
    }
    JSAMPARRAY planes[3] = {yrows, cbrows, crrows};
    // libjpeg takes raw data in whole blocks of 8 rows. For height 13 the second block holds rows
    // 8 to 12 and three copies of row 12. Since top is below the height, i = 0 is a real row and i
    // - 1 stays valid.
    for (uint32_t top = 0; top < img.height; top += 8) {
        for (uint32_t i = 0; i < 8; ++i) {
            if (top + i < img.height) {
                raw_row(img, top + i, L, yrows[i], cbrows[i], crrows[i]);
            } else {
                // Rows past the image repeat its last row.
                memcpy(yrows[i], yrows[i - 1], L);
                memcpy(cbrows[i], cbrows[i - 1], L / 2);
                memcpy(crrows[i], crrows[i - 1], L / 2);
            }
        }
        jpeg_write_raw_data(&cinfo, planes, 8);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return fflush(out) == 0;
}

// --- PPM ---

bool ppm_stream(const image_desc& img, FILE* out)
{
    if (!check_convertible(img))
        return false;
    errno = 0;
    if (fprintf(out, "P6\n%u %u\n255\n", img.width, img.height) < 0) {
        if (errno == 0)
            errno = EIO;
        return false;
    }
    std::vector<uint8_t> row(size_t{img.width} * 3);
    for (uint32_t r = 0; r < img.height; ++r) {
        if (!convert_row_rgb24(img, r, row.data()))
            return false;
        // A zero width makes both sides 0, so an empty row counts as written.
        if (fwrite(row.data(), 1, row.size(), out) != row.size()) {
            if (errno == 0)
                errno = EIO;
            return false;
        }
    }
    return fflush(out) == 0;
}

} // namespace

bool write_png(const image_desc& img, FILE* out)
{
    return png_stream(img, out);
}

bool write_png(const image_desc& img, const char* file)
{
    return write_to_file(img, file, png_stream);
}

bool write_jpeg(const image_desc& img, FILE* out)
{
    return jpeg_stream(img, out);
}

bool write_jpeg(const image_desc& img, const char* file)
{
    return write_to_file(img, file, jpeg_stream);
}

bool write_ppm(const image_desc& img, FILE* out)
{
    return ppm_stream(img, out);
}

bool write_ppm(const image_desc& img, const char* file)
{
    return write_to_file(img, file, ppm_stream);
}

} // namespace outsnap
