// svg::Canvas: the canvas element: a rectangle showing a bitmap that scripts draw through its
// 2D rendering context. The bitmap is sized from the element's size on the display (at most
// 2048 pixels a side) unless a script sets its size, and is drawn one to one when it lines up
// with the device pixels, else through a transform. Player thread only.
#pragma once

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/graphics/internal/RectNumbers.h"

#include <cstdint>
#include <memory>

namespace svg {

class Canvas2D;

class Canvas : public Locatable {
public:
    enum { X = 0, Y, Width, Height };
    // Longest bitmap side the automatic sizing gives.
    static constexpr int32_t kMaxAutoSide = 2048;

    Canvas(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // An XHTML canvas keeps the name it was written with; its attributes count in either
    // namespace.
    Canvas(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document);
    Canvas(const Canvas& other, XMLElement* parent, XMLDocument* document);
    ~Canvas() override;

    void clear() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    void applyAnimationAfter(const ClockValue& time, Document* document) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;
    bool drawsFast(const ClockValue& time) override;
    void paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacity) override;
    bool continuousChange() const override;
    bool isPointIn(PaintCtx* ctx, InTest test, float x, float y, Document* document,
                   const ClockValue& time) override;

    // Decides the bitmap size when it is not decided yet and reports it. False when width ×
    // height exceeds the bitmap pixel cap for ctx's output: such a canvas has no bitmap.
    bool getSize(int32_t& width, int32_t& height, PaintCtx* ctx = nullptr);
    // The largest bitmap, in pixels: 4096 × 4096 or the output's own pixel count if larger.
    static int64_t pixelCap(PaintCtx* ctx);
    // Resets the rendering context so that its next drawing makes a new bitmap.
    void clearBitmap();
    void clearAllCache(PaintCtx* ctx);
    // Deletes the rendering context.
    void clear2D();
    // The rendering context, made on the first request (the script host's "2d" context).
    Canvas2D* context2D();
    Canvas2D* existingContext2D() const { return m_pContext2D.get(); }

    // A script write of the bitmap width or height: the context is reset, the value rounded
    // to the nearest integer (0 for a negative or non-numeric value, at most the int range)
    // and the automatic sizing switched off for good.
    void setBitmapWidth(double value);
    void setBitmapHeight(double value);
    int32_t bitmapWidth() const { return m_nBitmapWidth; }
    int32_t bitmapHeight() const { return m_nBitmapHeight; }
    bool autoSize() const { return m_bAutoSize; }

    // Ids 0 to 3 (x, y, width, height); a negative width or height answers 15; others 9.
    int32_t getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out);
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);

    float number(int i, const ClockValue& time) { return m_oRect.at(i, time); }

private:
    // The bitmap size from the specified rectangle under the static matrix.
    void autoSizeBitmap(const ClockValue& time);
    // The device pixels the up-to-date rectangle covers under m: start and size each way.
    void deviceRect(const Matrix& m, const ClockValue& time, int32_t& x0, int32_t& width, int32_t& y0,
                    int32_t& height);
    static int32_t scriptSize(double value);

    RectNumbers m_oRect;
    std::unique_ptr<Canvas2D> m_pContext2D;
    float m_aPainted[4] = {0, 0, 0, 0};
    int32_t m_nBitmapWidth = 0;
    int32_t m_nBitmapHeight = 0;
    bool m_bAutoSize = true;
};

} // namespace svg
