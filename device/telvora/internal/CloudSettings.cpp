#include "device/telvora/internal/CloudSettings.h"

#include "device/svgrender/PlayerGlobals.h"
#include "utils/JSON.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The largest settings file read; the real one holds a few lines.
constexpr std::streamsize kMaxSettingsBytes = 1 << 20;

} // namespace

bool parseCloudSettings(const std::string& text, CloudSettings& out)
{
    out.apiKeys.clear();
    out.authorizedServers = ResourceFactory::defaultAuthorizedServers();
    JSON::Ptr root = JSON::parse(text);
    if (!root || root->type != JSON::TypeObject)
        return false;
    if (const JSON* keys = root->get("apiKeys"); keys && keys->type == JSON::TypeObject) {
        for (const auto& [set, value] : keys->each())
            if (value && value->type == JSON::TypeString && !value->toString().empty())
                out.apiKeys[set] = value->toString();
    }
    if (const JSON* servers = root->get("authorizedServers"); servers && servers->type == JSON::TypeObject) {
        std::map<std::string, ResourceFactory::AuthorizedServer> table;
        for (const auto& [host, entry] : servers->each()) {
            if (host.empty() || !entry || entry->type != JSON::TypeObject)
                continue;
            const JSON* version = entry->get("version");
            const JSON* service = entry->get("service");
            const JSON* parameter = entry->get("tokenParameter");
            if (!version || version->type != JSON::TypeNumber || !service || service->type != JSON::TypeString ||
                service->toString().empty())
                continue;
            double v = static_cast<double>(*version);
            if (v != 1 && v != 2)
                continue;
            ResourceFactory::AuthorizedServer s;
            s.version = static_cast<int>(v);
            s.service = service->toString();
            if (parameter && parameter->type == JSON::TypeString)
                s.tokenParameter = parameter->toString();
            table[host] = s;
        }
        out.authorizedServers = std::move(table);
    }
    return true;
}

bool readCloudSettings(const std::string& path, CloudSettings& out)
{
    out.apiKeys.clear();
    out.authorizedServers = ResourceFactory::defaultAuthorizedServers();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno != ENOENT)
            QOVLOG_ERROR(pAppLogger, "Cannot read cloud settings '%s': %s", path.c_str(), std::strerror(errno));
        return errno == ENOENT;
    }
    std::string text(static_cast<size_t>(kMaxSettingsBytes) + 1, '\0');
    in.read(text.data(), kMaxSettingsBytes + 1);
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > static_cast<size_t>(kMaxSettingsBytes) || !parseCloudSettings(text, out)) {
        QOVLOG_ERROR(pAppLogger, "Cloud settings '%s' are not a settings document; using the defaults", path.c_str());
        out.apiKeys.clear();
        out.authorizedServers = ResourceFactory::defaultAuthorizedServers();
        return false;
    }
    // Key material is never logged, only which key sets are there.
    std::string sets;
    for (const auto& [set, key] : out.apiKeys)
        sets += (sets.empty() ? "" : ", ") + set;
    QOVLOG_INFO(pAppLogger, "Cloud settings read from '%s': API keys for [%s], %zu authorized servers", path.c_str(),
                sets.c_str(), out.authorizedServers.size());
    return true;
}
