// svg::image::ExifModule: the table of the module "image-exif" (paint/codecs/ExifOrientation.cpp),
// which reads a picture's EXIF orientation with libexif, so that only a run that decodes a
// picture carrying EXIF data maps the library. Folder-private.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svg::image {

struct ExifModule {
    static constexpr uint32_t kVersion = 1;
    // The orientation tag (1-8) of an EXIF block (with or without its "Exif\0\0" prefix); 1
    // when it has none or cannot be read.
    int (*orientation)(const uint8_t* data, size_t size);
};

} // namespace svg::image
