// svg::VAFactory: the hardware video-surface factory of the EGL display output. It owns the
// process's VA-API connection (one DRM render node, one VA display) and the mutex that serialises
// every VA call on it; it makes VA-API decoders inside hardware video surfaces, raw DMA-BUF
// surfaces for "RAW" streams, and imports DMA-BUF frames as GPU surfaces (`makeSurface`).
//
// One owner (the display output): init with its device when the display starts, uninit when it
// goes. Every decoder and surface it made must be destroyed before uninit. init, uninit and the
// VA calls of its decoders take the mutex; canCreate and create take none; makeSurface runs on
// the GL thread and relies on its caller for locking.
#pragma once

#include "device/svglib/media/RawVideoMeta.h"
#include "device/svglib/paint/Surface.h"
#include "device/svglib/paint/VideoSurface.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace svg {

class EGLDevice;

class VAFactory : public VideoSurfaceFactory {
public:
    static constexpr const char* kDefaultRenderNode = "/dev/dri/renderD128";

    VAFactory();
    ~VAFactory() override;
    VAFactory(const VAFactory&) = delete;
    VAFactory& operator=(const VAFactory&) = delete;

    // A surface the caller owns, or null: a raw DMA-BUF surface for "RAW", else a VA decoder in
    // the codec's hardware surface. `buffers` is the number of output slots (at least 1).
    VideoSurface* create(QOVCodecType codec, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                         const unsigned char* extradata, unsigned extradataLength, unsigned buffers,
                         bool alphaOnly) override;
    // Whether create may succeed (codec profile and coded-size limits; the display is not
    // looked at); `pipeDepth` is the extra delay in frames the hardware path adds.
    bool canCreate(QOVCodecType codec, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                   const unsigned char* extradata, unsigned extradataLength, bool alphaOnly,
                   unsigned& pipeDepth) override;

    // Closes first, then opens the render node and the VA display and sets itself as the
    // device's video-surface factory. Failures are only logged.
    void init(EGLDevice* device);
    // Terminates the display, closes the node, and takes itself off the device. Repeatable.
    void uninit();

    // One DMA-BUF frame as EGL images and GL textures in an svg::EGLImageSurface; empty for a
    // fourcc outside the layout table or a refused plane (no image is left behind). GL thread.
    Surface::Ptr makeSurface(int fd, const RawVideoMeta& meta, unsigned width, unsigned height,
                             unsigned surfaceWidth, unsigned surfaceHeight, int32_t primaries, int32_t transfer,
                             int32_t matrix, unsigned char depth, float value);

    // The render node opened by the next init (a setting; the default above).
    void setRenderNode(const std::string& path) { m_strRenderNode = path; }
    const std::string& renderNodePath() const { return m_strRenderNode; }

    EGLDevice* device() const { return m_pDevice; }
    int renderNode() const { return m_iRenderNode; }
    void* display() const { return m_pDisplay; } // VADisplay; null when none
    bool initialized() const { return m_bInitialized; }
    // Serialises init, uninit and every VA call on the display.
    std::mutex& mutex() { return m_lock; }

private:
    void uninitLocked();

    std::string m_strRenderNode = kDefaultRenderNode;
    EGLDevice* m_pDevice = nullptr; // not owned
    int m_iRenderNode = -1;
    void* m_pDisplay = nullptr;
    bool m_bInitialized = false;
    std::mutex m_lock; // guards the three fields above and every VA call on the display
};

} // namespace svg
