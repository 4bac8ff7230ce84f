#include "cloudtether/src/ServiceConfig.h"

#include "cloudtether/src/internal/JsonFile.h"
#include "cloudtether/src/internal/Limits.h"

#include <climits>
#include <stdexcept>

namespace {

// A signed 32-bit member; values beyond the range saturate instead of wrapping.
bool readInt(JsonObjectInput& in, const char* name, int* out)
{
    gint64 v;
    if (!in.readMember(name, &v, false))
        return false;
    *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

unsigned boundedLength(JsonObjectInput& in)
{
    unsigned n = in.getArrayLength();
    return n > cloudlimits::MAX_ARRAY_ENTRIES ? cloudlimits::MAX_ARRAY_ENTRIES : n;
}

} // namespace

JsonObjectInput& operator>>(JsonObjectInput& in, MQTTServiceConfig& out)
{
    in.readMember("server", &out.server, true);
    if (in.checkHasMember("servers", false)) {
        out.servers.clear();
        if (in.openMemberChild("servers", false)) {
            unsigned n = boundedLength(in);
            for (unsigned i = 0; i < n; ++i) {
                std::string text;
                if (!in.readElement(i, &text, true))
                    continue;
                try {
                    out.servers.emplace_back(text);
                } catch (const std::invalid_argument& e) {
                    g_warning("Invalid server entry '%s' in servers array: %s", text.c_str(), e.what());
                }
            }
            in.closeMemberChild();
        }
    }
    in.readMember("rootTopic", &out.rootTopic, false);
    in.readMember("caCertificates", &out.caCertificates, false);
    in.readMember("adminAccess", &out.adminAccess, false);
    int size = MQTTServiceConfig::DEFAULT_MAX_MSG_SIZE;
    readInt(in, "maxMsgSize", &size);
    out.maxMsgSize = size < 0 ? MQTTServiceConfig::DEFAULT_MAX_MSG_SIZE : size;
    return in;
}

JsonObjectInput& operator>>(JsonObjectInput& in, RPCServiceConfig& out)
{
    in.readMember("concentratorId", &out.concentratorId, true);
    in.readMember("concentratorUri", &out.concentratorUri, true);
    in.readMember("concentratorRegion", &out.concentratorRegion, false);
    in.readMember("authenticationType", &out.authenticationType, false);
    in.readMember("credentialProviderUri", &out.credentialProviderUri, false);
    readInt(in, "fallbackPollInterval", &out.fallbackPollInterval);
    readInt(in, "fallbackPollStartDelay", &out.fallbackPollStartDelay);
    return in;
}

JsonObjectInput& operator>>(JsonObjectInput& in, AppHeader& out)
{
    in.readMember("n", &out.name, true);
    in.readMember("v", &out.value, true);
    return in;
}

JsonObjectInput& operator>>(JsonObjectInput& in, AppConfig& out)
{
    in.readMember("name", &out.name, true);
    in.readMember("uri", &out.uri, true);
    if (in.checkHasMember("extraRequestHeaders", false)) {
        out.extraRequestHeaders.clear();
        if (in.openMemberChild("extraRequestHeaders", false)) {
            unsigned n = boundedLength(in);
            for (unsigned i = 0; i < n; ++i) {
                if (!in.openElementChild(i, true))
                    continue;
                AppHeader h;
                bool hasName = in.readMember("n", &h.name, true);
                bool hasValue = in.readMember("v", &h.value, true);
                if (hasName && hasValue)
                    out.extraRequestHeaders.push_back(std::move(h));
                in.closeElementChild();
            }
            in.closeMemberChild();
        }
    }
    in.readMember("region", &out.region, false);
    std::string auth;
    if (in.readMember("authentication", &auth, false)) {
        if (auth.empty())
            out.authentication = AppConfig::AUTH_NONE;
        else if (auth == "AWS4-HMAC-SHA256")
            out.authentication = AppConfig::AUTH_AWS4_HMAC_SHA256;
        else
            g_warning("rendered app with name '%s' uses an unknown authentication '%s', ignoring", out.name.c_str(),
                      auth.c_str());
    }
    in.readMember("credentialsType", &out.credentialsType, false);
    in.readMember("credentialProviderUri", &out.credentialProviderUri, false);
    return in;
}

JsonObjectInput& operator>>(JsonObjectInput& in, ServiceConfig& out)
{
    in.readMember("certificate", &out.certificate, true);
    if (in.openMemberChild("mqtt", true)) {
        in >> out.mqtt;
        in.closeMemberChild();
    }
    if (in.checkHasMember("rpcConcentrators", false) && in.openMemberChild("rpcConcentrators", false)) {
        unsigned n = boundedLength(in);
        for (unsigned i = 0; i < n; ++i) {
            if (!in.openElementChild(i, false))
                continue;
            RPCServiceConfig rpc;
            in >> rpc;
            if (rpc.fallbackPollInterval < 0)
                rpc.fallbackPollInterval = RPCServiceConfig::DEFAULT_POLL_INTERVAL;
            if (rpc.fallbackPollStartDelay < 0)
                rpc.fallbackPollStartDelay = RPCServiceConfig::DEFAULT_POLL_START_DELAY;
            if (out.rpcConcentrators.count(rpc.concentratorId))
                g_warning("multiplce RPC concentrators with ID '%s', last wins", rpc.concentratorId.c_str());
            out.rpcConcentrators[rpc.concentratorId] = std::move(rpc);
            in.closeElementChild();
        }
        in.closeMemberChild();
    }
    if (in.checkHasMember("rendererApps", false) && in.openMemberChild("rendererApps", false)) {
        unsigned n = boundedLength(in);
        for (unsigned i = 0; i < n; ++i) {
            if (!in.openElementChild(i, false))
                continue;
            AppConfig app;
            in >> app;
            if (out.rendererApps.count(app.name))
                g_warning("multiple renderer apps with name '%s', last wins", app.name.c_str());
            out.rendererApps[app.name] = std::move(app);
            in.closeElementChild();
        }
        in.closeMemberChild();
    }
    return in;
}

JsonObjectInput& operator>>(JsonObjectInput& in, RPCPollAction& out)
{
    in.readMember("concentratorId", &out.concentratorId, true);
    return in;
}

bool ServiceConfig::load(const std::string& path)
{
    reset();
    static const jsonfile::Messages messages = {"failed to parse JSON from service file %s: %s",
                                                "service file %s is empty"};
    JsonNodePtr root = jsonfile::load(path, messages, true);
    if (!root)
        return false;
    JsonObjectInput in(root.get());
    in >> *this;
    if (in.getError()) {
        g_warning("ignoring invalid data in service file: %s", in.getError());
        return false;
    }
    g_debug("loaded service from %s", path.c_str());
    return true;
}

bool MQTTServiceConfig::operator==(const MQTTServiceConfig& o) const
{
    return server == o.server && servers == o.servers && rootTopic == o.rootTopic &&
           caCertificates == o.caCertificates && adminAccess == o.adminAccess && maxMsgSize == o.maxMsgSize;
}

bool RPCServiceConfig::operator==(const RPCServiceConfig& o) const
{
    return concentratorId == o.concentratorId && concentratorUri == o.concentratorUri &&
           concentratorRegion == o.concentratorRegion && authenticationType == o.authenticationType &&
           credentialProviderUri == o.credentialProviderUri && fallbackPollInterval == o.fallbackPollInterval &&
           fallbackPollStartDelay == o.fallbackPollStartDelay;
}

bool AppHeader::operator==(const AppHeader& o) const { return name == o.name && value == o.value; }

bool AppConfig::operator==(const AppConfig& o) const
{
    return name == o.name && uri == o.uri && extraRequestHeaders == o.extraRequestHeaders && region == o.region &&
           authentication == o.authentication && credentialsType == o.credentialsType &&
           credentialProviderUri == o.credentialProviderUri;
}

bool ServiceConfig::operator==(const ServiceConfig& o) const
{
    return certificate == o.certificate && mqtt == o.mqtt && rpcConcentrators == o.rpcConcentrators &&
           rendererApps == o.rendererApps;
}
