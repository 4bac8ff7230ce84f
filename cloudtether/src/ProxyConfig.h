// ProxyConfig: the device's HTTP proxy from the proxy file, as a URI and as a GIO proxy resolver.
// Value type; main thread.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

struct ProxyConfig {
    bool enabled = false;
    std::string server; // host name, IPv4 or IPv6 address (brackets optional)
    uint32_t port = 0;
    std::string username;
    std::string password; // a secret: never logged

    static const char* default_path() { return "/etc/network/qovproxy.conf"; }

    // Resets, then reads the last proxy element (path null: the default). False only when the file
    // exists and does not parse; a missing file means no proxy.
    bool load(const char* path);
    // "direct://" when not enabled, else "http://[user[:password]@]host:port" with percent escapes.
    std::string uri() const;
    // A new resolver reference for the caller, or null when not enabled. Loopback and link-local
    // destinations bypass the proxy.
    GProxyResolver* glib_proxy_resolver() const;
};
