// image_desc: one captured video buffer (a private copy) with the output format that describes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace outsnap {

// Packed 4:2:2, per two pixels the bytes Y0, Cb, Y1, Cr.
constexpr uint32_t PIX_FMT_YUYV = 0x56595559;
// Semi-planar 4:2:2: a luma plane, then at half the image size an interleaved Cb, Cr plane.
constexpr uint32_t PIX_FMT_Y8C8 = 0x38433859;

struct image_desc {
    const uint8_t* data = nullptr;  // not owned
    size_t data_size = 0;           // bytes readable at data
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesperline = 0;
    uint32_t sizeimage = 0;
    uint32_t pixelformat = 0;
};

// One of the two 4:2:2 formats.
bool known_format(const image_desc& img);

// True when every byte the conversions read for this format lies inside data_size: the device's
// format is outside input and a shadow buffer shorter than it describes would be over-read.
// Formats other than the two 4:2:2 ones always fit (nothing reads them); a zero line length
// never does.
bool image_fits_buffer(const image_desc& img);

} // namespace outsnap
