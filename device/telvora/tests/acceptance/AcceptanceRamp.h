// `ramp T1 T2 X Y W H BEGIN PERIOD TOL`: a looping clip whose red ramps from 0 to 255 over its
// PERIOD (FFmpeg's `geq=r='255*T/PERIOD'`) tells its content time in every frame. Each frame from
// T1 to T2 must show the content due at its own time: red / 255 × PERIOD within TOL seconds of
// (T − BEGIN) modulo PERIOD, the distance taken around the loop (a frame just past the loop
// point showing the end of the pass before is near, not a whole pass away).
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace telvoratest {

struct RampSample {
    long ms;     // the frame's document time
    double red;  // the region's mean red, 0–255
    std::string path;
};

struct RampVerdict {
    std::vector<std::string> failures; // at most a few, each naming a frame
    int frames = 0;
    double farthest = 0; // the largest distance seen, seconds
    long farthestMs = -1;
};

// How far (s) two times of a ramp lie apart on the circle of one pass: a picture just before
// the wrap is close to a time just after it.
inline double rampDistance(double content, double item, double period)
{
    double d = std::fmod(std::fabs(content - item), period);
    return std::fmin(d, period - d);
}

inline RampVerdict judgeRamp(const std::vector<RampSample>& samples, double begin, double period, double tol)
{
    RampVerdict v;
    for (const auto& s : samples) {
        ++v.frames;
        const double item = std::fmod(std::fmod(s.ms / 1000.0 - begin, period) + period, period);
        const double content = s.red / 255.0 * period;
        const double d = rampDistance(content, item, period);
        if (d > v.farthest) {
            v.farthest = d;
            v.farthestMs = s.ms;
        }
        if (d > tol && v.failures.size() < 5) {
            char text[256];
            std::snprintf(text, sizeof text, "frame %s shows content %.2f s at item time %.2f s (%.2f s off)",
                          s.path.c_str(), content, item, d);
            v.failures.emplace_back(text);
        }
    }
    return v;
}

} // namespace telvoratest
