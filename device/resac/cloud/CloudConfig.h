// CloudConfig: the cloud stage's service endpoints and API keys, and the cloud endpoint and
// credentials the IoT client hands over. One per resource factory; the endpoint and credentials
// are read and written under the cloud lock from any thread, the rest is fixed at construction.
#pragma once

#include "device/resac/credentials/Credentials.h"
#include "utils/URI.h"

#include <map>
#include <mutex>
#include <string>

// The cloud stage; "prod" until the command line replaces it before the factory is made.
extern std::string gs_strCloudStage;

class CloudConfig {
public:
    // API keys by key set ("production", "pre-production", "partner-production",
    // "partner-pre-production"). The keys are the deployment's, not the program's: empty until
    // start-up code sets them, and then requests carry no "x-api-key" of their own.
    static std::map<std::string, std::string> ms_mApiKeys;

    // Fills the fields from the stage; throws QOVError 49 "invalid stage name" for an unknown one.
    explicit CloudConfig(const std::string& stage = gs_strCloudStage);

    std::mutex m_cloudLock; // guards m_oCloudEndpoint and m_pCloudCredentials
    URI m_oCloudEndpoint;
    Credentials::Ptr m_pCloudCredentials;
    URI m_oFinanceURI;
    std::string m_strFinanceKey;
    URI m_oWeatherURI;
    std::string m_strWeatherKey;

    // Both under the cloud lock.
    void setCloudService(const URI& endpoint, const Credentials::Ptr& credentials);
    void getCloudService(URI& endpoint, Credentials::Ptr& credentials);

    // The key a request to `uri` carries: the weather key under the weather proxy URI, else the
    // finance key under the finance URI; empty otherwise.
    std::string apiKeyFor(const URI& uri) const;
};
