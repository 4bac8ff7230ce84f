/*
 * Turns one row of a 4:2:2 image into RGB. convert_row_rgb24 checks the image on each call,
 * reduces both layouts to pointers and step widths, and runs one loop over pixel pairs for either.
 */
#include "outsnap/Convert.h"

#include <cerrno>
#include <cstdio>

namespace outsnap {

namespace {

inline uint8_t clamp255(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline void yuv_to_rgb(int y, int cb, int cr, uint8_t* px)
{
    // Fixed point with 4096 as one; the constants hold the offsets and rounding. For cb = cr =
    // 128, y = 16 gives 2001 >> 12 = 0 and y = 235 gives 255.
    px[0] = clamp255((4769 * y + 6537 * cr - 911039) >> 12);
    px[1] = clamp255((4769 * y - 1605 * cb - 3330 * cr + 557364) >> 12);
    px[2] = clamp255((4769 * y + 8263 * cb - 1131872) >> 12);
}

} // namespace

bool check_convertible(const image_desc& img)
{
    // Must come first: image_fits_buffer accepts unknown formats.
    if (!known_format(img)) {
        fprintf(stderr, "attempted to convert unknown pixel format to RGB24\n");
        errno = EINVAL;
        return false;
    }
    if (!image_fits_buffer(img)) {
        fprintf(stderr, "video format does not fit its buffer\n");
        errno = EINVAL;
        return false;
    }
    return true;
}

bool convert_row_rgb24(const image_desc& img, uint32_t row, uint8_t* out)
{
    if (!check_convertible(img))
        return false;
    if (row >= img.height) {
        errno = EINVAL;
        return false;
    }
    // Widened to size_t so the product is not cut to 32 bits.
    const size_t line = size_t{img.bytesperline} * row;
    const uint32_t pairs = img.width / 2;
    const uint8_t* y;    // luma of pixel x at y[x * ystep]
    const uint8_t* c;    // Cb of pair i at c[i * cstep], its Cr croff bytes later
    size_t ystep, cstep, croff;
    if (img.pixelformat == PIX_FMT_YUYV) {
        y = img.data + line;
        c = img.data + line + 1;
        ystep = 2;
        cstep = 4;
        croff = 2;
    } else {
        y = img.data + line;
        c = img.data + img.sizeimage / 2 + line;
        ystep = 1;
        cstep = 2;
        croff = 1;
    }
    for (uint32_t i = 0; i < pairs; ++i) {
        int cb = c[i * cstep], cr = c[i * cstep + croff];
        int cb1 = cb, cr1 = cr;
        // The second pixel takes the mean of this pair's chroma and the next one's: 100 and 110
        // give 105. The last pair has no neighbour and keeps its own.
        if (i + 1 < pairs) {
            cb1 = (cb + c[(i + 1) * cstep]) / 2;
            cr1 = (cr + c[(i + 1) * cstep + croff]) / 2;
        }
        yuv_to_rgb(y[2 * i * ystep], cb, cr, out + 6 * i);
        yuv_to_rgb(y[(2 * i + 1) * ystep], cb1, cr1, out + 6 * i + 3);
    }
    return true;
}

} // namespace outsnap
