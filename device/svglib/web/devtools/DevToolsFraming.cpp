/*
 * Turns the browser's byte stream into messages and commands into text. FrameReader::feed cuts the
 * stream at NUL bytes and keeps an unfinished message between calls; Message::parse then sorts
 * each text into reply, event or invalid. The small readers at the end take single members out of
 * a message body.
 */
#include "device/svglib/web/devtools/DevToolsFraming.h"

#include <cmath>
#include <cstring>

namespace devtools {

void FrameReader::feed(const char* data, size_t size, const std::function<void(std::string&&)>& onMessage)
{
    // For the 14 bytes {"id":1} NUL {"id" the first round hands on 8 bytes and the second keeps
    // the last 5 for the next feed.
    while (size > 0) {
        const char* nul = static_cast<const char*>(std::memchr(data, '\0', size));
        const size_t take = nul ? static_cast<size_t>(nul - data) : size;
        if (!m_bSkipping) {
            // Checked before appending, so the buffer never holds more than m_nMax bytes. With a
            // bound of 10, 6 bytes held and 5 more drop the message, while 4 more still fit.
            if (m_strBuffer.size() + take > m_nMax) {
                m_bSkipping = true;
                m_strBuffer.clear();
                m_strBuffer.shrink_to_fit();
                ++m_nDropped;
            } else {
                m_strBuffer.append(data, take);
            }
        }
        if (!nul)
            return;
        if (!m_bSkipping) {
            std::string message;
            message.swap(m_strBuffer);
            onMessage(std::move(message));
        }
        // The NUL ends a skipped message too, so the next one is read normally.
        m_bSkipping = false;
        data = nul + 1;
        size -= take + 1;
    }
}

Message Message::parse(const std::string& text)
{
    Message m;
    JSON::Ptr root = JSON::parse(text);
    if (!root || root->type != JSON::TypeObject)
        return m;
    m.sessionId = stringOf(root.get(), "sessionId");
    const JSON* id = root->get("id");
    if (id && id->type == JSON::TypeNumber) {
        const double v = static_cast<double>(*id);
        // Up to 9.0e15, just under 2^53, a double holds whole numbers exactly. An id such as -1 or
        // 3.5 leaves the message Invalid, even if it has a method.
        if (!std::isfinite(v) || v < 0 || v > 9.0e15 || v != std::floor(v))
            return m;
        m.kind = Reply;
        m.id = static_cast<int64_t>(v);
        if (const JSON* error = root->get("error")) {
            m.error = stringOf(error, "message");
            // An empty error means success to ok(), so an error without a message needs some text.
            if (m.error.empty())
                m.error = "error";
        } else {
            m.body = root->move("result");
            if (!m.body)
                m.body = JSON::Object();
        }
        return m;
    }
    const JSON* method = root->get("method");
    if (!method || method->type != JSON::TypeString)
        return m;
    m.kind = Event;
    m.method = method->toString();
    m.body = root->move("params");
    if (!m.body || m.body->type != JSON::TypeObject)
        m.body = JSON::Object();
    return m;
}

// Id 7, method Page.enable, null params and no session give
// {"id":7,"method":"Page.enable","params":{}}. The closing NUL is added by the sender.
std::string encodeCommand(int64_t id, const std::string& method, const JSON* params, const std::string& session)
{
    std::string out = "{\"id\":" + std::to_string(id) + ",\"method\":";
    JSON::escapeString(out, method.c_str());
    out += ",\"params\":";
    if (params)
        params->stringify(out, -1);
    else
        out += "{}";
    if (!session.empty()) {
        out += ",\"sessionId\":";
        JSON::escapeString(out, session.c_str());
    }
    out += '}';
    return out;
}

// Nothing is converted: a member holding the number 5 gives the fallback, as does a null object.
std::string stringOf(const JSON* object, const std::string& key, const std::string& fallback)
{
    const JSON* v = object ? object->get(key) : nullptr;
    return v && v->type == JSON::TypeString ? v->toString() : fallback;
}

double numberOf(const JSON* object, const std::string& key, double fallback)
{
    const JSON* v = object ? object->get(key) : nullptr;
    return v && v->type == JSON::TypeNumber ? static_cast<double>(*v) : fallback;
}

bool boolOf(const JSON* object, const std::string& key, bool fallback)
{
    const JSON* v = object ? object->get(key) : nullptr;
    return v && v->type == JSON::TypeBoolean ? static_cast<bool>(*v) : fallback;
}

} // namespace devtools
