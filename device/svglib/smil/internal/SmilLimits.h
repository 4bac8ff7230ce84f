// Limits on hostile timing text in device/svglib/smil, in one place.
#pragma once

#include <cstdint>

namespace svg::smil_limits {

// Largest number of one unit in a wall-clock recurrence period ("P100000W" and so on): keeps the
// calendar arithmetic (which walks month by month) short; 100000 weeks are about 1900 years.
constexpr int64_t kMaxPeriodNumber = 100000;

} // namespace svg::smil_limits

namespace svg::smil_limits {

// Dynamic instance times (events, access keys, script calls) kept per begin or end list: an
// event storm drops the earliest instead of growing the map.
constexpr int kMaxDynamicInstances = 32;
// Instance times from syncbases (and previous seq children) kept per begin or end list.
constexpr int kMaxSyncbaseInstances = 64;

// State changes one life-cycle call may make before it gives the timeline back (a later due time
// one nanosecond on), so that no instance pattern can keep the player thread in one frame.
constexpr int kMaxLifeCycleSteps = 4096;

// Items of a seq refused ahead of their begin (each ends there, with zero length) that the
// preroll passes over in a row to reach the one that plays after them: a longer run of refused
// items opens the rest at their begins, as before. Each holds no medium, only its accessor.
constexpr int kMaxRefusedAhead = 16;

// How long before its begin the next item of a seq that may hold pages (an SVG document with an
// iframe or foreignObject) is opened and its pages made, loaded and painted off screen, where
// other items open MediaPlayer::kItemPreroll ahead: a full-HD browser view took up to 1.9 s to
// its first frame with 16 players side by side at load 42-51, and up to 3.5 s at load 55-69 (the
// README's figures). Never before the item ahead of it has begun (one item's pages at a time in
// a seq); a page runs at most this long before it shows.
constexpr int64_t kPagePreroll = INT64_C(4000000000);

// Largest magnitude of a document time in nanoseconds (2^60, about 36 years): clock values
// saturate there and every resolved time the timing model makes is kept within it, so that the
// sums and differences of a few times it computes cannot overflow a signed 64-bit count.
constexpr int64_t kMaxTimeNanos = INT64_C(1) << 60;

// A time count kept within +-kMaxTimeNanos (a NaN counts as 0).
constexpr int64_t clampTime(int64_t ns)
{
    return ns > kMaxTimeNanos ? kMaxTimeNanos : ns < -kMaxTimeNanos ? -kMaxTimeNanos : ns;
}
constexpr int64_t clampTime(double ns)
{
    return ns >= double(kMaxTimeNanos)    ? kMaxTimeNanos
           : ns <= -double(kMaxTimeNanos) ? -kMaxTimeNanos
           : ns == ns                     ? static_cast<int64_t>(ns)
                                          : 0;
}

} // namespace svg::smil_limits
