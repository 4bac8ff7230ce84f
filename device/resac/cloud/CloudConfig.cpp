#include "device/resac/cloud/CloudConfig.h"

#include "utils/QOVError.h"

std::string gs_strCloudStage = "prod";
std::map<std::string, std::string> CloudConfig::ms_mApiKeys;

namespace {

struct Stage {
    std::string channels;
    std::string feeds;
    const char* keySet;
};

bool stageOf(const std::string& stage, Stage& out)
{
    if (stage == "prod")
        out = {"https://channels.morvanel.com/", "https://feeds.morvanel.com/v1/", "production"};
    else if (stage == "beta")
        out = {"https://channels-staging.morvanel.com/beta/", "https://feeds-staging.morvanel.com/beta/",
               "pre-production"};
    else if (stage == "staging" || stage == "pre-prod")
        out = {"https://channels." + stage + ".dev.morvanel.com/", "https://feeds." + stage + ".dev.morvanel.com/v1/",
               "pre-production"};
    else if (stage == "brellin-prod")
        out = {"https://channels.brellin.com/v1/", "https://feeds.brellin.com/v1/", "partner-production"};
    else if (stage == "brellin-staging" || stage == "brellin-pre-prod") {
        std::string label = stage.substr(8);
        out = {"https://channels." + label + ".dev.brellin.com/", "https://feeds." + label + ".dev.brellin.com/v1/",
               "partner-pre-production"};
    } else
        return false;
    return true;
}

// The base URI with directory segments appended.
URI under(const URI& base, std::initializer_list<const char*> segments)
{
    URI u = base;
    URI::Path p = u.getPath();
    for (const char* s : segments)
        p.append(s, true);
    u.setPath(p);
    return u;
}

} // namespace

CloudConfig::CloudConfig(const std::string& stage)
{
    Stage s;
    if (!stageOf(stage, s))
        throw QOVError(QOVError::INPUT_NOT_VALID, "invalid stage name");
    m_oCloudEndpoint = URI::fromString(s.channels);
    URI feeds = URI::fromString(s.feeds);
    m_oFinanceURI = under(feeds, {"finance"});
    m_oWeatherURI = under(feeds, {"weather", "proxy"});
    auto key = ms_mApiKeys.find(s.keySet);
    if (key != ms_mApiKeys.end())
        m_strFinanceKey = m_strWeatherKey = key->second;
}

void CloudConfig::setCloudService(const URI& endpoint, const Credentials::Ptr& credentials)
{
    std::lock_guard<std::mutex> lock(m_cloudLock);
    m_oCloudEndpoint = endpoint;
    m_pCloudCredentials = credentials;
}

void CloudConfig::getCloudService(URI& endpoint, Credentials::Ptr& credentials)
{
    std::lock_guard<std::mutex> lock(m_cloudLock);
    endpoint = m_oCloudEndpoint;
    credentials = m_pCloudCredentials;
}

static bool isUnder(const URI& uri, const URI& base)
{
    return !base.isEmpty() && uri.getOrigin() == base.getOrigin() && uri.getPath().beginsWith(base.getPath());
}

std::string CloudConfig::apiKeyFor(const URI& uri) const
{
    if (isUnder(uri, m_oWeatherURI))
        return m_strWeatherKey;
    if (isUnder(uri, m_oFinanceURI))
        return m_strFinanceKey;
    return std::string();
}
