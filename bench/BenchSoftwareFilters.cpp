// Gaussian blur of a 1080p premultiplied ARGB32 surface through svg::filterGaussian beside a
// plain direct separable convolution (float weights, 3.5 sigma radius), the code one would
// otherwise write. Our runs report "x_direct": how many times faster (above 1 is faster).
#include "device/svglib/paint/SoftwareFilters.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace {

const int kWidth = 1920, kHeight = 1080;

const std::vector<uint32_t>& surface()
{
    static std::vector<uint32_t> px = [] {
        std::vector<uint32_t> v(size_t(kWidth) * kHeight);
        std::mt19937 rng(7);
        for (uint32_t& p : v) {
            uint32_t a = rng() & 0xff, r = (rng() & 0xff) * a / 255, g = (rng() & 0xff) * a / 255,
                     b = (rng() & 0xff) * a / 255;
            p = (a << 24) | (r << 16) | (g << 8) | b;
        }
        return v;
    }();
    return px;
}

std::map<int64_t, double> g_directNs;  // by sigma x 10; the direct runs go first

struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ns() const { return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(); }
};

void directBlur(const uint8_t* src, int w, int h, float sigma, std::vector<float>& tmp, std::vector<uint8_t>& out)
{
    const int r = int(std::ceil(3.5f * sigma));
    std::vector<float> k(2 * r + 1);
    float sum = 0;
    for (int d = -r; d <= r; ++d)
        sum += k[d + r] = std::exp(-d * d / (2 * sigma * sigma));
    for (float& v : k)
        v /= sum;
    const int ow = w + 2 * r, oh = h + 2 * r;
    tmp.assign(size_t(ow) * h * 4, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < ow; ++x)
            for (int c = 0; c < 4; ++c) {
                float s = 0;
                for (int d = -r; d <= r; ++d) {
                    int sx = x - r - d;
                    if (sx >= 0 && sx < w)
                        s += k[d + r] * src[(size_t(y) * w + sx) * 4 + c];
                }
                tmp[(size_t(y) * ow + x) * 4 + c] = s;
            }
    out.assign(size_t(ow) * oh * 4, 0);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow * 4; ++x) {
            float s = 0;
            for (int d = -r; d <= r; ++d) {
                int sy = y - r - d;
                if (sy >= 0 && sy < h)
                    s += k[d + r] * tmp[size_t(sy) * ow * 4 + x];
            }
            out[size_t(y) * ow * 4 + x] = uint8_t(std::lround(std::min(s, 255.0f)));
        }
}

void DirectBlur(benchmark::State& state)
{
    const float sigma = state.range(0) / 10.0f;
    std::vector<float> tmp;
    std::vector<uint8_t> out;
    Timer t;
    for (auto _ : state) {
        directBlur(reinterpret_cast<const uint8_t*>(surface().data()), kWidth, kHeight, sigma, tmp, out);
        benchmark::DoNotOptimize(out.data());
    }
    g_directNs[state.range(0)] = t.ns() / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
}

void QovBlur(benchmark::State& state)
{
    const float sigma = state.range(0) / 10.0f;
    const svg::Region in{0, 0, kWidth, kHeight};
    svg::Region out;
    svg::filterGaussianCalcROI(in, sigma, sigma, out, false);
    std::vector<uint8_t> dst(size_t(out.width()) * out.height() * 4);
    Timer t;
    for (auto _ : state) {
        svg::filterGaussian(4, 0, 0, reinterpret_cast<const uint8_t*>(surface().data()), kWidth * 4, in, sigma, sigma,
                            out, false, dst.data(), size_t(out.width()) * 4);
        benchmark::DoNotOptimize(dst.data());
    }
    double ns = t.ns() / double(state.iterations());
    if (g_directNs.count(state.range(0)))
        state.counters["x_direct"] = g_directNs[state.range(0)] / ns;
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
}

}  // namespace

// sigma 1.4 (9 taps), 4 and 12 (three boxes), given as sigma x 10.
BENCHMARK(DirectBlur)->Arg(14)->Arg(40)->Arg(120)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(QovBlur)->Arg(14)->Arg(40)->Arg(120)->Unit(benchmark::kMillisecond);
