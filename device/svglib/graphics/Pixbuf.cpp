/*
 * Loads a still picture into a decoded surface, keeps count of the memory it takes and paints it.
 * The check functions read only the headers and block structure of JPEG, PNG and GIF data,
 * reporting size and properties or a reason for refusal. setData empties the bitmap, load fetches
 * the bytes, and prepare checks limits, reserves a share of the root's PictureBudget and creates
 * the surface. The surface may be smaller than the stored picture; paint then scales it up, and
 * grow swaps in a larger one. Whichever way a surface goes, its share has to be returned through
 * releaseBudget.
 */
#include "device/svglib/graphics/Pixbuf.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResAcConfig.h"
#include "device/resac/ResAcFile.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/PictureBudget.h"
#include "device/svglib/paint/ImageDecoder.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/URI.h"
#include "utils/qovlog.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(MEDIA));

// Goes to the installed hook, or to the log while none is set.
void alert(Container* container, const std::string& text)
{
    if (Pixbuf::ms_pfnMediaAlert)
        Pixbuf::ms_pfnMediaAlert(container, text);
    else
        QOVLOG_WARN(s_log, "%s", text.c_str());
}

// Default for ms_pfnPaintVideo; it paints nothing without a context.
void paintThroughContext(PaintCtx* ctx, VideoSurface* video, const Matrix& ctm, float opacity,
                         const vector<Region>& clips, VideoSurface* mask)
{
    if (ctx)
        ctx->paintVideo(video, ctm, opacity, clips, mask);
}

uint32_t be16(const unsigned char* p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}

// Each byte is widened before shifting, since shifting a promoted int by 24 could reach the sign
// bit.
uint32_t be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t le16(const unsigned char* p)
{
    return p[0] | (uint32_t(p[1]) << 8);
}

// The orientation entry of an EXIF APP1 segment [seg, end): seg points at the marker.
void readExifOrientation(const unsigned char* seg, size_t segLength, const unsigned char* end, uint16_t* orientation)
{
    // Skips the two marker bytes and the two length bytes. The length counts itself, so more than
    // 15 leaves at least 14 bytes: 6 for the Exif name and 8 for the TIFF header read below.
    const unsigned char* payload = seg + 4;
    if (segLength <= 15 || std::memcmp(payload, "Exif\0\0", 6) != 0)
        return;
    const unsigned char* tiff = payload + 6;
    bool big;
    if (tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0x00 && tiff[3] == 0x2A)
        big = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 0x2A && tiff[3] == 0x00)
        big = false;
    else
        return;
    // The TIFF header chooses the byte order of everything after it, independently of the
    // big-endian JPEG around it.
    auto rd16 = [big](const unsigned char* p) { return big ? be16(p) : le16(p); };
    auto rd32 = [big](const unsigned char* p) {
        return big ? be32(p) : (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
    };
    // Removes the length field and the Exif name, 2 + 6 bytes. The offset is held in 64 bits so
    // that the additions below cannot wrap.
    const uint64_t tiffSize = segLength - 8;
    const uint64_t offset = rd32(tiff + 4);
    if (offset > tiffSize)
        return;
    const size_t room = static_cast<size_t>(end - tiff);
    if (offset + 2 > room)
        return;
    // A directory is a 2-byte count followed by entries of 12 bytes. With offset 8 and 2 entries,
    // 8 + 2 + 24 = 34 bytes must fit before any entry is read.
    const uint32_t count = rd16(tiff + offset);
    if (count == 0 || offset + 2 + uint64_t(count) * 12 > room)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = tiff + offset + 2 + size_t(i) * 12;
        // Tag 0x0112 is the orientation, accepted only as one 16-bit value, which sits in the
        // first two bytes of the value field. The range is not checked here; prepare maps anything
        // outside 1 to 8 to 1.
        if (rd16(e) == 0x0112 && rd16(e + 2) == 3 && rd32(e + 4) == 1)
            *orientation = static_cast<uint16_t>(rd16(e + 8));
    }
}

} // namespace

// While null, messages go to the log.
void (*Pixbuf::ms_pfnMediaAlert)(Container*, const std::string&) = nullptr;
// Replaceable hook through which paint draws; setting it to null makes paint do nothing.
void (*Pixbuf::ms_pfnPaintVideo)(PaintCtx*, VideoSurface*, const Matrix&, float, const vector<Region>&,
                                 VideoSurface*) = paintThroughContext;

Pixbuf::Pixbuf() = default;

Pixbuf::~Pixbuf()
{
    releaseBudget();
}

// Gives the reserved bytes back and forgets the budget, so a second call does nothing.
void Pixbuf::releaseBudget()
{
    if (!m_pBudget)
        return;
    // fetch_sub returns the value before the subtraction, hence the second one. Going from 300 MiB
    // to 236 MiB falls under the half of 256 MiB and re-arms the message; waiting for the half
    // keeps it from repeating while the total hovers near the bound.
    if (m_pBudget->bytes.fetch_sub(m_nBudgetBytes) - m_nBudgetBytes <= PictureBudget::kMaxBytes / 2)
        m_pBudget->told = false;
    m_pBudget.reset();
    m_nBudgetBytes = 0;
}

// Steps from segment to segment up to the first frame header and takes the size from there,
// without decoding. Width and height are written only on success; orientation is cleared at once,
// and 0 means that none was found.
bool Pixbuf::checkJPEG(const unsigned char* data, size_t length, int32_t* width, int32_t* height,
                       uint16_t* orientation, bool refuseProgressive, std::string& error)
{
    if (orientation)
        *orientation = 0;
    if (!data || length < 2 || data[0] != 0xFF || data[1] != 0xD8) {
        error = "JPEG signature not found";
        return false;
    }
    if (length < 7) {
        error = "truncated file";
        return false;
    }
    size_t pos = 2;
    // The first segment is checked here and each later one at the foot of the loop, so the loop
    // body can rely on the whole segment being present.
    if (4 + size_t(be16(data + 4)) > length) {
        error = "incomplete marker segment";
        return false;
    }
    for (;;) {
        const uint32_t marker = be16(data + pos);
        const size_t segLength = be16(data + pos + 2);
        const size_t segEnd = pos + 2 + segLength; // verified to be within the data
        if (marker < 0xFF01 || marker > 0xFFFE) {
            error = "invalid marker";
            return false;
        }
        if (orientation && marker == 0xFFE1 && segLength > 15)
            readExifOrientation(data + pos, segLength, data + segEnd, orientation);
        // The frame headers lie in C0 to CF, apart from C4 (Huffman tables) and CC (arithmetic
        // coding conditions). Only C0, C1 and C2 are accepted.
        if (marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFCC) {
            if (marker > 0xFFC2) {
                error = "not baseline / extended sequential / progressive DCT";
                return false;
            }
            if (marker == 0xFFC2 && refuseProgressive) {
                error = "no full support for progressive DCT";
                return false;
            }
            // The component count is the last byte that a length of 8 covers, so this must come
            // before reading it. Each component then takes 3 more bytes: three components need a
            // length of 17.
            if (segLength < 8) {
                error = "incomplete marker segment";
                return false;
            }
            const unsigned components = data[pos + 2 + 7];
            if (segLength < 8 + 3 * size_t(components)) {
                error = "incomplete marker segment";
                return false;
            }
            if (components != 1 && components != 3) {
                error = "only 1 or 3 components supported";
                return false;
            }
            if (data[pos + 4] != 8) {
                error = "only 8 bit precision supported";
                return false;
            }
            // The frame header stores the height before the width.
            const int32_t h = static_cast<int32_t>(be16(data + pos + 5));
            const int32_t w = static_cast<int32_t>(be16(data + pos + 7));
            if (h == 0 || w == 0) {
                error = "width or height is zero";
                return false;
            }
            if (width)
                *width = w;
            if (height)
                *height = h;
            return true;
        }
        pos = segEnd;
        // The next marker and its length field have to be readable before its extent can be
        // checked. The position advances by at least 2 each time, so the loop ends.
        if (pos + 4 >= length) {
            error = "truncated file";
            return false;
        }
        if (pos + 2 + size_t(be16(data + pos + 2)) > length) {
            error = "incomplete marker segment";
            return false;
        }
    }
}

bool Pixbuf::checkPNG(const unsigned char* data, size_t length, int32_t* width, int32_t* height, bool* alpha,
                      std::string& error)
{
    // 29 bytes are the 8-byte signature, the 8-byte chunk header and the 13 data bytes of IHDR;
    // the fixed offsets up to 28 rely on this.
    if (!data || length < 29) {
        error = "file smaller than PNG signature plus complete IHDR";
        return false;
    }
    if (std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) != 0) {
        error = "PNG signature not found";
        return false;
    }
    if (std::memcmp(data + 12, "IHDR", 4) != 0) {
        error = "IHDR not found";
        return false;
    }
    const int32_t w = static_cast<int32_t>(be32(data + 16));
    const int32_t h = static_cast<int32_t>(be32(data + 20));
    // Sizes of 2^31 and above turn negative in the conversion and are refused here too.
    if (w <= 0 || h <= 0) {
        error = "width or height is zero or infinite";
        return false;
    }
    if (data[26] != 0 || data[27] != 0) {
        error = "only compression method 0 and filter method 0 are valid in PNG";
        return false;
    }
    if (data[28] > 1) {
        error = "only 0 (no interlace) and 1 (Adam7) are defined in PNG";
        return false;
    }
    const unsigned depth = data[24];
    const unsigned colourType = data[25];
    bool hasAlpha = false;
    // Types 4 and 6 carry an alpha channel. For the others, transparency can only come from a tRNS
    // chunk, which has to stand before the image data.
    if (colourType == 4 || colourType == 6) {
        hasAlpha = true;
    } else {
        size_t off = 8;
        for (;;) {
            const uint32_t chunkLength = be32(data + off);
            const unsigned char* type = data + off + 4;
            if (!std::memcmp(type, "tRNS", 4)) {
                hasAlpha = true;
                break;
            }
            if (!std::memcmp(type, "IDAT", 4) || !std::memcmp(type, "IEND", 4) || chunkLength > 102400)
                break;
            // A chunk has 12 bytes around its data for length, type and checksum. IHDR at 8 with
            // 13 data bytes leads to 8 + 13 + 12 = 33. The next header must lie within the data,
            // otherwise the search ends with no transparency found.
            const size_t next = off + chunkLength + 12;
            if (next + 8 >= length)
                break;
            off = next;
        }
    }
    // Narrower than the PNG format itself: 16-bit truecolour, for example, is refused, as depths 1
    // and 16 pass for grayscale only.
    if (colourType == 3) {
        if (depth != 1 && depth != 2 && depth != 4 && depth != 8) {
            error = "PNG only defines 1, 2, 4 and 8 bits depth for indexed colour";
            return false;
        }
    } else if (depth == 8) {
        if (colourType != 0 && colourType != 2 && colourType != 4 && colourType != 6) {
            error = "bit depth 8 only supported for grayscale, truecolor, grayscale with alpha or truecolor with alpha";
            return false;
        }
    } else if (depth == 1 || depth == 16) {
        if (colourType != 0) {
            error = "bit depth 1 and 16 only supported for grayscale";
            return false;
        }
    } else {
        error = "unsupported combination or bit depth and color type";
        return false;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (alpha)
        *alpha = hasAlpha;
    return true;
}

// Walks all blocks, counting images and adding up their delays. The outputs are written before the
// test for zero images, so they are set even when that test fails.
bool Pixbuf::checkGIF(const unsigned char* data, size_t length, int32_t* width, int32_t* height, bool* alpha,
                      bool* animated, int64_t* duration, std::string& error)
{
    // 13 bytes are the 6-byte signature and the 7-byte screen descriptor.
    if (!data || length < 13) {
        error = "file smaller than GIF signature plus complete header";
        return false;
    }
    const bool gif89 = !std::memcmp(data, "GIF89a", 6);
    if (!gif89 && std::memcmp(data, "GIF87a", 6) != 0) {
        error = "GIF signature not found";
        return false;
    }
    const int32_t screenW = static_cast<int32_t>(le16(data + 6));
    const int32_t screenH = static_cast<int32_t>(le16(data + 8));
    size_t pos = 13;
    if (data[10] & 0x80) {
        // A colour table has 2^(n+1) entries of 3 bytes: n = 7 gives 3 << 8 = 768.
        const size_t table = 3u << ((data[10] & 7) + 1);
        if (pos + table > length) {
            error = "truncated file";
            return false;
        }
        pos += table;
    }
    // Skips data sub-blocks from pos up to and including the terminator.
    auto skipSubBlocks = [&](size_t& at) {
        // Each sub-block starts with its size, and size 0 ends the chain. False means that the
        // data stopped before the terminator.
        for (;;) {
            if (at >= length)
                return false;
            const size_t n = data[at++];
            if (n == 0)
                return true;
            if (at + n > length)
                return false;
            at += n;
        }
    };
    int frames = 0;
    int64_t total = 0;
    // Delay of the next image in hundredths of a second. The default of 10 also stands in for a
    // stored delay of zero.
    int64_t current = 10;
    bool hasAlpha = false;
    while (pos < length) {
        const unsigned char block = data[pos];
        if (block == ',') {
            if (pos + 10 > length) {
                error = "truncated file";
                return false;
            }
            if (frames == 0) {
                const uint32_t left = le16(data + pos + 1), top = le16(data + pos + 3);
                const int32_t w = static_cast<int32_t>(le16(data + pos + 5));
                const int32_t h = static_cast<int32_t>(le16(data + pos + 7));
                // A first image that does not cover the whole screen leaves parts of it unpainted,
                // so the picture counts as transparent.
                if (left || top || w != screenW || h != screenH)
                    hasAlpha = true;
            }
            const unsigned packed = data[pos + 9];
            pos += 10;
            if (packed & 0x80) {
                const size_t table = 3u << ((packed & 7) + 1);
                if (pos + table > length) {
                    error = "truncated file";
                    return false;
                }
                pos += table;
            }
            if (pos >= length) {
                error = "truncated file";
                return false;
            }
            ++pos; // LZW minimum code size
            if (!skipSubBlocks(pos)) {
                error = "truncated file";
                return false;
            }
            ++frames;
            total += current;
            // Two images already prove an animation; the rest is read only when the caller wants
            // the duration.
            if (frames == 2 && !duration)
                break;
            // A delay applies to one image, so the next starts from the default again.
            current = 10;
        } else if (block == '!') {
            if (pos + 1 >= length) {
                error = "truncated file";
                return false;
            }
            const unsigned label = data[pos + 1];
            // The graphic control extension: bit 0 of its flags marks a transparent colour and the
            // delay follows. Only the one before the first image decides the transparency. Its
            // bytes are skipped below like those of any other extension.
            if (gif89 && label == 0xF9 && length - pos >= 8) {
                if (frames == 0)
                    hasAlpha = (data[pos + 3] & 1) != 0;
                const int64_t delay = le16(data + pos + 4);
                if (delay != 0)
                    current = delay;
            }
            pos += 2;
            if (!skipSubBlocks(pos)) {
                error = "truncated file";
                return false;
            }
        } else if (block == ';') {
            break;
        } else {
            error = "invalid descriptor type";
            return false;
        }
    }
    if (width)
        *width = screenW;
    if (height)
        *height = screenH;
    if (alpha)
        *alpha = hasAlpha;
    if (animated)
        *animated = frames > 1;
    // One hundredth of a second is 10000 microseconds, so two images with the default delay last
    // 200000. A single image has no duration.
    if (duration)
        *duration = frames > 1 ? total * 10000 : 0;
    if (frames == 0) {
        error = "no image";
        return false;
    }
    return true;
}

// Reads the whole resource into memory. Refusal and failure both give an empty vector, and the
// accessor is closed on every path once it was given.
std::vector<unsigned char> Pixbuf::load(const std::shared_ptr<ResAc>& accessor, Container* container)
{
    std::vector<unsigned char> bytes;
    if (!accessor)
        return bytes;
    try {
        if (accessor->eof())
            accessor->get(ResAc::GET_DEFAULT);
        // An unknown length and a length of zero both take the growing buffer below.
        const int64_t known = accessor->isLengthKnown() ? accessor->length() : -1;
        if (known > 0) {
            if (known > kMaxFileSize) {
                alert(container, strfmt("Cannot decode image resource (file larger than %ld): %s",
                                        static_cast<long>(kMaxFileSize), accessor->getURIUserStr().c_str()));
                accessor->close();
                return {};
            }
            bytes.resize(static_cast<size_t>(known));
            size_t filled = 0;
            while (filled < bytes.size() && !accessor->eof()) {
                const size_t n = accessor->read(bytes.data() + filled, bytes.size() - filled, false);
                if (n == 0)
                    break;
                // The count is held to the room that is left, so filled cannot pass the buffer's
                // end. A read that ends early leaves a shorter vector, not an error.
                filled += std::min(n, bytes.size() - filled);
            }
            bytes.resize(filled);
        } else {
            bytes.resize(kInitialReadSize);
            size_t filled = 0;
            for (;;) {
                // The end is tested before the size, so a resource that exactly fills the largest
                // buffer is accepted if its end is already known.
                if (accessor->eof())
                    break;
                if (filled == bytes.size()) {
                    if (bytes.size() >= static_cast<size_t>(kMaxFileSize)) {
                        alert(container, strfmt("Cannot decode image resource (file larger than %ld): %s",
                                                static_cast<long>(kMaxFileSize), accessor->getURIUserStr().c_str()));
                        accessor->close();
                        return {};
                    }
                    // Doubling keeps the number of copies low, and the cap makes the last step
                    // stop exactly at the limit.
                    bytes.resize(std::min(bytes.size() * 2, static_cast<size_t>(kMaxFileSize)));
                }
                const size_t n = accessor->read(bytes.data() + filled, bytes.size() - filled, false);
                if (n == 0)
                    break;
                filled += std::min(n, bytes.size() - filled);
            }
            bytes.resize(filled);
        }
        bytes.shrink_to_fit();
    } catch (const std::exception& e) {
        alert(container,
              strfmt("Cannot decode image resource '%s': %s", accessor->getURIUserStr().c_str(), e.what()));
        // Bytes read before the failure are dropped, so callers never decode part of a resource
        // that threw.
        bytes.clear();
        bytes.shrink_to_fit();
    }
    try {
        accessor->close();
    } catch (const std::exception&) {
        // Closing a read accessor has nothing left to report.
    }
    return bytes;
}

// Brings back the empty state that prepare builds on; orientation 1 means upright.
void Pixbuf::reset()
{
    m_pSurface.reset();
    releaseBudget();
    m_nWidth = m_nHeight = 0;
    m_nDecodedWidth = m_nDecodedHeight = 0;
    m_bAlpha = false;
    m_bWideColor = false;
    m_nOrientation = 1;
}

bool Pixbuf::setData(Container* container, PaintCtx* ctx, const std::shared_ptr<ResAc>& accessor,
                     const std::string&, const DrawnSize& drawn)
{
    // Done before any check, so a failed call leaves an empty bitmap instead of the previous
    // picture.
    reset();
    if (!ctx || !ctx->getDevice() || !accessor)
        return false;
    const std::vector<unsigned char> bytes = load(accessor, container);
    if (bytes.empty())
        return false;
    return prepare(container, ctx, bytes, accessor->getURIUserStr(), drawn, false);
}

// Whole pixels needed for a drawn size, from 1 to the full size. The 0.01 absorbs rounding noise:
// 100.005 needs 100 pixels, while 100.5 needs 101.
int32_t Pixbuf::pixelsNeeded(double drawn, int32_t full)
{
    // Only NaN differs from itself; an unknown drawn size asks for the full picture.
    if (!(drawn == drawn))
        return full;
    return static_cast<int32_t>(std::clamp(std::ceil(drawn - 0.01), 1.0, double(std::max(full, 1))));
}

// Replaces a reduced surface by a larger one once it is drawn bigger than it was decoded. On every
// failure the current surface stays, so the picture remains visible.
bool Pixbuf::grow(Container* container, PaintCtx* ctx, const std::shared_ptr<ResAc>& accessor, int32_t minWidth,
                  int32_t minHeight)
{
    if (!m_pSurface || !isReduced() || !ctx || !ctx->getDevice() || !accessor ||
        (minWidth <= m_nDecodedWidth && minHeight <= m_nDecodedHeight))
        return false;
    const std::vector<unsigned char> bytes = load(accessor, container);
    if (bytes.empty())
        return false;
    // Decoded beside the current surface, so for a moment both count against the budget. When
    // there is no room for both, prepare refuses, and quiet keeps that refusal unreported.
    Pixbuf larger;
    const DrawnSize atLeast = [minWidth, minHeight](int32_t, int32_t, uint16_t, double& w, double& h) {
        w = minWidth;
        h = minHeight;
    };
    if (!larger.prepare(container, ctx, bytes, accessor->getURIUserStr(), atLeast, true) || !larger.m_pSurface)
        return false;
    // Another picture behind the same address would change the layout: it waits for a new load.
    if (larger.m_nWidth != m_nWidth || larger.m_nHeight != m_nHeight || larger.m_nOrientation != m_nOrientation ||
        larger.m_bAlpha != m_bAlpha || larger.m_bWideColor != m_bWideColor ||
        int64_t(larger.m_nDecodedWidth) * larger.m_nDecodedHeight <= int64_t(m_nDecodedWidth) * m_nDecodedHeight)
        return false;
    // The smaller surface and its part of the budget go with `larger`.
    std::swap(m_pSurface, larger.m_pSurface);
    // The share has to move together with its surface: the destructor of larger then returns the
    // old byte count, and this object keeps the new one.
    std::swap(m_pBudget, larger.m_pBudget);
    std::swap(m_nBudgetBytes, larger.m_nBudgetBytes);
    std::swap(m_nDecodedWidth, larger.m_nDecodedWidth);
    std::swap(m_nDecodedHeight, larger.m_nDecodedHeight);
    return true;
}

// Expects an object without a surface or a share, as after reset or when newly made, because
// taking a budget below overwrites the one held. quiet silences only the budget message.
bool Pixbuf::prepare(Container* container, PaintCtx* ctx, const std::vector<unsigned char>& bytes,
                     const std::string& name, const DrawnSize& drawn, bool quiet)
{
    PaintDevice* device = ctx->getDevice();
    int width = 0, height = 0, depth = 0;
    bool alpha = false, wide = false;
    unsigned short orientation = 1;
    std::string error;
    // Wide colour is looked for only when the device renders in something other than sRGB.
    const bool askWide = device->getRenderingMode() != sRGB;
    const QOVCodecType codec = checkImageType(bytes.data(), bytes.size(), width, height, alpha, depth,
                                              askWide ? &wide : nullptr, orientation, error);
    if (codec == QOV_CODEC_UNKNOWN) {
        alert(container, strfmt("Unsupported image resource (%s): %s", error.c_str(), name.c_str()));
        return false;
    }
    // Succeeds without a surface, which is why grow tests m_pSurface as well as the result.
    if (width <= 0 || height <= 0)
        return true;
    // The size limit follows the output of the root context where there is one, since ctx may
    // belong to a device of another size.
    const PaintDevice* root = ctx->getRoot() && ctx->getRoot()->getDevice() ? ctx->getRoot()->getDevice() : device;
    const int64_t output = int64_t(std::max(root->getWidth(), 0)) * std::max(root->getHeight(), 0);
    // A picture may have as many pixels as the output, and at least kMinPixelCap. The products are
    // formed in 64 bits so that large sizes cannot overflow.
    const int64_t limit = std::max(kMinPixelCap, output);
    if (int64_t(width) * int64_t(height) > limit) {
        alert(container, strfmt("Image resource too large (%dx%d): %s", width, height, name.c_str()));
        return false;
    }
    orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    // No larger than drawn where the codec can reduce while decoding: a thumbnail of a 4096 ×
    // 4096 JPEG holds 1 MiB, not 64.
    int decodedWidth = width, decodedHeight = height;
    // The callback gives the size at which the picture will be drawn. If the data cannot be
    // reduced while decoding, the full size is restored, whatever the attempt wrote.
    if (drawn) {
        double dw = 0, dh = 0;
        drawn(width, height, orientation, dw, dh);
        const int wantWidth = pixelsNeeded(dw, width), wantHeight = pixelsNeeded(dh, height);
        if ((wantWidth < width || wantHeight < height) &&
            !reducedImageSize(bytes.data(), bytes.size(), wantWidth, wantHeight, decodedWidth, decodedHeight))
            decodedWidth = width, decodedHeight = height;
    }
    // The root's budget of decoded pictures, taken before any pixel memory is made: what is
    // decoded, not the stored size.
    std::shared_ptr<PictureBudget> budget =
        container && container->topLevel() ? container->topLevel()->pictureBudget() : nullptr;
    // Four bytes per pixel, or eight for wide colour: 1920 x 1080 takes 8294400 bytes.
    const int64_t need = int64_t(decodedWidth) * int64_t(decodedHeight) * (wide ? 8 : 4);
    if (budget) {
        // Adding first and checking the result keeps two threads from both claiming the last free
        // room, which a separate check could allow. A refused claim is taken back at once.
        if (budget->bytes.fetch_add(need) + need > PictureBudget::kMaxBytes) {
            budget->bytes.fetch_sub(need);
            // exchange lets just one caller see false, so the message appears once until
            // releaseBudget clears the flag.
            if (!quiet && !budget->told.exchange(true))
                alert(container, strfmt("Pictures shown at once would hold more than %lld MiB decoded: %s and the "
                                        "pictures after it are not shown",
                                        static_cast<long long>(PictureBudget::kMaxBytes >> 20), name.c_str()));
            return false;
        }
        // From here on this object owes the bytes, so each failure below has to call
        // releaseBudget.
        m_pBudget = std::move(budget);
        m_nBudgetBytes = need;
    }
    std::unique_ptr<VideoSurface> surface;
    try {
        // Creating the surface and decoding into it share one try block; when either throws, the
        // unfinished surface is freed on return.
        surface.reset(device->createVideoSurface(codec, static_cast<unsigned>(decodedWidth),
                                                 static_cast<unsigned>(decodedHeight), alpha, wide, name));
        if (surface)
            surface->setData(bytes.data(), static_cast<unsigned>(bytes.size()));
    } catch (const std::exception& e) {
        // No exception leaves setData: a failed preparation leaves the bitmap empty.
        alert(container, strfmt("Cannot decode image resource '%s': %s", name.c_str(), e.what()));
        releaseBudget();
        return false;
    }
    if (!surface) {
        releaseBudget();
        return false;
    }
    // The members are set only after decoding has succeeded. Width and height keep the stored
    // size, which layout works with, apart from the decoded one.
    m_nWidth = width;
    m_nHeight = height;
    m_nDecodedWidth = decodedWidth;
    m_nDecodedHeight = decodedHeight;
    m_bAlpha = alpha;
    m_bWideColor = wide;
    m_nOrientation = orientation;
    m_pSurface = std::move(surface);
    return true;
}

// Loads from a file name without a container, so no budget applies and messages carry a null
// container. Exceptions from opening the file become false.
bool Pixbuf::setData(PaintCtx* ctx, const std::string& fileName)
{
    reset();
    try {
        auto accessor = std::make_shared<ResAcFile>(nullptr, URI::fromFileName(fileName), URI(), 0, ResAcConfig());
        if (!accessor->get(ResAc::GET_DEFAULT))
            return false;
        return setData(nullptr, ctx, accessor, std::string());
    } catch (const std::exception&) {
        return false;
    }
}

void Pixbuf::clear()
{
    releaseBudget();
    if (!m_pSurface)
        return;
    m_pSurface.reset();
    m_nWidth = m_nHeight = 0;
    m_nDecodedWidth = m_nDecodedHeight = 0;
    m_bAlpha = false;
    m_nOrientation = 1;
}

// The transform refers to the stored size, whatever size was decoded, so callers need not know
// about the reduction.
void Pixbuf::paint(PaintCtx* ctx, const Matrix& transform, float opacity, const vector<Region>& regions)
{
    if (!m_pSurface || !ms_pfnPaintVideo)
        return;
    // The decoded sizes are divisors below, so zero or less takes the direct path as well.
    if (!isReduced() || m_nDecodedWidth <= 0 || m_nDecodedHeight <= 0) {
        ms_pfnPaintVideo(ctx, m_pSurface.get(), transform, opacity, regions, nullptr);
        return;
    }
    // The reduced surface covers the stored size.
    Matrix m = transform;
    // A picture stored 4096 wide and decoded 512 wide is scaled by 8. Each axis has its own
    // factor, as rounding may reduce them differently.
    m.scale(static_cast<float>(double(m_nWidth) / m_nDecodedWidth),
            static_cast<float>(double(m_nHeight) / m_nDecodedHeight));
    ms_pfnPaintVideo(ctx, m_pSurface.get(), m, opacity, regions, nullptr);
}

} // namespace svg
