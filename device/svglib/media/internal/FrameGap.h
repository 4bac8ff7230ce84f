// svg::stepFrameGap: the longest recent wall-clock gap between a medium's frames, so that sound
// is opened far enough ahead of frames that come slowly; svg::soundFeedAhead: how far beyond its
// frame a file's sound is decoded. Plain functions; the caller keeps the two values, on its one
// thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace svg {

// At most this long a gap between frames is made up for (ns).
constexpr int64_t kMaxFrameGap = 2000000000;

// One frame at steady-clock time now: `last` becomes now; `longest` follows a longer gap at once
// and forgets it by a quarter of each later gap, so that a few slow frames are ridden out and a
// player back at speed soon feeds as little ahead as before. Returns `longest` (ns).
inline int64_t stepFrameGap(int64_t& last, int64_t& longest)
{
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (last > 0 && now > last) {
        const int64_t gap = now - last;
        longest = std::clamp<int64_t>(std::max(gap, longest - gap / 4), 0, kMaxFrameGap);
    }
    last = now;
    return longest;
}

// How far beyond its frame a file's sound is decoded (ns), for an output whose own feed-ahead is
// `outputFeedAhead` (0: a mixer driven by the frames, which needs nothing more). A sound heard is
// fed kMaxFrameGap further from its first frame on: a frame loop held up that long (a first
// picture drawn on the CPU of a loaded machine) finds it queued, whatever pace came before. A
// sound not heard is not fed ahead, so that what is dropped meanwhile is not missed once it is
// heard again.
inline int64_t soundFeedAhead(int64_t outputFeedAhead, bool heard)
{
    return outputFeedAhead > 0 && heard ? outputFeedAhead + kMaxFrameGap : 0;
}

} // namespace svg
