// ProxySettings: the one HTTP proxy of the resource factory, from the proxy file or set directly,
// and the per-destination decision (local destinations may bypass it). All operations take the
// settings' lock, getProxyForURI for its whole run.
#pragma once

#include "utils/URI.h"

#include <cstdint>
#include <mutex>
#include <vector>
#include <string>

class ResourceFactory;

class ProxySettings {
public:
    ProxySettings();

    void setCustomProxy(const std::string& scheme, const std::string& host, int port, bool bypassLocal,
                        const std::string& user, const std::string& password);
    void setUseSystemProxy();
    // True when the destination goes through the proxy (proxy, user, password filled). local
    // receives the destination's address when it is in the main interface's subnet.
    bool getProxyForURI(const URI::Origin& destination, URI::Origin& proxy, std::string& local,
                        std::string* user = nullptr, std::string* password = nullptr);
    // Reads the proxy file through the factory and applies each proxy element; failures are
    // logged and keep the current settings.
    void loadProxyConfig(ResourceFactory* factory, const std::string& path);
    // Applies the proxy elements of proxy-file XML; false when it is malformed.
    bool applyXML(const std::string& xml, std::string& error);

    // The main interface whose subnet counts as local (the device identity's, else "eth0").
    void setMainInterface(const std::string& name);

    // Address and netmask (host byte order) of an IPv4 interface, found with getifaddrs.
    static bool interfaceNetwork(const std::string& name, uint32_t& address, uint32_t& netmask);

    // The IPv4 addresses (host byte order) of a name, for the local bypass; getaddrinfo unless a
    // test puts a stand-in here. Called without the settings lock: a slow resolver delays only
    // the request that asked.
    static std::vector<uint32_t> (*ms_pfnResolve)(const std::string& host);

private:
    std::mutex m_lock; // guards everything below
    bool m_bSystemProxy = false;
    URI::Origin m_oProxy;
    bool m_bBypassLocal = true;
    std::string m_strUser;
    std::string m_strPassword;
    std::string m_strMainInterface = "eth0";
};
