/*
 * Turns SMIL clock texts into tick counts and back. ClockValue::parse handles the two keywords
 * itself and gives other text to parseClockValue, which reads whole numbers with parseQword and
 * decimals with parseFraction. These scanners share one cursor, advanced by reference, and parse
 * accepts a text only if the cursor has reached its end. Amounts are microseconds while scanning
 * and are multiplied by 1000 for the tick count; unparse divides by 1000 again before it formats.
 */
#include "device/svglib/smil/ClockValue.h"

#include "device/svglib/smil/internal/SmilLimits.h"

#include "utils/StringUtils.h"

namespace svg {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
// Fraction digits past this count cannot move a result at microsecond resolution, and keeping
// them would overflow the accumulator.
constexpr int kMaxFractionDigits = 18;
// Largest magnitude a clock value saturates at (the timing model's time bound), so a number too
// long for 64 bits reads as "very late", never as a wrapped, possibly negative or early time.
constexpr uint64_t kMaxMicros = static_cast<uint64_t>(smil_limits::kMaxTimeNanos) / 1000;

// The overflow flag is tested first because r holds a wrapped product when it is set. Results
// never exceed kMaxMicros, which fits a signed 64-bit integer, so the later cast and negation in
// parseClockValue cannot overflow.
uint64_t satMul(uint64_t a, uint64_t b)
{
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) || r > kMaxMicros ? kMaxMicros : r;
}

uint64_t satAdd(uint64_t a, uint64_t b)
{
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) || r > kMaxMicros ? kMaxMicros : r;
}

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skipWhite(const char*& p)
{
    while (isWhite(*p))
        ++p;
}

// Reads the digits of a fraction after the '.'; returns floor(F * unit / 10^d).
int64_t parseFraction(const char*& p, int64_t unitMicros)
{
    // 128 bits are needed: 18 digits times the microseconds of an hour is about 3.6e27. For ".5"
    // in hours the result is 5 * 3600000000 / 10 = 1800000000.
    unsigned __int128 value = 0;
    unsigned __int128 scale = 1;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (digits < kMaxFractionDigits) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            scale *= 10;
            ++digits;
        }
        // Digits beyond the limit are dropped but still consumed, so the cursor ends behind the
        // whole fraction.
        ++p;
    }
    // Truncates: ".9999999" of a second gives 999999. Without digits this is 0 / 1, so the divisor
    // is never zero.
    return static_cast<int64_t>(value * static_cast<unsigned __int128>(unitMicros) / scale);
}

} // namespace

int64_t parseQword(const char*& cursor, uint64_t* scale)
{
    uint64_t value = 0;
    uint64_t s = 1;
    while (*cursor >= '0' && *cursor <= '9') {
        uint64_t next;
        // Once the value is clamped, a further digit overflows again, so it stays at INT64_MAX
        // while the cursor still passes the rest of the run.
        if (__builtin_mul_overflow(value, uint64_t(10), &next) ||
            __builtin_add_overflow(next, static_cast<uint64_t>(*cursor - '0'), &next) ||
            next > static_cast<uint64_t>(INT64_MAX))
            next = static_cast<uint64_t>(INT64_MAX);
        value = next;
        s *= 10;
        ++cursor;
    }
    if (scale)
        *scale = s;
    return static_cast<int64_t>(value);
}

int64_t parseClockValue(const char*& cursor)
{
    // An alias of the caller's cursor: each step of p is seen outside.
    const char*& p = cursor;
    skipWhite(p);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
        skipWhite(p);
    }
    // Saturating arithmetic: out-of-range values stop at kMaxMicros.
    uint64_t n1 = static_cast<uint64_t>(parseQword(p));
    uint64_t micros = 0;
    if (*p == ':') {
        ++p;
        // With one colon the first field is minutes, and a second colon makes it hours by
        // multiplying again: "02:03" is 2 * 60 + 3 = 123 s, and "1:02:03" is (1 * 60 + 2) * 60 + 3
        // = 3723 s.
        uint64_t seconds = satAdd(satMul(n1, 60), static_cast<uint64_t>(parseQword(p)));
        if (*p == ':') {
            ++p;
            seconds = satAdd(satMul(seconds, 60), static_cast<uint64_t>(parseQword(p)));
        }
        micros = satMul(seconds, kMicrosPerSecond);
        if (*p == '.') {
            ++p;
            micros = satAdd(micros, static_cast<uint64_t>(parseFraction(p, kMicrosPerSecond)));
        }
    } else {
        // The unit stands behind the fraction, so the digits are only skipped here and their start
        // is kept until the unit is known. "1.5h" becomes 3600000000 + 1800000000 microseconds.
        const char* fraction = nullptr;
        if (*p == '.') {
            ++p;
            fraction = p;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        // A number without a unit counts as seconds. An "m" that starts neither "ms" nor "min" is
        // not consumed, which makes ClockValue::parse refuse the text.
        int64_t unit = kMicrosPerSecond;
        if (p[0] == 'h') {
            unit = 3600 * kMicrosPerSecond;
            ++p;
        } else if (p[0] == 'm' && p[1] == 's') {
            unit = 1000;
            p += 2;
        } else if (p[0] == 'm' && p[1] == 'i' && p[2] == 'n') {
            unit = 60 * kMicrosPerSecond;
            p += 3;
        } else if (p[0] == 's') {
            ++p;
        }
        micros = satMul(n1, static_cast<uint64_t>(unit));
        if (fraction)
            micros = satAdd(micros, static_cast<uint64_t>(parseFraction(fraction, unit)));
    }
    skipWhite(p);
    int64_t result = static_cast<int64_t>(micros);
    return negative ? -result : result;
}

bool ClockValue::parse(const std::string& text, bool zeroAllowed, bool negativeAllowed)
{
    if (text == "media") {
        kind = Media;
        return true;
    }
    if (text == "indefinite") {
        kind = Indefinite;
        return true;
    }
    const char* p = text.c_str();
    int64_t micros = parseClockValue(p);
    kind = Resolved;
    // Multiplied as unsigned, so a negative count involves no signed overflow: -1500 microseconds
    // wraps and converts back to -1500000.
    ticks = svg::ticks(static_cast<int64_t>(static_cast<uint64_t>(micros) * 1000));
    if (p != text.c_str() + text.size())
        return false;
    // This flag outranks zeroAllowed: with it set, zero passes whatever the other flag says.
    if (negativeAllowed)
        return true;
    if (ticks.count() < 0)
        return false;
    return ticks.count() > 0 || zeroAllowed;
}

namespace {

// Fraction digits of `value` out of `denominator` (a power of ten), most significant first,
// stopping as soon as the rest is zero.
std::string fractionDigits(uint64_t value, uint64_t denominator)
{
    // Leading zeros are kept and trailing ones left out: 5000 out of 1000000 gives "005", and
    // 250000 gives "25". A value of 0 gives an empty string, so callers write the point only for a
    // non-zero remainder.
    std::string out;
    while (value != 0 && denominator > 1) {
        denominator /= 10;
        out += static_cast<char>('0' + value / denominator);
        value %= denominator;
    }
    return out;
}

// Hours are neither padded nor wrapped into days: 3723 gives "1:02:03" and 90000 gives "25:00:00".
std::string hms(uint64_t seconds)
{
    return strfmt("%d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
}

} // namespace

std::string ClockValue::unparse(const std::string& format) const
{
    switch (kind) {
    case Unresolved:
        return "unresolved";
    case Media:
        return "media";
    case Indefinite:
        return "indefinite";
    case Resolved:
        break;
    default:
        return "<invalid value type>";
    }
    int64_t t = ticks.count();
    // Subtracting from an unsigned zero gives the magnitude even for INT64_MIN, where a signed
    // negation would overflow.
    uint64_t micros = (t < 0 ? uint64_t(0) - static_cast<uint64_t>(t) : static_cast<uint64_t>(t)) / 1000;
    std::string out = t < 0 ? "-" : "";
    if (format.empty() || format == "s") {
        out += strfmt("%lu", static_cast<unsigned long>(micros / 1000000));
        if (micros % 1000000 != 0) {
            out += '.';
            out += fractionDigits(micros % 1000000, 1000000);
        }
        return out + "s";
    }
    if (format == "ms") {
        out += strfmt("%lu", static_cast<unsigned long>(micros / 1000));
        if (micros % 1000 != 0) {
            out += '.';
            out += fractionDigits(micros % 1000, 1000);
        }
        return out + "ms";
    }
    if (format == "hms")
        return out + hms(micros / 1000000);
    if (format == "hms." || format == "hms...") {
        // Rounding comes before the split so that a carry reaches the seconds: 59999600
        // microseconds become 60000 ms, printed as "0:01:00.000" or, with "hms...", as "0:01:00".
        // The plain "hms" form above cuts the fraction off.
        uint64_t millis = (micros + 500) / 1000;
        if (format == "hms..." && millis % 1000 == 0)
            return out + hms(millis / 1000);
        return out + hms(millis / 1000) + strfmt(".%03d", static_cast<int>(millis % 1000));
    }
    return "<invalid format>";
}

} // namespace svg
