/*
 * Turns a stream of inputs into the negated sum of three control terms over their recent mean. A
 * run sizes the window from the smoothed spread, stores the input, then averages the newest
 * entries, so a wider spread is averaged over more of them. Both resets empty the history by count
 * alone, leaving the old entries in place.
 */
#include "device/svglib/smil/PIDController.h"

#include <cmath>
#include <limits>

namespace svg {

namespace {

constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

} // namespace

// history takes its size from capacity, so capacity must stay declared before it in the class.
PIDController::PIDController(double kp_, double ki_, double kd_, double integralLimit_, int historySize,
                             double windowFactor_)
    : kp(kp_), ki(ki_), kd(kd_), integralLimit(integralLimit_), previousAverage(kUnset),
      capacity(historySize > 0 ? historySize : 1), history(static_cast<size_t>(capacity), 0.0),
      windowFactor(windowFactor_), smoothedSpread(kUnset)
{
}

double PIDController::run(double input, double spread)
{
    // The average starts at the first spread: left unset it would stay NaN for ever and pin
    // the window at 1.
    if (std::isnan(smoothedSpread))
        smoothedSpread = spread;
    else
        smoothedSpread = (spread + 9 * smoothedSpread) * 0.1;

    const double w = smoothedSpread * windowFactor;
    // The upper bound is tested before the cast, which truncates: with a capacity of 10, w = 3.7
    // gives 3 and w = 12 gives 10.
    if (std::isnan(w) || w < 1)
        window = 1;
    else if (w >= capacity)
        window = capacity;
    else
        window = static_cast<int32_t>(w);

    if (stored < capacity) {
        history[static_cast<size_t>(stored++)] = input;
    } else {
        for (int32_t i = 1; i < capacity; ++i)
            history[static_cast<size_t>(i - 1)] = history[static_cast<size_t>(i)];
        history[static_cast<size_t>(capacity - 1)] = input;
    }
    // This input is stored, but enters neither the integral nor previousAverage.
    if (stored < window)
        return output;

    double sum = 0;
    for (int32_t i = stored - window; i < stored; ++i)
        sum += history[static_cast<size_t>(i)];
    const double average = sum / window;

    derivative = average - previousAverage;
    previousAverage = average;
    if (integralLimit <= 0 || (-integralLimit <= average && average <= integralLimit))
        integral += average;
    output = -(average * kp + derivative * kd + integral * ki);
    return output;
}

void PIDController::reset()
{
    integral = 0;
    derivative = 0;
    stored = 0;
    previousAverage = kUnset;
    smoothedSpread = kUnset;
}

void PIDController::reset(double x)
{
    reset();
    output = x;
    // The integral is preset so that its term alone gives x: ki = 0.5 and x = 2 make it -4, and
    // -(-4 * 0.5) = 2.
    if (ki > 0)
        integral = -x / ki;
}

} // namespace svg
