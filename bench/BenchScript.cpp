// Document scripts: the cost of the common DOM calls from script (a getter, getAttribute,
// setAttribute, parentNode.firstChild, createElementNS + appendChild + removeChild) beside a plain
// JS function call and beside headless Chromium running the same loops on the same SVG document
// (x_chromium = Chromium's time ÷ ours, each side's best of five runs); a CPU-bound script beside the engine's own shell js102
// (x_js102); and a document of 100 script elements with the compile cache missing and hitting
// (x_miss = the missing document's time ÷ this one's).
#include "bench/EngineOnce.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/script/CompiledScript.h"
#include "device/svglib/script/ScriptRuntime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>

namespace {

constexpr int kLoop = 200000;
constexpr int kRuns = 5; // timed runs of a loop on each side; the best counts

const char* const kDocument = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
                              "<g id='g'><rect id='e' width='10' height='10'/></g>%SCRIPT%</svg>";

struct Op {
    const char* name;
    const char* body; // one iteration; e is the rect, g its parent, i the counter, s a sink
};

const Op kOps[] = {
    {"plainCall", "s += f(i);"},
    {"getter", "s += e.nodeType;"},
    {"getAttribute", "s += e.getAttribute('width').length;"},
    {"setAttribute", "e.setAttribute('width', i & 7);"},
    {"parentFirst", "s += e.parentNode.firstChild === e ? 1 : 0;"},
    {"createAppendRemove", "var n = document.createElementNS('http://www.w3.org/2000/svg', 'rect'); "
                           "g.appendChild(n); g.removeChild(n);"},
};

std::string loopOf(const Op& op, int count)
{
    return std::string("(function () { var e = document.getElementById('e'), g = document.getElementById('g');"
                       " function f(x) { return x; } var s = 0; for (var i = 0; i < ") +
           std::to_string(count) + "; ++i) { " + op.body + " } return s; })();";
}

double nowNs()
{
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Chromium's nanoseconds per iteration of every op, from one run of a page that times them.
const std::map<std::string, double>& chromium()
{
    static const std::map<std::string, double> s_times = [] {
        std::map<std::string, double> times;
        svg::testing::ScratchDir dir("bench-script-chromium");
        std::string script = "<desc id='result'></desc><script><![CDATA[\nvar out = '';\n";
        // Each loop compiled and run kRuns times, the best kept, as ours is timed.
        for (const Op& op : kOps) {
            script += "{ var best = Infinity;";
            for (int run = 0; run < kRuns; ++run)
                script += " { var t0 = performance.now(); " + loopOf(op, kLoop) +
                          " best = Math.min(best, performance.now() - t0); }";
            script += " out += '" + std::string(op.name) + "=' + (best * 1e6 / " + std::to_string(kLoop) + ") + '\\n'; }\n";
        }
        script += "document.getElementById('result').textContent = out;\n]]></script>";
        std::string page = std::regex_replace(kDocument, std::regex("%SCRIPT%"), script);
        const std::string path = dir.file("page.svg");
        std::ofstream(path) << page;
        const std::string dom =
            svg::testing::capture("HOME=" + dir.path() + " timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                "--user-data-dir=" + dir.path() + "/profile --dump-dom file://" + path + " 2>/dev/null");
        const std::regex line("([A-Za-z]+)=([0-9.e+-]+)");
        for (auto it = std::sregex_iterator(dom.begin(), dom.end(), line); it != std::sregex_iterator(); ++it)
            times[(*it)[1]] = std::stod((*it)[2]);
        return times;
    }();
    return s_times;
}

// One played document of ours with the engine started.
class Document {
public:
    explicit Document(const std::string& scripts) : m_oDir("bench-script"), m_oDriver(100, 100)
    {
        qovbench::startEngineOnce();
        const std::string path = m_oDir.file("doc.svg");
        std::ofstream(path) << std::regex_replace(kDocument, std::regex("%SCRIPT%"), scripts);
        m_bOpened = m_oDriver.open(path);
        m_oDriver.frame(0);
    }
    bool opened() const { return m_bOpened; }
    svg::Document* doc() { return m_oDriver.document(); }
    svg::TopLevel& root() { return m_oDriver.root(); }

private:
    svg::testing::ScratchDir m_oDir;
    svg::testing::DocumentFrameDriver m_oDriver;
    bool m_bOpened = false;
};

// Nanoseconds per iteration of `source`'s loop of `count`, run in the document; -1 when it could
// not run whole. Each loop gets a fresh script budget: the watchdog would otherwise cut a late
// loop short on a loaded machine and the row would read falsely fast.
double timeLoop(Document& d, const std::string& source, int count)
{
    JSContext* cx = d.doc()->getJSContext();
    d.root().resetJScriptTimeOut();
    auto program = d.doc()->compile(cx, source, "bench.js", 1, true);
    if (!program)
        return -1;
    svg::ScriptCallScope scope(d.doc(), d.doc()->currentTime());
    const double start = nowNs();
    program->run(cx);
    const double ns = (nowNs() - start) / count;
    return d.root().scriptTimedOut() ? -1 : ns;
}

void BM_DOMCall(benchmark::State& state, const Op* op)
{
    Document d("");
    if (!d.opened() || !d.doc()->getJSContext()) {
        state.SkipWithError("no script context");
        return;
    }
    const std::string source = loopOf(*op, kLoop);
    double ours = -1;
    for (auto _ : state) {
        const double ns = timeLoop(d, source, kLoop);
        if (ns < 0) {
            state.SkipWithError("the loop did not run whole (it failed to compile or ran out of its script budget)");
            return;
        }
        ours = ours < 0 ? ns : std::min(ours, ns);
    }
    const double plain = timeLoop(d, loopOf(kOps[0], kLoop), kLoop);
    if (plain < 0) {
        state.SkipWithError("the plain loop did not run whole");
        return;
    }
    state.counters["ns_per_call"] = ours;
    state.counters["x_plain_call"] = plain / ours;
    auto it = chromium().find(op->name);
    if (it == chromium().end() || !(it->second > 0)) {
        // Said, so that the run lists the row: a ratio left out silently reads as no peer.
        state.SkipWithError("Chromium gave no time for this call");
        return;
    }
    state.counters["x_chromium"] = it->second / ours;
}

// A CPU-bound script: the engine's own shell runs the same text and times it the same way.
constexpr const char kCpuScript[] = "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } "
                                    "var r = 0; for (var k = 0; k < 3; ++k) r += fib(25);";

double js102Ns()
{
    static const double s_ns = [] {
        double best = -1;
        for (int i = 0; i < 3; ++i) {
            const std::string out = svg::testing::capture(std::string("js102 -e 'var t0 = performance.now(); ") +
                                                          kCpuScript + " print(performance.now() - t0);'");
            if (out.empty())
                continue;
            const double ms = std::stod(out);
            if (best < 0 || ms < best)
                best = ms;
        }
        return best < 0 ? -1 : best * 1e6;
    }();
    return s_ns;
}

void BM_CpuBoundScript(benchmark::State& state)
{
    Document d("");
    if (!d.opened() || !d.doc()->getJSContext()) {
        state.SkipWithError("no script context");
        return;
    }
    double best = -1;
    for (auto _ : state) {
        const double ns = timeLoop(d, kCpuScript, 1);
        if (ns < 0) {
            state.SkipWithError("the script did not run whole (it failed to compile or ran out of its script budget)");
            return;
        }
        if (best < 0 || ns < best)
            best = ns;
    }
    state.counters["ms"] = best / 1e6;
    if (js102Ns() > 0)
        state.counters["x_js102"] = js102Ns() / best;
}

std::string hundredScripts(bool distinct)
{
    std::string scripts;
    for (int i = 0; i < 100; ++i)
        scripts += "<script>var v" + std::string(distinct ? std::to_string(i) : "") + " = " +
                   (distinct ? std::to_string(i) : std::string("1")) + "; function f() { return v; }</script>";
    return scripts;
}

double g_missNs = 0;

void BM_HundredScripts(benchmark::State& state)
{
    const bool miss = state.range(0) != 0;
    const std::string scripts = hundredScripts(miss);
    double total = 0;
    for (auto _ : state) {
        const double start = nowNs();
        Document d(scripts);
        benchmark::DoNotOptimize(d.opened());
        total += nowNs() - start;
    }
    const double ns = total / static_cast<double>(state.iterations());
    state.counters["ms"] = ns / 1e6;
    if (miss)
        g_missNs = ns;
    else if (g_missNs > 0)
        state.counters["x_miss"] = g_missNs / ns;
}

} // namespace

BENCHMARK_CAPTURE(BM_DOMCall, plainCall, &kOps[0])->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK_CAPTURE(BM_DOMCall, getter, &kOps[1])->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK_CAPTURE(BM_DOMCall, getAttribute, &kOps[2])->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK_CAPTURE(BM_DOMCall, setAttribute, &kOps[3])->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK_CAPTURE(BM_DOMCall, parentFirst, &kOps[4])->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK_CAPTURE(BM_DOMCall, createAppendRemove, &kOps[5])->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_CpuBoundScript)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HundredScripts)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);
