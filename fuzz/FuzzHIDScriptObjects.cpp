// HID devices and reports made from bytes (report lists, descriptions, fields, values) handed to
// a document as its device list and as a HID event, whose listener walks every object, reads
// every property and usage, and sends the values back. The queued reports must hold exactly
// the values the script saw; no crash, no leak once the document goes.
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Reads bytes from the input, zeros past its end.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return static_cast<int32_t>(v);
    }
};

void fillList(Reader& in, std::map<int32_t, svg::HIDFieldVector>& list)
{
    const int reports = in.byte() % 5;
    for (int r = 0; r < reports; ++r) {
        svg::HIDFieldVector& fields = list[in.byte() % 8];
        const int n = in.byte() % 6;
        for (int f = 0; f < n; ++f)
            fields.push_back(svg::HIDField{static_cast<uint32_t>(in.byte() % 8), in.byte(), in.byte(), in.byte(),
                                           in.byte(), 0});
    }
}

const char* const kDocument =
    "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><script>"
    "var sent = [];"
    "function walk(o, depth) { var s = 0; if (!o || depth > 3) return 0;"
    "  for (var k in o) { var v = o[k]; s += typeof v == 'object' ? walk(v, depth + 1) : 1; }"
    "  for (var i = -1; i <= o.length; i++) { var w = o[i]; if (w && typeof w == 'object') s += walk(w, depth + 1); }"
    "  return s; }"
    "document.documentElement.addEventListener('hid', function (e) {"
    "  var d = e.device, r = e.report; walk(HID, 0); walk(d, 0);"
    "  if (d) { [d.deviceID, d.vendorID, d.vendorName, d.productName, d.serialNumber, d.usagePage].join();"
    "    walk(d.inputReports, 0); walk(d.outputReports, 0); walk(d.featureReports, 0); }"
    "  if (!r) return; var values = {}, keys = Object.keys(r);"
    "  for (var j = 0; j < keys.length; j++) values[keys[j]] = r[keys[j]];"
    "  for (var p = 0; p < 4; p++) for (var u = 0; u < 4; u++) r.getUsage(p, u);"
    "  r.getUsage(); r.getUsage('x', {}); String(r.length) + r.reportID;"
    "  sent.push(keys.join()); if (d) d.sendOutputReport(r.reportID, values);"
    "}, false);"
    "</script></svg>";

struct Harness {
    svg::testing::ScratchDir dir{"fuzz-hid"};
    std::unique_ptr<svg::testing::DocumentFrameDriver> driver;
    int runs = 0;

    void open()
    {
        driver = std::make_unique<svg::testing::DocumentFrameDriver>(8, 8);
        const std::string path = dir.file("doc.svg");
        std::ofstream(path) << kDocument;
        driver->open(path);
        driver->frame(0);
    }
};

Harness& harness()
{
    static Harness* s_harness = [] {
        svg::init(false);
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
    Harness& h = harness();
    if (!h.driver || ++h.runs % 256 == 0 || !h.driver->document())
        h.open();
    svg::Document* doc = h.driver->document();
    if (!doc)
        return 0;
    Reader in{data, size};
    auto device = std::make_shared<svg::HIDDevice>(in.word());
    device->vendorID = static_cast<uint32_t>(in.word());
    device->vendorName = std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, in.byte() % 16));
    fillList(in, device->inputReports);
    fillList(in, device->outputReports);
    fillList(in, device->featureReports);
    const auto kind = static_cast<svg::OrderedReport::Kind>(1 + in.byte() % 6);
    const uint32_t id = in.byte() % 8;
    std::map<int32_t, int32_t> values;
    const int n = in.byte() % 12;
    for (int i = 0; i < n; ++i)
        values[in.word() % 64] = in.word();
    // Negative indexes are no field numbers and stay out of the script's view.
    std::map<int32_t, int32_t> visible;
    for (const auto& [index, value] : values)
        if (index >= 0)
            visible[index] = value;
    h.driver->root().setHIDList({device});
    std::shared_ptr<const svg::HIDReport> report =
        std::make_shared<svg::HIDReport>(kind, svg::UTCClockValue(1), in.byte() % 2 ? device : nullptr, id, values);
    svg::HIDEvent event(doc->currentTime(), doc->getRootElement(), report);
    doc->dispatchEvent(doc->getRootElement(), &event);
    h.driver->root().drainOutgoingReports([&](const std::shared_ptr<svg::OrderedReport>& r) {
        auto* sent = dynamic_cast<svg::HIDReport*>(r.get());
        if (!sent || sent->kind() != svg::OrderedReport::HID_OUTPUT || sent->device != device ||
            sent->reportId != id || sent->values != visible)
            abort();
    });
    h.driver->root().setHIDList({});
    h.driver->root().takeRenderLog();
    return 0;
}
