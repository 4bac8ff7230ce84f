#include "modeset/OutputModeDesc.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace modeset {

uint64_t binary_gcd(uint64_t a, uint64_t b)
{
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    int shift = __builtin_ctzll(a | b);
    a >>= __builtin_ctzll(a);
    do {
        b >>= __builtin_ctzll(b);
        if (a > b)
            std::swap(a, b);
        b -= a;
    } while (b != 0);
    return a << shift;
}

void OutputModeDesc::refreshRate(uint64_t& numerator, uint64_t& denominator) const
{
    uint64_t num = clock;
    uint64_t den = uint64_t(htotal) * uint64_t(vtotal);
    if (scan == 1)
        num *= 2;
    else if (scan == 2)
        den *= 2;
    if (num == 0) {
        numerator = 0;
        denominator = 1;
        return;
    }
    if (den == 0) {
        numerator = 1;
        denominator = 0;
        return;
    }
    uint64_t g = binary_gcd(num, den);
    numerator = num / g;
    denominator = den / g;
}

double OutputModeDesc::refreshRate() const
{
    uint64_t n, d;
    refreshRate(n, d);
    return d ? double(n) / double(d) : 0.0;
}

unsigned OutputModeDesc::roundRefreshRate() const
{
    uint64_t n, d;
    refreshRate(n, d);
    return d ? unsigned(std::llround(double(n) / double(d))) : 0;
}

void OutputModeDesc::setTimings(const EDID::Timings& t)
{
    hdisplay = t.hActive;
    hsyncStart = uint32_t(t.hActive + t.hFrontPorch + t.hBorder);
    hsyncEnd = hsyncStart + t.hSync;
    htotal = uint32_t(t.hTotal());
    vdisplay = t.vActive;
    vsyncStart = t.vActive + t.vFrontPorch + t.vBorder;
    vsyncEnd = vsyncStart + t.vSync;
    vtotal = uint32_t(t.vTotal());
    hsyncPositive = t.hSyncPositive;
    vsyncPositive = t.vSyncPositive;
    scan = t.interlaced ? 1 : 0;
    clock = uint64_t(t.pixelClockKHz) * 1000;
}

std::string OutputModeDesc::modeLine() const
{
    double r = refreshRate();
    long long R = std::llround(r);
    const char scanLetter = scan == 1 ? 'i' : scan == 2 ? 'd' : 'p';
    std::ostringstream os;
    os.imbue(std::locale::classic());
    bool shortName = ((aspectWidth == 4 && aspectHeight == 3) || (aspectWidth == 16 && aspectHeight == 9)) &&
                     uint64_t(vdisplay) * aspectWidth == uint64_t(hdisplay) * aspectHeight;
    if (shortName)
        os << vdisplay << scanLetter << R;
    else
        os << hdisplay << 'x' << vdisplay << '@' << R << scanLetter;
    if (r != std::floor(r)) {
        os.setf(std::ios::fixed);
        os.precision(2);
    }
    os << " = " << hdisplay << ' ' << vdisplay << ' ' << r << ' ' << int64_t(htotal) - int64_t(hsyncEnd) << ' '
       << int64_t(hsyncStart) - int64_t(hdisplay) << ' ' << int64_t(vtotal) - int64_t(vsyncEnd) << ' '
       << int64_t(vsyncStart) - int64_t(vdisplay) << ' ' << int64_t(hsyncEnd) - int64_t(hsyncStart) << ' '
       << int64_t(vsyncEnd) - int64_t(vsyncStart) << ' ' << (hsyncPositive ? '+' : '-') << (vsyncPositive ? '+' : '-')
       << ' ' << scanLetter << ' ';
    if (aspectWidth >= 1 && aspectWidth <= 999 && aspectHeight >= 1 && aspectHeight <= 999)
        os << aspectWidth << ':' << aspectHeight;
    else
        os << "x:x";
    return os.str();
}

} // namespace modeset
