// One frame of a whole document (model step and root paint pass) on a 1280 × 720 Cairo raster,
// in ms per frame: static documents of 1,000 and 10,000 shapes replayed by the frame freezer and
// walked in full (freezer held off, cache groups re-composited), animated ones whose every shape
// moves each frame (set through its transform trait, or, in the timed rows, by its own running
// animateTransform element: x_walk is their time over the full walk), scripted ones whose every
// fifth shape a script-like setAttribute gives a new colour and size each frame (x_walk too),
// groups of 50 shapes each moved and zoomed by the group's own animateTransform, with the picture
// cache and painted directly (x_direct: the cached time over the direct one), and librsvg
// rendering the
// same static document into the same raster. The x_ours counters of the librsvg rows are
// librsvg's time over ours (above 1: ours is faster).
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/paint/SpeedCopy.h"
#include "device/svglib/paint/internal/WideFrame.h"
#include "device/svglib/style/ColorSpec.h"

#include "bench/TempPath.h"

#include "utils/XMLNamespaces.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <log4cxx/logger.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Every shape carries an animateTransform that runs for the whole benchmark when `timed`.
std::string documentText(int count, bool timed = false)
{
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1280\" height=\"720\" viewBox=\"0 0 1280 720\">"
                    "<rect width=\"1280\" height=\"720\" fill=\"#ffffff\"/>";
    int columns = count >= 10000 ? 125 : 40;
    float cell = 1280.0f / static_cast<float>(columns);
    const char* motion = "><animateTransform attributeName=\"transform\" type=\"translate\" from=\"0 0\" to=\"8 0\" "
                         "dur=\"1s\" repeatCount=\"indefinite\"/>";
    for (int i = 0; i < count; ++i) {
        float x = static_cast<float>(i % columns) * cell, y = static_cast<float>((i / columns) % 80) * 9.0f;
        char buf[256];
        if (i % 2)
            std::snprintf(buf, sizeof buf,
                          "<rect id=\"e%d\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"7\" fill=\"#%06x\"", i, x, y,
                          cell * 0.8f, (i * 2654435761u) & 0xffffff);
        else
            std::snprintf(buf, sizeof buf,
                          "<circle id=\"e%d\" cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"#%06x\" stroke=\"#000000\" "
                          "stroke-width=\"0.5\"",
                          i, x + 4, y + 4, (i * 40503u) & 0xffffff);
        s += buf;
        s += timed ? std::string(motion) + (i % 2 ? "</rect>" : "</circle>") : std::string("/>");
    }
    return s + "</svg>";
}

// The shapes of documentText in groups of 50, each group moved (even groups) or zoomed up to 5
// times about its first shape (odd ones) by its own running animateTransform.
std::string groupedText(int count)
{
    const std::string s = documentText(count);
    std::string out = s.substr(0, s.rfind('<', s.find(" id=\"e0\"")));
    size_t at = out.size();
    const int columns = count >= 10000 ? 125 : 40;
    for (int i = 0; i < count; ++i) {
        const bool zoomed = (i / 50) % 2 == 1;
        if (i % 50 == 0) {
            // The first shape's place: the zoom's centre.
            const float x = static_cast<float>(i % columns) * (1280.0f / static_cast<float>(columns)),
                        y = static_cast<float>((i / columns) % 80) * 9.0f;
            char g[320];
            if (zoomed)
                std::snprintf(g, sizeof g,
                              "<g transform=\"translate(%.1f %.1f)\"><g><animateTransform attributeName=\"transform\" "
                              "type=\"scale\" values=\"1;5;1\" dur=\"3s\" repeatCount=\"indefinite\"/>"
                              "<g transform=\"translate(%.1f %.1f)\">",
                              x, y, -x, -y);
            else
                std::snprintf(g, sizeof g,
                              "<g><animateTransform attributeName=\"transform\" type=\"translate\" from=\"0 0\" "
                              "to=\"-300 40\" dur=\"3s\" repeatCount=\"indefinite\"/>");
            out += g;
        }
        const size_t end = s.find("/>", at) + 2;
        out += s.substr(at, end - at);
        at = end;
        if (i % 50 == 49 || i == count - 1)
            out += zoomed ? "</g></g></g>" : "</g>";
    }
    return out + "</svg>";
}

const std::string& groupedPath(int count)
{
    static std::map<int, std::string> s_paths;
    if (auto it = s_paths.find(count); it != s_paths.end())
        return it->second;
    std::string dir = qovbench::tempPath("bench-svgdoc-XXXXXX");
    std::string path = std::string(mkdtemp(dir.data())) + "/grouped" + std::to_string(count) + ".svg";
    qovbench::removeAtExit(dir);
    std::ofstream(path) << groupedText(count);
    return s_paths[count] = path;
}

const std::string& documentPath(int count, bool timed = false)
{
    static std::map<std::pair<int, bool>, std::string> s_paths;
    auto it = s_paths.find({count, timed});
    if (it != s_paths.end())
        return it->second;
    std::string dir = qovbench::tempPath("bench-svgdoc-XXXXXX");
    std::string path =
        std::string(mkdtemp(dir.data())) + "/doc" + std::to_string(count) + (timed ? "-timed" : "") + ".svg";
    qovbench::removeAtExit(dir);
    std::ofstream(path) << documentText(count, timed);
    return s_paths[{count, timed}] = path;
}

struct Engine {
    Engine()
    {
        svg::init(false);
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
    }
};

std::map<int, double> g_oursMs; // the full walk of each static document

void report(benchmark::State& state, double totalMs)
{
    state.counters["ms_per_frame"] = totalMs / static_cast<double>(state.iterations());
}

enum class Mode { Frozen, Walk, Animated, Timed, Scripted, Groups, GroupsDirect };
std::map<int, double> g_directMs; // the moving groups painted directly

void runDocument(benchmark::State& state, Mode mode)
{
    static Engine engine;
    int count = static_cast<int>(state.range(0));
    svg::testing::DocumentFrameDriver driver(kWidth, kHeight);
    const bool grouped = mode == Mode::Groups || mode == Mode::GroupsDirect;
    if (!driver.open(grouped ? groupedPath(count) : documentPath(count, mode == Mode::Timed))) {
        state.SkipWithError("the document did not open");
        return;
    }
    svg::Document* doc = driver.document();
    if (mode == Mode::Walk || mode == Mode::Animated)
        doc->refreshSet().insert(doc->root()); // holds the freezer off: every frame walks
    std::vector<svg::Locatable*> shapes;
    std::vector<svg::Element*> elements;
    for (int i = 0; i < count; ++i)
        if (svg::XMLElement* e = doc->getElementById("e" + std::to_string(i)); e && e->isEngineElement()) {
            elements.push_back(static_cast<svg::Element*>(e));
            shapes.push_back(elements.back()->graphic());
        }
    svg::SVG::ms_bEnableCaching = mode != Mode::GroupsDirect;
    int64_t t = 0;
    driver.frame(t, false);
    driver.frame(t += 16, false);
    const char* moves[2] = {"translate(1,0)", "translate(0,0)"};
    // What a gauge's or a chart's script sets: a new colour and a new size.
    const char* colours[2] = {"#208040", "#c03010"};
    const char* sizes[2] = {"3", "3.5"};
    const XMLName fill(Quark("fill"), XMLNamespaces::SVG), radius(Quark("r"), XMLNamespaces::SVG),
        height(Quark("height"), XMLNamespaces::SVG);
    int k = 0;
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (mode == Mode::Animated) {
            k ^= 1;
            for (svg::Locatable* s : shapes)
                s->setStringTrait(0, moves[k], nullptr);
        } else if (mode == Mode::Scripted) {
            k ^= 1;
            const svg::ClockValue now(svg::ticks((t + 16) * 1000000));
            for (size_t i = 0; i < elements.size(); i += 5) {
                svg::Element* e = elements[i];
                e->setAttributeNS(fill, colours[k], now);
                e->setAttributeNS(i % 2 ? height : radius, sizes[k], now);
            }
        }
        driver.frame(t += 16, false);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, total);
    state.counters["walks"] = static_cast<double>(doc->root()->m_uWalks);
    if (mode == Mode::Walk)
        g_oursMs[count] = total / static_cast<double>(state.iterations());
    // The animation elements' share: the timing, the sandwich and the moving cache groups
    // against the full walk of the same static document.
    if ((mode == Mode::Timed || mode == Mode::Scripted) && g_oursMs[count] > 0)
        state.counters["x_walk"] = (total / static_cast<double>(state.iterations())) / g_oursMs[count];
    if (mode == Mode::GroupsDirect)
        g_directMs[count] = total / static_cast<double>(state.iterations());
    if (mode == Mode::Groups && g_directMs[count] > 0)
        state.counters["x_direct"] = (total / static_cast<double>(state.iterations())) / g_directMs[count];
    svg::SVG::ms_bEnableCaching = true;
    doc->refreshSet().clear();
}

void BM_DocumentFrozenReplay(benchmark::State& state)
{
    runDocument(state, Mode::Frozen);
}
void BM_DocumentFullWalk(benchmark::State& state)
{
    runDocument(state, Mode::Walk);
}
void BM_DocumentAnimated(benchmark::State& state)
{
    runDocument(state, Mode::Animated);
}

// Every shape moved by its own running animateTransform element.
void BM_DocumentTimedAnimations(benchmark::State& state)
{
    runDocument(state, Mode::Timed);
}

// Every fifth shape (circles and rects) given a new colour and size each frame, as by setAttribute.
void BM_DocumentScripted(benchmark::State& state)
{
    runDocument(state, Mode::Scripted);
}

// Groups of 50 shapes moved or zoomed by their own animateTransform: painted directly, then with
// the picture cache.
void BM_DocumentMovingGroupsDirect(benchmark::State& state)
{
    runDocument(state, Mode::GroupsDirect);
}
void BM_DocumentMovingGroups(benchmark::State& state)
{
    runDocument(state, Mode::Groups);
}

void BM_DocumentLibrsvgRender(benchmark::State& state)
{
    int count = static_cast<int>(state.range(0));
    std::string text = documentText(count);
    GError* err = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &err);
    if (!h) {
        state.SkipWithError("librsvg refused the document");
        return;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        cairo_t* cr = cairo_create(s);
        RsvgRectangle vp{0, 0, kWidth, kHeight};
        rsvg_handle_render_document(h, cr, &vp, nullptr);
        cairo_destroy(cr);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, total);
    if (g_oursMs[count] > 0)
        state.counters["x_ours"] = (total / static_cast<double>(state.iterations())) / g_oursMs[count];
    cairo_surface_destroy(s);
    g_object_unref(h);
}

// The 1,000-shape document walked in full on a 1920 × 1080 frame, in the sRGB 8-bit mode (arg 0)
// and in Rec2020 half floats (arg 1): drawn on half-float working pixels, then written as the
// half-float frame (wideframe::copyFinite, what the file and headless outputs' flush does).
// x_sRGB: the Rec2020 time over the sRGB one. The half frame is kept for the conversion rows.
constexpr int kWideWidth = 1920, kWideHeight = 1080;
constexpr size_t kHalfStride = kWideWidth * 8; // 1920 is whole blocks of 4 pixels
std::vector<uint8_t> g_halfFrame;
double g_sRGBFrameMs = 0, g_kernelConversionMs = 0;

bool halfFloatKernels()
{
    bool sse2, sse3, ssse3, sse41, sse42, avx;
    get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &gs_bHasAVX2, &gs_bHasF16C);
    return gs_bHasAVX2 && gs_bHasF16C;
}

void BM_DocumentFrame1080(benchmark::State& state)
{
    static Engine engine;
    const bool wide = state.range(0) != 0;
    if (wide && !halfFloatKernels()) {
        state.SkipWithError("the half-float modes need AVX2 and F16C");
        return;
    }
    const svg::RenderingMode mode = wide ? svg::Rec2020 : svg::sRGB;
    svg::ColorSpec::setRenderingMode(mode, svg::Gamma, 400); // colours are parsed for the mode
    {
        svg::testing::DocumentFrameDriver driver(kWideWidth, kWideHeight, "xMidYMid meet", mode);
        if (!*driver.context() || !driver.open(documentPath(1000))) {
            state.SkipWithError("no context or the document did not open");
        } else {
            svg::Document* doc = driver.document();
            doc->refreshSet().insert(doc->root()); // every frame walks and draws
            std::vector<uint8_t> halves(wide ? kHalfStride * kWideHeight : 0);
            int64_t t = 0;
            driver.frame(t, false);
            double total = 0;
            for (auto _ : state) {
                auto start = std::chrono::steady_clock::now();
                driver.frame(t += 16, false);
                if (wide)
                    svg::wideframe::copyFinite(driver.context()->pixels(), driver.context()->rowBytes(), halves.data(),
                                               kHalfStride, kWideWidth, kWideHeight, false);
                total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            }
            report(state, total);
            const double ms = total / static_cast<double>(state.iterations());
            if (!wide)
                g_sRGBFrameMs = ms;
            else {
                if (g_sRGBFrameMs > 0)
                    state.counters["x_sRGB"] = ms / g_sRGBFrameMs;
                g_halfFrame = std::move(halves);
            }
            doc->refreshSet().clear();
        }
    }
    svg::ColorSpec::setRenderingMode(svg::sRGB, svg::Gamma, 400);
}

// The Rec2020 half frame above to sRGB32 words: the kernels (speed_frame_to_sRGB32: primaries,
// then the AVX2 sRGB32 encoder) against a plain scalar loop (each half to float, the 3 × 3
// matrix, the sRGB curve by powf, rounded). x_kernels: the scalar time over the kernels' one.
float halfToFloat(uint16_t h)
{
    uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16, e = (h >> 10) & 0x1f, m = h & 0x3ffu, bits;
    if (e == 0 && m == 0) {
        bits = sign;
    } else if (e == 0) { // subnormal: normalised into a float exponent
        e = 113;
        while (!(m & 0x400u)) {
            m <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((m & 0x3ffu) << 13);
    } else if (e == 31) {
        bits = sign | 0x7f800000u | (m << 13);
    } else {
        bits = sign | ((e + 112) << 23) | (m << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint32_t sRGBCode(float c)
{
    c = c < 0 ? 0 : c > 1 ? 1 : c;
    c = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
    return static_cast<uint32_t>(std::lround(c * 255));
}

void BM_FrameToSRGB32(benchmark::State& state)
{
    const bool scalar = state.range(0) != 0;
    if (g_halfFrame.empty()) {
        state.SkipWithError("needs the Rec2020 frame row first (AVX2 and F16C)");
        return;
    }
    std::vector<uint32_t> words(static_cast<size_t>(kWideWidth) * kWideHeight);
    static const float m[3][3] = {{1.6605f, -0.5876f, -0.0728f},
                                  {-0.1246f, 1.1329f, -0.0083f},
                                  {-0.0182f, -0.1006f, 1.1187f}}; // Rec2020 to sRGB primaries
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!scalar) {
            svg::speed_frame_to_sRGB32(svg::Rec2020, g_halfFrame.data(), static_cast<int>(kHalfStride), words.data(),
                                       kWideWidth * 4, kWideWidth, kWideHeight);
        } else {
            for (int y = 0; y < kWideHeight; ++y) {
                const auto* row = reinterpret_cast<const uint16_t*>(g_halfFrame.data() + y * kHalfStride);
                for (int x = 0; x < kWideWidth; ++x) {
                    const float r = halfToFloat(row[4 * x]), g = halfToFloat(row[4 * x + 1]),
                                b = halfToFloat(row[4 * x + 2]);
                    words[static_cast<size_t>(y) * kWideWidth + x] =
                        0xFF000000u | sRGBCode(m[0][0] * r + m[0][1] * g + m[0][2] * b) << 16 |
                        sRGBCode(m[1][0] * r + m[1][1] * g + m[1][2] * b) << 8 |
                        sRGBCode(m[2][0] * r + m[2][1] * g + m[2][2] * b);
                }
            }
        }
        benchmark::DoNotOptimize(words.data());
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, total);
    const double ms = total / static_cast<double>(state.iterations());
    if (!scalar)
        g_kernelConversionMs = ms;
    else if (g_kernelConversionMs > 0)
        state.counters["x_kernels"] = ms / g_kernelConversionMs;
}

BENCHMARK(BM_DocumentFrozenReplay)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentFullWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentAnimated)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentTimedAnimations)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentScripted)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentMovingGroupsDirect)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentMovingGroups)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentLibrsvgRender)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentFrame1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameToSRGB32)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
