// ServerHostPort: an MQTT broker address (host, port). Value type.
#pragma once

#include <string>

struct ServerHostPort {
    static constexpr int DEFAULT_PORT = 8883;
    // Longer texts are refused as "invalid format" (a host name has at most 253 characters).
    static constexpr size_t MAX_TEXT = 1024;

    // Parses HOST, HOST:PORT, [IPV6] or [IPV6]:PORT (port 1..65535, default 8883); throws
    // std::invalid_argument whose text is the reason ("invalid format", "missing host", "invalid port").
    explicit ServerHostPort(const std::string& text);
    ServerHostPort(std::string host_, int port_) : host(std::move(host_)), port(port_) {}

    std::string host;
    int port = DEFAULT_PORT;

    bool operator==(const ServerHostPort& o) const { return host == o.host && port == o.port; }
};
