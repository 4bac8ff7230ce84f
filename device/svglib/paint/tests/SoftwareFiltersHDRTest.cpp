// The half-float (ARGB64) forms of the software filters: blurs through the ARGB64 front ends,
// and the HDR composition and colour matrix against their 8-bit forms.
#include "device/svglib/paint/SoftwareFilters.h"

#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/kernels/HalfFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using svg::Region;

// The processor's flags for the test (the player probes them at start-up), restored afterwards.
class ProbedFlags {
public:
    // The member initialisers copy the globals before the body overwrites them with the probe's
    // answers; saving them in the body after the probe would lose the old values.
    ProbedFlags() : m_avx2(gs_bHasAVX2), m_f16c(gs_bHasF16C)
    {
        // The last two answers go straight into the globals; the first six land in locals that
        // nothing reads.
        bool sse2 = false, sse3, ssse3, sse41, sse42, avx;
        get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &gs_bHasAVX2, &gs_bHasF16C);
    }
    // Runs on each way out of a test, including the early returns of ASSERT_* and GTEST_SKIP, so a
    // test may clear a flag after construction without disturbing the tests that follow.
    ~ProbedFlags()
    {
        gs_bHasAVX2 = m_avx2;
        gs_bHasF16C = m_f16c;
    }
    // Reads the globals at the time of the call, so the answer follows a flag that a test has
    // changed. Both are needed because the conversion helpers below use AVX2 and F16C code without
    // asking.
    static bool halfFloats() { return gs_bHasAVX2 && gs_bHasF16C; }

private:
    bool m_avx2, m_f16c;
};

// The count passed on is in values, four to a colour pixel. There is no check of the processor
// here, so callers first make sure that halfFloats() holds.
std::vector<uint16_t> toHalves(const std::vector<float>& v)
{
    std::vector<uint16_t> h(v.size());
    fp32_to_fp16_AVX2(v.data(), h.data(), v.size());
    return h;
}

// The inverse of toHalves, under the same precondition. NaN and infinity survive the conversion,
// which is what the isfinite checks rely on.
std::vector<float> toFloats(const std::vector<uint16_t>& h)
{
    std::vector<float> v(h.size());
    fp16_to_fp32_AVX2(h.data(), v.data(), h.size());
    return v;
}

// Blurs a constant picture of 0.5 with three deviations. Far from the edges a normalised kernel
// must return 0.5, while the widened border mixes in the emptiness around the picture.
TEST(SoftwareFiltersHDRTest, halfFloatBlurKeepsAConstantAndWidensAsTheByteBlur)
{
    ProbedFlags flags;
    const int w = 120, h = 100; // wider than the three boxes of sigma 10
    const Region in{0, 0, w, h};
    for (float sigma : {1.0f, 4.0f, 10.0f}) {
        Region out;
        // The output region comes from the filter itself, so dst is sized by it and not by w and
        // h.
        svg::filterGaussianCalcROI(in, sigma, sigma, out, false);
        std::vector<float> src(size_t(w) * h * 4, 0.5f);
        // 0x7E00 is a NaN as a half float (exponent bits all set, mantissa not zero), so a pixel
        // the blur skipped fails the isfinite check at the end.
        std::vector<uint16_t> dst(size_t(out.width()) * out.height() * 4, 0x7E00);
        // Without the instructions the conversion must not run, so zeros of the same size stand
        // in; the blur is still called, to see it refuse.
        const std::vector<uint16_t> halves =
            ProbedFlags::halfFloats() ? toHalves(src) : std::vector<uint16_t>(src.size());
        // The leading 8 is the size of a pixel in bytes (four halves), and both strides are in
        // bytes too: 120 pixels make 960.
        const bool ok =
            svg::filterGaussian(8, 0, 0, reinterpret_cast<const uint8_t*>(halves.data()), size_t(w) * 8, in, sigma,
                                sigma, out, false, reinterpret_cast<uint8_t*>(dst.data()), size_t(out.width()) * 8);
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
        // The first value belongs to the outermost corner pixel, which the kernel reaches with
        // only its end weights in both directions.
        EXPECT_LT(f[0], 0.05f) << sigma;
        for (float v : f)
            EXPECT_TRUE(std::isfinite(v)) << sigma; // every output pixel written
    }
}

// Clearing one flag of the two is enough to make the blur refuse. It has to report false and leave
// the destination as it was.
TEST(SoftwareFiltersHDRTest, halfFloatBlurWithoutAVX2OrF16CWritesNothing)
{
    ProbedFlags flags;
    // Must come after the ProbedFlags object is built: its probe would otherwise set the flag
    // again, and its destructor would restore the cleared value.
    gs_bHasF16C = false;
    const Region in{0, 0, 8, 8};
    Region out;
    svg::filterGaussianCalcROI(in, 3, 3, out, false);
    // The source is filled with 1.0 (0x3C00) directly in half form, since toHalves may not be used
    // here. The destination's 0x1234 is the marker looked for below.
    std::vector<uint16_t> src(8 * 8 * 4, 0x3C00), dst(size_t(out.width()) * out.height() * 4, 0x1234);
    EXPECT_FALSE(svg::filterGaussian(8, 0, 0, reinterpret_cast<const uint8_t*>(src.data()), 64, in, 3, 3, out, false,
                                     reinterpret_cast<uint8_t*>(dst.data()), size_t(out.width()) * 8));
    for (uint16_t v : dst)
        ASSERT_EQ(v, 0x1234);
}

// ---- the HDR composition and colour matrix against their 8-bit forms ----

// An input in both forms: 8-bit (ARGB32 words or A8 bytes) and half floats of the same values.
struct Input {
    int type = svg::FilterSurfaceARGB;
    Region region;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> halves; // colour only; A8 inputs keep their bytes
    // Strides are in bytes: a row of 12 pixels takes 12 for A8 and 48 for colour here, and 96 for
    // colour in halfStride().
    size_t byteStride() const { return size_t(region.width()) * (type == svg::FilterSurfaceA8 ? 1 : 4); }
    size_t halfStride() const { return type == svg::FilterSurfaceA8 ? byteStride() : size_t(region.width()) * 8; }
    // An A8 input goes to the HDR filter as the same bytes the 8-bit one gets. The pointer is into
    // this object's vectors, so the Input must outlive the call.
    const void* halfData() const
    {
        return type == svg::FilterSurfaceA8 ? static_cast<const void*>(bytes.data()) : halves.data();
    }
};

// Draws from the caller's generator, so the pixels depend on the order of the calls as well as on
// the seed. A colour input needs halfFloats(), because it ends in toHalves; an A8 input returns
// before that.
Input makeInput(int type, const Region& r, std::mt19937& rng, bool opaque = false)
{
    Input in;
    in.type = type;
    in.region = r;
    const size_t n = size_t(r.width()) * r.height();
    if (type == svg::FilterSurfaceA8) {
        for (size_t i = 0; i < n; ++i)
            in.bytes.push_back(static_cast<uint8_t>(rng() & 0xFF));
        return in;
    }
    for (size_t i = 0; i < n; ++i) {
        // Alpha is drawn first because it bounds the colours: rng() % (a + 1) gives 0..a, so the
        // pixels are premultiplied. With a = 0 the colours are 0.
        const unsigned a = opaque ? 255 : rng() & 0xFF;
        for (int c = 0; c < 3; ++c)
            in.bytes.push_back(static_cast<uint8_t>(a ? rng() % (a + 1) : 0)); // blue, green, red within alpha
        in.bytes.push_back(static_cast<uint8_t>(a));
    }
    // Half-float pixels hold red, green, blue, alpha; the 8-bit words blue, green, red, alpha.
    std::vector<float> f(in.bytes.size());
    // Swaps places 0 and 2 within each pixel and leaves 1 and 3 alone: f[4], the red of the second
    // pixel, reads byte 4 ^ 2 = 6, and f[5] reads byte 5.
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = in.bytes[i ^ (i % 4 == 1 || i % 4 == 3 ? 0 : 2)] / 255.0f;
    in.halves = toHalves(f);
    return in;
}

// The largest difference in levels between an 8-bit output and a half-float one (same layout
// but 8 bytes a colour pixel); -1 when some half is not finite.
int worstLevels(bool a8, const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& hdr)
{
    int worst = 0;
    // A8 outputs have one byte a pixel in both forms and compare directly, without any channel
    // swap.
    if (a8) {
        for (size_t i = 0; i < bytes.size(); ++i)
            worst = std::max(worst, std::abs(int(bytes[i]) - int(hdr[i])));
        return worst;
    }
    std::vector<uint16_t> h(hdr.size() / 2);
    // The HDR output arrives as a byte vector; copying it into 16-bit storage gives the conversion
    // properly typed and aligned halves.
    std::memcpy(h.data(), hdr.data(), hdr.size());
    const std::vector<float> f = toFloats(h);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const float v = f[i ^ (i % 4 == 1 || i % 4 == 3 ? 0 : 2)]; // byte i's channel in the halves
        // The -1 makes the callers' EXPECT_GE(worst, 0) fail; folding a NaN into the maximum could
        // hide it.
        if (!std::isfinite(v))
            return -1;
        worst = std::max(worst, std::abs(int(bytes[i]) - int(std::lround(v * 255.0f))));
    }
    return worst;
}

// Runs each combination of operator, kind of A, kind of B, opacity and output type, 72 in all,
// through both forms. They must agree on which ones they accept, and then on the pixels.
TEST(SoftwareFiltersHDRTest, compositionsEqualTheEightBitFormsWithinOneLevel)
{
    ProbedFlags flags;
    if (!ProbedFlags::halfFloats())
        GTEST_SKIP() << "the half-float forms need AVX2 and F16C";
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(71);
    // A and B overlap in {4, 3, 12, 9} only, so src_out has pixels of A both under B and outside
    // it.
    const Region filter{0, 0, 16, 12}, aRegion{0, 0, 12, 9}, bRegion{4, 3, 16, 12};
    const svg::FilterColor flood{0.2f, 0.5f, 0.9f};
    enum Kind { Colour, Mask, Flood };
    int compared = 0, worstSeen = 0;
    for (int op : {svg::FilterSrcIn, svg::FilterSrcOut})
        for (Kind ak : {Colour, Mask, Flood})
            for (Kind bk : {Colour, Mask, Flood})
                for (float opacityB : {1.0f, 0.6f})
                    for (int outType : {svg::FilterSurfaceARGB, svg::FilterSurfaceA8}) {
                        // A flood still gets a generated ARGB input: its type is passed on, while
                        // its pixels are replaced by a null pointer in the calls below.
                        const Input a =
                            makeInput(ak == Mask ? svg::FilterSurfaceA8 : svg::FilterSurfaceARGB, aRegion, rng);
                        const Input b =
                            makeInput(bk == Mask ? svg::FilterSurfaceA8 : svg::FilterSurfaceARGB, bRegion, rng);
                        Region out;
                        float k = 1;
                        svg::filterCompositionCalcROI(filter, op, aRegion, 1.0f, bRegion, opacityB, out, k);
                        if (out.isEmpty())
                            continue;
                        const bool a8 = outType == svg::FilterSurfaceA8;
                        const size_t bs = size_t(out.width()) * (a8 ? 1 : 4), hs = size_t(out.width()) * (a8 ? 1 : 8);
                        std::vector<uint8_t> eight(bs * out.height(), 0x5A), half(hs * out.height(), 0x5A);
                        const bool ok8 = svg::filterComposition(
                            filter, outType, op, 0, 0, a.type, ak == Flood ? nullptr : a.bytes.data(),
                            int(a.byteStride()), aRegion, flood, 1.0f, bRegion.x0, bRegion.y0, b.type,
                            bk == Flood ? nullptr : b.bytes.data(), int(b.byteStride()), bRegion, flood, opacityB, out,
                            eight.data(), int(bs));
                        const bool okHDR = svg::filterCompositionHDR(
                            filter, outType, op, 0, 0, a.type, ak == Flood ? nullptr : a.halfData(), a.halfStride(),
                            aRegion, flood, 1.0f, bRegion.x0, bRegion.y0, b.type, bk == Flood ? nullptr : b.halfData(),
                            b.halfStride(), bRegion, flood, opacityB, out, half.data(), hs);
                        const std::string what = "op " + std::to_string(op) + " a " + std::to_string(ak) + " b " +
                                                 std::to_string(bk) + " u " + std::to_string(opacityB) + " out " +
                                                 std::to_string(outType);
                        // A combination that one form refuses and the other accepts is a failure;
                        // one that both refuse is left out of the comparison.
                        ASSERT_EQ(ok8, okHDR) << what;
                        if (!ok8)
                            continue;
                        const int worst = worstLevels(a8, eight, half);
                        EXPECT_GE(worst, 0) << what;
                        EXPECT_LE(worst, 1) << what;
                        worstSeen = std::max(worstSeen, worst);
                        ++compared;
                    }
    // Keeps the test from passing when nearly everything is refused and hardly any pixels are
    // compared.
    EXPECT_GE(compared, 20);
    RecordProperty("worst_levels", worstSeen);
}

// Each matrix runs on translucent ARGB and on opaque RGB input. The rows give red, green, blue and
// alpha, and the fifth column is an offset on the 0..1 scale.
TEST(SoftwareFiltersHDRTest, colourMatricesEqualTheEightBitFormsWithinOneLevel)
{
    ProbedFlags flags;
    if (!ProbedFlags::halfFloats())
        GTEST_SKIP() << "the half-float forms need AVX2 and F16C";
    std::mt19937 rng(17);
    // A width of 23 is no multiple of 4 or 8, so rows do not divide into whole groups of that many
    // pixels.
    const Region r{0, 0, 23, 5};
    // saturate 0.4 with small offsets, and a channel swap with a negative weight.
    const float saturate[4][5] = {{0.5752f, 0.2861f, 0.0288f, 0, 0.05f},
                                  {0.0852f, 0.7761f, 0.0288f, 0, 0.0f},
                                  {0.0852f, 0.2861f, 0.5288f, 0, -0.02f},
                                  {0, 0, 0, 1, 0}};
    const float swap[4][5] = {{0, 0, 1, 0, 0}, {0.2f, 0.9f, -0.1f, 0, 0}, {1, 0, 0, 0, 0.1f}, {0, 0, 0, 1, 0}};
    for (const auto* m : {&saturate, &swap})
        for (int type : {svg::FilterSurfaceARGB, svg::FilterSurfaceRGB}) {
            // Input for the RGB type is made with alpha 255 throughout.
            const Input in = makeInput(svg::FilterSurfaceARGB, r, rng, type == svg::FilterSurfaceRGB);
            std::vector<uint8_t> eight(in.bytes.size()), half(in.halves.size() * 2);
            svg::filterColorMatrix(type, 0, 0, in.bytes.data(), int(in.byteStride()), r, *m, eight.data(),
                                   int(in.byteStride()));
            svg::filterColorMatrixHDR(type, 0, 0, in.halves.data(), in.halfStride(), r, *m, half.data(),
                                      in.halfStride());
            const int worst = worstLevels(false, eight, half);
            EXPECT_GE(worst, 0) << type;
            EXPECT_LE(worst, 1) << type;
        }
}

// The colour matrix call is judged by its destination alone, the composition by its result as
// well.
TEST(SoftwareFiltersHDRTest, theHDRFormsWithoutAVX2OrF16CWriteNothing)
{
    ProbedFlags flags;
    gs_bHasF16C = false;
    const Region r{0, 0, 4, 4};
    std::vector<uint16_t> a(4 * 4 * 4, 0x3C00), dst(4 * 4 * 4, 0x1234);
    // The identity would copy 0x3C00 over the 0x1234 in dst, so any write by the colour matrix
    // shows.
    const float m[4][5] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}};
    svg::filterColorMatrixHDR(svg::FilterSurfaceARGB, 0, 0, a.data(), 32, r, m, dst.data(), 32);
    EXPECT_FALSE(svg::filterCompositionHDR(r, svg::FilterSurfaceARGB, svg::FilterSrcIn, 0, 0, svg::FilterSurfaceARGB,
                                           a.data(), 32, r, {}, 1, 0, 0, svg::FilterSurfaceARGB, a.data(), 32, r, {}, 1,
                                           r, dst.data(), 32));
    for (uint16_t v : dst)
        ASSERT_EQ(v, 0x1234);
}

} // namespace
