// Fuzz target of the attribute readers: numbers, separators, identifiers, id values, url(),
// lengths, auto numbers, unicode ranges and the parsing functors. Input: the attribute text.
// Every reader must stay inside the text and move its cursor forward only; the own C-locale
// number reading must give the C library's value bits and end at every position of the text.
#include "device/svglib/style/AttributeParsers.h"
#include "device/svglib/style/AutoNumberSpec.h"
#include "device/svglib/style/LengthSpec.h"
#include "device/svglib/style/UnicodeRange.h"
#include "device/svglib/style/internal/CNumber.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* begin = text.c_str();
    const char* end = begin + std::strlen(begin);
    const auto inside = [&](const char* p) { check(p >= begin && p <= end); };

    using namespace svg::internal;
    for (const char* p = begin; p < end && p < begin + 64; ++p) {
        char* e1 = nullptr;
        char* e2 = nullptr;
        const double d1 = strtodC(p, &e1);
        const double d2 = strtod_l(p, &e2, cLocale());
        check(std::memcmp(&d1, &d2, sizeof d1) == 0 && e1 == e2);
        const float f1 = strtofC(p, &e1);
        const float f2 = strtof_l(p, &e2, cLocale());
        check(std::memcmp(&f1, &f2, sizeof f1) == 0 && e1 == e2);
        const long l1 = strtolC(p, &e1);
        const long l2 = strtol_l(p, &e2, 10, cLocale());
        check(l1 == l2 && e1 == e2);
    }

    // Walk the text with each cursor reader, as value lists are read.
    for (int reader = 0; reader < 7; ++reader) {
        const char* p = begin;
        for (int guard = 0; *p && guard < 4096; ++guard) {
            const char* before = p;
            float f = 0, g = 0;
            std::string s;
            svg::LengthSpec l;
            svg::AutoNumberSpec a;
            bool ok = false;
            switch (reader) {
            case 0:
                ok = svg::parseFloat(p, f);
                break;
            case 1:
                ok = svg::parseCoordinatePair(p, &f, &g);
                break;
            case 2:
                ok = svg::parseIdent(p, s);
                break;
            case 3:
                ok = svg::parseIdValue(p, s);
                break;
            case 4:
                ok = svg::parseFuncXMLRI(p, s);
                break;
            case 5:
                ok = svg::parseFloat(p, l);
                break;
            default:
                ok = svg::parseFloat(p, a);
                break;
            }
            inside(p);
            check(p >= before);
            if (!svg::parseCommaWsp(p) && (!ok || p == before) && *p)
                ++p; // skip what no reader takes (a failed reader may already stand on the NUL)
            inside(p);
        }
    }
    float v = 0;
    int i = 0;
    svg::ParseNumber()(begin, v);
    svg::ParseInteger()(begin, i);
    svg::ParseOpacityValue()(begin, v);
    check(v >= 0 && v <= 1);
    svg::ParseSoundLevel()(begin, v);
    svg::LengthSpec().parse(begin);
    svg::AutoNumberSpec().parse(begin);
    svg::UnicodeRange r;
    r.parse(begin);
    for (const svg::UnicodeSpan& span : r)
        check(span.first <= span.last);
    return 0;
}
