// Cards, sinks and streams as the audio tool sees them, and the output entries of one card.
// Plain values copied out of the sound server's replies.
#pragma once

#include "utils/JSON.h"

#include <cstdint>
#include <string>
#include <vector>

namespace soundpick {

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
    uint32_t card = 0;  // PA_INVALID_INDEX for a sink of no card
};

struct SinkInputInfo {
    uint32_t index = 0;
    std::string name;
    bool corked = false;
};

// One selectable output: card/profile/port.
struct OutputEntry {
    char available = '?';
    std::string card, profile, port;
    std::string card_description, profile_description;
    bool is_default = false;
};

// The card's outputs: output ports of non-zero priority, highest first; per port its usable
// profiles (sink and source, else sink only) in the port's order, the one of highest
// priority marked default.
std::vector<OutputEntry> list_outputs(const CardInfo& card);

// "%c %s/%s/%s %s %s\n", with " *default*" before the line feed for the default.
std::string format_entry(const OutputEntry& entry);

// {"available", "default", "desc", "id"}.
JSON::Ptr entry_json(const OutputEntry& entry);

} // namespace soundpick
