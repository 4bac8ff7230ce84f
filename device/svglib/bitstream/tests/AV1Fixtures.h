// Hand-built AV1 OBUs for the parser tests: sequence headers and frame headers (the fields a
// test sets; tools without syntax of their own are off) with OBU framing. Header-only.
#pragma once

#include "device/svglib/bitstream/tests/BitWriter.h"

#include <cstdint>
#include <vector>

namespace av1test {

using bitstreamtest::BitWriter;

// Writes seven bits per byte, lowest group first, with 0x80 on every byte but the last: 300
// becomes 0xAC 0x02. The loop tests at its end, so 0 still gives one byte.
inline std::vector<uint8_t> leb128(uint64_t v)
{
    std::vector<uint8_t> out;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v)
            b |= 0x80;
        out.push_back(b);
    } while (v);
    return out;
}

// Puts the one-byte OBU header, and if asked the size, before the payload. The type sits above bit
// 3 and the size flag is 2, so a sized type 6 starts with 0x32. No extension byte is written.
// Without the size field a reader takes all that follows as payload, so such an OBU has to come
// last.
inline std::vector<uint8_t> obu(unsigned type, const std::vector<uint8_t>& payload, bool sizeField = true)
{
    std::vector<uint8_t> out = {static_cast<uint8_t>((type << 3) | (sizeField ? 2 : 0))};
    if (sizeField) {
        const auto s = leb128(payload.size());
        out.insert(out.end(), s.begin(), s.end());
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline std::vector<uint8_t> temporalDelimiter()
{
    // The result is always the two bytes 0x12 0x00, as a delimiter has no payload.
    return obu(2, {});
}

// A metadata OBU: its type, the payload, the trailing bits.
inline std::vector<uint8_t> metadata(unsigned type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> m = leb128(type);
    m.insert(m.end(), payload.begin(), payload.end());
    // The payload is whole bytes, so the closing one bit and its zero padding fill a byte of their
    // own.
    m.push_back(0x80);
    return obu(5, m);
}

// The values of a sequence header, all with usable defaults. A test changes what it needs and then
// calls payload() or unit(), which write the fields as they are at that moment.
struct Seq {
    unsigned profile = 0, level = 8;
    bool reduced = false;
    bool timing = false;
    // Written only when timing is set. The denominator of the picture rate is unitsInTick ×
    // (ticksMinus1 + 1).
    uint32_t unitsInTick = 1001, timeScale = 60000, ticksMinus1 = 0;
    unsigned operatingPoints = 1, idc = 0;
    // These set how many bits the sizes get. Eleven bits hold a width up to 2048, so a wider
    // picture needs a larger widthBits as well.
    unsigned widthBits = 11, heightBits = 11;
    unsigned width = 640, height = 360;
    bool orderHint = true;
    unsigned orderHintBits = 7;
    bool highBitdepth = false, twelveBit = false, mono = false;
    bool colour = false;
    unsigned primaries = 1, transfer = 1, matrix = 1;
    bool range = false;
    bool ssx = true, ssy = true; // profile 2 at 12 bits only
    bool filmGrain = false;

    // Writes the fields in bitstream order. A field that is present only under a condition has to
    // be skipped here in exactly the cases where a reader skips it, otherwise all later fields
    // shift.
    std::vector<uint8_t> payload() const
    {
        BitWriter w;
        // The first flag is still_picture and the second the reduced form, which is allowed only
        // for a still picture. That is why both follow the same value.
        w.bits(3, profile).bit(reduced && true).bit(reduced);
        if (reduced) {
            w.bits(5, level);
        } else {
            w.bit(timing);
            if (timing) {
                // The closing true says that pictures are equally spaced; the tick count below is
                // present only in that case.
                w.bits(32, unitsInTick).bits(32, timeScale).bit(true);
                // uvlc of ticksMinus1
                const uint64_t v = uint64_t(ticksMinus1) + 1;
                // The sum is held in 64 bits, so the largest tick count doesn't wrap to 0. len
                // becomes the index of the top set bit, and the code is len zeros followed by len
                // + 1 bits. For ticksMinus1 = 4, v is 5 and len 2, giving 00 101.
                unsigned len = 0;
                while ((v >> len) > 1)
                    ++len;
                w.bits(len, 0).bits(len + 1, v);
                w.bit(false); // no decoder model
            }
            w.bit(false).bits(5, operatingPoints - 1);
            for (unsigned i = 0; i < operatingPoints; ++i) {
                w.bits(12, idc).bits(5, level);
                // The tier bit exists only for level indexes above 7, so the default level of 8
                // has one and level 5 does not.
                if (level > 7)
                    w.bit(false);
            }
        }
        w.bits(4, widthBits - 1).bits(4, heightBits - 1).bits(widthBits, width - 1).bits(heightBits, height - 1);
        if (!reduced)
            w.bit(false); // frame ids
        w.bit(false).bit(true).bit(true); // 64x64, filter intra, intra edge
        if (!reduced) {
            // Four tools are switched off before the order hint flag. The two flags after it, and
            // later the width of the hint, are present only when it is on.
            w.bit(false).bit(false).bit(false).bit(false).bit(orderHint);
            if (orderHint)
                w.bit(false).bit(false); // jnt_comp, ref_frame_mvs
            w.bit(false).bit(false);     // screen content tools off; integer mv not read
            if (orderHint)
                w.bits(3, orderHintBits - 1);
        }
        w.bit(false).bit(false).bit(false); // superres, cdef, restoration
        w.bit(highBitdepth);
        if (profile == 2 && highBitdepth)
            w.bit(twelveBit);
        // Profile 1 has no monochrome flag.
        if (profile != 1)
            w.bit(mono);
        w.bit(colour);
        if (colour)
            w.bits(8, primaries).bits(8, transfer).bits(8, matrix);
        // This combination fixes full range and 4:4:4, so neither the range bit nor any
        // subsampling is written for it.
        const bool srgb = colour && primaries == 1 && transfer == 13 && matrix == 0;
        if (mono) {
            w.bit(range);
        } else {
            if (!srgb) {
                w.bit(range);
                if (profile == 2 && highBitdepth && twelveBit) {
                    w.bit(ssx);
                    if (ssx)
                        w.bit(ssy);
                }
                // x and y repeat the subsampling a reader derives: both for profile 0, none for
                // profile 1, x alone for profile 2, unless 12 bits let ssx and ssy choose. The two
                // bits of chroma position follow only when both are true.
                const bool x = profile == 0 || (profile == 2 && (!(highBitdepth && twelveBit) || ssx));
                const bool y = profile == 0 || (profile == 2 && highBitdepth && twelveBit && ssx && ssy);
                if (x && y)
                    w.bits(2, 0);
            }
            w.bit(false); // separate_uv_delta_q
        }
        w.bit(filmGrain);
        w.trailing();
        return w.data();
    }
    // The size field is included, so other OBUs can follow in the same buffer.
    std::vector<uint8_t> unit() const { return obu(1, payload()); }
};

// A frame header for the Seq above (screen content, superres, CDEF, restoration, warped motion
// and reference MVs off).
struct Frame {
    bool showExisting = false;
    unsigned showIdx = 0;
    unsigned type = 0; // 0 key, 1 inter, 2 intra only, 3 switch
    bool show = true, showable = false, errorResilient = false;
    unsigned orderHint = 0;
    // 7 means no primary reference: the frame starts from default state. A value from 0 to 6 is an
    // index into refIdx, not a slot number.
    unsigned primaryRef = 7;
    // One bit per slot. A shown key frame doesn't write it, but must keep 0xFF here: it counts as
    // error resilient, and another value would make bits() add eight order hints that a reader
    // doesn't expect.
    unsigned refresh = 0xFF;
    std::vector<unsigned> refOrderHints; // error-resilient inter frames: the eight slots
    unsigned refIdx[7] = {0, 1, 2, 3, 4, 5, 6};
    // The maxima depend on the picture size. At 640 × 360 with 64 × 64 superblocks there are 10
    // columns and 6 rows, which gives 4 and 3. A test with another size may need other values.
    unsigned colsLog2 = 0, rowsLog2 = 0, maxColsLog2 = 4, maxRowsLog2 = 3; // uniform tiles
    unsigned tileSizeBytes = 4;
    unsigned baseQ = 60;
    bool modeDeltas = false;
    int modeDelta[2] = {0, 0};
    // Film grain (when the sequence has it).
    bool grain = false;
    unsigned yPoints = 2;

    // Returns the bare header without trailing bits or alignment, because header() ends it with
    // trailing bits while frame() only pads it before the tiles. The sequence must not be of the
    // reduced form, whose frame headers lack the first flags written here.
    BitWriter bits(const Seq& s) const
    {
        BitWriter w;
        const bool key = type == 0;
        const bool intra = type == 0 || type == 2;
        w.bit(showExisting);
        // Nothing else follows a shown existing frame, as the rest is taken from the slot.
        if (showExisting) {
            w.bits(3, showIdx);
            return w;
        }
        w.bits(2, type).bit(show);
        if (!show)
            w.bit(showable);
        if (!(type == 3 || (key && show)))
            w.bit(errorResilient);
        // The error-resilient state as a reader ends up with it, whether it was coded or implied.
        // Later fields depend on this and not on the member alone.
        const bool err = type == 3 || (key && show) || errorResilient;
        w.bit(false); // disable_cdf_update
        if (type != 3)
            w.bit(false); // frame_size_override_flag
        if (s.orderHint)
            w.bits(s.orderHintBits, orderHint);
        if (!intra && !err)
            w.bits(3, primaryRef);
        if (!(type == 3 || (key && show)))
            w.bits(8, refresh);
        if (!(intra && refresh == 0xFF) && err && s.orderHint)
            for (unsigned i = 0; i < 8; ++i)
                w.bits(s.orderHintBits, i < refOrderHints.size() ? refOrderHints[i] : 0);
        if (intra) {
            w.bit(false); // render size same
        } else {
            if (s.orderHint)
                w.bit(false); // no short signalling
            for (unsigned i = 0; i < 7; ++i)
                w.bits(3, refIdx[i]);
            w.bit(false);            // render size same
            w.bit(true);             // allow_high_precision_mv
            w.bit(true);             // switchable interpolation filter
            w.bit(false);            // is_motion_mode_switchable
        }
        w.bit(false); // disable_frame_end_update_cdf
        // tile_info, uniform
        w.bit(true);
        // The counts are coded as one bits closed by a zero. At the maximum no zero is written,
        // because a reader stops there by itself.
        for (unsigned i = 0; i < colsLog2; ++i)
            w.bit(true);
        if (colsLog2 < maxColsLog2)
            w.bit(false);
        for (unsigned i = 0; i < rowsLog2; ++i)
            w.bit(true);
        if (rowsLog2 < maxRowsLog2)
            w.bit(false);
        // With more than one tile come the tile whose contexts are kept, in as many bits as a tile
        // number has, and the width of the tile size fields minus 1.
        if (colsLog2 + rowsLog2 > 0)
            w.bits(colsLog2 + rowsLog2, 0).bits(2, tileSizeBytes - 1);
        // quantization
        w.bits(8, baseQ).bit(false);
        if (!s.mono)
            w.bit(false).bit(false);
        w.bit(false);  // qmatrix
        w.bit(false);  // segmentation
        if (baseQ > 0)
            w.bit(false); // delta_q_present
        // loop filter
        w.bits(6, 10).bits(6, 10);
        // Chroma filter levels are present because the luma levels just written are not zero.
        if (!s.mono)
            w.bits(6, 5).bits(6, 5);
        w.bits(3, 0).bit(true).bit(modeDeltas);
        if (modeDeltas) {
            // The eight reference deltas are left unchanged; only the two mode deltas are sent, as
            // seven-bit two's complement. So -1 is written as 0x7F, and values have to lie between
            // -64 and 63.
            for (unsigned i = 0; i < 8; ++i)
                w.bit(false);
            for (unsigned i = 0; i < 2; ++i)
                w.bit(true).bits(7, static_cast<uint64_t>(modeDelta[i]) & 0x7F);
        }
        w.bit(true); // tx_mode_select
        if (!intra)
            w.bit(false); // reference_select
        w.bit(false);     // reduced_tx_set
        if (!intra)
            for (unsigned i = 0; i < 7; ++i)
                w.bit(false); // no global motion
        if (s.filmGrain && (show || showable)) {
            w.bit(grain);
            if (grain) {
                w.bits(16, 1234);
                if (type == 1)
                    w.bit(true); // update_grain
                w.bits(4, yPoints);
                // The count field above keeps the requested number, while at most 14 points are
                // written. That lets a test send a count of 15 over data for 14.
                const unsigned n = yPoints > 14 ? 14 : yPoints;
                for (unsigned i = 0; i < n; ++i)
                    w.bits(8, 16 * i).bits(8, 40);
                w.bit(false); // chroma_scaling_from_luma
                if (yPoints == 0)
                    ; // 4:2:0 without luma points: no chroma points
                else
                    w.bits(4, 0).bits(4, 0);
                // With a lag of 0 and no chroma points there are no filter coefficients, so the
                // remaining shifts and flags follow at once.
                w.bits(2, 0).bits(2, 0); // grain_scaling_minus_8, ar_coeff_lag 0
                w.bits(2, 0).bits(2, 0).bit(false).bit(false);
            }
        }
        return w;
    }
    // A frame header OBU.
    std::vector<uint8_t> header(const Seq& s) const
    {
        BitWriter w = bits(s);
        w.trailing();
        return obu(3, w.data());
    }
    // A frame OBU: the header, then one tile group of all tiles with the given tile sizes (all
    // but the last written with their size fields).
    std::vector<uint8_t> frame(const Seq& s, const std::vector<unsigned>& tileSizes) const
    {
        BitWriter w = bits(s);
        w.align();
        // Without start and end numbers the group covers every tile, so tileSizes needs one entry
        // per tile. The zero arguments are not used.
        w.bytes(tileGroup(tileSizes, false, 0, 0, 0));
        return obu(6, w.data());
    }
    // tile_group_obu() payload bytes.
    std::vector<uint8_t> tileGroup(const std::vector<unsigned>& sizes, bool startEnd, unsigned start, unsigned end,
                                   unsigned tileBits) const
    {
        BitWriter w;
        const unsigned numTiles = (1u << colsLog2) * (1u << rowsLog2);
        // A single tile has no start/end flag at all, so startEnd has no effect then.
        if (numTiles > 1) {
            w.bit(startEnd);
            if (startEnd)
                w.bits(tileBits, start).bits(tileBits, end);
        }
        w.align();
        for (size_t i = 0; i < sizes.size(); ++i) {
            // Sizes are stored minus 1, low byte first: 200 in two bytes is 0xC7 0x00. The last
            // tile in the group has no size, as it takes what is left.
            if (i + 1 < sizes.size())
                for (unsigned b = 0; b < tileSizeBytes; ++b)
                    w.byte(static_cast<uint8_t>(((sizes[i] - 1) >> (8 * b)) & 0xFF));
            // The fill byte names the tile by its position within this group, so a test can tell
            // from one byte where an offset points.
            for (unsigned k = 0; k < sizes[i]; ++k)
                w.byte(static_cast<uint8_t>(0x10 + i));
        }
        return w.data();
    }
};

} // namespace av1test
