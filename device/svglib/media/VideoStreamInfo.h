// svg::VideoStreamInfo: the colour fields of a video stream description (encoding, bit depth
// and range, H.273 codes) and their log text. Value type; any thread. The demuxers fill it.
#pragma once

#include <cstdint>
#include <string>

namespace svg {

// Colour encoding of decoded pictures.
enum VideoColorsEncoding : uint8_t {
    VCE_420 = 0,
    VCE_422 = 1,
    VCE_422V = 2,
    VCE_444 = 3,
    VCE_411 = 4,
    VCE_RGB = 5,
    VCE_RGBA = 6,
    VCE_MONO = 7,
    VCE_MONOA = 8,
    VCE_CMYK = 9,
    VCE_YCCK = 10,
};

struct VideoStreamInfo {
    // Bit 0x40 of the bit-depth byte marks full range; the low six bits are the depth.
    static constexpr uint8_t kFullRange = 0x40;

    uint8_t colorsEncoding = VCE_420;
    uint8_t bitsAndRange = 8;
    uint8_t colorPrimaries = 2; // H.273 codes; 2 is "unspecified"
    uint8_t transferCharacteristics = 2;
    uint8_t matrixCoefficients = 2;

    // Sets every colour field at once.
    void setColorSpace(uint8_t encoding, uint8_t bitsAndRange, uint8_t primaries, uint8_t transfer, uint8_t matrix);
    // "4:2:0 10 HDR (PQ)", "RGB sRGB", ... for logs.
    std::string getColorFormatDescription() const;
};

} // namespace svg
