/*
 * Filter steps of a display list whose result is made either early in software or late on the
 * paint target. prepare maps the inputs' rasters and runs an 8-bit kernel into m_pOut, upload asks
 * that raster for its surface on the device's backend, and getOut returns it at replay. Where
 * prepare makes no output, getOut has the target run the filter on the inputs' own getOut results
 * instead. The software path needs the inputs' rasters to exist, so inputs have to be prepared
 * before the surfaces that read them.
 */
#include "device/svglib/paint/ListFilterSurfaces.h"

#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/SoftwareFilters.h"
#include "device/svglib/style/RenderingMode.h"

#include <cstring>

namespace svg {

namespace {

// The read-mapped pixels of an input's prepared raster; an absent input gives none and is fine.
struct Input {
    // Null both for an absent input and before mapping; stride and type mean something only when
    // this is set.
    const unsigned char* pixels = nullptr;
    int stride = 0;
    SurfaceType type = SurfaceARGB;
    bool present = false;
};

// False when a present input has no raster or cannot be mapped: the filter then runs on the
// target at replay instead.
bool mapInput(const std::shared_ptr<ListSurface>& surface, Input& in)
{
    // An absent input counts as success with null pixels; only CompositionSurface can have one.
    if (!surface)
        return true;
    in.present = true;
    RasterSurface* raster = surface->getRasterOut();
    if (!raster)
        return false;
    unsigned char* p = nullptr;
    if (!raster->map(RasterSurface::AccessRead, p, in.stride) || !p)
        return false;
    in.pixels = p;
    in.type = raster->getType();
    return true;
}

// A fresh raster output for the device, mapped for writing; null pixels when it has none. The
// filters have 8-bit kernels only: outside the sRGB mode no output is made (the target filters
// at replay), unless the pixels are alpha-only.
std::unique_ptr<RasterSurface> makeOutput(PaintDevice* device, SurfaceType type, int w, int h, unsigned char*& pixels,
                                          int& stride)
{
    pixels = nullptr;
    stride = 0;
    // Alpha-only pixels carry no colour, so they can be filtered in any rendering mode.
    if (type != SurfaceA8 && device->getRenderingMode() != sRGB)
        return nullptr;
    // The device may answer null; pixels then stays null, which is what the prepare methods test.
    std::unique_ptr<RasterSurface> out(device->createRasterSurface(type, w, h, 0));
    if (out && !out->map(RasterSurface::AccessWrite, pixels, stride))
        pixels = nullptr;
    return out;
}

// Takes the three colour components only; opacity goes to the kernel as a separate argument.
FilterColor filterColor(const ColorSpec& c)
{
    FilterColor f;
    f.r = c[0];
    f.g = c[1];
    f.b = c[2];
    return f;
}

void uploadOutput(const std::unique_ptr<RasterSurface>& out, PaintDevice* device)
{
    // The returned surface is dropped here; getOut asks the same raster again, with the target's
    // backend.
    if (out)
        out->getSurface(device->getBackend());
}

} // namespace

// ---- Gaussian blur ----------------------------------------------------------------------------

GaussianSurface::GaussianSurface(int x, int y, std::shared_ptr<ListSurface> input, const Region& area,
                                 float stdDevX, float stdDevY, const Region& resultArea, bool keepOpaque)
    : ListSurface(TypeGaussian, input->surfaceType == SurfaceA8 ? SurfaceA8 : SurfaceARGB, resultArea.width(),
                  resultArea.height()),
      m_nX(x), m_nY(y), m_pInput(std::move(input)), m_oArea(area), m_fStdDevX(stdDevX), m_fStdDevY(stdDevY),
      m_oResultArea(resultArea), m_bKeepOpaque(keepOpaque)
{
}

GaussianSurface::~GaussianSurface() = default;

void GaussianSurface::forEachInput(const std::function<void(const std::shared_ptr<ListSurface>&)>& visit) const
{
    // No null test is needed, since the constructor already reads the input's surfaceType.
    visit(m_pInput);
}

void GaussianSurface::prepare(PaintDevice* device)
{
    Input in;
    // Returning without an output is no error: getOut then lets the target do the blur.
    if (!mapInput(m_pInput, in))
        return;
    unsigned char* dst;
    int stride;
    // The surface was created with the size of m_oResultArea, so the output holds exactly the area
    // the kernel writes: a 100 × 50 input blurred into a result area of 112 × 62 needs a 112 × 62
    // raster.
    m_pOut = makeOutput(device, surfaceType, width, height, dst, stride);
    if (!dst)
        return;
    // The first argument is bytes per pixel: the constructor allows only A8, with 1, and ARGB,
    // with 4.
    if (!svg::filterGaussian(surfaceType == SurfaceA8 ? 1 : 4, m_nX, m_nY, in.pixels, static_cast<size_t>(in.stride),
                             m_oArea, m_fStdDevX, m_fStdDevY, m_oResultArea, m_bKeepOpaque, dst,
                             static_cast<size_t>(stride)))
        m_pOut.reset(); // a pass without scratch: no output
}

void GaussianSurface::upload(PaintDevice* device)
{
    uploadOutput(m_pOut, device);
}

std::shared_ptr<Surface> GaussianSurface::getOut(PaintCtx* target)
{
    if (m_pOut)
        return m_pOut->getSurface(targetBackend(target));
    // Only there to satisfy the call; its value is not read afterwards.
    Region result;
    return target->filterGaussian(m_nX, m_nY, m_pInput->getOut(target), m_oArea, m_fStdDevX, m_fStdDevY, result,
                                  m_bKeepOpaque);
}

// ---- src_in / src_out ---------------------------------------------------------------------------

CompositionSurface::CompositionSurface(const Region& clip, SurfaceType type, CompositeOperation op, int xA, int yA,
                                       std::shared_ptr<ListSurface> a, const Region& areaA, const ColorSpec& tintA,
                                       float opacityA, int xB, int yB, std::shared_ptr<ListSurface> b,
                                       const Region& areaB, const ColorSpec& tintB, float opacityB,
                                       const Region& resultArea, float resultOpacity)
    : ListSurface(TypeComposition, type, resultArea.width(), resultArea.height()), m_oClip(clip), m_eOp(op),
      m_nXA(xA), m_nYA(yA), m_pA(std::move(a)), m_oAreaA(areaA), m_oTintA(tintA), m_fOpacityA(opacityA), m_nXB(xB),
      m_nYB(yB), m_pB(std::move(b)), m_oAreaB(areaB), m_oTintB(tintB), m_fOpacityB(opacityB),
      m_oResultArea(resultArea), m_fK(resultOpacity)
{
}

CompositionSurface::~CompositionSurface() = default;

void CompositionSurface::forEachInput(const std::function<void(const std::shared_ptr<ListSurface>&)>& visit) const
{
    // Either input may be null here, unlike in the single-input filters.
    if (m_pA)
        visit(m_pA);
    if (m_pB)
        visit(m_pB);
}

void CompositionSurface::prepare(PaintDevice* device)
{
    // Only src_in and src_out have a software kernel; the others compose at replay through the
    // target's own slot (getOut).
    if (m_bArithmetic || (m_eOp != Properties::SrcIn && m_eOp != Properties::SrcOut))
        return;
    Input a, b;
    // Both inputs must be usable in software; if one is present but cannot be mapped, the whole
    // composition is left to the target.
    if (!mapInput(m_pA, a) || !mapInput(m_pB, b))
        return;
    unsigned char* dst;
    int stride;
    m_pOut = makeOutput(device, surfaceType, width, height, dst, stride);
    if (!dst)
        return;
    // An absent input is passed as type 0 with null pixels.
    svg::filterComposition(m_oClip, surfaceType, m_eOp, m_nXA, m_nYA, a.pixels ? a.type : 0, a.pixels, a.stride,
                           m_oAreaA, filterColor(m_oTintA), m_fOpacityA, m_nXB, m_nYB, b.pixels ? b.type : 0,
                           b.pixels, b.stride, m_oAreaB, filterColor(m_oTintB), m_fOpacityB, m_oResultArea, dst,
                           stride);
}

void CompositionSurface::upload(PaintDevice* device)
{
    uploadOutput(m_pOut, device);
}

std::shared_ptr<Surface> CompositionSurface::getOut(PaintCtx* target)
{
    if (m_pOut)
        return m_pOut->getSurface(targetBackend(target));
    Region result;
    float k = 0;
    // Arithmetic takes precedence: when the flag is set, m_eOp is not consulted. Inputs are
    // resolved through their own getOut, so a chain of filters without software outputs runs
    // entirely on the target, innermost first.
    if (m_bArithmetic)
        return target->filterArithmetic(m_oClip, m_aArithmetic, m_nXA, m_nYA, m_pA ? m_pA->getOut(target) : nullptr,
                                        m_oAreaA, m_oTintA, m_fOpacityA, m_nXB, m_nYB,
                                        m_pB ? m_pB->getOut(target) : nullptr, m_oAreaB, m_oTintB, m_fOpacityB, result);
    return target->filterComposition(m_oClip, surfaceType, m_eOp, m_nXA, m_nYA, m_pA ? m_pA->getOut(target) : nullptr,
                                     m_oAreaA, m_oTintA, m_fOpacityA, m_nXB, m_nYB,
                                     m_pB ? m_pB->getOut(target) : nullptr, m_oAreaB, m_oTintB, m_fOpacityB, result, k);
}

// ---- colour matrix --------------------------------------------------------------------------------

ColorMatrixSurface::ColorMatrixSurface(int x, int y, std::shared_ptr<ListSurface> input, const Region& area,
                                       const float matrix[4][5])
    : ListSurface(TypeColorMatrix, input->surfaceType, area.width(), area.height()), m_nX(x), m_nY(y),
      m_pInput(std::move(input)), m_oArea(area)
{
    // The size must come from the member: the parameter is really a pointer, and its sizeof would
    // not be that of the 4 × 5 floats.
    std::memcpy(m_aMatrix, matrix, sizeof(m_aMatrix));
}

ColorMatrixSurface::~ColorMatrixSurface() = default;

void ColorMatrixSurface::forEachInput(const std::function<void(const std::shared_ptr<ListSurface>&)>& visit) const
{
    visit(m_pInput);
}

void ColorMatrixSurface::prepare(PaintDevice* device)
{
    // The kernel applies the colour rows only; a matrix whose alpha row reads colour (or whose
    // colour rows read alpha) runs at replay through the target's slot (getOut).
    const float(*m)[5] = m_aMatrix;
    // Zero or more marks a colour space conversion, for which the matrix is not used.
    if (m_iColourSpace >= 0)
        return;
    // The alpha row must be exactly 0 0 0 1 0 and the colour rows must have 0 in the alpha column;
    // their fifth column, the constant offset, is free. A saturation matrix passes, while one that
    // halves alpha has m[3][3] = 0.5 and goes to the target. Exact comparison is enough, since a
    // near miss only takes the other path.
    if (m[3][0] != 0 || m[3][1] != 0 || m[3][2] != 0 || m[3][4] != 0 || m[3][3] != 1 || m[0][3] != 0 ||
        m[1][3] != 0 || m[2][3] != 0)
        return;
    Input in;
    if (!mapInput(m_pInput, in))
        return;
    unsigned char* dst;
    int stride;
    m_pOut = makeOutput(device, surfaceType, width, height, dst, stride);
    if (!dst)
        return;
    svg::filterColorMatrix(surfaceType, m_nX, m_nY, in.pixels, in.stride, m_oArea, m_aMatrix, dst, stride);
}

void ColorMatrixSurface::upload(PaintDevice* device)
{
    uploadOutput(m_pOut, device);
}

std::shared_ptr<Surface> ColorMatrixSurface::getOut(PaintCtx* target)
{
    if (m_pOut)
        return m_pOut->getSurface(targetBackend(target));
    // Tested in the same order as in prepare, so a conversion never reaches filterColorMatrix. The
    // last argument is true for 1 and false for other values from 0 up.
    if (m_iColourSpace >= 0)
        return target->filterColorSpace(m_nX, m_nY, m_pInput->getOut(target), m_oArea, m_iColourSpace == 1);
    return target->filterColorMatrix(m_nX, m_nY, m_pInput->getOut(target), m_oArea, m_aMatrix);
}

} // namespace svg
