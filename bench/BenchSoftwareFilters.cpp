// Gaussian blur of a 1080p premultiplied ARGB32 surface through svg::filterGaussian beside a
// plain direct separable convolution (float weights, 3.5 sigma radius), the code one would
// otherwise write. Our runs report "x_direct": how many times faster (above 1 is faster).
// The blur rows through the kernels' front ends (ARGB32 at sigma 1, 2, 10, 40, an A8 shadow at
// sigma 10, ms per blur) stand beside pixman's separable PIXMAN_FILTER_CONVOLUTION (x_pixman)
// and libyuv's one-box ARGBBlur against our single-box plan (x_libyuv). The same ARGB32 blurs on
// the SSE2 pieces (AVX2 masked off) and half-float ARGB64 blurs at sigma 1, 2, 10 (AVX2 and
// F16C) stand beside pixman's separable convolution of the same frame: 8-bit for the SSE2 rows,
// its float format (PIXMAN_rgba_float, what a float raster on pixman would blur) for ARGB64.
#include "device/svglib/kernels/Blur.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/kernels/HalfFloat.h"
#include "device/svglib/paint/SoftwareFilters.h"

#include <benchmark/benchmark.h>
#include <librsvg/rsvg.h>
#include <libyuv.h>
#include <pixman.h>

#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const int kWidth = 1920, kHeight = 1080;

// The player probes the processor when its engine starts; the bench must too, or every front end
// runs its baseline pieces.
struct Probe {
    Probe()
    {
        bool sse2 = false;
        get_cpu_features(&sse2, &gs_bHasSSE3, &gs_bHasSSSE3, &gs_bHasSSE4_1, &gs_bHasSSE4_2, &gs_bHasAVX, &gs_bHasAVX2,
                         &gs_bHasF16C);
    }
} g_probe;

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

std::map<int64_t, double> g_rsvgNs;  // by sigma x 10: the blurred document less the plain one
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

// ---- the front ends beside pixman and libyuv ----

std::map<int64_t, double> g_pixmanNs, g_libyuvNs, g_pixmanFloatNs; // by sigma x 10; the peer runs go first

// The frame as premultiplied half floats (ARGB64: blue, green, red, alpha halves), and as floats.
const std::vector<float>& floatSurface()
{
    static std::vector<float> f = [] {
        std::vector<float> v(size_t(kWidth) * kHeight * 4);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(surface().data());
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = b[i] / 255.0f;
        return v;
    }();
    return f;
}

const std::vector<uint16_t>& halfSurface()
{
    static std::vector<uint16_t> h = [] {
        std::vector<uint16_t> v(floatSurface().size());
        if (gs_bHasAVX2 && gs_bHasF16C)
            fp32_to_fp16_AVX2(floatSurface().data(), v.data(), v.size());
        return v;
    }();
    return h;
}

const std::vector<uint8_t>& shadow()
{
    static std::vector<uint8_t> a = [] {
        std::vector<uint8_t> v(size_t(kWidth) * kHeight, 0);
        for (int y = kHeight / 8; y < kHeight * 7 / 8; ++y)
            for (int x = kWidth / 8; x < kWidth * 7 / 8; ++x)
                v[size_t(y) * kWidth + x] = 200;
        return v;
    }();
    return a;
}

double frontEndBlur(benchmark::State& state, unsigned bpp, bool keepOpaque)
{
    const float sigma = state.range(0) / 10.0f;
    const svg::Region in{0, 0, kWidth, kHeight};
    svg::Region out;
    svg::filterGaussianCalcROI(in, sigma, sigma, out, keepOpaque);
    std::vector<uint8_t> dst(size_t(out.width()) * out.height() * bpp);
    const uint8_t* src = bpp == 8   ? reinterpret_cast<const uint8_t*>(halfSurface().data())
                         : bpp == 4 ? reinterpret_cast<const uint8_t*>(surface().data())
                                    : shadow().data();
    Timer t;
    for (auto _ : state) {
        if (!svg::filterGaussian(bpp, 0, 0, src, size_t(kWidth) * bpp, in, sigma, sigma, out, keepOpaque, dst.data(),
                                 size_t(out.width()) * bpp))
            state.SkipWithError("no scratch");
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * bpp);
    const double ns = t.ns() / double(state.iterations());
    // The output grows with the deviation (about 3 boxes a side); the cost per output pixel is
    // what stays flat when the box pieces do not depend on the box size.
    state.counters["out_Mpx"] = double(out.width()) * out.height() / 1e6;
    state.counters["ns_per_out_px"] = ns / (double(out.width()) * out.height());
    return ns;
}

// Two convolution passes of a sampled Gaussian (3 sigma each side, sigma = range(0) / 10), as
// pixman filters them, over images of `format` (`bytes` a pixel) from `src` (kWidth × kHeight);
// ns per blur.
double pixmanBlurNs(benchmark::State& state, pixman_format_code_t format, int bytes, const void* src)
{
    const float sigma = state.range(0) / 10.0f;
    const int r = int(std::ceil(3.0f * sigma));
    std::vector<pixman_fixed_t> h(2 + 2 * r + 1), v(2 + 2 * r + 1);
    h[0] = pixman_int_to_fixed(2 * r + 1), h[1] = pixman_int_to_fixed(1);
    v[0] = pixman_int_to_fixed(1), v[1] = pixman_int_to_fixed(2 * r + 1);
    double sum = 0;
    for (int d = -r; d <= r; ++d)
        sum += std::exp(-d * d / (2.0 * sigma * sigma));
    for (int d = -r; d <= r; ++d)
        h[2 + d + r] = v[2 + d + r] = pixman_double_to_fixed(std::exp(-d * d / (2.0 * sigma * sigma)) / sum);
    const int ow = kWidth + 2 * r, oh = kHeight + 2 * r;
    // uint32_t words: pixman's bits are 32-bit words whatever the format.
    std::vector<uint32_t> mid(size_t(ow) * oh * bytes / 4), out(size_t(ow) * oh * bytes / 4);
    pixman_image_t* in = pixman_image_create_bits(format, kWidth, kHeight,
                                                  static_cast<uint32_t*>(const_cast<void*>(src)), kWidth * bytes);
    pixman_image_t* m = pixman_image_create_bits(format, ow, oh, mid.data(), ow * bytes);
    pixman_image_t* d = pixman_image_create_bits(format, ow, oh, out.data(), ow * bytes);
    pixman_image_set_filter(in, PIXMAN_FILTER_CONVOLUTION, h.data(), int(h.size()));
    pixman_image_set_filter(m, PIXMAN_FILTER_CONVOLUTION, v.data(), int(v.size()));
    Timer t;
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, in, nullptr, m, 0, 0, 0, 0, r, r, kWidth, kHeight);
        pixman_image_composite32(PIXMAN_OP_SRC, m, nullptr, d, 0, 0, 0, 0, 0, 0, ow, oh);
        benchmark::DoNotOptimize(out.data());
    }
    const double ns = t.ns() / double(state.iterations());
    pixman_image_unref(in);
    pixman_image_unref(m);
    pixman_image_unref(d);
    return ns;
}

void PixmanBlur(benchmark::State& state)
{
    g_pixmanNs[state.range(0)] = pixmanBlurNs(state, PIXMAN_a8r8g8b8, 4, surface().data());
}

// The same two passes on pixman's float format (16 bytes a pixel).
void PixmanFloatBlur(benchmark::State& state)
{
    g_pixmanFloatNs[state.range(0)] = pixmanBlurNs(state, PIXMAN_rgba_float, 16, floatSurface().data());
}

// libyuv's box blur of the radius our single-box plan uses.
void LibyuvBlur(benchmark::State& state)
{
    const float sigma = state.range(0) / 10.0f;
    Lobe lobe;
    computeLobes(sigma, true, &lobe);
    const int radius = lobe.e[0];
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    std::vector<int32_t> cumsum(size_t(kWidth) * 4 * (kHeight + 1) + 16);
    Timer t;
    for (auto _ : state) {
        libyuv::ARGBBlur(reinterpret_cast<const uint8_t*>(surface().data()), kWidth * 4, out.data(), kWidth * 4,
                         cumsum.data(), kWidth * 4, kWidth, kHeight, radius);
        benchmark::DoNotOptimize(out.data());
    }
    g_libyuvNs[state.range(0)] = t.ns() / double(state.iterations());
}

// librsvg in process: a full-frame gradient document rendered with and without a blur of the
// frame's size (sRGB, so it blurs the bytes as we do); the difference is its blur.
double rsvgRenderNs(const std::string& svg, benchmark::State& state, int rounds)
{
    GError* err = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
    if (!h) {
        state.SkipWithError(err ? err->message : "librsvg refused the document");
        if (err)
            g_error_free(err);
        return 0;
    }
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    const RsvgRectangle viewport{0, 0, double(kWidth), double(kHeight)};
    Timer t;
    for (int i = 0; i < rounds; ++i) {
        cairo_t* cr = cairo_create(surf);
        rsvg_handle_render_document(h, cr, &viewport, nullptr);
        cairo_destroy(cr);
        cairo_surface_flush(surf);
    }
    const double ns = t.ns() / rounds;
    cairo_surface_destroy(surf);
    g_object_unref(h);
    return ns;
}

std::string rsvgDocument(float sigma)
{
    const std::string filter = sigma > 0 ? " filter=\"url(#b)\"" : "";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1920\" height=\"1080\">"
           "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#f00\" stop-opacity=\"0.3\"/>"
           "<stop offset=\"1\" stop-color=\"#08f\"/></linearGradient>"
           "<filter id=\"b\" filterUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"1920\" height=\"1080\" "
           "color-interpolation-filters=\"sRGB\"><feGaussianBlur stdDeviation=\"" +
           std::to_string(sigma) +
           "\"/></filter></defs>"
           "<rect width=\"1920\" height=\"1080\" fill=\"url(#g)\"" +
           filter + "/></svg>";
}

void LibrsvgBlur(benchmark::State& state)
{
    const float sigma = state.range(0) / 10.0f;
    const std::string plain = rsvgDocument(0), blurred = rsvgDocument(sigma);
    double total = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const double b = rsvgRenderNs(blurred, state, 1);
        state.PauseTiming();
        total += b - rsvgRenderNs(plain, state, 1);
        state.ResumeTiming();
        ++n;
    }
    if (n)
        g_rsvgNs[state.range(0)] = total / double(n);
}

void FrontEndBlurARGB32(benchmark::State& state)
{
    const double ns = frontEndBlur(state, 4, false);
    if (g_pixmanNs.count(state.range(0)))
        state.counters["x_pixman"] = g_pixmanNs[state.range(0)] / ns;
    if (g_rsvgNs.count(state.range(0)))
        state.counters["x_librsvg"] = g_rsvgNs[state.range(0)] / ns;
}

void FrontEndSingleBoxARGB32(benchmark::State& state)
{
    const double ns = frontEndBlur(state, 4, true);
    if (g_libyuvNs.count(state.range(0)))
        state.counters["x_libyuv"] = g_libyuvNs[state.range(0)] / ns;
}

void FrontEndBlurA8(benchmark::State& state)
{
    frontEndBlur(state, 1, false);
}

// The SSE2 pieces: the probe's AVX2 flag masked off for the run.
void FrontEndBlurARGB32_SSE2(benchmark::State& state)
{
    const bool avx2 = gs_bHasAVX2;
    gs_bHasAVX2 = false;
    const double ns = frontEndBlur(state, 4, false);
    gs_bHasAVX2 = avx2;
    if (g_pixmanNs.count(state.range(0)))
        state.counters["x_pixman"] = g_pixmanNs[state.range(0)] / ns;
}

void FrontEndBlurARGB64(benchmark::State& state)
{
    if (!(gs_bHasAVX2 && gs_bHasF16C)) {
        state.SkipWithError("needs AVX2 and F16C");
        return;
    }
    const double ns = frontEndBlur(state, 8, false);
    if (g_pixmanFloatNs.count(state.range(0)))
        state.counters["x_pixman_float"] = g_pixmanFloatNs[state.range(0)] / ns;
}

}  // namespace

// sigma 1.4 (9 taps), 4 and 12 (three boxes), given as sigma x 10.
BENCHMARK(DirectBlur)->Arg(14)->Arg(40)->Arg(120)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(QovBlur)->Arg(14)->Arg(40)->Arg(120)->Unit(benchmark::kMillisecond);

// Peers first (their times feed our rows' ratios); sigma x 10.
BENCHMARK(PixmanBlur)->Arg(10)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(PixmanFloatBlur)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(LibyuvBlur)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(LibrsvgBlur)->Arg(20)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FrontEndBlurARGB32)->Arg(10)->Arg(20)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(FrontEndSingleBoxARGB32)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(FrontEndBlurA8)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(FrontEndBlurARGB32_SSE2)->Arg(10)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(FrontEndBlurARGB64)->Arg(10)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);
