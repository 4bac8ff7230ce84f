/*
 * Replays recorded zones as device draws. beginScene makes sure the device has a frame, whichever
 * context began it, and starts a scene holding just its background; the recording calls inherited
 * from PaintCtxScene then add to it. endScene groups the zones by shader, draws them, adds debug
 * outlines and framed pictures, and swaps in an empty scene. Framed pictures and fences wait in
 * two queues that endScene consumes when a scene is open, so either may be asked for before
 * recording starts. flushWait closes the scene, turns the outcome into 0 or -1 and clears the
 * failure flag.
 */
#include "device/svglib/paint/PaintCtxGPU.h"

#include "device/svglib/dom/PixbufFactory.h"
#include "device/svglib/graphics/Pixbuf.h"
#include "device/svglib/paint/Surface3D.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/style/ColorSpec.h"

#include <map>

namespace svg {

// Triangles over the points of pixFrameMesh. Points 0 to 15 form a 4 by 4 grid, row by row; 16 to
// 19 repeat the inner corners and 20 the top left one, because two sides meet there with different
// u. The middle cell 5-6-10-9 has no triangle, so the inside of the frame stays unpainted.
const short PaintCtxGPU::kPixFrameIndices[kPixFrameTriangles * 3] = {
    0,  1,  5,  1,  2,  5,  2,  6,  5, 2, 3,  6,  3, 7,  17, 7,  11, 17, 17, 11, 10, 10, 11, 15,
    18, 15, 14, 18, 14, 13, 18, 13, 9, 9, 13, 12, 8, 19, 12, 16, 19, 8,  4,  16, 8,  20, 16, 4,
};

bool PaintCtxGPU::CompareShader::operator()(const Shader* a, const Shader* b) const
{
    const unsigned ta = a->program.numTextures(), tb = b->program.numTextures();
    if (ta != tb)
        return ta < tb;
    return *a < *b;
}

// v is 0 on the outer edge and 1 on the inner one; u counts picture widths along the top, right,
// bottom and left sides in turn.
void PaintCtxGPU::pixFrameMesh(const PixFrame& f, int tw, int th, PaintDeviceGPU::Point out[kPixFramePoints])
{
    const float x1 = static_cast<float>(f.x1), y1 = static_cast<float>(f.y1);
    const float x2 = static_cast<float>(f.x2), y2 = static_cast<float>(f.y2);
    const float t = static_cast<float>(th) * f.scale;
    const float period = static_cast<float>(tw) * f.scale;
    const float w = x2 - x1, h = y2 - y1;
    const float k = 1 / period;
    const float top = (w - 2 * t) * k, side = (h - 2 * t) * k;
    // A corner advances u by a quarter circle of radius t / 2, the middle of the band. With w 100,
    // h 60, a 20 by 10 picture, scale 1 and phase 0: t is 10, top is 80 / 20 = 4, side is 2, arc
    // about 0.39, so uB is 4 and uD about 6.39.
    const float arc = 0.7853982f * t * k, half = 0.5f * arc;
    const float uA = -f.phase, uB = uA + top, uC = uB + arc, uD = uC + side, uE = uD + arc, uF = uE + top,
                uG = uF + arc, uH = uG + side;
    const PaintDeviceGPU::Point points[kPixFramePoints] = {
        {x1, y1, uA - half, 0},  {x1 + t, y1, uA, 0},     {x2 - t, y1, uB, 0},     {x2, y1, uB + half, 0},
        {x1, y1 + t, uH, 0},     {x1 + t, y1 + t, uA, 1}, {x2 - t, y1 + t, uB, 1}, {x2, y1 + t, uC, 0},
        {x1, y2 - t, uG, 0},     {x1 + t, y2 - t, uF, 1}, {x2 - t, y2 - t, uD, 1}, {x2, y2 - t, uD, 0},
        {x1, y2, uF + half, 0},  {x1 + t, y2, uF, 0},     {x2 - t, y2, uE, 0},     {x2, y2, uD + half, 0},
        {x1 + t, y1 + t, uH, 1}, {x2 - t, y1 + t, uC, 1}, {x2 - t, y2 - t, uE, 1}, {x1 + t, y2 - t, uG, 1},
        {x1, y1, uH + half, 0},
    };
    for (unsigned i = 0; i < kPixFramePoints; ++i)
        out[i] = points[i];
}

PaintCtxGPU::PaintCtxGPU(PaintDeviceGPU* device, SurfaceType type, int width, int height, int x, int y,
                         bool endFrameOnEndScene)
    : PaintCtxScene(device, device->getBackend(), type, width, height, x, y), m_pGPUDevice(device),
      m_bEndFrameOnEndScene(endFrameOnEndScene)
{
}

PaintCtxGPU::~PaintCtxGPU() = default;

void PaintCtxGPU::drawPixFrame(int x1, int y1, int x2, int y2, float phase, float scale, PixbufFactory* factory,
                               int stockPixbuf)
{
    if (!factory || stockPixbuf < 0 || stockPixbuf >= PixbufFactory::StockPixbufCount)
        return;
    Pixbuf* picture = factory->getStockPixbuf(this, PixbufFactory::StockPixbuf(stockPixbuf), true);
    VideoSurface* video = picture ? picture->getSurface() : nullptr;
    if (!video)
        return;
    // A surface of another kind becomes null in the cast, and addPixFrame drops it.
    addPixFrame(x1, y1, x2, y2, phase, scale, std::dynamic_pointer_cast<Surface3D>(video->getSurface(getBackend(), 0)));
}

void PaintCtxGPU::addPixFrame(int x1, int y1, int x2, int y2, float phase, float scale,
                              const std::shared_ptr<Surface3D>& texture)
{
    if (!texture)
        return;
    m_aPixFrames.push_back(PixFrame{x1 - getX(), y1 - getY(), x2 - getX(), y2 - getY(), phase, scale, texture});
}

int PaintCtxGPU::flushWait()
{
    const bool ended = endScene();
    // Must be read before the reset below, which lets the next frame record again after a failure.
    const int result = ended && recordingOk() ? 0 : -1;
    setRecordingOk(true);
    setSceneOpen(false);
    return result;
}

std::shared_ptr<PaintCtx::Fence> PaintCtxGPU::getSyncFence()
{
    std::shared_ptr<GPUFence> f = makeFence();
    if (!f)
        return PaintCtx::getSyncFence();
    m_aFences.push_back(f);
    return f;
}

bool PaintCtxGPU::beginScene()
{
    if (sceneOpen())
        return true;
    // The flag lives on the device, so contexts sharing a device draw into one frame.
    if (!m_pGPUDevice->frameBegun()) {
        if (!m_pGPUDevice->gpuBeginFrame())
            return false;
        m_pGPUDevice->setFrameBegun(true);
    }
    startEmptyScene();
    scene()->clear();
    setSceneOpen(true);
    return true;
}

bool PaintCtxGPU::drawScene()
{
    // Zones do not overlap, so drawing them in shader order instead of recording order gives the
    // same picture. The keys are plain pointers kept alive by the scene's zones.
    std::map<const Shader*, std::vector<Region>, CompareShader> batches;
    for (const Zone& z : scene()->zones)
        if (z.shader)
            batches[z.shader.get()].push_back(z.region);
    for (const auto& [shader, rects] : batches)
        if (!m_pGPUDevice->gpuFillRects(*shader, rects))
            return false;
    return true;
}

bool PaintCtxGPU::endScene()
{
    if (!sceneOpen())
        return true;
    bool result = drawScene();
    // Waiters must be released even when the frame failed.
    for (const std::shared_ptr<GPUFence>& f : m_aFences)
        f->insert(m_pGPUDevice);
    m_aFences.clear();

    const std::shared_ptr<Scene> s = scene();
    if (result && !s->debugGroups.empty()) {
        std::map<SurfaceType, std::vector<Region>> byType;
        for (const DebugCacheGroup& g : s->debugGroups)
            byType[g.type].push_back(g.region);
        for (const auto& [type, rects] : byType) {
            const ColorSpec c = type == SurfaceRGB  ? ColorSpec::from(CSS_SRGB, 1, 1, 0)
                                : type == SurfaceA8 ? ColorSpec::from(CSS_SRGB, 1, 0, 0)
                                                    : ColorSpec::from(CSS_SRGB, 0, 0, 1);
            if (!m_pGPUDevice->gpuStrokeRects(vec4{c[0], c[1], c[2], 1}, rects)) {
                result = false;
                break;
            }
        }
    }
    if (result) {
        for (const PixFrame& f : m_aPixFrames) {
            PaintDeviceGPU::Point points[kPixFramePoints];
            pixFrameMesh(f, f.texture->width, f.texture->height, points);
            if (!m_pGPUDevice->gpuFillTrianglesWrapU(points, kPixFramePoints, kPixFrameIndices, kPixFrameTriangles,
                                                     f.texture.get())) {
                result = false;
                break;
            }
        }
    }
    // Emptied after a failure too, so pictures of a failed frame do not turn up in the next one.
    m_aPixFrames.clear();

    // A fresh empty scene rather than emptying this one: a scene given to renderScene may
    // still be held (a layer, a filter result) and must keep its zones.
    auto closeScene = [&] {
        setSceneOpen(false);
        startEmptyScene();
    };
    // Reached even when a draw failed: the device frame still has to end, and the failure is
    // reported through result.
    if (m_bEndFrameOnEndScene && m_pGPUDevice->frameBegun()) {
        if (!m_pGPUDevice->gpuEndFrame()) {
            closeScene();
            return false;
        }
        m_pGPUDevice->setFrameBegun(false);
    }
    closeScene();
    return result;
}

} // namespace svg
