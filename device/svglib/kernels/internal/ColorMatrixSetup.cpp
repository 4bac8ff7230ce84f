// Built for the baseline only: the AVX2 bodies call it too, so it must run everywhere.
#include "device/svglib/kernels/internal/ColorMatrixFixed.h"

namespace svg::kernels_internal {

namespace {

int16_t fixed(float value, float scale, bool round)
{
    const float v = value * scale;
    if (!(v == v))
        return 0;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(round ? __builtin_roundf(v) : __builtin_truncf(v));
}

} // namespace

ColorMatrixFixed colorMatrixFixed(const float* m, bool rgb24, bool round)
{
    ColorMatrixFixed f{};
    f.rgb24 = rgb24;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            f.c[i][j] = fixed(m[4 * i + j], 2048.0f, round);
        f.c[i][3] = rgb24 ? 0 : fixed(m[4 * i + 3], 2048.0f, round);
        f.k[i] = rgb24 ? int32_t(fixed(m[4 * i + 3], 4.0f, round)) + 2 : 2;
    }
    return f;
}

} // namespace svg::kernels_internal
