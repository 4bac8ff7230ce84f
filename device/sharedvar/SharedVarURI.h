// SharedVar names and updates: the transports (Protocol), the parsed name of one variable (URI)
// with its text form, the kinds of update and the record of one queued update, and the
// service's clock. Value types; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace SharedVar {

enum Protocol : int32_t {
    Local = 0,    // a variable of this server
    TCP = 1,      // name "@" server over the TCP text protocol
    QOVCoAP = 2,  // name "@" server over CoAP on TLS with a pre-shared key (another player)
    CoAP = 3,     // "coap://"
    CoAPS = 4,    // "coaps://"
    CoAPTCP = 5,  // "coap+tcp://"
    CoAPSTCP = 6, // "coaps+tcp://"
};

// The event variable: events fired on any name of a protocol and server reach the subscribers
// of this name of the same protocol and server. Never read from or written to a Store.
inline constexpr const char* kEventsName = "%EVENTS%";

// The parsed name of one variable. Ordered by (protocol, server, name), texts bytewise: the key
// of every map of the service; local variables sort first.
struct URI {
    Protocol protocol = Local;
    std::string server; // host[:port] as written (IPv6 in brackets); empty for Local
    std::string name;

    URI() = default;
    URI(Protocol p, std::string s, std::string n) : protocol(p), server(std::move(s)), name(std::move(n)) {}
    // A local variable.
    static URI local(std::string n) { return URI(Local, std::string(), std::move(n)); }

    bool isLocal() const { return protocol == Local; }
    bool isEvents() const { return name == kEventsName; }

    // The name as a user writes it: "name", "name@server" or a coap URI text.
    std::string getString() const;

    // Percent-decoding: "%" and two hexadecimal digits become that byte; every other byte
    // (a lone "%", "+") stays.
    static std::string unescape(std::string_view text);

    friend bool operator<(const URI& a, const URI& b)
    {
        return std::tie(a.protocol, a.server, a.name) < std::tie(b.protocol, b.server, b.name);
    }
    friend bool operator==(const URI& a, const URI& b)
    {
        return a.protocol == b.protocol && a.server == b.server && a.name == b.name;
    }
};

enum UpdateType : int32_t {
    Value = 0,         // a new value
    Event = 1,         // an event fired on the name; the value is its text
    CompareUpdate = 2, // a compare-and-set waiting in a link's queue; readers treat it as Value
};

// One queued update; its timestamp is the key it is queued under.
struct Update {
    UpdateType type = Value;
    URI uri;
    std::string expected; // compare-and-set only
    std::string value;

    Update() = default;
    Update(UpdateType t, URI u, std::string e, std::string v)
        : type(t), uri(std::move(u)), expected(std::move(e)), value(std::move(v))
    {
    }
};

// The system clock in microseconds since the Unix epoch (UTC): the timestamp of "now".
int64_t nowMicros();

// A timestamp a peer sent, no later than now + Limits::kMaxPeerClockLeadUs (a peer whose clock
// runs ahead still gets its values through, but cannot freeze a variable with a far-future one).
int64_t clampPeerTimestamp(int64_t ts, int64_t nowUs);

} // namespace SharedVar
