// `gaps` and `clocked`: how the frames of a run keep to real time, read from the frames alone.
// Without -noupdate (`wallclock`) a frame drawn late moves the document on by the time it took,
// so a stall of the whole output is a gap in the frames' names; a video whose grey level says
// its own time (a ramp over one pass) tells in each frame how far its picture is from the
// document's time.
#pragma once

#include "device/telvora/tests/acceptance/AcceptanceRamp.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace telvoratest {

struct GapResult {
    long frames = 0;   // frames in the window
    long longest = 0;  // ms between the two frames farthest apart
    long longestAt = -1; // the name of the first of them
    long median = 0;   // the median step, ms
    long over = 0;     // steps longer than the bound
};

// The steps between consecutive frame names (ms, ascending) that reach into t1 to t2 (both ms):
// a stall that ends the run after t2 still counts. How many exceed `most`.
inline GapResult frameGaps(const std::vector<long>& names, long t1, long t2, long most)
{
    GapResult r;
    std::vector<long> steps;
    long previous = -1;
    for (long ms : names) {
        if (ms >= t1 && ms <= t2)
            ++r.frames;
        if (previous >= 0 && ms > t1 && previous < t2) {
            const long step = ms - previous;
            steps.push_back(step);
            if (step > r.longest) {
                r.longest = step;
                r.longestAt = previous;
            }
            if (step > most)
                ++r.over;
        }
        previous = ms;
    }
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
        r.median = steps[steps.size() / 2];
    }
    return r;
}

// The time a grey ramp video says it shows: grey 0 at its start, 255 at the end of one pass of
// `period` seconds.
inline double rampTime(double grey, double period)
{
    return std::clamp(grey, 0.0, 255.0) / 255.0 * period;
}

} // namespace telvoratest
