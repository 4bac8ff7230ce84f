// svg::WebRenderWebView: a page of the headless renderer. Its operations become driver commands
// (the engine's queue); its picture is the PNG file the driver writes for the page id
// (web directory + "tmp/<id>.png", replaced whole by each new frame), reloaded when the file's
// modification time moves on and painted like an image: clipped to the render area when larger,
// the uncovered part white when smaller (a pixel of difference either way is tolerated).
// Player thread only.
#pragma once

#include "device/svglib/graphics/Pixbuf.h"
#include "device/svglib/web/WebView.h"

#include <cstdint>
#include <string>

namespace svg {

class WebKitWebRender;

class WebRenderWebView : public WebView {
public:
    explicit WebRenderWebView(WebKitWebRender* engine, Container* container = nullptr);
    ~WebRenderWebView() override;

    void setViewport(int32_t renderWidth, int32_t renderHeight, int32_t windowWidth, int32_t windowHeight, float zoom,
                     int32_t scrollX, int32_t scrollY, int32_t deviceWidth, int32_t deviceHeight) override;
    void setAlpha(bool transparent) override;
    void setOpenOptions(Scrollbar scrollbar, const std::string& userAgent, const std::string& customHeaders,
                        bool apiAccess, bool secureContext, const URI::Origin& apiOrigin) override;
    bool setHTML(const std::string& markup, const URI& base, const ClockValue& time) override;
    bool setURI(const URI& uri, const ClockValue& time) override;
    int32_t pollStatus(TextInputMode& mode) override;
    bool drawsFast(int32_t width, int32_t height) override;
    void render(PaintCtx* ctx, const Matrix& transform, float opacity, const vector<Region>& clips,
                float audioLevel) override;
    void clearAllCache(PaintCtx* ctx) override;
    void mouseClick(int32_t x, int32_t y, EventTrigger::Button button, int32_t modifiers) override;
    void mouseDown(int32_t, int32_t, EventTrigger::Button, int32_t) override {}
    void mouseUp(int32_t, int32_t, EventTrigger::Button, int32_t) override {}
    void mouseMove(int32_t, int32_t, int32_t) override {}
    void mouseWheel(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void mouseOut() override {}
    void keyDown(int32_t keyIdentifier, int32_t keyCode, int32_t modifiers) override;
    void keyUp(int32_t keyIdentifier, int32_t keyCode, int32_t modifiers) override;
    void keyPress(const std::string& text, int32_t modifiers) override;
    void focusIn() override {}
    void focusOut() override {}
    void touchFrame(const std::vector<TouchSlot>&, int32_t) override {}

    void close();
    unsigned long pageId() const { return m_nPageId; }
    const std::string& framePath() const { return m_strFramePath; }

private:
    void preopen();
    void bgRect(PaintCtx* ctx, const Matrix& m, float opacity, float x1, float y1, float x2, float y2,
                const vector<Region>& clips);

    WebKitWebRender* m_pEngine;
    Container* m_pContainer;
    unsigned long m_nPageId = 0;
    bool m_bAlpha = false;
    int32_t m_nRenderWidth = 960, m_nRenderHeight = 1080, m_nWindowWidth = 960, m_nWindowHeight = 1080;
    float m_fZoom = 1.0f;
    int32_t m_nScrollX = 0, m_nScrollY = 0, m_nDeviceWidth = 1920, m_nDeviceHeight = 1080;
    std::string m_strUserAgent, m_strCustomHeaders;
    std::string m_strFramePath;
    int64_t m_tFrame = 0; // modification time of the frame last seen (ns)
    bool m_bFrameSeen = false, m_bFrameToLoad = false;
    Pixbuf m_oPicture;
};

} // namespace svg
