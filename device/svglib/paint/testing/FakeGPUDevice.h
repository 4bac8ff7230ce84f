// svg::FakeGPUDevice: a GPU paint device for tests. It records every GPU call in order and
// draws on the CPU: shaders are evaluated pixel by pixel into float surfaces (FakeSurface3D),
// outlines are one pixel wide, triangle meshes are only recorded. Failures can be injected.
// svg::FakeGPUCtx is its frame and layer context with fences that are reached once inserted.
// One thread at a time.
#pragma once

#include "device/svglib/paint/PaintCtxGPU.h"
#include "device/svglib/paint/PaintDeviceGPU.h"
#include "device/svglib/paint/Surface3D.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace svg {

// Premultiplied RGBA floats in the working space, row by row; the presented size (width,
// height, textureWidth, textureHeight) may differ from the pixels' own size, which sampling
// then stretches.
class FakeSurface3D : public Surface3D {
public:
    FakeSurface3D(Backend backend, SurfaceType type, int width, int height);

    int pixelWidth() const { return m_nPixelWidth; }
    int pixelHeight() const { return m_nPixelHeight; }
    PaintCtxScene::vec4& at(int x, int y) { return m_aPixels[static_cast<size_t>(y) * m_nPixelWidth + x]; }
    const PaintCtxScene::vec4& at(int x, int y) const { return m_aPixels[static_cast<size_t>(y) * m_nPixelWidth + x]; }
    // Bilinear at a position in pixels (centres at +0.5); outside: transparent, or tiled when
    // the surface repeats.
    PaintCtxScene::vec4 sample(float x, float y) const;
    // The pixels as Cairo ARGB32 words (premultiplied, alpha in the high byte), rounded.
    std::vector<uint32_t> toARGB32() const;

private:
    int m_nPixelWidth, m_nPixelHeight;
    std::vector<PaintCtxScene::vec4> m_aPixels;
};

// The value of a shader at device pixel (x, y) (sampled at its centre); false for a program it
// cannot run (malformed, multi-plane, or a texture that is not a FakeSurface3D).
bool evaluateShader(const PaintCtxScene::Shader& shader, int x, int y, PaintCtxScene::vec4& out);

class FakeGPUDevice : public PaintDeviceGPU {
public:
    struct Call {
        enum Kind { FillRects, StrokeRects, FillTriangles, BeginFrame, EndFrame, FenceInserted } kind = FillRects;
        PaintCtxScene::Shader shader; // FillRects
        std::vector<Region> rects;    // FillRects, StrokeRects
        PaintCtxScene::vec4 colour;   // StrokeRects
        std::vector<Point> points;    // FillTriangles
        std::vector<short> indices;   // FillTriangles
        Surface3D* texture = nullptr; // FillTriangles
        int fence = 0;                // FenceInserted: the fence's number, from 1
    };

    FakeGPUDevice(int width, int height, RenderingMode mode = sRGB, Backend backend = BackendGL);

    // A frame context (each endScene also ends the device frame); the caller owns it.
    PaintCtx* createPaintCtx(int width, int height, SurfaceType type, int x, int y) override;
    // A layer context, keeping the device frame open across scenes.
    PaintCtx* createSimilar(int width, int height, SurfaceType type, int x, int y) override;

    bool gpuFillRects(const PaintCtxScene::Shader& shader, const std::vector<Region>& rects) override;
    bool gpuStrokeRects(const PaintCtxScene::vec4& colour, const std::vector<Region>& rects) override;
    bool gpuFillTrianglesWrapU(const Point* points, unsigned pointCount, const short* indices, unsigned triangleCount,
                               Surface3D* texture) override;
    bool gpuBeginFrame() override;
    bool gpuEndFrame() override;

    // A single-plane surface of this device in the working space of the sRGB mode.
    std::shared_ptr<FakeSurface3D> makeSurface(SurfaceType type, int width, int height);

    // Where the draws go; set by the context whose scene ends.
    void setTarget(const std::shared_ptr<FakeSurface3D>& target, int x, int y);
    void recordFence(int number);

    std::vector<Call> calls;
    // Failure injection: the n-th gpuFillRects call from now (1 = the next) fails; 0 never.
    int failFillRectsAt = 0;
    bool failStrokeRects = false;
    bool failTriangles = false;
    bool failBeginFrame = false;
    bool failEndFrame = false;
    int contextsMade = 0;

    size_t count(Call::Kind kind) const;

private:
    std::shared_ptr<FakeSurface3D> m_pTarget;
    int m_nTargetX = 0, m_nTargetY = 0;
};

class FakeGPUCtx : public PaintCtxGPU {
public:
    FakeGPUCtx(FakeGPUDevice* device, SurfaceType type, int width, int height, int x, int y, bool endFrameOnEndScene);

    bool endScene() override;
    SurfacePtr getSurface(Backend backend) override;
    std::shared_ptr<GPUFence> makeFence() override;

    const std::shared_ptr<FakeSurface3D>& target() const { return m_pTarget; }

private:
    FakeGPUDevice* m_pFake;
    std::shared_ptr<FakeSurface3D> m_pTarget;
};

} // namespace svg
