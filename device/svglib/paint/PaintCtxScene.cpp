/*
 * Records rectangle and surface fills as zones of a scene instead of producing pixels.
 * fillAndStroke and fillSurface open the scene on first use through the virtual beginScene, turn
 * colours into premultiplied form with convertRGBA and leave the blending to the scene. If the
 * scene cannot be opened, m_bRecordingOk goes false and later fills do nothing until flushWait
 * resets it. getSurface hands out the scene object itself, and reopening replaces that object, so
 * a holder keeps what was recorded.
 */
#include "device/svglib/paint/PaintCtxScene.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/Surface3D.h"
#include "device/svglib/paint/internal/CairoPath.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <cmath>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT));

// Devices made without a display description composite for an SDR output.
const DisplayInfo& defaultDisplay()
{
    static const DisplayInfo sdr;
    return sdr;
}

bool nearTranslation(const Matrix& m)
{
    // The scales may be off by the rounding of multiplied matrices, but any skew or rotation
    // disqualifies. At the limit of 0.0001 the error is 0.1 pixel over 1000 pixels.
    return m.a > 0.9999f && m.a < 1.0001f && m.b == 0 && m.c == 0 && m.d > 0.9999f && m.d < 1.0001f;
}

} // namespace

// The scene covers the context's area in device coordinates: x 100 with width 50 gives 100 to 150.
// It has no zones until beginScene clears it to its background.
PaintCtxScene::PaintCtxScene(PaintDevice* device, Backend backend, SurfaceType type, int width, int height, int x,
                             int y)
    : PaintCtx(device, backend, type, width, height, x, y),
      m_pScene(std::make_shared<Scene>(type, Region{x, y, x + width, y + height}))
{
}

PaintCtxScene::~PaintCtxScene() = default;

const DisplayInfo& PaintCtxScene::displayInfo() const
{
    const PaintDevice* d = getDevice();
    return d && d->getDisplayInfo() ? *d->getDisplayInfo() : defaultDisplay();
}

void PaintCtxScene::startEmptyScene()
{
    // Type and region are carried over from the scene being replaced, which must therefore still
    // be set.
    m_pScene = std::make_shared<Scene>(m_pScene->surfaceType, m_pScene->region);
}

// Does nothing when the scene is already open, so every recording call can start with it.
bool PaintCtxScene::beginScene()
{
    if (!m_bSceneOpen) {
        // A new scene object: the one handed out by getSurface stays as it was recorded.
        startEmptyScene();
        m_pScene->clear();
        m_bSceneOpen = true;
    }
    return true;
}

bool PaintCtxScene::endScene()
{
    m_bSceneOpen = false;
    m_pScene->debugGroups.clear();
    return true;
}

int PaintCtxScene::flushWait()
{
    m_bRecordingOk = true;
    m_bSceneOpen = false;
    return 0;
}

bool PaintCtxScene::renderScene(const std::shared_ptr<Scene>& s)
{
    // beginScene has to run before s is put in place, because opening replaces m_pScene and would
    // discard it. With a null s the freshly cleared background is what gets ended.
    if (!beginScene())
        return false;
    if (s)
        m_pScene = s;
    return endScene();
}

SurfacePtr PaintCtxScene::getSurface(Backend backend)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const Backend own = getDevice() ? getDevice()->getBackend() : BackendScene;
    // The scene also answers for the device's own back end, so callers that ask with that back end
    // receive the recording.
    if (getBackend() == BackendScene && (backend == BackendScene || backend == own))
        return m_pScene;
    QOVLOG_ERROR(s_log, "incompatible surface get");
    return nullptr;
}

PaintCtx* PaintCtxScene::createSimilar(Usage usage, int width, int height, SurfaceType type, int x, int y)
{
    if (usage == UsageRaster)
        return PaintCtx::createSimilar(usage, width, height, type, x, y);
    // The new context is a recorder on the same device, whatever back end this context has.
    auto* ctx = new PaintCtxScene(getDevice(), BackendScene, type, width, height, x, y);
    ctx->setRoot(getRoot());
    return ctx;
}

std::shared_ptr<Surface> PaintCtxScene::resize(const std::shared_ptr<Surface>&, int, int, SurfaceType)
{
    return nullptr;
}

PaintCtxScene::vec4 PaintCtxScene::convertRGBA(const ColorSpec& c, float opacity) const
{
    const float a = std::clamp(opacity, 0.0f, 1.0f);
    float r = c[0], g = c[1], b = c[2];
    // Without a device the sRGB rules apply. A red of 1.2 at opacity 0.5 gives 0.5 in sRGB mode
    // and 0.6 otherwise, since only sRGB mode cuts components to 0..1 before premultiplying.
    const bool srgb = !getDevice() || getDevice()->getRenderingMode() == sRGB;
    if (srgb) {
        r = std::clamp(r, 0.0f, 1.0f);
        g = std::clamp(g, 0.0f, 1.0f);
        b = std::clamp(b, 0.0f, 1.0f);
    }
    return vec4{r * a, g * a, b * a, a};
}

bool PaintCtxScene::isPointIn(InTest test, const Matrix& ctm, const PathSpec& path,
                              const Properties::PaintParams& params, float x, float y, const ClipList&,
                              bool deviceCoordinates)
{
    Matrix m = ctm;
    const std::unique_ptr<CairoPath> p = CairoPaintCtx::getPath(path, m);
    if (!p)
        return false;
    // The point is brought into user space rather than the path into device space: under a scale
    // of 2, device point (30, 40) is tested as (15, 20). A matrix without an inverse contains no
    // point.
    if (deviceCoordinates) {
        bool invertible = false;
        const Matrix inverse = m.inv(&invertible);
        if (!invertible)
            return false;
        float ux, uy;
        inverse.apply(x, y, &ux, &uy);
        x = ux;
        y = uy;
    }
    return CairoPaintCtx::isInPath(test, *p, params, x, y, getGradientBox(), isAlphaOnly());
}

void PaintCtxScene::fillAndStroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params,
                                  float opacity, const ClipList& clips, bool unclipped)
{
    float px, py, pw, ph;
    // Turned away before beginScene, so a path that is not a rectangle neither opens the scene nor
    // marks the recording as failed.
    if (!m_bRecordingOk || !path.isRect(px, py, pw, ph))
        return;
    // No fill paints nothing; without this test a rectangle with fill "none" turned black.
    if (params.fill.type == PaintServer::NONE)
        return;
    m_bRecordingOk = beginScene();
    if (!m_bRecordingOk)
        return;
    const Region clip =
        unclipped ? Region{getX(), getY(), getX() + getWidth(), getY() + getHeight()} : getClipRect(clips);
    // Both opacities combine into one factor: 0.5 and 0.5 give 0.25.
    const float a = std::clamp(opacity * params.fillOpacity, 0.0f, 1.0f);
    float minX, minY, maxX, maxY;
    ctm.boundingBoxOfRect(px, py, px + pw, py + ph, &minX, &minY, &maxX, &maxY);
    Region target{deviceCoordinate(std::floor(minX)), deviceCoordinate(std::floor(minY)),
                  deviceCoordinate(std::ceil(maxX)), deviceCoordinate(std::ceil(maxY))};
    target = target.intersect(clip);
    if (params.fill.type == PaintServer::STOCK_IMAGE) {
        SurfacePtr s = params.fill.getSurface(this);
        auto* gpu = dynamic_cast<Surface3D*>(s.get());
        // The test of gpu comes first because it also covers a null s, which is dereferenced next.
        if (!gpu || !getDevice() || s->backend != getDevice()->getBackend() || gpu->textureWidth < 1 ||
            gpu->textureHeight < 1)
            return;
        // Lets the target extend past the single texture given as source area, which then tiles.
        gpu->repeat = true;
        m_pScene->blendSurface(target, s, Region{0, 0, gpu->textureWidth, gpu->textureHeight}, ctm, vec4{a, a, a, a},
                               displayInfo(), nullptr);
        return;
    }
    m_pScene->blendSolidRect(target, convertRGBA(params.fill.color, a));
}

void PaintCtxScene::fillSurface(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                                const Matrix& transform, const ColorSpec& tint, float opacity, const std::string&,
                                const SurfacePtr& mask, CompositeOperation)
{
    if (!m_bRecordingOk)
        return;
    // The result is kept, so one failed opening silences the following fills and surfaces later as
    // a failed frame. A source rejected below is merely skipped.
    m_bRecordingOk = beginScene();
    if (!m_bRecordingOk)
        return;
    const Backend own = getDevice() ? getDevice()->getBackend() : BackendScene;
    // Recorded scenes are accepted as sources beside the device's own surfaces, whereas a mask has
    // to belong to the device's back end.
    if (!src || (src->backend != BackendScene && src->backend != own))
        return;
    if (mask && mask->backend != own)
        return;
    const vec4 colour = convertRGBA(tint, opacity);
    Matrix m = transform;
    // Snapping an offset such as 10.4 to 10 lines source pixels up with device pixels, so an
    // unscaled layer is not blurred by sampling between them.
    if (nearTranslation(m))
        m = Matrix(1, 0, 0, 1, static_cast<float>(roundNearest(m.e)), static_cast<float>(roundNearest(m.f)));
    m_pScene->blendSurface(Region{x1, y1, x2, y2}, src, srcArea, m, colour, displayInfo(), mask);
}

} // namespace svg
