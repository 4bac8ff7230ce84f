// IoTManagerConfig: the connector settings handed to the IoT manager (IoTManager::Config), filled
// once at start-up. Plain value.
#pragma once

#include "cloudtether/src/DeviceInfo.h"
#include "cloudtether/src/MQTTClientConfig.h"

#include <string>
#include <vector>

#ifndef QOV_IOT_CLIENT_USER
#define QOV_IOT_CLIENT_USER "telvora"
#endif

struct IoTManagerConfig {
    static constexpr const char* DEFAULT_SERVICES_DIR = "/var/lib/qovenroll/services";
    static constexpr const char* DEFAULT_RUN_DIR = "/var/run/qoviot";

    std::string services_dir = DEFAULT_SERVICES_DIR;
    std::string run_dir = DEFAULT_RUN_DIR;
    cloudtether::Credentials direct_rpc_credentials; // empty when none were found
    MQTTClientConfig mqtt;              // its servers are the test servers of the command line
    // Local users whose programs may subscribe to the RPC notifier and start renderer apps: they
    // receive AWS secret keys. The bus policy shipped beside the daemon names the same users.
    std::vector<std::string> allowed_users = {"root", QOV_IOT_CLIENT_USER};
};
