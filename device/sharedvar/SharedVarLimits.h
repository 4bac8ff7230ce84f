// SharedVar::Limits: every bound the service keeps on what peers send, in one place. Constants.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SharedVar::Limits {

// A TCP line (command or HTTP request and header line) longer than this closes the connection
// (a TCP link goes down).
inline constexpr size_t kMaxLineBytes = 64 * 1024;
// Connected TCP peers at once; further connections are accepted and closed at once.
inline constexpr size_t kMaxTCPClients = 64;
// Variables one TCP peer (or all CoAP observers together) may subscribe.
inline constexpr size_t kMaxSubscriptionsPerClient = 4096;
// Unread events one client keeps; the oldest goes first (counted, logged once per this many).
inline constexpr size_t kMaxQueuedEvents = 1024;
// Event lines waiting for one CoAP session observing /uievents; the oldest goes first.
inline constexpr size_t kMaxPendingUIEventLines = 256;
// Observation queries kept for one observed variable of /webstorage.
inline constexpr size_t kMaxQueriesPerObservedName = 64;
// How far ahead of this clock a peer's timestamp may be before it is clamped.
inline constexpr int64_t kMaxPeerClockLeadUs = 10 * 1000 * 1000;
// How long an HTTP setter request may take to end its header lines.
inline constexpr int64_t kHTTPHeaderWaitUs = 2 * 1000 * 1000;

} // namespace SharedVar::Limits
