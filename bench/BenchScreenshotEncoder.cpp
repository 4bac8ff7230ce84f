// PNG encoding of a 1080p frame through svg::encodeScreenshot beside libpng's own simplified
// writer at its defaults (png_image_write_to_memory), the call one would otherwise make. Our
// run reports "x_libpng": how many times faster (above 1 is faster), and the size ratio.
#include "device/svglib/paint/ScreenshotEncoder.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

const int kWidth = 1920, kHeight = 1080;

// A frame that compresses like rendered content: gradients with flat areas and some noise.
const std::vector<uint32_t>& frame()
{
    static std::vector<uint32_t> px = [] {
        std::vector<uint32_t> v(size_t(kWidth) * kHeight);
        uint32_t seed = 1;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1103515245 + 12345;
                uint32_t n = (seed >> 16) & 3;
                uint32_t r = (x * 255 / kWidth) & 0xff, g = (y * 255 / kHeight) & 0xff, b = ((x / 64 + y / 64) & 1) ? 200 : 40;
                v[size_t(y) * kWidth + x] = 0xff000000u | ((r + n) << 16) | (g << 8) | b;
            }
        return v;
    }();
    return px;
}

double g_libpngNs = 0;
size_t g_libpngBytes = 0;

struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ns() const { return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(); }
};

void LibpngSimplified(benchmark::State& state)
{
    std::vector<uint8_t> out;
    Timer t;
    for (auto _ : state) {
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        img.width = kWidth;
        img.height = kHeight;
        img.format = PNG_FORMAT_BGRA;  // the same native words
        png_alloc_size_t size = 0;
        png_image_write_get_memory_size(img, size, 0, frame().data(), 0, nullptr);
        out.resize(size);
        if (!png_image_write_to_memory(&img, out.data(), &size, 0, frame().data(), 0, nullptr))
            state.SkipWithError("libpng failed");
        g_libpngBytes = size;
    }
    g_libpngNs = t.ns() / double(state.iterations());
}

void QovScreenshotPng(benchmark::State& state)
{
    svg::ScreenshotFormat f;
    f.width = kWidth;
    f.height = kHeight;
    std::unique_ptr<unsigned char[]> out;
    unsigned long n = 0;
    std::string error;
    Timer t;
    for (auto _ : state)
        if (!svg::encodeScreenshot(f, frame().data(), kWidth * 4, out, n, error))
            state.SkipWithError(error.c_str());
    double ns = t.ns() / double(state.iterations());
    if (g_libpngNs > 0) {
        state.counters["x_libpng"] = g_libpngNs / ns;
        state.counters["size_vs_libpng"] = double(n) / double(g_libpngBytes);
    }
}

}  // namespace

BENCHMARK(LibpngSimplified)->Unit(benchmark::kMillisecond);
BENCHMARK(QovScreenshotPng)->Unit(benchmark::kMillisecond);
