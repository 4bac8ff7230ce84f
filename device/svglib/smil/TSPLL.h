// svg::TSPLL: a timestamp loop over svg::DPLL. Maps source timestamps onto local time through an
// offset and the current whole-ppm correction, and steers the correction so that mapped
// timestamps follow the real arrival times. Owned by one thread of its user; nothing is locked.
#pragma once

#include "device/svglib/smil/DPLL.h"

namespace svg {

class TSPLL : public DPLL {
public:
    TSPLL(const std::string& name, ticks period, double gain, ticks integralTime, ticks derivativeTime, double maxPPM,
          ticks integralLimit);
    ~TSPLL() override;

    void reset() override;
    // Moves the mapping to the new whole-ppm value, continuous at the last source timestamp.
    void changePPM(double ppmValue) override;
    // One source timestamp with its local arrival time.
    virtual void feedBack(ticks source, ticks local, const qovlog::LoggerPtr& logger);

    // The local time of a source timestamp (unchanged before the first feed).
    ticks adjustTS(ticks source) const;
    // trunc(d × p / 10^6) without overflow, saturated to the 64-bit range.
    static ticks adjustPPM(ticks duration, int32_t ppmValue);
    // a + b modulo 2^64. The offset maps one clock onto the other modulo 2^64: a stream's
    // timestamps may be anywhere, and source + (local - source) is local again at any distance.
    static int64_t wrap(int64_t a, int64_t b)
    {
        return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    }
    static int64_t wrap(int64_t a, int64_t b, int64_t c) { return wrap(wrap(a, b), c); }
    // a - b modulo 2^64.
    static int64_t wrapDiff(int64_t a, int64_t b)
    {
        return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
    }

    int64_t offset = 0;     // local minus source time at the anchor
    int64_t lastSource = 0; // the last source timestamp fed
    int32_t ppmInt = 0;     // the whole ppm the mapping applies
};

} // namespace svg
