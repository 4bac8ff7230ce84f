// VideoParams: the decoding parameters of one video stream or still picture (sizes, aspect,
// rotation, colour description, interlacing and picture-buffer depths) as the video surfaces
// receive them; svg::VideoStreamInfo carries them for a stream. Value type; copies are
// independent.
#pragma once

#include <cstdint>

namespace svg {

struct VideoParams {
    uint32_t width = 0;       // displayed picture size in pixels
    uint32_t height = 0;
    uint32_t codedWidth = 0;  // decoder picture buffer size
    uint32_t codedHeight = 0;
    int32_t sarNum = 0;       // sample aspect ratio; used only when both are positive
    int32_t sarDen = 0;
    int32_t rotation = 0;     // clockwise degrees to apply when showing
    // Pixel layout (the colour encodings of svg::VideoColorsEncoding): 5 packed colour,
    // 6 packed colour with alpha, 8 another layout with alpha.
    uint8_t colorsEncoding = 0;
    // Low six bits: bits per component; 0x40: full range. 0x40 alone marks linear half-float
    // content, 0x48 8-bit content.
    uint8_t bitDepth = 8;
    uint8_t colorPrimaries = 1; // ITU-T H.273 codes
    uint8_t transferCharacteristics = 1;
    uint8_t matrixCoefficients = 1;
    uint8_t interlaced = 0;    // coded as fields: pacing counts the field rate
    uint8_t fieldRate = 0;     // deinterlaced output at one picture per field
    int8_t reorderDepth = -1;  // frames held back for reordering; -1: unknown
    int8_t refFrames = -1;     // reference frames needed; -1: unknown
};

} // namespace svg
