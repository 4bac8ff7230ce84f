// PNGPicture: a PNG file read back as 8-bit RGBA rows with its size and colour type, for the
// preview tests. Tests only.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace telvoratest {

struct Picture {
    int width = 0, height = 0, colorType = -1, bitDepth = 0;
    std::vector<std::vector<uint8_t>> rows;
};

// An empty picture when the file is missing or no PNG.
inline Picture readPNG(const std::string& path)
{
    Picture p;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return p;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.colorType = (image.format & PNG_FORMAT_FLAG_ALPHA) ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    p.bitDepth = (image.format & PNG_FORMAT_FLAG_LINEAR) ? 16 : 8;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> all(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, all.data(), 0, nullptr))
        return Picture{};
    for (int y = 0; y < p.height; ++y)
        p.rows.emplace_back(all.begin() + static_cast<long>(y) * p.width * 4,
                            all.begin() + static_cast<long>(y + 1) * p.width * 4);
    return p;
}

} // namespace telvoratest
