// The module "image-exif": the EXIF orientation of pictures, read with libexif
// (internal/ExifModule.h).
#include "device/svglib/paint/internal/ExifModule.h"
#include "utils/QOVModule.h"

#include <libexif/exif-data.h>

#include <cstring>
#include <vector>

namespace svg::image {

namespace {

// Returns the stored value from 1 to 8, or 1 (upright) for input that cannot be read.
int orientation(const uint8_t* data, size_t size)
{
    // Eight bytes is the length of a TIFF header; the upper bound keeps the copy small and its
    // size within unsigned.
    if (!data || size < 8 || size > 0xFFFFFF)
        return 1;
    std::vector<uint8_t> block;
    // libexif wants the "Exif\0\0" prefix in front of the TIFF header.
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        block.assign(data, data + size);
    } else {
        block.assign(reinterpret_cast<const uint8_t*>("Exif\0\0"), reinterpret_cast<const uint8_t*>("Exif\0\0") + 6);
        block.insert(block.end(), data, data + size);
    }
    ExifData* exif = exif_data_new();
    if (!exif)
        return 1;
    // Both options must precede the load, which acts on them. Without the specification option the
    // library leaves the tags as stored.
    exif_data_set_option(exif, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif, block.data(), static_cast<unsigned>(block.size()));
    int orientation = 1;
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
        // Byte order matters: the bytes 00 06 are 6 in big-endian data but 1536 in little-endian,
        // which the range check turns into 1.
        const int v = exif_get_short(entry->data, exif_data_get_byte_order(exif));
        if (v >= 1 && v <= 8)
            orientation = v;
    }
    exif_data_unref(exif);
    return orientation;
}

const ExifModule s_table{orientation};

} // namespace

} // namespace svg::image

QOV_MODULE_DEFINE("image-exif", svg::image::ExifModule, svg::image::s_table)
