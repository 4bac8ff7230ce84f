// Fuzz target of the presentation property set: the `style` declaration list and presentation
// attributes from document text, then every resolving getter and trait read over a parent and
// a child set. Input: a selector byte (which property the attribute form writes, and whether the
// child inherits through a marker), then the text.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/Properties.h"
#include "utils/XMLNamespaces.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

void readAll(svg::Properties& set, const svg::ClockValue& t)
{
    for (int id = 0; id <= svg::PROPERTY_COUNT; ++id) {
        float f = 0;
        std::string s;
        svg::ColorSpec c;
        const int32_t n = set.getNumberTrait(id, true, t, f);
        check(n == 0 || n == 9);
        const int32_t st = set.getStringTrait(id, id & 1, t, s);
        check(st == 0 || st == 9);
        const int32_t ct = set.getRGBColorTrait(id, true, t, c);
        check(ct == 0 || ct == 9 || ct == svg::Properties::kNotAColor);
    }
    const svg::Properties::PaintParams p(&set, nullptr, t);
    check(p.miterLimit >= 1 && !(p.strokeWidth < 0));
    const svg::Properties::FontParams font(&set, t);
    check(font.weight >= 100 && font.weight <= 900);
}

} // namespace

// The engine starts after static initialisation: its trait maps are statics of other files.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    svg::init(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1); // stops at a NUL inside
    const int property = data[0] % svg::PROPERTY_COUNT;
    svg::Properties parent(nullptr);
    parent.parseAttribute(XMLName(Quark("style"), XMLNamespaces::SVG), text.c_str(), nullptr);
    svg::Properties child(&parent);
    child.parseAttribute(XMLName(svg::Properties::ms_aStringToProperty[property].quark, XMLNamespaces::SVG),
                         text.c_str(), nullptr);
    if (data[0] & 0x80)
        child.setStringTrait(svg::Properties::ms_aStringToProperty[property].value, text.c_str(), nullptr);
    readAll(child, svg::ClockValue(svg::ticks(1)));
    readAll(child, svg::ClockValue(svg::ClockValue::Indefinite, svg::ticks(0)));
    svg::Properties copy(child, &parent);
    readAll(copy, svg::ClockValue(svg::ticks(2)));
    check(child.findTarget("direction") == nullptr);
    return 0;
}
