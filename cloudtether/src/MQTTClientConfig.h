// MQTTClientConfig: the settings of one MQTT client (MQTTClient::Config); the IoT manager copies the
// start-up defaults for each service and overrides the per-service fields. Plain value.
#pragma once

#include "cloudtether/src/ServerHostPort.h"

#include <cstdint>
#include <string>
#include <vector>

struct MQTTClientConfig {
    static constexpr const char* DEFAULT_ROOT_TOPIC = "QovPlayer";
    static constexpr const char* DEFAULT_KEY_FILE = "/etc/pki/qovenroll/private/device-private.key";

    std::vector<ServerHostPort> servers; // in order of preference
    int keepalive = 60;                  // seconds; also the reconnect delay (at least 1 s)
    std::string cert_file;               // empty: no client certificate
    std::string key_file = DEFAULT_KEY_FILE;
    std::string ca_file;                 // the start-up default is OpenSSL's default file
    std::string root_topic = DEFAULT_ROOT_TOPIC;
    uint64_t max_msg_size = 131072;      // 0: no limit
    bool lwt = true;
};
