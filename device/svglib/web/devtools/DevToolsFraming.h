// devtools::FrameReader and devtools::Message: the DevTools protocol as it travels over a
// browser's debugging pipe: JSON messages, each ended by one NUL byte, cut into replies (with
// the id of the command) and events (with a method name), each with its flattened session.
// Value types; one thread uses a reader at a time.
#pragma once

#include "utils/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace devtools {

// The largest message accepted: a 4K screencast frame in PNG is about 30 MB of base64, and
// nothing a page can make the browser send should grow the player's memory beyond this.
inline constexpr size_t kMaxMessageBytes = 48u << 20;

// Splits a byte stream at NUL bytes. A message longer than the bound is dropped whole (the
// bytes up to its NUL are skipped) and counted; the messages after it are read as usual.
class FrameReader {
public:
    explicit FrameReader(size_t maxBytes = kMaxMessageBytes) : m_nMax(maxBytes) {}

    // Appends bytes; every message completed by them goes to onMessage, in order.
    void feed(const char* data, size_t size, const std::function<void(std::string&&)>& onMessage);

    size_t dropped() const { return m_nDropped; }
    size_t pending() const { return m_strBuffer.size(); }

private:
    size_t m_nMax;
    std::string m_strBuffer; // the message being read
    bool m_bSkipping = false; // inside a message that passed the bound
    size_t m_nDropped = 0;
};

// One message read from the browser.
struct Message {
    enum Kind { Invalid = 0, Reply = 1, Event = 2 };
    Kind kind = Invalid;
    int64_t id = 0;           // Reply: the command's id
    std::string method;       // Event: its name
    std::string sessionId;    // empty for the browser's own session
    JSON::Ptr body;           // Reply: result (null on error); Event: params (never null)
    std::string error;        // Reply: the error message, empty on success

    bool ok() const { return kind == Reply && error.empty(); }

    // Invalid for text that is not a JSON object with either a numeric id or a method name.
    static Message parse(const std::string& text);
};

// The text of a command: {"id":id,"method":method,"params":params,"sessionId":session}; params
// may be null (an empty object is sent), session empty (the browser's session).
std::string encodeCommand(int64_t id, const std::string& method, const JSON* params, const std::string& session);

// Small readers of message bodies: the member as text or number, a default when absent or of
// another type.
std::string stringOf(const JSON* object, const std::string& key, const std::string& fallback = std::string());
double numberOf(const JSON* object, const std::string& key, double fallback = 0);
bool boolOf(const JSON* object, const std::string& key, bool fallback = false);

} // namespace devtools
