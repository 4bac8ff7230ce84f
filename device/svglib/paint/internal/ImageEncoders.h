// The encoders of the image file converter: JPEG through libjpeg-turbo (4:2:0, no metadata)
// and PNG through libpng (all row filters, zlib level 6, no chunks beyond the pixels), writing
// native 32-bit BGRA rows (premultiplied when they carry alpha) to an open file. Folder-private;
// pure functions of their arguments, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace svg::image {

bool encodeJpeg(FILE* out, const uint8_t* bgra, int width, int height, size_t stride, int quality);
// alpha false writes RGB; true unpremultiplies into RGBA.
bool encodePng(FILE* out, const uint8_t* bgra, int width, int height, size_t stride, bool alpha);

} // namespace svg::image
