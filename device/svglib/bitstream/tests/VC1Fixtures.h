// Hand-built VC-1 advanced-profile units for the parser tests and the bench: sequence header,
// entry point and a progressive I frame, bit by bit, from small records whose defaults make a
// 1920x1080 level 3 stream at 25 fps. Header-only.
#pragma once

#include "device/svglib/bitstream/tests/BitWriter.h"

#include <cstdint>
#include <vector>

namespace vc1test {

using bitstreamtest::BitWriter;
using Bytes = std::vector<uint8_t>;

struct Seq {
    unsigned level = 3, maxW = 1920, maxH = 1088;
    bool pulldown = false, interlace = false, psf = false, displayExt = true;
    unsigned dispW = 1920, dispH = 1080;
    int aspect = 1;                    // -1: no aspect flag
    unsigned aspectH = 0, aspectV = 0; // code 15
    int rateNr = 2, rateDr = 1;        // -1: no rate flag
    int rateExp = -1;                  // FRAMERATEIND 1
    bool hrd = false;
    BitWriter body() const
    {
        BitWriter w;
        w.bits(2, 3).bits(3, level).bits(2, 1).bits(8, 0).flag(false).bits(12, maxW / 2 - 1).bits(12, maxH / 2 - 1);
        w.flag(pulldown).flag(interlace).flag(false).flag(false).flag(true).flag(psf).flag(displayExt);
        if (displayExt) {
            w.bits(14, dispW - 1).bits(14, dispH - 1).flag(aspect >= 0);
            if (aspect >= 0) {
                w.bits(4, unsigned(aspect));
                if (aspect == 15)
                    w.bits(8, aspectH - 1).bits(8, aspectV - 1);
            }
            w.flag(rateNr >= 0 || rateExp >= 0);
            if (rateExp >= 0)
                w.flag(true).bits(16, unsigned(rateExp));
            else if (rateNr >= 0)
                w.flag(false).bits(8, unsigned(rateNr)).bits(4, unsigned(rateDr));
            w.flag(false);
        }
        w.flag(hrd);
        if (hrd)
            w.bits(5, 1).bits(8, 0).bits(32, 0);
        return w.trailing();
    }
    Bytes bytes() const { return body().nal({0x0F}); }
};

struct Entry {
    bool panscan = false, refdist = false, extendedMv = false, codedSize = false;
    unsigned dquant = 0, quantizer = 0, codedW = 0, codedH = 0;
    bool overlap = false, vstransform = false;
    Bytes bytes(bool hrd = false) const
    {
        BitWriter w;
        w.flag(false).flag(true).flag(panscan).flag(refdist).flag(true).flag(true).flag(extendedMv).bits(2, dquant);
        w.flag(vstransform).flag(overlap).bits(2, quantizer);
        if (hrd)
            w.bits(8, 0);
        w.flag(codedSize);
        if (codedSize)
            w.bits(12, codedW / 2 - 1).bits(12, codedH / 2 - 1);
        if (extendedMv)
            w.flag(false);
        w.flag(false).flag(false);
        return w.align().nal({0x0E}); // the header's own bytes, nothing after them
    }
};

// Advanced progressive I frame: RNDCTRL, PQINDEX 4 and HALFQP, a raw ACPRED plane, the
// transform tables.
inline BitWriter advancedI(bool interlaceSeq = false)
{
    BitWriter w;
    if (interlaceSeq)
        w.flag(false); // FCM progressive
    w.bits(3, 6).flag(true);
    if (interlaceSeq)
        w.flag(false); // UVSAMP
    w.bits(5, 4).flag(false).flag(false).bits(4, 0).flag(false).flag(false).flag(true);
    return w;
}

inline Bytes withPayload(BitWriter w, size_t padding, uint8_t code = 0x0D)
{
    w.trailing();
    for (size_t i = 0; i < padding; ++i)
        w.byte(0x55);
    return w.nal({code});
}

} // namespace vc1test
