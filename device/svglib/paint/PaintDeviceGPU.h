// svg::PaintDeviceGPU: the paint device of GPU outputs, through which scene contexts issue
// their draws (shaded rectangles, outlines, textured triangle meshes) and bracket them into
// frames. Abstract: the GL device implements the draws. Used only on the thread that owns the
// device's GPU context.
#pragma once

#include "device/svglib/paint/PaintCtxScene.h"
#include "device/svglib/paint/PaintDevice.h"

#include <memory>
#include <vector>

namespace svg {

class Surface3D;

class PaintDeviceGPU : public PaintDevice {
public:
    // x, y in device pixels; u in texture widths (repeating), v from 0 at the outer edge to 1.
    struct Point {
        float x = 0, y = 0, u = 0, v = 0;
    };

    PaintDeviceGPU(Backend backend, int width, int height, RenderingMode mode,
                   const std::shared_ptr<DisplayInfo>& displayInfo, VideoSurfaceFactory* videoFactory);

    // Each pixel of every rectangle takes the shader's value (which already holds what lies
    // beneath); false when the shader cannot be run.
    virtual bool gpuFillRects(const PaintCtxScene::Shader& shader, const std::vector<Region>& rects) = 0;
    virtual bool gpuStrokeRects(const PaintCtxScene::vec4& colour, const std::vector<Region>& rects) = 0;
    // triangleCount triangles of three indices each, u wrapping, v spanning the texture height.
    virtual bool gpuFillTrianglesWrapU(const Point* points, unsigned pointCount, const short* indices,
                                       unsigned triangleCount, Surface3D* texture) = 0;
    virtual bool gpuBeginFrame() = 0;
    virtual bool gpuEndFrame() = 0;

    // Begin or end the device frame unless it already is in that state.
    bool beginFrame();
    bool endFrame();

    bool frameBegun() const { return m_bFrameBegun; }
    void setFrameBegun(bool begun) { m_bFrameBegun = begun; }

private:
    bool m_bFrameBegun = false;
};

} // namespace svg
