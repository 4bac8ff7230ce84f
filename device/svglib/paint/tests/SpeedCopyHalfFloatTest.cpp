#include "device/svglib/paint/SpeedCopy.h"

#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/kernels/testing/KernelHarness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Sets the kernel flags for one test and puts the start-up values back.
class HalfFloatFlags {
public:
    HalfFloatFlags(bool avx2, bool f16c) : m_avx2(gs_bHasAVX2), m_f16c(gs_bHasF16C)
    {
        gs_bHasAVX2 = avx2;
        gs_bHasF16C = f16c;
    }
    ~HalfFloatFlags()
    {
        gs_bHasAVX2 = m_avx2;
        gs_bHasF16C = m_f16c;
    }

private:
    bool m_avx2, m_f16c;
};

// The tests that force both flags on run the AVX2 and F16C bodies, which an older processor (or
// one with F16C turned off) cannot execute.
#define REQUIRE_HALF_FLOATS()                                                                                          \
    if (const auto host = svg::kerneltest::hostLevels(); !(host.avx2 && host.f16c))                                  \
    GTEST_SKIP() << "needs AVX2 and F16C"

// Two rows of 3 pixels: the first opaque (1, 0.5, 0), the second transparent black.
std::vector<uint16_t> source()
{
    std::vector<uint16_t> v(2 * 4 * 4, 0); // stride of 4 pixels
    const uint16_t px[4] = {0x3C00, 0x3800, 0x0000, 0x3C00};
    for (int x = 0; x < 3; ++x)
        std::memcpy(&v[x * 4], px, 8);
    return v;
}

TEST(SpeedCopyHalfFloatTest, encodesOpaquePixelsWithTheSRGBCurve)
{
    REQUIRE_HALF_FLOATS();
    HalfFloatFlags flags(true, true);
    const auto src = source();
    std::vector<uint32_t> dst(2 * 4, 0xDEADBEEFu);
    svg::speed_ABGR64_to_sRGB32(reinterpret_cast<const unsigned char*>(src.data()), 32, dst.data(), 16, 3, 2);
    EXPECT_EQ(dst[0], 0xFFFFBC00u); // 0xFFRRGGBB: red 255, green 188 (sRGB of 0.5), blue 0
    EXPECT_EQ(dst[2], 0xFFFFBC00u);
    EXPECT_EQ(dst[3], 0xFF000000u); // width 3 is written as 4 pixels
    EXPECT_EQ(dst[4], 0xFF000000u);
}

TEST(SpeedCopyHalfFloatTest, glreverseReadsTheRowsBottomUp)
{
    REQUIRE_HALF_FLOATS();
    HalfFloatFlags flags(true, true);
    const auto src = source();
    std::vector<uint32_t> dst(2 * 4, 0xDEADBEEFu);
    svg::speed_glreverse_ABGR64_to_sRGB32(reinterpret_cast<const unsigned char*>(src.data()), 32, dst.data(), 16, 3, 2);
    EXPECT_EQ(dst[0], 0xFF000000u);
    EXPECT_EQ(dst[4], 0xFFFFBC00u);
}

TEST(SpeedCopyHalfFloatTest, hdrCurvesPlaceTheReferenceWhite)
{
    REQUIRE_HALF_FLOATS();
    HalfFloatFlags flags(true, true);
    std::vector<uint16_t> white(4 * 4, 0);
    for (int x = 0; x < 4; ++x) {
        white[x * 4] = white[x * 4 + 1] = white[x * 4 + 2] = 0x3C00;
        white[x * 4 + 3] = 0x3C00;
    }
    std::vector<uint32_t> pq(4), hlg(4), peak(4);
    svg::speed_ABGR64_to_PQ32(reinterpret_cast<const unsigned char*>(white.data()), 32, pq.data(), 16, 4, 1, 1.0f);
    svg::speed_ABGR64_to_HLG32(reinterpret_cast<const unsigned char*>(white.data()), 32, hlg.data(), 16, 4, 1, 1.0f);
    svg::speed_ABGR64_to_HLG32(reinterpret_cast<const unsigned char*>(white.data()), 32, peak.data(), 16, 4, 1, 12.0f);
    auto word = [](uint32_t code) { return 0xC0000000u | code << 20 | code << 10 | code; };
    EXPECT_EQ(pq[0], word(592));    // 1.0 is 200 cd/m²
    EXPECT_EQ(hlg[0], word(512));   // 1.0 is HLG 0.5
    EXPECT_EQ(peak[0], word(1023)); // nominal peak
}

TEST(SpeedCopyHalfFloatTest, leavesTheDestinationWithoutAVX2AndF16C)
{
    const auto src = source();
    for (auto [avx2, f16c] : {std::pair{false, true}, std::pair{true, false}}) {
        HalfFloatFlags flags(avx2, f16c);
        std::vector<uint32_t> dst(2 * 4, 0xDEADBEEFu);
        svg::speed_ABGR64_to_sRGB32(reinterpret_cast<const unsigned char*>(src.data()), 32, dst.data(), 16, 3, 2);
        svg::speed_ABGR64_to_PQ32(reinterpret_cast<const unsigned char*>(src.data()), 32, dst.data(), 16, 3, 2, 100);
        for (uint32_t v : dst)
            EXPECT_EQ(v, 0xDEADBEEFu);
    }
}

} // namespace
