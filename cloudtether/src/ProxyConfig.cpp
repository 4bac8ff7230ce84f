#include "cloudtether/src/ProxyConfig.h"

#include "cloudtether/src/internal/XmlFile.h"

#include <cmath>
#include <sys/stat.h>

namespace {

std::string escape(const std::string& text, const char* allowed)
{
    gchar* e = g_uri_escape_string(text.c_str(), allowed, FALSE);
    std::string out = e;
    g_free(e);
    return out;
}

} // namespace

bool ProxyConfig::load(const char* path)
{
    *this = ProxyConfig();
    const std::string file = path ? path : default_path();
    struct stat st;
    if (file.empty() || stat(file.c_str(), &st) != 0) {
        g_debug("no proxy configuration file '%s'", file.c_str());
        return true;
    }
    xmlfile::Doc doc(file);
    if (!doc) {
        g_warning("failed parsing proxy config file '%s'", file.c_str());
        return false;
    }
    xmlfile::XPath xp(doc);
    g_return_val_if_fail(xp, false);
    const std::string last = "/proxyconf/proxy[last()]";
    xp.lastAttribute(last, "server", nullptr, server);
    xp.lastAttribute(last, "username", nullptr, username);
    xp.lastAttribute(last, "password", nullptr, password);
    double p = xp.numberValue("number(" + last + "/@port)");
    // Truncated toward zero and kept as an unsigned 32-bit value; non-numbers give 0.
    port = std::isfinite(p) ? static_cast<uint32_t>(static_cast<int64_t>(std::fmod(std::trunc(p), 4294967296.0))) : 0;
    enabled = port >= 1 && port <= 65534 && !server.empty();
    g_debug("proxy configuration: enabled %d, server '%s', port %u, user '%s'", enabled, server.c_str(), port,
            username.c_str());
    return true;
}

std::string ProxyConfig::uri() const
{
    if (!enabled)
        return "direct://";
    static const char* kReserved = "!$&'()*+,;=";
    std::string out = "http://";
    if (!username.empty()) {
        out += escape(username, kReserved) + ":";
        if (!password.empty())
            out += escape(password, kReserved);
        out += "@";
    }
    if (server.find(':') == std::string::npos) {
        out += escape(server, kReserved);
    } else {
        std::string addr = server;
        if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']')
            addr = addr.substr(1, addr.size() - 2);
        out += "[" + escape(addr, "!$&'()*+,;=:") + "]";
    }
    return out + ":" + std::to_string(port);
}

GProxyResolver* ProxyConfig::glib_proxy_resolver() const
{
    if (!enabled)
        return nullptr;
    static const gchar* kIgnore[] = {"localhost", "127.0.0.1", "::1", "fe80::/10", nullptr};
    const std::string proxy = uri();
    return g_simple_proxy_resolver_new(proxy.c_str(), const_cast<gchar**>(kIgnore));
}
