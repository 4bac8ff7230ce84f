/*
 * Maps source time to local time along a line: source + offset + source x ppmInt / 10^6.
 * feedBack() anchors the offset on the first pair and then gives the mapped and the real time to
 * DPLL::feedBack(). changePPM() alters the slope and shifts the offset to match, while adjustTS()
 * only reads the line.
 */
#include "device/svglib/smil/TSPLL.h"

#include <cmath>
#include <limits>

namespace svg {

TSPLL::TSPLL(const std::string& name_, ticks period_, double gain, ticks integralTime, ticks derivativeTime,
             double maxPPM_, ticks integralLimit)
    : DPLL(name_, period_, gain, integralTime, derivativeTime, maxPPM_, integralLimit, false)
{
}

TSPLL::~TSPLL() = default;

ticks TSPLL::adjustPPM(ticks duration, int32_t ppmValue)
{
    const int64_t d = duration.count();
    if (d == 0 || ppmValue == 0)
        return ticks(0);
    const bool negative = (d < 0) != (ppmValue < 0);
    // Widened before negating, so the most negative inputs have a magnitude too. The product is at
    // most 2^63 x 2^31 = 2^94. One second at 50 ppm: 10^9 x 50 / 10^6 = 50,000 ns.
    const unsigned __int128 magnitude = static_cast<unsigned __int128>(d < 0 ? -static_cast<__int128>(d) : d) *
                                        static_cast<unsigned __int128>(ppmValue < 0 ? -static_cast<int64_t>(ppmValue)
                                                                                    : ppmValue);
    const unsigned __int128 q = magnitude / 1000000u;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (negative) {
        // The negative side reaches one further: a quotient of exactly 2^63 is still
        // representable, as kMin.
        if (q > static_cast<unsigned __int128>(kMax) + 1)
            return ticks(kMin);
        return ticks(static_cast<int64_t>(-static_cast<__int128>(q)));
    }
    if (q > static_cast<unsigned __int128>(kMax))
        return ticks(kMax);
    return ticks(static_cast<int64_t>(q));
}

ticks TSPLL::adjustTS(ticks source) const
{
    if (lastTime == kNoReference)
        return source;
    return ticks(wrap(source.count(), offset, adjustPPM(source, ppmInt).count()));
}

void TSPLL::feedBack(ticks source, ticks local, const qovlog::LoggerPtr& logger)
{
    // Stored before the base class runs, because changePPM() pivots on this timestamp.
    lastSource = source.count();
    if (lastTime == kNoReference) {
        ppmInt = 0;
        offset = wrapDiff(local.count(), source.count());
    }
    const ticks mapped(wrap(source.count(), offset, adjustPPM(source, ppmInt).count()));
    // When the base returns false the line is anchored anew: the offset is solved so that this
    // source time maps exactly to `local` at the current ppmInt.
    if (!DPLL::feedBack(mapped, local, logger))
        offset = wrapDiff(wrapDiff(local.count(), source.count()), adjustPPM(source, ppmInt).count());
}

void TSPLL::changePPM(double x)
{
    const int32_t n = static_cast<int32_t>(std::lround(x)); // halves away from zero
    if (n != ppmInt) {
        // Cancels the change of slope at lastSource. Going from 10 to 30 ppm at 10^9 ns raises the
        // correction from 10,000 to 30,000, so the offset drops by 20,000.
        offset = wrap(offset, adjustPPM(ticks(lastSource), ppmInt - n).count());
        ppmInt = n;
    }
    ppm = x;
}

void TSPLL::reset()
{
    DPLL::reset();
    offset = 0;
    lastSource = 0;
    ppmInt = 0;
}

} // namespace svg
