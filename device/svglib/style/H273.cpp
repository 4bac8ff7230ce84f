/*
 * Answers questions about H.273 code points from constant tables: chromaticities, luma weights and
 * display names. Most matrix codes have fixed weights, but the two chromaticity-derived ones look
 * up the primaries first and compute the weights from the resulting RGB-to-XYZ matrix. The name
 * functions share one bounds-checked lookup in which the code itself is the array index. Nothing
 * here is modified after initialisation, so calls need no particular order.
 */
#include "device/svglib/style/H273.h"

#include "device/svglib/style/ColorMatrix.h"

namespace svg {

namespace {

// One table row: the code, then the x and y chromaticities of red, green, blue and white.
struct Primaries {
    uint8_t code;
    float rx, ry, gx, gy, bx, by, wx, wy;
};

// Rows are found by their code, not by position, so gaps are allowed. Codes 2 and 10 have no row
// and make the lookup fail. Codes 11 and 12 share their primaries and differ only in the white
// point.
const Primaries s_aPrimaries[] = {
    {1, 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f},
    {4, 0.67f, 0.33f, 0.21f, 0.71f, 0.14f, 0.08f, 0.31f, 0.316f},
    {5, 0.64f, 0.33f, 0.29f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f},
    {6, 0.63f, 0.34f, 0.31f, 0.595f, 0.155f, 0.07f, 0.3127f, 0.329f},
    {7, 0.63f, 0.34f, 0.31f, 0.595f, 0.155f, 0.07f, 0.3127f, 0.329f},
    {8, 0.681f, 0.319f, 0.243f, 0.692f, 0.145f, 0.049f, 0.31f, 0.316f},
    {9, 0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f},
    {11, 0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.314f, 0.351f},
    {12, 0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.329f},
    {22, 0.63f, 0.34f, 0.295f, 0.605f, 0.155f, 0.077f, 0.3127f, 0.329f},
};

// Null covers two cases: a code past the end of the table and a code whose slot is empty. As the
// code is unsigned, one comparison is enough to bound it.
const char* nameOf(const char* const* names, unsigned count, unsigned code)
{
    return code < count ? names[code] : nullptr;
}

} // namespace

bool getColorPrimaries(H273ColorPrimaries primaries, float& rx, float& ry, float& gx, float& gy, float& bx, float& by,
                       float& wx, float& wy)
{
    // The outputs are written only on a match, which is what leaves them untouched for a code
    // without a row.
    for (const Primaries& p : s_aPrimaries) {
        if (p.code == primaries) {
            rx = p.rx, ry = p.ry, gx = p.gx, gy = p.gy, bx = p.bx, by = p.by, wx = p.wx, wy = p.wy;
            return true;
        }
    }
    return false;
}

// The primaries matter only for matrix codes 12 and 13. Green is not returned, since the three
// weights sum to 1 and Kg is 1 - Kr - Kb.
bool getMatrixCoefficients(H273MatrixCoefficients matrix, H273ColorPrimaries primaries, float& kr, float& kb)
{
    switch (matrix) {
    case 1:
        kr = 0.2126f, kb = 0.0722f;
        return true;
    case 4:
        kr = 0.3f, kb = 0.11f;
        return true;
    case 5:
    case 6:
        kr = 0.299f, kb = 0.114f;
        return true;
    case 7:
        kr = 0.212f, kb = 0.087f;
        return true;
    case 9:
    case 10:
        kr = 0.2627f, kb = 0.0593f;
        return true;
    case 12:
    case 13: {
        // The chromaticity-derived systems: Kr and Kb are the Y contributions of the red and
        // blue primaries, which is the second row of the RGB-to-XYZ matrix.
        float rx, ry, gx, gy, bx, by, wx, wy;
        // Fails before kr and kb are written, for instance with unspecified primaries (code 2).
        if (!getColorPrimaries(primaries, rx, ry, gx, gy, bx, by, wx, wy))
            return false;
        const ColorMatrix m = ColorMatrix::RGBtoXYZ(rx, ry, gx, gy, bx, by, wx, wy);
        // The matrix is stored row by row, so elements 3, 4 and 5 are the Y weights of red, green
        // and blue. With BT.709 primaries this gives about 0.2126 and 0.0722, the constants of
        // matrix code 1.
        kr = m.m[3];
        kb = m.m[5];
        return true;
    }
    default:
        return false;
    }
}

// Each set of weights sums to 1, for example 0.2627 + 0.678 + 0.0593, so equal R, G and B give a
// luma of the same value.
void getLumaCoefficients(H273ColorPrimaries primaries, float& kr, float& kg, float& kb)
{
    switch (primaries) {
    case 4:
    case 5:
    case 6:
        kr = 0.299f, kg = 0.587f, kb = 0.114f;
        break;
    case 9:
        kr = 0.2627f, kg = 0.678f, kb = 0.0593f;
        break;
    // Every other code lands here, including the unspecified one, so the outputs are always set.
    default:
        kr = 0.2126f, kg = 0.7152f, kb = 0.0722f;
        break;
    }
}

const char* colorPrimaryName(unsigned code)
{
    // The position in the array is the code, so the null slots must stay to keep later names in
    // place.
    static const char* const s_names[] = {
        nullptr,     "BT.709", nullptr,   nullptr, "BT.470 System M", "BT.470 System B, G", "BT.601",
        "SMPTE 240", "Film",   "BT.2020", "XYZ",   "DCI P3",          "Display P3"};
    if (code == 2)
        return nullptr;
    // Code 22 is handled apart so that the table can end at 12 instead of carrying nine empty
    // slots.
    if (code == 22)
        return "EBU 3213";
    return nameOf(s_names, sizeof s_names / sizeof *s_names, code);
}

const char* colorTransferName(unsigned code)
{
    // Indexed by code like the primaries' names, up to 18. Codes 14 and 15 give the same text, so
    // a name cannot always be turned back into its code.
    static const char* const s_names[] = {nullptr,
                                          "BT.709",
                                          nullptr,
                                          nullptr,
                                          "BT.470 System M",
                                          "BT.470 System B, G",
                                          "BT.601",
                                          "SMPTE 240",
                                          "Linear",
                                          "Log100",
                                          "Log100 Sqrt10",
                                          "IEC 61966",
                                          "BT.1361",
                                          "sRGB",
                                          "BT.2020",
                                          "BT.2020",
                                          "PQ",
                                          "SMPTE 428",
                                          "HLG"};
    return nameOf(s_names, sizeof s_names / sizeof *s_names, code);
}

const char* colorMatrixName(unsigned code)
{
    // Code 0 has a name here, unlike in the two tables above. Codes 5 and 6 share one.
    static const char* const s_names[] = {"RGB",        "BT.709", nullptr,     nullptr, "FCC",
                                          "BT.601",     "BT.601", "SMPTE 240", "YCgCo", "BT.2020",
                                          "BT.2020 CL", "YDzDx",  "NCL",       "CL",    "ICtCp"};
    return nameOf(s_names, sizeof s_names / sizeof *s_names, code);
}

} // namespace svg
