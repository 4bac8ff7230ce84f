/*
 * Checks a screenshot request, picks its colour tagging and encodes the rows as PNG or JPEG in
 * memory. encodeScreenshot describes the frame in a Source, which encodePng or encodeJpeg hands to
 * a row loop. Both libraries report errors by a long jump, so each row loop sits in a function
 * with the setjmp, while its caller owns the buffers and library state and releases them after
 * success or failure. Frame size and row length are checked before an encoder runs, because the
 * row loops do no bounds checks.
 */
#include "device/svglib/paint/ScreenshotEncoder.h"

#include "device/svglib/paint/internal/IccProfile.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace svg {

namespace {

const char* const kErrFormat = "encoding format not supported for screenshot";
const char* const kErrNoPixels = "could not take read pixels for screenshot";
const char* const kErrDepth = "color depth not supported for screenshot";
const char* const kErrPrimaries = "Unsupported color primaries";
const char* const kErrJpeg = "JPEG Encoding failed for screenshot";
const char* const kErrPng = "PNG Encoding failed for screenshot";
const char* const kErrEmpty = "empty encoded stream";

// Largest side either encoder accepts; larger frames fail as an encoding failure.
const int kMaxScreenshotSide = 65500;

// Chosen in encodeScreenshot from surface type and depth. JPEG meets only Native32 and Alpha8,
// since it is refused at depths other than 8.
enum class Layout { Native32, Packed1010102, HalfFloat, Alpha8 };

// Borrows the caller's pixels for one encode; nothing here frees or writes them.
struct Source {
    const uint8_t* pixels;
    unsigned long rowBytes;
    int width;
    int height;
    Layout layout;
    bool premultiplied; // colour pixels above 8 bits of an ARGB frame
    bool withAlpha;     // whether the encoded image keeps an alpha channel
};

unsigned bytesPerPixel(Layout l)
{
    switch (l) {
    case Layout::Alpha8:
        return 1;
    case Layout::HalfFloat:
        return 8;
    default:
        return 4;
    }
}

// Expands an IEEE half-precision value. For normal numbers the implicit leading one is put back,
// giving an integer from 1024 to 2047 that is scaled by 2^(exp - 25): 0x3C00 has exponent 15 and
// mantissa 0, so 1024 * 2^-10 = 1.
float halfToFloat(uint16_t h)
{
    uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1f, mant = h & 0x3ff;
    float v;
    // Zero and subnormals have no implicit one and a fixed scale, so 0x0001 becomes 2^-24.
    if (exp == 0)
        v = std::ldexp(static_cast<float>(mant), -24);
    else if (exp == 31)
        v = mant ? NAN : INFINITY;
    else
        v = std::ldexp(static_cast<float>(mant | 0x400), static_cast<int>(exp) - 25);
    return sign ? -v : v;
}

uint16_t toU16(float v)
{
    if (!(v > 0.0f)) // also NaN
        return 0;
    if (v >= 1.0f)
        return 65535;
    return static_cast<uint16_t>(std::lround(v * 65535.0f));
}

// One row as 16-bit big-endian samples: RGB or RGBA, unpremultiplied.
void wideRow(const Source& s, const uint8_t* row, uint8_t* out)
{
    const int channels = s.withAlpha ? 4 : 3;
    for (int x = 0; x < s.width; ++x) {
        float c[4];
        if (s.layout == Layout::Packed1010102) {
            uint32_t w;
            // memcpy reads the word without asking for an aligned row.
            std::memcpy(&w, row + 4 * x, 4);
            // Blue is in the low ten bits and alpha in the top two: 0xFFF00000 gives red 1, green
            // 0, blue 0, alpha 1.
            c[2] = (w & 0x3ff) / 1023.0f;
            c[1] = ((w >> 10) & 0x3ff) / 1023.0f;
            c[0] = ((w >> 20) & 0x3ff) / 1023.0f;
            c[3] = (w >> 30) / 3.0f;
        } else {
            for (int i = 0; i < 4; ++i) {
                uint16_t h;
                std::memcpy(&h, row + 8 * x + 2 * i, 2);
                c[i] = halfToFloat(h);
            }
        }
        // Alpha 0 is skipped to avoid dividing by zero, and alpha 1 because nothing would change.
        // A premultiplied 0.25 at alpha 0.5 becomes 0.5.
        if (s.premultiplied && s.withAlpha && c[3] > 0.0f && c[3] < 1.0f)
            for (int i = 0; i < 3; ++i)
                c[i] /= c[3];
        for (int i = 0; i < channels; ++i) {
            uint16_t v = toU16(c[i]);
            // PNG wants the high byte first, so 0x8001 is written as 0x80, 0x01 on any host.
            out[2 * (channels * x + i)] = static_cast<uint8_t>(v >> 8);
            out[2 * (channels * x + i) + 1] = static_cast<uint8_t>(v);
        }
    }
}

// ---- PNG ----

struct PngSink {
    std::vector<uint8_t> bytes;
};

void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->bytes.insert(sink->bytes.end(), data, data + length);
}

void pngFlush(png_structp) {}
void pngWarning(png_structp, png_const_charp) {}
// libpng requires that its error handler does not return, hence the jump back to the setjmp in
// pngEncodeRows.
void pngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Runs under libpng's error jump: holds no object with a destructor of its own.
bool pngEncodeRows(png_structp png, png_infop info, const Source& s, int bitDepth, int colorType, uint8_t* rowBuf,
                   const std::vector<uint8_t>* icc, bool srgb)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, s.width, s.height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(png, 6);
    // At most one of the two taggings is set by encodeScreenshot, and neither for alpha-only
    // frames.
    if (icc && !icc->empty())
        png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, icc->data(), static_cast<png_uint_32>(icc->size()));
    else if (srgb)
        png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* row = s.pixels + static_cast<size_t>(y) * s.rowBytes;
        switch (s.layout) {
        case Layout::Alpha8:
            // Alpha-only frames become black pixels with the frame's byte as alpha: 0x80 is
            // written as the pair 0, 0x80.
            for (int x = 0; x < s.width; ++x) {
                rowBuf[2 * x] = 0;
                rowBuf[2 * x + 1] = row[x];
            }
            break;
        case Layout::Native32:
            for (int x = 0; x < s.width; ++x) {
                uint32_t p;
                std::memcpy(&p, row + 4 * x, 4);
                // Takes red, green and blue out of the word and drops the top byte: 0xFF102030
                // yields 0x10, 0x20, 0x30.
                rowBuf[3 * x] = static_cast<uint8_t>(p >> 16);
                rowBuf[3 * x + 1] = static_cast<uint8_t>(p >> 8);
                rowBuf[3 * x + 2] = static_cast<uint8_t>(p);
            }
            break;
        default:
            wideRow(s, row, rowBuf);
            break;
        }
        png_write_row(png, rowBuf);
    }
    png_write_end(png, info);
    return true;
}

bool encodePng(const Source& s, const std::vector<uint8_t>& icc, bool srgb, std::vector<uint8_t>& out)
{
    int bitDepth = 8, colorType, channels;
    size_t sampleBytes = 1;
    if (s.layout == Layout::Alpha8) {
        colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
        channels = 2;
    } else if (s.layout == Layout::Native32) {
        colorType = PNG_COLOR_TYPE_RGB;
        channels = 3;
    } else {
        bitDepth = 16;
        sampleBytes = 2;
        colorType = s.withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        channels = s.withAlpha ? 4 : 3;
    }
    // The row buffer and the sink live here rather than in pngEncodeRows, since a long jump there
    // would skip their destructors. A 16-bit RGBA row of 100 pixels needs 100 * 4 * 2 = 800 bytes.
    std::vector<uint8_t> rowBuf(static_cast<size_t>(s.width) * channels * sampleBytes);
    PngSink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (info) {
        png_set_write_fn(png, &sink, pngWrite, pngFlush);
        ok = pngEncodeRows(png, info, s, bitDepth, colorType, rowBuf.data(), &icc, srgb);
    }
    // Runs after success and failure alike; the info pointer is passed only if its creation
    // worked.
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (ok)
        out = std::move(sink.bytes);
    return ok;
}

// ---- JPEG ----

struct JpegError {
    // Has to stay the first member: jpegErrorExit receives a pointer to it and casts that back to
    // the whole JpegError.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg's default handler would end the process; this one returns control to jpegEncodeRows,
// which then reports false.
void jpegErrorExit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Keeps library messages off stderr, where the default handler prints them.
void jpegOutputMessage(j_common_ptr) {}

// Runs under the error jump: holds no object with a destructor of its own.
bool jpegEncodeRows(jpeg_compress_struct* cinfo, JpegError* err, const Source& s, int quality,
                    const std::vector<uint8_t>* icc, unsigned char** mem, unsigned long* memSize)
{
    // Set before jpeg_create_compress, because that call can already raise an error.
    if (setjmp(err->jump))
        return false;
    jpeg_create_compress(cinfo);
    // mem comes in null, so libjpeg allocates the output buffer itself and encodeJpeg frees it.
    jpeg_mem_dest(cinfo, mem, memSize);
    cinfo->image_width = static_cast<JDIMENSION>(s.width);
    cinfo->image_height = static_cast<JDIMENSION>(s.height);
    if (s.layout == Layout::Alpha8) {
        cinfo->input_components = 1;
        cinfo->in_color_space = JCS_GRAYSCALE;
    } else {
        // The frame's native words are B, G, R, X in memory; alpha is ignored.
        cinfo->input_components = 4;
        cinfo->in_color_space = JCS_EXT_BGRX;
    }
    // Derives its defaults from the input colour space, so it must come after that is set, and
    // before the quality and sampling settings it would otherwise overwrite.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    if (cinfo->in_color_space != JCS_GRAYSCALE) {
        cinfo->comp_info[0].h_samp_factor = 2; // 4:2:0
        cinfo->comp_info[0].v_samp_factor = 2;
        cinfo->comp_info[1].h_samp_factor = cinfo->comp_info[1].v_samp_factor = 1;
        cinfo->comp_info[2].h_samp_factor = cinfo->comp_info[2].v_samp_factor = 1;
    }
#if JPEG_LIB_VERSION >= 70
    cinfo->do_fancy_downsampling = FALSE; // the 6.2 ABI always downsamples plainly
#endif
    jpeg_start_compress(cinfo, TRUE);
    // Marker data such as the profile may only go between jpeg_start_compress and the first
    // scanline.
    if (icc && !icc->empty())
        jpeg_write_icc_profile(cinfo, icc->data(), static_cast<unsigned>(icc->size()));
    while (cinfo->next_scanline < cinfo->image_height) {
        // The library only reads the rows it is handed.
        JSAMPROW row = const_cast<JSAMPROW>(s.pixels + static_cast<size_t>(cinfo->next_scanline) * s.rowBytes);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

bool encodeJpeg(const Source& s, int quality, const std::vector<uint8_t>& icc, std::vector<uint8_t>& out)
{
    jpeg_compress_struct cinfo;
    JpegError err;
    // Zeroed so that jpeg_destroy_compress finds no memory manager to release if creation fails
    // early.
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.output_message = jpegOutputMessage;
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    bool ok = jpegEncodeRows(&cinfo, &err, s, quality, &icc, &mem, &memSize);
    jpeg_destroy_compress(&cinfo);
    if (ok && mem)
        out.assign(mem, mem + memSize);
    std::free(mem);
    return ok;
}

} // namespace

// A longest side of 1920 gives (5 - 7.56) * 2 + 95 = 89.88, hence 90. A side of 100 would give 96
// and is cut to 95. The inner max keeps the logarithm defined for zero or negative sizes.
int automaticJpegQuality(int width, int height)
{
    double side = std::max(1, std::max(width, height));
    double q = (5.0 - std::log(side)) * 2.0 + 95.0;
    long r = std::lround(q); // half away from zero
    return static_cast<int>(std::clamp(r, 85L, 95L));
}

bool encodeScreenshot(const ScreenshotFormat& format, const void* pixels, unsigned long rowBytes,
                      std::unique_ptr<unsigned char[]>& out, unsigned long& outLength, std::string& error)
{
    // Outputs are cleared first, so the early returns below only have to set the error text.
    out.reset();
    outLength = 0;
    error.clear();
    const bool png = format.codec == ScreenshotFormat::CodecPNG;
    if (!png && format.codec != ScreenshotFormat::CodecJPEG) {
        error = kErrFormat;
        return false;
    }
    if (!pixels) {
        error = kErrNoPixels;
        return false;
    }
    // Depths below 8 have no pixel layout; they are refused like the other unsupported ones.
    const int bits = format.bitsPerComponent;
    // JPEG passes with 8 bits only, PNG with 8 to 16.
    if (bits != 8 && !(png && bits > 8 && bits <= 16)) {
        error = kErrDepth;
        return false;
    }
    const bool alphaOnly = format.type == ScreenshotFormat::TypeA8;
    std::vector<uint8_t> icc;
    bool srgb = false;
    if (!alphaOnly) {
        // Tested ahead of hasGamut, so plain sRGB frames need neither the gamut lookup nor a
        // profile.
        if (format.transfer == 13 && format.primaries == 1) {
            srgb = true;
        } else if (!internal::hasGamut(format.primaries)) {
            error = kErrPrimaries;
            return false;
        } else {
            const bool linear = format.transfer == 8;
            const bool hdr = format.transfer == 16 || format.transfer == 18;
            if (hdr)
                icc = internal::buildIccProfile(format.primaries, format.transfer, false, true);
            else if (format.primaries != 1 || linear)
                icc = internal::buildIccProfile(format.primaries, format.transfer, linear, false);
            else
                srgb = true; // the sRGB curve over BT.709 is sRGB itself
        }
    }
    Source s;
    s.pixels = static_cast<const uint8_t*>(pixels);
    s.rowBytes = rowBytes;
    s.width = format.width;
    s.height = format.height;
    s.layout = alphaOnly    ? Layout::Alpha8
               : bits == 8  ? Layout::Native32
               : bits <= 10 ? Layout::Packed1010102
                            : Layout::HalfFloat;
    s.premultiplied = format.type == ScreenshotFormat::TypeARGB;
    // False for 8-bit ARGB, which therefore goes out as three-channel RGB.
    s.withAlpha = format.type == ScreenshotFormat::TypeARGB && bits > 8;
    // A frame the row length cannot hold would be read past its end.
    const bool geometry = s.width > 0 && s.height > 0 && s.width <= kMaxScreenshotSide &&
                          s.height <= kMaxScreenshotSide &&
                          rowBytes >= static_cast<unsigned long>(s.width) * bytesPerPixel(s.layout);
    std::vector<uint8_t> bytes;
    if (png) {
        // Bad geometry stops here before libpng is touched and shares the encoder's error text.
        if (!geometry || !encodePng(s, icc, srgb, bytes)) {
            error = kErrPng;
            return false;
        }
    } else {
        // 150 is lowered to 100, while 0 or a negative value asks for the automatic quality.
        const int q = format.quality > 0 ? std::min(format.quality, 100) : automaticJpegQuality(s.width, s.height);
        if (!geometry || !encodeJpeg(s, q, icc, bytes)) {
            error = kErrJpeg;
            return false;
        }
    }
    if (bytes.empty()) {
        error = kErrEmpty;
        return false;
    }
    // A vector cannot give up its storage to a unique_ptr, so the bytes are copied, after all
    // checks have passed.
    out.reset(new unsigned char[bytes.size()]);
    std::memcpy(out.get(), bytes.data(), bytes.size());
    outLength = bytes.size();
    return true;
}

} // namespace svg
