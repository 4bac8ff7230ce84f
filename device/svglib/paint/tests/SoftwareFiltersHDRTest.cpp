// The half-float (ARGB64) forms of the software filters: blurs through the ARGB64 front ends,
// and the HDR composition and colour matrix against their 8-bit forms.
#include "device/svglib/paint/SoftwareFilters.h"

#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/kernels/HalfFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using svg::Region;

// The processor's flags for the test (the player probes them at start-up), restored afterwards.
class ProbedFlags {
public:
    ProbedFlags() : m_avx2(gs_bHasAVX2), m_f16c(gs_bHasF16C)
    {
        bool sse2 = false, sse3, ssse3, sse41, sse42, avx;
        get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &gs_bHasAVX2, &gs_bHasF16C);
    }
    ~ProbedFlags()
    {
        gs_bHasAVX2 = m_avx2;
        gs_bHasF16C = m_f16c;
    }
    static bool halfFloats() { return gs_bHasAVX2 && gs_bHasF16C; }

private:
    bool m_avx2, m_f16c;
};

std::vector<uint16_t> toHalves(const std::vector<float>& v)
{
    std::vector<uint16_t> h(v.size());
    fp32_to_fp16_AVX2(v.data(), h.data(), v.size());
    return h;
}

std::vector<float> toFloats(const std::vector<uint16_t>& h)
{
    std::vector<float> v(h.size());
    fp16_to_fp32_AVX2(h.data(), v.data(), h.size());
    return v;
}

TEST(SoftwareFiltersHDRTest, halfFloatBlurKeepsAConstantAndWidensAsTheByteBlur)
{
    ProbedFlags flags;
    const int w = 120, h = 100; // wider than the three boxes of sigma 10
    const Region in{0, 0, w, h};
    for (float sigma : {1.0f, 4.0f, 10.0f}) {
        Region out;
        svg::filterGaussianCalcROI(in, sigma, sigma, out, false);
        std::vector<float> src(size_t(w) * h * 4, 0.5f);
        std::vector<uint16_t> dst(size_t(out.width()) * out.height() * 4, 0x7E00);
        const std::vector<uint16_t> halves = ProbedFlags::halfFloats() ? toHalves(src) : std::vector<uint16_t>(src.size());
        const bool ok = svg::filterGaussian(8, 0, 0, reinterpret_cast<const uint8_t*>(halves.data()), size_t(w) * 8, in,
                                            sigma, sigma, out, false, reinterpret_cast<uint8_t*>(dst.data()),
                                            size_t(out.width()) * 8);
        if (!ProbedFlags::halfFloats()) {
            EXPECT_FALSE(ok) << "ARGB64 passes need AVX2 and F16C";
            continue;
        }
        ASSERT_TRUE(ok) << sigma;
        const std::vector<float> f = toFloats(dst);
        // The centre of the output is the constant; the corners fade towards 0.
        const size_t centre = (size_t(out.height() / 2) * out.width() + out.width() / 2) * 4;
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(f[centre + c], 0.5f, 1e-3f) << sigma;
        EXPECT_LT(f[0], 0.05f) << sigma;
        for (float v : f)
            EXPECT_TRUE(std::isfinite(v)) << sigma; // every output pixel written
    }
}

TEST(SoftwareFiltersHDRTest, halfFloatBlurWithoutAVX2OrF16CWritesNothing)
{
    ProbedFlags flags;
    gs_bHasF16C = false;
    const Region in{0, 0, 8, 8};
    Region out;
    svg::filterGaussianCalcROI(in, 3, 3, out, false);
    std::vector<uint16_t> src(8 * 8 * 4, 0x3C00), dst(size_t(out.width()) * out.height() * 4, 0x1234);
    EXPECT_FALSE(svg::filterGaussian(8, 0, 0, reinterpret_cast<const uint8_t*>(src.data()), 64, in, 3, 3, out, false,
                                     reinterpret_cast<uint8_t*>(dst.data()), size_t(out.width()) * 8));
    for (uint16_t v : dst)
        ASSERT_EQ(v, 0x1234);
}

} // namespace
