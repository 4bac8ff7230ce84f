// svg::WebView: one off-screen page of an HTML engine, owned by the `foreignObject` or
// `iframe` element that shows it (jointly with its engine). The element feeds it viewport,
// options and content, polls it every frame, paints it through a paint context and forwards
// input to it. The engines implement every operation; player thread only.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/dom/Vector.h"
#include "utils/URI.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace svg {

class ClockValue;
class PaintCtx;
class XMLElement;

// The kind of on-screen keyboard a page asks for; 0 is none, the engines give the others.
enum TextInputMode : int32_t { TextInputNone = 0 };

class WebView {
public:
    enum Scrollbar : int32_t { ScrollbarShown = 0, ScrollbarHidden = 1, ScrollbarDisabled = 2 };
    // Frame status of pollStatus: 2 means the first frame of a new load is there.
    enum Status : int32_t { StatusNothing = 0, StatusFirstFrame = 2, StatusNewFrame = 3, StatusUnchanged = 4 };

    // One touch point in page pixels; states as EventTrigger::TouchSlot::State.
    struct TouchSlot {
        int32_t state;
        int32_t id;
        float x, y;
    };

    virtual ~WebView() = default;

    // Render size (device pixels), window size (page pixels), device pixels per page pixel,
    // scroll offset and the screen size told to the page.
    virtual void setViewport(int32_t renderWidth, int32_t renderHeight, int32_t windowWidth, int32_t windowHeight,
                             float zoom, int32_t scrollX, int32_t scrollY, int32_t deviceWidth,
                             int32_t deviceHeight) = 0;
    // False: an opaque page.
    virtual void setAlpha(bool transparent) = 0;
    // Options of the next load. The script API is granted only with `apiAccess` and only to
    // pages of `apiOrigin` (empty: to none); the engine withdraws it from a page that navigates
    // or is redirected to any other origin, since only the element's own content was trusted.
    virtual void setOpenOptions(Scrollbar scrollbar, const std::string& userAgent, const std::string& customHeaders,
                                bool apiAccess, bool secureContext, const URI::Origin& apiOrigin) = 0;
    // Loads the element's inline XHTML children as a page: its first head and body, or else
    // every XHTML child inside a body of its own, through setHTML with the element's base URI.
    virtual bool setXHTML(XMLElement* element, const ClockValue& time);
    virtual bool setHTML(const std::string& markup, const URI& base, const ClockValue& time) = 0;
    virtual bool setURI(const URI& uri, const ClockValue& time) = 0;
    // The frame status; `mode` receives the page's keyboard request. The base: none, and 2.
    virtual int32_t pollStatus(TextInputMode& mode);
    virtual void resetTextInputMode() {}
    // Whether the current frame has that size, give or take one pixel each way.
    virtual bool drawsFast(int32_t width, int32_t height) = 0;
    // Paints the current frame under `transform` (page raster to device) and hands the audio
    // level to the page's sound.
    virtual void render(PaintCtx* ctx, const Matrix& transform, float opacity, const vector<Region>& clips,
                        float audioLevel) = 0;
    // The native handles of the frame being rendered; nothing uses them yet.
    virtual void beginFrame(const std::vector<void*>& handles) { (void)handles; }
    virtual void clearAllCache(PaintCtx*) {}
    // The picture the view shows now, as a view of its own that paints only it (a
    // StillWebView): shown in the place of a new view of the same page until that one paints.
    // Null when the view has painted none, and in the base.
    virtual std::shared_ptr<WebView> still() { return nullptr; }

    // Input in page pixels; buttons, key codes and modifier bits are the player's own.
    virtual void mouseClick(int32_t x, int32_t y, EventTrigger::Button button, int32_t modifiers) = 0;
    virtual void mouseDown(int32_t x, int32_t y, EventTrigger::Button button, int32_t modifiers) = 0;
    virtual void mouseUp(int32_t x, int32_t y, EventTrigger::Button button, int32_t modifiers) = 0;
    virtual void mouseMove(int32_t x, int32_t y, int32_t modifiers) = 0;
    virtual void mouseWheel(int32_t x, int32_t y, int32_t deltaY, int32_t deltaX, int32_t modifiers) = 0;
    virtual void mouseOut() = 0;
    virtual void keyDown(int32_t keyIdentifier, int32_t keyCode, int32_t modifiers) = 0;
    virtual void keyUp(int32_t keyIdentifier, int32_t keyCode, int32_t modifiers) = 0;
    virtual void keyPress(const std::string& text, int32_t modifiers) = 0;
    virtual void focusIn() = 0;
    virtual void focusOut() = 0;
    virtual void touchFrame(const std::vector<TouchSlot>& slots, int32_t modifiers) = 0;

    // A shared variable the page subscribed to changed (time in microseconds since the Unix
    // epoch); the base drops it.
    virtual void updateSharedVariable(const std::string& name, const std::string& value, int64_t time)
    {
        (void)name, (void)value, (void)time;
    }
    // Bytes read on a serial port the page subscribed to; the base drops them. Any thread that
    // holds the document's serial lock.
    virtual void onReadCOM(int32_t port, const std::string& bytes) { (void)port, (void)bytes; }
};

// The markup setXHTML loads for `element` (exposed for its tests).
std::string xhtmlDocumentOf(const XMLElement* element);

} // namespace svg
