/*
 * Examines a downloaded file by its bytes and, when its picture is too large or bulky for its
 * format, rewrites it as a smaller JPEG or PNG. convert maps the file, reads the picture's
 * properties from the codec, decides to keep or re-encode, and decodes at a reduced size where the
 * codec offers one. outputSize then fixes the final size, and resample scales and turns the pixels
 * in one pass. The encoder writes to a temporary path, committed over the old file last. A true
 * result means the type was updated and, after a rewrite, the size too.
 */
#include "device/svglib/paint/CairoImageConverter.h"

#include "device/resac/ContentType.h"
#include "device/svglib/paint/ImageLimits.h"
#include "device/svglib/paint/internal/ImageCodec.h"
#include "device/svglib/paint/internal/ImageEncoders.h"
#include "device/svglib/paint/internal/ImagePixels.h"
#include "utils/URI.h"
#include "utils/qovlog.h"

#include <pixman.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using svg::image::Format;

namespace {

// A read-only mapping of the downloaded file; empty when it cannot be opened.
class MappedFile {
public:
    // Accepts regular files only, not directories or pipes. An empty file counts as open with null
    // data and size 0, because mmap refuses a zero length. The mapping outlives the descriptor,
    // which is closed at once.
    explicit MappedFile(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            m_bOpen = true;
            if (st.st_size > 0) {
                void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
                if (p != MAP_FAILED) {
                    m_pData = static_cast<const uint8_t*>(p);
                    m_nSize = static_cast<size_t>(st.st_size);
                } else {
                    m_bOpen = false;
                }
            }
        }
        ::close(fd);
    }
    ~MappedFile() { unmap(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // Clears the pointer as well, so the destructor does nothing after convert has already
    // unmapped the file.
    void unmap()
    {
        if (m_pData)
            ::munmap(const_cast<uint8_t*>(m_pData), m_nSize);
        m_pData = nullptr;
        m_nSize = 0;
    }
    bool isOpen() const { return m_bOpen; }
    const uint8_t* data() const { return m_pData; }
    size_t size() const { return m_nSize; }

private:
    bool m_bOpen = false;
    const uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
};

// Formats that convert leaves as they are, without even correcting a generic content type.
bool refused(Format f)
{
    switch (f) {
    case Format::ICO:
    case Format::WBMP:
    case Format::PKM:
    case Format::KTX:
    case Format::ASTC:
    case Format::DNG:
        return true;
    default:
        return false;
    }
}

// The type a kept file served as "application/octet-stream" is given; null for none.
const char* contentTypeOf(Format f)
{
    switch (f) {
    case Format::GIF:
        return "image/gif";
    case Format::JPEG:
        return "image/jpeg";
    case Format::PNG:
        return "image/png";
    case Format::WEBP:
        return "image/webp";
    case Format::HEIF:
        return "image/heif";
    case Format::AVIF:
        return "image/avif";
    case Format::JPEGXL:
        return "image/jxl";
    default:
        return nullptr;
    }
}

// Scales and orients the decoded picture (dw × dh, stored orientation) into nw × nh with a
// Mitchell cubic (B = C = 1/3) through pixman, the rasteriser under Cairo's image surfaces.
bool resample(const uint8_t* src, int dw, int dh, size_t srcStride, bool opaque, int origin, uint8_t* dst, int nw,
              int nh, size_t dstStride)
{
    const pixman_format_code_t format = opaque ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8;
    pixman_image_t* in = pixman_image_create_bits(format, dw, dh, reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(src)),
                                                  static_cast<int>(srcStride));
    pixman_image_t* out =
        pixman_image_create_bits(format, nw, nh, reinterpret_cast<uint32_t*>(dst), static_cast<int>(dstStride));
    if (!in || !out) {
        if (in)
            pixman_image_unref(in);
        if (out)
            pixman_image_unref(out);
        return false;
    }
    // Origins 5 to 8 exchange the axes: a stored 4000 × 3000 picture is 3000 × 4000 once upright,
    // and nw and nh are measured on that upright picture.
    const bool swap = origin >= 5;
    const int ow = swap ? dh : dw, oh = swap ? dw : dh;
    const double kx = double(ow) / nw, ky = double(oh) / nh; // oriented source pixels per output pixel
    // Output (x', y') to stored (x, y): x = m00 x' + m01 y' + m02, y = m10 x' + m11 y' + m12.
    double m[2][3] = {{kx, 0, 0}, {0, ky, 0}};
    switch (origin) {
    case 2: // mirrored horizontally
        m[0][0] = -kx, m[0][2] = dw;
        break;
    case 3: // half turn
        m[0][0] = -kx, m[0][2] = dw, m[1][1] = -ky, m[1][2] = dh;
        break;
    case 4: // mirrored vertically
        m[1][1] = -ky, m[1][2] = dh;
        break;
    case 5: // transposed
        m[0][0] = 0, m[0][1] = ky, m[1][0] = kx, m[1][1] = 0;
        break;
    case 6: // quarter turn clockwise
        // With a stored 4 × 2 picture and a 2 × 4 output both scales are 1, so x = y' and y = 2 -
        // x'. The centre of the top left output pixel (0.5, 0.5) reads stored (0.5, 1.5), the
        // bottom left pixel, as a clockwise turn needs.
        m[0][0] = 0, m[0][1] = ky, m[1][0] = -kx, m[1][1] = 0, m[1][2] = dh;
        break;
    case 7: // transversed
        m[0][0] = 0, m[0][1] = -ky, m[0][2] = dw, m[1][0] = -kx, m[1][1] = 0, m[1][2] = dh;
        break;
    case 8: // quarter turn anticlockwise
        m[0][0] = 0, m[0][1] = -ky, m[0][2] = dw, m[1][0] = kx, m[1][1] = 0;
        break;
    default:
        break;
    }
    pixman_f_transform ft;
    pixman_f_transform_init_identity(&ft);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            ft.m[r][c] = m[r][c];
    pixman_transform t;
    pixman_transform_from_pixman_f_transform(&t, &ft);
    pixman_image_set_transform(in, &t);
    // The cubic reaches past the picture's edge; repeating the border pixels there keeps empty
    // ones from bleeding into the outer rows and columns.
    pixman_image_set_repeat(in, PIXMAN_REPEAT_PAD);
    // Scales along the source's own axes.
    const double sx = swap ? ky : kx, sy = swap ? kx : ky;
    // At scale 1 every output centre falls on a source centre, even when mirrored or turned, so
    // the pixels are copied unblended.
    if (sx == 1.0 && sy == 1.0) {
        pixman_image_set_filter(in, PIXMAN_FILTER_NEAREST, nullptr, 0);
    } else {
        // Shrinking stretches the cubic over the source pixels one output pixel covers;
        // enlarging reconstructs with the cubic itself.
        int n = 0;
        pixman_fixed_t* params = pixman_filter_create_separable_convolution(
            &n, pixman_double_to_fixed(std::max(sx, 1.0)), pixman_double_to_fixed(std::max(sy, 1.0)),
            sx >= 1 ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_CUBIC, sy >= 1 ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_CUBIC,
            sx >= 1 ? PIXMAN_KERNEL_CUBIC : PIXMAN_KERNEL_IMPULSE, sy >= 1 ? PIXMAN_KERNEL_CUBIC : PIXMAN_KERNEL_IMPULSE,
            4, 4);
        if (!params) {
            pixman_image_unref(in);
            pixman_image_unref(out);
            return false;
        }
        pixman_image_set_filter(in, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
        // pixman keeps its own copy of the parameters, so this block is freed here.
        std::free(params);
    }
    // The source operator overwrites the output, which may therefore start uninitialised.
    pixman_image_composite32(PIXMAN_OP_SRC, in, nullptr, out, 0, 0, 0, 0, 0, 0, nw, nh);
    pixman_image_unref(in);
    pixman_image_unref(out);
    return true;
}

// Pixel memory that reports exhaustion instead of throwing.
std::unique_ptr<uint8_t[]> allocatePixels(int width, int height)
{
    // Widened before multiplying, so that large sides do not overflow int. The memory is not
    // cleared.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(width) * size_t(height) * 4]);
}

} // namespace

CairoImageConverter::CairoImageConverter(int maxSide, int maxPixels) : m_nMaxSide(maxSide), m_nMaxPixels(maxPixels) {}

CairoImageConverter::~CairoImageConverter() = default;

// Lowers the quality by 2 for each factor of e in the longer side, between 95 and 85: 1000 pixels
// give (5 - 6.91) × 2 + 95 = 91.18, so 91, and 4000 give 88. Sides up to 148 stay at 95.
int CairoImageConverter::jpegQuality(int width, int height)
{
    const double side = std::max(1, std::max(width, height));
    const int q = static_cast<int>((5.0 - std::log(side)) * 2.0 + 95.0);
    return std::clamp(q, 85, 95);
}

// Applies the pixel limit first and the side limit to its result. It never enlarges: a size within
// both limits comes back unchanged. The caller says which side is the longer one through portrait.
void CairoImageConverter::outputSize(int ow, int oh, bool portrait, int maxSide, int64_t maxPixels, int& width,
                                     int& height)
{
    int64_t nw = ow, nh = oh;
    if (int64_t(ow) * oh > maxPixels) {
        const double f = std::sqrt(double(maxPixels) / (double(ow) * double(oh)));
        nw = std::llround(ow * f);
        nh = std::llround(oh * f);
        // Rounding both sides up can overshoot the pixel limit (4000 × 3000 rounds to 3435 ×
        // 2576): round down instead, then trim the longer side until the product fits.
        if (nw * nh > maxPixels) {
            // With a limit of 8847360 pixels the example above becomes 3434 × 2575, or 8842550
            // pixels, and needs no trimming.
            nw = static_cast<int64_t>(std::floor(ow * f));
            nh = static_cast<int64_t>(std::floor(oh * f));
            while (nw * nh > maxPixels && (nw > 1 || nh > 1)) {
                if (nw >= nh)
                    --nw;
                else
                    --nh;
            }
        }
    }
    // Adding half the divisor rounds the shorter side to nearest: 3000 × 1001 with a limit of 1000
    // gives (1500 + 1001000) / 3000 = 334. A limit of zero or less is no limit here.
    if (maxSide > 0) {
        if (portrait && nh > maxSide) {
            nw = (nh / 2 + nw * maxSide) / nh;
            nh = maxSide;
        } else if (!portrait && nw > maxSide) {
            nh = (nw / 2 + nh * maxSide) / nw;
            nw = maxSide;
        }
    }
    // A very thin picture can round to 0: 10000 × 1 with a side limit of 1000 gives a height of 0,
    // raised to 1.
    width = static_cast<int>(std::max<int64_t>(nw, 1));
    height = static_cast<int>(std::max<int64_t>(nh, 1));
}

bool CairoImageConverter::convert(ContentType& type, int64_t& size, const std::string& path, const URI& uri,
                                  const APRPool& pool)
{
    const std::string& mime = type.mimeType();
    // A generic type says nothing about the content, so the bytes decide. Otherwise only image
    // types go on, without SVG, which has no pixels to convert. The flag is taken now because mime
    // refers into type, which is updated later.
    const bool generic = mime == "application/octet-stream";
    if (!generic && (mime.compare(0, 6, "image/") != 0 || mime == "image/svg+xml"))
        return false;
    MappedFile file(path);
    if (!file.isOpen())
        return false;
    const std::string name = uri.toUserString();
    std::string error;
    std::unique_ptr<svg::image::ImageCodec> codec =
        svg::image::ImageCodec::make(file.data(), file.size(), error, false);
    if (!codec) {
        QOVLOG_INFO(ms_pCacheLogger, "Cannot open image file '%s': %s", name.c_str(), error.c_str());
        return false;
    }
    const svg::image::ImageInfo& info = codec->info();
    if (refused(info.format))
        return false;
    const int origin = info.origin;
    const bool opaque = !info.hasAlpha;
    const int w = info.width, h = info.height;
    const int64_t maxPixels = m_nMaxPixels;
    const int maxSide = m_nMaxSide;
    bool lossless = info.format == Format::BMP || info.format == Format::GIF || info.format == Format::PNG;
    const bool tooLarge = maxSide < std::max(w, h) || maxPixels < int64_t(w) * h;
    bool keep;
    if (!lossless) {
        keep = !tooLarge;
    } else {
        // Clearing the flag only makes the PNG test below fail, so that an oversized PNG is not
        // kept. If its file is small, the last branch sets the flag again and the scaled picture
        // stays a PNG.
        if (tooLarge)
            lossless = false;
        // The allowance is one byte a pixel, but at least 524288: 400 × 300 may take 524288 bytes,
        // 2000 × 1500 may take 3000000. A PNG or BMP above it loses its lossless claim and becomes
        // a JPEG if opaque. A GIF is kept in either branch, whatever its dimensions.
        const int64_t t = std::max<int64_t>(int64_t(w) * h, 524288);
        if (size > t) {
            keep = info.format == Format::GIF;
            lossless = false;
        } else if (info.format == Format::GIF || (info.format == Format::PNG && lossless)) {
            keep = true;
        } else {
            keep = false;
            lossless = true;
        }
    }
    if (keep) {
        // A kept file is not touched. The call succeeds only if it can replace the generic type
        // with the real one; for a file already served as an image there is nothing to report.
        const char* real = contentTypeOf(info.format);
        if (!generic || !real)
            return false;
        type.updateFromContentType(real);
        return true;
    }

    // Decode at the codec's reduced size for the scale the limits ask for.
    double s = 1.0;
    // This scale only chooses the decoding size; outputSize enforces both limits afterwards. 8000
    // × 6000 with a limit of 12000000 pixels gives sqrt(12 / 48) = 0.5.
    if (int64_t(w) * h > maxPixels)
        s = std::sqrt(double(maxPixels) / (double(w) * double(h)));
    else if (std::max(w, h) > maxSide)
        s = double(maxSide) / std::max(w, h);
    int dw = w, dh = h;
    if (s < 1.0) {
        codec->scaledSize(static_cast<float>(s), dw, dh);
        // A codec that answered with the full size is asked once more for half, which would
        // quarter the memory to decode into.
        if (dw == w && dh == h && s <= 0.75)
            codec->scaledSize(0.5f, dw, dh);
    }
    if (dw <= 0 || dh <= 0)
        return false;
    // What is decoded is what is allocated: refuse it from the header alone.
    if (!svg::ImageLimits::acceptable(dw, dh, 4)) {
        QOVLOG_WARN(ms_pCacheLogger, "Convert decode error for '%s': %s", name.c_str(), svg::image::kTooLarge);
        return false;
    }
    const bool swap = origin >= 5 && dw != dh;
    const int ow = swap ? dh : dw, oh = swap ? dw : dh;
    // Judged on the full stored size, not the reduced one: with the axes exchanged, a stored
    // picture at least as wide as it is high stands upright as a portrait.
    const bool portrait = swap ? h <= w : h > w;
    QOVLOG_DEBUG(ms_pCacheLogger, "Converting image file '%s': %dx%d", name.c_str(), w, h);
    std::unique_ptr<uint8_t[]> decoded = allocatePixels(dw, dh);
    if (!decoded) {
        QOVLOG_WARN(ms_pCacheLogger, "Cannot convert '%s': out of memory", name.c_str());
        return false;
    }
    bool decodedOk;
    // Running out of memory while decoding ends in a plain failure, like the allocations made
    // here.
    try {
        decodedOk = svg::image::decodeToSRGB8(*codec, dw, dh, opaque, decoded.get(), size_t(dw) * 4, error);
    } catch (const std::bad_alloc&) {
        QOVLOG_WARN(ms_pCacheLogger, "Cannot convert '%s': out of memory", name.c_str());
        return false;
    }
    if (!decodedOk) {
        QOVLOG_WARN(ms_pCacheLogger, "Convert decode error for '%s': %s", name.c_str(), error.c_str());
        return false;
    }
    // The codec was made on the mapped bytes, so it goes before the mapping. Nothing below may
    // read info, which comes from the codec.
    codec.reset();
    file.unmap();

    int nw, nh;
    outputSize(ow, oh, portrait, maxSide, maxPixels, nw, nh);
    const uint8_t* pixels = decoded.get();
    std::unique_ptr<uint8_t[]> scaled;
    // An upright picture already at its final size is encoded straight from the decoded buffer,
    // sparing a second one.
    if (origin != 1 || nw != ow || nh != oh) {
        scaled = allocatePixels(nw, nh);
        if (!scaled) {
            QOVLOG_WARN(ms_pCacheLogger, "Cannot convert '%s': out of memory", name.c_str());
            return false;
        }
        if (!resample(decoded.get(), dw, dh, size_t(dw) * 4, opaque, origin, scaled.get(), nw, nh, size_t(nw) * 4))
            return false;
        decoded.reset();
        pixels = scaled.get();
    }

    // JPEG has no alpha channel, so a picture with transparency becomes a PNG even when its source
    // was lossy.
    const bool jpeg = opaque && !lossless;
    type.updateFromContentType(jpeg ? "image/jpeg" : "image/png");
    AtomicReplaceFile replace(path, pool.pool());
    FILE* out = std::fopen(replace.temporaryPath().c_str(), "wb");
    if (!out) {
        const int e = errno;
        QOVLOG_WARN(ms_pCacheLogger, "Cannot convert '%s': %s", name.c_str(), std::strerror(e));
        return false;
    }
    const bool encoded = jpeg ? svg::image::encodeJpeg(out, pixels, nw, nh, size_t(nw) * 4, jpegQuality(nw, nh))
                              : svg::image::encodePng(out, pixels, nw, nh, size_t(nw) * 4, !opaque);
    if (!encoded) {
        std::fclose(out);
        QOVLOG_WARN(ms_pCacheLogger, "Cannot convert '%s': %s Encoding failed", name.c_str(), jpeg ? "JPEG" : "PNG");
        return false;
    }
    // Flushing first brings out write errors such as a full disk, and the length must be read
    // while the stream is open. fclose stands first in the test so that the stream is closed even
    // when the flush failed.
    const bool flushed = std::fflush(out) == 0;
    const long written = std::ftell(out);
    if (std::fclose(out) != 0 || !flushed || written <= 0) {
        const int e = errno;
        QOVLOG_WARN(ms_pCacheLogger, "Cannot convert '%s': %s", name.c_str(), std::strerror(e));
        return false;
    }
    // The new file takes its place only after a complete write, and size is set only once that has
    // succeeded.
    if (!replace.commit())
        return false;
    size = written;
    return true;
}
