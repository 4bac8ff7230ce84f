// The blur set-up, the front ends against the plain reference with every flag set this
// processor allows (guarded buffers, random rows, leftover rows, plateaus, empty inputs), and
// the worked values.
#include "device/svglib/kernels/Blur.h"
#include "device/svglib/kernels/testing/BlurReference.h"
#include "device/svglib/kernels/testing/KernelHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace svg::kerneltest;
namespace ref = svg::kernels_reference;

namespace {

// The reach is how far the blur spreads on each side, in pixels. It is bounded at both ends: sigma
// -5 gives the same 4 as sigma 1, and 1e30 the same 118 as 43. NaN gives the reach of a small
// sigma, 4 normally and 2 in the fast form.
TEST(BlurSetupTest, reachesAndLobes)
{
    struct Case {
        float s;
        bool fast;
        int reach;
    } cases[] = {{1.0f, false, 4},   {1.5f, false, 4},  {10.0f, false, 28}, {43.0f, true, 63},   {1.6666666f, true, 2},
                 {43.0f, false, 118}, {1e30f, false, 118}, {std::numeric_limits<float>::quiet_NaN(), false, 4},
                 {std::numeric_limits<float>::quiet_NaN(), true, 2}, {-5.0f, false, 4}, {3.0f, true, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(computeRadiusForGausianBlur(c.s, c.fast), c.reach) << c.s << " " << c.fast;
        Lobe l;
        computeLobes(c.s, c.fast, &l);
        int sum = 0;
        for (int e : l.e)
            sum += e;
        EXPECT_EQ(sum, 2 * c.reach) << c.s << " " << c.fast; // the reach on each side
    }
    Lobe l;
    computeLobes(10.0f, false, &l);
    // Each pair of lobes describes one box, of width left + right + 1. Here the pairs (10, 9), (9,
    // 10) and (9, 9) make boxes of 20, 20 and 19, and the lobes add up to 56, twice the reach of
    // 28.
    EXPECT_EQ(std::vector<int>(l.e, l.e + 6), (std::vector<int>{10, 9, 9, 10, 9, 9}));
    computeLobes(std::numeric_limits<float>::infinity(), false, &l);
    // Infinity stops at the upper bound: boxes of 80, 80 and 79, whose lobes add up to 236, twice
    // 118.
    EXPECT_EQ(std::vector<int>(l.e, l.e + 6), (std::vector<int>{40, 39, 39, 40, 39, 39}));
    computeLobes(std::numeric_limits<float>::infinity(), true, &l);
    // The fast form uses the first pair alone, one box of 63 + 63 + 1 = 127, and the remaining
    // lobes must be zero rather than left unset.
    EXPECT_EQ(std::vector<int>(l.e, l.e + 6), (std::vector<int>{63, 63, 0, 0, 0, 0}));
}

TEST(BlurSetupTest, tapsAreIdentityAtOrBelowATenthAndSumToOne)
{
    for (float s : {0.1f, 0.05f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        float t5[3], t9[5];
        computeConv5Taps(s, t5);
        computeConv9Taps(s, t9);
        // Taps are stored from the outermost inwards with the centre last, so a single 1 at the
        // end copies the input. NaN has to end up here too, not as NaN weights.
        EXPECT_EQ(std::vector<float>(t5, t5 + 3), (std::vector<float>{0, 0, 1}));
        EXPECT_EQ(std::vector<float>(t9, t9 + 5), (std::vector<float>{0, 0, 0, 0, 1}));
    }
    for (float s : {0.5f, 1.0f, 1.4f}) {
        float t5[3], t9[5];
        computeConv5Taps(s, t5);
        computeConv9Taps(s, t9);
        // The kernel is symmetric and each side tap is stored once, so it counts twice in the sum
        // while the centre counts once.
        EXPECT_NEAR(2 * (t5[0] + t5[1]) + t5[2], 1.0f, 1e-6);
        EXPECT_NEAR(2 * (t9[0] + t9[1] + t9[2] + t9[3]) + t9[4], 1.0f, 1e-6);
        EXPECT_LT(t9[0], t9[3]);
    }
}

// ---- front ends against the reference ----

enum class Op { HBox1, HBox3, VBox, HConv5, HConv9, VConv5, VConv9 };

// Sizes are in pixels and rows; the caller multiplies the width by the bytes per pixel.
struct Sized {
    size_t outW, outH;
};

// A window of n lengthens its axis by n - 1, and three boxes in a row by the sum of their widths
// less 3: width 5 with boxes 20, 20 and 19 gives 61. An empty axis still gets output, for example
// 2 pixels for width 0 and a box of 3. The convolution cases ignore n.
Sized outputSize(Op op, size_t w, size_t h, const unsigned* n)
{
    switch (op) {
    case Op::HBox1:
        return {w + n[0] - 1, h};
    case Op::HBox3:
        return {w + n[0] + n[1] + n[2] - 3, h};
    case Op::VBox:
        return {w, h + n[0] - 1};
    case Op::HConv5:
        return {w + 4, h};
    case Op::HConv9:
        return {w + 8, h};
    case Op::VConv5:
        return {w, h + 4};
    default:
        return {w, h + 8};
    }
}

// The enum value is the index into the array, so the names must stay in the order of Op.
const char* name(Op op)
{
    static const char* const names[] = {"h_box", "h_box x3", "v_box", "h_conv_5", "h_conv_9", "v_conv_5", "v_conv_9"};
    return names[static_cast<int>(op)];
}

// n serves two overloads of h_box: passing n[0] runs one box, passing the pointer runs three. The
// result says whether the front end produced output, which the caller needs because a pixel size
// can be refused under some flags.
bool runFront(Op op, unsigned bpp, size_t w, size_t h, const uint8_t* s, size_t ss, uint8_t* d, size_t ds,
              const unsigned* n, const float* taps)
{
    switch (op) {
    case Op::HBox1:
        return h_box(bpp, w, h, s, ss, d, ds, n[0]);
    case Op::HBox3:
        return h_box(bpp, w, h, s, ss, d, ds, n);
    case Op::VBox:
        return v_box(bpp, w, h, s, ss, d, ds, n[0]);
    case Op::HConv5:
        return h_conv_5(bpp, w, h, s, ss, d, ds, taps);
    case Op::HConv9:
        return h_conv_9(bpp, w, h, s, ss, d, ds, taps);
    case Op::VConv5:
        return v_conv_5(bpp, w, h, s, ss, d, ds, taps);
    default:
        return v_conv_9(bpp, w, h, s, ss, d, ds, taps);
    }
}

// The reference takes a box count of 1 or 3, and for convolutions the radius instead of the tap
// count: 2 for five taps, 4 for nine. Each case must pair with the same case in runFront, or the
// comparison would set two different filters against each other.
void runReference(Op op, unsigned bpp, size_t w, size_t h, const uint8_t* s, size_t ss, uint8_t* d, size_t ds,
                  const unsigned* n, const float* taps)
{
    switch (op) {
    case Op::HBox1:
        return ref::hBox(bpp, w, h, s, ss, d, ds, n, 1);
    case Op::HBox3:
        return ref::hBox(bpp, w, h, s, ss, d, ds, n, 3);
    case Op::VBox:
        return ref::vBox(bpp, w, h, s, ss, d, ds, n[0]);
    case Op::HConv5:
        return ref::hConv(bpp, w, h, s, ss, d, ds, taps, 2);
    case Op::HConv9:
        return ref::hConv(bpp, w, h, s, ss, d, ds, taps, 4);
    case Op::VConv5:
        return ref::vConv(bpp, w, h, s, ss, d, ds, taps, 2);
    default:
        return ref::vConv(bpp, w, h, s, ss, d, ds, taps, 4);
    }
}

TEST(BlurFrontEndTest, everyFrontEndEqualsTheReferenceWithEveryFlagSet)
{
    const Levels host = hostLevels();
    const size_t widths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, 127, 129};
    const unsigned boxes[][3] = {{3, 3, 3}, {4, 4, 3}, {5, 23, 6}, {20, 20, 19}, {127, 3, 80}};
    const float sigmas[] = {0.4f, 1.0f, 1.45f};
    Rng rng(69);
    int compared = 0;
    for (const Levels& flags : flagSets(host)) {
        // The flags apply for the rest of this loop pass, so each front end below runs once under
        // every set.
        ScopedFlags scoped(flags);
        // Pixels of 8 bytes need both AVX2 and F16C; with either one off, the front ends are
        // expected to refuse them.
        const bool halves = flags.avx2 && flags.f16c;
        for (unsigned bpp : {1u, 4u, 8u})
            for (int o = 0; o < 7; ++o) {
                const Op op = static_cast<Op>(o);
                for (size_t w : widths)
                    for (size_t h = 0; h <= 9; ++h) {
                        // A horizontal pass over no rows has no output to check. A vertical pass
                        // still writes rows then, n - 1 for a box and 4 or 8 for the convolutions,
                        // so height 0 stays in for those.
                        if (h == 0 && op != Op::VBox && op != Op::VConv5 && op != Op::VConv9)
                            continue;
                        // Fewer combinations for the widest rows.
                        const unsigned* n = boxes[(w + h + o) % 5];
                        float taps[5];
                        const float sigma = sigmas[(w + h) % 3];
                        // The five-tap form fills only the first three entries of taps. The box
                        // operations also go through the else branch, but neither runner passes
                        // them the taps.
                        if (op == Op::HConv5 || op == Op::VConv5)
                            computeConv5Taps(sigma, taps);
                        else
                            computeConv9Taps(sigma, taps);
                        const Sized out = outputSize(op, w, h, n);
                        Buffer src(w * bpp, h, rng() % 9 * bpp, rng() % 32);
                        bpp == 8 ? fillHalves(src, rng) : fillBytes(src, rng);
                        Buffer dst(out.outW * bpp, out.outH, rng() % 5 * bpp, (rng() % 16) * 2);
                        fillBytes(dst, rng);
                        // The copy is made after the random fill, so both buffers start out equal
                        // and a byte that neither side writes cannot cause a mismatch.
                        Buffer expected = dst;
                        const bool produced =
                            runFront(op, bpp, w, h, src.data(), src.stride(), dst.data(), dst.stride(), n, taps);
                        const std::string what = std::string(name(op)) + " bpp " + std::to_string(bpp) + " " +
                                                 std::to_string(w) + "x" + std::to_string(h) + " box " +
                                                 std::to_string(n[0]) + " " + describe(flags);
                        // A refusal must come before any write: the front end returns false and
                        // dst still equals the copy taken above. The reference is not run for this
                        // case.
                        if (bpp == 8 && !halves) {
                            EXPECT_FALSE(produced) << what;
                            EXPECT_TRUE(sameBuffer(dst, expected, false)) << what; // untouched
                            continue;
                        }
                        ASSERT_TRUE(produced) << what;
                        runReference(op, bpp, w, h, src.data(), src.stride(), expected.data(), expected.stride(), n,
                                     taps);
                        std::string where;
                        ASSERT_TRUE(sameBuffer(dst, expected, bpp == 8, &where)) << what << " " << where;
                        ++compared;
                    }
            }
    }
    // One flag set alone gives 1980 comparisons for pixels of 1 and 4 bytes, so this fails if the
    // loops stop running, for example because no flag set came back.
    EXPECT_GT(compared, 1000);
}

// Rows equal to the row above (the straight sides of a shape) blur as the passes blur them, in
// groups of four and in the rows left over, which round apart: a row whose window sum rounds
// apart (3646 over 23) beside random ones, in runs that start and end anywhere.
TEST(BlurFrontEndTest, repeatedRowsEqualTheReference)
{
    // The row is exactly as wide as the largest window, so in a single pass of 23 one output,
    // index 22, sums the whole row and meets the tie.
    const size_t w = 23;
    std::vector<uint8_t> tie(w);
    for (size_t i = 0; i < w; ++i)
        tie[i] = i < 12 ? 159 : 158;
    const unsigned boxes[][3] = {{23, 23, 23}, {23, 3, 5}};
    // Bit r picks row r: set takes the random row, clear the tie row. 0x000 and 0x7FF make all
    // rows equal, 0x0F0 changes rows 4 to 7 as one full group, 0x3C3 switches in the middle of
    // groups, and 0x555 alternates so that no row repeats the one above.
    const unsigned patterns[] = {0x000, 0x7FF, 0x0F0, 0x3C3, 0x00F, 0x100, 0x555};
    Rng rng(71);
    int compared = 0;
    for (const Levels& flags : flagSets(hostLevels())) {
        ScopedFlags scoped(flags);
        for (unsigned bpp : {1u, 4u})
            for (const unsigned* n : boxes)
                for (bool three : {false, true})
                    for (size_t h = 1; h <= 11; ++h)
                        for (unsigned pattern : patterns) {
                            const size_t ss = w * bpp;
                            // This is the output row in bytes and also the stride, so the rows lie
                            // without gaps and the vectors can be compared whole.
                            const size_t out = (three ? w + n[0] + n[1] + n[2] - 3 : w + n[0] - 1) * bpp;
                            std::vector<uint8_t> other(ss);
                            for (uint8_t& b : other)
                                b = static_cast<uint8_t>(rng());
                            std::vector<uint8_t> src(ss * h);
                            // Dividing i by bpp gives all bytes of a pixel the same tie value, so
                            // with 4 bytes each channel reaches the sum of 3646, not just one.
                            for (size_t r = 0; r < h; ++r)
                                for (size_t i = 0; i < ss; ++i)
                                    src[r * ss + i] = (pattern >> r) & 1 ? other[i] : tie[i / bpp];
                            std::vector<uint8_t> dst(out * h, 0xEE), expected(out * h, 0xEE);
                            ASSERT_TRUE(three ? h_box(bpp, w, h, src.data(), ss, dst.data(), out, n)
                                              : h_box(bpp, w, h, src.data(), ss, dst.data(), out, n[0]));
                            ref::hBox(bpp, w, h, src.data(), ss, expected.data(), out, n, three ? 3 : 1);
                            ASSERT_EQ(dst, expected) << "bpp " << bpp << " h " << h << " pattern " << pattern
                                                     << (three ? " three boxes " : " one box ") << describe(flags);
                            ++compared;
                        }
    }
    // Each flag set contributes 616 comparisons, so this only guards against the loops not
    // running.
    EXPECT_GT(compared, 100);
}

// Down the columns the same: runs of rows that repeat the row a window above, of every length,
// anywhere in the middle rows, for the windows the vector strips take and the small ones the
// plain loops take, beside random rows.
TEST(BlurFrontEndTest, repeatedRowsDownTheColumnsEqualTheReference)
{
    Rng rng(73);
    int compared = 0;
    for (const Levels& flags : flagSets(hostLevels())) {
        ScopedFlags scoped(flags);
        for (unsigned bpp : {1u, 4u})
            for (size_t w : {1, 7, 40})
                for (unsigned n : {3u, 4u, 9u, 23u})
                    for (size_t h : {1, 5, 24, 40})
                        for (int kind = 0; kind < 4; ++kind) {
                            const size_t ss = w * bpp;
                            std::vector<uint8_t> a(ss), b(ss);
                            for (size_t i = 0; i < ss; ++i) {
                                a[i] = static_cast<uint8_t>(rng());
                                b[i] = static_cast<uint8_t>(rng());
                            }
                            // One row throughout, two rows in bands, a band in random rows, random
                            // rows with a few repeats.
                            std::vector<uint8_t> src(ss * h);
                            // Rows are filled from the top because kind 3 copies row r - n, which
                            // must already be there. With a window of 3 and 24 rows, rows 5, 10,
                            // 15 and 20 are copies; heights 1 and 5 get none.
                            for (size_t r = 0; r < h; ++r) {
                                uint8_t* row = src.data() + r * ss;
                                // Kind 1 changes row every 7 rows, out of step with the windows
                                // tested. Kind 2 holds one row from h / 4 up to 3 * h / 4, which
                                // is rows 6 to 17 of 24, rows 1 and 2 of 5, and none for a height
                                // of 1.
                                const bool useA = kind == 0 || (kind == 1 && (r / 7) % 2 == 0) ||
                                                  (kind == 2 && r >= h / 4 && r < 3 * h / 4);
                                if (useA)
                                    std::memcpy(row, a.data(), ss);
                                else if (kind == 1)
                                    std::memcpy(row, b.data(), ss);
                                else if (kind == 3 && r % 5 == 0 && r >= n)
                                    std::memcpy(row, row - n * ss, ss);
                                else
                                    for (size_t i = 0; i < ss; ++i)
                                        row[i] = static_cast<uint8_t>(rng());
                            }
                            // The height can be smaller than the window: 5 rows under a window of
                            // 23 give 27 output rows, and no window then lies wholly inside the
                            // input.
                            const size_t outH = h + n - 1;
                            std::vector<uint8_t> dst(ss * outH, 0xEE), expected(ss * outH, 0xEE);
                            // A vertical pass keeps the width, so input and output share the
                            // stride ss.
                            ASSERT_TRUE(v_box(bpp, w, h, src.data(), ss, dst.data(), ss, n));
                            ref::vBox(bpp, w, h, src.data(), ss, expected.data(), ss, n);
                            ASSERT_EQ(dst, expected) << "bpp " << bpp << " w " << w << " n " << n << " h " << h
                                                     << " kind " << kind << " " << describe(flags);
                            ++compared;
                        }
    }
    // Each flag set contributes 384 comparisons, so a lower total means that the loops did not
    // run.
    EXPECT_GT(compared, 100);
}

// Three boxes approximate a Gaussian from sigma 3 up: a step through the horizontal pass stays
// within 6 levels of the float convolution (below 3 the plans are wider by design).
TEST(BlurSetupTest, threeBoxesFollowAGaussianStepFromSigmaThree)
{
    for (float sigma : {3.0f, 5.0f, 10.0f, 20.0f, 40.0f}) {
        Lobe l;
        computeLobes(sigma, false, &l);
        // Each box covers its two lobes and the pixel between them, hence the + 1. Sigma 10 gives
        // 20, 20 and 19.
        const unsigned widths[3] = {unsigned(l.e[0] + l.e[1] + 1), unsigned(l.e[2] + l.e[3] + 1),
                                    unsigned(l.e[4] + l.e[5] + 1)};
        const int reach = computeRadiusForGausianBlur(sigma, false);
        const size_t n = 400;
        std::vector<uint8_t> row(n, 0);
        for (size_t i = n / 2; i < n; ++i)
            row[i] = 255;
        // The three widths less 3 equal twice the reach, so this is exactly the row length h_box
        // writes: 400 + 56 = 456 for sigma 10. A different value would make the stride wrong.
        const size_t out = n + 2 * reach;
        std::vector<uint8_t> blurred(4 * out);
        std::vector<uint8_t> rows(4 * n);
        // Four equal rows make one full group of four for h_box. Only the first output row is
        // compared below.
        for (int r = 0; r < 4; ++r)
            std::memcpy(rows.data() + r * n, row.data(), n);
        ASSERT_TRUE(h_box(1, n, 4, rows.data(), n, blurred.data(), out, widths));
        double worst = 0;
        for (size_t k = 0; k < out; ++k) {
            // Output begins reach pixels before the row, so output k is centred on source pixel k
            // - reach, which is negative at the left end.
            const double p = double(k) - reach;
            double g = 0, norm = 0;
            for (int d = -4 * int(sigma) - 4; d <= 4 * int(sigma) + 4; ++d) {
                const double wgt = std::exp(-d * d / (2.0 * sigma * sigma));
                // The norm takes every weight, while g takes only the pixels inside the row.
                // Pixels outside therefore count as zero, as they do in h_box, and the fall from
                // 255 at the right end is compared as well as the step in the middle.
                norm += wgt;
                const long i = long(std::lround(p)) - d;
                if (i >= 0 && i < long(n))
                    g += wgt * row[size_t(i)];
            }
            worst = std::max(worst, std::abs(g / norm - blurred[k]));
        }
        EXPECT_LE(worst, 6.0) << sigma;
    }
}

// ---- worked values ----

std::vector<int> hBoxRow(std::vector<uint8_t> row, unsigned n, size_t height = 1)
{
    const size_t w = row.size(), out = w + n - 1;
    std::vector<uint8_t> src(w * height), dst(out * height, 0xEE);
    // An empty row may have a null data pointer, which memcpy must not be given, so the copy is
    // skipped. The output still has n - 1 values.
    for (size_t r = 0; r < height && w; ++r)
        std::memcpy(src.data() + r * w, row.data(), w);
    EXPECT_TRUE(h_box(1, w, height, src.data(), w, dst.data(), out, n));
    return std::vector<int>(dst.begin(), dst.begin() + out);
}

TEST(BlurWorkedValuesTest, boxRows)
{
    const Levels host = hostLevels();
    for (const Levels& flags : flagSets(host)) {
        ScopedFlags scoped(flags);
        // Pixels outside the row count as zero while the divisor stays at 5, so the ends fade: 255
        // / 5 = 51, then 102, then 153 while all three pixels are in the window.
        EXPECT_EQ(hBoxRow({255, 255, 255}, 5), (std::vector<int>{51, 102, 153, 153, 153, 102, 51}));
        EXPECT_EQ(hBoxRow({30, 60, 90}, 3), (std::vector<int>{10, 30, 60, 50, 30}));
        EXPECT_EQ(hBoxRow({0, 0, 255, 0, 0}, 3), (std::vector<int>{0, 0, 85, 85, 85, 0, 0}));
        EXPECT_EQ(hBoxRow({255, 255}, 5), (std::vector<int>{51, 102, 102, 102, 102, 51}));
        EXPECT_EQ(hBoxRow({}, 4), (std::vector<int>{0, 0, 0}));
        // A window sum of 3646 over 23: 158 in a group of four rows, 159 in a leftover row.
        std::vector<uint8_t> row(23, 158);
        for (int i = 0; i < 12; ++i)
            row[i] = 159; // 12 x 159 + 11 x 158 = 3646
        // Index 22 is the output whose window covers all 23 pixels. The quotient is 158.52, which
        // the group of four takes down and the leftover row takes up.
        EXPECT_EQ(hBoxRow(row, 23, 4)[22], 158);
        EXPECT_EQ(hBoxRow(row, 23, 1)[22], 159);
        // A constant row keeps its value inside for every window.
        for (unsigned n = 3; n <= 127; ++n)
            EXPECT_EQ(hBoxRow(std::vector<uint8_t>(200, 255), n, 4)[150], 255) << n;
    }
}

// The image is one byte wide with a stride of 1, so the column vector serves directly as the
// source. An empty column still gives n - 1 rows.
std::vector<int> vBoxColumn(std::vector<uint8_t> column, unsigned n)
{
    const size_t h = column.size();
    std::vector<uint8_t> dst(h + n - 1, 0xEE);
    EXPECT_TRUE(v_box(1, 1, h, column.data(), 1, dst.data(), 1, n));
    return std::vector<int>(dst.begin(), dst.end());
}

TEST(BlurWorkedValuesTest, boxColumnsAndTaps)
{
    for (const Levels& flags : flagSets(hostLevels())) {
        ScopedFlags scoped(flags);
        EXPECT_EQ(vBoxColumn({255, 0, 0, 0}, 3), (std::vector<int>{85, 85, 85, 0, 0, 0}));
        // 90 / 4 is 22.5 and comes out as 23, so a half goes up here; two pixels give 180 / 4 = 45
        // exactly.
        EXPECT_EQ(vBoxColumn({90, 90}, 4), (std::vector<int>{23, 45, 45, 45, 23}));
        EXPECT_EQ(vBoxColumn({200}, 3), (std::vector<int>{67, 67, 67}));
        EXPECT_EQ(vBoxColumn({}, 4), (std::vector<int>{0, 0, 0}));
        // Taps (16, 64, 96): a single 255 at 10 gives 15, 63, 95, 63, 15 at outputs 6 to 10.
        const uint8_t taps[3] = {16, 64, 96};
        // The 40 inputs give 36 outputs, because output i reads inputs i to i + 4. The 255 at
        // index 10 therefore reaches outputs 6 to 10 and no others. The kernels are called
        // directly here, so the flag has to pick the one that may run.
        std::vector<uint8_t> row(40, 0), out(36, 0xEE), flat(40, 255), flatOut(36, 0);
        row[10] = 255;
        (flags.avx2 ? h_conv_5_A8_AVX2 : h_conv_5_A8_SSE2)(36, row.data(), out.data(), taps);
        // The weights are in 256ths and the fraction is dropped: 255 * 16 / 256 is 15.94, 255 * 64
        // / 256 is 63.75 and 255 * 96 / 256 is 95.63.
        EXPECT_EQ(std::vector<int>(out.begin() + 6, out.begin() + 11), (std::vector<int>{15, 63, 95, 63, 15}));
        EXPECT_EQ(out[5], 0);
        EXPECT_EQ(out[11], 0);
        (flags.avx2 ? h_conv_5_A8_AVX2 : h_conv_5_A8_SSE2)(36, flat.data(), flatOut.data(), taps);
        // The taps add up to 2 * (16 + 64) + 96 = 256, so a flat 255 comes back whole. This also
        // shows that the fraction is dropped after adding: dropping it for each tap would give
        // 251.
        EXPECT_EQ(flatOut, std::vector<uint8_t>(36, 255));
    }
}

TEST(BlurWorkedValuesTest, halfFloatBoxAndAVerticalNineTapBlock)
{
    const Levels host = hostLevels();
    if (!(host.avx2 && host.f16c))
        GTEST_SKIP() << "no AVX2 and F16C";
    ScopedFlags scoped(host);
    // One channel of four pixels at 1, window 4: 0.25, 0.5, 0.75, 1, 0.75, 0.5, 0.25.
    std::vector<uint16_t> src(16, 0), dst(28, 0xFFFF);
    // Each pixel is four 16-bit values and only the last is set; 0x3C00 is 1.0 as a half float.
    for (int i = 0; i < 4; ++i)
        src[4 * i + 3] = 0x3C00;
    // Strides are in bytes: 4 pixels of 8 bytes make 32, and the 4 + 4 - 1 = 7 output pixels make
    // 56.
    ASSERT_TRUE(h_box(8, 4, 1, src.data(), 32, dst.data(), 56, 4u));
    std::vector<float> alpha;
    for (int i = 0; i < 7; ++i)
        alpha.push_back(svg::kernelref::halfToFloat(dst[4 * i + 3]));
    EXPECT_EQ(alpha, (std::vector<float>{0.25f, 0.5f, 0.75f, 1, 0.75f, 0.5f, 0.25f}));
    // A vertical 9-tap pass over 8 rows writes 16.
    std::vector<uint8_t> rows(8 * 3, 100), out(16 * 3 + 3, 0xEE);
    float taps[5];
    computeConv9Taps(1.2f, taps);
    ASSERT_TRUE(v_conv_9(1, 3, 8, rows.data(), 3, out.data(), 3, taps));
    // The spare row must be untouched, and the last real row must be written. The input is 100
    // throughout and the taps sum to one, so no result can reach 0xEE, which is 238, by chance.
    EXPECT_EQ(out[16 * 3], 0xEE);
    EXPECT_NE(out[15 * 3], 0xEE);
}

} // namespace
