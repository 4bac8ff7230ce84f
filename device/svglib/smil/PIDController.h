// svg::PIDController: a proportional-integral-derivative controller over the mean of a window
// of recent inputs, the window following the smoothed spread of the inputs. Value type owned by
// one thread of its user (the clock loops); nothing is locked.
#pragma once

#include <cstdint>
#include <vector>

namespace svg {

class PIDController {
public:
    // A history size of zero or less makes a history of 1. integralLimit <= 0: no limit.
    PIDController(double kp, double ki, double kd, double integralLimit, int historySize, double windowFactor);

    // Feeds one input with the current spread of the inputs; returns the new output (the
    // previous one while fewer inputs than the window are stored).
    double run(double input, double spread);
    // Clears the state and keeps the last output.
    void reset();
    // Clears the state so that the next computation continues at `output`.
    void reset(double output);

    double kp, ki, kd;
    double integralLimit;
    double previousAverage; // NaN while unset
    double integral = 0;
    double derivative = 0;
    int32_t window = 0;
    int32_t capacity;
    std::vector<double> history; // oldest first, `stored` entries used
    double windowFactor;
    int32_t stored = 0;
    double output = 0;
    double smoothedSpread; // NaN until the first spread after construction or a reset
};

} // namespace svg
