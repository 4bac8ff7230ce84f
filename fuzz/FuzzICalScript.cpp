// Bytes as a calendar handed to a document's script: parseICAL, then both schedule methods
// over a window, a maximum and a date format taken from the input's first bytes (the list of
// entries with their x-properties; the rss tree in a new document or the script's own, with the
// format or RFC 822 dates). Every run must end: no crash, no hang, no leak past the document.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/script/CompiledScript.h"
#include "device/svglib/script/ScriptRuntime.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

// The watchdog's clock runs 150 times fast: its 15 s frame budget is 100 ms.
int64_t fastClock()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() * 150;
}

struct Harness {
    svg::testing::ScratchDir dir{"fuzz-ical-script"};
    std::unique_ptr<svg::testing::DocumentFrameDriver> driver;
    int runs = 0;

    // Script-made documents belong to their script objects: each input's are collected while
    // the document lives, as a player's idle collections do, so that their finalisers free them
    // (left to the engine's exit, their natives would be forgotten unfreed).
    void collect()
    {
        svg::Document* doc = driver ? driver->document() : nullptr;
        JSContext* cx = doc ? doc->getJSContext() : nullptr;
        if (!cx)
            return;
        auto program = doc->compile(cx, "c = a = r = null;", "fuzz-ical-end.js", 1, true);
        if (program) {
            svg::ScriptCallScope scope(doc, doc->currentTime());
            program->run(cx);
        }
        if (svg::TopLevel::ms_pfnCollectGarbage && driver->root().scriptRuntime())
            svg::TopLevel::ms_pfnCollectGarbage(driver->root().scriptRuntime(), true);
    }
    void open()
    {
        driver = std::make_unique<svg::testing::DocumentFrameDriver>(32, 32);
        driver->root().setScriptMemoryLimit(uint64_t(64) << 20);
        const std::string path = dir.file("doc.svg");
        std::ofstream(path) << "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'>"
                               "<script>var seen = 0, c = null, a = null, r = null;</script></svg>";
        driver->open(path);
        driver->frame(0);
    }
};

Harness& harness()
{
    static Harness* s_harness = [] {
        svg::init(false);
        svg::TopLevel::ms_pfnWatchdogClock = &fastClock;
        auto* h = new Harness();
        h->open();
        // At exit the document and its runtime go first; then, with no context left, the engine
        // stops (svg::fini), so that none of its helper threads holds a lock of the engine's when
        // static destruction destroys it (a SIGSEGV at every exit otherwise).
        std::atexit([] {
            delete s_harness;
            svg::fini();
        });
        return h;
    }();
    return *s_harness;
}

// A double-quoted script literal of the bytes (each byte one code unit).
std::string literal(const uint8_t* p, size_t n)
{
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '"' && p[i] != '\\') {
            out += static_cast<char>(p[i]);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", p[i]);
            out += esc;
        }
    }
    return out + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // mode, start day (2), length in hours (2), maximum, format length, format, calendar
    if (size < 7 || size > 16 * 1024)
        return 0;
    const size_t formatLength = data[6] % 24;
    if (size < 7 + formatLength)
        return 0;
    Harness& h = harness();
    if (!h.driver || ++h.runs % 64 == 0 || !h.driver->document() || !h.driver->document()->getJSContext())
        h.open();
    svg::Document* doc = h.driver->document();
    if (!doc)
        return 0;
    JSContext* cx = doc->getJSContext();
    if (!cx)
        return 0;
    // Days around 2024-01-01, windows up to about seven years.
    const int64_t day = static_cast<int16_t>(data[1] | data[2] << 8);
    const int64_t start = (1704067200LL + day * 86400) * 1000;
    const int64_t end = start + static_cast<int64_t>(data[3] | data[4] << 8) * 3600000;
    const std::string window = std::to_string(start) + ", " + std::to_string(end);
    const std::string format = formatLength ? literal(data + 7, formatLength) : "undefined";
    const std::string into = (data[0] & 1) ? "document" : "null";
    const std::string script =
        "c = parseICAL(" + literal(data + 7 + formatLength, size - 7 - formatLength) +
        ");\nif (c) {\n"
        "  a = c.getScheduleAsJSON(" + window + ", " + std::to_string(data[5]) + ");\n"
        "  if (a) for (var i = 0; i < a.length; i++) seen += String(a[i].title).length + a[i].startDate.getTime() % 7 +"
        " Object.keys(a[i]).length;\n"
        "  r = c.getScheduleAsRSS(" + window + ", " + into + ", " + format + ");\n"
        "  if (r) seen += (r.documentElement || r).childNodes.length;\n"
        "}\n";
    h.driver->root().resetJScriptTimeOut();
    auto program = doc->compile(cx, script, "fuzz-ical.js", 1, true);
    if (program) {
        svg::ScriptCallScope scope(doc, doc->currentTime());
        program->run(cx);
    }
    h.driver->frame(40 * (h.runs % 8 + 1));
    h.driver->root().takeRenderLog();
    h.collect();
    return 0;
}
