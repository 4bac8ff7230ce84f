#include "device/svglib/media/VideoStreamInfo.h"

#include "device/svglib/style/H273.h"
#include "utils/StringUtils.h"

namespace svg {

void VideoStreamInfo::setColorSpace(uint8_t encoding, uint8_t bits, uint8_t primaries, uint8_t transfer, uint8_t matrix)
{
    colorsEncoding = encoding;
    bitsAndRange = bits;
    colorPrimaries = primaries;
    transferCharacteristics = transfer;
    matrixCoefficients = matrix;
}

std::string VideoStreamInfo::getColorFormatDescription() const
{
    static const char* const s_encodings[] = {"4:2:0", "4:2:2", "4:2:2 V", "4:4:4", "4:1:1", "RGB",
                                              "RGB",   "MONO",  "MONO",    "CMYK",  "YCCK"};
    std::string s;
    if (colorsEncoding < sizeof s_encodings / sizeof *s_encodings)
        s = s_encodings[colorsEncoding];
    const int depth = bitsAndRange & 0x3F;
    // Depth 8 (and 0) go unmentioned: bit 3 of the depth is ignored in this test.
    if ((depth & 0x37) != 0)
        s += strfmt(" %d", depth);
    if (colorsEncoding == VCE_RGBA || colorsEncoding == VCE_MONOA)
        s += " with alpha";
    const bool fullRange = (bitsAndRange & kFullRange) != 0;
    const unsigned p = colorPrimaries, t = transferCharacteristics, m = matrixCoefficients;
    if (p == 1 && t == 1 && m == 1)
        return s + " BT.709";
    if (p == 1 && t == 13 && m == 0 && fullRange)
        return s + " sRGB";
    if (p == 6 && t == 6 && (m == 5 || m == 6))
        return s + " BT.601";
    if (p == 12 && t == 13 && m == 1)
        return s + " Display P3";
    if (p == 9 && (t == 14 || t == 15 || t == 1) && m == 9)
        return s + " BT.2020 (WCG)";
    if (p == 9 && t == 16 && m == 9)
        return s + " HDR (PQ)";
    if (p == 9 && t == 18 && m == 9)
        return s + " HDR (HLG)";
    if (const char* n = colorPrimaryName(p))
        s += strfmt(" Primaries: %s", n);
    if (const char* n = colorTransferName(t))
        s += strfmt(" Transfer: %s", n);
    if (const char* n = colorMatrixName(m)) {
        s += strfmt(" Matrix: %s", n);
        if (fullRange)
            s += " Full range";
    }
    return s;
}

} // namespace svg
