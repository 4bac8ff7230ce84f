/*
 * Turns pairs of measured and expected times into a bounded frequency correction. feedBack gathers
 * the errors as a sum and a sum of squares; when a measuring period closes, their mean and
 * standard deviation go through the controller, and a result that differs from ppm goes to
 * changePPM. freeWheel and reset both drop the gathered errors, but only reset clears the
 * correction as well.
 */
#include "device/svglib/smil/DPLL.h"

#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>

namespace svg {

namespace {

// The gain is per millisecond and errors are nanoseconds: a gain of 2 becomes 2e-6, so a mean
// error of 3e6 ns (3 ms) weighs 6 ppm.
double controllerKp(double gain)
{
    return gain * 1e-6;
}

} // namespace

DPLL::DPLL(const std::string& name_, ticks period_, double gain, ticks integralTime, ticks derivativeTime,
           double maxPPM_, ticks integralLimit, bool invert_)
    : name(name_), period(period_), maxPPM(maxPPM_), invert(invert_),
      controller(controllerKp(gain),
                 integralTime.count() > 0
                     ? static_cast<double>(period_.count()) / static_cast<double>(integralTime.count()) * gain * 1e-6
                     : 0.0,
                 period_.count() != 0
                     ? static_cast<double>(derivativeTime.count()) / static_cast<double>(period_.count()) * gain * 1e-6
                     : 0.0,
                 static_cast<double>(integralLimit.count()), 16, 2e-6)
{
}

DPLL::~DPLL() = default;

std::string DPLL::debugLine(const std::string& name, double maxPPM, double p, double i, double d, double spread,
                            int32_t window, double ppmValue)
{
    if (maxPPM > 100)
        return strfmt("%s PLL: P=%+.0fms I=%.0fms D=%.0fms stdDev=%.2fms W=%d -> PPM=%+.0f", name.c_str(), p * 1e-6,
                      i * 1e-6, d * 1e-6, spread * 1e-6, window, ppmValue);
    return strfmt("%s PLL: P=%+.3fms I=%.2fms D=%.4fms stdDev=%.3fms W=%d -> PPM=%+.2f", name.c_str(), p * 1e-6,
                  i * 1e-6, d * 1e-6, spread * 1e-6, window, ppmValue);
}

bool DPLL::feedBack(ticks measured, ticks expected, const qovlog::LoggerPtr& logger)
{
    const int64_t m = measured.count();
    // The first pair only opens the period; its error is not counted.
    if (lastTime == kNoReference) {
        lastTime = m;
        ppm = 0;
        return true;
    }
    // Timestamps from a stream may be anywhere: a difference past the 64-bit range is as far
    // out of bounds as any.
    int64_t error = 0;
    // An error of 499999999 ns still counts, 500000000 ns does not.
    if (__builtin_sub_overflow(m, expected.count(), &error) || error < -kMaxError || error > kMaxError) {
        lastTime = m;
        sum = sumSquares = 0;
        count = 0;
        // The correction and the controller's output survive; its measurement starts over.
        controller.reset();
        return false;
    }
    const double e = static_cast<double>(error);
    sum += e;
    sumSquares += e * e;
    ++count;
    int64_t due = 0;
    // Time and count must both suffice, so sparse input stretches the period beyond its nominal
    // length.
    if (__builtin_add_overflow(lastTime, period.count(), &due) || m < due || count < kMinCount)
        return true;

    lastTime = m;
    const double mean = sum / count;
    // Rounding can push the variance just below zero, where the square root would be NaN.
    const double spread = std::sqrt(std::max(0.0, sumSquares / count - mean * mean));
    sum = sumSquares = 0;
    count = 0;

    double out = controller.run(mean, spread);
    if (invert)
        out = -out;
    double next = out;
    // A NaN skips the update below too, so the last correction stays in force.
    if (!std::isnan(next))
        next = std::clamp(next, -maxPPM, maxPPM);
    if (logger && qovlog::isEnabled(logger, qovlog::Level::Debug))
        qovlog::safeForcedLog(logger, qovlog::Level::Debug,
                              debugLine(name, maxPPM, controller.previousAverage, controller.integral,
                                        controller.derivative, spread, controller.window, next),
                              __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!std::isnan(next) && next != ppm)
        changePPM(next);
    return true;
}

void DPLL::freeWheel(ticks now, double ppmFrom)
{
    sum = sumSquares = 0;
    count = 0;
    // ppm itself keeps its value here; only the controller is seeded.
    controller.reset(ppmFrom);
    lastTime = now.count();
}

void DPLL::reset()
{
    // Set directly, so an override of changePPM does not hear of it.
    ppm = 0;
    lastTime = kNoReference;
    sum = sumSquares = 0;
    count = 0;
    controller.reset(0);
}

void DPLL::changePPM(double ppmValue)
{
    ppm = ppmValue;
}

} // namespace svg
