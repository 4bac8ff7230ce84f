// Bytes as script text: a program of a document, the body of an event handler called with a
// click, and a SMIL-style condition, run through the engine as documents run them, with a
// watchdog of about 100 ms and a small script memory limit (below libFuzzer's own RSS limit).
// Every run must end: no crash, no hang, no leak past the document.
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/script/CompiledFunction.h"
#include "device/svglib/script/CompiledScript.h"
#include "device/svglib/script/ScriptRuntime.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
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
    svg::testing::ScratchDir dir{"fuzz-script"};
    std::unique_ptr<svg::testing::DocumentFrameDriver> driver;
    int runs = 0;

    void open()
    {
        driver = std::make_unique<svg::testing::DocumentFrameDriver>(32, 32);
        driver->root().setScriptMemoryLimit(uint64_t(64) << 20);
        const std::string path = dir.file("doc.svg");
        std::ofstream(path) << "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'>"
                               "<script>var state = 0;</script><g id='g'><rect id='r' width='8' height='8'/></g>"
                               "</svg>";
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Harness& h = harness();
    // A fresh document now and then, and after a run that disabled the root's scripts.
    if (!h.driver || ++h.runs % 64 == 0 || !h.driver->document() || !h.driver->document()->getJSContext())
        h.open();
    svg::Document* doc = h.driver->document();
    if (!doc)
        return 0;
    JSContext* cx = doc->getJSContext();
    if (!cx)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    svg::Element* target = static_cast<svg::Element*>(doc->getElementById("r"));
    h.driver->root().resetJScriptTimeOut();
    switch (data[0] % 3) {
    case 0: {
        auto program = doc->compile(cx, text, "fuzz.js", 1, true);
        if (program) {
            svg::ScriptCallScope scope(doc, doc->currentTime());
            program->run(cx);
        }
        break;
    }
    case 1: {
        svg::CompiledFunction handler;
        if (target && handler.compile(cx, doc, "", {"evt", "event"}, text, "fuzz-handler.js", 1)) {
            svg::Event event(svg::Event::CLICK, doc->currentTime(), target);
            handler.call(cx, doc, target, &event);
        }
        handler.unroot(cx);
        break;
    }
    default: {
        auto condition = doc->compile(cx, text, "fuzz-expr.js", 1, true);
        if (condition) {
            svg::ScriptCallScope scope(doc, doc->currentTime());
            condition->evalAsBoolean(cx, nullptr);
        }
        break;
    }
    }
    // Timers, listeners and promises the text left behind run with the next frames.
    h.driver->frame(40 * (h.runs % 8 + 1));
    h.driver->root().takeRenderLog();
    return 0;
}
