// write_png, write_jpeg, write_ppm: the capture's file formats. Each takes a file name, "-"
// meaning standard output (flushed, left open), or an open stream (flushed, not closed).
#pragma once

#include "outsnap/ImageDesc.h"

#include <cstdio>

namespace outsnap {

// PNG: 8-bit RGB, no interlace, zlib level 1 with Z_RLE, Paeth filter only.
// On failure errno says why (EIO for an encoder error) and false is returned.
bool write_png(const image_desc& img, const char* file);
bool write_png(const image_desc& img, FILE* out);

// JPEG: baseline, quality 85; the 4:2:2 formats go in as raw YCbCr with 2×1 luma sampling.
bool write_jpeg(const image_desc& img, const char* file);
bool write_jpeg(const image_desc& img, FILE* out);

// PPM: raw P6.
bool write_ppm(const image_desc& img, const char* file);
bool write_ppm(const image_desc& img, FILE* out);

} // namespace outsnap
