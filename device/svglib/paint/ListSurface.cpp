/*
 * Gives deferred surfaces their common base: the constructor marks them as BackendList, the
 * optional steps do nothing unless a subclass overrides them, and two static helpers decide which
 * back end to ask for and whether a surface at hand will do.
 */
#include "device/svglib/paint/ListSurface.h"

#include "device/svglib/paint/PaintDevice.h"

namespace svg {

ListSurface::ListSurface(Type type, SurfaceType surfaceType, int w, int h) : m_eType(type)
{
    backend = BackendList;
    this->surfaceType = surfaceType;
    width = w;
    height = h;
    planes = 0;
    primaries = transfer = matrix = 2;
    colourFlags = 0x40;
    peakLuminance = 0;
}

ListSurface::~ListSurface() = default;

void ListSurface::prepare(PaintDevice*) {}
void ListSurface::upload(PaintDevice*) {}
void ListSurface::readback(PaintDevice*) {}
void ListSurface::setSyncFence(const std::shared_ptr<Surface>&, std::shared_ptr<PaintCtx::Fence>&&) {}
void ListSurface::forEachInput(const std::function<void(const std::shared_ptr<ListSurface>&)>&) const {}

Backend ListSurface::targetBackend(PaintCtx* target)
{
    const Backend b = target->getBackend();
    // A scene context without a device keeps BackendScene as its answer.
    if (b == BackendScene && target->getDevice())
        return target->getDevice()->getBackend();
    return b;
}

bool ListSurface::serves(int32_t made, int32_t wanted)
{
    const bool madeCairo = inBackendClass(made, kBackendCairoClass);
    const bool madePlain = inBackendClass(made, kBackendPlainClass);
    if (madeCairo && inBackendClass(wanted, kBackendCairoClass))
        return true;
    if (madePlain && inBackendClass(wanted, kBackendPlainClass))
        return true;
    // Native requests are settled here by exact value, so a Cairo or plain surface, or one of
    // another native back end, is refused before the last rule is reached.
    if (inBackendClass(wanted, kBackendNativeClass))
        return made == wanted;
    const bool wantedOfNoClass = !inBackendClass(wanted, kBackendCairoClass | kBackendPlainClass | kBackendNativeClass);
    return wantedOfNoClass && !madeCairo && !madePlain;
}

} // namespace svg
