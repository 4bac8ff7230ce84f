// Path data from arbitrary bytes: parsing, writing back, cutting to a bound, boxes and
// measurement must neither crash nor hang; whatever parses writes a text that parses again, and
// a cut path is the prefix of its commands.
#include "device/svglib/dom/Matrix.h"
#include "device/svglib/graphics/PathSpec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0; // measurement cost grows with the path; longer inputs add no new paths
    const std::string text(reinterpret_cast<const char*>(data), size);
    svg::PathSpec p;
    const bool ok = p.parse(text.c_str());
    const std::string written = p.unparse();
    svg::PathSpec back;
    if (ok && !back.parse(written.c_str()))
        std::abort();
    svg::PathSpec cut = p;
    const size_t keep = size ? data[0] % (p.commands().size() + 1) : 0;
    cut.truncate(keep);
    svg::PathSpec cutBack;
    if (cut.commands().size() != keep || !cutBack.parse(cut.unparse().c_str()) || cutBack.commands().size() != keep)
        std::abort();
    float b[4];
    (void)p.getBoundingBox(svg::Matrix(2, 0.5f, -0.5f, 2, 3, 4), b[0], b[1], b[2], b[3]);
    svg::PathSpec::Table table;
    svg::vector<float> lengths;
    const float total = p.computeLength(0.01f, &table, &lengths);
    float x, y, dx, dy;
    for (float f : {-1.0f, 0.0f, 0.3f, 0.5f, 1.0f, 2.0f})
        svg::PathSpec::getPointOnPath(total * f, table, x, y, dx, dy);
    svg::PathSpec::getYforX(0.5f, table, y);
    p += back;
    return 0;
}
