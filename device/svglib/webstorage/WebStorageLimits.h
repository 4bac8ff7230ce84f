// The bounds the storage socket keeps against its clients.
#pragma once

#include <cstddef>

namespace svg::WebStorageLimits {

// Longest request field (a key or a value); a longer one ends the connection. An area holds at
// most 8 MiB, so no acceptable value is longer.
inline constexpr size_t kMaxFieldBytes = size_t(8) << 20;
// A connection that sends nothing (or takes no reply) for this long is closed, so one client
// cannot hold the socket that serves one client at a time.
inline constexpr int kIdleTimeoutMs = 10000;

} // namespace svg::WebStorageLimits
