// svg::GaussianSurface, svg::CompositionSurface, svg::ColorMatrixSurface: deferred filter
// results of the display-list back end. prepare runs the software filters on the inputs'
// prepared rasters on a pool worker; without a prepared raster, getOut runs the target
// context's own filter on the inputs' real surfaces.
#pragma once

#include <algorithm>

#include "device/svglib/dom/Region.h"
#include "device/svglib/paint/ListSurface.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/Properties.h"

#include <memory>

namespace svg {

class GaussianSurface : public ListSurface {
public:
    // Type A8 over an A8 input, else ARGB; the size of `resultArea`.
    GaussianSurface(int x, int y, std::shared_ptr<ListSurface> input, const Region& area, float stdDevX,
                    float stdDevY, const Region& resultArea, bool keepOpaque);
    ~GaussianSurface() override;

    std::shared_ptr<Surface> getOut(PaintCtx* target) override;
    RasterSurface* getRasterOut() override { return m_pOut.get(); }
    void prepare(PaintDevice* device) override;
    void upload(PaintDevice* device) override;
    void forEachInput(const std::function<void(const std::shared_ptr<ListSurface>&)>& visit) const override;

    const std::shared_ptr<ListSurface>& input() const { return m_pInput; }

private:
    int m_nX, m_nY;
    std::shared_ptr<ListSurface> m_pInput;
    Region m_oArea;
    float m_fStdDevX, m_fStdDevY;
    Region m_oResultArea;
    bool m_bKeepOpaque;
    std::unique_ptr<RasterSurface> m_pOut;
};

class CompositionSurface : public ListSurface {
public:
    using CompositeOperation = Properties::CompositeOperation;

    // Inputs may be null (a flood of their colour). Size of `resultArea`.
    CompositionSurface(const Region& clip, SurfaceType type, CompositeOperation op, int xA, int yA,
                       std::shared_ptr<ListSurface> a, const Region& areaA, const ColorSpec& tintA, float opacityA,
                       int xB, int yB, std::shared_ptr<ListSurface> b, const Region& areaB, const ColorSpec& tintB,
                       float opacityB, const Region& resultArea, float resultOpacity);
    ~CompositionSurface() override;

    std::shared_ptr<Surface> getOut(PaintCtx* target) override;
    RasterSurface* getRasterOut() override { return m_pOut.get(); }
    void prepare(PaintDevice* device) override;
    void upload(PaintDevice* device) override;
    void forEachInput(const std::function<void(const std::shared_ptr<ListSurface>&)>& visit) const override;

    // The factor handed back to the recording caller.
    float resultOpacity() const { return m_fK; }
    // Arithmetic (k1 i1 i2 + k2 i1 + k3 i2 + k4) instead of the operator, composed at replay.
    void setArithmetic(const float k[4])
    {
        m_bArithmetic = true;
        std::copy(k, k + 4, m_aArithmetic);
    }

private:
    Region m_oClip;
    CompositeOperation m_eOp;
    bool m_bArithmetic = false;
    float m_aArithmetic[4] = {0, 0, 0, 0};
    int m_nXA, m_nYA;
    std::shared_ptr<ListSurface> m_pA;
    Region m_oAreaA;
    ColorSpec m_oTintA;
    float m_fOpacityA;
    int m_nXB, m_nYB;
    std::shared_ptr<ListSurface> m_pB;
    Region m_oAreaB;
    ColorSpec m_oTintB;
    float m_fOpacityB;
    Region m_oResultArea;
    float m_fK;
    std::unique_ptr<RasterSurface> m_pOut;
};

class ColorMatrixSurface : public ListSurface {
public:
    // The input's type; the size of `area`.
    ColorMatrixSurface(int x, int y, std::shared_ptr<ListSurface> input, const Region& area,
                       const float matrix[4][5]);
    ~ColorMatrixSurface() override;
    // Makes the surface a conversion between sRGB and linear light instead of the matrix; it is
    // made at replay by the target's filterColorSpace (no software preparation).
    void setColourSpace(bool toLinear) { m_iColourSpace = toLinear ? 1 : 0; }

    std::shared_ptr<Surface> getOut(PaintCtx* target) override;
    RasterSurface* getRasterOut() override { return m_pOut.get(); }
    void prepare(PaintDevice* device) override;
    void upload(PaintDevice* device) override;
    void forEachInput(const std::function<void(const std::shared_ptr<ListSurface>&)>& visit) const override;

private:
    int m_nX, m_nY;
    std::shared_ptr<ListSurface> m_pInput;
    Region m_oArea;
    float m_aMatrix[4][5];
    int m_iColourSpace = -1; // -1 the matrix, 0 to sRGB, 1 to linear light
    std::unique_ptr<RasterSurface> m_pOut;
};

} // namespace svg
