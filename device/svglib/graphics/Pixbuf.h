// svg::Pixbuf: one still picture prepared for one paint device: the encoded bytes read through
// a resource accessor, identified by the image probe and handed to a one-frame video surface
// that the device makes for the picture's codec; plus the JPEG, PNG and GIF header checks.
// Player thread (the thread that renders its document); the header checks are pure functions
// that never read outside the given length.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/dom/Vector.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ResAc;

namespace svg {

class Container;
class PaintCtx;
class VideoSurface;
struct PictureBudget;

class Pixbuf {
public:
    // The largest encoded picture read (64 MiB).
    static constexpr int64_t kMaxFileSize = 67108864;
    // The first read buffer for a stream of unknown length; it doubles up to kMaxFileSize.
    static constexpr size_t kInitialReadSize = 32768;
    // The pixel cap is the larger of this (4096 × 4096) and the output's own pixel count.
    static constexpr int64_t kMinPixelCap = 16777216;

    // Reports a problem with a picture: the document's render log (with its time and URI)
    // when a container is given, the media logger otherwise. Filled by the runtime root;
    // while it is null everything goes to the media logger as a warning.
    static void (*ms_pfnMediaAlert)(Container* container, const std::string& text);
    // Paints a video surface through a context (matrix, opacity, clip list, mask surface).
    // How a picture is drawn: by default the context's paintVideo.
    static void (*ms_pfnPaintVideo)(PaintCtx* ctx, VideoSurface* video, const Matrix& ctm, float opacity,
                                    const vector<Region>& clips, VideoSurface* mask);

    Pixbuf();
    virtual ~Pixbuf();
    Pixbuf(const Pixbuf&) = delete;
    Pixbuf& operator=(const Pixbuf&) = delete;

    // Header checks: every out pointer may be null. On failure false with one fixed message
    // in error; on success error is left alone.
    static bool checkJPEG(const unsigned char* data, size_t length, int32_t* width, int32_t* height,
                          uint16_t* orientation, bool refuseProgressive, std::string& error);
    static bool checkPNG(const unsigned char* data, size_t length, int32_t* width, int32_t* height, bool* alpha,
                         std::string& error);
    // duration in microseconds.
    static bool checkGIF(const unsigned char* data, size_t length, int32_t* width, int32_t* height, bool* alpha,
                         bool* animated, int64_t* duration, std::string& error);

    // The resource's bytes, empty on failure (reported through the media alert). The accessor
    // is closed before returning; no exception leaves it.
    static std::vector<unsigned char> load(const std::shared_ptr<ResAc>& accessor, Container* container);

    // The size in device pixels at which a picture of the given stored size and orientation is
    // drawn, along its stored width and height.
    using DrawnSize = std::function<void(int32_t width, int32_t height, uint16_t orientation, double& drawnWidth,
                                         double& drawnHeight)>;

    // Loads, identifies and prepares the picture for ctx's device. contentType may be empty:
    // the picture is recognised by its bytes. With drawn, a codec that can reduce while decoding
    // (JPEG, WebP) makes the picture no larger than it is drawn; the stored size stays what
    // getWidth and getHeight give, and paint scales the smaller surface up to it.
    bool setData(Container* container, PaintCtx* ctx, const std::shared_ptr<ResAc>& accessor,
                 const std::string& contentType, const DrawnSize& drawn = nullptr);
    // The whole pixels a side drawn `drawn` device pixels long needs of a picture side of `full`:
    // within 1 and full, a hair over a whole pixel by rounding not counted, full for NaN.
    static int32_t pixelsNeeded(double drawn, int32_t full);
    // Decodes a reduced picture again, at least minWidth × minHeight of it, reading the accessor
    // anew; the surface it has is kept until the larger one is made, and stays when it cannot be
    // (the budget refuses it quietly, the data changed or fails). True when the picture grew.
    bool grow(Container* container, PaintCtx* ctx, const std::shared_ptr<ResAc>& accessor, int32_t minWidth,
              int32_t minHeight);
    // The same for a local file; problems go to the media logger.
    bool setData(PaintCtx* ctx, const std::string& fileName);
    void setNoAlpha(bool noAlpha) { m_bNoAlpha = noAlpha; }
    void clear();
    // transform maps (0, 0)-(width, height) into device space.
    void paint(PaintCtx* ctx, const Matrix& transform, float opacity, const vector<Region>& regions);

    bool getNoAlpha() const { return m_bNoAlpha; }
    VideoSurface* getSurface() const { return m_pSurface.get(); }
    int32_t getWidth() const { return m_nWidth; }
    int32_t getHeight() const { return m_nHeight; }
    // The size of the surface: the stored size, or less where the codec reduced the picture.
    int32_t getDecodedWidth() const { return m_nDecodedWidth; }
    int32_t getDecodedHeight() const { return m_nDecodedHeight; }
    bool isReduced() const { return m_nDecodedWidth < m_nWidth || m_nDecodedHeight < m_nHeight; }
    bool hasAlpha() const { return m_bAlpha; }
    bool isWideColor() const { return m_bWideColor; }
    uint16_t getOrientation() const { return m_nOrientation; }

private:
    void reset();
    // setData after the bytes are read; quiet leaves a refusal by the budget unsaid.
    bool prepare(Container* container, PaintCtx* ctx, const std::vector<unsigned char>& bytes,
                 const std::string& name, const DrawnSize& drawn, bool quiet);
    // Gives the part of the root's picture budget this picture holds back.
    void releaseBudget();

    bool m_bNoAlpha = false;
    std::unique_ptr<VideoSurface> m_pSurface;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nDecodedWidth = 0;
    int32_t m_nDecodedHeight = 0;
    bool m_bAlpha = false;
    bool m_bWideColor = false;
    uint16_t m_nOrientation = 1;
    std::shared_ptr<PictureBudget> m_pBudget; // the root's, while this picture holds a part of it
    int64_t m_nBudgetBytes = 0;
};

} // namespace svg
