// svg::FilterSpec: the compiled program of a `filter` element at one document time: units, the
// filter region and one record of 32-bit atoms per primitive, back to back. The `filter`
// element writes it; the filter engine walks it and keeps the copy it last ran; the filtered
// element compares the two word by word. A plain value; player thread only.
#pragma once

#include "device/svglib/dom/Vector.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace svg {

class ClockValue;
class FilterPrimitive;

class FilterSpec {
public:
    // One cell: a signed integer, a float's bit pattern or four bytes of text.
    struct Atom {
        uint32_t bits = 0;

        static Atom ofInt(int32_t v)
        {
            Atom a;
            std::memcpy(&a.bits, &v, 4);
            return a;
        }
        static Atom ofFloat(float v)
        {
            Atom a;
            std::memcpy(&a.bits, &v, 4);
            return a;
        }
        int32_t asInt() const
        {
            int32_t v;
            std::memcpy(&v, &bits, 4);
            return v;
        }
        float asFloat() const
        {
            float v;
            std::memcpy(&v, &bits, 4);
            return v;
        }
    };

    enum FilterOp : int32_t {
        Blend = 1,
        ColorMatrix = 2,
        Composite = 3,
        Flood = 4,
        GaussianBlur = 5,
        Image = 6,
        Merge = 7,
        Offset = 8,
    };

    // The built-in inputs; Unresolved is only ever a result of sourceIndex.
    enum Source : int32_t {
        SourceGraphic = -1,
        SourceAlpha = -2,
        BackgroundImage = -3,
        BackgroundAlpha = -4,
        FillPaint = -5,
        StrokePaint = -6,
        Unresolved = -7,
    };

    // Subregion flags: the edge is absent (the engine's default applies).
    // Flag bits of a primitive: absent subregion edges, and the colour space it works in
    // (color-interpolation-filters linearRGB; clear: sRGB).
    enum : int32_t { NoX = 1, NoY = 2, NoWidth = 4, NoHeight = 8, LinearRGB = 16 };

    FilterSpec() = default;

    // Every header field 0, the atoms emptied and their storage released.
    void clear();
    // Appends a string: its byte length, then the bytes padded with zeros to whole atoms.
    void add(const std::string& text);
    void addInt(int32_t v) { m_aAtoms.append(Atom::ofInt(v)); }
    void addFloat(float v) { m_aAtoms.append(Atom::ofFloat(v)); }

    // Reads the string at the cursor into `out` and moves the cursor past it.
    static void readStr(const Atom*& cursor, std::string& out);
    static void skipStr(const Atom*& cursor);

    // The input reference of an `in` / `in2` text: empty for the record written last (or
    // SourceGraphic), a built-in keyword (exact bytes), else the name's record in `results`,
    // else Unresolved.
    int32_t sourceIndex(const std::string& name, const std::map<std::string, int32_t>& results) const;

    // Appends op, the subregion flags and the present subregion values of the primitive at the
    // time (brought up to date when it is resolved). The primitive units must be set.
    void addPrimitive(FilterOp op, FilterPrimitive* primitive, const ClockValue& time);

    // Units, counts and atoms equal exactly; the region compares as floats (-0 equals 0, NaN
    // equals nothing), atoms as bit patterns.
    bool operator==(const FilterSpec& other) const;
    bool operator!=(const FilterSpec& other) const { return !(*this == other); }

    // Whether any input is SourceGraphic / SourceAlpha.
    void needSource(bool& sourceGraphic, bool& sourceAlpha) const;

    const vector<Atom>& atoms() const { return m_aAtoms; }

    int32_t m_iFilterUnits = 0;
    int32_t m_iPrimitiveUnits = 0;
    float m_fX = 0, m_fY = 0, m_fWidth = 0, m_fHeight = 0;
    int32_t m_nCount = 0;
    vector<Atom> m_aAtoms;
    // While compiling: the colour space of primitives that name none (the filter element's).
    bool m_bLinearRGB = true;
};

} // namespace svg
