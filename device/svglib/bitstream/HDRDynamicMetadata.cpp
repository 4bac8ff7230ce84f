/*
 * Decodes dynamic HDR tone-mapping metadata from a T.35 payload, starting at the application
 * version. Values are kept for the first window alone; further windows are skipped by exact bit
 * widths so that later fields stay aligned. The output is written while parsing, so a false result
 * can leave it partly updated.
 */
#include "device/svglib/bitstream/HDRDynamicMetadata.h"

#include <algorithm>

namespace svg {

namespace {

// Window geometry of a window after the first: six 16-bit corner and centre coordinates, an
// 8-bit angle, three 16-bit axes and the overlap option.
constexpr unsigned kWindowGeometryBits = 153;

float normalised(uint32_t value, float scale)
{
    return value > scale ? 1.0f : static_cast<float>(value) / scale;
}

// A luminance matrix (num_rows × num_cols 4-bit values) that nothing keeps.
void skipLuminanceMatrix(MPEGBitBuffer& b)
{
    const uint32_t rows = b.readBits(5);
    const uint32_t cols = b.readBits(5);
    // For example, 25 by 25 skips 2500 bits.
    b.skipBits(uint64_t(rows) * cols * 4);
}

bool atOrPastEnd(const MPEGBitBuffer& b)
{
    return b.pos >= b.size * 8;
}

} // namespace

bool parse_dmcvt_data_in_itu_t35(MPEGBitBuffer& b, DMCVTData& d)
{
    d.applicationVersion = b.readBits(8);
    if (d.applicationVersion > 1)
        return false;
    if ((b.pos >> 3) >= b.size)
        return false;
    const uint32_t numWindows = b.readBits(2);
    if (numWindows == 0)
        return false;
    for (uint32_t w = 1; w < numWindows; ++w)
        b.skipBits(kWindowGeometryBits);
    if (atOrPastEnd(b))
        return false;

    // The 27-bit luminance is joined from its upper 16 and lower 11 bits.
    const uint32_t high = b.readBits(16);
    const uint32_t luminance = (high << 11) | b.readBits(11);
    if (luminance >= 1 && luminance <= 10000)
        d.targetMaxLuminance = static_cast<float>(luminance);
    else if (d.applicationVersion == 0 && luminance >= 10001 && luminance <= 100000000)
        d.targetMaxLuminance = static_cast<float>(luminance * 0.0001);
    else
        d.targetMaxLuminance = 0;
    if (b.readBit())
        skipLuminanceMatrix(b);
    if (atOrPastEnd(b))
        return false;

    for (float& c : d.maxscl)
        c = normalised(b.readBits(17), 100000.0f);
    d.averageMaxrgb = normalised(b.readBits(17), 100000.0f);
    d.numDistributions = (b.pos >> 3) >= b.size ? 0 : b.readBits(4);
    for (uint32_t i = 0; i < d.numDistributions; ++i) {
        d.distributionPercentages[i] = std::min<uint32_t>(b.readBits(7), 100);
        float v = normalised(b.readBits(17), 100000.0f);
        // Keeps the distribution from decreasing: 0.4 followed by 0.3 is stored as 0.4 twice.
        if (i > 0 && v < d.distributionValues[i - 1])
            v = d.distributionValues[i - 1];
        d.distributionValues[i] = v;
    }
    const uint32_t bright = b.readBits(10);
    d.fractionBrightPixels = bright > 999 ? 1.0f : static_cast<float>(bright * 0.001);
    for (uint32_t w = 1; w < numWindows; ++w) {
        // Mirrors the first window's reads: four 17-bit values, a count, 7 + 17 bits per
        // distribution entry and 10 bits for the bright fraction.
        b.skipBits(68);
        const uint32_t n = b.readBits(4);
        b.skipBits(24 * n);
        b.skipBits(10);
    }

    if (atOrPastEnd(b))
        return false;
    if (b.readBit()) {
        skipLuminanceMatrix(b);
        if (atOrPastEnd(b))
            return false;
    }

    d.toneMapping = b.readBit();
    if (d.toneMapping) {
        // Dividing by the largest 12-bit value maps the knee point to 0 to 1; the 10-bit anchors
        // use 1023 likewise.
        d.kneePointX = static_cast<float>(b.readBits(12)) / 4095.0f;
        d.kneePointY = static_cast<float>(b.readBits(12)) / 4095.0f;
        d.numAnchors = b.readBits(4);
        for (uint32_t i = 0; i < d.numAnchors; ++i)
            d.anchors[i] = static_cast<float>(b.readBits(10)) / 1023.0f;
    }
    if (b.readBit())
        b.skipBits(6);
    for (uint32_t w = 1; w < numWindows; ++w) {
        if (b.readBit()) {
            // Two 12-bit knee coordinates, then k anchors of 10 bits.
            b.skipBits(24);
            const uint32_t k = b.readBits(4);
            b.skipBits(10 * k);
        }
        if (b.readBit())
            b.skipBits(6);
    }
    // Ending exactly on the last bit is a success, unlike in atOrPastEnd, which asks whether more
    // can be read.
    return b.pos <= b.size * 8;
}

} // namespace svg
