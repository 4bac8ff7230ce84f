// The coloured mask over ARGB32: each body against the plain formula on random pixels, masks with
// zero runs and widths that leave every tail, rectangles small and large, the pixels around the
// rectangle untouched.
#include "device/svglib/kernels/TintOver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

uint32_t mul(uint32_t x, uint32_t y)
{
    const uint32_t t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

// The two steps the kernel fuses: the mask coloured into a picture, that drawn at the opacity.
uint32_t reference(uint8_t m, const uint8_t bgr[3], uint8_t k, uint32_t d)
{
    if (m == 0)
        return d;
    const uint32_t t[4] = {mul(bgr[0], m), mul(bgr[1], m), mul(bgr[2], m), m};
    const uint32_t sa = mul(t[3], k);
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        const uint32_t v = mul(t[c], k) + mul((d >> (8 * c)) & 0xFF, 255 - sa);
        out |= (v > 255 ? 255 : v) << (8 * c);
    }
    return out;
}

using Body = void (*)(size_t, size_t, const uint8_t*, size_t, uint8_t, uint8_t, uint8_t, uint8_t, uint32_t*, size_t);

struct Named {
    const char* name;
    Body body;
};

class TintOverTest : public ::testing::TestWithParam<Named> {};

TEST_P(TintOverTest, equalsTheTwoStepsOfColouringThenDrawing)
{
    const Body body = GetParam().body;
    if (body == svg::tint_over_A8_ARGB32_AVX2 && !__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2 here";
    std::mt19937 rng(3);
    const uint8_t opacities[] = {255, 128, 1, 77};
    enum Masks { kScattered, kEqualRuns, kRepeatedEights, kRepeatedRows };
    const char* const names[] = {"", ", runs of equal bytes", ", eight bytes repeated", ", rows repeated"};
    // Widths that leave every tail, and a wide one.
    std::vector<size_t> widths;
    for (size_t width = 1; width <= 37; width += 3)
        widths.push_back(width);
    widths.push_back(531);
    for (Masks kind : {kScattered, kEqualRuns, kRepeatedEights, kRepeatedRows})
        for (size_t height : {3, 40})
            for (size_t width : widths)
                for (uint8_t k : opacities) {
                    const size_t stride = width + 5, dstWords = width + 4; // rows with room around
                    std::vector<uint8_t> mask(stride * height);
                    // Scattered values; runs of 11 equal bytes (opaque or any) as inside a blur;
                    // stretches of 29 bytes that repeat eight values, as along a blur's side; or
                    // scattered rows each repeated for a few rows, some bytes of a few changed, as
                    // down a blur's side.
                    uint8_t run = 0, eight[8] = {};
                    for (size_t i = 0; i < mask.size(); ++i)
                        if (kind == kScattered) {
                            mask[i] = (i / 6) % 3 == 0 ? 0 : (i % 7 == 0 ? 255 : static_cast<uint8_t>(rng()));
                        } else if (kind == kEqualRuns) {
                            mask[i] = i % 11 != 0         ? run
                                      : (i / 11) % 3 == 0 ? (run = 255)
                                                          : (run = static_cast<uint8_t>(rng()));
                        } else if (kind == kRepeatedEights) {
                            if (i % 29 == 0)
                                for (uint8_t& e : eight)
                                    e = static_cast<uint8_t>(rng());
                            mask[i] = eight[i % 8];
                        } else if (i < stride || (i / stride) % 5 == 0) {
                            mask[i] = (i / 6) % 3 == 0 ? 0 : static_cast<uint8_t>(rng());
                        } else {
                            mask[i] = rng() % 97 == 0 ? static_cast<uint8_t>(rng()) : mask[i - stride];
                        }
                    std::vector<uint32_t> dst((height + 2) * dstWords);
                    for (uint32_t& p : dst) {
                        const uint32_t a = rng() % 256;
                        p = a << 24 | (rng() % (a + 1)) << 16 | (rng() % (a + 1)) << 8 | (rng() % (a + 1));
                    }
                    std::vector<uint32_t> want = dst;
                    const uint8_t bgr[3] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                            static_cast<uint8_t>(rng())};
                    for (size_t y = 0; y < height; ++y)
                        for (size_t x = 0; x < width; ++x) {
                            uint32_t& p = want[(y + 1) * dstWords + 2 + x];
                            p = reference(mask[y * stride + 1 + x], bgr, k, p);
                        }
                    body(width, height, mask.data() + 1, stride, bgr[2], bgr[1], bgr[0], k, dst.data() + dstWords + 2,
                         dstWords * 4);
                    ASSERT_EQ(dst, want) << "width " << width << ", height " << height << ", opacity " << int(k)
                                         << names[kind];
                }
}

INSTANTIATE_TEST_SUITE_P(Bodies, TintOverTest,
                         ::testing::Values(Named{"SSE2", svg::tint_over_A8_ARGB32_SSE2},
                                           Named{"AVX2", svg::tint_over_A8_ARGB32_AVX2},
                                           Named{"frontEnd", svg::tint_over_A8_ARGB32}),
                         [](const ::testing::TestParamInfo<Named>& i) { return std::string(i.param.name); });

} // namespace
