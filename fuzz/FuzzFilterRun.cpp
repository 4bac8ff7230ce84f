// Filter markup from arbitrary bytes, run: the bytes become the content of a `filter` element that
// a small document applies to a shape, to a group with opacity and to a nested filtered group,
// and three frames are rendered on a small Cairo context. No crash, no undefined behaviour, no
// surface past the filter limits.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace {

void engine()
{
    static const bool s_ready = [] {
        svg::init(false);
        return true;
    }();
    (void)s_ready;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    engine();
    // A folder per input, removed after it: nothing is left behind when the fuzzer ends.
    svg::testing::ScratchDir dir("fuzz-filter-run");
    const std::string markup(reinterpret_cast<const char*>(data), size);
    const std::string path = dir.file("doc.svg");
    std::ofstream(path) << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                           "width='48' height='48'><defs><filter id='f'>"
                        << markup
                        << "</filter><filter id='g' x='-1' y='-1' width='3' height='3'><feGaussianBlur "
                           "stdDeviation='2'/></filter></defs>"
                           "<rect id='r' x='4' y='4' width='16' height='12' fill='red' filter='url(#f)'/>"
                           "<g opacity='0.5' filter='url(#f)'><circle cx='30' cy='30' r='8' fill='blue'/>"
                           "<g filter='url(#g)'><rect x='26' y='10' width='10' height='10' fill='green' "
                           "filter='url(#f)'/></g></g></svg>";
    svg::testing::DocumentFrameDriver driver(48, 48);
    if (!driver.open(path))
        return 0;
    for (int ms : {0, 500, 1500})
        driver.frame(ms);
    return 0;
}
