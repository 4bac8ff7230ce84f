#include "device/svglib/web/chromium/internal/PageBridge.h"

#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/sharedvar/SharedVarURI.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/smil/UTCClockValue.h"

#include <chrono>
#include <cmath>
#include <vector>

namespace svg::chromium {

namespace {

int64_t nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool isString(const JSON* v)
{
    return v && v->type == JSON::TypeString;
}

// An integer the page gave as a number (a JavaScript number with no fraction, in range).
bool intOf(const JSON* v, int32_t& out)
{
    if (!v || v->type != JSON::TypeNumber)
        return false;
    const double d = static_cast<double>(*v);
    if (!std::isfinite(d) || d != std::floor(d) || d < INT32_MIN || d > INT32_MAX)
        return false;
    out = static_cast<int32_t>(d);
    return true;
}

// Decodes one UTF-8 sequence at `i` and moves past it; a malformed byte stands for itself.
uint32_t nextCodePoint(const std::string& s, size_t& i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC0 && c < 0xE0 ? 1 : 0;
    uint32_t cp = extra == 3 ? c & 0x07u : extra == 2 ? c & 0x0Fu : c & 0x1Fu;
    bool whole = extra > 0 && i + extra < s.size();
    for (size_t k = 1; whole && k <= extra; ++k) {
        const unsigned char n = static_cast<unsigned char>(s[i + k]);
        whole = (n & 0xC0) == 0x80;
        cp = (cp << 6) | (n & 0x3Fu);
    }
    if (!whole) {
        ++i;
        return c;
    }
    i += 1 + extra;
    return cp;
}

} // namespace

bool bridgeCallAllowed(const URI::Origin& contextOrigin, bool defaultWorld, const std::string& frameId,
                       const std::string& mainFrameId, const URI::Origin& granted)
{
    if (granted.getScheme().empty() || contextOrigin.getScheme().empty())
        return false;
    if (!defaultWorld || frameId.empty() || frameId != mainFrameId)
        return false;
    return contextOrigin == granted;
}

URI::Origin parseContextOrigin(const std::string& text)
{
    if (text.empty() || text == "null" || text.find("://") == std::string::npos)
        return URI::Origin();
    URI u = URI::fromString(text + "/");
    return u.isEmpty() ? URI::Origin() : u.getOrigin();
}

std::string bytesOfUnits(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t cp = nextCodePoint(utf8, i);
        if (cp >= 0x10000) {
            // Two UTF-16 units: the surrogates, each cut to its low byte.
            const uint32_t v = cp - 0x10000;
            out.push_back(static_cast<char>((0xD800 | (v >> 10)) & 0xFF));
            out.push_back(static_cast<char>((0xDC00 | (v & 0x3FF)) & 0xFF));
        } else {
            out.push_back(static_cast<char>(cp & 0xFF));
        }
    }
    return out;
}

bool handleBridgeMessage(Container* container, WebView* view, BridgeState& state, const std::string& payload)
{
    JSON::Ptr message = JSON::parse(payload);
    if (!message || message->type != JSON::TypeObject)
        return false;
    const JSON* nameValue = message->get("name");
    if (!isString(nameValue))
        return false;
    const std::string name = nameValue->toString();
    const JSON* args = message->get("args");
    static const std::vector<JSON::Ptr> none;
    const auto& a = args && args->type == JSON::TypeArray ? args->values() : none;
    auto arg = [&](size_t i) -> const JSON* { return i < a.size() ? a[i].get() : nullptr; };
    TopLevel* top = container ? container->topLevel() : nullptr;

    if (name == "subscribe" || name == "unsubscribe") {
        if (a.size() != 1 || !isString(arg(0)) || !container)
            return true;
        const std::string text = arg(0)->toString();
        SharedVar::Server* server = top ? top->sharedVarServer() : nullptr;
        const SharedVar::URI uri = server ? server->splitName(text) : SharedVar::URI::local(text);
        if (name == "unsubscribe") {
            container->removeWebWatch(uri, view, text);
            return true;
        }
        for (const auto& [v, n] : container->webWatchesOf(uri))
            if (v == view && n == text)
                return true;
        SharedVar::Client* client = container->getSharedVarClient();
        const bool already = client && client->subscribes(uri);
        container->addWebWatch(uri, view, text);
        // A variable already subscribed is delivered again, so that this watch hears its value.
        if (already)
            client->updateMe(uri);
        return true;
    }
    if (name == "set" || name == "testAndSet") {
        const size_t n = name == "set" ? 2 : 3;
        if (a.size() != n)
            return true;
        for (size_t i = 0; i < n; ++i)
            if (!isString(arg(i)))
                return true;
        SharedVar::Server* server = top ? top->sharedVarServer() : nullptr;
        if (!server)
            return true;
        const SharedVar::URI uri = server->splitName(arg(0)->toString());
        if (n == 2)
            server->update(nullptr, nullptr, SharedVar::Value, nowMicros(), uri, arg(1)->toString(), false);
        else
            server->compareUpdate(nullptr, nullptr, nowMicros(), uri, arg(1)->toString(), arg(2)->toString());
        return true;
    }
    if (name == "readCOM") {
        if (a.size() != 1 || !arg(0) || arg(0)->type != JSON::TypeBoolean || !container)
            return true;
        const bool on = static_cast<bool>(*arg(0));
        if (on != state.readingCOM) {
            if (on)
                container->addSerialWebView(view);
            else
                container->removeSerialWebView(view);
            state.readingCOM = on;
        }
        return true;
    }
    if (name == "writeCOMPort") {
        int32_t port = 0;
        if (a.size() != 2 || !intOf(arg(0), port) || !isString(arg(1)) || !top)
            return true;
        top->pushOutgoingReport(std::make_shared<COMReport>(OrderedReport::COM_SENT, UTCClockValue::now(), port,
                                                            bytesOfUnits(arg(1)->toString())));
        return true;
    }
    if (name == "sendCOMPort") {
        if (a.size() != 3 || !isString(arg(0)) || !isString(arg(1)) || !arg(2) || arg(2)->type != JSON::TypeArray ||
            !container)
            return true;
        std::vector<std::string> strings;
        for (const JSON::Ptr& e : arg(2)->values())
            if (isString(e.get()))
                strings.push_back(e->toString());
        container->addAuxCommand(ClockValue(ticks{0}), arg(0)->toString(), arg(1)->toString(), strings);
        return true;
    }
    return false;
}

} // namespace svg::chromium
