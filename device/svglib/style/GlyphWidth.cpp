/*
 * Turns the text of a widths attribute into a map of disjoint code-point spans. Parsing reads one
 * comma-separated item at a time and hands it to the insertion step, which cuts away older
 * overlapping entries, so a later item wins over an earlier one. A failed parse returns at once
 * and leaves the items before the bad one in the map.
 */
#include "device/svglib/style/GlyphWidth.h"

#include <cstdint>

#include "device/svglib/style/AttributeParsers.h"

namespace svg {

bool GlyphWidth::parse(const char* text)
{
    clear();
    const char* p = text;
    for (;;) {
        while (isWsp(*p))
            ++p;
        // An item without a "U+" prefix keeps this full span and so replaces everything that
        // earlier items added.
        UnicodeSpan span{0, INT32_MAX};
        if (*p == 'U' || *p == 'u') {
            if (p[1] != '+')
                return false;
            p += 2;
            if (!parseUnicodeSpan(p, span))
                return false;
            while (isWsp(*p))
                ++p;
        }
        // The count needs 64 bits: for the default span it is 2147483647 - 0 + 1, one more than
        // int32_t can hold.
        vector<float> widths;
        // The span bounds how many widths are kept; later ones are read and dropped.
        const int64_t room = static_cast<int64_t>(span.last) - span.first + 1;
        while (*p != ',' && *p != '\0') {
            float w = 0;
            if (!parseFloat(p, w))
                return false;
            if (static_cast<int64_t>(widths.count()) < room)
                widths.push_back(w);
        }
        add(span.first, span.last, widths);
        if (*p != ',')
            break;
        ++p;
    }
    return *p == '\0';
}

// Adding 65 to 67 to a map that holds only 0 to 1000 leaves three entries: 0 to 64 and 68 to 1000
// with the old list, and 65 to 67 with the new one.
void GlyphWidth::add(int32_t first, int32_t last, const vector<float>& widths)
{
    // The walk must start at the first entry that reaches into the new span, even one that begins
    // before it, so the ordering of UnicodeSpan must not rank such an entry below this key.
    auto it = lower_bound(UnicodeSpan{first, first});
    bool haveHead = false, haveTail = false;
    UnicodeSpan head{}, tail{};
    vector<float> headWidths, tailWidths;
    while (it != end() && it->first.first <= last) {
        if (it->first.first < first && !haveHead) {
            haveHead = true;
            head = {it->first.first, first - 1};
            headWidths = it->second;
        }
        // Here last is below the entry's own end, so last + 1 cannot overflow.
        if (it->first.last > last) {
            haveTail = true;
            tail = {last + 1, it->first.last};
            tailWidths = it->second;
        }
        it = erase(it);
    }
    // The remainders go in only after the loop, because inserting them earlier could put them in
    // the way of the walk or collide with entries not yet erased.
    if (haveHead)
        emplace(head, headWidths);
    if (haveTail)
        emplace(tail, tailWidths);
    emplace(UnicodeSpan{first, last}, widths);
}

} // namespace svg
