// Cards, sinks and streams as the sound server describes them: plain values copied out of its
// replies, so that callers and tests never hold the client library's own records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soundserver {

enum class Availability { Unknown, No, Yes };

struct ProfileInfo {
    std::string name;
    std::string description;
    uint32_t n_sinks = 0;
    uint32_t n_sources = 0;
    uint32_t priority = 0;
};

struct PortInfo {
    std::string name;
    uint32_t priority = 0;
    bool output = false;   // direction includes output
    Availability available = Availability::Unknown;
    std::vector<std::string> profiles;  // names, in the port's order
};

struct CardInfo {
    uint32_t index = 0;
    std::string name;
    std::string description;  // "device.description", or the name when it has none
    std::vector<PortInfo> ports;
    std::vector<ProfileInfo> profiles;
};

struct SinkInfo {
    uint32_t index = 0;
    std::string name;
    uint32_t card = 0;  // 0xFFFFFFFF for a sink of no card
    // The sink's channel map: server channel positions (pa_channel_position_t values).
    std::vector<int> channel_map;
};

struct SinkInputInfo {
    uint32_t index = 0;
    std::string name;
    bool corked = false;
};

// Server events (pa_subscription_event_type_t): facility in the low four bits, kind in 0x30.
constexpr uint32_t kEventFacilityMask = 0x0F, kEventSink = 0x0, kEventCard = 0x9;
constexpr uint32_t kEventKindMask = 0x30, kEventNew = 0x00, kEventChange = 0x10, kEventRemove = 0x20;
// Subscription masks (pa_subscription_mask_t).
constexpr uint32_t kSubscribeSink = 0x1, kSubscribeCard = 0x200;
// "No index" of the server.
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

} // namespace soundserver
