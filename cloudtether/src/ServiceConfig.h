// Service configuration records read from one service file ("service.json") per cloud service, with
// the equality that tells whether a reloaded service changed. Plain values; main thread.
#pragma once

#include "cloudtether/src/ServerHostPort.h"

#include <map>
#include <string>
#include <vector>

class JsonObjectInput;

struct MQTTServiceConfig {
    static constexpr int DEFAULT_MAX_MSG_SIZE = 131072;

    std::string server;
    std::vector<ServerHostPort> servers;
    std::string rootTopic;
    std::string caCertificates;
    bool adminAccess = true;
    int maxMsgSize = DEFAULT_MAX_MSG_SIZE;

    bool operator==(const MQTTServiceConfig&) const;
};

struct RPCServiceConfig {
    static constexpr int DEFAULT_POLL_INTERVAL = 300;
    static constexpr int DEFAULT_POLL_START_DELAY = 15;

    std::string concentratorId;
    std::string concentratorUri;
    std::string concentratorRegion;
    std::string authenticationType;
    std::string credentialProviderUri;
    int fallbackPollInterval = DEFAULT_POLL_INTERVAL;
    int fallbackPollStartDelay = DEFAULT_POLL_START_DELAY;

    bool operator==(const RPCServiceConfig&) const;
};

struct AppHeader {
    std::string name;
    std::string value;

    bool operator==(const AppHeader&) const;
};

struct AppConfig {
    enum Authentication : unsigned { AUTH_NONE = 0, AUTH_AWS4_HMAC_SHA256 = 1 };

    std::string name;
    std::string uri;
    std::vector<AppHeader> extraRequestHeaders;
    std::string region;
    unsigned authentication = AUTH_NONE;
    std::string credentialsType;
    std::string credentialProviderUri;

    bool operator==(const AppConfig&) const;
};

struct ServiceConfig {
    std::string certificate;
    MQTTServiceConfig mqtt;
    std::map<std::string, RPCServiceConfig> rpcConcentrators;
    std::map<std::string, AppConfig> rendererApps;

    // Resets to the defaults and reads the file; true when the whole file was valid (the record holds
    // what could be read either way). A missing adminAccess grants remote administration, so the file
    // is read only when it is a regular file owned by root or by the running user and not writable by
    // group or others; any other file is refused with a warning naming it and the reason.
    bool load(const std::string& path);
    void reset() { *this = ServiceConfig(); }

    bool operator==(const ServiceConfig&) const;
};

// The concentrator named by an RPC poll action's payload.
struct RPCPollAction {
    std::string concentratorId;
};

JsonObjectInput& operator>>(JsonObjectInput& in, MQTTServiceConfig& out);
JsonObjectInput& operator>>(JsonObjectInput& in, RPCServiceConfig& out);
JsonObjectInput& operator>>(JsonObjectInput& in, AppHeader& out);
JsonObjectInput& operator>>(JsonObjectInput& in, AppConfig& out);
JsonObjectInput& operator>>(JsonObjectInput& in, ServiceConfig& out);
JsonObjectInput& operator>>(JsonObjectInput& in, RPCPollAction& out);
