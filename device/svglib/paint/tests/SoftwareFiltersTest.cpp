/*
 * Checks the 8-bit blur, rectangle blur, composition and colour matrix filters against results
 * worked out independently or by hand. For the blurs, a Plane8 holds pixels with their place in
 * filter coordinates; blur() asks the filter for its output region, then runs it, and the result
 * is compared with a double-precision convolution whose weights planKernel() rebuilds from the
 * kernels' own set-up. The rectangle blur is held byte for byte to blur() on the drawn rectangle.
 * Compositions go through Composite, which packs words into bytes, runs the filter and unpacks the
 * output. Destinations are mostly prefilled with a marker byte, so that pixels left unwritten can
 * be recognised.
 */
#include "device/svglib/paint/SoftwareFilters.h"

#include "device/svglib/kernels/Blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

// The plan set-up as these tests first met it (three extents pairs in an int array).
namespace svg::kernels {
// Flattens the Lobe filled by the global function of the same name. Box i has its right extent in
// e[2 * i] and its left one in e[2 * i + 1], which is how planKernel reads them.
inline void computeLobes(float sigma, bool keepOpaque, int e[6])
{
    Lobe lobe;
    ::computeLobes(sigma, keepOpaque, &lobe);
    for (int i = 0; i < 6; ++i)
        e[i] = lobe.e[i];
}
using ::computeConv5Taps;
using ::computeConv9Taps;
} // namespace svg::kernels

namespace {

using svg::Region;

// A single-channel picture with its place in filter coordinates.
struct Plane8 {
    // Half-open: x1 and y1 lie just past the last column and row, and x0 and y0 may be negative.
    Region r;
    // Rows follow each other without padding, so the stride in bytes equals the width.
    std::vector<uint8_t> px;
    size_t stride() const { return r.width(); }
    // Takes filter coordinates and gives 0 anywhere outside the region. The convolution and the
    // comparison depend on this to read past the edges.
    int at(int x, int y) const
    {
        if (x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1)
            return 0;
        return px[(y - r.y0) * stride() + (x - r.x0)];
    }
};

// The ink is not clipped, so it must lie within r, or the writes would leave the vector. An ink
// with no rows or columns leaves the plane blank.
Plane8 square(Region r, Region ink, uint8_t value)
{
    Plane8 p{r, std::vector<uint8_t>(size_t(r.width()) * r.height(), 0)};
    for (int y = ink.y0; y < ink.y1; ++y)
        for (int x = ink.x0; x < ink.x1; ++x)
            p.px[(y - r.y0) * p.stride() + (x - r.x0)] = value;
    return p;
}

// Performs the two steps in their required order: the region has to be known before the output can
// be allocated. The filter's return value is not passed on; callers judge by the pixels.
Plane8 blur(const Plane8& in, float sx, float sy, bool keepOpaque)
{
    Plane8 out;
    svg::filterGaussianCalcROI(in.r, sx, sy, out.r, keepOpaque);
    // The 0xCD filling makes a pixel that the filter skips stand out against the expected values.
    out.px.assign(size_t(out.r.width()) * out.r.height(), 0xCD);
    svg::filterGaussian(1, in.r.x0, in.r.y0, in.px.data(), in.stride(), in.r, sx, sy, out.r, keepOpaque, out.px.data(),
                        out.stride());
    return out;
}

// Separable convolution with a 1-D kernel given for offsets -radius..radius.
Plane8 convolve(const Plane8& in, const Region& outR, const std::vector<double>& k)
{
    // The kernel has an odd number of weights, with the centre at index radius.
    const int radius = int(k.size() / 2);
    // The first pass has the output's width but only the input's rows. Rows beyond the input would
    // be all zero, so the second pass skips them instead of storing them.
    std::vector<double> tmp(size_t(outR.width()) * in.r.height());
    for (int y = in.r.y0; y < in.r.y1; ++y)
        for (int x = outR.x0; x < outR.x1; ++x) {
            double s = 0;
            for (int d = -radius; d <= radius; ++d)
                s += k[d + radius] * in.at(x - d, y);
            tmp[(y - in.r.y0) * outR.width() + (x - outR.x0)] = s;
        }
    Plane8 out{outR, std::vector<uint8_t>(size_t(outR.width()) * outR.height())};
    for (int y = outR.y0; y < outR.y1; ++y)
        for (int x = outR.x0; x < outR.x1; ++x) {
            double s = 0;
            for (int d = -radius; d <= radius; ++d) {
                int yy = y - d;
                if (yy >= in.r.y0 && yy < in.r.y1)
                    s += k[d + radius] * tmp[(yy - in.r.y0) * outR.width() + (x - outR.x0)];
            }
            // The only rounding in the whole convolution. The filters also round or truncate
            // between passes, which is why the comparisons allow a tolerance.
            out.px[(y - outR.y0) * outR.width() + (x - outR.x0)] = uint8_t(std::lround(std::clamp(s, 0.0, 255.0)));
        }
    return out;
}

// The weights are cut off at 3.5 sigma: a sigma of 4 gives radius 14 and 29 weights.
std::vector<double> gaussian(double sigma)
{
    int radius = int(std::ceil(3.5 * sigma));
    std::vector<double> k(2 * radius + 1);
    double sum = 0;
    for (int d = -radius; d <= radius; ++d)
        sum += k[d + radius] = std::exp(-d * d / (2 * sigma * sigma));
    // Dividing by the sum makes up for the cut-off tails, so a constant area keeps its value.
    for (double& v : k)
        v /= sum;
    return k;
}

// Walks the region of a only. Where b has no pixel it counts as 0, and pixels of b beyond a's
// region are not looked at.
int maxDifference(const Plane8& a, const Plane8& b)
{
    int worst = 0;
    for (int y = a.r.y0; y < a.r.y1; ++y)
        for (int x = a.r.x0; x < a.r.x1; ++x)
            worst = std::max(worst, std::abs(a.at(x, y) - b.at(x, y)));
    return worst;
}

// A direct convolution with the kernel a plan stands for: the 5- or 9-tap Gaussian, or the
// composition of the plan's boxes (each box covers offsets -right..left of its extents).
std::vector<double> planKernel(float sigma, bool keepOpaque, int taps)
{
    if (taps) {
        std::vector<float> t(taps / 2 + 1);
        if (taps == 5)
            svg::kernels::computeConv5Taps(sigma, t.data());
        else
            svg::kernels::computeConv9Taps(sigma, t.data());
        std::vector<double> k(taps);
        // The kernels store half of the symmetric weights, outermost first and centre last. For 5
        // taps, d = 0..4 picks t[0], t[1], t[2], t[1], t[0].
        for (int d = 0; d < taps; ++d)
            k[d] = t[taps / 2 - std::abs(d - taps / 2)];
        return k;
    }
    int e[6];
    svg::kernels::computeLobes(sigma, keepOpaque, e);
    // Offsets run from -(e0+e2+e4) to e1+e3+e5 around the centre index.
    const int reach = e[0] + e[1] + e[2] + e[3] + e[4] + e[5];
    // The sum of all six extents is more than the weights can travel to either side. For
    // (4,3,3,4,4,4) the reach is 22 and there are 45 places, of which the three boxes fill offsets
    // -11..11.
    std::vector<double> k(2 * reach + 1, 0.0);
    // Starts from a single weight of 1; each round below convolves it with one more box.
    k[reach] = 1.0;
    // Plans that keep opaqueness use the first box only.
    for (int i = 0; i < (keepOpaque ? 1 : 3); ++i) {
        // The centre pixel counts too, so extents 4 and 3 make a box of 8.
        const int right = e[2 * i], left = e[2 * i + 1], w = left + right + 1;
        std::vector<double> next(k.size(), 0.0);
        for (size_t j = 0; j < k.size(); ++j)
            for (int d = -right; d <= left; ++d) {
                // the output at x sums inputs x - right .. x + left: a kernel offset of -d
                long t = long(j) - d;
                // Only zero weights near the ends fall outside here, because the vector is longer
                // than the boxes can spread. No weight is lost, and the kernel still sums to 1.
                if (t >= 0 && t < long(k.size()))
                    next[t] += k[j] / w;
            }
        k = next;
    }
    return k;
}

struct BlurCase {
    const char* what;
    // The deviation as handed to the filter, before any cap: the case of 100 is blurred like 42.
    float sigma;
    bool keepOpaque;
    int left, right;    // how far the result reaches beyond the input on each side
    int taps;           // 5 or 9 for the convolution plans, 0 for box plans
    int tolerance;      // against the direct convolution of the plan's kernel (rounding per pass)
    int gaussTolerance; // against a true Gaussian of the (capped) sigma; 0: not compared
};

// Has no state of its own; it only ties the test below to the table of cases.
class BlurPlanTest : public ::testing::TestWithParam<BlurCase> {};

// Checks the widened region, the pixels against the plan's own kernel, the pixels against a true
// Gaussian where the case asks for it, and finally the balance of the result.
TEST_P(BlurPlanTest, plansWidenTheRegionAndFollowADirectConvolution)
{
    const BlurCase& c = GetParam();
    const int side = c.sigma > 10 ? 120 : 24;
    // The region starts off the origin, with a negative y, so that mixing up buffer and filter
    // coordinates shows. With side 24 it is {5, -3, 29, 21}, and the ink is {9, 1, 25, 17}: a
    // margin of 4 on each side.
    Plane8 in =
        square({5, -3, 5 + side, -3 + side}, {5 + side / 6, -3 + side / 6, 5 + side * 5 / 6, -3 + side * 5 / 6}, 255);
    Plane8 out = blur(in, c.sigma, c.sigma, c.keepOpaque);
    // For sigma 4, which reaches 11 pixels, the expected region is {-6, -14, 40, 32}. The same
    // reach applies to rows and columns.
    EXPECT_EQ(out.r, (Region{in.r.x0 - c.left, in.r.y0 - c.left, in.r.x1 + c.right, in.r.y1 + c.right})) << c.what;
    EXPECT_LE(maxDifference(out, convolve(in, out.r, planKernel(c.sigma, c.keepOpaque, c.taps))), c.tolerance)
        << c.what;
    if (c.gaussTolerance) {
        // The Gaussian takes the capped sigma, since a true one of 100 would be far wider than
        // what the filter draws.
        EXPECT_LE(maxDifference(out, convolve(in, out.r, gaussian(std::min(c.sigma, 42.0f)))), c.gaussTolerance)
            << c.what;
    }
    // Nothing shifts: the ink stays centred where it was.
    double mx = 0, total = 0;
    for (int y = out.r.y0; y < out.r.y1; ++y)
        for (int x = out.r.x0; x < out.r.x1; ++x) {
            mx += double(out.at(x, y)) * x;
            total += out.at(x, y);
        }
    // The mean column, weighted by value. The ink sits centrally in its region, so for x from 5 to
    // 29 the expected mean is (5 + 29 - 1) / 2 = 16.5.
    EXPECT_NEAR(mx / total, (in.r.x0 + in.r.x1 - 1) / 2.0, 0.05) << c.what;
}

// The reach of a box plan is the sum of its right extents on one side and of its left ones on the
// other. For (4,3,3,4,4,4) these are 4+3+4 and 3+4+4, both 11. A box of even width leans half a
// pixel to one side, and the pair (4,3) followed by (3,4) cancels that.
INSTANTIATE_TEST_SUITE_P(Cases, BlurPlanTest,
                         ::testing::Values(// The 9-tap weights are the kernels' own fit, wider than a
                                           // Gaussian below sigma 3, and each pass truncates its
                                           // 8-bit sum: two levels against the plan, no Gaussian.
                                           BlurCase{"sigma 1.4: 9 taps", 1.4f, false, 4, 4, 9, 2, 0},
                                           BlurCase{"sigma 1.5: three boxes (2,1,1,2,1,1)", 1.5f, false, 4, 4, 0, 1, 0},
                                           BlurCase{"sigma 4: three boxes (4,3,3,4,4,4)", 4.0f, false, 11, 11, 0, 1, 8},
                                           BlurCase{"sigma 100 as 42", 100.0f, false, 118, 118, 0, 1, 5},
                                           BlurCase{"keepOpaque sigma 2: one box of 7", 2.0f, true, 3, 3, 0, 1, 0},
                                           BlurCase{"keepOpaque sigma 100: one box of 127", 100.0f, true, 63, 63, 0, 1,
                                                    0},
                                           BlurCase{"keepOpaque sigma 1: 5 taps", 1.0f, true, 2, 2, 5, 1, 0}));

// Pins the extents themselves, since BlurPlanTest takes them from computeLobes and could not
// notice a change that the filter shares. Deviations 1.4 and 1.5 lie on the two sides of the
// switch from taps to boxes; at 1.4 the first pair is the reach of the 9 taps.
TEST(SoftwareFiltersTest, lobesFollowTheBlurPlan)
{
    struct {
        float sigma;
        bool keep;
        int e[6];
    } cases[] = {{1.4f, false, {4, 4, 0, 0, 0, 0}},         {1.5f, false, {2, 1, 1, 2, 1, 1}},
                 {100.0f, false, {40, 39, 39, 40, 39, 39}}, {2.0f, true, {3, 3, 0, 0, 0, 0}},
                 {1.6f, true, {2, 2, 0, 0, 0, 0}},          {100.0f, true, {63, 63, 0, 0, 0, 0}},
                 {3.2f, false, {3, 3, 3, 3, 3, 3}}};
    for (const auto& c : cases) {
        int e[6];
        svg::kernels::computeLobes(c.sigma, c.keep, e);
        // Comparing whole vectors prints all six extents on failure. Unused pairs have to be 0,
        // because planKernel adds up all of them for its reach.
        EXPECT_EQ(std::vector<int>(e, e + 6), std::vector<int>(c.e, c.e + 6)) << c.sigma << " " << c.keep;
    }
}

TEST(SoftwareFiltersTest, smallOrNegativeDeviationsCopyTheInputUnchanged)
{
    Plane8 in = square({0, 0, 9, 7}, {2, 2, 5, 4}, 200);
    // A lone pixel in the corner, which even a slight blur would spread or weaken.
    in.px[0] = 17;
    // Covers two small deviations, a negative one with zero, and a small one with a negative one.
    // In each case the region must not grow either.
    for (auto [sx, sy] : {std::pair{0.1f, 0.1f}, std::pair{-3.0f, 0.0f}, std::pair{0.05f, -1.0f}}) {
        Plane8 out = blur(in, sx, sy, false);
        EXPECT_EQ(out.r, in.r);
        EXPECT_EQ(out.px, in.px);
    }
}

// A deviation of 0 in one direction leaves that direction's extent and pixels alone. The ink
// covers columns 8..11 and rows 4..5.
TEST(SoftwareFiltersTest, oneDirectionBlursOnlyThatDirection)
{
    Plane8 in = square({0, 0, 20, 10}, {8, 4, 12, 6}, 255);
    Plane8 h = blur(in, 3.0f, 0.0f, false);
    EXPECT_EQ(h.r.y0, 0);
    EXPECT_EQ(h.r.y1, 10);
    EXPECT_LT(h.r.x0, 0);
    EXPECT_EQ(h.at(10, 3), 0); // rows without ink stay empty
    // Row 4 is the first row with ink, right below the empty row checked above.
    EXPECT_GT(h.at(10, 4), 0);
    Plane8 v = blur(in, 0.0f, 3.0f, false);
    EXPECT_EQ(v.r.x0, 0);
    EXPECT_EQ(v.r.x1, 20);
    // Column 7 touches the ink but must stay empty, while column 8 has spread up to row 2, two
    // rows above the ink.
    EXPECT_EQ(v.at(7, 5), 0);
    EXPECT_GT(v.at(8, 2), 0);
}

// Blurs a colour picture once, then each of its channels alone through the single-channel path,
// and asks for identical bytes without a tolerance.
TEST(SoftwareFiltersTest, argbChannelsBlurAsTheirOwnPlanes)
{
    const Region r{0, 0, 16, 12};
    std::vector<uint32_t> px(16 * 12, 0);
    for (int y = 4; y < 8; ++y)
        for (int x = 5; x < 10; ++x)
            px[y * 16 + x] = 0xC0804020u;
    Region out;
    svg::filterGaussianCalcROI(r, 2.5f, 1.2f, out, false);
    std::vector<uint32_t> dst(size_t(out.width()) * out.height());
    svg::filterGaussian(4, 0, 0, reinterpret_cast<const uint8_t*>(px.data()), 64, r, 2.5f, 1.2f, out, false,
                        reinterpret_cast<uint8_t*>(dst.data()), out.width() * 4);
    // Shifts 0, 8, 16 and 24 pick blue, green, red and alpha out of each word.
    for (int shift : {0, 8, 16, 24}) {
        Plane8 in{r, std::vector<uint8_t>(16 * 12)};
        for (size_t i = 0; i < px.size(); ++i)
            in.px[i] = uint8_t(px[i] >> shift);
        Plane8 one = blur(in, 2.5f, 1.2f, false);
        ASSERT_EQ(one.r, out);
        for (size_t i = 0; i < dst.size(); ++i)
            ASSERT_EQ(uint8_t(dst[i] >> shift), one.px[i]) << shift << " " << i;
    }
}

// The passes' working rows are kept per thread between blurs: what an earlier, larger or
// differently shaped blur left in them must not reach a later result.
TEST(SoftwareFiltersTest, blursGiveTheSameBytesWhateverRanBefore)
{
    Plane8 in = square({3, 1, 43, 31}, {10, 8, 30, 20}, 255);
    // One more pixel in the top row, away from the ink.
    in.px[5] = 90;
    const Plane8 fresh = blur(in, 4.0f, 3.0f, false);
    // 200 by 160 pixels against the 40 by 30 of the plane under test, so these blurs need longer
    // rows and more of them.
    Plane8 noise{{-7, -5, 193, 155}, std::vector<uint8_t>(200 * 160)};
    // A repeatable but irregular pattern, so that leftovers in the working rows would differ
    // visibly from zeros.
    for (size_t i = 0; i < noise.px.size(); ++i)
        noise.px[i] = uint8_t(i * 2654435761u >> 13);
    // A wide blur in both directions, one in each direction alone, a narrow one and one that keeps
    // opaqueness, each followed by the same reference blur.
    struct {
        float sx, sy;
        bool keep;
    } before[] = {{40.0f, 40.0f, false}, {0.0f, 9.0f, false}, {6.0f, 0.0f, false}, {1.2f, 1.2f, false},
                  {30.0f, 30.0f, true}};
    for (const auto& b : before) {
        blur(noise, b.sx, b.sy, b.keep);
        const Plane8 again = blur(in, 4.0f, 3.0f, false);
        ASSERT_EQ(again.r, fresh.r);
        EXPECT_EQ(again.px, fresh.px) << b.sx << " " << b.sy << " " << b.keep;
    }
    Plane8 onOtherThread;
    // A new thread begins with working rows of its own, which no earlier blur has touched. The
    // join comes before the comparison, so the result is complete when it is read.
    std::thread([&] { onOtherThread = blur(in, 4.0f, 3.0f, false); }).join();
    EXPECT_EQ(onOtherThread.px, fresh.px);
}

// Calls the filter directly, because blur() would take a fitting region from
// filterGaussianCalcROI.
TEST(SoftwareFiltersTest, blurRefusesAnOutputRegionItWouldOverrun)
{
    Plane8 in = square({0, 0, 8, 8}, {2, 2, 6, 6}, 255);
    // Sigma 1.4 reaches 4 pixels, so the 8 by 8 input needs {-4, -4, 12, 12}. Ending at 11 must
    // leave all 16 * 15 bytes as they were.
    Region out{-4, -4, 12, 11}; // one row short of what sigma 1.4 needs
    std::vector<uint8_t> dst(16 * 15, 0xAA);
    svg::filterGaussian(1, 0, 0, in.px.data(), 8, in.r, 1.4f, 1.4f, out, false, dst.data(), 16);
    for (uint8_t b : dst)
        ASSERT_EQ(b, 0xAA);
}

// ---- compositions ----

constexpr uint32_t argb(unsigned a, unsigned r, unsigned g, unsigned b)
{
    // Nothing is masked, so each argument must be within 0..255. Colours are given already
    // multiplied by alpha, as the filters take them.
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// A rectangle's blur from its row and columns gives the bytes of blurring its pixels, whatever
// the plan (box passes, 9 taps, one direction, none), the rectangle's place (inside, cut by the
// input's edge, outside it) and sizes down to one pixel and below the boxes' widths.
TEST(SoftwareFiltersTest, rectangleBlurGivesTheBytesOfBlurringItsPixels)
{
    // Among the rows are a rectangle of one pixel ({10, 9, 11, 10}), one entirely right of the
    // input ({50, 4, 60, 26}) and one cut by its edges ({-5, 4, 20, 50}). The last three differ
    // only in height, by one row each: 141, 142 and 143.
    const struct {
        Region in, rect;
        float sx, sy;
    } cases[] = {
        {{0, 0, 148, 148}, {24, 24, 124, 124}, 4.0f, 4.0f}, {{-16, -16, 140, 140}, {8, 8, 108, 108}, 4.0f, 4.0f},
        {{3, 5, 60, 41}, {10, 9, 11, 10}, 2.5f, 6.0f},      {{0, 0, 40, 30}, {-5, 4, 20, 50}, 3.0f, 3.0f},
        {{0, 0, 40, 30}, {5, 4, 9, 6}, 1.2f, 1.4f},         {{0, 0, 40, 30}, {5, 4, 35, 26}, 0.0f, 5.0f},
        {{0, 0, 40, 30}, {5, 4, 35, 26}, 5.0f, 0.05f},      {{0, 0, 40, 30}, {5, 4, 35, 26}, 0.0f, 0.0f},
        {{0, 0, 40, 30}, {50, 4, 60, 26}, 4.0f, 4.0f},      {{-7, 2, 300, 90}, {0, 10, 290, 80}, 20.0f, 1.6f},
        {{0, 0, 33, 37}, {0, 0, 33, 37}, 8.0f, 11.0f},      {{0, 0, 64, 64}, {31, 0, 33, 64}, 45.0f, 2.0f},
        {{-7, 2, 300, 90}, {0, 10, 290, 80}, 20.0f, 0.0f},  {{-7, 2, 300, 90}, {0, 10, 290, 80}, 0.0f, 1.6f},
        {{-7, 2, 300, 90}, {0, 10, 290, 80}, 7.0f, 1.6f},   {{0, 0, 50, 23}, {4, 2, 46, 23}, 6.0f, 3.0f},
        {{0, 0, 50, 23}, {4, 2, 46, 23}, 1.0f, 3.0f},       {{0, 0, 40, 90}, {5, 4, 35, 86}, 1.2f, 1.4f},
        {{0, 0, 40, 90}, {5, 0, 35, 90}, 3.0f, 2.0f},       {{0, 0, 40, 200}, {5, 30, 35, 171}, 2.0f, 9.0f},
        {{0, 0, 40, 200}, {5, 30, 35, 172}, 2.0f, 9.0f},    {{0, 0, 40, 200}, {5, 30, 35, 173}, 2.0f, 9.0f},
    };
    for (const auto& c : cases) {
        // The rectangle is clipped first because square() does not clip; filterGaussianRect gets
        // it unclipped and has to cope by itself.
        const Plane8 expected = blur(square(c.in, c.rect.intersect(c.in), 255), c.sx, c.sy, false);
        // One byte more than the output needs, to catch a write past its end. It is checked and
        // then removed, so that both vectors have the same length.
        std::vector<uint8_t> got(expected.px.size() + 1, 0xCD);
        ASSERT_TRUE(svg::filterGaussianRect(c.in, c.rect, c.sx, c.sy, expected.r, got.data(), expected.stride()));
        EXPECT_EQ(got.back(), 0xCD);
        got.pop_back();
        size_t first = 0;
        // Finds the first difference, so that the message can name its position. The streamed
        // values are evaluated only on failure, when first is a valid index.
        while (first < got.size() && got[first] == expected.px[first])
            ++first;
        EXPECT_EQ(first, got.size()) << "at " << first % expected.stride() << "," << first / expected.stride()
                                     << " of the case with deviations " << c.sx << ", " << c.sy << ": "
                                     << int(got[first]) << " for " << int(expected.px[first]);
    }
}

TEST(SoftwareFiltersTest, compositionRegionsByOperator)
{
    // A sticks out of the filter region on the left, so the results also show the clipping.
    const Region filter{0, 0, 100, 100}, a{-10, 10, 50, 60}, b{20, 0, 80, 40};
    Region out;
    float k = 7;
    // src_in covers the overlap of A, B and the filter region, and its factor is the product of
    // both opacities: 0.5 * 0.5.
    svg::filterCompositionCalcROI(filter, svg::FilterSrcIn, a, 0.5f, b, 0.5f, out, k);
    EXPECT_EQ(out, (Region{20, 10, 50, 40}));
    EXPECT_FLOAT_EQ(k, 0.25f);
    // src_out keeps A's region cut to the filter region, here from x 0 instead of -10. The factor
    // is A's opacity alone; B's 0.25 does not enter.
    svg::filterCompositionCalcROI(filter, svg::FilterSrcOut, a, 0.5f, b, 0.25f, out, k);
    EXPECT_EQ(out, (Region{0, 10, 50, 60}));
    EXPECT_FLOAT_EQ(k, 0.5f);
    // An unsupported operator gives an empty region and leaves k as the caller set it.
    k = 3;
    svg::filterCompositionCalcROI(filter, 0, a, 0.5f, b, 0.5f, out, k);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FLOAT_EQ(k, 3);
    svg::filterCompositionCalcROI(filter, svg::FilterSrcIn, {0, 0, 10, 10}, 1, {20, 20, 30, 30}, 1, out, k);
    EXPECT_TRUE(out.isEmpty());
    // Empty must not mean inverted: with x1 below x0 the width would be negative, and callers
    // compute buffer sizes from it.
    EXPECT_GE(out.x1, out.x0);
    EXPECT_GE(out.y1, out.y0);
}

// One composition with defaults that tests override field by field: a row of four ARGB pixels,
// src_in, full opacities. An object can be run repeatedly, with changes carried over from one run
// to the next.
struct Composite {
    Region filter{0, 0, 4, 1};
    Region out{0, 0, 4, 1};
    int outType = svg::FilterSurfaceARGB;
    int op = svg::FilterSrcIn;
    int aType = svg::FilterSurfaceARGB, bType = svg::FilterSurfaceARGB;
    std::vector<uint32_t> a, b; // null when empty; A8 planes use the low byte of each word
    // Each region has to match its vector in pixel count, because run() derives the strides and
    // origins from the regions.
    Region aRegion{0, 0, 4, 1}, bRegion{0, 0, 4, 1};
    svg::FilterColor aColor;
    float opacityA = 1, opacityB = 1;

    // Returns the filter's own verdict. The result is filled in either case, so a test can also
    // look at the destination of a refused composition.
    bool run(std::vector<uint32_t>& result)
    {
        // Colour words are split lowest byte first, giving blue, green, red, alpha in memory. An
        // A8 plane keeps the low byte only and drops the rest of the word.
        auto bytes = [](int type, const std::vector<uint32_t>& v) {
            std::vector<uint8_t> o;
            for (uint32_t p : v) {
                if (type == svg::FilterSurfaceA8)
                    o.push_back(uint8_t(p));
                else
                    for (int i = 0; i < 4; ++i)
                        o.push_back(uint8_t(p >> (8 * i)));
            }
            return o;
        };
        std::vector<uint8_t> ab = bytes(aType, a), bb = bytes(bType, b);
        const int obpp = outType == svg::FilterSurfaceA8 ? 1 : 4;
        // The marker that remains where the filter writes nothing.
        std::vector<uint8_t> dst(size_t(out.width()) * out.height() * obpp, 0x5A);
        auto bpp = [](int t) { return t == svg::FilterSurfaceA8 ? 1 : 4; };
        // An empty vector becomes a null pointer, which makes that input a flood. A's flood takes
        // aColor, while B's gets a default colour.
        bool ok =
            svg::filterComposition(filter, outType, op, aRegion.x0, aRegion.y0, aType, a.empty() ? nullptr : ab.data(),
                                   aRegion.width() * bpp(aType), aRegion, aColor, opacityA, bRegion.x0, bRegion.y0,
                                   bType, b.empty() ? nullptr : bb.data(), bRegion.width() * bpp(bType), bRegion, {},
                                   opacityB, out, dst.data(), out.width() * obpp);
        result.clear();
        for (size_t i = 0; i < dst.size(); i += obpp) {
            uint32_t p = 0;
            for (int c = 0; c < obpp; ++c)
                p |= uint32_t(dst[i + c]) << (8 * c);
            result.push_back(p);
        }
        return ok;
    }
};

// Alphas of 255 in B keep A's pixel, 0 clears it. The later runs change the types step by step,
// first A and the output to A8, then B as well.
TEST(SoftwareFiltersTest, srcInMasksAByTheAlphaOfB)
{
    Composite c;
    c.a = {argb(255, 255, 0, 0), argb(128, 0, 128, 0), argb(255, 10, 20, 30), 0};
    c.b = {argb(255, 1, 2, 3), argb(255, 0, 0, 0), argb(0, 9, 9, 9), argb(64, 0, 0, 64)};
    std::vector<uint32_t> r;
    ASSERT_TRUE(c.run(r));
    EXPECT_EQ(r, (std::vector<uint32_t>{argb(255, 255, 0, 0), argb(128, 0, 128, 0), 0, 0}));

    c.outType = svg::FilterSurfaceA8;
    c.aType = svg::FilterSurfaceA8;
    c.a = {255, 128, 200, 0};
    ASSERT_TRUE(c.run(r));
    EXPECT_EQ(r, (std::vector<uint32_t>{255, 128, 0, 0}));

    c.bType = svg::FilterSurfaceA8;
    c.b = {128, 255, 0, 255};
    ASSERT_TRUE(c.run(r));
    // The A8 mask scales A directly: 255 * 128 / 255 = 128, and 128 * 255 / 255 = 128.
    EXPECT_EQ(r, (std::vector<uint32_t>{128, 128, 0, 0}));
}

TEST(SoftwareFiltersTest, srcInWithoutAGivesTheCoverageOfBTimesAsOpacity)
{
    Composite c;
    c.outType = svg::FilterSurfaceA8;
    c.b = {argb(255, 0, 0, 0), argb(100, 0, 0, 0), 0, argb(200, 1, 1, 1)};
    c.opacityA = 0.5f;
    std::vector<uint32_t> r;
    ASSERT_TRUE(c.run(r));
    // B's alphas times 0.5: 255 gives 127.5, rounded to 128, 100 gives 50 and 200 gives 100. B's
    // colours play no part.
    EXPECT_EQ(r, (std::vector<uint32_t>{128, 50, 0, 100}));
}

// Lists combinations that must return false. With src_in, B has to be present and the output has
// to be of A's type; a flood A gives neither a colour output nor a coverage over an A8 B. For
// src_out, a flood A over B's pixels cannot fill a colour output.
TEST(SoftwareFiltersTest, refusedCompositionsWriteNothing)
{
    struct Case {
        const char* what;
        int op, outType, aType, bType;
        bool withA, withB;
    } cases[] = {
        {"src_in without B", svg::FilterSrcIn, svg::FilterSurfaceARGB, svg::FilterSurfaceARGB, svg::FilterSurfaceARGB,
         true, false},
        {"unsupported operator", 0, svg::FilterSurfaceARGB, svg::FilterSurfaceARGB, svg::FilterSurfaceARGB, true, true},
        {"xor", 10, svg::FilterSurfaceA8, svg::FilterSurfaceA8, svg::FilterSurfaceA8, true, true},
        {"src_in A8 A into ARGB", svg::FilterSrcIn, svg::FilterSurfaceARGB, svg::FilterSurfaceA8, svg::FilterSurfaceA8,
         true, true},
        {"src_in ARGB A into A8", svg::FilterSrcIn, svg::FilterSurfaceA8, svg::FilterSurfaceARGB, svg::FilterSurfaceA8,
         true, true},
        {"src_in flood A into ARGB", svg::FilterSrcIn, svg::FilterSurfaceARGB, svg::FilterSurfaceARGB,
         svg::FilterSurfaceARGB, false, true},
        {"src_in flood A over A8 B", svg::FilterSrcIn, svg::FilterSurfaceA8, svg::FilterSurfaceARGB,
         svg::FilterSurfaceA8, false, true},
        {"src_out flood A into ARGB", svg::FilterSrcOut, svg::FilterSurfaceARGB, svg::FilterSurfaceARGB,
         svg::FilterSurfaceARGB, false, true},
    };
    for (const Case& k : cases) {
        Composite c;
        c.op = k.op;
        c.outType = k.outType;
        c.aType = k.aType;
        c.bType = k.bType;
        // An input that is left out keeps its vector empty and so reaches the filter as a flood.
        if (k.withA)
            c.a = {1, 2, 3, 4};
        if (k.withB)
            c.b = {5, 6, 7, 8};
        std::vector<uint32_t> r;
        EXPECT_FALSE(c.run(r)) << k.what;
        // Each output pixel still holds the marker: one byte of it for A8, four for colour.
        for (uint32_t p : r)
            EXPECT_EQ(p, k.outType == svg::FilterSurfaceA8 ? 0x5Au : 0x5A5A5A5Au) << k.what;
    }
}

TEST(SoftwareFiltersTest, srcOutKeepsAWhereBIsAbsentOrTransparent)
{
    Composite c;
    c.op = svg::FilterSrcOut;
    c.filter = {0, 0, 8, 1};
    c.out = c.aRegion = {0, 0, 8, 1};
    c.a = std::vector<uint32_t>(8, argb(200, 100, 50, 25));
    // B covers x 2..4 only, with alphas 255, 0 and 51. The last leaves 204 of 255, so A's 200,
    // 100, 50, 25 become 160, 80, 40, 20.
    c.bRegion = {2, 0, 5, 1};
    c.b = {argb(255, 0, 0, 0), argb(0, 0, 0, 0), argb(51, 0, 0, 0)};
    std::vector<uint32_t> r;
    ASSERT_TRUE(c.run(r));
    const uint32_t A = argb(200, 100, 50, 25);
    EXPECT_EQ(r, (std::vector<uint32_t>{A, A, 0, A, argb(160, 80, 40, 20), A, A, A}));

    c.bRegion = {20, 0, 30, 1}; // B misses A: A everywhere
    c.b = std::vector<uint32_t>(10, argb(255, 0, 0, 0));
    ASSERT_TRUE(c.run(r));
    EXPECT_EQ(r, std::vector<uint32_t>(8, A));
}

// B at half opacity takes 128 from 255 and leaves 127; A's 100 times 127 / 255 rounds to 50. Where
// B is 0, A stays whole.
TEST(SoftwareFiltersTest, srcOutScalesBsAlphaByItsOpacity)
{
    Composite c;
    c.op = svg::FilterSrcOut;
    c.outType = c.aType = c.bType = svg::FilterSurfaceA8;
    c.a = {255, 255, 100, 0};
    c.b = {255, 0, 255, 255};
    c.opacityB = 0.5f;
    std::vector<uint32_t> r;
    ASSERT_TRUE(c.run(r));
    EXPECT_EQ(r, (std::vector<uint32_t>{127, 255, 50, 0}));
    c.opacityB = 7.0f; // clamped to 1
    ASSERT_TRUE(c.run(r));
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 255, 0, 0}));
}

// With both inputs as floods a colour output is accepted. Outside B the result is A's colour, and
// inside it is that colour times 1 minus B's opacity.
TEST(SoftwareFiltersTest, srcOutOfTwoFloodsFillsTheOverlapAndCopiesAsColourAround)
{
    Composite c;
    c.op = svg::FilterSrcOut;
    c.filter = c.out = c.aRegion = {0, 0, 6, 1};
    c.bRegion = {2, 0, 4, 1};
    // The green of 0.5 becomes 128, and the blue of 2.0 is limited to 255.
    c.aColor = {1.0f, 0.5f, 2.0f};
    std::vector<uint32_t> r;
    ASSERT_TRUE(c.run(r));
    const uint32_t around = argb(255, 255, 128, 255);
    EXPECT_EQ(r, (std::vector<uint32_t>{around, around, 0, 0, around, around}));

    c.opacityB = 0.5f;
    ASSERT_TRUE(c.run(r));
    // Half of the surrounding colour, alpha included, so the pixel stays premultiplied: 255
    // becomes 128 and 128 becomes 64.
    EXPECT_EQ(r[2], argb(128, 128, 64, 128));
    c.outType = svg::FilterSurfaceA8;
    ASSERT_TRUE(c.run(r));
    // As a coverage only the alpha remains: 255 around the overlap and 128 inside it.
    EXPECT_EQ(r, (std::vector<uint32_t>{255, 255, 128, 128, 255, 255}));
}

TEST(SoftwareFiltersTest, srcOutOfAFloodOverBGivesACoverage)
{
    Composite c;
    c.op = svg::FilterSrcOut;
    c.outType = svg::FilterSurfaceA8;
    c.b = {argb(255, 0, 0, 0), 0, argb(51, 1, 1, 1), argb(255, 0, 0, 0)};
    std::vector<uint32_t> r;
    ASSERT_TRUE(c.run(r));
    // The output is 255 minus B's alpha: 255 gives 0, 0 gives 255 and 51 gives 204.
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 255, 204, 0}));
}

TEST(SoftwareFiltersTest, srcOutWithoutBScalesAOrClearsIt)
{
    Composite c;
    c.op = svg::FilterSrcOut;
    c.a = std::vector<uint32_t>(4, argb(255, 200, 100, 0));
    std::vector<uint32_t> r;
    ASSERT_TRUE(c.run(r));
    EXPECT_EQ(r, std::vector<uint32_t>(4, 0u)); // an opaque flood B covers all of A
    // At opacity 0 the flood B removes nothing, and A comes back byte for byte.
    c.opacityB = 0.0f;
    ASSERT_TRUE(c.run(r));
    EXPECT_EQ(r, std::vector<uint32_t>(4, argb(255, 200, 100, 0)));
}

// ---- colour matrix ----

TEST(SoftwareFiltersTest, colourMatrixAppliesTheColourRowsAndKeepsAlpha)
{
    // The row of nines must have no effect, because alpha is carried over from the input.
    const float swapRB[4][5] = {{0, 0, 1, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 0, 0, 0}, {9, 9, 9, 9, 9}};
    // The fours column holds 5 as a weight for alpha in the colour rows. The expected results
    // leave it out; with it the red would hit its limit in each case.
    const float offset[4][5] = {{1, 0, 0, 5, 0.5f}, {0, 0.5f, 0, 5, 0}, {0, 0, 0, 5, -1}, {0, 0, 0, 1, 0}};
    struct Case {
        const char* what;
        int type;
        const float (*m)[5];
        uint32_t in, out;
    } cases[] = {
        {"swap on ARGB", svg::FilterSurfaceARGB, swapRB, argb(128, 100, 50, 10), argb(128, 10, 50, 100)},
        {"offsets on RGB are in 0..255", svg::FilterSurfaceRGB, offset, argb(255, 100, 50, 10), argb(255, 228, 25, 0)},
        {"offsets on ARGB scale with alpha", svg::FilterSurfaceARGB, offset, argb(128, 10, 50, 10),
         argb(128, 74, 25, 0)},
        {"results stay within alpha", svg::FilterSurfaceARGB, offset, argb(100, 90, 0, 0), argb(100, 100, 0, 0)},
    };
    for (const Case& c : cases) {
        // The pixel sits between two zero words, and the source origin of -1 makes column 0 the
        // second word. A wrong origin would read a zero and miss the expected result.
        uint32_t src[3] = {0, c.in, 0};
        uint32_t dst = 0;
        svg::filterColorMatrix(c.type, -1, 0, reinterpret_cast<const uint8_t*>(src), 12, Region{0, 0, 1, 1}, c.m,
                               reinterpret_cast<uint8_t*>(&dst), 4);
        EXPECT_EQ(dst, c.out) << c.what << std::hex << " got " << dst;
    }
}

TEST(SoftwareFiltersTest, colourMatrixLeavesA8Untouched)
{
    // Each row would add full intensity, so a matrix applied to A8 would change the nines in dst.
    // They must stay, which also rules out a plain copy of src.
    const float m[4][5] = {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}};
    uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {9, 9, 9, 9};
    svg::filterColorMatrix(svg::FilterSurfaceA8, 0, 0, src, 4, Region{0, 0, 4, 1}, m, dst, 4);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), std::vector<uint8_t>(4, 9));
}

} // namespace
