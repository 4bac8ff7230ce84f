// svg::GIFVideoSurface: the software surface of the GIF codec. It decodes the packets of the GIF
// source (the first one holds the header, each one the records of one image) with giflib and
// composes each image onto a persistent canvas (disposal: leave, restore to background, restore
// to previous; transparency; local or global colour tables; interlaced rows); the base publishes
// a copy of the canvas after each drawn frame. A stream whose logical screen differs from the
// surface's size is refused for good. Used on the thread that drives the video sink.
#pragma once

#include "device/svglib/paint/SoftVideoSurface.h"

#include <cstdint>
#include <string>

struct GifFileType;

namespace svg {

class GIFVideoSurface : public SoftVideoSurface {
public:
    // Colour indices read from giflib in one piece.
    static constexpr int kLineBufferSize = 16384;

    GIFVideoSurface(QOVCodecType codec, std::string name);
    ~GIFVideoSurface() override;

    // The base's init after the canvas size has passed the decode limit (svg::ImageLimits);
    // then the line buffer. False (logged) when the size is refused or memory is short.
    bool init(PaintDevice* device, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
              const unsigned char* extradata, unsigned extradataLength, unsigned buffers, bool alphaOnly) override;
    // Draws the packet's image onto the canvas (32-bit premultiplied ARGB at `stride` bytes);
    // true when a frame was drawn. Flush and push packets draw nothing. A packet that starts
    // with the GIF header again (a repeat) starts the animation afresh on a cleared canvas.
    bool decode(const Packet* packet, int flags, unsigned char* pixels, int stride) override;

    // True once the stream was refused (its logical screen is not the surface's size).
    bool refused() const { return m_bRefused; }

    // The giflib read callback's view of the packet being read.
    struct Reader {
        const unsigned char* data = nullptr;
        uint32_t size = 0;
        uint32_t pos = 0;
    };

private:
    struct Rect {
        int32_t left = 0, top = 0, width = 0, height = 0;
    };

    bool drawFrame(unsigned char* pixels, int stride, bool transparency, int transparentIndex, int disposal);
    void restoreBackground(unsigned char* pixels, int stride);
    bool storePrev(const unsigned char* pixels, int stride, const Rect& rect);
    void restorePrev(unsigned char* pixels, int stride);
    void closeHandle();

    GifFileType* m_pGif = nullptr; // opened on the first data packet
    Reader m_oReader;
    int32_t m_iPrevDisposal = 0;
    Rect m_oPrev;                       // the last drawn frame's rectangle
    unsigned char* m_pLine = nullptr;   // kLineBufferSize colour indices, 32-byte aligned
    uint32_t m_aPalette[256] = {};
    uint32_t* m_pSaved = nullptr;       // width × height pixels under the last disposal-3 frame
    bool m_bRefused = false;
};

// The GIF surface for `codec` (QOV_CODEC_GIF), not yet initialised, owned by the caller.
SoftVideoSurface* newGIFVideoSurface(QOVCodecType codec, std::string name);

} // namespace svg
