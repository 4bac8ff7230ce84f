// Limits on outside input of the connector, in one place.
#pragma once

#include <cstddef>

namespace cloudlimits {
// Service and branding files: JSON with a few PEM texts.
inline constexpr size_t MAX_CONFIG_FILE = 4u << 20;
// Entries read from one service file's arrays (servers, concentrators, apps, headers).
inline constexpr unsigned MAX_ARRAY_ENTRIES = 1024;
} // namespace cloudlimits
