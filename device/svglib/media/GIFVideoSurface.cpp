/*
 * Decodes GIF packets with giflib and composes them on a canvas that lives from one frame to the
 * next. decode points a shared reader at the packet, opens the giflib handle when there is none,
 * and walks the records up to the image, collecting its transparency and disposal; drawFrame then
 * applies the previous frame's disposal and draws the new pixels. The handle outlives the packet,
 * so the header and global colour table are read once per run of the animation. init must have
 * succeeded first, as it allocates the line buffer.
 */
#include "device/svglib/media/GIFVideoSurface.h"

#include "device/svglib/media/Packet.h"
#include "device/svglib/media/internal/GifModule.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/paint/ImageLimits.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace svg {

namespace {

constexpr int kGraphicsControlLabel = 0xF9;

// The missing module's error text, so that each GIF's decode error says why.
const char* missingModuleText(int)
{
    return "the GIF module is not available";
}

// Called by giflib for all its input. At the packet's end it returns 0 or a short count, which
// giflib takes as a read error, so an image must lie wholly within its packet.
int readPacket(GifFileType* gif, GifByteType* out, int count)
{
    auto* reader = static_cast<GIFVideoSurface::Reader*>(gif->UserData);
    if (!reader || count <= 0 || reader->pos >= reader->size)
        return 0;
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), reader->size - reader->pos);
    std::memcpy(out, reader->data + reader->pos, n);
    reader->pos += n;
    return static_cast<int>(n);
}

// The row of an interlaced image that the n-th row read goes to (the four GIF passes).
int interlacedRow(int n, int height)
{
    const int pass1 = (height + 7) / 8;
    if (n < pass1)
        return 8 * n;
    n -= pass1;
    const int pass2 = (height + 3) / 8;
    if (n < pass2)
        return 4 + 8 * n;
    n -= pass2;
    const int pass3 = (height + 1) / 4;
    if (n < pass3)
        return 2 + 4 * n;
    n -= pass3;
    return 1 + 2 * n;
}

// `stride` counts bytes while the result steps in pixels, so the offset is applied before the
// cast.
uint32_t* rowAt(unsigned char* pixels, int stride, int y)
{
    return reinterpret_cast<uint32_t*>(pixels + static_cast<ptrdiff_t>(stride) * y);
}

// Zero is a fully transparent pixel. x1 is exclusive, and an empty span writes nothing.
void clearSpan(unsigned char* pixels, int stride, int y, int x0, int x1)
{
    if (x1 > x0)
        std::memset(rowAt(pixels, stride, y) + x0, 0, static_cast<size_t>(x1 - x0) * 4);
}

} // namespace

// The table is built once, on the first call, and lives until the program ends, so references to
// it stay valid.
const GifModule& missingGifModule()
{
    static const GifModule missing = [] {
        GifModule m = QOV_MODULE_MISSING_VALUE(GifModule, QOV_GIF_FUNCTIONS);
        // giflib fails with GIF_ERROR (0): -ENODEV would read as GIF_OK.
        m.DGifCloseFile = QOV_MODULE_MISSING_RESULT(DGifCloseFile, GIF_ERROR);
        m.DGifGetExtension = QOV_MODULE_MISSING_RESULT(DGifGetExtension, GIF_ERROR);
        m.DGifGetExtensionNext = QOV_MODULE_MISSING_RESULT(DGifGetExtensionNext, GIF_ERROR);
        m.DGifGetImageDesc = QOV_MODULE_MISSING_RESULT(DGifGetImageDesc, GIF_ERROR);
        m.DGifGetLine = QOV_MODULE_MISSING_RESULT(DGifGetLine, GIF_ERROR);
        m.DGifGetRecordType = QOV_MODULE_MISSING_RESULT(DGifGetRecordType, GIF_ERROR);
        m.GifErrorString = missingModuleText;
        return m;
    }();
    return missing;
}

const GifModule& gifModule()
{
    static const GifModule& table = qovForwardingModule(kGifModuleName, missingGifModule());
    return table;
}

GIFVideoSurface::GIFVideoSurface(QOVCodecType codec, std::string name) : SoftVideoSurface(codec, std::move(name)) {}

GIFVideoSurface::~GIFVideoSurface()
{
    closeHandle();
    std::free(m_pSaved);
    std::free(m_pLine);
}

SoftVideoSurface* newGIFVideoSurface(QOVCodecType codec, std::string name)
{
    return new GIFVideoSurface(codec, std::move(name));
}

// May be called with no handle open; clearing the pointer makes the next decode open a new one.
void GIFVideoSurface::closeHandle()
{
    if (m_pGif) {
        int error = 0;
        gifModule().DGifCloseFile(m_pGif, &error);
        m_pGif = nullptr;
    }
}

bool GIFVideoSurface::init(PaintDevice* device, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                           const unsigned char* extradata, unsigned extradataLength, unsigned buffers, bool alphaOnly)
{
    // The canvas, its display copies and the saved region are all of the logical screen's size.
    if (!ImageLimits::acceptable(params.width, params.height, 4)) {
        QOVLOG_WARN(mediaLogger(), "GIF decoder init failed: %s: canvas %ux%u over the decode limit",
                    m_strName.c_str(), params.width, params.height);
        return false;
    }
    if (!SoftVideoSurface::init(device, params, fpsNum, fpsDen, extradata, extradataLength, buffers, alphaOnly))
        return false;
    // Frees the buffer of an earlier init. aligned_alloc wants a size that is a multiple of the
    // alignment, which 16384 is for 32.
    std::free(m_pLine);
    m_pLine = static_cast<unsigned char*>(std::aligned_alloc(32, kLineBufferSize));
    if (!m_pLine) {
        QOVLOG_WARN(mediaLogger(), "GIF decoder init failed: %s: out of memory", m_strName.c_str());
        return false;
    }
    return true;
}

// A false result does not always mean an untouched canvas: opening a handle clears it before the
// first image is looked for.
bool GIFVideoSurface::decode(const Packet* packet, int, unsigned char* pixels, int stride)
{
    if (!packet || (packet->picStruct & (PIC_STRUCT_FLUSH | PIC_STRUCT_PUSH)))
        return false;
    if (m_bRefused || !m_pLine || !pixels || !packet->data || packet->size == 0)
        return false;
    // The handle keeps a pointer to this same member, so refilling it is how an open handle moves
    // on to the next packet. It must be set before DGifOpen, which reads the header at once.
    m_oReader.data = packet->data;
    m_oReader.size = packet->size;
    m_oReader.pos = 0;

    // Other packets from the source start with a block byte, 0x21 or 0x2C, so they cannot be taken
    // for a header.
    if (m_pGif && packet->size >= 6 && std::memcmp(packet->data, "GIF8", 4) == 0 && packet->data[5] == 'a') {
        // The stream starts again (a repeat from a new source): the header opens a new handle and
        // the animation composes afresh.
        closeHandle();
        // Without this reset the first new frame would apply the old run's last disposal to the
        // cleared canvas.
        m_iPrevDisposal = 0;
        m_oPrev = Rect();
    }
    if (!m_pGif) {
        int error = 0;
        m_pGif = gifModule().DGifOpen(&m_oReader, readPacket, &error);
        if (!m_pGif) {
            const char* text = gifModule().GifErrorString(error);
            QOVLOG_WARN(mediaLogger(), "GIF decoder init failed: %s: %s", m_strName.c_str(),
                        text ? text : "out of memory");
            return false;
        }
        if (m_pGif->SWidth != getWidth() || m_pGif->SHeight != getHeight()) {
            // The canvas was never set up for this stream: refuse it from now on rather than
            // drawing later frames over whatever the canvas holds.
            QOVLOG_WARN(mediaLogger(), "GIF dimensions mismatch: %s", m_strName.c_str());
            closeHandle();
            m_bRefused = true;
            return false;
        }
        // Reached only with a newly opened handle; later packets draw over what is there.
        std::memset(pixels, 0, static_cast<size_t>(getHeight()) * static_cast<size_t>(stride));
    }

    // An error left from an earlier packet would otherwise be reported for this one.
    m_pGif->Error = 0;
    bool transparency = false;
    int transparentIndex = 0;
    int disposal = 0;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (gifModule().DGifGetRecordType(m_pGif, &type) == GIF_ERROR)
            break;
        if (type == EXTENSION_RECORD_TYPE) {
            int label = 0;
            GifByteType* ext = nullptr;
            if (gifModule().DGifGetExtension(m_pGif, &label, &ext) == GIF_ERROR)
                break;
            // ext[0] is the block's length, so at least 4 guarantees that ext[4] belongs to it.
            // Flags of 0x09 mean transparency on and disposal 2. The values are copied out here
            // because the next extension call reuses the memory behind `ext`.
            if (label == kGraphicsControlLabel && ext && ext[0] >= 4) {
                transparency = (ext[1] & 1) != 0;
                transparentIndex = ext[4];
                disposal = (ext[1] >> 2) & 7;
            }
            bool failed = false;
            // giflib sets `ext` to null at the terminator, which ends the loop. The extension must
            // be read to its end before the next record type can be asked for.
            while (ext) {
                if (gifModule().DGifGetExtensionNext(m_pGif, &ext) == GIF_ERROR) {
                    failed = true;
                    break;
                }
            }
            if (failed)
                break;
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (gifModule().DGifGetImageDesc(m_pGif) == GIF_ERROR)
                break;
            // Without a local or a global table the indices have no colours, so this counts as a
            // decoding failure.
            if (!m_pGif->Image.ColorMap && !m_pGif->SColorMap)
                break;
            return drawFrame(pixels, stride, transparency, transparentIndex, disposal);
        }
        if (type == TERMINATE_RECORD_TYPE) {
            QOVLOG_WARN(mediaLogger(), "GIF decoder: %s: Image has no pixels.", m_strName.c_str());
            return false;
        }
        QOVLOG_WARN(mediaLogger(), "GIF decoder: %s: Unknown record type: %d.", m_strName.c_str(), static_cast<int>(type));
        return false;
    }
    const char* text = m_pGif->Error ? gifModule().GifErrorString(m_pGif->Error) : nullptr;
    if (text)
        QOVLOG_WARN(mediaLogger(), "GIF decoder: %s: The image cannot be decoded correctly: %s.", m_strName.c_str(), text);
    else
        QOVLOG_WARN(mediaLogger(), "GIF decoder: %s: The image cannot be decoded correctly.", m_strName.c_str());
    return false;
}

// A rectangle outside the canvas is refused before any state or pixel changes, so the next frame
// still sees the last good frame's disposal.
bool GIFVideoSurface::drawFrame(unsigned char* pixels, int stride, bool transparency, int transparentIndex,
                                int disposal)
{
    const GifImageDesc& desc = m_pGif->Image;
    Rect rect{desc.Left, desc.Top, desc.Width, desc.Height};
    if (rect.left < 0 || rect.top < 0 || rect.width < 0 || rect.height < 0 ||
        int64_t(rect.left) + rect.width > getWidth() || int64_t(rect.top) + rect.height > getHeight()) {
        QOVLOG_WARN(mediaLogger(), "GIF image descriptor does not match image dimensions: %s", m_strName.c_str());
        return false;
    }
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : m_pGif->SColorMap;
    // All 256 entries are filled, so an index beyond a short colour table draws opaque black
    // rather than reading outside the palette.
    std::fill(std::begin(m_aPalette), std::end(m_aPalette), 0xFF000000u);
    const int colours = std::min(map->ColorCount, 256);
    for (int i = 0; i < colours; ++i) {
        const GifColorType& c = map->Colors[i];
        // Red 255, green 128 and blue 0 become 0xFFFF8000.
        m_aPalette[i] = 0xFF000000u | (uint32_t(c.Red) << 16) | (uint32_t(c.Green) << 8) | uint32_t(c.Blue);
    }

    // This order matters: the old region must be restored before storePrev overwrites the saved
    // pixels, and what is saved must be the canvas after the previous frame's disposal. Values
    // other than 2 and 3 leave the canvas as it is.
    if (m_iPrevDisposal == 2)
        restoreBackground(pixels, stride);
    else if (m_iPrevDisposal == 3)
        restorePrev(pixels, stride);
    if (disposal == 3 && !storePrev(pixels, stride, rect))
        return false;

    const int total = rect.width * rect.height;
    int read = 0;
    int rowRead = 0; // rows completed in reading order
    int column = 0;
    // Pieces need not end at row ends, so `column` and `rowRead` carry over. With rows of 1000
    // pixels the first piece of 16384 fills 16 rows and 384 pixels of the next, and the second
    // piece begins with a run of 616. An empty rectangle has a total of 0 and skips the loop.
    while (read < total) {
        const int piece = std::min(kLineBufferSize, total - read);
        if (gifModule().DGifGetLine(m_pGif, m_pLine, piece) == GIF_ERROR)
            break; // the rows read so far stay drawn
        // Row by row: a run ends at the end of the piece or of the frame's row.
        for (int i = 0; i < piece;) {
            const int run = std::min(piece - i, rect.width - column);
            const int row = desc.Interlace ? interlacedRow(rowRead, rect.height) : rowRead;
            uint32_t* out = rowAt(pixels, stride, rect.top + row) + rect.left + column;
            const unsigned char* in = m_pLine + i;
            if (transparency) {
                // Without a branch: optimised layers mix transparent and drawn pixels too finely
                // for the branch predictor.
                for (int k = 0; k < run; ++k) {
                    // The mask is all ones for the transparent index, which keeps the canvas
                    // pixel, and 0 otherwise, which takes the palette colour.
                    const uint32_t keep = 0u - uint32_t(in[k] == transparentIndex);
                    out[k] = (out[k] & keep) | (m_aPalette[in[k]] & ~keep);
                }
            } else {
                for (int k = 0; k < run; ++k)
                    out[k] = m_aPalette[in[k]];
            }
            i += run;
            column += run;
            if (column == rect.width) {
                column = 0;
                ++rowRead;
            }
        }
        read += piece;
    }
    // Recorded after a broken-off read as well, so a partly drawn frame is disposed of like a
    // whole one.
    m_iPrevDisposal = disposal;
    m_oPrev = rect;
    return true;
}

void GIFVideoSurface::restoreBackground(unsigned char* pixels, int stride)
{
    // The whole previous rectangle becomes transparent; the new frame then draws over it, its
    // transparent pixels letting the cleared canvas show (also where it reaches beyond the
    // previous rectangle, which keeps what lies there).
    const Rect& p = m_oPrev;
    for (int y = p.top; y < p.top + p.height; ++y)
        clearSpan(pixels, stride, y, p.left, p.left + p.width);
}

// Must run before the new frame's pixels are drawn. The buffer covers the whole canvas, is
// allocated at the first need and is then reused by later frames.
bool GIFVideoSurface::storePrev(const unsigned char* pixels, int stride, const Rect& rect)
{
    if (!m_pSaved) {
        size_t bytes = static_cast<size_t>(getWidth()) * static_cast<size_t>(getHeight()) * 4;
        // Rounded up to a multiple of the alignment, as aligned_alloc requires: a 5 by 5 canvas
        // takes 100 bytes and gets 128.
        bytes = (bytes + 31) & ~size_t(31);
        m_pSaved = static_cast<uint32_t*>(std::aligned_alloc(32, bytes));
        if (!m_pSaved) {
            QOVLOG_WARN(mediaLogger(), "GIF decoder init failed: %s: out of memory", m_strName.c_str());
            return false;
        }
    }
    // Saved rows sit at their canvas coordinates but are packed at the canvas width, without the
    // stride's padding; restorePrev uses the same offsets.
    for (int y = rect.top; y < rect.top + rect.height; ++y)
        std::memcpy(m_pSaved + static_cast<size_t>(y) * getWidth() + rect.left,
                    pixels + static_cast<ptrdiff_t>(stride) * y + static_cast<ptrdiff_t>(rect.left) * 4,
                    static_cast<size_t>(rect.width) * 4);
    return true;
}

void GIFVideoSurface::restorePrev(unsigned char* pixels, int stride)
{
    if (!m_pSaved)
        return;
    // The last drawn rectangle is also the one that was saved, since disposal 3 is recorded only
    // after storePrev has succeeded.
    const Rect& p = m_oPrev;
    for (int y = p.top; y < p.top + p.height; ++y)
        std::memcpy(pixels + static_cast<ptrdiff_t>(stride) * y + static_cast<ptrdiff_t>(p.left) * 4,
                    m_pSaved + static_cast<size_t>(y) * getWidth() + p.left, static_cast<size_t>(p.width) * 4);
}

} // namespace svg
