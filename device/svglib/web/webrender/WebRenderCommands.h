// The command set of the headless renderer: each page operation as one HTTP request to the
// driver (path = command name, sorted query parameters, a body only for an open by markup),
// formed by the builders of svg::WebRenderCommandQueue and handed to its queueRequest.
#pragma once

#include "device/svglib/dom/OrderedReport.h"
#include "utils/URI.h"

#include <cstdint>
#include <map>
#include <string>

namespace svg {

class WebRenderCommandQueue {
public:
    using Params = std::map<std::string, std::string>;

    virtual ~WebRenderCommandQueue() = default;
    // Takes one command; never waits for the driver.
    virtual void queueRequest(const std::string& path, const Params& params, const std::string& body) = 0;

    void queueOpenURI(const URI& uri, const std::string& user, const std::string& pass, unsigned long id,
                      int32_t renderWidth, int32_t renderHeight, int32_t windowWidth, int32_t windowHeight, float zoom,
                      int32_t scrollX, int32_t scrollY, int32_t deviceWidth, int32_t deviceHeight, bool alpha,
                      const std::string& userAgent, const std::string& customHeaders);
    void queueOpenHTML(const std::string& markup, const URI& base, unsigned long id, int32_t renderWidth,
                       int32_t renderHeight, int32_t windowWidth, int32_t windowHeight, float zoom, int32_t scrollX,
                       int32_t scrollY, int32_t deviceWidth, int32_t deviceHeight, bool alpha,
                       const std::string& userAgent, const std::string& customHeaders);
    void queueResize(unsigned long id, int32_t renderWidth, int32_t renderHeight, int32_t windowWidth,
                     int32_t windowHeight, float zoom, int32_t scrollX, int32_t scrollY, int32_t deviceWidth,
                     int32_t deviceHeight);
    void queueClick(unsigned long id, int32_t x, int32_t y, EventTrigger::Button button);
    void queueMouseDown(unsigned long id, int32_t x, int32_t y, EventTrigger::Button button);
    void queueMouseUp(unsigned long id, int32_t x, int32_t y, EventTrigger::Button button);
    // Nothing is queued for a key without a name.
    void queueKeyDown(unsigned long id, int32_t keyCode, int32_t modifiers);
    void queueKeyUp(unsigned long id, int32_t keyCode, int32_t modifiers);
    void queueKeyPress(unsigned long id, const std::string& text);
    void queueClose(unsigned long id);

    // The driver's name of a player key code; empty for a key without one.
    static std::string keyName(int32_t keyCode);
    // The player's Ctrl, Shift, Alt and Meta bits as the driver's modifier flags.
    static uint32_t keyFlags(int32_t modifiers);
    // Text forms of values.
    static std::string zoomText(float zoom);
};

} // namespace svg
