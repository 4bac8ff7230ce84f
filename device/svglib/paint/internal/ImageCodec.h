// svg::image::ImageCodec: the one adapter over the still-image libraries (libjpeg-turbo,
// libpng, giflib, libwebp, libheif, libavif, libjxl, libraw and the BMP reader of our own).
// make() reads only the header and refuses, before any pixel memory exists, a picture beyond
// svg::ImageLimits. Folder-private. One codec object is used by one thread; it reads the
// caller's bytes in place, which must outlive it. JPEG, PNG and BMP are built in; the other
// formats live in modules (codecs/, ImageCodecModule.h), which this header serves as well: it
// holds nothing a module would have to take from the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace svg::image {

// Encoded formats, numbered as the converter's format table.
enum class Format : int {
    BMP = 0,
    GIF = 1,
    ICO = 2,
    JPEG = 3,
    PNG = 4,
    WBMP = 5,
    WEBP = 6,
    PKM = 7,
    KTX = 8,
    ASTC = 9,
    DNG = 10,
    HEIF = 11,
    AVIF = 12,
    JPEGXL = 13,
};

// Result texts, as the rest of the system prints them. "unimplemented" is also the answer for a
// format whose module this installation lacks or cannot open.
inline constexpr const char* kInvalidInput = "invalid input";
inline constexpr const char* kIncompleteInput = "incomplete input";
inline constexpr const char* kErrorInInput = "error in input";
inline constexpr const char* kUnimplemented = "unimplemented";
inline constexpr const char* kInvalidScale = "requested scale is unsupported";
inline constexpr const char* kTooLarge = "image dimensions exceed the decode limit";

struct ImageInfo {
    Format format = Format::PNG;
    int width = 0; // stored (unrotated) size
    int height = 0;
    bool hasAlpha = false;    // alpha not known to be opaque
    int depth = 8;            // encoded bits per component
    int origin = 1;           // EXIF orientation 1-8
    std::vector<uint8_t> icc; // embedded ICC profile, empty when none
    // Coding-independent code points carried by the picture's colour description (0 when none).
    int cicpPrimaries = 0;
    int cicpTransfer = 0;
    bool hasCicp = false;
};

class ImageCodec {
public:
    virtual ~ImageCodec() = default;

    // The codec of the bytes; null with error set for unknown, broken or oversized data.
    // applyLimits false: the probe, which reports any size without allocating for it.
    static std::unique_ptr<ImageCodec> make(const uint8_t* data, size_t size, std::string& error,
                                            bool applyLimits = true);
    // Only the format from the first bytes; false when it is none of the known ones.
    static bool sniff(const uint8_t* data, size_t size, Format& format);

    const ImageInfo& info() const { return m_oInfo; }
    // The size the codec decodes to for a scale (0 < scale <= 1); the full size where it
    // cannot scale while decoding.
    virtual void scaledSize(float scale, int& width, int& height) const
    {
        (void)scale;
        width = m_oInfo.width;
        height = m_oInfo.height;
    }
    // Bits per component decode() writes: 8 (RGBA8888) or 16 (native RGBA16).
    virtual int outputBits() const { return 8; }
    // Decodes unpremultiplied RGBA at width × height (the full size or a scaledSize result)
    // into rows of `stride` bytes. Opaque pictures get alpha at its maximum.
    virtual bool decode(int width, int height, void* pixels, size_t stride, std::string& error) = 0;
    // Whether decodeBGRA is offered: native 32-bit BGRA straight from the library, for opaque
    // 8-bit pictures, saving a pass over the pixels.
    virtual bool canDecodeBGRA() const { return false; }
    virtual bool decodeBGRA(int width, int height, void* pixels, size_t stride, std::string& error)
    {
        return decode(width, height, pixels, stride, error);
    }

protected:
    ImageCodec(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size) {}

    const uint8_t* m_pData;
    size_t m_nSize;
    ImageInfo m_oInfo;
};

// Per-format makers of the built-in formats; each reads the header, fills the info and returns
// null with error on failure. The caller checks the limits afterwards.
std::unique_ptr<ImageCodec> makeJpegCodec(const uint8_t* data, size_t size, std::string& error);
std::unique_ptr<ImageCodec> makePngCodec(const uint8_t* data, size_t size, std::string& error);
std::unique_ptr<ImageCodec> makeBmpCodec(const uint8_t* data, size_t size, std::string& error);
// The module that decodes format ("image-webp", ...), null for the built-in ones.
const char* codecModuleName(Format format);
// Header-only codecs whose pixels are never decoded here (GIF, ICO, WBMP): decode() fails.
std::unique_ptr<ImageCodec> makeHeaderOnlyCodec(Format format, const uint8_t* data, size_t size, std::string& error);

// EXIF orientation (1-8) of a TIFF-headed EXIF block with or without the "Exif\0\0" prefix;
// 1 when it has none.
int exifOrientation(const uint8_t* data, size_t size);

} // namespace svg::image
