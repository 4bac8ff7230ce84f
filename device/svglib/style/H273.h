// ITU-T H.273 code points (colour primaries, transfer characteristics, matrix coefficients),
// their chromaticity and luma tables and display names. Pure functions; any thread.
#pragma once

#include <cstdint>

enum H273ColorPrimaries : uint8_t {
    H273_CP_BT709 = 1,
    H273_CP_UNSPECIFIED = 2,
    H273_CP_BT470M = 4,
    H273_CP_BT470BG = 5,
    H273_CP_BT601 = 6,
    H273_CP_SMPTE240 = 7,
    H273_CP_FILM = 8,
    H273_CP_BT2020 = 9,
    H273_CP_XYZ = 10,
    H273_CP_DCIP3 = 11,
    H273_CP_DISPLAYP3 = 12,
    H273_CP_EBU3213 = 22,
};

enum H273TransferCharacteristics : uint8_t {
    H273_TC_BT709 = 1,
    H273_TC_UNSPECIFIED = 2,
    H273_TC_BT470M = 4,
    H273_TC_BT470BG = 5,
    H273_TC_BT601 = 6,
    H273_TC_SMPTE240 = 7,
    H273_TC_LINEAR = 8,
    H273_TC_LOG100 = 9,
    H273_TC_LOG100SQRT10 = 10,
    H273_TC_IEC61966 = 11,
    H273_TC_BT1361 = 12,
    H273_TC_SRGB = 13,
    H273_TC_BT2020_10 = 14,
    H273_TC_BT2020_12 = 15,
    H273_TC_PQ = 16,
    H273_TC_SMPTE428 = 17,
    H273_TC_HLG = 18,
};

enum H273MatrixCoefficients : uint8_t {
    H273_MC_RGB = 0,
    H273_MC_BT709 = 1,
    H273_MC_UNSPECIFIED = 2,
    H273_MC_FCC = 4,
    H273_MC_BT470BG = 5,
    H273_MC_BT601 = 6,
    H273_MC_SMPTE240 = 7,
    H273_MC_YCGCO = 8,
    H273_MC_BT2020_NCL = 9,
    H273_MC_BT2020_CL = 10,
    H273_MC_YDZDX = 11,
    H273_MC_CHROMA_NCL = 12,
    H273_MC_CHROMA_CL = 13,
    H273_MC_ICTCP = 14,
};

namespace svg {

// Chromaticities of a primaries code; false (outputs untouched) for codes without them.
bool getColorPrimaries(H273ColorPrimaries primaries, float& rx, float& ry, float& gx, float& gy, float& bx, float& by,
                       float& wx, float& wy);
// Kr and Kb of a matrix code (12 and 13 derived from the primaries); false leaves them untouched.
bool getMatrixCoefficients(H273MatrixCoefficients matrix, H273ColorPrimaries primaries, float& kr, float& kb);
// Luma weights chosen by primaries; never fails (BT.709 weights by default).
void getLumaCoefficients(H273ColorPrimaries primaries, float& kr, float& kg, float& kb);

// Display names, or null for a code without one.
const char* colorPrimaryName(unsigned code);
const char* colorTransferName(unsigned code);
const char* colorMatrixName(unsigned code);

} // namespace svg
