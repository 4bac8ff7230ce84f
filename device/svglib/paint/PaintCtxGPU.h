// svg::PaintCtxGPU: the scene context of GPU frames and layers: at endScene it batches the
// recorded zones by shader content, draws each distinct shader once through its device, then
// the debug outlines and framed stock pictures, inserts the fences asked for and empties the
// scene. Abstract: the concrete device supplies the fences. Only on the device's GPU thread.
#pragma once

#include "device/svglib/paint/PaintCtxScene.h"
#include "device/svglib/paint/PaintDeviceGPU.h"

#include <memory>
#include <vector>

namespace svg {

class Surface3D;

class PaintCtxGPU : public PaintCtxScene {
public:
    class GPUFence : public PaintCtx::Fence {
    public:
        // Places the fence after the work issued to the device so far.
        virtual void insert(PaintDeviceGPU* device) = 0;
    };

    // A framed stock picture waiting for endScene; coordinates relative to the context's origin.
    struct PixFrame {
        int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        float phase = 0;
        float scale = 1;
        std::shared_ptr<Surface3D> texture;
    };

    // Batch order: fewer textures first, then by content; equal content is one key.
    struct CompareShader {
        bool operator()(const Shader* a, const Shader* b) const;
    };

    static constexpr unsigned kPixFramePoints = 21;
    static constexpr unsigned kPixFrameTriangles = 16;
    static const short kPixFrameIndices[kPixFrameTriangles * 3];
    // The band of the picture (texture tw × th pixels) along the inside of the frame.
    static void pixFrameMesh(const PixFrame& frame, int tw, int th, PaintDeviceGPU::Point out[kPixFramePoints]);

    PaintCtxGPU(PaintDeviceGPU* device, SurfaceType type, int width, int height, int x, int y, bool endFrameOnEndScene);
    ~PaintCtxGPU() override;

    void drawPixFrame(int x1, int y1, int x2, int y2, float phase, float scale, PixbufFactory* factory,
                      int stockPixbuf) override;
    int flushWait() override;
    std::shared_ptr<Fence> getSyncFence() override;
    bool beginScene() override;
    bool endScene() override;
    // A new fence of the concrete device, not yet inserted.
    virtual std::shared_ptr<GPUFence> makeFence() = 0;

    // Queues a framed picture (device pixels) for the next endScene; nothing without a texture.
    void addPixFrame(int x1, int y1, int x2, int y2, float phase, float scale,
                     const std::shared_ptr<Surface3D>& texture);

    PaintDeviceGPU* gpuDevice() const { return m_pGPUDevice; }
    bool endFrameOnEndScene() const { return m_bEndFrameOnEndScene; }
    size_t pendingPixFrames() const { return m_aPixFrames.size(); }
    size_t pendingFences() const { return m_aFences.size(); }

private:
    // Draws the recorded scene; false at the first failed draw.
    bool drawScene();

    PaintDeviceGPU* m_pGPUDevice; // not owned
    bool m_bEndFrameOnEndScene;
    std::vector<PixFrame> m_aPixFrames;               // in call order
    std::vector<std::shared_ptr<GPUFence>> m_aFences; // made since the last endScene, in order
};

} // namespace svg
