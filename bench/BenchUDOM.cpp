// The uDOM from script: traits (getFloatTrait, setFloatTrait, setTrait) beside Chromium's
// x.baseVal.value and setAttribute; SVGMatrix multiply and inverse beside Chromium's; Buffer
// indexing, readUInt32LE and toString("base64") of 4 KB beside node (x_<peer> = peer time ÷
// ours); and a script-heavy document: 1,000 rects moved by an SVGTimer every frame at
// 1280 × 720, script and frame milliseconds against the 16.7 ms budget, the script part beside
// Chromium's same loop.
#include "bench/EngineOnce.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/script/CompiledScript.h"
#include "device/svglib/script/ScriptRuntime.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

// Builds the same JavaScript loops for the engine and for a peer, Chromium or node, and reports
// the peer's time over ours. Each row of kOps holds a set-up and two loop bodies; loopOf and
// nodeLoopOf wrap them, timeLoop runs ours inside a Document, and chromium() or node() runs theirs
// in a child process. Peer times are taken once, on first use, and kept for the rest of the
// program. BM_TimerMovesThousandRects instead times whole frames of a document whose own script
// moves the rects, with wall clock and document time advanced together.
constexpr int kLoop = 200000;
constexpr int64_t kWallStart = 1700000000000000000LL; // ns

// The body lands after the rect e, so a script in it already finds that element. It is put in by
// std::regex_replace, which reads a dollar sign in the replacement as a format escape, so a body
// must not contain one.
const char* const kDocument = "<svg xmlns='http://www.w3.org/2000/svg' width='1280' height='720'>"
                              "<g id='g'><rect id='e' width='10' height='10' fill='red'/></g>%BODY%</svg>";

enum Peer { CHROMIUM, NODE };

struct Op {
    const char* name;
    Peer peer;
    const char* setup; // once before the loop: e is the rect, root the svg element
    const char* ours;  // one iteration; i the counter, s a sink
    const char* theirs;
};

// The benchmarks at the end of the file pick rows by index, so a new row belongs at the end, or
// those indexes must move too. The masks keep arguments in range without a branch: i & 4088 gives
// multiples of 8 up to 4088, so a 4-byte read ends at byte 4091 of 4096.
const Op kOps[] = {
    {"getFloatTrait", CHROMIUM, "", "s += e.getFloatTrait('width');", "s += e.width.baseVal.value;"},
    {"setFloatTrait", CHROMIUM, "", "e.setFloatTrait('width', i & 7);", "e.setAttribute('width', i & 7);"},
    {"setTrait", CHROMIUM, "", "e.setTrait('fill', (i & 1) ? 'red' : 'blue');",
     "e.setAttribute('fill', (i & 1) ? 'red' : 'blue');"},
    {"matrixMultiply", CHROMIUM,
     "var m1 = root.createSVGMatrix().translate(5, 6).rotate(30), m2 = root.createSVGMatrix().scale(2);",
     "s += m1.multiply(m2).getComponent(4);", "s += m1.multiply(m2).e;"},
    {"matrixInverse", CHROMIUM, "var m1 = root.createSVGMatrix().translate(5, 6).rotate(30).scale(3);",
     "s += m1.inverse().getComponent(4);", "s += m1.inverse().e;"},
    {"bufferIndex", NODE, "var b = new Buffer(4096); b.fill(7);", "s += b[i & 4095];", "s += b[i & 4095];"},
    {"readUInt32LE", NODE, "var b = new Buffer(4096); b.fill(7);", "s += b.readUInt32LE(i & 4088);",
     "s += b.readUInt32LE(i & 4088);"},
    {"base64Of4KB", NODE, "var b = new Buffer(4096); for (var k = 0; k < 4096; ++k) b[k] = k * 7;",
     "s += b.toString('base64').length;", "s += b.toString('base64').length;"},
};

int countOf(const Op& op)
{
    // Encoding 4 KB costs far more than one trait call, so that row runs 2,000 times instead of
    // 200,000. Both sides divide by this same count.
    return std::string(op.name) == "base64Of4KB" ? kLoop / 100 : kLoop;
}

std::string loopOf(const char* setup, const char* body, int count)
{
    // The function wrapper keeps s, i and the set-up's variables local, so loops that share one
    // page or document don't meet each other's names. The set-up runs inside the timed script and
    // its cost is spread over count. Returning s gives the summed results a use.
    return std::string("(function () { var root = document.documentElement, e = document.getElementById('e');") +
           setup + " var s = 0; for (var i = 0; i < " + std::to_string(count) + "; ++i) { " + body +
           " } return s; })();";
}

std::string nodeLoopOf(const char* setup, const char* body, int count)
{
    // As loopOf, but without the document lookups, since node has no document global.
    return std::string("(function () {") + setup + " var s = 0; for (var i = 0; i < " + std::to_string(count) +
           "; ++i) { " + body + " } return s; })();";
}

double nowNs()
{
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The loop that the timer document's script runs each frame.
const char kMoveRects[] = "for (var k = 0; k < rects.length; ++k) rects[k].setFloatTrait('x', (k * 7 + t) % 1270);";
// Must compute the same x as kMoveRects, or the script ratio compares different work. The modulus
// keeps a rect 10 wide inside the 1280 view: with t = 3, rect 181 gets 1270 % 1270 = 0, and the
// largest x is 1269.
const char kMoveRectsPeer[] = "for (var k = 0; k < rects.length; ++k) rects[k].setAttribute('x', (k * 7 + t) % 1270);";

std::string thousandRects()
{
    std::string body = "<g id='rects'>";
    // The moduli keep each rect inside 1280 × 720: y is at most 709, and rect 55 wraps from 715 to
    // 5.
    for (int i = 0; i < 1000; ++i)
        body += "<rect x='" + std::to_string(i % 1270) + "' y='" + std::to_string((i * 13) % 710) +
                "' width='10' height='10' fill='#" + (i & 1 ? std::string("2a9d8f") : std::string("e76f51")) + "'/>";
    return body + "</g>";
}

// Chromium's nanoseconds per iteration of the Chromium ops, and its ms for one pass of the rect
// loop, from one run of a page that times them.
const std::map<std::string, double>& chromium()
{
    static const std::map<std::string, double> s_times = [] {
        std::map<std::string, double> times;
        svg::testing::ScratchDir dir("bench-udom-chromium");
        // The page is parsed as XML, so the script sits in CDATA: its loops contain < and &
        // characters. The desc comes before the script, because the script looks it up by id while
        // the page is still loading.
        std::string script = "<desc id='result'></desc><script><![CDATA[\nvar out = '';\n";
        for (const Op& op : kOps) {
            if (op.peer != CHROMIUM)
                continue;
            // performance.now() counts milliseconds, so the factor 1e6 turns them into nanoseconds
            // before the division: 20 ms for 200,000 iterations is 100 ns each.
            script += "{ var t0 = performance.now(); " + loopOf(op.setup, op.theirs, countOf(op)) +
                      " var t1 = performance.now(); out += '" + op.name + "=' + ((t1 - t0) * 1e6 / " +
                      std::to_string(countOf(op)) + ") + '\\n'; }\n";
        }
        // The best of 30 passes is stored in nanoseconds as well, 0.5 ms as 500000, so that it
        // divides directly by loopNs in BM_TimerMovesThousandRects.
        script += std::string("{ var rects = document.getElementById('rects').getElementsByTagName('rect');"
                              " var best = 1e9; for (var t = 0; t < 30; ++t) { var t0 = performance.now(); ") +
                  kMoveRectsPeer +
                  " var t1 = performance.now(); best = Math.min(best, t1 - t0); } out += 'rects=' + (best * 1e6) + "
                  "'\\n'; }\n";
        script += "document.getElementById('result').textContent = out;\n]]></script>";
        std::string page = std::regex_replace(kDocument, std::regex("%BODY%"), thousandRects() + script);
        const std::string path = dir.file("page.svg");
        std::ofstream(path) << page;
        // The profile lives in the scratch directory, so the run doesn't touch the user's own, and
        // the timeout ends a browser that hangs. --dump-dom prints the document after its script
        // has filled the desc.
        const std::string dom =
            svg::testing::capture("HOME=" + dir.path() +
                                  " timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                                  "--user-data-dir=" +
                                  dir.path() + "/profile --dump-dom file://" + path + " 2>/dev/null");
        // The dump also holds the markup and the script's source. Those don't match, because their
        // equals signs are followed by a quote or a space, or have no name directly before them;
        // the result lines have a digit there.
        const std::regex line("([A-Za-z0-9]+)=([0-9.e+-]+)");
        for (auto it = std::sregex_iterator(dom.begin(), dom.end(), line); it != std::sregex_iterator(); ++it)
            times[(*it)[1]] = std::stod((*it)[2]);
        return times;
    }();
    return s_times;
}

// Node's nanoseconds per iteration of the node ops.
const std::map<std::string, double>& node()
{
    static const std::map<std::string, double> s_times = [] {
        std::map<std::string, double> times;
        svg::testing::ScratchDir dir("bench-udom-node");
        std::string script;
        for (const Op& op : kOps) {
            if (op.peer != NODE)
                continue;
            // The best of five runs, as ours.
            script +=
                std::string("{ var best = 1e18; for (var r = 0; r < 5; ++r) { var t0 = process.hrtime.bigint(); ") +
                nodeLoopOf(op.setup, op.theirs, countOf(op)) +
                " var t1 = process.hrtime.bigint(); best = Math.min(best, Number(t1 - t0)); }"
                " console.log('" +
                op.name + "=' + (best / " + std::to_string(countOf(op)) + ")); }\n";
        }
        const std::string path = dir.file("bench.js");
        std::ofstream(path) << script;
        const std::string out = svg::testing::capture("node --no-deprecation " + path + " 2>/dev/null");
        const std::regex line("([A-Za-z0-9]+)=([0-9.e+-]+)");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
            times[(*it)[1]] = std::stod((*it)[2]);
        return times;
    }();
    return s_times;
}

class Document {
public:
    // Loads the body from a real file and draws frame 0, so load-time scripts and the first paint
    // are over before a benchmark starts its clock. The wall clock is fixed before open(), so the
    // document starts from the same time in each run. Check opened() before using doc().
    explicit Document(const std::string& body) : m_oDir("bench-udom"), m_oDriver(1280, 720)
    {
        qovbench::startEngineOnce();
        const std::string path = m_oDir.file("doc.svg");
        std::ofstream(path) << std::regex_replace(kDocument, std::regex("%BODY%"), body);
        m_oDriver.root().setWallClock(svg::UTCClockValue(kWallStart), svg::UTCClockValue(kWallStart));
        m_bOpened = m_oDriver.open(path);
        m_oDriver.frame(0);
    }
    bool opened() const { return m_bOpened; }
    svg::Document* doc() { return m_oDriver.document(); }
    svg::testing::DocumentFrameDriver& driver() { return m_oDriver; }

private:
    // Declared before the driver, so it is destroyed after it: the directory outlives the document
    // loaded from it.
    svg::testing::ScratchDir m_oDir;
    svg::testing::DocumentFrameDriver m_oDriver;
    bool m_bOpened = false;
};

// Returns nanoseconds per iteration, or -1 if the source doesn't compile. Compiling and entering
// the script scope come before the clock starts, so only the run is measured. The caller must have
// checked that the document has a script context.
double timeLoop(Document& d, const std::string& source, int count)
{
    JSContext* cx = d.doc()->getJSContext();
    auto program = d.doc()->compile(cx, source, "bench.js", 1, true);
    if (!program)
        return -1;
    svg::ScriptCallScope scope(d.doc(), d.doc()->currentTime());
    const double start = nowNs();
    program->run(cx);
    return (nowNs() - start) / count;
}

// Evaluates an expression among the document's script globals. A missing context or a source that
// doesn't compile also gives false, so false alone doesn't prove the condition was evaluated.
bool isTrue(Document& d, const std::string& source)
{
    JSContext* cx = d.doc()->getJSContext();
    auto program = cx ? d.doc()->compile(cx, source, "bench.js", 1, true) : nullptr;
    if (!program)
        return false;
    svg::ScriptCallScope scope(d.doc(), d.doc()->currentTime());
    return program->evalAsBoolean(cx, nullptr);
}

void BM_UDOMCall(benchmark::State& state, const Op* op)
{
    Document d("");
    if (!d.opened() || !d.doc()->getJSContext()) {
        state.SkipWithError("no script context");
        return;
    }
    const std::string source = loopOf(op->setup, op->ours, countOf(*op));
    double best = -1;
    // Each benchmark iteration is a whole loop of countOf calls on the same document, and the
    // fastest one counts.
    for (auto _ : state) {
        const double ns = timeLoop(d, source, countOf(*op));
        if (best < 0 || ns < best)
            best = ns;
    }
    state.counters["ns_per_call"] = best;
    // Asked for after our loop, so that starting the browser or node doesn't fall into our
    // measurement.
    const auto& peer = op->peer == CHROMIUM ? chromium() : node();
    auto it = peer.find(op->name);
    // Written as a negation so that NaN is turned away along with zero and negative times.
    if (it == peer.end() || !(it->second > 0)) {
        // Said, so that the run lists the row: a ratio left out silently reads as no peer.
        state.SkipWithError(op->peer == CHROMIUM ? "Chromium gave no time for this call" : "node gave no time for this call");
        return;
    }
    state.counters[op->peer == CHROMIUM ? "x_chromium" : "x_node"] = it->second / best;
}

// 1,000 rects moved by an SVGTimer each frame, painted at 1280 × 720: the frame's and the
// timer's script milliseconds (the best frame of those run).
void BM_TimerMovesThousandRects(benchmark::State& state)
{
    const std::string script =
        std::string("<script><![CDATA[ var rects = [], t = 0;"
                    " for (var r = document.getElementById('rects').firstElementChild; r; r = r.nextElementSibling)"
                    " rects.push(r);"
                    " var timer = createTimer(0, 20); timer.addEventListener('SVGTimer', function () { ++t; ") +
        kMoveRects + " }, false); timer.start(); ]]></script>";
    Document d(thousandRects() + script);
    if (!d.opened() || !d.doc()->getJSContext()) {
        state.SkipWithError("no script context");
        return;
    }
    // The loop alone, for the script part (the best of five).
    double loopNs = -1;
    for (int i = 0; i < 5; ++i) {
        // The function's own t hides the document's global t, so these passes don't disturb the
        // count of timer runs read below. A count of 1 makes timeLoop return the time of the whole
        // pass.
        const double ns = timeLoop(d, "(function () { var t = 3; " + std::string(kMoveRects) + " })();", 1);
        if (loopNs < 0 || ns < loopNs)
            loopNs = ns;
    }
    // Document time in milliseconds; the constructor already drew frame 0. Steps of 20 match the
    // timer's repeat interval, so each frame finds one firing due.
    int64_t at = 20;
    double bestFrame = -1;
    for (auto _ : state) {
        // The wall clock moves with the document, as the renderer sets it each frame: the
        // timers follow it.
        const int64_t wall = kWallStart + at * 1000000;
        d.driver().root().setWallClock(svg::UTCClockValue(wall), svg::UTCClockValue(wall));
        const double start = nowNs();
        d.driver().frame(at);
        const double ns = nowNs() - start;
        at += 20;
        if (bestFrame < 0 || ns < bestFrame)
            bestFrame = ns;
    }
    if (!isTrue(d, "typeof t == 'number' && t >= 1 && rects.length == 1000")) {
        state.SkipWithError("the document's script did not run");
        return;
    }
    // How often the timer ran (one a frame: the iterations, plus the start).
    int fired = 0;
    // isTrue only answers yes or no, so t is found by counting up: with t at 3, the tests t > 0, 1
    // and 2 hold, t > 3 fails, and fired is 3. The bound of 1000 ends the search.
    while (fired < 1000 && isTrue(d, "t > " + std::to_string(fired)))
        ++fired;
    state.counters["timer_runs"] = fired;
    state.counters["frame_ms"] = bestFrame / 1e6;
    state.counters["script_ms"] = loopNs / 1e6;
    // Fraction of a 60 Hz frame: 8.35 ms gives 0.5, and above 1 the frame misses its slot.
    state.counters["budget_share"] = bestFrame / 16.7e6;
    auto it = chromium().find("rects");
    if (it != chromium().end() && it->second > 0)
        state.counters["x_chromium_script"] = it->second / loopNs;
}

} // namespace

// The capture's name is only a label; the index decides which operation runs, so the two must
// agree. The fixed five iterations make the result a best of five, as on the node side.
BENCHMARK_CAPTURE(BM_UDOMCall, getFloatTrait, &kOps[0])->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_UDOMCall, setFloatTrait, &kOps[1])->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_UDOMCall, setTrait, &kOps[2])->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_UDOMCall, matrixMultiply, &kOps[3])->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_UDOMCall, matrixInverse, &kOps[4])->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_UDOMCall, bufferIndex, &kOps[5])->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_UDOMCall, readUInt32LE, &kOps[6])->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_UDOMCall, base64Of4KB, &kOps[7])->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TimerMovesThousandRects)->Unit(benchmark::kMillisecond)->Iterations(30);
