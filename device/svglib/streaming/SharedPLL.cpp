/*
 * Lets several loops that share one variable run on a single clock correction. The loop that
 * checkMasterSlave accepts is steered by its reference and publishes through masterUpdate; the
 * others free-wheel on the values slaveUpdate gives them. Loops register on construction and
 * unregister on destruction.
 */
#include "device/svglib/streaming/SharedPLL.h"

#include "device/svglib/streaming/SharedPLLVariable.h"

#include <numeric>

namespace svg {

SharedPLL::SharedPLL(SharedPLLVariable& variable, const std::string& name_, int64_t wrap, int64_t rate,
                     ticks period_, double gain, ticks integralTime, ticks derivativeTime, double maxPPM_,
                     ticks integralLimit)
    : TSPLL(name_, period_, gain, integralTime, derivativeTime, maxPPM_, integralLimit), m_variable(variable)
{
    if (wrap > 0 && rate > 0) {
        // Reduced by the common divisor, the period stays exact with smaller factors: 2^33 at
        // 90000 Hz becomes 536870912 / 5625.
        const int64_t g = std::gcd(wrap, rate);
        m_nWrap = wrap / g;
        m_nRate = rate / g;
    }
    m_variable.add(this);
}

SharedPLL::~SharedPLL()
{
    m_variable.remove(this);
}

void SharedPLL::reset()
{
    TSPLL::reset();
    m_bFed = false;
}

void SharedPLL::feedBack(ticks ts, ticks ref, const qovlog::LoggerPtr& logger)
{
    lastSource = ts.count();
    const bool first = !m_bFed;
    if (lastTime == kNoReference)
        offset = wrapDiff(ref.count(), ts.count());
    // Set before followMaster, because slaveUpdate skips its wrap correction while this is false.
    m_bFed = true;
    if (!m_variable.checkMasterSlave()) {
        if (first)
            m_variable.followMaster(this);
        freeWheel(ts, ppm);
        return;
    }
    const ticks mapped(wrap(ts.count(), offset, adjustPPM(ts, ppmInt).count()));
    // On false the loop is anchored anew, so that this timestamp maps onto ref with the integral
    // correction included, and the slaves are told.
    if (!DPLL::feedBack(mapped, ref, logger)) {
        offset = wrapDiff(wrapDiff(ref.count(), ts.count()), adjustPPM(ts, ppmInt).count());
        m_variable.masterUpdate();
    } else if (first) {
        // The first anchor is published like a new one: a loop whose frequency never changes
        // would otherwise leave the slaves on anchors of their own.
        m_variable.masterUpdate();
    }
}

void SharedPLL::changePPM(double ppmValue)
{
    TSPLL::changePPM(ppmValue);
    m_variable.masterUpdate();
}

void SharedPLL::slaveUpdate(int64_t masterOffset, int32_t masterPPM, int64_t masterTS)
{
    offset = masterOffset;
    ppmInt = masterPPM;
    ppm = masterPPM;
    // Without a timestamp of its own, or with a wrap period under one second, the loop takes the
    // master's offset unchanged.
    if (m_nWrap <= 0 || m_nRate <= 0 || m_nWrap < m_nRate || !m_bFed)
        return;
    // Whole wraps between the master's last timestamp and ours, rounded to the nearest.
    const __int128 half = num_ticks(m_nWrap, 2 * m_nRate).count();
    const __int128 gap = masterTS >= lastSource ? static_cast<__int128>(masterTS) - lastSource
                                                : static_cast<__int128>(lastSource) - masterTS;
    // With 2^33 at 90 kHz (about 95443.7 s), a gap of 95442 s gives k = 1, one of 40000 s gives 0.
    const __int128 k = (gap + half) * m_nRate / (static_cast<__int128>(m_nWrap) * 1000000000);
    if (k == 0)
        return;
    const __int128 wraps = static_cast<__int128>(m_nWrap) * k;
    if (wraps > INT64_MAX)
        return; // further apart than any stream runs: nothing sensible to correct
    const int64_t span = num_ticks(static_cast<int64_t>(wraps), m_nRate).count();
    const int64_t shift = wrap(span, adjustPPM(ticks(span), masterPPM).count());
    // A loop whose timestamps lie whole wraps behind the master's needs a larger offset, one ahead
    // a smaller.
    offset = masterTS >= lastSource ? wrap(offset, shift) : wrapDiff(offset, shift);
}

} // namespace svg
