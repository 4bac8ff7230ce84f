// Styling of a style-heavy 5 MB SVG (generated deterministically into a scratch file: nested
// groups with presentation attributes, `style` declarations, colour literals of every notation,
// currentColor and inherited fonts): the engine parses the file, gives every element its
// property set from its attributes and resolves the paint and font parameters of every element,
// beside librsvg's rsvg_handle_new_from_file, which parses and cascades the same file. The
// librsvg row's "x_ours" is its time over the engine's.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/Properties.h"
#include "utils/XMLInput.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>
#include <librsvg/rsvg.h>
#include <log4cxx/logger.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Builds the document from a fixed-seed generator, so repeated runs of one build style the same
// text. One root element holds a run of identical blocks of six elements (two groups, a rect, a
// circle, a text and a path), and only the random values and the item number differ. The root's
// font family and colour are there to be inherited by the whole tree.
std::string makeSvg(size_t targetBytes)
{
    std::mt19937 rng(20261217);
    auto r = [&rng] { return static_cast<unsigned>(rng()); };
    static const char* const kNames[] = {"red", "navy", "teal", "orange", "darkslategray", "gold", "plum"};
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.2\" baseProfile=\"tiny\" "
                      "viewBox=\"0 0 1920 1080\" font-family=\"DejaVu Sans, sans-serif\" color=\"#336699\">\n";
    // A block must fit here whole: snprintf would cut a longer one, losing its closing tags and
    // leaving the groups unbalanced. More markup in the template needs this size checked again.
    char buf[2048];
    // The size is tested before a block is added, so the text ends at or just past the target,
    // never inside a block. A target of 0 gives the root element alone.
    for (int i = 0; out.size() < targetBytes; ++i) {
        const unsigned c = r() & 0xffffff;
        // The arguments follow the order of the conversions, so a new attribute needs its value at
        // the same place in the list. Zero padding keeps the hex colours valid: 0x00a prints as
        // #00a, and 0x2a as #00002a for the circle. Dash lengths are 1 + r() % 9, hence 1 to 9 and
        // never 0.
        snprintf(buf, sizeof buf,
                 "<g fill=\"%s\" stroke=\"rgb(%u,%u,%u)\" stroke-width=\"%u.5\" font-size=\"%u\" "
                 "style=\"opacity:0.%u; stroke-linejoin:round; font-weight:bold\">\n"
                 " <g style=\"fill:#%03x;stroke-dasharray:%u %u %u;fill-opacity:%u%%\" color=\"hsl(%u, 50%%, 40%%)\">\n"
                 "  <rect x=\"%u\" y=\"%u\" width=\"%u\" height=\"%u\" stroke=\"currentColor\" "
                 "style=\"stroke-opacity:.%u;fill-rule:evenodd\"/>\n"
                 "  <circle cx=\"%u\" cy=\"%u\" r=\"%u\" fill=\"#%06x\" stroke=\"none\"/>\n"
                 "  <text x=\"%u\" y=\"%u\" style=\"font-size:larger;font-weight:bolder;fill:currentColor\" "
                 "font-style=\"italic\">Item %d</text>\n"
                 " </g>\n"
                 " <path d=\"M%u %uL%u %uZ\" fill=\"rgba(%u,%u,%u,0.5)\" stroke=\"%s\" "
                 "stroke-linecap=\"square\" visibility=\"visible\"/>\n"
                 "</g>\n",
                 kNames[r() % 7], r() % 256, r() % 256, r() % 256, r() % 5, 10 + r() % 30, r() % 10,
                 r() & 0xfff, 1 + r() % 9, 1 + r() % 9, 1 + r() % 9, r() % 100, r() % 360, r() % 1920,
                 r() % 1080, r() % 400, r() % 400, r() % 10, r() % 1920, r() % 1080, r() % 100, c, r() % 1920,
                 r() % 1080, i, r() % 1920, r() % 1080, r() % 1920, r() % 1080, r() % 256, r() % 256, r() % 256,
                 kNames[r() % 7]);
        out += buf;
    }
    out += "</svg>\n";
    return out;
}

// The scratch file, written once and removed when the process ends.
struct ScratchFile {
    // Stays empty when the directory could not be made, which the destructor and the engine's
    // benchmark test.
    std::string path;
    size_t size = 0;
    ScratchFile()
    {
        std::string dir = qovbench::tempPath("qov-bench-props-XXXXXX");
        // mkdtemp replaces the X characters in place, so dir then holds the real name.
        if (!mkdtemp(dir.data()))
            return;
        path = std::string(dir) + "/styled.svg";
        const std::string text = makeSvg(5 * 1024 * 1024);
        // The temporary stream closes at the end of this statement, so the text is flushed before
        // a parser opens the file.
        std::ofstream(path, std::ios::binary) << text;
        size = text.size();
    }
    ~ScratchFile()
    {
        if (path.empty())
            return;
        // The file goes first because rmdir removes only an empty directory.
        unlink(path.c_str());
        rmdir(path.substr(0, path.rfind('/')).c_str());
    }
};

// Made on the first call and shared by both benchmarks, so they read the same bytes.
const ScratchFile& file()
{
    static const ScratchFile f;
    return f;
}

void setUp()
{
    // The static's initialiser runs once per process, whichever benchmark comes first.
    static bool ready = [] {
        svg::init(false);
        log4cxx::Logger::getLogger("qov.svglib")->setLevel(log4cxx::Level::getOff());
        return true;
    }();
    (void)ready;
}

// Every element's set from its attributes, parents first; then paint and font parameters of
// every element at one frame time.
size_t styleTree(svg::XMLElement* root, std::vector<std::unique_ptr<svg::Properties>>& sets)
{
    struct Item {
        svg::XMLElement* e;
        svg::Properties* parent;
    };
    // An explicit stack replaces recursion, so nesting depth does not use the call stack. Siblings
    // come off last first (children A, B are styled B, then A), which is harmless because a set
    // needs only its parent's.
    std::vector<Item> stack{{root, nullptr}};
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        // Each set is allocated on its own, so the parent pointers held in the stack and passed to
        // children stay valid when the vector grows.
        sets.push_back(std::make_unique<svg::Properties>(it.parent));
        svg::Properties* set = sets.back().get();
        for (const XMLAttributeMap::NV& a : it.e->attributes())
            set->parseAttribute(a.name, a.value, nullptr);
        for (svg::XMLNode* c = it.e->firstChild(); c; c = c->rawNextSibling())
            if (c->isElement())
                stack.push_back({static_cast<svg::XMLElement*>(c), set});
    }
    const svg::ClockValue t(svg::ticks(40000000));
    svg::Properties::PaintParams paint;
    svg::Properties::FontParams font;
    size_t painted = 0;
    for (const auto& s : sets) {
        paint.set(s.get(), nullptr, t);
        font.set(s.get(), t);
        // Adds 1 for each element whose fill is not NONE; a stroke does not count. Returning the
        // sum gives the paint results a use.
        painted += paint.fill.type != svg::PaintServer::NONE;
        benchmark::DoNotOptimize(font.size);
    }
    return painted;
}

// Mean time of the engine's latest run in nanoseconds, left for the librsvg benchmark to divide
// by; 0 until the engine has run.
double g_oursNs = 0;

void BM_StyleParseAndResolve(benchmark::State& state)
{
    setUp();
    if (file().path.empty()) {
        state.SkipWithError("no scratch file");
        return;
    }
    double ns = 0;
    size_t elements = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        svg::XMLDocument d;
        int line, column;
        unsigned count;
        d.parse(std::make_unique<XMLFileInput>(file().path), line, column, count, false);
        std::vector<std::unique_ptr<svg::Properties>> sets;
        benchmark::DoNotOptimize(styleTree(d.documentElement(), sets));
        // Read before the sets are cleared, or the counter would show 0.
        elements = sets.size();
        // Freeing the sets falls inside the measured span, while the document is destroyed after
        // the clock is read and so stays out of the ratio.
        sets.clear();
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    g_oursNs = ns / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file().size));
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_StyleParseAndResolve)->Unit(benchmark::kMillisecond);

void BM_StyleLibrsvgFromFile(benchmark::State& state)
{
    setUp();
    double ns = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        GError* err = nullptr;
        RsvgHandle* h = rsvg_handle_new_from_file(file().path.c_str(), &err);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        if (!h) {
            // The message belongs to err, so it is handed over before err is freed. SkipWithError
            // does not leave the function; the return does.
            state.SkipWithError(err ? err->message : "librsvg refused the document");
            if (err)
                g_error_free(err);
            return;
        }
        // Released after the clock is read, so freeing the handle is not part of x_ours.
        g_object_unref(h);
    }
    const double perIter = ns / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file().size));
    // Without an engine time, as when a filter leaves that benchmark out, the ratio is omitted.
    // With means of 300 ms here and 100 ms for the engine it is 3.
    if (g_oursNs > 0)
        state.counters["x_ours"] = perIter / g_oursNs;
}
BENCHMARK(BM_StyleLibrsvgFromFile)->Unit(benchmark::kMillisecond);

} // namespace
