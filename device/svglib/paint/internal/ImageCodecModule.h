// svg::image::ImageCodecModule: the table an image codec module (codecs/, one per library)
// hands the engine, and svg::image::ImageCodecHost, what the engine lends the module in return.
// Folder-private; shared by the engine and the module files, which are built from one tree.
#pragma once

#include "device/svglib/paint/internal/ImageCodec.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace svg::image {

// Engine services a codec calls; the module links none of the engine's code.
struct ImageCodecHost {
    // exifOrientation of ImageCodec.h.
    int (*exifOrientation)(const uint8_t* data, size_t size);
    // svg::ImageLimits::acceptable.
    bool (*acceptable)(int64_t width, int64_t height, int bytesPerPixel);
};

struct ImageCodecModule {
    static constexpr uint32_t kVersion = 1;

    // The codec of the bytes, the format's maker as ImageCodec.h describes it; the host outlives
    // every codec. Codecs are destroyed through their virtual destructor, in the module's code.
    std::unique_ptr<ImageCodec> (*make)(const ImageCodecHost& host, const uint8_t* data, size_t size,
                                        std::string& error);
};

} // namespace svg::image
