// Filter markup from arbitrary bytes: spliced into a fixed document as the content of a `filter`
// element, parsed, and compiled at three document times. No crash, no undefined behaviour; every
// program splits into whole records that end exactly at its atom count, the record count matches,
// a second request at the same time gives the same program and the blur set-up takes whatever
// deviation a record carries.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/filters/Filter.h"
#include "device/svglib/filters/testing/FilterRecords.h"
#include "device/svglib/kernels/Blur.h"
#include "utils/XMLInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    svg::init(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    const std::string markup(reinterpret_cast<const char*>(data), size);
    const std::string text = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>"
                             "<g color='#123456'><filter id='f'>" +
                             markup + "</filter></g></svg>";
    auto doc = std::make_unique<svg::XMLDocument>();
    int line = -1, column = -1;
    unsigned elements = 0;
    try {
        if (!doc->parse(std::make_unique<XMLStringInput>(text), line, column, elements, true))
            return 0;
    } catch (const std::exception&) {
        return 0; // malformed markup
    }
    auto* f = dynamic_cast<svg::Filter*>(doc->getElementById("f"));
    if (!f)
        return 0;
    for (int64_t t : {int64_t(0), int64_t(1000000000), int64_t(2500000000)}) {
        const svg::ClockValue time{svg::ticks(t)};
        const svg::FilterSpec* p = f->filter(time);
        std::vector<svg::testing::FilterRecord> records;
        uint64_t end = 0;
        if (!svg::testing::filterRecords(*p, records, end) || end != p->m_aAtoms.count() ||
            records.size() != static_cast<size_t>(p->m_nCount))
            std::abort();
        const svg::FilterSpec copy = *p;
        if (!(*f->filter(time) == copy) && copy.m_fX == copy.m_fX && copy.m_fY == copy.m_fY &&
            copy.m_fWidth == copy.m_fWidth && copy.m_fHeight == copy.m_fHeight)
            std::abort();
        bool graphic = false, alpha = false;
        p->needSource(graphic, alpha);
        for (const auto& r : records)
            if (r.op == svg::FilterSpec::GaussianBlur)
                for (int axis = 1; axis <= 2; ++axis) {
                    const float s = r.payload[axis].asFloat();
                    Lobe lobe;
                    computeLobes(s, r.payload[3].asInt() != 0, &lobe);
                    const int reach = computeRadiusForGausianBlur(s, r.payload[3].asInt() != 0);
                    if (reach < 2 || reach > 118)
                        std::abort();
                    float taps[5];
                    computeConv9Taps(s, taps);
                }
    }
    return 0;
}
