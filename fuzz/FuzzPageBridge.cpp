// Fuzzes a page's bridge calls: the bytes are the payload of one binding call, handed to the
// player's side of the bridge on a real document (serial reports and device commands drained
// after each run), and the text of a context origin as the browser would announce it. Nothing
// may crash; a serial write never carries more bytes than its text had.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/web/chromium/internal/PageBridge.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

struct Harness {
    svg::testing::ScratchDir dir{"fuzz-bridge"};
    std::unique_ptr<svg::testing::DocumentFrameDriver> driver;
    svg::chromium::BridgeState state;
    Harness()
    {
        driver = std::make_unique<svg::testing::DocumentFrameDriver>(16, 16);
        const std::string path = dir.file("doc.svg");
        std::ofstream(path) << "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'/>";
        if (driver->open(path))
            driver->frame(0);
    }
};

Harness& harness()
{
    static Harness* s_harness = [] {
        svg::init(false);
        // At exit the document and its runtime go first, then the engine stops (svg::fini).
        std::atexit([] {
            delete s_harness;
            svg::fini();
        });
        return new Harness();
    }();
    return *s_harness;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Harness& h = harness();
    const std::string text(reinterpret_cast<const char*>(data), size);
    svg::Container* doc = h.driver->document();
    if (!doc || !doc->topLevel())
        abort(); // the harness document must exist
    // A view pointer the document never calls through here: readCOM only records it.
    svg::chromium::handleBridgeMessage(doc, nullptr, h.state, text);
    if (h.state.readingCOM) {
        doc->removeSerialWebView(nullptr);
        h.state.readingCOM = false;
    }
    doc->topLevel()->drainOutgoingReports([&](std::shared_ptr<svg::OrderedReport> r) {
        if (r->kind() == svg::OrderedReport::COM_SENT &&
            std::static_pointer_cast<svg::COMReport>(r)->data.size() > size)
            abort();
    });
    doc->topLevel()->drainAuxCommands([](const svg::TopLevel::AuxCommandRecord&) {});
    svg::chromium::parseContextOrigin(text);
    svg::chromium::bytesOfUnits(text);
    return 0;
}
