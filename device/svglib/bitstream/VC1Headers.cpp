/*
 * Reads VC-1 sequence, entry-point, picture, second-field and slice headers bit by bit into plain
 * records. Order matters, since each header decides which fields the next one carries: the entry
 * point needs the HRD and maximum-size values of the sequence header, a picture needs both, and a
 * second field needs the record of its first. Data in start-code form goes through H264BitBuffer,
 * which steps over escape bytes, while simple and main profile data uses MPEGBitBuffer. The inner
 * readers do not report running out of data; the parse functions test overrun() before they accept
 * a header.
 */
#include "device/svglib/bitstream/VC1Headers.h"

#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/media/VideoParams.h"

#include <utility>

namespace svg {

namespace {

using Plane = vc1_picture_layer::Bitplane;

bool startsWith(const uint8_t* data, unsigned size, uint8_t code)
{
    // Matches only the three-byte prefix at the very start; data beginning with 00 00 00 01 does
    // not match. Null or fewer than 4 bytes give false.
    return data && size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == code;
}

unsigned roundUp16(uint32_t v)
{
    // Rounds up to whole macroblocks: 1080 + 15 = 1095, and clearing the low four bits leaves
    // 1088.
    return (v + 15) & ~15u;
}

// The bits of the emulation-prevention bytes the reader stepped over.
int64_t escapedBits(const H264BitBuffer& r)
{
    return r.epb * 8;
}

// The display, aspect, rate and colour extension and the HRD part of an advanced sequence
// header, after PSF; false when a rate code is 0.
template <class Reader> bool readSequenceRest(Reader& r, vc1_sequence_layer& s)
{
    // Both tables are indexed by code minus 1. An aspect code that is neither in the table nor 15
    // leaves the container's aspect in place.
    static const uint8_t kAspect[13][2] = {{1, 1},  {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11},
                                           {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}};
    static const uint32_t kRate[7] = {24000, 25000, 30000, 50000, 60000, 48000, 72000};
    // Advanced profile does not code this field. Setting 7 makes users of the record expect B
    // pictures.
    s.MAXBFRAMES = 7;
    if (r.readBit()) { // DISPLAY_EXT
        s.display_width = r.readBits(14) + 1;
        s.display_height = r.readBits(14) + 1;
        if (r.readBit()) { // ASPECT_RATIO_FLAG
            const unsigned code = r.readBits(4);
            if (code >= 1 && code <= 13) {
                s.aspect_num = kAspect[code - 1][0];
                s.aspect_den = kAspect[code - 1][1];
            } else if (code == 15) {
                s.aspect_num = r.readBits(8) + 1;
                s.aspect_den = r.readBits(8) + 1;
            }
        }
        if (r.readBit()) { // FRAMERATE_FLAG
            if (r.readBit()) {
                // The explicit form counts in 1/32 frames per second: a coded 799 gives 800 / 32 =
                // 25.
                s.frame_rate_num = r.readBits(16) + 1;
                s.frame_rate_den = 32;
            } else {
                // The coded form picks numerator and denominator apart: nr = 1 with dr = 2 gives
                // 24000 / 1001, about 23.976.
                const unsigned nr = r.readBits(8), dr = r.readBits(4);
                if (nr == 0 || dr == 0)
                    return false;
                if (nr <= 7)
                    s.frame_rate_num = kRate[nr - 1];
                if (dr <= 2)
                    s.frame_rate_den = dr == 1 ? 1000 : 1001;
            }
        }
        if (r.readBit()) { // COLOR_FORMAT_FLAG
            s.COLOR_PRIM = r.readBits(8);
            s.TRANSFER_CHAR = r.readBits(8);
            s.MATRIX_COEF = r.readBits(8);
        }
    }
    s.HRD_PARAM_FLAG = r.readBits(1);
    if (s.HRD_PARAM_FLAG) {
        // The bucket count is kept because the entry point later carries 8 bits for each bucket.
        // Here one bucket means 8 + 32 = 40 bits to skip.
        s.HRD_NUM_LEAKY_BUCKETS = r.readBits(5);
        r.skipBits(8 + 32ull * s.HRD_NUM_LEAKY_BUCKETS);
    }
    return true;
}

// The fields from LEVEL to PSF; false on a wrong colour format or reserved bit.
template <class Reader> bool readSequenceStart(Reader& r, vc1_sequence_layer& s)
{
    s.LEVEL = r.readBits(3);
    if (r.readBits(2) != 1) // COLORDIFF_FORMAT 4:2:0
        return false;
    r.skipBits(8); // FRMRTQ_POSTPROC, BITRTQ_POSTPROC
    s.POSTPROCFLAG = r.readBits(1);
    // Sizes are coded in units of two pixels, less one unit: 959 gives 1920 and 539 gives 1080.
    s.max_coded_width = r.readBits(12) * 2 + 2;
    s.max_coded_height = r.readBits(12) * 2 + 2;
    s.PULLDOWN = r.readBits(1);
    s.INTERLACE = r.readBits(1);
    s.TFCNTRFLAG = r.readBits(1);
    s.FINTERPFLAG = r.readBits(1);
    // The reserved bit must be 1; a 0 here rejects the header.
    if (!r.readBit())
        return false;
    s.PSF = r.readBits(1);
    return true;
}

unsigned parseStructC(const uint8_t* data, unsigned size, vc1_sequence_layer& s, const VideoParams& params)
{
    // These configuration bytes have no start code and no picture size, so the coded size comes
    // from the container, rounded up to macroblocks. On a rejected field s is left partly filled,
    // so callers pass a fresh record and drop it on failure.
    MPEGBitBuffer r(data, size);
    const unsigned profile = r.readBits(2);
    s.PROFILE = profile;
    s.LEVEL = 0;
    s.max_coded_width = s.coded_width = roundUp16(params.width);
    s.max_coded_height = s.coded_height = roundUp16(params.height);
    // Simple profile forbids several tools. Each one is checked as soon as it is read: loop
    // filter, extended motion vectors, DQUANT and sync markers must be off, and FASTUVMC must be
    // on.
    const bool simple = profile == 0;
    if (r.readBits(2) != 0)
        return 0;
    r.skipBits(8);
    s.LOOPFILTER = r.readBits(1);
    if (simple && s.LOOPFILTER)
        return 0;
    if (r.readBit())
        return 0;
    s.MULTIRES = r.readBits(1);
    if (!r.readBit())
        return 0;
    s.FASTUVMC = r.readBits(1);
    if (simple && !s.FASTUVMC)
        return 0;
    s.EXTENDED_MV = r.readBits(1);
    if (simple && s.EXTENDED_MV)
        return 0;
    s.DQUANT = r.readBits(2);
    if (simple && s.DQUANT)
        return 0;
    s.VSTRANSFORM = r.readBits(1);
    if (r.readBit())
        return 0;
    s.OVERLAP = r.readBits(1);
    s.SYNCMARKER = r.readBits(1);
    if (simple && s.SYNCMARKER)
        return 0;
    s.RANGERED = r.readBits(1);
    s.MAXBFRAMES = r.readBits(3);
    s.QUANTIZER = r.readBits(2);
    s.FINTERPFLAG = r.readBits(1);
    if (!r.readBit())
        return 0;
    // The fields above add up to exactly 32 bits, hence the fixed 4 bytes.
    return r.overrun() ? 0 : 4;
}

// Unary codes of at most `max` ones.
template <class Reader> uint32_t readUnary(Reader& r, unsigned max)
{
    // No closing zero is read once `max` is reached. With a maximum of 2, 0 gives 0, 10 gives 1
    // and 11 gives 2.
    uint32_t n = 0;
    while (n < max && r.readBit())
        ++n;
    return n;
}

// ---- bitplanes ------------------------------------------------------------------------------

// The 64 tile codes (code, length) by tile value, bit k of the value for the tile's k-th
// macroblock. Lengths follow the count of set bits; codes not listed are undefined.
constexpr uint16_t kNorm6Code[64] = {
    0x001, 0x002, 0x003, 0x000, 0x004, 0x001, 0x002, 0x047, 0x005, 0x003, 0x004, 0x04B, 0x005, 0x04D, 0x04E, 0x30E,
    0x006, 0x006, 0x007, 0x053, 0x008, 0x055, 0x056, 0x30D, 0x009, 0x059, 0x05A, 0x30C, 0x05C, 0x30B, 0x30A, 0x037,
    0x007, 0x00A, 0x00B, 0x043, 0x00C, 0x045, 0x046, 0x309, 0x00D, 0x049, 0x04A, 0x308, 0x04C, 0x307, 0x306, 0x036,
    0x00E, 0x051, 0x052, 0x305, 0x054, 0x304, 0x303, 0x035, 0x058, 0x302, 0x301, 0x034, 0x300, 0x033, 0x032, 0x007};
// Indexed by the number of set bits in the tile value. The length is part of the code, since
// kNorm6Code repeats numbers at different lengths.
constexpr uint8_t kNorm6LengthByBits[7] = {1, 4, 8, 10, 13, 9, 6};

// A tile value, or -1 for an undefined code.
template <class Reader> int readNorm6Tile(Reader& r)
{
    // The code grows by one bit per round and is compared with the tiles of that length only. A
    // single 1 bit is the empty tile; after 13 bits without a match the plane is invalid.
    uint32_t code = 0;
    for (unsigned length = 1; length <= 13; ++length) {
        code = (code << 1) | r.readBits(1);
        for (unsigned v = 0; v < 64; ++v)
            if (kNorm6LengthByBits[__builtin_popcount(v)] == length && kNorm6Code[v] == code)
                return static_cast<int>(v);
    }
    return -1;
}

template <class Reader> bool decodeBitplane(Reader& r, unsigned w, unsigned h, Plane& plane)
{
    // Decodes one flag per macroblock in three steps: INVERT and the mode, the coded bits, then
    // the differential or inversion pass. It fails only on an undefined tile code; a reader that
    // ran out of data is noticed by the later overrun() test.
    plane.bits.clear();
    const unsigned invert = r.readBits(1);
    unsigned imode;
    if (r.readBit()) {
        imode = r.readBit() ? 1 : 0; // 11 Norm-6, 10 Norm-2
    } else if (r.readBit()) {
        imode = r.readBit() ? 6 : 5; // 011 column-skip, 010 row-skip
    } else if (r.readBit()) {
        imode = 2; // 001 Diff-2
    } else {
        imode = r.readBit() ? 3 : 4; // 0001 Diff-6, 0000 raw
    }
    // A raw plane has no bits here. The flag tells users of the plane that its values are not in
    // the header, so `bits` stays empty.
    if (imode == 4) {
        plane.raw = true;
        return true;
    }
    plane.raw = false;
    const size_t n = size_t(w) * h;
    // The plane starts as all zeros, and the modes below rely on this by writing only what is
    // coded as set or sent bit by bit.
    plane.bits.assign(n, 0);
    uint8_t* b = plane.bits.data();
    const auto at = [&](unsigned x, unsigned y) -> uint8_t& { return b[size_t(y) * w + x]; };
    if (imode == 0 || imode == 2) { // Norm-2, Diff-2
        // An odd count sends its first flag alone; the rest go in pairs: 0 for none, 100 for the
        // first, 101 for the second, 11 for both. Pairs follow raster order and may cross a row
        // end: at width 45, flag 44 ends row 0 and its partner 45 starts row 1.
        size_t i = 0;
        if (n & 1)
            b[i++] = static_cast<uint8_t>(r.readBits(1));
        for (; i + 1 < n; i += 2) {
            if (!r.readBit())
                continue;
            if (r.readBit()) {
                b[i] = b[i + 1] = 1;
            } else if (r.readBit()) {
                b[i + 1] = 1;
            } else {
                b[i] = 1;
            }
        }
    } else if (imode == 1 || imode == 3) { // Norm-6, Diff-6
        // Tiles are 2 wide and 3 high only when the height divides by 3 and the width does not;
        // otherwise 3 wide and 2 high. A plane of 80 by 45 takes the first form, 120 by 68 the
        // second.
        const bool vertical = (w % 3) != 0 && (h % 3) == 0;
        if (vertical) {
            for (unsigned y = 0; y + 3 <= h; y += 3)
                for (unsigned x = w & 1; x + 2 <= w; x += 2) {
                    const int v = readNorm6Tile(r);
                    if (v < 0)
                        return false;
                    at(x, y) = v & 1, at(x + 1, y) = (v >> 1) & 1;
                    at(x, y + 1) = (v >> 2) & 1, at(x + 1, y + 1) = (v >> 3) & 1;
                    at(x, y + 2) = (v >> 4) & 1, at(x + 1, y + 2) = (v >> 5) & 1;
                }
        } else {
            // The tiles are aligned to the bottom right, so what does not fit is left over at the
            // top and left. At 40 by 23 they start at x = 1, y = 1.
            for (unsigned y = h & 1; y + 2 <= h; y += 2)
                for (unsigned x = w % 3; x + 3 <= w; x += 3) {
                    const int v = readNorm6Tile(r);
                    if (v < 0)
                        return false;
                    at(x, y) = v & 1, at(x + 1, y) = (v >> 1) & 1, at(x + 2, y) = (v >> 2) & 1;
                    at(x, y + 1) = (v >> 3) & 1, at(x + 1, y + 1) = (v >> 4) & 1, at(x + 2, y + 1) = (v >> 5) & 1;
                }
        }
        // One flag bit says whether the column is coded at all; with 0 it keeps the zeros set
        // above.
        const auto column = [&](unsigned x) {
            if (r.readBit())
                for (unsigned y = 0; y < h; ++y)
                    at(x, y) = static_cast<uint8_t>(r.readBits(1));
        };
        if (vertical) {
            if (w & 1)
                column(0);
        } else {
            // Leftovers come after all tiles, columns first. The top row then starts behind those
            // columns, so no corner flag is read twice: at 40 by 23, column 0 is followed by row 0
            // from x = 1.
            const unsigned residual = w % 3;
            for (unsigned x = 0; x < residual; ++x)
                column(x);
            if ((h & 1) && r.readBit())
                for (unsigned x = residual; x < w; ++x)
                    at(x, 0) = static_cast<uint8_t>(r.readBits(1));
        }
    } else if (imode == 5) { // row-skip
        // A leading 0 leaves the whole row at zero; a 1 is followed by one bit per macroblock.
        // Column-skip below does the same by column.
        for (unsigned y = 0; y < h; ++y)
            if (r.readBit())
                for (unsigned x = 0; x < w; ++x)
                    at(x, y) = static_cast<uint8_t>(r.readBits(1));
    } else { // column-skip
        for (unsigned x = 0; x < w; ++x)
            if (r.readBit())
                for (unsigned y = 0; y < h; ++y)
                    at(x, y) = static_cast<uint8_t>(r.readBits(1));
    }
    if (imode == 2 || imode == 3) {
        // Differential coding, with INVERT as the predictor.
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                uint8_t predictor;
                // This must run in raster order and in place, because the left and upper
                // neighbours have to be final values already. Where they differ, INVERT decides.
                // With INVERT 1 and all coded bits 0, the first flag becomes 1 and spreads over
                // the whole plane.
                if (y == 0)
                    predictor = x == 0 ? static_cast<uint8_t>(invert) : at(x - 1, 0);
                else if (x == 0)
                    predictor = at(0, y - 1);
                else
                    predictor = at(x - 1, y) == at(x, y - 1) ? at(x, y - 1) : static_cast<uint8_t>(invert);
                at(x, y) ^= predictor;
            }
    } else if (invert) {
        for (uint8_t& v : plane.bits)
            v ^= 1;
    }
    return true;
}

// ---- picture header pieces ------------------------------------------------------------------

template <class Reader> bool readQuantizer(Reader& r, const vc1_sequence_layer& s, vc1_picture_layer& p, bool advanced)
{
    // This has to run before the other pieces, since PQUANT selects the motion vector mode table,
    // decides whether overlap flags are present and is the base of ALTPQUANT. Index 0 is invalid.
    p.PQINDEX = r.readBits(5);
    if (p.PQINDEX == 0)
        return false;
    // With QUANTIZER 0 the index also implies the quantizer type, and larger indexes map to
    // smaller steps: 9 gives 6, 28 gives 25, 29 gives 27, 30 gives 29. Otherwise the index is the
    // step itself.
    if (s.QUANTIZER != 0 || p.PQINDEX <= 8)
        p.PQUANT = p.PQINDEX;
    else
        p.PQUANT = p.PQINDEX <= 28 ? p.PQINDEX - 3 : p.PQINDEX == 29 ? 27 : p.PQINDEX == 30 ? 29 : 31;
    if (p.PQINDEX <= 8)
        p.HALFQP = r.readBits(1);
    if (s.QUANTIZER == 1)
        p.PQUANTIZER = r.readBits(1);
    if (advanced && s.POSTPROCFLAG)
        p.POSTPROC = r.readBits(2);
    return true;
}

template <class Reader> void readVopDquant(Reader& r, const vc1_sequence_layer& s, vc1_picture_layer& p)
{
    if (s.DQUANT == 0)
        return;
    // DQUANT 2 sends no picture flag or profile and goes straight to the alternate quantizer.
    if (s.DQUANT != 2) {
        p.DQUANTFRM = r.readBits(1);
        if (!p.DQUANTFRM)
            return;
        p.DQPROFILE = r.readBits(2);
        if (p.DQPROFILE == 2)
            p.DQSBEDGE = r.readBits(2);
        else if (p.DQPROFILE == 1)
            p.DQDBEDGE = r.readBits(2);
        else if (p.DQPROFILE == 3) {
            p.DQBILEVEL = r.readBits(1);
            // Without DQBILEVEL the step is coded per macroblock, so the header holds no alternate
            // quantizer.
            if (!p.DQBILEVEL)
                return;
        }
    }
    // A difference of 0 to 6 is relative: PQUANT 10 with 2 gives 13. The value 7 announces an
    // absolute 5-bit step.
    const unsigned diff = r.readBits(3);
    p.ALTPQUANT = diff == 7 ? r.readBits(5) : p.PQUANT + diff + 1;
}

// MVMODE of P pictures and fields (with intensity compensation when `compensation`) or of B
// fields: the mode from the table of the picture's PQUANT; 0 for the compensation row.
template <class Reader> uint32_t readMvModeCode(Reader& r, uint32_t pquant, bool compensation)
{
    // Rows are chosen by the count of leading zeros, and row 3 is the compensation mark 0. The
    // code 01 gives mode 4 up to PQUANT 12 and mode 1 above it.
    static const uint32_t kLow[5] = {1, 4, 2, 0, 3}, kHigh[5] = {3, 1, 2, 0, 4};
    const uint32_t* t = pquant <= 12 ? kLow : kHigh;
    unsigned row = 0;
    while (row < 3 && !r.readBit())
        ++row;
    if (row == 3) {
        // When compensation cannot be signalled, 000 is already complete, and reading a fourth bit
        // would shift every field after it.
        if (!compensation)
            return t[4]; // 000
        row = r.readBit() ? 3 : 4; // 0001 compensation, 0000
    }
    return t[row];
}

// P: MVMODE with intensity compensation (field headers add INTCOMPFIELD and the second pair).
template <class Reader> void readPMvMode(Reader& r, vc1_picture_layer& p, bool field)
{
    p.MVMODE = readMvModeCode(r, p.PQUANT, true);
    if (p.MVMODE != 0)
        return;
    p.INTCOMP = true;
    // The first code only announced compensation, so the real mode follows. The second read
    // excludes compensation and therefore cannot yield 0 again.
    p.MVMODE = readMvModeCode(r, p.PQUANT, false);
    // 1 gives 1, 00 gives 2 and 01 gives 3. Only value 1 sends a second scale and shift pair; for
    // 2 and 3 the single pair is in LUMSCALE and LUMSHIFT.
    if (field)
        p.INTCOMPFIELD = r.readBit() ? 1 : (r.readBit() ? 3 : 2);
    p.LUMSCALE = r.readBits(6);
    p.LUMSHIFT = r.readBits(6);
    if (field && p.INTCOMPFIELD == 1) {
        p.LUMSCALE2 = r.readBits(6);
        p.LUMSHIFT2 = r.readBits(6);
    }
}

// BFRACTION; false for the two reserved codes (in simple/main 1111111 is a BI picture).
template <class Reader> bool readBFraction(Reader& r, vc1_picture_layer& p, bool advanced)
{
    // Codes 0 to 6 take 3 bits. After 111, four more bits w give w + 7, so 1110010 becomes 9 and
    // the largest regular value is 20.
    const unsigned v = r.readBits(3);
    if (v != 7) {
        p.BFRACTION = v;
        return true;
    }
    const unsigned w = r.readBits(4);
    if (w == 14 || (w == 15 && advanced))
        return false;
    if (w == 15) {
        // The picture type changes here, so a simple or main profile caller must take its copy of
        // the type after this call.
        p.picture_type = vc1_picture_layer::kBI;
        p.BFRACTION = 22;
        return true;
    }
    p.BFRACTION = w + 7;
    return true;
}

template <class Reader> void readTransformType(Reader& r, const vc1_sequence_layer& s, vc1_picture_layer& p)
{
    if (!s.VSTRANSFORM)
        return;
    // With TTMBF 0 the type is chosen per macroblock, and TTFRM keeps the 0 from the reset.
    p.TTMBF = r.readBits(1);
    if (p.TTMBF)
        p.TTFRM = r.readBits(2);
}

bool readFieldHeader(H264BitBuffer& r, const vc1_sequence_layer& s, vc1_picture_layer& p, bool second)
{
    using P = vc1_picture_layer;
    if (!readQuantizer(r, s, p, true))
        return false;
    // The record holds the type of the pair, so `second` selects which of its two fields this
    // header belongs to.
    const uint32_t type = vc1_field_type(p.picture_type, second);
    const unsigned w = p.width_mb, h = p.height_mb;
    if (type == P::kI || type == P::kBI) {
        if (!decodeBitplane(r, w, h, p.ACPRED))
            return false;
        // Overlap flags are sent only for PQUANT up to 8, and a plane follows only for the code
        // 11.
        if (s.OVERLAP && p.PQUANT <= 8) {
            p.CONDOVER = readUnary(r, 2);
            if (p.CONDOVER == 2 && !decodeBitplane(r, w, h, p.OVERFLAGS))
                return false;
        }
        p.TRANSACFRM = readUnary(r, 2);
        p.TRANSACFRM2 = readUnary(r, 2);
        p.TRANSDCTAB = r.readBits(1);
        readVopDquant(r, s, p);
        return true;
    }
    if (type == P::kP) {
        // NUMREF 0 means one reference field, which REFFIELD then names. B fields carry neither.
        p.NUMREF = r.readBits(1);
        if (!p.NUMREF)
            p.REFFIELD = r.readBits(1);
    }
    if (s.EXTENDED_MV)
        p.MVRANGE = readUnary(r, 3);
    if (s.EXTENDED_DMV)
        p.DMVRANGE = readUnary(r, 3);
    if (type == P::kP) {
        readPMvMode(r, p, true);
    } else {
        p.MVMODE = readMvModeCode(r, p.PQUANT, false);
        if (!decodeBitplane(r, w, h, p.FORWARDMB))
            return false;
    }
    p.MBMODETAB = r.readBits(3);
    // P fields with one reference field choose among 4 tables; P fields with two, and B fields,
    // among 8.
    p.MVTAB = r.readBits(type == P::kP && p.NUMREF == 0 ? 2 : 3);
    p.CBPTAB = r.readBits(3);
    if (p.MVMODE == 4)
        p.FOURMVBPTAB = r.readBits(2);
    readVopDquant(r, s, p);
    readTransformType(r, s, p);
    p.TRANSACFRM = readUnary(r, 2);
    p.TRANSDCTAB = r.readBits(1);
    return true;
}

// The advanced picture header from the reader's position (the first bit after any start code).
bool readAdvancedPicture(H264BitBuffer& r, const vc1_sequence_layer& s, vc1_picture_layer& p)
{
    using P = vc1_picture_layer;
    // 0 stays 0, 10 gives 2 for an interlaced frame and 11 gives 3 for a field pair. The height
    // and most branches below depend on it.
    p.FCM = 0;
    if (s.INTERLACE && r.readBit())
        p.FCM = r.readBit() ? 3 : 2;
    p.width_mb = (s.coded_width + 15) / 16;
    // A field pair counts macroblock rows per field: a coded height of 1080 gives 34 there and 68
    // for a whole frame. The bitplanes are sized from this.
    p.height_mb = p.FCM == 3 ? (s.coded_height + 31) / 32 : (s.coded_height + 15) / 16;
    if (p.FCM == 3) {
        p.picture_type = r.readBits(3) + P::kFieldPairs;
    } else {
        // The types are unary: 0 is P, 10 B, 110 I, 1110 BI and 1111 skipped.
        const unsigned ones = readUnary(r, 4);
        static const uint32_t kTypes[5] = {P::kP, P::kB, P::kI, P::kBI, P::kSkipped};
        p.picture_type = kTypes[ones];
    }
    if (s.TFCNTRFLAG)
        r.skipBits(8);
    // Without PULLDOWN nothing is coded, so top field first and no repeats are assumed.
    p.TFF = 1;
    p.RFF = 0;
    p.RPTFRM = 0;
    if (s.PULLDOWN) {
        if (s.INTERLACE && !s.PSF) {
            p.TFF = r.readBits(1);
            p.RFF = r.readBits(1);
        } else {
            p.RPTFRM = r.readBits(2);
        }
    }
    if (s.PANSCAN_FLAG && r.readBit()) {
        // There is one window per displayed field or frame: an interlaced frame with RFF has 3,
        // and a progressive one with RPTFRM 2 also has 3. Each takes 64 bits.
        unsigned windows;
        if (s.INTERLACE && !s.PSF)
            windows = s.PULLDOWN ? p.RFF + 2 : 2;
        else
            windows = s.PULLDOWN ? p.RPTFRM + 1 : 1;
        r.skipBits(64ull * windows);
    }
    // A skipped picture ends here, and the remaining fields keep their reset values.
    if (p.picture_type == P::kSkipped)
        return true;
    p.RNDCTRL = r.readBits(1);
    if (s.INTERLACE)
        p.UVSAMP = r.readBits(1);
    if (s.FINTERPFLAG && p.FCM == 0)
        p.INTERPFRM = r.readBits(1);
    const uint32_t t = p.picture_type;
    if (s.REFDIST_FLAG && t >= P::kFieldPairs && t <= P::kFieldPairs + 3) {
        p.REFDIST = r.readBits(2);
        if (p.REFDIST == 3)
            while (r.readBit() && r.pos <= r.bitsTotal())
                ++p.REFDIST;
    }
    // Interlaced B frames are left out here because they carry BFRACTION after the quantizer.
    if ((t == P::kB && p.FCM != 2) || (t >= P::kFieldPairs + 4 && t <= P::kFieldPairs + 7))
        if (!readBFraction(r, p, true))
            return false;
    // In a field pair the rest of the header belongs to the first field; the second has its own
    // unit, read by parse_vc1_field2_layer().
    if (p.FCM == 3)
        return readFieldHeader(r, s, p, false);
    if (!readQuantizer(r, s, p, true))
        return false;
    const unsigned w = p.width_mb, h = p.height_mb;
    if (t == P::kI || t == P::kBI) {
        if (p.FCM == 2 && !decodeBitplane(r, w, h, p.FIELDTX))
            return false;
        if (!decodeBitplane(r, w, h, p.ACPRED))
            return false;
        if (s.OVERLAP && p.PQUANT <= 8) {
            p.CONDOVER = readUnary(r, 2);
            if (p.CONDOVER == 2 && !decodeBitplane(r, w, h, p.OVERFLAGS))
                return false;
        }
    } else { // P, B
        if (t == P::kB && p.FCM == 2 && !readBFraction(r, p, true))
            return false;
        if (s.EXTENDED_MV)
            p.MVRANGE = readUnary(r, 3);
        if (p.FCM == 2) {
            if (s.EXTENDED_DMV)
                p.DMVRANGE = readUnary(r, 3);
            if (t == P::kP)
                p.FOURMVSWITCH = r.readBits(1);
            // Interlaced frames signal compensation with a plain bit instead of through MVMODE,
            // and a B frame must not set it.
            p.INTCOMP = r.readBit();
            if (p.INTCOMP && t == P::kB)
                return false;
            if (p.INTCOMP) {
                p.LUMSCALE = r.readBits(6);
                p.LUMSHIFT = r.readBits(6);
            }
            if (t == P::kB && !decodeBitplane(r, w, h, p.DIRECTMB))
                return false;
        } else if (t == P::kP) {
            readPMvMode(r, p, false);
            if (p.MVMODE == 4 && !decodeBitplane(r, w, h, p.MVTYPEMB))
                return false;
        } else {
            p.MVMODE = r.readBit() ? 1 : 3;
            if (!decodeBitplane(r, w, h, p.DIRECTMB))
                return false;
        }
        if (!decodeBitplane(r, w, h, p.SKIPMB))
            return false;
        if (p.FCM == 2) {
            // Interlaced frames have more tables to choose from, so the widths differ from the
            // progressive branch: CBPTAB takes 3 bits here and 2 there.
            p.MBMODETAB = r.readBits(2);
            p.MVTAB = r.readBits(2);
            p.CBPTAB = r.readBits(3);
            p.TWOMVBPTAB = r.readBits(2);
            if (p.FOURMVSWITCH || t == P::kB)
                p.FOURMVBPTAB = r.readBits(2);
        } else {
            p.MVTAB = r.readBits(2);
            p.CBPTAB = r.readBits(2);
        }
        readVopDquant(r, s, p);
        readTransformType(r, s, p);
    }
    p.TRANSACFRM = readUnary(r, 2);
    if (t == P::kI || t == P::kBI)
        p.TRANSACFRM2 = readUnary(r, 2);
    p.TRANSDCTAB = r.readBits(1);
    if (t == P::kI || t == P::kBI)
        readVopDquant(r, s, p);
    return true;
}

} // namespace

uint32_t vc1_field_type(uint32_t pair, bool second)
{
    using P = vc1_picture_layer;
    // Both tables are indexed by the 3-bit pair code: code 5 is a B field followed by a BI field.
    // Types below kFieldPairs are single pictures and come back unchanged for either value of
    // `second`.
    static const uint32_t kFirst[8] = {P::kI, P::kI, P::kP, P::kP, P::kB, P::kB, P::kBI, P::kBI};
    static const uint32_t kSecond[8] = {P::kI, P::kP, P::kI, P::kP, P::kB, P::kBI, P::kB, P::kBI};
    if (pair < P::kFieldPairs)
        return pair;
    const uint32_t i = (pair - P::kFieldPairs) & 7;
    return second ? kSecond[i] : kFirst[i];
}

bool decode_vc1_bitplane(H264BitBuffer& r, unsigned w, unsigned h, Plane& plane)
{
    return decodeBitplane(r, w, h, plane);
}

bool decode_vc1_bitplane(MPEGBitBuffer& r, unsigned w, unsigned h, Plane& plane)
{
    return decodeBitplane(r, w, h, plane);
}

unsigned parse_vc1_entry_point(const uint8_t* data, unsigned size, vc1_sequence_layer& s)
{
    // Needs a record already filled from the sequence header, since the bucket count and the
    // maximum size are used below. Null data is read as empty.
    H264BitBuffer r(data, data ? size : 0);
    s.BROKEN_LINK = r.readBits(1);
    s.CLOSED_ENTRY = r.readBits(1);
    s.PANSCAN_FLAG = r.readBits(1);
    s.REFDIST_FLAG = r.readBits(1);
    s.LOOPFILTER = r.readBits(1);
    s.FASTUVMC = r.readBits(1);
    s.EXTENDED_MV = r.readBits(1);
    s.DQUANT = r.readBits(2);
    s.VSTRANSFORM = r.readBits(1);
    s.OVERLAP = r.readBits(1);
    s.QUANTIZER = r.readBits(2);
    // One fullness byte per bucket, matching the count stored by readSequenceRest().
    if (s.HRD_PARAM_FLAG)
        r.skipBits(8ull * s.HRD_NUM_LEAKY_BUCKETS);
    if (r.readBit()) {
        s.coded_width = r.readBits(12) * 2 + 2;
        s.coded_height = r.readBits(12) * 2 + 2;
    } else {
        // Without a size of its own, the entry point sets the coded size to the sequence maximum.
        s.coded_width = s.max_coded_width;
        s.coded_height = s.max_coded_height;
    }
    if (s.EXTENDED_MV)
        s.EXTENDED_DMV = r.readBits(1);
    s.RANGE_MAPY_FLAG = r.readBits(1);
    if (s.RANGE_MAPY_FLAG)
        s.RANGE_MAPY = r.readBits(3);
    s.RANGE_MAPUV_FLAG = r.readBits(1);
    if (s.RANGE_MAPUV_FLAG)
        s.RANGE_MAPUV = r.readBits(3);
    if (r.overrun())
        return 0;
    // The count is in input bytes, rounded up to a whole byte.
    return static_cast<unsigned>((r.pos + 7) >> 3);
}

unsigned parse_vc1_sequence_layer(const uint8_t* data, unsigned size, vc1_sequence_layer& s, const VideoParams& params,
                                  unsigned frameRateNum, unsigned frameRateDen)
{
    // The container's values go in first, so header fields that are absent leave them in place.
    if (params.sarNum > 0 && params.sarDen > 0) {
        s.aspect_num = static_cast<uint32_t>(params.sarNum);
        s.aspect_den = static_cast<uint32_t>(params.sarDen);
    }
    s.frame_rate_num = frameRateNum;
    s.frame_rate_den = frameRateDen;
    s.display_width = params.width;
    s.display_height = params.height;
    s.COLOR_PRIM = s.TRANSFER_CHAR = s.MATRIX_COEF = 2;
    if (!data || size == 0) {
        s.PROFILE = s.LEVEL = 0;
        s.max_coded_width = s.coded_width = roundUp16(params.width);
        s.max_coded_height = s.coded_height = roundUp16(params.height);
        s.LOOPFILTER = s.MULTIRES = 0;
        return 0;
    }
    if (startsWith(data, size, 0x0F)) {
        H264BitBuffer r(data + 4, size - 4);
        s.PROFILE = r.readBits(2);
        // In start-code form only profile 3 is accepted, since simple and main profile have no
        // start codes.
        if (s.PROFILE != 3)
            return 0;
        if (!readSequenceStart(r, s) || !readSequenceRest(r, s))
            return 0;
        if (r.overrun())
            return 0;
        // The entry point follows the sequence header in the same data.
        uint64_t p = 4 + ((uint64_t(r.pos) + 7) >> 3);
        while (p + 4 <= size) {
            const int64_t found = find_start_code(data + p, size - p);
            if (found < 0)
                return 0;
            const uint64_t at = p + static_cast<uint64_t>(found);
            // An entry point is required, because it holds the coded size and the coding tool
            // flags. Other units in between are passed over, and the returned count reaches to the
            // end of the entry point.
            if (data[at + 3] == 0x0E) {
                const unsigned used =
                    parse_vc1_entry_point(data + at + 4, static_cast<unsigned>(size - at - 4), s);
                return used == 0 ? 0 : static_cast<unsigned>(at + 4 + used);
            }
            p = at + 3;
        }
        return 0;
    }
    // Without a start code the top two bits are the profile: 0 and 1 lead to the 4-byte form, 3 to
    // the advanced header below.
    const unsigned top = data[0] >> 6;
    if (top <= 1)
        return parseStructC(data, size, s, params);
    if (top == 2)
        return 0; // complex profile
    MPEGBitBuffer r(data, size);
    s.PROFILE = r.readBits(2);
    if (r.readBits(2) != 0)
        return 0;
    if (!readSequenceStart(r, s) || !readSequenceRest(r, s))
        return 0;
    if (r.overrun())
        return 0;
    return static_cast<unsigned>((r.pos + 7) >> 3);
}

vc1_picture_layer& vc1_picture_layer::operator=(vc1_picture_layer&& o) noexcept
{
    // Without this test a self-move would clear the record's own planes in the loop below.
    if (this == &o)
        return *this;
    // The fields are copied by name, so a new one must be added here and in reset() or
    // resetField(), or the adopted picture keeps the previous value.
    width_mb = o.width_mb, height_mb = o.height_mb, FCM = o.FCM, picture_type = o.picture_type;
    TFF = o.TFF, RFF = o.RFF, RPTFRM = o.RPTFRM, RNDCTRL = o.RNDCTRL, UVSAMP = o.UVSAMP, INTERPFRM = o.INTERPFRM;
    RANGEREDFRM = o.RANGEREDFRM, REFDIST = o.REFDIST, BFRACTION = o.BFRACTION, PQINDEX = o.PQINDEX;
    PQUANT = o.PQUANT, HALFQP = o.HALFQP, PQUANTIZER = o.PQUANTIZER, MVRANGE = o.MVRANGE, RESPIC = o.RESPIC;
    POSTPROC = o.POSTPROC, NUMREF = o.NUMREF, REFFIELD = o.REFFIELD, DMVRANGE = o.DMVRANGE, INTCOMP = o.INTCOMP;
    MVMODE = o.MVMODE, FOURMVSWITCH = o.FOURMVSWITCH, LUMSCALE = o.LUMSCALE, LUMSHIFT = o.LUMSHIFT;
    CONDOVER = o.CONDOVER, MBMODETAB = o.MBMODETAB, MVTAB = o.MVTAB, CBPTAB = o.CBPTAB, TWOMVBPTAB = o.TWOMVBPTAB;
    FOURMVBPTAB = o.FOURMVBPTAB, DQUANTFRM = o.DQUANTFRM, DQPROFILE = o.DQPROFILE, DQSBEDGE = o.DQSBEDGE;
    DQDBEDGE = o.DQDBEDGE, DQBILEVEL = o.DQBILEVEL, ALTPQUANT = o.ALTPQUANT, TTMBF = o.TTMBF, TTFRM = o.TTFRM;
    TRANSACFRM = o.TRANSACFRM, TRANSACFRM2 = o.TRANSACFRM2, TRANSDCTAB = o.TRANSDCTAB;
    INTCOMPFIELD = o.INTCOMPFIELD, LUMSCALE2 = o.LUMSCALE2, LUMSHIFT2 = o.LUMSHIFT2, header_bits = o.header_bits;
    for (auto [to, from] : {std::pair{&FIELDTX, &o.FIELDTX}, {&ACPRED, &o.ACPRED}, {&OVERFLAGS, &o.OVERFLAGS},
                            {&MVTYPEMB, &o.MVTYPEMB}, {&DIRECTMB, &o.DIRECTMB}, {&SKIPMB, &o.SKIPMB},
                            {&FORWARDMB, &o.FORWARDMB}}) {
        to->raw = from->raw;
        to->bits.swap(from->bits); // the old storage goes back for the next parse
        from->bits.clear();
    }
    return *this;
}

void vc1_picture_layer::reset()
{
    // RNDCTRL outlives the reset because simple and main profile streams do not code it; a P
    // picture toggles the value of the picture before.
    const uint32_t rounding = RNDCTRL;
    for (Bitplane* b : {&FIELDTX, &MVTYPEMB, &DIRECTMB, &SKIPMB})
        b->reset();
    width_mb = height_mb = FCM = picture_type = TFF = RFF = RPTFRM = 0;
    UVSAMP = INTERPFRM = RANGEREDFRM = REFDIST = BFRACTION = RESPIC = FOURMVSWITCH = 0;
    resetField(); // the rest, with the field's planes
    RNDCTRL = rounding;
}

void vc1_picture_layer::resetField()
{
    // Clears just what a field header sets, so that a second field starts fresh while the pair
    // type, size, TFF, REFDIST and BFRACTION of the first header remain.
    PQINDEX = PQUANT = HALFQP = PQUANTIZER = MVRANGE = POSTPROC = NUMREF = REFFIELD = DMVRANGE = 0;
    INTCOMP = false;
    MVMODE = 0;
    // Scale 32 with shift 0 is the neutral setting, as the scale in use is (32 + 32) / 64 = 1.
    LUMSCALE = 32;
    LUMSHIFT = 0;
    ACPRED.reset();
    OVERFLAGS.reset();
    FORWARDMB.reset();
    CONDOVER = 0;
    MBMODETAB = MVTAB = CBPTAB = TWOMVBPTAB = FOURMVBPTAB = 0;
    DQUANTFRM = DQPROFILE = DQSBEDGE = DQDBEDGE = DQBILEVEL = ALTPQUANT = 0;
    TTMBF = TTFRM = TRANSACFRM = TRANSACFRM2 = TRANSDCTAB = 0;
    INTCOMPFIELD = 0;
    LUMSCALE2 = 32;
    LUMSHIFT2 = 0;
    header_bits = 0;
}

unsigned parse_vc1_picture_layer(const uint8_t* data, unsigned size, const vc1_sequence_layer& s, vc1_picture_layer& p)
{
    if (!data || size == 0)
        return 0;
    // The start code is optional. The caller must have reset p, because only the fields present in
    // the header are written.
    const unsigned skip = startsWith(data, size, 0x0D) ? 4 : 0;
    H264BitBuffer r(data + skip, size - skip);
    if (!readAdvancedPicture(r, s, p) || r.overrun())
        return 0;
    // The two results count differently: header_bits leaves out escape bytes, the return value
    // includes them. With a start code, a position of 58 and one escape byte, header_bits is 58 -
    // 8 + 32 = 82 and the return value is 4 + 8 = 12.
    p.header_bits = static_cast<uint32_t>(r.pos - escapedBits(r) + 8 * skip);
    return static_cast<unsigned>(skip + ((r.pos + 7) >> 3));
}

unsigned parse_vc1_field2_layer(const uint8_t* data, unsigned size, const vc1_sequence_layer& s, vc1_picture_layer& p)
{
    if (!startsWith(data, size, 0x0C))
        return 0;
    // p must still hold the picture that the first field's header filled; only the per-field part
    // is cleared.
    p.resetField();
    H264BitBuffer r(data + 4, size - 4);
    if (!readFieldHeader(r, s, p, true) || r.overrun())
        return 0;
    p.header_bits = static_cast<uint32_t>(r.pos - escapedBits(r) + 32);
    return static_cast<unsigned>(4 + ((r.pos + 7) >> 3));
}

unsigned parse_vc1_slice_layer(const uint8_t* data, unsigned size, const vc1_sequence_layer& s, vc1_slice_layer& slice)
{
    if (!startsWith(data, size, 0x0B))
        return 0;
    H264BitBuffer r(data + 4, size - 4);
    slice.SLICE_ADDR = r.readBits(9);
    // Row 0 is covered by the picture's own header, so a slice cannot start there.
    if (slice.SLICE_ADDR == 0)
        return 0;
    if (r.readBit()) {
        // A slice may repeat the picture header. It is parsed only to find where it ends, and the
        // result is dropped.
        vc1_picture_layer repeated;
        if (!readAdvancedPicture(r, s, repeated))
            return 0;
    }
    if (r.overrun())
        return 0;
    slice.header_bits = static_cast<uint32_t>(r.pos - escapedBits(r));
    return static_cast<unsigned>(4 + ((r.pos + 7) >> 3));
}

unsigned parse_wmv_picture_layer(const uint8_t* data, unsigned size, const vc1_sequence_layer& s, vc1_picture_layer& p)
{
    using P = vc1_picture_layer;
    p.width_mb = (s.coded_width + 15) / 16;
    p.height_mb = (s.coded_height + 15) / 16;
    // With no B frames in the stream, a packet of at most one byte is a skipped picture. The test
    // comes before the null check because such a packet may be empty, and then 0 is a valid
    // result.
    if (size <= 1 && s.MAXBFRAMES == 0) {
        p.picture_type = P::kSkipped;
        return size;
    }
    if (!data || size == 0)
        return 0;
    MPEGBitBuffer r(data, size);
    if (s.FINTERPFLAG)
        p.INTERPFRM = r.readBits(1);
    r.skipBits(2); // FRMCNT
    if (s.RANGERED)
        p.RANGEREDFRM = r.readBits(1);
    if (r.readBit()) {
        p.picture_type = P::kP;
    } else if (s.MAXBFRAMES == 0 || r.readBit()) {
        p.picture_type = P::kI;
    } else {
        p.picture_type = P::kB;
        if (!readBFraction(r, p, false))
            return 0;
    }
    // Taken after readBFraction(), which may have turned the B picture into BI.
    const uint32_t t = p.picture_type;
    // Not coded in these streams: the rounding control runs from picture to picture.
    if (t == P::kI || t == P::kBI)
        p.RNDCTRL = 1;
    else if (t == P::kP)
        p.RNDCTRL ^= 1;
    if (t == P::kI || t == P::kBI)
        r.skipBits(7); // BF
    if (!readQuantizer(r, s, p, false))
        return 0;
    if (s.EXTENDED_MV)
        p.MVRANGE = readUnary(r, 3);
    if (s.MULTIRES && (t == P::kI || t == P::kP))
        p.RESPIC = r.readBits(2);
    const unsigned w = p.width_mb, h = p.height_mb;
    if (t == P::kP) {
        readPMvMode(r, p, false);
        if (p.MVMODE == 4 && !decodeBitplane(r, w, h, p.MVTYPEMB))
            return 0;
    } else if (t == P::kB) {
        p.MVMODE = r.readBit() ? 1 : 3;
        if (!decodeBitplane(r, w, h, p.DIRECTMB))
            return 0;
    }
    if (t == P::kP || t == P::kB) {
        if (!decodeBitplane(r, w, h, p.SKIPMB))
            return 0;
        p.MVTAB = r.readBits(2);
        p.CBPTAB = r.readBits(2);
        readVopDquant(r, s, p);
        readTransformType(r, s, p);
    }
    p.TRANSACFRM = readUnary(r, 2);
    if (t == P::kI || t == P::kBI)
        p.TRANSACFRM2 = readUnary(r, 2);
    p.TRANSDCTAB = r.readBits(1);
    if (r.overrun())
        return 0;
    // There is no start code and no escape byte here, so the reader's position is the header
    // length as it stands.
    p.header_bits = static_cast<uint32_t>(r.pos);
    return static_cast<unsigned>((r.pos + 7) >> 3);
}

} // namespace svg
