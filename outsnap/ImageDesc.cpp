#include "outsnap/ImageDesc.h"

namespace outsnap {

bool known_format(const image_desc& img)
{
    return img.pixelformat == PIX_FMT_YUYV || img.pixelformat == PIX_FMT_Y8C8;
}

bool image_fits_buffer(const image_desc& img)
{
    if (img.pixelformat != PIX_FMT_YUYV && img.pixelformat != PIX_FMT_Y8C8)
        return true;
    // At least one line must fit, also for an empty image: it bounds the width the writers
    // allocate rows for.
    uint64_t bpl = img.bytesperline;
    if (bpl == 0)
        return false;
    uint64_t luma = bpl * (img.height ? img.height : 1);
    if (luma > img.data_size)
        return false;
    if (img.pixelformat == PIX_FMT_YUYV)
        return bpl >= uint64_t{img.width} * 2;
    // Chroma rows (Cb, Cr per pair: at most `width` bytes) start half the image size on.
    return bpl >= img.width && uint64_t{img.sizeimage / 2} + luma <= img.data_size;
}

} // namespace outsnap
