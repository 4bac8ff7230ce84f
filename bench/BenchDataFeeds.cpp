// Scripts' data feeds and canvas, each beside what a user would otherwise pick, in one run:
// - parseCSV2 (arrays) of a 2 MB export beside python's csv module (x_python_csv, MB/s);
// - parseRSS2 of a 400-item feed beside python3-feedparser (x_feedparser) and the rapper
//   tool alone (x_rapper: our reader runs that parser, so it is the floor; its process start-up
//   is included, a few ms);
// - a calendar's occurrences over a year (getScheduleAsJSON) beside icalendar + dateutil
//   (x_icalendar; tests/data/expand-ics.py);
// - canvas operations on a 1280 x 720 canvas beside the same calls in headless Chromium
//   (software; each Chromium loop ends with a read-back, which makes it draw): per call, and how
//   many fit in a 16.7 ms frame.
// The peers time their own work (their interpreter's start-up and imports left out).
#include "bench/EngineOnce.h"
#include "bench/RunProgram.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/graphics/Canvas.h"
#include "device/svglib/graphics/Canvas2D.h"
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/script/CompiledScript.h"
#include "device/svglib/script/ScriptRuntime.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

namespace {

const std::string kSource = QOV_SOURCE_DIR;

double nowNs()
{
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

svg::testing::ScratchDir& scratch()
{
    static svg::testing::ScratchDir s_dir("bench-datafeeds");
    return s_dir;
}

// A script literal of a text (double quotes).
std::string literal(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
    }
    return out + "\"";
}

// --- the inputs, made once

const std::string& csvText()
{
    static const std::string s_text = [] {
        std::string t = "id,name,city,price,note\n";
        for (int i = 0; t.size() < 2 * 1024 * 1024; ++i)
            t += std::to_string(i) + ",Item " + std::to_string(i) + ",\"K\xc3\xb6ln, " + std::to_string(i % 50) +
                 "\"," + std::to_string(i % 997) + "." + std::to_string(i % 100) + ",\"said \"\"fine\"\"\"\n";
        return t;
    }();
    return s_text;
}

const std::string& rssText()
{
    static const std::string s_text = [] {
        std::string t = "<?xml version='1.0' encoding='UTF-8'?><rss version='2.0'><channel><title>Bench "
                        "channel</title><link>http://example.com/</link><description>d</description>";
        for (int i = 0; i < 400; ++i)
            t += "<item><title>Headline " + std::to_string(i) + " &amp; more</title><link>http://example.com/" +
                 std::to_string(i) + "</link><guid>id-" + std::to_string(i) +
                 "</guid><description>&lt;p&gt;Some &lt;b&gt;text&lt;/b&gt; of item " + std::to_string(i) +
                 "&lt;/p&gt;</description><pubDate>Tue, 10 Jun 2003 04:00:00 GMT</pubDate>"
                 "<enclosure url='http://example.com/" + std::to_string(i) +
                 ".jpg' length='1000' type='image/jpeg'/></item>";
        return t + "</channel></rss>";
    }();
    return s_text;
}

std::string fileOf(const std::string& name, const std::string& text)
{
    const std::string path = scratch().file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// --- one document of ours

// The system's fonts, which canvas text lays out with (the player gives its root the same).
svg::FontDB* systemFonts()
{
    static FT_Library s_library = nullptr;
    static std::unique_ptr<svg::FontDB> s_fonts;
    if (!s_fonts && FT_Init_FreeType(&s_library) == 0)
        s_fonts = std::make_unique<svg::FontDB>(s_library);
    return s_fonts.get();
}

class Document {
public:
    Document() : m_oDriver(1280, 720)
    {
        qovbench::startEngineOnce();
        const std::string path = scratch().file("doc.svg");
        std::ofstream(path) << "<svg xmlns='http://www.w3.org/2000/svg' width='1280' height='720'>"
                               "<canvas id='c' width='1280' height='720'/><script>var started = 1;</script></svg>";
        m_oDriver.root().setScriptMemoryLimit(uint64_t(512) << 20);
        m_oDriver.root().setFontDB(systemFonts());
        m_bOpened = m_oDriver.open(path);
        m_oDriver.frame(0);
    }
    bool ready() { return m_bOpened && m_oDriver.document() && m_oDriver.document()->getJSContext(); }
    // Runs `source` in the document with the frame's paint context published, then draws what
    // the canvas recorded (as the frame's paint does); the time of both in ns.
    double run(const std::string& source)
    {
        svg::Document* doc = m_oDriver.document();
        JSContext* cx = doc->getJSContext();
        m_oDriver.root().resetJScriptTimeOut();
        auto program = doc->compile(cx, source, "bench.js", 1, true);
        if (!program)
            return -1;
        svg::ScriptCallScope scope(doc, doc->currentTime());
        svg::PaintCtx* before = svg::ms_cx.paintCtx;
        svg::ms_cx.paintCtx = m_oDriver.context();
        const double start = nowNs();
        program->run(cx);
        if (auto* canvas = static_cast<svg::Canvas*>(static_cast<svg::Element*>(doc->getElementById("c"))))
            if (svg::Canvas2D* context = canvas->existingContext2D())
                context->flush();
        const double ns = nowNs() - start;
        svg::ms_cx.paintCtx = before;
        return ns;
    }

private:
    svg::testing::DocumentFrameDriver m_oDriver;
    bool m_bOpened = false;
};

Document& document()
{
    static Document* s_doc = [] {
        auto* d = new Document(); // its script starts the engine, whose exit handler is registered then
        // Registered after it, so run before it: with no context left the engine shuts down.
        std::atexit([] { delete s_doc; });
        return d;
    }();
    return *s_doc;
}

// The best of `runs` of a peer that prints its own time in seconds; -1 when it gives none.
double peerSeconds(const std::string& command, int runs = 3)
{
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        const std::string out = svg::testing::capture(command);
        try {
            const double s = std::stod(out);
            if (best < 0 || s < best)
                best = s;
        } catch (...) {
        }
    }
    return best;
}

template <class F>
void timeOurs(benchmark::State& state, F&& once, double& best)
{
    for (auto _ : state) {
        const double ns = once();
        if (ns < 0) {
            state.SkipWithError("the script did not run");
            return;
        }
        if (best < 0 || ns < best)
            best = ns;
    }
}

// --- CSV

void BM_CSVArrays(benchmark::State& state)
{
    Document& d = document();
    if (!d.ready()) {
        state.SkipWithError("no script context");
        return;
    }
    d.run("var csvText = " + literal(csvText()) + ";");
    double best = -1;
    timeOurs(state, [&] { return d.run("var rows = parseCSV2(csvText, ',', 'array'); rows = null;"); }, best);
    const std::string path = fileOf("bench.csv", csvText());
    const double peer = peerSeconds("/usr/bin/python3 -c 'import csv, time, sys; t = time.perf_counter(); "
                                    "f = open(sys.argv[1], newline=\"\", encoding=\"utf-8\"); rows = list(csv.reader(f)); "
                                    "print(time.perf_counter() - t)' '" + path + "'");
    state.counters["MB_per_s"] = csvText().size() / (best / 1e9) / 1e6;
    if (peer > 0)
        state.counters["x_python_csv"] = peer * 1e9 / best;
}

// --- RSS

void BM_RSSItems(benchmark::State& state)
{
    Document& d = document();
    if (!d.ready()) {
        state.SkipWithError("no script context");
        return;
    }
    d.run("var rssText = " + literal(rssText()) + ";");
    double best = -1;
    timeOurs(state, [&] { return d.run("var items = parseRSS2(rssText); if (!items || items.length != 400) throw 1;"); },
             best);
    const std::string path = fileOf("bench.rss", rssText());
    const double feedparser = peerSeconds("/usr/bin/python3 -c 'import feedparser, time, sys; data = open(sys.argv[1], "
                                          "\"rb\").read(); t = time.perf_counter(); f = feedparser.parse(data); "
                                          "assert len(f.entries) == 400; print(time.perf_counter() - t)' '" + path + "'");
    double rapper = -1;
    for (int i = 0; i < 3; ++i) {
        const double s = qovbench::runOnce({"rapper", "-q", "-i", "rss-tag-soup", "-o", "ntriples", path});
        if (s > 0 && (rapper < 0 || s < rapper))
            rapper = s;
    }
    state.counters["items_per_s"] = 400 / (best / 1e9);
    if (feedparser > 0)
        state.counters["x_feedparser"] = feedparser * 1e9 / best;
    if (rapper > 0)
        state.counters["x_rapper"] = rapper * 1e9 / best;
}

// --- calendar

void BM_CalendarYear(benchmark::State& state)
{
    Document& d = document();
    if (!d.ready()) {
        state.SkipWithError("no script context");
        return;
    }
    const std::string ics = kSource + "/device/svglib/scripthost/tests/data/schedule.ics";
    std::ifstream in(ics, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // 2024 whole: the weekly event alone gives 156 occurrences.
    const std::string from = "1704067200000", to = "1735689600000";
    d.run("var icsText = " + literal(text.str()) + ";");
    double best = -1;
    timeOurs(state,
             [&] {
                 return d.run("var cal = parseICAL(icsText); var all = cal.getScheduleAsJSON(" + from + ", " + to +
                              ", 100000); if (all.length < 150) throw 1;");
             },
             best);
    // The peer's parse and expansion, timed inside, without its imports.
    const std::string script = kSource + "/device/svglib/scripthost/tests/data/expand-ics.py";
    const double peer = peerSeconds("/usr/bin/python3 -c 'import runpy, sys, time, io, contextlib; "
                                    "sys.argv = [sys.argv[1], sys.argv[2], \"" + from + "\", \"" + to +
                                    "\"]; import icalendar, dateutil.rrule, zoneinfo; t = time.perf_counter(); "
                                    "out = io.StringIO()\nwith contextlib.redirect_stdout(out): runpy.run_path(sys.argv[0])\n"
                                    "print(time.perf_counter() - t)' '" + script + "' '" + ics + "'");
    state.counters["ms"] = best / 1e6;
    if (peer > 0)
        state.counters["x_icalendar"] = peer * 1e9 / best;
}

// --- canvas

struct CanvasOp {
    const char* name;
    int count;
    const char* setup; // g is the context
    const char* body;  // one call; i the counter
};

const CanvasOp kCanvasOps[] = {
    {"fillRect100", 2000, "g.fillStyle = '#3060c0';", "g.fillRect((i * 7) % 1100, (i * 3) % 600, 100, 100);"},
    {"fill20Segments", 500, "g.fillStyle = 'rgba(200, 80, 40, 0.7)';",
     "g.beginPath(); g.moveTo(600, 300); for (var k = 1; k < 20; ++k) g.lineTo(600 + 200 * Math.cos(k * 2.2), "
     "300 + 200 * Math.sin(k * 2.2)); g.closePath(); g.fill();"},
    {"stroke4px", 1000, "g.strokeStyle = '#264653'; g.lineWidth = 4;",
     "g.beginPath(); g.moveTo(10, (i % 700)); g.lineTo(1270, 700 - (i % 700)); g.stroke();"},
    {"fillText20", 1000, "g.font = '24px sans-serif'; g.fillStyle = '#000';",
     "g.fillText('Twenty characters ok', (i * 13) % 1000, 30 + (i * 7) % 680);"},
    {"blurredShadow", 300,
     "g.shadowColor = 'rgba(0, 0, 0, 0.5)'; g.shadowBlur = 8; g.shadowOffsetX = 4; g.shadowOffsetY = 4; "
     "g.fillStyle = '#e9c46a';",
     "g.fillRect((i * 7) % 1100, (i * 3) % 600, 100, 100);"},
};

constexpr int kCanvasRuns = 5; // timed runs of each loop on either side; the best counts

std::string canvasLoop(const CanvasOp& op)
{
    return std::string("(function () { var g = document.getElementById('c').getContext('2d'); g.save(); ") + op.setup +
           " for (var i = 0; i < " + std::to_string(op.count) + "; ++i) { " + op.body + " } g.restore(); })();";
}

// Chromium's ns per call of every op, the best of its timed runs, from one page that times them (a
// 1-pixel read-back at the end of each loop makes it draw what it recorded).
const std::map<std::string, double>& chromiumCanvas()
{
    static const std::map<std::string, double> s_times = [] {
        std::map<std::string, double> times;
        std::string page = "<!DOCTYPE html><html><body><canvas id='c' width='1280' height='720'></canvas>"
                           "<pre id='result'></pre><script>var out = ''; var g0 = "
                           "document.getElementById('c').getContext('2d', {willReadFrequently: false});\n";
        // The loop once untimed, then timed as often as ours, the best kept.
        for (const CanvasOp& op : kCanvasOps) {
            std::string loop = canvasLoop(op);
            page += "{ " + loop + " g0.getImageData(0, 0, 1, 1); var best = Infinity; for (var run = 0; run < " +
                    std::to_string(kCanvasRuns) + "; ++run) { var t0 = performance.now(); " + loop +
                    " g0.getImageData(0, 0, 1, 1); best = Math.min(best, performance.now() - t0); } out += '" +
                    op.name + "=' + (best * 1e6 / " + std::to_string(op.count) + ") + '\\n'; }\n";
        }
        page += "document.getElementById('result').textContent = out;</script></body></html>";
        const std::string path = fileOf("canvas.html", page);
        const std::string dir = scratch().path();
        const std::string dom = svg::testing::capture(
            "HOME=" + dir + " TMPDIR=" + dir + " timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
            "--user-data-dir=" + dir + "/profile --dump-dom file://" + path + " 2>/dev/null");
        const std::regex line("([A-Za-z0-9]+)=([0-9.e+-]+)");
        for (auto it = std::sregex_iterator(dom.begin(), dom.end(), line); it != std::sregex_iterator(); ++it)
            times[(*it)[1]] = std::stod((*it)[2]);
        return times;
    }();
    return s_times;
}

void BM_CanvasOp(benchmark::State& state, const CanvasOp* op)
{
    Document& d = document();
    if (!d.ready()) {
        state.SkipWithError("no script context");
        return;
    }
    const std::string loop = canvasLoop(*op);
    d.run(loop); // the canvas's bitmap is made by the first drawing
    double best = -1;
    timeOurs(state, [&] { return d.run(loop); }, best);
    const double perCall = best / op->count;
    state.counters["us_per_call"] = perCall / 1e3;
    state.counters["per_frame"] = 16.7e6 / perCall;
    auto it = chromiumCanvas().find(op->name);
    if (it == chromiumCanvas().end() || !(it->second > 0)) {
        // Said, so that the run lists the row: a ratio left out silently reads as no peer.
        state.SkipWithError("Chromium gave no time for this operation");
        return;
    }
    state.counters["x_chromium"] = it->second / perCall;
}

} // namespace

BENCHMARK(BM_CSVArrays)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RSSItems)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CalendarYear)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_CanvasOp, fillRect100, &kCanvasOps[0])->Unit(benchmark::kMillisecond)->Iterations(kCanvasRuns);
BENCHMARK_CAPTURE(BM_CanvasOp, fill20Segments, &kCanvasOps[1])->Unit(benchmark::kMillisecond)->Iterations(kCanvasRuns);
BENCHMARK_CAPTURE(BM_CanvasOp, stroke4px, &kCanvasOps[2])->Unit(benchmark::kMillisecond)->Iterations(kCanvasRuns);
BENCHMARK_CAPTURE(BM_CanvasOp, fillText20, &kCanvasOps[3])->Unit(benchmark::kMillisecond)->Iterations(kCanvasRuns);
BENCHMARK_CAPTURE(BM_CanvasOp, blurredShadow, &kCanvasOps[4])->Unit(benchmark::kMillisecond)->Iterations(kCanvasRuns);
