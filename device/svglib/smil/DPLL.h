// svg::DPLL: a digital phase-locked loop. Fed pairs of (measured, expected) times, it collects
// their differences over a measuring period, runs a PID controller on their mean and publishes
// a frequency correction in ppm. Owned by one thread of its user; nothing is locked.
#pragma once

#include "device/svglib/smil/PIDController.h"
#include "device/svglib/smil/Ticks.h"
#include "utils/qovlog.h"

#include <cstdint>
#include <limits>
#include <string>

namespace svg {

class DPLL {
public:
    // The "no reference yet" value of lastTime.
    static constexpr int64_t kNoReference = std::numeric_limits<int64_t>::min();
    // Phase errors beyond this many nanoseconds either way restart the measurement.
    static constexpr int64_t kMaxError = 499999999;
    // A measuring period closes only after this many errors.
    static constexpr uint32_t kMinCount = 100;

    // gain: ppm per millisecond of phase error; integral and derivative times in the classic
    // ideal form with the period as the step; integralLimit in nanoseconds.
    DPLL(const std::string& name, ticks period, double gain, ticks integralTime, ticks derivativeTime, double maxPPM,
         ticks integralLimit, bool invert);
    virtual ~DPLL();

    // False when the phase error reached half a second and the measurement restarted.
    bool feedBack(ticks measured, ticks expected, const qovlog::LoggerPtr& logger);
    // Restarts the measuring period at `now`, the controller continuing from `ppmFrom`.
    void freeWheel(ticks now, double ppmFrom);
    virtual void reset();
    virtual void changePPM(double ppmValue);

    // The debug line of a closed measuring period (times in nanoseconds).
    static std::string debugLine(const std::string& name, double maxPPM, double p, double i, double d,
                                 double spread, int32_t window, double ppmValue);

    std::string name;
    ticks period;
    double maxPPM;
    bool invert;
    double ppm = 0;
    int64_t lastTime = kNoReference;
    PIDController controller;
    double sum = 0;
    double sumSquares = 0;
    uint32_t count = 0;
};

} // namespace svg
