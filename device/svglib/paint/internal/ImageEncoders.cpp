/*
 * Compresses native BGRA rows into a JPEG or PNG stream on a file that the caller opened and still
 * has to close. Both encoders check their arguments, set up a library object and feed it one row
 * at a time from the top, reporting plain success or failure. Library errors come back as a
 * longjmp, so anything that needs releasing must already exist when setjmp is called. After a
 * failure the file may hold part of a picture.
 */
#include "device/svglib/paint/internal/ImageEncoders.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

namespace svg::image {

namespace {

// pub has to stay the first member: libjpeg hands back only a pointer to it, and jpegErrorExit
// casts that pointer to the whole struct to reach jump.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg does not expect error_exit to return. The jump lands in encodeJpeg, which destroys the
// compressor and returns false.
void jpegErrorExit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void jpegSilent(j_common_ptr, int) {}

void pngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// The row buffer and the struct live outside the setjmp frame.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> row;
    ~PngWriter()
    {
        // Also runs when png_create_info_struct failed; info is still null then and only the write
        // struct is released.
        if (png)
            png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

bool writePng(PngWriter& w, FILE* out, const uint8_t* bgra, int width, int height, size_t stride, bool alpha)
{
    // An error in a png call below resumes here with a nonzero value. Keep locals with destructors
    // out of this function, since the longjmp would skip them.
    if (setjmp(png_jmpbuf(w.png)))
        return false;
    png_init_io(w.png, out);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(w.png, 6);
    png_write_info(w.png, w.info);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = bgra + stride * size_t(y);
        uint8_t* dst = w.row.data();
        for (int x = 0; x < width; ++x, src += 4, dst += channels) {
            const unsigned a = src[3];
            if (!alpha) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            } else if (a == 0) {
                // No colour can be recovered at zero alpha, and the division below needs a nonzero
                // divisor.
                dst[0] = dst[1] = dst[2] = dst[3] = 0;
            } else {
                // Undoes the premultiplication, rounded to nearest: 64 at alpha 128 gives (16320 +
                // 64) / 128 = 128. The min catches a colour above its alpha, such as 120 at alpha
                // 100, which would come to 306.
                dst[0] = static_cast<uint8_t>(std::min(255u, (src[2] * 255u + a / 2) / a));
                dst[1] = static_cast<uint8_t>(std::min(255u, (src[1] * 255u + a / 2) / a));
                dst[2] = static_cast<uint8_t>(std::min(255u, (src[0] * 255u + a / 2) / a));
                dst[3] = static_cast<uint8_t>(a);
            }
        }
        png_write_row(w.png, w.row.data());
    }
    png_write_end(w.png, nullptr);
    return true;
}

} // namespace

bool encodeJpeg(FILE* out, const uint8_t* bgra, int width, int height, size_t stride, int quality)
{
    // 65500 is libjpeg's own largest dimension.
    if (!out || !bgra || width <= 0 || height <= 0 || width > 65500 || height > 65500)
        return false;
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.emit_message = jpegSilent;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    // The fourth byte is ignored, so premultiplied pixels come out as if laid over black.
    cinfo.in_color_space = JCS_EXT_BGRX;
    // Takes its choices from in_color_space, so that is set first; it also resets the sampling
    // factors, so those are set afterwards.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // 4:2:0: luma at full resolution, both chroma planes halved both ways.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bgra + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool encodePng(FILE* out, const uint8_t* bgra, int width, int height, size_t stride, bool alpha)
{
    if (!out || !bgra || width <= 0 || height <= 0)
        return false;
    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!w.png)
        return false;
    w.info = png_create_info_struct(w.png);
    if (!w.info)
        return false;
    w.row.resize(size_t(width) * 4);
    return writePng(w, out, bgra, width, height, stride, alpha);
}

} // namespace svg::image
