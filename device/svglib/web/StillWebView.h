// svg::StillWebView: one picture a page view painted, kept as a view of its own that paints only
// it: no page behind it, every other operation does nothing and its status never changes. A page
// element shows it in place of a new view of the same page until that one paints. Player thread.
#pragma once

#include "device/svglib/web/WebView.h"

#include <memory>
#include <vector>

namespace svg {

class HTMLSurface;

class StillWebView : public WebView {
public:
    // `pixels`: rows of width × 4 bytes of premultiplied BGRA, as the engines' frames come.
    StillWebView(int32_t width, int32_t height, std::vector<unsigned char> pixels, bool transparent);
    ~StillWebView() override;

    int32_t width() const { return m_nWidth; }
    int32_t height() const { return m_nHeight; }
    // What the picture holds in memory, its painting surface once made included.
    size_t bytes() const;

    void setViewport(int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t, int32_t, int32_t) override {}
    void setAlpha(bool) override {}
    void setOpenOptions(Scrollbar, const std::string&, const std::string&, bool, bool, const URI::Origin&) override {}
    bool setHTML(const std::string&, const URI&, const ClockValue&) override { return false; }
    bool setURI(const URI&, const ClockValue&) override { return false; }
    int32_t pollStatus(TextInputMode& mode) override
    {
        mode = TextInputNone;
        return StatusUnchanged;
    }
    bool drawsFast(int32_t width, int32_t height) override;
    // The picture as the page's raster under `transform`, opaque when it was.
    void render(PaintCtx* ctx, const Matrix& transform, float opacity, const vector<Region>& clips,
                float audioLevel) override;
    void clearAllCache(PaintCtx* ctx) override;
    void mouseClick(int32_t, int32_t, EventTrigger::Button, int32_t) override {}
    void mouseDown(int32_t, int32_t, EventTrigger::Button, int32_t) override {}
    void mouseUp(int32_t, int32_t, EventTrigger::Button, int32_t) override {}
    void mouseMove(int32_t, int32_t, int32_t) override {}
    void mouseWheel(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void mouseOut() override {}
    void keyDown(int32_t, int32_t, int32_t) override {}
    void keyUp(int32_t, int32_t, int32_t) override {}
    void keyPress(const std::string&, int32_t) override {}
    void focusIn() override {}
    void focusOut() override {}
    void touchFrame(const std::vector<TouchSlot>&, int32_t) override {}

private:
    int32_t m_nWidth, m_nHeight;
    std::vector<unsigned char> m_vPixels; // dropped once the surface holds them
    bool m_bAlpha;
    std::unique_ptr<HTMLSurface> m_pSurface; // made by the first paint, with its context's device
};

} // namespace svg
