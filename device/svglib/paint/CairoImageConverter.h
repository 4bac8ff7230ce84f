// CairoImageConverter: the file format converter of the disk cache. Before a downloaded
// picture is cached it is kept, given its real content type, or replaced in place by a PNG or
// JPEG that fits the configured limits (scaled while decoding where the codec can, EXIF
// orientation applied, Mitchell resampling into a Cairo/pixman image). Stateless apart from its
// limits; convert() runs on the cache's download threads, for different files at once.
#pragma once

#include "device/resac/cache/FileFormatConverter.h"

#include <cstdint>



class CairoImageConverter : public FileFormatConverter {
public:
    // Neither output side may exceed maxSide; width × height may not exceed maxPixels.
    CairoImageConverter(int maxSide, int maxPixels);
    ~CairoImageConverter() override;

    bool convert(ContentType& type, int64_t& size, const std::string& path, const URI& uri,
                 const APRPool& pool) override;

    // The output size for an oriented size within the limits: the pixel limit first (scaled,
    // rounded, and rounded down when rounding overshoots), then the side limit on the longer
    // side; never 0. portrait: the longer side is the height.
    static void outputSize(int orientedWidth, int orientedHeight, bool portrait, int maxSide, int64_t maxPixels,
                           int& width, int& height);
    // (5 - ln(max side)) × 2 + 95 truncated, within [85, 95].
    static int jpegQuality(int width, int height);

    int maxSide() const { return m_nMaxSide; }
    int maxPixels() const { return m_nMaxPixels; }

private:
    int m_nMaxSide;
    int m_nMaxPixels;
};


