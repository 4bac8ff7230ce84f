/*
 * Packs a filter's primitives into one flat run of 32-bit atoms, so that two programs can be
 * compared and scanned without the element tree. Each primitive opens with its opcode, a flag word
 * and the subregion edges it specifies; the operands that follow depend on the opcode. Nothing in
 * the stream marks where a primitive ends, so writer, readers and the scan in needSource must
 * agree on every operand count.
 */
#include "device/svglib/filters/FilterSpec.h"

#include "device/svglib/filters/FilterPrimitives.h"

namespace svg {

namespace {

const float kPixelsPerMillimetre = 3.77953f;

const char* const kSourceNames[6] = {"SourceGraphic", "SourceAlpha", "BackgroundImage",
                                     "BackgroundAlpha", "FillPaint",   "StrokePaint"};

} // namespace

void FilterSpec::clear()
{
    m_iFilterUnits = m_iPrimitiveUnits = 0;
    m_fX = m_fY = m_fWidth = m_fHeight = 0;
    m_nCount = 0;
    m_aAtoms.release();
}

// Writes the byte length, then the bytes four to an atom with zero padding: "abcde" takes three
// atoms, the length 5, "abcd", and "e" with three zeros. An empty string is the length atom alone.
void FilterSpec::add(const std::string& text)
{
    addInt(static_cast<int32_t>(text.size()));
    for (size_t i = 0; i < text.size(); i += 4) {
        uint8_t bytes[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < 4 && i + k < text.size(); ++k)
            bytes[k] = static_cast<uint8_t>(text[i + k]);
        Atom a;
        std::memcpy(&a.bits, bytes, 4);
        m_aAtoms.append(a);
    }
}

void FilterSpec::readStr(const Atom*& cursor, std::string& out)
{
    const auto n = static_cast<size_t>(static_cast<uint32_t>((cursor++)->asInt()));
    out.resize(n);
    for (size_t i = 0; i < n; i += 4, ++cursor) {
        uint8_t bytes[4];
        std::memcpy(bytes, &cursor->bits, 4);
        for (size_t k = 0; k < 4 && i + k < n; ++k)
            out[i + k] = static_cast<char>(bytes[k]);
    }
}

// Must advance exactly as far as readStr does, or everything decoded afterwards is misaligned.
void FilterSpec::skipStr(const Atom*& cursor)
{
    const auto n = static_cast<size_t>(static_cast<uint32_t>((cursor++)->asInt()));
    cursor += (n + 3) / 4;
}

// Earlier primitives have indices from 0 and the standard inputs are negative, -1 to -6 in table
// order. An empty name means the previous primitive; with a count of 0 that gives -1, the same
// value as SourceGraphic. The standard names are tested first, so a result that reuses one cannot
// shadow it.
int32_t FilterSpec::sourceIndex(const std::string& name, const std::map<std::string, int32_t>& results) const
{
    if (name.empty())
        return m_nCount - 1;
    for (int32_t i = 0; i < 6; ++i)
        if (name == kSourceNames[i])
            return -1 - i;
    auto it = results.find(name);
    return it == results.end() ? Unresolved : it->second;
}

void FilterSpec::addPrimitive(FilterOp op, FilterPrimitive* primitive, const ClockValue& time)
{
    addInt(op);
    filters_internal::FilterLength* edges[4] = {&primitive->m_oX, &primitive->m_oY, &primitive->m_oWidth,
                                                &primitive->m_oHeight};
    int32_t flags = 0;
    float values[4];
    int present = 0;
    for (int i = 0; i < 4; ++i) {
        const LengthSpec& l = edges[i]->at(time);
        bool has = false;
        float v = 0;
        if (l.unit == LengthSpec::UnitUser) {
            has = true;
            v = l.value;
        } else if (m_iPrimitiveUnits == 0 && l.unit == LengthSpec::UnitPercent) {
            has = true;
            v = l.value * 0.01f;
        } else if (m_iPrimitiveUnits != 0 && l.unit == LengthSpec::UnitMillimetres) {
            has = true;
            v = l.value * kPixelsPerMillimetre;
        }
        // A set bit means the edge is absent and has no atom. With only the width given, the flags
        // are 1 + 2 + 8 = 11 and a single float follows.
        if (has)
            values[present++] = v;
        else
            flags |= 1 << i;
    }
    // Positive forces linear light, negative defers to the filter's own setting, and zero keeps
    // the flag off.
    const int8_t space = primitive->m_iColorSpace;
    if (space > 0 || (space < 0 && m_bLinearRGB))
        flags |= LinearRGB;
    addInt(flags);
    for (int i = 0; i < present; ++i)
        addFloat(values[i]);
}

bool FilterSpec::operator==(const FilterSpec& other) const
{
    if (m_iFilterUnits != other.m_iFilterUnits || m_iPrimitiveUnits != other.m_iPrimitiveUnits)
        return false;
    if (!(m_fX == other.m_fX) || !(m_fY == other.m_fY) || !(m_fWidth == other.m_fWidth) ||
        !(m_fHeight == other.m_fHeight))
        return false;
    if (m_nCount != other.m_nCount || m_aAtoms.count() != other.m_aAtoms.count())
        return false;
    const Atom* a = m_aAtoms.data();
    const Atom* b = other.m_aAtoms.data();
    // Atoms hold both integers and floats without a type tag, so they are compared by bits; 0.0
    // and -0.0 therefore count as different here, unlike in the region test above.
    for (uint64_t i = 0, n = m_aAtoms.count(); i < n; ++i)
        if (a[i].bits != b[i].bits)
            return false;
    return true;
}

void FilterSpec::needSource(bool& sourceGraphic, bool& sourceAlpha) const
{
    sourceGraphic = sourceAlpha = false;
    const uint64_t n = m_aAtoms.count();
    // Reads past the end give 0, so a truncated program ends the scan quietly.
    auto atom = [&](uint64_t i) { return i < n ? m_aAtoms[i].asInt() : 0; };
    auto input = [&](uint64_t i) {
        if (i >= n)
            return;
        const int32_t v = m_aAtoms[i].asInt();
        sourceGraphic |= v == SourceGraphic;
        sourceAlpha |= v == SourceAlpha;
    };
    uint64_t i = 0;
    while (i + 2 <= n) {
        const int32_t op = atom(i);
        // An unknown opcode has no known length, so the scan stops and keeps what it has found so
        // far.
        if (op < Blend || op > Offset)
            return;
        const int32_t flags = atom(i + 1);
        i += 2;
        for (int e = 0; e < 4; ++e)
            if (!(flags & (1 << e)))
                ++i;
        switch (op) {
        case Blend:
        case Composite: {
            const int32_t mode = atom(i);
            input(i + 1);
            input(i + 2);
            i += 3;
            // Only composite mode 5 carries four extra coefficients.
            if (op == Composite && mode == 5)
                i += 4;
            break;
        }
        case ColorMatrix: {
            const int32_t type = atom(i);
            input(i + 1);
            i += 2 + (type == 0 ? 20 : (type == 1 || type == 2) ? 1 : 0);
            break;
        }
        case Flood:
            i += 4;
            break;
        case GaussianBlur:
            input(i);
            i += 4;
            break;
        case Image:
            // Steps over two packed strings, each a length atom plus its padded bytes.
            for (int k = 0; k < 2 && i < n; ++k)
                i += 1 + (static_cast<uint64_t>(static_cast<uint32_t>(atom(i))) + 3) / 4;
            break;
        case Merge: {
            const uint64_t count = static_cast<uint32_t>(atom(i));
            ++i;
            for (uint64_t k = 0; k < count && i < n; ++k, ++i)
                input(i);
            break;
        }
        case Offset:
            input(i);
            i += 3;
            break;
        }
    }
}

} // namespace svg
