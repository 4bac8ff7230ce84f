// The pixel kernels on 1080p and 4K frames, body by body, beside what a user would otherwise
// call: pixman for compositing, fills and copies, memcpy, libyuv for premultiply, swaps, colour
// matrices, YUV conversion and flips, libswscale for YUV and packed RGB conversion, Imath's half
// for half floats, an lcms2 transform for linear half floats to sRGB, memmem for the start-code
// search. Each of our rows reports Mpx_s (million pixels a second; GB_s for the search) and
// x_<peer>: how many times faster than that peer on the same frame (above 1 is faster). Tone
// mapping and the HDR output conversions report x_budget against 498 Mpx/s, a 4K frame 60 times
// a second on one core. Bodies of a level this processor lacks are skipped.
#include "device/svglib/kernels/ColorMatrix.h"
#include "device/svglib/kernels/Compositing.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/kernels/FillCopy.h"
#include "device/svglib/kernels/HalfFloat.h"
#include "device/svglib/kernels/Premultiply.h"
#include "device/svglib/kernels/ReadBack.h"
#include "device/svglib/kernels/StartCode.h"
#include "device/svglib/kernels/ToneMapping.h"
#include "device/svglib/kernels/VideoConversion.h"

#include <benchmark/benchmark.h>

#include <Imath/half.h>
#include <lcms2.h>
#include <libyuv.h>
#include <pixman.h>
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// ---- frames ----

struct Block {
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> p;
    size_t bytes = 0;
    uint8_t* get() const { return p.get(); }
};

Block block(size_t bytes, uint32_t seed, uint8_t mask = 0xFF)
{
    Block b;
    b.bytes = (bytes + 63) / 64 * 64 + 64;
    b.p.reset(static_cast<uint8_t*>(std::aligned_alloc(64, b.bytes)));
    std::mt19937 rng(seed);
    for (size_t i = 0; i < b.bytes; ++i)
        b.p.get()[i] = static_cast<uint8_t>(rng()) & mask;
    return b;
}

// Premultiplied ARGB32 pixels (colour at most alpha).
void premultiplied(Block& b)
{
    for (size_t i = 0; i + 3 < b.bytes; i += 4) {
        uint8_t* p = b.get() + i;
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<uint8_t>(p[c] * p[3] / 255);
    }
}

// Half floats between 0 and 4 (a linear HDR frame), alpha 1.
void linearHalves(Block& b)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(0.0f, 4.0f);
    auto* h = reinterpret_cast<uint16_t*>(b.get());
    for (size_t i = 0; i < b.bytes / 2; ++i)
        h[i] = i % 4 == 3 ? uint16_t(0x3C00) : Imath::half(d(rng)).bits();
}

// Every plane of one frame size: rows padded to 128 bytes where the kernels work in blocks.
struct Frame {
    int w, h;
    size_t s1, s4, s8; // strides of A8, 32-bit and 64-bit rows
    Block x, y, d, a8, a8d, half, halfD, luma, cu, cv, luma10, cu10, cv10, rgb24, floats, halvesArr;

    Frame(int w_, int h_) : w(w_), h(h_)
    {
        s1 = (size_t(w) + 127) / 128 * 128;
        s4 = (size_t(w) * 4 + 127) / 128 * 128;
        s8 = (size_t(w) * 8 + 127) / 128 * 128;
        x = block(s4 * h, 1);
        premultiplied(x);
        y = block(s4 * h, 2);
        premultiplied(y);
        d = block(s4 * h, 3);
        a8 = block(s1 * h, 4);
        a8d = block(s1 * h, 5);
        half = block(s8 * h, 6);
        linearHalves(half);
        halfD = block(s8 * h, 7);
        luma = block(s1 * h, 8);
        cu = block(s1 / 2 * (h / 2 + 1), 9);
        cv = block(s1 / 2 * (h / 2 + 1), 10);
        luma10 = block(2 * s1 * h, 11);
        cu10 = block(s1 * (h / 2 + 1), 12);
        cv10 = block(s1 * (h / 2 + 1), 13);
        for (Block* b : {&luma10, &cu10, &cv10})
            for (size_t i = 1; i < b->bytes; i += 2)
                b->get()[i] &= 0x03; // 10-bit samples
        rgb24 = block(size_t(w) * 3 * h + 64, 14);
        floats = block(size_t(w) * h * 16, 15);
        auto* f = reinterpret_cast<float*>(floats.get());
        for (size_t i = 0; i < size_t(w) * h * 4; ++i)
            f[i] = float(i % 4096) / 1024.0f;
        halvesArr = block(size_t(w) * h * 8, 16);
    }
    size_t pixels() const { return size_t(w) * h; }
};

Frame& frame(int size)
{
    static std::map<int, std::unique_ptr<Frame>> frames;
    auto& f = frames[size];
    if (!f)
        f = size == 0 ? std::make_unique<Frame>(1920, 1080) : std::make_unique<Frame>(3840, 2160);
    return *f;
}

const char* sizeName(int size)
{
    return size == 0 ? "1080p" : "4K";
}

// ---- what this processor runs ----

enum class Need { SSE2, SSSE3, AVX, AVX2, Half };

bool have(Need n)
{
    switch (n) {
    case Need::SSSE3:
        return gs_bHasSSSE3;
    case Need::AVX:
        return gs_bHasAVX;
    case Need::AVX2:
        return gs_bHasAVX2;
    case Need::Half:
        return gs_bHasAVX2 && gs_bHasF16C;
    default:
        return true;
    }
}

struct Probe {
    Probe()
    {
        bool sse2 = false;
        get_cpu_features(&sse2, &gs_bHasSSE3, &gs_bHasSSSE3, &gs_bHasSSE4_1, &gs_bHasSSE4_2, &gs_bHasAVX, &gs_bHasAVX2,
                         &gs_bHasF16C);
    }
};

// ---- registration: every peer row runs before the rows of ours that compare with it ----

using Run = std::function<void(Frame&)>;

std::map<std::string, double> g_peerNs; // by operation/peer/size

// The time of one run; prepare (set-up that the run consumes, such as refilling a frame an
// in-place kernel overwrote) runs before each and is not counted.
double nsPerFrame(benchmark::State& state, Frame& f, const Run& run, const Run& prepare = nullptr)
{
    if (prepare)
        prepare(f);
    run(f); // warm the frame
    double total = 0;
    for (auto _ : state) {
        if (prepare) {
            state.PauseTiming();
            prepare(f);
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        run(f);
        benchmark::ClobberMemory();
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    return total / double(state.iterations());
}

void peer(const std::string& op, const std::string& name, Run run)
{
    for (int size : {0, 1}) {
        const std::string key = op + "/" + name + "/" + sizeName(size);
        benchmark::RegisterBenchmark(("peer/" + key).c_str(),
                                     [=](benchmark::State& state) {
                                         Frame& f = frame(size);
                                         const double ns = nsPerFrame(state, f, run);
                                         g_peerNs[key] = ns;
                                         state.counters["Mpx_s"] = double(f.pixels()) * 1e3 / ns;
                                     })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
    }
}

// budget: also report x_budget against 498 Mpx/s; prepare: untimed set-up before each run.
void ours(const std::string& op, const std::string& body, Need need, std::vector<std::string> peers, Run run,
          bool budget = false, Run prepare = nullptr)
{
    for (int size : {0, 1}) {
        benchmark::RegisterBenchmark((op + "/" + body + "/" + sizeName(size)).c_str(),
                                     [=](benchmark::State& state) {
                                         if (!have(need)) {
                                             state.SkipWithError("this processor lacks the body's level");
                                             return;
                                         }
                                         Frame& f = frame(size);
                                         const double ns = nsPerFrame(state, f, run, prepare);
                                         state.counters["Mpx_s"] = double(f.pixels()) * 1e3 / ns;
                                         for (const std::string& p : peers) {
                                             auto it = g_peerNs.find(op + "/" + p + "/" + sizeName(size));
                                             if (it != g_peerNs.end())
                                                 state.counters["x_" + p] = it->second / ns;
                                         }
                                         if (budget)
                                             state.counters["x_budget"] = double(f.pixels()) * 1e3 / ns / 498.0;
                                     })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
    }
}

// ---- peers' set-up ----

pixman_image_t* image(pixman_format_code_t format, Frame& f, uint8_t* bits, size_t stride)
{
    return pixman_image_create_bits(format, f.w, f.h, reinterpret_cast<uint32_t*>(bits), int(stride));
}

void pixmanComposite(Frame& f, pixman_op_t op, pixman_format_code_t srcFormat, uint8_t* src, size_t ss,
                     pixman_format_code_t maskFormat, uint8_t* mask, size_t ms, pixman_format_code_t dstFormat,
                     uint8_t* dst, size_t ds)
{
    pixman_image_t* s = image(srcFormat, f, src, ss);
    pixman_image_t* m = mask ? image(maskFormat, f, mask, ms) : nullptr;
    pixman_image_t* d = image(dstFormat, f, dst, ds);
    pixman_image_composite32(op, s, m, d, 0, 0, 0, 0, 0, 0, f.w, f.h);
    pixman_image_unref(s);
    if (m)
        pixman_image_unref(m);
    pixman_image_unref(d);
}

void swscale(Frame& f, AVPixelFormat from, const uint8_t* const planes[3], const int strides[3])
{
    static std::map<std::pair<int, int>, SwsContext*> contexts;
    SwsContext*& c = contexts[{from, f.w}];
    if (!c)
        c = sws_getContext(f.w, f.h, from, f.w, f.h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    uint8_t* dst[1] = {f.d.get()};
    const int ds[1] = {int(f.s4)};
    sws_scale(c, planes, strides, 0, f.h, dst, ds);
}

cmsHTRANSFORM linearToSRGB()
{
    static cmsHTRANSFORM t = [] {
        cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
        cmsToneCurve* curves[3] = {linear, linear, linear};
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6504);
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsHPROFILE in = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsHPROFILE out = cmsCreate_sRGBProfile();
        cmsHTRANSFORM x = cmsCreateTransform(in, TYPE_RGBA_HALF_FLT, out, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
        cmsCloseProfile(in);
        cmsCloseProfile(out);
        cmsFreeToneCurve(linear);
        return x;
    }();
    return t;
}

const float kMatrix[12] = {0.393f, 0.769f, 0.189f, 0.0f, 0.349f, 0.686f, 0.168f, 0.0f, 0.272f, 0.534f, 0.131f, 0.0f};
// The same sepia matrix in libyuv's form (64ths; rows B, G, R, A of the output).
const int8_t kYuvMatrix[16] = {17, 34, 8, 0, 22, 44, 11, 0, 24, 49, 12, 0, 0, 0, 0, 64};

// ---- the rows ----

void compositing()
{
    peer("in_ARGB32_A8", "pixman", [](Frame& f) {
        pixmanComposite(f, PIXMAN_OP_SRC, PIXMAN_a8r8g8b8, f.x.get(), f.s4, PIXMAN_a8, f.a8.get(), f.s1,
                        PIXMAN_a8r8g8b8, f.d.get(), f.s4);
    });
    auto inA8 = [](auto fn) {
        return [fn](Frame& f) {
            fn(f.w, f.h, reinterpret_cast<const uint32_t*>(f.x.get()), f.s4, f.a8.get(), f.s1,
               reinterpret_cast<uint32_t*>(f.d.get()), f.s4);
        };
    };
    ours("in_ARGB32_A8", "SSE2", Need::SSE2, {"pixman"}, inA8(composite_in_ARGB32_A8_SSE2));
    ours("in_ARGB32_A8", "AVX2", Need::AVX2, {"pixman"}, inA8(composite_in_ARGB32_A8_AVX2));

    // x out y (A8): pixman's OUT_REVERSE of the mask onto a copy of x.
    peer("out_ARGB32_A8", "pixman", [](Frame& f) {
        pixmanComposite(f, PIXMAN_OP_OUT_REVERSE, PIXMAN_a8, f.a8.get(), f.s1, PIXMAN_a8, nullptr, 0, PIXMAN_a8r8g8b8,
                        f.d.get(), f.s4);
    });
    ours("out_ARGB32_A8", "SSE2", Need::SSE2, {"pixman"}, inA8(composite_out_ARGB32_A8_SSE2));
    ours("out_ARGB32_A8", "AVX2", Need::AVX2, {"pixman"}, inA8(composite_out_ARGB32_A8_AVX2));

    peer("in_ARGB32_ARGB32", "pixman", [](Frame& f) {
        pixmanComposite(f, PIXMAN_OP_IN_REVERSE, PIXMAN_a8r8g8b8, f.y.get(), f.s4, PIXMAN_a8, nullptr, 0,
                        PIXMAN_a8r8g8b8, f.d.get(), f.s4);
    });
    peer("out_ARGB32_ARGB32", "pixman", [](Frame& f) {
        pixmanComposite(f, PIXMAN_OP_OUT_REVERSE, PIXMAN_a8r8g8b8, f.y.get(), f.s4, PIXMAN_a8, nullptr, 0,
                        PIXMAN_a8r8g8b8, f.d.get(), f.s4);
    });
    auto xy = [](auto fn) {
        return [fn](Frame& f) {
            fn(f.w, f.h, reinterpret_cast<const uint32_t*>(f.x.get()), f.s4,
               reinterpret_cast<const uint32_t*>(f.y.get()), f.s4, reinterpret_cast<uint32_t*>(f.d.get()), f.s4);
        };
    };
    ours("in_ARGB32_ARGB32", "SSE2", Need::SSE2, {"pixman"}, xy(composite_in_ARGB32_ARGB32_SSE2));
    ours("in_ARGB32_ARGB32", "AVX2", Need::AVX2, {"pixman"}, xy(composite_in_ARGB32_ARGB32_AVX2));
    ours("out_ARGB32_ARGB32", "SSE2", Need::SSE2, {"pixman"}, xy(composite_out_ARGB32_ARGB32_SSE2));
    ours("out_ARGB32_ARGB32", "AVX2", Need::AVX2, {"pixman"}, xy(composite_out_ARGB32_ARGB32_AVX2));
}

void fillsAndCopies()
{
    peer("fill_ARGB32", "pixman", [](Frame& f) {
        pixman_fill(reinterpret_cast<uint32_t*>(f.d.get()), int(f.s4 / 4), 32, 0, 0, f.w, f.h, 0x80402010u);
    });
    auto fill32 = [](auto fn) {
        return [fn](Frame& f) { fn(f.w, f.h, reinterpret_cast<uint32_t*>(f.d.get()), f.s4, 0x80402010u); };
    };
    ours("fill_ARGB32", "SSE2", Need::SSE2, {"pixman"}, fill32(fill_ARGB32_SSE2));
    ours("fill_ARGB32", "AVX2", Need::AVX2, {"pixman"}, fill32(fill_ARGB32_AVX2));
    peer("fill_A8", "pixman", [](Frame& f) {
        pixman_fill(reinterpret_cast<uint32_t*>(f.a8d.get()), int(f.s1 / 4), 8, 0, 0, f.w, f.h, 0x80u);
    });
    auto fill8 = [](auto fn) { return [fn](Frame& f) { fn(f.w, f.h, f.a8d.get(), f.s1, 0x80); }; };
    ours("fill_A8", "SSE2", Need::SSE2, {"pixman"}, fill8(fill_A8_SSE2));
    ours("fill_A8", "AVX2", Need::AVX2, {"pixman"}, fill8(fill_A8_AVX2));
    ours("fill_ARGB64", "AVX2", Need::Half, {}, [](Frame& f) {
        const float bgra[4] = {0.5f, 0.25f, 1.0f, 1.0f};
        fill_ARGB64_AVX2(f.w, f.h, f.halfD.get(), f.s8, bgra);
    });

    peer("copy_2d", "pixman", [](Frame& f) {
        pixman_blt(reinterpret_cast<uint32_t*>(f.x.get()), reinterpret_cast<uint32_t*>(f.d.get()), int(f.s4 / 4),
                   int(f.s4 / 4), 32, 32, 0, 0, 0, 0, f.w, f.h);
    });
    peer("copy_2d", "memcpy", [](Frame& f) {
        for (int r = 0; r < f.h; ++r)
            std::memcpy(f.d.get() + r * f.s4, f.x.get() + r * f.s4, size_t(f.w) * 4);
    });
    auto copy2 = [](auto fn) { return [fn](Frame& f) { fn(size_t(f.w) * 4, f.h, f.x.get(), f.s4, f.d.get(), f.s4); }; };
    ours("copy_2d", "SSE2", Need::SSE2, {"pixman", "memcpy"}, copy2(copy_2d_SSE2));
    ours("copy_2d", "AVX", Need::AVX, {"pixman", "memcpy"}, copy2(copy_2d_AVX));
    peer("copy_1d", "memcpy", [](Frame& f) { std::memcpy(f.d.get(), f.x.get(), f.s4 * f.h); });
    ours("copy_1d", "SSE2", Need::SSE2, {"memcpy"}, [](Frame& f) { copy_1d_SSE2(f.d.get(), f.x.get(), f.s4 * f.h); });
    ours("copy_1d", "AVX", Need::AVX, {"memcpy"}, [](Frame& f) { copy_1d_AVX(f.d.get(), f.x.get(), f.s4 * f.h); });
    peer("speed_copy_x16", "memcpy", [](Frame& f) {
        for (int r = 0; r < f.h; ++r)
            std::memcpy(f.d.get() + r * f.s4, f.x.get() + r * f.s4, size_t(f.w) * 4);
    });
    ours("speed_copy_x16", "SSE2", Need::SSE2, {"memcpy"},
         [](Frame& f) { sse2_speed_copy_2d_x16(f.x.get(), f.s4, f.d.get(), f.s4, (size_t(f.w) * 4 + 15) / 16, f.h); });
}

void premultiplyAndMatrices()
{
    peer("premul_copy_ARGB32", "libyuv",
         [](Frame& f) { libyuv::ARGBAttenuate(f.y.get(), int(f.s4), f.d.get(), int(f.s4), f.w, f.h); });
    auto premulCopy = [](auto fn) { return [fn](Frame& f) { fn(f.d.get(), f.s4, f.y.get(), f.s4, f.w, f.h); }; };
    ours("premul_copy_ARGB32", "SSE2", Need::SSE2, {"libyuv"}, premulCopy(premul_copy_ARGB32_SSE2));
    ours("premul_copy_ARGB32", "SSSE3", Need::SSSE3, {"libyuv"}, premulCopy(premul_copy_ARGB32_SSSE3));
    ours("premul_copy_ARGB32", "AVX2", Need::AVX2, {"libyuv"}, premulCopy(premul_copy_ARGB32_AVX2));
    // In place: libyuv's attenuation, its channel swap, and the two one after the other.
    peer("premul_ARGB32", "libyuv",
         [](Frame& f) { libyuv::ARGBAttenuate(f.d.get(), int(f.s4), f.d.get(), int(f.s4), f.w, f.h); });
    peer("swap_ARGB32", "libyuv",
         [](Frame& f) { libyuv::ARGBToABGR(f.d.get(), int(f.s4), f.d.get(), int(f.s4), f.w, f.h); });
    peer("premul_swap_ARGB32", "libyuv", [](Frame& f) {
        libyuv::ARGBToABGR(f.d.get(), int(f.s4), f.d.get(), int(f.s4), f.w, f.h);
        libyuv::ARGBAttenuate(f.d.get(), int(f.s4), f.d.get(), int(f.s4), f.w, f.h);
    });
    using InPlace = void (*)(uint8_t*, size_t, size_t, size_t);
    struct Family {
        const char* name;
        InPlace sse2, ssse3, avx2;
    };
    for (const Family& fam :
         {Family{"premul_ARGB32", premul_ARGB32_SSE2, premul_ARGB32_SSSE3, premul_ARGB32_AVX2},
          Family{"premul_swap_ARGB32", premul_swap_ARGB32_SSE2, premul_swap_ARGB32_SSSE3, premul_swap_ARGB32_AVX2},
          Family{"swap_ARGB32", swap_ARGB32_SSE2, swap_ARGB32_SSSE3, swap_ARGB32_AVX2}}) {
        auto inPlace = [](InPlace fn) { return [fn](Frame& f) { fn(f.d.get(), f.s4, f.w, f.h); }; };
        ours(fam.name, "SSE2", Need::SSE2, {"libyuv"}, inPlace(fam.sse2));
        ours(fam.name, "SSSE3", Need::SSSE3, {"libyuv"}, inPlace(fam.ssse3));
        ours(fam.name, "AVX2", Need::AVX2, {"libyuv"}, inPlace(fam.avx2));
    }
    ours("premul_ARGB64", "AVX2", Need::Half, {},
         [](Frame& f) { premul_copy_ARGB64_AVX2(f.halfD.get(), f.s8, f.half.get(), f.s8, f.w, f.h); });

    peer("color_matrix_ARGB32", "libyuv",
         [](Frame& f) { libyuv::ARGBColorMatrix(f.x.get(), int(f.s4), f.d.get(), int(f.s4), kYuvMatrix, f.w, f.h); });
    auto matrix = [](auto fn) {
        return [fn](Frame& f) {
            fn(f.w, f.h, reinterpret_cast<const uint32_t*>(f.x.get()), f.s4, reinterpret_cast<uint32_t*>(f.d.get()),
               f.s4, kMatrix);
        };
    };
    ours("color_matrix_ARGB32", "SSE2", Need::SSE2, {"libyuv"}, matrix(color_matrix_ARGB32_SSE2));
    ours("color_matrix_ARGB32", "AVX2", Need::AVX2, {"libyuv"}, matrix(color_matrix_ARGB32_AVX2));
    ours("color_matrix_ABGR64", "AVX2", Need::Half, {},
         [](Frame& f) { color_matrix_ABGR64_AVX2(f.w, f.h, f.half.get(), f.s8, f.halfD.get(), f.s8, kMatrix); });
}

void video()
{
    peer("yuv420P_to_ARGB32", "libyuv", [](Frame& f) {
        libyuv::I420ToARGB(f.luma.get(), int(f.s1), f.cu.get(), int(f.s1 / 2), f.cv.get(), int(f.s1 / 2), f.d.get(),
                           int(f.s4), f.w, f.h);
    });
    peer("yuv420P_to_ARGB32", "swscale", [](Frame& f) {
        const uint8_t* planes[3] = {f.luma.get(), f.cu.get(), f.cv.get()};
        const int strides[3] = {int(f.s1), int(f.s1 / 2), int(f.s1 / 2)};
        swscale(f, AV_PIX_FMT_YUV420P, planes, strides);
    });
    ours("yuv420P_to_ARGB32", "x16_SSE2", Need::SSE2, {"libyuv", "swscale"}, [](Frame& f) {
        yuv420P_to_ARGB32_x16_SSE2(f.luma.get(), f.s1, f.cu.get(), f.s1 / 2, f.cv.get(), f.s1 / 2, f.d.get(), f.s4,
                                   (size_t(f.w) + 15) / 16, f.h);
    });
    ours("yuv420P_to_ARGB32", "AVX2", Need::AVX2, {"libyuv", "swscale"}, [](Frame& f) {
        yuv420P_to_ARGB32_AVX2(f.luma.get(), f.s1, f.cu.get(), f.s1 / 2, f.cv.get(), f.s1 / 2, f.d.get(), f.s4, f.w,
                               f.h);
    });
    peer("yuv420P10_to_ARGB32", "libyuv", [](Frame& f) {
        libyuv::I010ToARGB(reinterpret_cast<const uint16_t*>(f.luma10.get()), int(f.s1),
                           reinterpret_cast<const uint16_t*>(f.cu10.get()), int(f.s1 / 2),
                           reinterpret_cast<const uint16_t*>(f.cv10.get()), int(f.s1 / 2), f.d.get(), int(f.s4), f.w,
                           f.h);
    });
    peer("yuv420P10_to_ARGB32", "swscale", [](Frame& f) {
        const uint8_t* planes[3] = {f.luma10.get(), f.cu10.get(), f.cv10.get()};
        const int strides[3] = {int(2 * f.s1), int(f.s1), int(f.s1)};
        swscale(f, AV_PIX_FMT_YUV420P10LE, planes, strides);
    });
    ours("yuv420P10_to_ARGB32", "x16_SSE2", Need::SSE2, {"libyuv", "swscale"}, [](Frame& f) {
        yuv420P10_to_ARGB32_x16_SSE2(reinterpret_cast<const uint16_t*>(f.luma10.get()), 2 * f.s1,
                                     reinterpret_cast<const uint16_t*>(f.cu10.get()), f.s1,
                                     reinterpret_cast<const uint16_t*>(f.cv10.get()), f.s1, f.d.get(), f.s4,
                                     (size_t(f.w) + 15) / 16, f.h);
    });
    ours("Y_to_A", "x16_SSE2", Need::SSE2, {},
         [](Frame& f) { Y_to_A_x16_SSE2(f.luma.get(), f.s1, f.a8d.get(), f.s1, (size_t(f.w) + 15) / 16, f.h); });
    ours("Y_to_A", "x32_AVX2", Need::AVX2, {},
         [](Frame& f) { Y_to_A_x32_AVX2(f.luma.get(), f.s1, f.a8d.get(), f.s1, (size_t(f.w) + 31) / 32, f.h); });

    peer("BGR24_to_XRGB32", "libyuv",
         [](Frame& f) { libyuv::RAWToARGB(f.rgb24.get(), f.w * 3, f.d.get(), int(f.s4), f.w, f.h); });
    peer("BGR24_to_XRGB32", "swscale", [](Frame& f) {
        const uint8_t* planes[3] = {f.rgb24.get(), nullptr, nullptr};
        const int strides[3] = {f.w * 3, 0, 0};
        swscale(f, AV_PIX_FMT_RGB24, planes, strides);
    });
    ours("BGR24_to_XRGB32", "x16_SSSE3", Need::SSSE3, {"libyuv", "swscale"}, [](Frame& f) {
        BGR24_to_XRGB32_x16_SSSE3(f.rgb24.get(), size_t(f.w) * 3, f.d.get(), f.s4, (size_t(f.w) + 15) / 16, f.h);
    });
    ours("BGR24_to_XRGB32", "x4_SSE2", Need::SSE2, {"libyuv", "swscale"}, [](Frame& f) {
        BGR24_to_XRGB32_x4_SSE2(f.rgb24.get(), size_t(f.w) * 3, f.d.get(), f.s4, (size_t(f.w) + 3) / 4, f.h);
    });
}

// A flip kernel in place on one of the frame's buffers: rows of w pixels of pixelBytes, blocks of
// blockBytes.
using FlipKernel = void (*)(uint8_t*, uint8_t*, size_t, size_t, size_t);

std::function<void(Frame&)> flipIn(FlipKernel fn, Block Frame::*buffer, size_t Frame::*stride, size_t pixelBytes,
                                   size_t blockBytes)
{
    return [=](Frame& f) {
        const size_t pairs = size_t(f.h) / 2, s = f.*stride;
        uint8_t* b = (f.*buffer).get();
        fn(b + s * (pairs - 1), b + s * (pairs + f.h % 2), s, (size_t(f.w) * pixelBytes + blockBytes - 1) / blockBytes,
           pairs);
    };
}

void flips()
{
    // libyuv flips while it copies (a negative height); ours flip in place.
    peer("glreverse_A8", "libyuv",
         [](Frame& f) { libyuv::CopyPlane(f.a8.get(), int(f.s1), f.a8d.get(), int(f.s1), f.w, -f.h); });
    ours("glreverse_A8", "x16_SSE2", Need::SSE2, {"libyuv"},
         flipIn(glreverse_A8_x16_SSE2, &Frame::a8d, &Frame::s1, 1, 16));
    ours("glreverse_A8", "x32_AVX", Need::AVX, {"libyuv"},
         flipIn(glreverse_A8_x32_AVX, &Frame::a8d, &Frame::s1, 1, 32));
    peer("glreverse_ABGR32", "libyuv",
         [](Frame& f) { libyuv::ABGRToARGB(f.x.get(), int(f.s4), f.d.get(), int(f.s4), f.w, -f.h); });
    ours("glreverse_ABGR32", "x4_SSSE3", Need::SSSE3, {"libyuv"},
         flipIn(glreverse_ARGB32_x4_SSSE3, &Frame::d, &Frame::s4, 4, 16));
    ours("glreverse_ABGR32", "x8_AVX2", Need::AVX2, {"libyuv"},
         flipIn(glreverse_ABGR32_to_ARGB32_x8_AVX2, &Frame::d, &Frame::s4, 4, 32));
    peer("glreverse_ABGR64", "libyuv",
         [](Frame& f) { libyuv::ARGBCopy(f.half.get(), int(f.s8), f.halfD.get(), int(f.s8), 2 * f.w, -f.h); });
    ours("glreverse_ABGR64", "x16_SSE2", Need::SSE2, {"libyuv"},
         flipIn(glreverse_A8_x16_SSE2, &Frame::halfD, &Frame::s8, 8, 16));
    ours("glreverse_ABGR64", "x32_AVX", Need::AVX, {"libyuv"},
         flipIn(glreverse_A8_x32_AVX, &Frame::halfD, &Frame::s8, 8, 32));
}

void halfFloats()
{
    const auto count = [](Frame& f) { return f.pixels() * 4; }; // one ABGR64 frame's channels
    peer("fp32_to_fp16", "Imath", [count](Frame& f) {
        const auto* in = reinterpret_cast<const float*>(f.floats.get());
        auto* out = reinterpret_cast<uint16_t*>(f.halvesArr.get());
        for (size_t i = 0, n = count(f); i < n; ++i)
            out[i] = Imath::half(in[i]).bits();
    });
    ours("fp32_to_fp16", "AVX2", Need::Half, {"Imath"}, [count](Frame& f) {
        fp32_to_fp16_AVX2(reinterpret_cast<const float*>(f.floats.get()),
                          reinterpret_cast<uint16_t*>(f.halvesArr.get()), count(f));
    });
    peer("fp16_to_fp32", "Imath", [count](Frame& f) {
        const auto* in = reinterpret_cast<const uint16_t*>(f.half.get());
        auto* out = reinterpret_cast<float*>(f.floats.get());
        for (size_t i = 0, n = count(f); i < n; ++i) {
            Imath::half h;
            h.setBits(in[i]);
            out[i] = float(h);
        }
    });
    ours("fp16_to_fp32", "AVX2", Need::Half, {"Imath"}, [count](Frame& f) {
        fp16_to_fp32_AVX2(reinterpret_cast<const uint16_t*>(f.half.get()), reinterpret_cast<float*>(f.floats.get()),
                          count(f));
    });

    peer("ABGR64_to_sRGB32", "lcms2", [](Frame& f) {
        cmsDoTransformLineStride(linearToSRGB(), f.half.get(), f.d.get(), cmsUInt32Number(f.w), cmsUInt32Number(f.h),
                                 cmsUInt32Number(f.s8), cmsUInt32Number(f.s4), 0, 0);
    });
    // s = 1 for HLG and PQ (reference white); the sRGB form takes none.
    using Output = void (*)(const void*, ptrdiff_t, uint32_t*, size_t, size_t, size_t, float);
    auto srgb = [](const void* src, ptrdiff_t ss, uint32_t* d, size_t ds, size_t b, size_t r, float) {
        ABGR64_to_sRGB32_x4_AVX2(src, ss, d, ds, b, r);
    };
    for (auto [name, fn, peers] :
         {std::tuple<const char*, Output, std::vector<std::string>>{"ABGR64_to_sRGB32", srgb, {"lcms2"}},
          std::tuple<const char*, Output, std::vector<std::string>>{"ABGR64_to_HLG32", ABGR64_to_HLG32_x4_AVX2, {}},
          std::tuple<const char*, Output, std::vector<std::string>>{"ABGR64_to_PQ32", ABGR64_to_PQ32_x4_AVX2, {}}}) {
        const Output out = fn;
        ours(
            name, "x4_AVX2", Need::Half, peers,
            [out](Frame& f) {
                out(f.half.get(), ptrdiff_t(f.s8), reinterpret_cast<uint32_t*>(f.d.get()), f.s4, (size_t(f.w) + 3) / 4,
                    f.h, 1.0f);
            },
            true);
    }

    // Tone mapping in place; the frame is refilled from the HDR frame before each run (not timed).
    using Mapper = void (*)(void*, size_t, size_t, size_t, float, float, float, float, float);
    for (auto [name, fn] :
         {std::pair<const char*, Mapper>{"tonemap_reinhard", tonemap_reinhard_ARGB64_AVX2},
          std::pair<const char*, Mapper>{"tonemap_hable", tonemap_hable_ARGB64_AVX2},
          std::pair<const char*, Mapper>{"tonemap_reinhard_premul", tonemap_reinhard_premul_ARGB64_AVX2},
          std::pair<const char*, Mapper>{"tonemap_hable_premul", tonemap_hable_premul_ARGB64_AVX2}}) {
        const Mapper m = fn;
        ours(
            name, "AVX2", Need::Half, {},
            [m](Frame& f) { m(f.halfD.get(), f.s8, f.w, f.h, 0.2126f, 0.7152f, 0.0722f, 400.0f, 1.0f); }, true,
            [](Frame& f) { std::memcpy(f.halfD.get(), f.half.get(), f.s8 * f.h); });
    }
}

void startCodes()
{
    // A bitstream-sized buffer of random bytes with a start code every 64 KiB.
    static Block stream = [] {
        Block b = block(size_t(1) << 26, 17);
        for (size_t i = 0; i + 3 < b.bytes; ++i)
            if (b.get()[i] == 0 && b.get()[i + 1] == 0)
                b.get()[i + 1] = 7;
        for (size_t i = 1000; i + 3 < b.bytes; i += 65536) {
            b.get()[i] = b.get()[i + 1] = 0;
            b.get()[i + 2] = 1;
        }
        return b;
    }();
    const auto bytes = [](Frame&) { return double(stream.bytes); };
    auto scan = [](auto find) {
        return [find](Frame&) {
            size_t found = 0;
            for (size_t p = 0; p < stream.bytes;) {
                const int64_t at = find(stream.get() + p, stream.bytes - p);
                if (at < 0)
                    break;
                ++found;
                p += size_t(at) + 3;
            }
            benchmark::DoNotOptimize(found);
        };
    };
    auto memmemFind = [](const uint8_t* p, size_t n) -> int64_t {
        static const uint8_t code[3] = {0, 0, 1};
        const void* at = memmem(p, n, code, 3);
        return at ? static_cast<const uint8_t*>(at) - p : -1;
    };
    // One size only: the buffer is the same for both names.
    const std::string key = "find_001/memmem/1080p";
    benchmark::RegisterBenchmark("peer/find_001/memmem",
                                 [=](benchmark::State& state) {
                                     Frame& f = frame(0);
                                     const double ns = nsPerFrame(state, f, scan(memmemFind));
                                     g_peerNs[key] = ns;
                                     state.counters["GB_s"] = bytes(f) / ns;
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
    benchmark::RegisterBenchmark("find_001/SSE2",
                                 [=](benchmark::State& state) {
                                     Frame& f = frame(0);
                                     const double ns = nsPerFrame(state, f, scan(sse2_find_001));
                                     state.counters["GB_s"] = bytes(f) / ns;
                                     state.counters["x_memmem"] = g_peerNs.count(key) ? g_peerNs.at(key) / ns : 0.0;
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
}

const bool g_registered = [] {
    static Probe probe;
    compositing();
    fillsAndCopies();
    premultiplyAndMatrices();
    video();
    flips();
    halfFloats();
    startCodes();
    return true;
}();

} // namespace
