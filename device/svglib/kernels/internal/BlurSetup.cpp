// Blur set-up: reaches, box lobes and tap weights from a deviation. Baseline code.
#include "device/svglib/kernels/Blur.h"

#include <cmath>

namespace {

// NaN is no blur; everything above 42 behaves as 43, so no float-to-int conversion ever sees a
// value out of range.
float sane(float s)
{
    // NaN is the one value that differs from itself. Negative deviations pass through and land in
    // the small-value branch of each caller.
    if (!(s == s))
        return 0.0f;
    return s > 42.0f ? 43.0f : s;
}

// s x 2.8199568 rounded half away from zero (0.49999997 with the product's sign, truncated).
int boxSum(float s)
{
    // A deviation of 2 gives 5.64, then 6.14 after the offset, truncated to 6.
    const float g = s * 2.8199568f;
    return static_cast<int>(g + (g < 0 ? -0.49999997f : 0.49999997f));
}

} // namespace

// The formulas meet their floors without a jump: 1.5 x 1.6666666 truncates to 2 and boxSum(1.5) is
// 4. The large-deviation constants are the values at 42, 1.5 x 42 = 63 and 118.44 rounded to 118.
int computeRadiusForGausianBlur(float deviation, bool fast)
{
    const float s = sane(deviation);
    if (s > 42.0f)
        return fast ? 63 : 118;
    if (fast)
        return s < 1.6666666f ? 2 : static_cast<int>(1.5f * s);
    return s < 1.5f ? 4 : boxSum(s);
}

// Entries 0, 2 and 4 add up to the reach computeRadiusForGausianBlur returns for the same
// arguments, and so do entries 1, 3 and 5, so the two functions must change together.
void computeLobes(float deviation, bool fast, Lobe* out)
{
    const float s = sane(deviation);
    for (int32_t& e : out->e)
        e = 0;
    if (fast) {
        const int r = s > 42.0f ? 63 : s < 1.6666666f ? 2 : static_cast<int>(1.5f * s);
        out->e[0] = out->e[1] = r;
        return;
    }
    if (s < 1.5f) {
        out->e[0] = out->e[1] = 4;
        return;
    }
    // 43 goes back to 42 so that the sum is 118 and not 121. With 118 = 3 x 39 + 1 the entries are
    // 40, 39, 39, 40, 39, 39.
    const unsigned g = static_cast<unsigned>(boxSum(s > 42.0f ? 42.0f : s));
    const int32_t q = static_cast<int32_t>(g / 3);
    switch (g % 3) {
    case 0:
        for (int32_t& e : out->e)
            e = q;
        break;
    case 1:
        out->e[0] = q + 1, out->e[1] = q, out->e[2] = q, out->e[3] = q + 1, out->e[4] = q, out->e[5] = q;
        break;
    default:
        out->e[0] = q + 1, out->e[1] = q, out->e[2] = q, out->e[3] = q + 1, out->e[4] = q + 1, out->e[5] = q + 1;
        break;
    }
}

// Taps run from the outermost pair to the centre, the order the convolutions read them in. A
// deviation of 1 gives about 0.142, 0.218 and 0.281.
void computeConv5Taps(float deviation, float taps[3])
{
    const float s = sane(deviation);
    if (!(s > 0.1f)) {
        taps[0] = taps[1] = 0.0f;
        taps[2] = 1.0f;
        return;
    }
    const float inv = 1.0f / s;
    const float e = expf(-0.5f * (inv * inv));
    const float b = (inv - 0.6f) * 0.3989423f;
    const float a = 0.12f * s;
    const float e2 = e * e, e4 = e2 * e2;
    const float w2 = b * e4 + a, w1 = b * e + a, w0 = b + a;
    const float n = 1.0f / (2.0f * (w2 + w1) + w0);
    taps[0] = w2 * n;
    taps[1] = w1 * n;
    // Taking the centre as the remainder keeps the total weight at one despite rounding in n.
    taps[2] = 1.0f - 2.0f * (taps[0] + taps[1]);
}

void computeConv9Taps(float deviation, float taps[5])
{
    const float s = sane(deviation);
    if (!(s > 0.1f)) {
        taps[0] = taps[1] = taps[2] = taps[3] = 0.0f;
        taps[4] = 1.0f;
        return;
    }
    const float inv = 1.0f / s;
    const float e = expf(-0.5f * (inv * inv));
    // At 1.5 this factor vanishes and the taps become 1, 3, 6, 9 and 10 parts of 48.
    const float b = (inv - 0.6666667f) * 0.3989423f;
    const float a = 0.013888889f * s;
    const float e2 = e * e, e4 = e2 * e2, e8 = e4 * e4, e9 = e8 * e, e16 = e8 * e8;
    const float w4 = b * e16 + a, w3 = b * e9 + 3.0f * a, w2 = b * e4 + 6.0f * a, w1 = b * e + 9.0f * a;
    const float centre = b + 10.0f * a;
    const float n = 1.0f / (2.0f * (w4 + w3 + w2 + w1) + centre);
    taps[0] = w4 * n;
    taps[1] = w3 * n;
    taps[2] = w2 * n;
    taps[3] = w1 * n;
    taps[4] = 1.0f - 2.0f * (taps[0] + taps[1] + taps[2] + taps[3]);
}
