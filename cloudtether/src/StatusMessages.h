// MQTT status messages: the "connected" and "disconnected" payload records filled from DeviceInfo and
// written into a JsonObjectOutput in a fixed member order. Plain values.
#pragma once

#include "cloudtether/src/DeviceInfo.h"

#include <cstdint>
#include <string>

class JsonObjectOutput;

struct FirmwareMessage {
    explicit FirmwareMessage(const DeviceInfo& info) : version(info.fw_version), status(info.fw_status) {}
    std::string version;
    std::string status;
};

struct StatusMessage {
    explicit StatusMessage(const DeviceInfo& info) : config(info.cfg_status), vorda_status(info.vorda_enabled) {}
    std::string config;
    std::string vorda_status;
};

struct ConnectedMessage {
    explicit ConnectedMessage(const DeviceInfo& info);
    std::string serial, name, model, mode, bootid;
    int64_t uptime = 0; // seconds since boot; 0 when unknown (no member then)
    std::string current_time;
    FirmwareMessage firmware;
    StatusMessage status;
};

struct DisconnectedMessage {
    DisconnectedMessage(const DeviceInfo& info, std::string reason);
    std::string serial, name, model, mode, bootid;
    std::string reason;
    FirmwareMessage firmware;
};

// Members into the writer's open object; empty texts are left out.
JsonObjectOutput& operator<<(JsonObjectOutput& out, const FirmwareMessage& m);
JsonObjectOutput& operator<<(JsonObjectOutput& out, const StatusMessage& m);
JsonObjectOutput& operator<<(JsonObjectOutput& out, const ConnectedMessage& m);
JsonObjectOutput& operator<<(JsonObjectOutput& out, const DisconnectedMessage& m);

// Local time as "YYYY-MM-DD HH:MM:SS+hh:mm" (never "Z"); "" after a critical message on failure.
std::string get_current_time_rfc3339();
