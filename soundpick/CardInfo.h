// The output entries of one card, listed from the sound server's plain replies.
#pragma once

#include "device/soundserver/ServerInfo.h"
#include "utils/JSON.h"

#include <cstdint>
#include <string>
#include <vector>

namespace soundpick {

// The reply records are the sound server library's.
using soundserver::Availability;
using soundserver::CardInfo;
using soundserver::PortInfo;
using soundserver::ProfileInfo;
using soundserver::SinkInfo;
using soundserver::SinkInputInfo;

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
