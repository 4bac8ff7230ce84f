/*
 * Recognises a picture format from its leading bytes and creates the codec that reads it.
 * ImageCodec::make() sniffs first, then picks a built-in codec, one from a loadable module, or a
 * header-only codec that knows a size but refuses to decode. Pixel limits are checked on the
 * header's size before the codec is handed out. The header-only readers rely on length checks made
 * while sniffing, so the two must change together.
 */
#include "device/svglib/paint/internal/ImageCodec.h"

#include "device/svglib/paint/ImageLimits.h"
#include "device/svglib/paint/internal/ExifModule.h"
#include "device/svglib/paint/internal/ImageCodecModule.h"
#include "utils/QOVModule.h"


#include <cstring>

namespace svg::image {

namespace {

bool acceptableForModule(int64_t width, int64_t height, int bytesPerPixel)
{
    return ImageLimits::acceptable(width, height, bytesPerPixel);
}

// What a module codec gets from this side: the EXIF reader and the size limits, so that it need
// not carry its own.
const ImageCodecHost s_host{exifOrientation, acceptableForModule};

// The codec of a format that lives in a module; a module that is missing or broken leaves the
// format unimplemented in this installation (the loader logs why, once).
std::unique_ptr<ImageCodec> makeModuleCodec(Format format, const uint8_t* data, size_t size, std::string& error)
{
    // codecModuleName() returns null for formats without a module; make() comes here only for
    // formats that have one.
    const ImageCodecModule* module = QOVModule::get<ImageCodecModule>(codecModuleName(format));
    if (!module || !module->make) {
        error = kUnimplemented;
        return nullptr;
    }
    return module->make(s_host, data, size, error);
}

bool startsWith(const uint8_t* data, size_t size, const char* magic, size_t length, size_t offset = 0)
{
    // The size test runs first, so memcmp never reads past the data. The length is passed
    // explicitly because some signatures contain zero bytes.
    return size >= offset + length && std::memcmp(data + offset, magic, length) == 0;
}

// The brand of an ISO-BMFF "ftyp" box that names AVIF or HEIF.
bool sniffBmff(const uint8_t* data, size_t size, Format& format)
{
    // 16 bytes cover the box size, "ftyp", the major brand and the minor version, so brand(8)
    // needs no check of its own.
    if (size < 16 || !startsWith(data, size, "ftyp", 4, 4))
        return false;
    size_t boxSize = (size_t(data[0]) << 24) | (size_t(data[1]) << 16) | (size_t(data[2]) << 8) | data[3];
    // A declared size that is too small or runs past the data is not used; the scan then covers at
    // most the first 256 bytes.
    if (boxSize < 16 || boxSize > size)
        boxSize = size < 256 ? size : 256;
    bool avif = false, heif = false;
    auto brand = [&](size_t at) {
        const char* b = reinterpret_cast<const char*>(data + at);
        if (!std::memcmp(b, "avif", 4) || !std::memcmp(b, "avis", 4))
            avif = true;
        else if (!std::memcmp(b, "heic", 4) || !std::memcmp(b, "heix", 4) || !std::memcmp(b, "heim", 4) ||
                 !std::memcmp(b, "heis", 4) || !std::memcmp(b, "hevc", 4) || !std::memcmp(b, "hevx", 4) ||
                 !std::memcmp(b, "mif1", 4) || !std::memcmp(b, "msf1", 4))
            heif = true;
    };
    brand(8);
    if (avif) {
        format = Format::AVIF;
        return true;
    }
    // Compatible brands start at 16, since 12 to 15 hold the minor version. An AVIF brand beats a
    // HEIF one wherever it stands: major "mif1" with compatible "avif" is AVIF.
    for (size_t at = 16; at + 4 <= boxSize; at += 4)
        brand(at);
    if (avif || heif) {
        format = avif ? Format::AVIF : Format::HEIF;
        return true;
    }
    return false;
}

// A WBMP: type 0, fixed header 0, then width and height as multi-byte integers.
bool sniffWbmp(const uint8_t* data, size_t size)
{
    if (size < 4 || data[0] != 0 || data[1] != 0)
        return false;
    size_t at = 2;
    uint64_t dims[2] = {0, 0};
    // Seven bits per byte, most significant first, with the high bit set on all but the last: 0x81
    // 0x00 is 128. Four bytes at most keep each dimension below 2^28.
    for (uint64_t& d : dims) {
        int bytes = 0;
        for (;;) {
            if (at >= size || ++bytes > 4)
                return false;
            const uint8_t b = data[at++];
            d = (d << 7) | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        if (d == 0)
            return false;
    }
    // Two zero bytes are a weak signature, so the data must also hold all the rows: 10 by 3 pixels
    // needs 2 bytes a row, 6 in all. With both sides below 2^28 the product fits 64 bits.
    return size - at >= (dims[0] + 7) / 8 * dims[1];
}

// Carries the size and format that makeHeaderOnlyCodec() fills in; every decode fails as
// unimplemented.
class HeaderOnlyCodec : public ImageCodec {
public:
    HeaderOnlyCodec(const uint8_t* data, size_t size) : ImageCodec(data, size) {}
    ImageInfo& mutableInfo() { return m_oInfo; }
    bool decode(int, int, void*, size_t, std::string& error) override
    {
        error = kUnimplemented;
        return false;
    }
};

} // namespace

bool ImageCodec::sniff(const uint8_t* data, size_t size, Format& format)
{
    if (!data)
        return false;
    // The order matters: WBMP comes last because its two leading zero bytes also begin icons and
    // JPEG XL containers. For icons, 22 bytes are the 6-byte header and one 16-byte directory
    // entry, and the image count must not be zero. When nothing matches, format is left unset.
    if (startsWith(data, size, "\xFF\xD8\xFF", 3))
        format = Format::JPEG;
    else if (startsWith(data, size, "\x89PNG\r\n\x1A\n", 8))
        format = Format::PNG;
    else if (startsWith(data, size, "GIF87a", 6) || startsWith(data, size, "GIF89a", 6))
        format = Format::GIF;
    else if (startsWith(data, size, "BM", 2) && size >= 26)
        format = Format::BMP;
    else if (startsWith(data, size, "RIFF", 4) && startsWith(data, size, "WEBP", 4, 8))
        format = Format::WEBP;
    else if (startsWith(data, size, "\xFF\x0A", 2) ||
             startsWith(data, size, "\x00\x00\x00\x0CJXL \x0D\x0A\x87\x0A", 12))
        format = Format::JPEGXL;
    else if (sniffBmff(data, size, format))
        return true;
    else if (startsWith(data, size, "II*\0", 4) || startsWith(data, size, "MM\0*", 4))
        format = Format::DNG; // only DNG among TIFF files; the codec checks
    else if ((startsWith(data, size, "\0\0\1\0", 4) || startsWith(data, size, "\0\0\2\0", 4)) && size >= 22 &&
             (data[4] | data[5]) != 0)
        format = Format::ICO;
    else if (startsWith(data, size, "PKM ", 4))
        format = Format::PKM;
    else if (startsWith(data, size, "\xABKTX 11\xBB\r\n\x1A\n", 12))
        format = Format::KTX;
    else if (startsWith(data, size, "\x13\xAB\xA1\x5C", 4))
        format = Format::ASTC;
    else if (sniffWbmp(data, size))
        format = Format::WBMP;
    else
        return false;
    return true;
}

std::unique_ptr<ImageCodec> ImageCodec::make(const uint8_t* data, size_t size, std::string& error, bool applyLimits)
{
    Format format;
    if (!sniff(data, size, format)) {
        // Only empty input counts as incomplete here; a signature cut short is reported as
        // invalid.
        error = size == 0 ? kIncompleteInput : kInvalidInput;
        return nullptr;
    }
    std::unique_ptr<ImageCodec> codec;
    switch (format) {
    case Format::JPEG:
        codec = makeJpegCodec(data, size, error);
        break;
    case Format::PNG:
        codec = makePngCodec(data, size, error);
        break;
    case Format::WEBP:
    case Format::HEIF:
    case Format::AVIF:
    case Format::JPEGXL:
    case Format::DNG:
        codec = makeModuleCodec(format, data, size, error);
        break;
    case Format::BMP:
        codec = makeBmpCodec(data, size, error);
        break;
    // GIF, ICO, WBMP, PKM, KTX and ASTC end up here.
    default:
        codec = makeHeaderOnlyCodec(format, data, size, error);
        break;
    }
    if (!codec)
        return nullptr;
    const ImageInfo& info = codec->info();
    // Header first: nothing past this point may allocate for a picture the limits refuse.
    if (applyLimits && !ImageLimits::acceptable(info.width, info.height)) {
        error = kTooLarge;
        return nullptr;
    }
    return codec;
}

// A format that make() sends to makeModuleCodec() needs a name here, or the lookup is made with
// null.
const char* codecModuleName(Format format)
{
    switch (format) {
    case Format::WEBP:
        return "image-webp";
    case Format::HEIF:
        return "image-heif";
    case Format::AVIF:
        return "image-avif";
    case Format::JPEGXL:
        return "image-jxl";
    case Format::DNG:
        return "image-raw";
    default:
        return nullptr;
    }
}

std::unique_ptr<ImageCodec> makeHeaderOnlyCodec(Format format, const uint8_t* data, size_t size, std::string& error)
{
    // The data must already have passed sniff() for this format: the icon and WBMP branches below
    // read without checking the size again.
    auto codec = std::make_unique<HeaderOnlyCodec>(data, size);
    ImageInfo& info = codec->mutableInfo();
    info.format = format;
    info.hasAlpha = true;
    switch (format) {
    case Format::GIF:
        // 13 bytes are the 6-byte signature and the 7-byte screen descriptor. Width and height are
        // little-endian: 0x40 0x01 is 64 + 256 = 320.
        if (size < 13) {
            error = kIncompleteInput;
            return nullptr;
        }
        info.width = data[6] | (data[7] << 8);
        info.height = data[8] | (data[9] << 8);
        break;
    case Format::ICO:
        // The size comes from the first directory entry alone, where a byte of 0 stands for 256.
        info.width = data[6] ? data[6] : 256;
        info.height = data[7] ? data[7] : 256;
        break;
    case Format::WBMP: {
        // sniffWbmp() has walked these same bytes and found both integers complete, so the loop
        // ends inside the data.
        size_t at = 2;
        int* dims[2] = {&info.width, &info.height};
        for (int* d : dims) {
            uint32_t v = 0;
            uint8_t b;
            do {
                b = data[at++];
                v = (v << 7) | (b & 0x7F);
            } while (b & 0x80);
            *d = v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(v);
        }
        info.hasAlpha = false;
        break;
    }
    default:
        // PKM, KTX, ASTC: recognised to be refused; their sizes do not matter.
        info.width = info.height = 1;
        break;
    }
    // Catches a GIF with a zero side; the other branches always give positive sizes.
    if (info.width <= 0 || info.height <= 0) {
        error = kInvalidInput;
        return nullptr;
    }
    return codec;
}

int exifOrientation(const uint8_t* data, size_t size)
{
    // Blocks that are null, shorter than 8 bytes or longer than 0xFFFFFF count as having no
    // orientation, and the module is not loaded for them.
    if (!data || size < 8 || size > 0xFFFFFF)
        return 1;
    // libexif joins the process with the first picture that carries EXIF data; without its
    // module the picture keeps its stored orientation.
    const ExifModule* exif = QOVModule::get<ExifModule>("image-exif");
    return exif ? exif->orientation(data, size) : 1;
}

} // namespace svg::image
