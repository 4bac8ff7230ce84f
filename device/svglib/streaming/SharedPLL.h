// svg::SharedPLL: a timestamp loop bound to a svg::SharedPLLVariable. A master or standalone
// player runs the loop itself (and a master publishes it); a slave takes the master's offset and
// correction, corrected for the stream's timestamp wraps. One feeding thread at a time.
#pragma once

#include "device/svglib/smil/TSPLL.h"

#include <cstdint>
#include <string>

namespace svg {

class SharedPLLVariable;

class SharedPLL : public TSPLL {
public:
    // wrap: the period after which the stream's timestamps wrap, in ticks of rate (per second);
    // 0 and 0 when they do not wrap. The six loop parameters are TSPLL's.
    SharedPLL(SharedPLLVariable& variable, const std::string& name, int64_t wrap, int64_t rate, ticks period,
              double gain, ticks integralTime, ticks derivativeTime, double maxPPM, ticks integralLimit);
    ~SharedPLL() override;

    // ts: stream timestamp, ref: local reference time, both nanoseconds.
    void feedBack(ticks ts, ticks ref, const qovlog::LoggerPtr& logger) override;
    void changePPM(double ppmValue) override;
    void reset() override;
    // The master's offset (ns), whole ppm and last input timestamp (ns).
    void slaveUpdate(int64_t masterOffset, int32_t masterPPM, int64_t masterTS);

    // Fed since the last reset (a slave counts from its first timestamp, before the variable
    // is read, so that the first master value it applies is already wrap-corrected).
    bool fed() const { return m_bFed; }
    int64_t wrapPeriod() const { return m_nWrap; }
    int64_t clockRate() const { return m_nRate; }

private:
    SharedPLLVariable& m_variable;
    int64_t m_nWrap = 0;
    int64_t m_nRate = 0;
    bool m_bFed = false;
};

} // namespace svg
