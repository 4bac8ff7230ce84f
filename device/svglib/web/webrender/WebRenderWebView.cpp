#include "device/svglib/web/webrender/WebRenderWebView.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/credentials/Credentials.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/web/WebKit.h"
#include "device/svglib/web/webrender/WebKitWebRender.h"
#include "utils/AppPaths.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace svg {

namespace {

constexpr int32_t kMediaAlertType = 8; // the render-log type of refused content

int64_t modificationTime(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The device box around a view rectangle under `m`: left and top rounded down, right and bottom up.
Region deviceBox(const Matrix& m, float x1, float y1, float x2, float y2)
{
    float xs[4], ys[4];
    const float px[4] = {x1, x2, x1, x2}, py[4] = {y1, y1, y2, y2};
    for (int i = 0; i < 4; ++i) {
        xs[i] = m.a * px[i] + m.c * py[i] + m.e;
        ys[i] = m.b * px[i] + m.d * py[i] + m.f;
    }
    Region box;
    box.x0 = static_cast<int32_t>(std::floor(*std::min_element(xs, xs + 4)));
    box.y0 = static_cast<int32_t>(std::floor(*std::min_element(ys, ys + 4)));
    box.x1 = static_cast<int32_t>(std::ceil(*std::max_element(xs, xs + 4)));
    box.y1 = static_cast<int32_t>(std::ceil(*std::max_element(ys, ys + 4)));
    return box;
}

} // namespace

WebRenderWebView::WebRenderWebView(WebKitWebRender* engine, Container* container)
    : m_pEngine(engine), m_pContainer(container)
{
}

WebRenderWebView::~WebRenderWebView()
{
    try {
        close();
    } catch (...) {
    }
}

void WebRenderWebView::setViewport(int32_t rw, int32_t rh, int32_t ww, int32_t wh, float zoom, int32_t sx, int32_t sy,
                                   int32_t dw, int32_t dh)
{
    if (rw == m_nRenderWidth && rh == m_nRenderHeight && ww == m_nWindowWidth && wh == m_nWindowHeight &&
        zoom == m_fZoom && sx == m_nScrollX && sy == m_nScrollY && dw == m_nDeviceWidth && dh == m_nDeviceHeight)
        return;
    m_nRenderWidth = rw;
    m_nRenderHeight = rh;
    m_nWindowWidth = ww;
    m_nWindowHeight = wh;
    m_fZoom = zoom;
    m_nScrollX = sx;
    m_nScrollY = sy;
    m_nDeviceWidth = dw;
    m_nDeviceHeight = dh;
    if (m_nPageId && m_pEngine)
        m_pEngine->queueResize(m_nPageId, rw, rh, ww, wh, zoom, sx, sy, dw, dh);
}

void WebRenderWebView::setAlpha(bool transparent)
{
    m_bAlpha = transparent;
    m_oPicture.setNoAlpha(!transparent);
}

void WebRenderWebView::setOpenOptions(Scrollbar, const std::string& userAgent, const std::string& customHeaders, bool,
                                      bool, const URI::Origin&)
{
    m_strUserAgent = userAgent;
    m_strCustomHeaders = customHeaders;
}

void WebRenderWebView::preopen()
{
    if (m_nPageId && m_pEngine)
        m_pEngine->queueClose(m_nPageId);
    m_tFrame = 0;
    m_bFrameSeen = m_bFrameToLoad = false;
    m_oPicture.clear();
    m_nPageId = m_pEngine ? m_pEngine->getNewPageId() : 0;
    m_strFramePath = qovWebDir() + "tmp/" + std::to_string(m_nPageId) + ".png";
    unlink(m_strFramePath.c_str());
}

bool WebRenderWebView::setURI(const URI& uri, const ClockValue& time)
{
    ResourceFactory* factory = m_pEngine ? m_pEngine->factory() : nullptr;
    const URI real = factory ? factory->getRealURI(uri) : uri;
    // The driver fetches pages itself: only web pages go to it.
    const std::string& s = real.getScheme();
    if (s != "http" && s != "https") {
        char text[2048];
        std::snprintf(text, sizeof text,
                      s == "file" ? "HTML resource with file scheme forbidden: '%s'"
                                  : "HTML resource must be http or inline: '%s'",
                      real.toUserString().c_str());
        if (m_pContainer)
            m_pContainer->log(kMediaAlertType, time, text);
        QOVLOG_INFO(gs_pWebKitLogger, "%s", text);
        return false;
    }
    std::string user, pass;
    if (factory) {
        Credentials::Ptr c = factory->getCredentials(Credentials::HTTP, uri);
        if (!c)
            c = factory->getCredentials(Credentials::HTTP, real);
        Credentials::Type type;
        if (c)
            c->getUsernamePassword(type, user, pass);
    }
    preopen();
    if (m_pEngine)
        m_pEngine->queueOpenURI(real, user, pass, m_nPageId, m_nRenderWidth, m_nRenderHeight, m_nWindowWidth,
                                m_nWindowHeight, m_fZoom, m_nScrollX, m_nScrollY, m_nDeviceWidth, m_nDeviceHeight,
                                m_bAlpha, m_strUserAgent, m_strCustomHeaders);
    return true;
}

bool WebRenderWebView::setHTML(const std::string& markup, const URI& base, const ClockValue&)
{
    preopen();
    if (m_pEngine)
        m_pEngine->queueOpenHTML(markup, base, m_nPageId, m_nRenderWidth, m_nRenderHeight, m_nWindowWidth,
                                 m_nWindowHeight, m_fZoom, m_nScrollX, m_nScrollY, m_nDeviceWidth, m_nDeviceHeight,
                                 m_bAlpha, m_strUserAgent, m_strCustomHeaders);
    return true;
}

int32_t WebRenderWebView::pollStatus(TextInputMode& mode)
{
    mode = TextInputNone;
    if (!m_nPageId)
        return StatusNothing;
    const int64_t t = modificationTime(m_strFramePath);
    if (t < 0) {
        m_tFrame = 0;
        return StatusUnchanged;
    }
    if (!m_bFrameSeen) {
        m_tFrame = t;
        m_bFrameSeen = m_bFrameToLoad = true;
        return StatusFirstFrame;
    }
    if (t > m_tFrame) {
        m_tFrame = t;
        m_bFrameToLoad = true;
        return StatusNewFrame;
    }
    return StatusUnchanged;
}

bool WebRenderWebView::drawsFast(int32_t width, int32_t height)
{
    return std::abs(width - m_nRenderWidth) <= 1 && std::abs(height - m_nRenderHeight) <= 1;
}

void WebRenderWebView::bgRect(PaintCtx* ctx, const Matrix& m, float opacity, float x1, float y1, float x2, float y2,
                              const vector<Region>& clips)
{
    // The device rectangle around the area's corners (the white fills what the page leaves).
    const Region r = deviceBox(m, x1, y1, x2, y2);
    ctx->fillRectVirtual(r.x0, r.y0, r.x1, r.y1, PaintServer(ColorSpec::white), opacity, clips, "WebView Background");
}

void WebRenderWebView::render(PaintCtx* ctx, const Matrix& transform, float opacity, const vector<Region>& clips,
                              float)
{
    if (!ctx)
        return;
    if (m_bFrameToLoad) {
        m_bFrameToLoad = false;
        m_oPicture.setNoAlpha(!m_bAlpha);
        if (!m_oPicture.setData(ctx, m_strFramePath))
            QOVLOG_WARN(gs_pWebKitLogger, "Could not load webit PNG %s", m_strFramePath.c_str());
        else if (m_oPicture.getWidth() != m_nRenderWidth || m_oPicture.getHeight() != m_nRenderHeight)
            QOVLOG_WARN(gs_pWebKitLogger, "webit PNG size mismatch: %dx%d, expected %dx%d", m_oPicture.getWidth(),
                        m_oPicture.getHeight(), m_nRenderWidth, m_nRenderHeight);
    }
    const int32_t w = m_oPicture.getWidth(), h = m_oPicture.getHeight();
    if (w <= 0 || h <= 0)
        return;
    bool clipped = false;
    if (w > m_nRenderWidth + 1 || h > m_nRenderHeight + 1) {
        const Region box = deviceBox(transform, 0, 0, float(m_nRenderWidth), float(m_nRenderHeight));
        ctx->pushAndClipToViewbox(box, clips);
        clipped = true;
    }
    if (w < m_nRenderWidth - 1)
        bgRect(ctx, transform, opacity, float(w), 0, float(m_nRenderWidth), float(m_nRenderHeight), clips);
    if (h < m_nRenderHeight - 1)
        bgRect(ctx, transform, opacity, 0, float(h), float(w), float(m_nRenderHeight), clips);
    m_oPicture.paint(ctx, transform, opacity, clips);
    if (clipped)
        ctx->pop();
}

void WebRenderWebView::clearAllCache(PaintCtx*)
{
    if (m_oPicture.getWidth() > 0) {
        m_oPicture.clear();
        if (m_bFrameSeen)
            m_bFrameToLoad = true;
    }
}

void WebRenderWebView::mouseClick(int32_t x, int32_t y, EventTrigger::Button button, int32_t)
{
    if (m_nPageId && m_pEngine)
        m_pEngine->queueClick(m_nPageId, x, y, button);
}

void WebRenderWebView::keyDown(int32_t keyIdentifier, int32_t, int32_t modifiers)
{
    if (m_nPageId && m_pEngine && (keyIdentifier < 32 || keyIdentifier > 0x10FFFF))
        m_pEngine->queueKeyDown(m_nPageId, keyIdentifier, modifiers);
}

void WebRenderWebView::keyUp(int32_t keyIdentifier, int32_t, int32_t modifiers)
{
    if (m_nPageId && m_pEngine && (keyIdentifier < 32 || keyIdentifier > 0x10FFFF))
        m_pEngine->queueKeyUp(m_nPageId, keyIdentifier, modifiers);
}

void WebRenderWebView::keyPress(const std::string& text, int32_t)
{
    if (m_nPageId && m_pEngine)
        m_pEngine->queueKeyPress(m_nPageId, text);
}

void WebRenderWebView::close()
{
    if (m_nPageId && m_pEngine)
        m_pEngine->queueClose(m_nPageId);
    m_nPageId = 0;
    m_tFrame = 0;
    m_bFrameSeen = m_bFrameToLoad = false;
    m_oPicture.clear();
    m_strFramePath.clear();
}

} // namespace svg
