// DeviceInfo and Credentials: the device's facts and the local RPC endpoint's credentials, filled once
// at start-up and read-only afterwards. Plain values.
#pragma once

#include <string>

struct DeviceInfo {
    std::string serial;        // also the MQTT client id and the second topic level
    std::string name;          // player name, else the serial
    std::string model;
    std::string mode;          // "normal" unless given
    std::string bootid;
    std::string fw_version;
    std::string fw_status;     // "normal" unless given
    std::string cfg_status;    // "normal" unless given
    std::string vorda_enabled; // "unknown" unless given
};

namespace cloudtether {

// What the connector presents to the local RPC endpoint; the password is a secret: never logged.
// In the daemon's namespace: the player's resource library has a global class of the same name,
// and a program that links both must not get one type's inline members for the other's.
struct Credentials {
    std::string user;
    std::string password;
};

} // namespace cloudtether
