#include "device/svglib/web/webrender/WebRenderCommands.h"

#include <cstdio>

namespace svg {

namespace {

std::string num(long long v)
{
    return std::to_string(v);
}

std::string flag(bool v)
{
    return v ? "true" : "false";
}

void viewport(WebRenderCommandQueue::Params& p, int32_t rw, int32_t rh, int32_t ww, int32_t wh, float zoom,
              int32_t sx, int32_t sy, int32_t dw, int32_t dh)
{
    p["renderWidth"] = num(rw);
    p["renderHeight"] = num(rh);
    p["windowWidth"] = num(ww);
    p["windowHeight"] = num(wh);
    p["zoom"] = WebRenderCommandQueue::zoomText(zoom);
    p["scrollX"] = num(sx);
    p["scrollY"] = num(sy);
    p["deviceWidth"] = num(dw);
    p["deviceHeight"] = num(dh);
}

void openOptions(WebRenderCommandQueue::Params& p, bool alpha, const std::string& userAgent,
                 const std::string& customHeaders)
{
    p["alpha"] = flag(alpha);
    if (!userAgent.empty())
        p["userAgent"] = userAgent;
    if (!customHeaders.empty())
        p["customHeaders"] = customHeaders;
}

// The special keys 0x110000 + n with a name, by n.
struct SpecialKey {
    int32_t n;
    const char* name;
};
constexpr SpecialKey kSpecialKeys[] = {
    {0x04, "Alt"}, {0x05, "AltGr"}, {0x08, "Back"}, {0x09, "Favorites"}, {0x0A, "Forward"}, {0x0B, "HomePage"},
    {0x0C, "Refresh"}, {0x0D, "Search"}, {0x0E, "Stop"}, {0x0F, "CapsLock"}, {0x10, "Clear"}, {0x11, "Codeinput"},
    {0x13, "Control"}, {0x16, "Copy"}, {0x17, "Cut"}, {0x18, "Down"}, {0x19, "End"}, {0x1A, "Enter"},
    {0x1B, "Delete"}, {0x1C, "Execute"}, {0x36, "FinalMode"}, {0x3A, "Hangul"}, {0x3B, "Hangul_Hanja"},
    {0x3C, "Help"}, {0x3D, "Hiragana"}, {0x3E, "Home"}, {0x3F, "Insert"}, {0x40, "Hiragana"}, {0x41, "Katakana"},
    {0x42, "Romaji"}, {0x43, "Hangul_Jeonja"}, {0x44, "Kana_Lock"}, {0x45, "Kanji"}, {0x46, "Katakana"},
    {0x47, "Launch1"}, {0x48, "Launch2"}, {0x49, "LaunchMail"}, {0x4A, "Left"}, {0x4B, "Meta"},
    {0x4C, "MediaNext"}, {0x4D, "MediaTogglePlayPause"}, {0x4E, "MediaPrevious"}, {0x4F, "MediaStop"},
    {0x52, "NumLock"}, {0x53, "PageDown"}, {0x54, "PageUp"}, {0x55, "Paste"}, {0x56, "Pause"}, {0x57, "Play"},
    {0x58, "PreviousCandidate"}, {0x59, "Print"}, {0x5C, "Right"}, {0x5D, "Romaji"}, {0x5E, "ScrollLock"},
    {0x5F, "Select"}, {0x61, "Shift"}, {0x62, "Stop"}, {0x63, "Up"}, {0x65, "VolumeDown"}, {0x66, "VolumeMute"},
    {0x67, "VolumeUp"}, {0x68, "Menu"}, {0x69, "Zoom"},
};

constexpr int32_t kSpecialBase = 0x110000;

} // namespace

std::string WebRenderCommandQueue::zoomText(float zoom)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(zoom));
    return buf;
}

std::string WebRenderCommandQueue::keyName(int32_t keyCode)
{
    switch (keyCode) {
    case 8:
        return "Backspace";
    case 9:
        return "Tab";
    case 13:
        return "Return";
    case 27:
        return "Escape";
    default:
        break;
    }
    if (keyCode < 32)
        return std::string();
    if (keyCode <= 0x10FFFF)
        return num(keyCode);
    const int32_t n = keyCode - kSpecialBase;
    if (n >= 0x1E && n <= 0x35)
        return "F" + num(n - 0x1D);
    for (const SpecialKey& k : kSpecialKeys)
        if (k.n == n)
            return k.name;
    return std::string();
}

uint32_t WebRenderCommandQueue::keyFlags(int32_t modifiers)
{
    uint32_t f = 0;
    if (modifiers & 0x1)
        f |= 0x04000000u;
    if (modifiers & 0x2)
        f |= 0x02000000u;
    if (modifiers & 0x4)
        f |= 0x08000000u;
    if (modifiers & 0x8)
        f |= 0x10000000u;
    return f;
}

void WebRenderCommandQueue::queueOpenURI(const URI& uri, const std::string& user, const std::string& pass,
                                         unsigned long id, int32_t rw, int32_t rh, int32_t ww, int32_t wh, float zoom,
                                         int32_t sx, int32_t sy, int32_t dw, int32_t dh, bool alpha,
                                         const std::string& userAgent, const std::string& customHeaders)
{
    Params p;
    p["id"] = num(static_cast<long long>(id));
    p["uri"] = uri.toString();
    viewport(p, rw, rh, ww, wh, zoom, sx, sy, dw, dh);
    openOptions(p, alpha, userAgent, customHeaders);
    // The site's credentials travel in the body, never in the address (which logs show).
    std::string body;
    if (!user.empty() || !pass.empty()) {
        Params secret;
        if (!user.empty())
            secret["user"] = user;
        if (!pass.empty())
            secret["pass"] = pass;
        body = URI::makeQueryString(secret);
    }
    queueRequest("open", p, body);
}

void WebRenderCommandQueue::queueOpenHTML(const std::string& markup, const URI& base, unsigned long id, int32_t rw,
                                          int32_t rh, int32_t ww, int32_t wh, float zoom, int32_t sx, int32_t sy,
                                          int32_t dw, int32_t dh, bool alpha, const std::string& userAgent,
                                          const std::string& customHeaders)
{
    Params p;
    p["id"] = num(static_cast<long long>(id));
    p["base"] = base.toString();
    viewport(p, rw, rh, ww, wh, zoom, sx, sy, dw, dh);
    openOptions(p, alpha, userAgent, customHeaders);
    queueRequest("open", p, markup);
}

void WebRenderCommandQueue::queueResize(unsigned long id, int32_t rw, int32_t rh, int32_t ww, int32_t wh, float zoom,
                                        int32_t sx, int32_t sy, int32_t dw, int32_t dh)
{
    Params p;
    p["id"] = num(static_cast<long long>(id));
    viewport(p, rw, rh, ww, wh, zoom, sx, sy, dw, dh);
    queueRequest("resize", p, std::string());
}

namespace {

WebRenderCommandQueue::Params pointer(unsigned long id, int32_t x, int32_t y, EventTrigger::Button button)
{
    WebRenderCommandQueue::Params p;
    p["id"] = num(static_cast<long long>(id));
    p["x"] = num(x);
    p["y"] = num(y);
    p["button"] = num(static_cast<int32_t>(button));
    return p;
}

} // namespace

void WebRenderCommandQueue::queueClick(unsigned long id, int32_t x, int32_t y, EventTrigger::Button button)
{
    queueRequest("click", pointer(id, x, y, button), std::string());
}

void WebRenderCommandQueue::queueMouseDown(unsigned long id, int32_t x, int32_t y, EventTrigger::Button button)
{
    queueRequest("mouseDown", pointer(id, x, y, button), std::string());
}

void WebRenderCommandQueue::queueMouseUp(unsigned long id, int32_t x, int32_t y, EventTrigger::Button button)
{
    queueRequest("mouseUp", pointer(id, x, y, button), std::string());
}

void WebRenderCommandQueue::queueKeyDown(unsigned long id, int32_t keyCode, int32_t modifiers)
{
    const std::string name = keyName(keyCode);
    if (name.empty())
        return;
    queueRequest("keyDown",
                 Params{{"id", num(static_cast<long long>(id))}, {"code", name}, {"flags", num(keyFlags(modifiers))}},
                 std::string());
}

void WebRenderCommandQueue::queueKeyUp(unsigned long id, int32_t keyCode, int32_t modifiers)
{
    const std::string name = keyName(keyCode);
    if (name.empty())
        return;
    queueRequest("keyUp",
                 Params{{"id", num(static_cast<long long>(id))}, {"code", name}, {"flags", num(keyFlags(modifiers))}},
                 std::string());
}

void WebRenderCommandQueue::queueKeyPress(unsigned long id, const std::string& text)
{
    queueRequest("keyPress", Params{{"id", num(static_cast<long long>(id))}, {"text", text}}, std::string());
}

void WebRenderCommandQueue::queueClose(unsigned long id)
{
    queueRequest("close", Params{{"id", num(static_cast<long long>(id))}}, std::string());
}

} // namespace svg
