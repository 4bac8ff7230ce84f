// A stand-in HTML engine for the tests of the page elements: its views record every call as
// a line of text and answer pollStatus with what the test sets; once a poll said a frame came,
// render fills the page's raster rectangle with the view's colour so that frames show where the
// page lies, and still() gives that picture as a StillWebView.
#pragma once

#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/web/StillWebView.h"
#include "device/svglib/web/WebKit.h"
#include "device/svglib/web/WebView.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace svg::webtest {

// The state shared by a test and the fake views: the views write calls and counts into it, and
// read status, mode and colour from it. It is one record for all views, so lines from several
// views stand in the order of the calls.
struct WebLog {
    std::vector<std::string> calls; // every operation but render
    int viewsMade = 0;
    int viewsAlive = 0;
    int renders = 0;
    Matrix lastRender;
    int32_t status = WebView::StatusFirstFrame; // what pollStatus answers
    int32_t mode = 0;                           // the text input mode it reports
    // Kept for the whole log and not per view: with two views alive, the last setViewport decides
    // the size that both use in render and still.
    int deviceWidth = 0, deviceHeight = 0;      // from the last setViewport
    unsigned char colour[3] = {0, 128, 255};    // red, green, blue of the views made from now on

    // Puts the counters back to 0 as well, so views should be gone before a reset: one that
    // survives it takes viewsAlive from 0 to -1 when it is destroyed.
    void reset() { *this = WebLog(); }
    // The calls since the last take.
    std::vector<std::string> take()
    {
        // Swapping with an empty vector hands the lines over and clears the log in one step, so
        // the next take starts with the calls made after this one.
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};

inline WebLog& webLog()
{
    // A local static of an inline function is one object for the whole program, so every source
    // file that includes this header sees the same log.
    static WebLog log;
    return log;
}

// Declared apart from its definition because GCC takes a trailing attribute on a declaration but
// not on a definition. The attribute lets the compiler check the arguments against the format.
inline std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut off. setHTML and setURI join strings instead of going
    // through here, so long markup is logged whole.
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

class FakeWebView : public WebView {
public:
    // The colour is copied at construction. A test gives two views different colours by changing
    // the log's colour between making them.
    FakeWebView()
        : m_colour{webLog().colour[0], webLog().colour[1], webLog().colour[2]}
    {
        ++webLog().viewsMade;
        ++webLog().viewsAlive;
        add("create");
    }
    ~FakeWebView() override { --webLog().viewsAlive; }

    void setViewport(int32_t rw, int32_t rh, int32_t ww, int32_t wh, float zoom, int32_t sx, int32_t sy, int32_t dw,
                     int32_t dh) override
    {
        // The first pair of sizes becomes the page's raster size, which render and still use
        // later; the other values are only logged.
        webLog().deviceWidth = rw;
        webLog().deviceHeight = rh;
        add(fmt("setViewport %d %d %d %d %g %d %d %d %d", rw, rh, ww, wh, zoom, sx, sy, dw, dh));
    }
    void setAlpha(bool transparent) override { add(fmt("setAlpha %d", transparent)); }
    void setOpenOptions(Scrollbar scrollbar, const std::string& ua, const std::string& headers, bool api, bool secure,
                        const URI::Origin& origin) override
    {
        // An origin without a scheme is logged as "-", which keeps the field visible in the
        // expected line.
        std::string o = origin.getScheme().empty() ? "-" : origin.toString();
        add(fmt("setOpenOptions %d|%s|%s|api %d|secure %d|origin %s", scrollbar, ua.c_str(), headers.c_str(), api,
                secure, o.c_str()));
    }
    // The three load calls succeed at once and paint nothing. The page gets its picture only when
    // pollStatus answers with something other than StatusNothing.
    bool setXHTML(XMLElement*, const ClockValue&) override
    {
        add("setXHTML");
        return true;
    }
    bool setHTML(const std::string& markup, const URI&, const ClockValue&) override
    {
        add("setHTML " + markup);
        return true;
    }
    bool setURI(const URI& uri, const ClockValue&) override
    {
        add("setURI " + uri.toString());
        return true;
    }
    int32_t pollStatus(TextInputMode& mode) override
    {
        // Mode and status are read from the log at each poll, so a test can change them between
        // two polls of the same view.
        mode = static_cast<TextInputMode>(webLog().mode);
        // The flag is only ever switched on: after one answer other than StatusNothing the view
        // stays painted, even if later polls answer StatusNothing. With the log's default status
        // the first poll is enough.
        m_bPainted |= webLog().status != StatusNothing;
        return webLog().status;
    }
    void resetTextInputMode() override { add("resetTextInputMode"); }
    bool drawsFast(int32_t, int32_t) override { return true; }
    void clearAllCache(PaintCtx*) override { add("clearAllCache"); }
    void render(PaintCtx* ctx, const Matrix& transform, float opacity, const vector<Region>& clips, float) override
    {
        // Counted before the check for a painted page, so a test can also see render calls that
        // drew nothing.
        ++webLog().renders;
        webLog().lastRender = transform;
        if (!m_bPainted)
            return; // a page that has not painted shows nothing
        Properties::PaintParams params;
        // Colour bytes become fractions from 0 to 1; the default green of 128 gives about 0.502.
        params.fill = PaintServer(ColorSpec(m_colour[0] / 255.0f, m_colour[1] / 255.0f, m_colour[2] / 255.0f));
        // The rectangle starts at 0,0 in raster pixels, so its place and scale in the frame come
        // from the transform alone.
        ctx->fill(transform,
                  PathSpec::Rect(0, 0, static_cast<float>(webLog().deviceWidth),
                                 static_cast<float>(webLog().deviceHeight)),
                  params, opacity, clips);
    }
    void mouseClick(int32_t x, int32_t y, EventTrigger::Button b, int32_t m) override
    {
        add(fmt("mouseClick %d %d %d %d", x, y, b, m));
    }
    void mouseDown(int32_t x, int32_t y, EventTrigger::Button b, int32_t m) override
    {
        add(fmt("mouseDown %d %d %d %d", x, y, b, m));
    }
    void mouseUp(int32_t x, int32_t y, EventTrigger::Button b, int32_t m) override
    {
        add(fmt("mouseUp %d %d %d %d", x, y, b, m));
    }
    void mouseMove(int32_t x, int32_t y, int32_t m) override { add(fmt("mouseMove %d %d %d", x, y, m)); }
    void mouseWheel(int32_t x, int32_t y, int32_t dy, int32_t dx, int32_t m) override
    {
        add(fmt("mouseWheel %d %d %d %d %d", x, y, dy, dx, m));
    }
    void mouseOut() override { add("mouseOut"); }
    void keyDown(int32_t id, int32_t code, int32_t m) override { add(fmt("keyDown %d %d %d", id, code, m)); }
    void keyUp(int32_t id, int32_t code, int32_t m) override { add(fmt("keyUp %d %d %d", id, code, m)); }
    void keyPress(const std::string& text, int32_t m) override { add(fmt("keyPress %s %d", text.c_str(), m)); }
    void focusIn() override { add("focusIn"); }
    void focusOut() override { add("focusOut"); }
    // Writes state/id/x,y for each slot and then the last argument: one slot with state 1 and id 7
    // at 2.5,3 and a last argument of 0 logs "touchFrame 1/7/2.5,3 0".
    void touchFrame(const std::vector<TouchSlot>& slots, int32_t m) override
    {
        std::string line = "touchFrame";
        for (const TouchSlot& s : slots)
            line += fmt(" %d/%d/%g,%g", s.state, s.id, s.x, s.y);
        add(line + fmt(" %d", m));
    }

    std::shared_ptr<WebView> still() override
    {
        const int w = webLog().deviceWidth, h = webLog().deviceHeight;
        // No picture without a painted page or with an empty size. This also keeps negative sizes
        // out of the conversion to size_t below.
        if (!m_bPainted || w <= 0 || h <= 0)
            return nullptr;
        // The cast comes first so that the whole product is computed in size_t and a large page
        // does not overflow int.
        std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            // Pixels are stored blue, green, red, opaque: the default colour 0, 128, 255 becomes
            // the bytes 255, 128, 0, 255.
            pixels[i] = m_colour[2];
            pixels[i + 1] = m_colour[1];
            pixels[i + 2] = m_colour[0];
            pixels[i + 3] = 255;
        }
        return std::make_shared<StillWebView>(w, h, std::move(pixels), false);
    }

private:
    static void add(std::string line) { webLog().calls.push_back(std::move(line)); }
    unsigned char m_colour[3];
    bool m_bPainted = false; // a poll said a frame came
};

class FakeWebKit : public WebKit {
public:
    std::shared_ptr<WebView> createWebView(Container*, const URI& recipes, bool sharing) override
    {
        // The constructor logs "create", so a "recipes" line always follows the "create" of its
        // view.
        auto view = std::make_shared<FakeWebView>();
        if (!recipes.isEmpty())
            webLog().calls.push_back("recipes " + recipes.toString());
        (void)sharing;
        return view;
    }
};

// Installs the fake as the embedded browser engine for the life of the object.
class FakeEngineScope {
public:
    FakeEngineScope()
    {
        webLog().reset();
        WebKit::shutdown();
        WebKit::ms_pfnCreateWebKitChromium = [](ResourceFactory*) -> WebKit* { return new FakeWebKit; };
    }
    ~FakeEngineScope()
    {
        // The hook goes back to null and not to an earlier value, so scopes must not be nested:
        // the end of the inner one would leave the outer one without its fake.
        WebKit::shutdown();
        WebKit::ms_pfnCreateWebKitChromium = nullptr;
    }
};

} // namespace svg::webtest
