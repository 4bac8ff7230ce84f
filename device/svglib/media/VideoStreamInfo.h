// svg::VideoStreamInfo: the description of one video stream (svg::StreamInfo with the decoding
// parameters of svg::VideoParams, progressive flag and HDR light levels) and its colour text.
// Shared and changed as svg::StreamInfo says; copies own their mastering record.
#pragma once

#include "device/svglib/media/StreamInfo.h"
#include "device/svglib/media/VideoParams.h"

#include <cstdint>
#include <memory>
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

// Mastering display colour volume: primaries and white point as CIE 1931 xy, luminances in cd/m².
struct MasteringDisplayInfo {
    float redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0;
    float whiteX = 0, whiteY = 0;
    float maxLuminance = 0, minLuminance = 0;
};

class VideoStreamInfo : public StreamInfo, public VideoParams {
public:
    // Bit 0x40 of the bit-depth byte marks full range; the low six bits are the depth.
    static constexpr uint8_t kFullRange = 0x40;
    // Bits of `flags`.
    static constexpr uint32_t kProgressive = 1;
    static constexpr uint32_t kColorFromBitstream = 2; // merge keeps this colour description

    explicit VideoStreamInfo(QOVCodecType codec = QOV_CODEC_UNKNOWN);
    VideoStreamInfo(const VideoStreamInfo& other);
    VideoStreamInfo& operator=(const VideoStreamInfo& other);
    ~VideoStreamInfo() override;

    // The base text, then ", WxH ", the aspect mark, the colour description, the rate, the
    // H.264 profile and level from the parameter sets, reorder and reference depths, rotation
    // and the progressive mark.
    std::string getDescription() const override;
    // The base merge; then sizes, aspect, the turn, depths, flags, the colour description (unless this one
    // came from the bitstream), the mastering record and light levels this one lacks.
    void merge(const StreamInfo& other) override;
    // Same codec and rate rule as the base, same coded size, colour encoding, depth and
    // interlacing, and no more reorder or reference frames than the other needs.
    bool isCompatible(const StreamInfo& other) const override;
    void getAspectRatio(uint32_t& width, uint32_t& height) const override;

    // Sets the colour description; codes 0 and 2 (unspecified) become the defaults of the
    // depth (BT.2020 from 9 bits up, else BT.709); RGB-like encodings get the identity matrix
    // and, when the matrix was unspecified, full range. `fromBitstream` sets or clears
    // kColorFromBitstream.
    void setColorSpace(uint8_t encoding, uint8_t bitDepth, uint8_t primaries, uint8_t transfer, uint8_t matrix,
                       bool fromBitstream);
    // "4:2:0 10 HDR (PQ)", "RGB sRGB", ... for logs.
    std::string getColorFormatDescription() const;

    uint32_t flags = 0;
    std::unique_ptr<MasteringDisplayInfo> mastering; // null: none
    float maxCLL = 0;  // cd/m²; 0: unknown
    float maxFALL = 0; // cd/m²; 0: unknown
};

} // namespace svg
