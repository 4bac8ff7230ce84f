// Hand-built H.264 NAL units for the parser tests: SPS, PPS, slice headers, SEI and access-unit
// delimiters from small records whose defaults make a valid 4:2:0 stream. Header-only.
#pragma once

#include "device/svglib/bitstream/tests/BitWriter.h"

#include <array>
#include <cstdint>
#include <vector>

namespace h264test {

using bitstreamtest::BitWriter;

// Fields are written only when the syntax has a place for them: timing needs vui, primaries needs
// signal and colour, and chroma needs a High-family profile. Setting a field without its enabling
// flag leaves the bits unchanged. The default size is 120 * 16 by 68 * 16, or 1920x1088.
struct Sps {
    unsigned profile = 100, constraints = 0, level = 40, id = 0;
    unsigned chroma = 1, lumaDepthMinus8 = 0;
    bool scaling = false;
    std::vector<std::vector<int>> lists; // delta_scale per present list (8 entries, empty: absent)
    unsigned log2FrameNumMinus4 = 0, pocType = 0, log2PocLsbMinus4 = 0;
    // order-count type 1
    bool deltaAlwaysZero = false;
    int offsetNonRef = 0, offsetTopToBottom = 0;
    std::vector<int> cycle;
    unsigned refFrames = 4;
    bool gaps = false;
    unsigned widthMbs = 120, heightMapUnits = 68;
    bool frameMbsOnly = true, mbaff = false;
    unsigned cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    bool vui = false;
    // VUI
    int aspectIdc = -1; // -1: absent
    unsigned sarW = 0, sarH = 0;
    bool signal = false, fullRange = false, colour = false;
    unsigned primaries = 1, transfer = 1, matrix = 1;
    bool timing = false;
    uint32_t unitsInTick = 1001, timeScale = 60000;
    int nalCpbCountMinus1 = -1; // -1: no NAL HRD
    unsigned delayLengthMinus1 = 23, timeOffsetLength = 24;
    bool picStruct = false;
    bool restriction = false;
    unsigned reorder = 2, decBuffering = 4;

    // Returns the payload with its stop bit but without start code, NAL header or escape bytes. A
    // caller that feeds it to a parser must escape it first, as nalOf does.
    std::vector<uint8_t> payload() const
    {
        BitWriter w;
        w.byte(static_cast<uint8_t>(profile)).byte(static_cast<uint8_t>(constraints)).byte(static_cast<uint8_t>(level));
        w.ue(id);
        // Only these profiles carry the chroma format, bit depths and scaling matrix. For others,
        // such as 77, the parser has to fill in its own defaults.
        if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
            profile == 86 || profile == 118 || profile == 128) {
            w.ue(chroma).ue(lumaDepthMinus8).ue(lumaDepthMinus8).flag(false).flag(scaling);
            if (scaling)
                for (unsigned i = 0; i < 8; ++i) {
                    // An absent list costs one zero flag. A present one must hold as many deltas
                    // as the decoder will read: 16 or 64, or fewer if a delta brings the running
                    // scale to 0. Otherwise the elements that follow are read from the wrong bit.
                    const bool present = i < lists.size() && !lists[i].empty();
                    w.flag(present);
                    if (present)
                        for (int d : lists[i])
                            w.se(d);
                }
        }
        w.ue(log2FrameNumMinus4).ue(pocType);
        if (pocType == 0) {
            w.ue(log2PocLsbMinus4);
        } else if (pocType == 1) {
            // The count comes from the vector itself, so it agrees with the offsets that follow,
            // also for lengths that the parser has to refuse.
            w.flag(deltaAlwaysZero).se(offsetNonRef).se(offsetTopToBottom).ue(cycle.size());
            for (int o : cycle)
                w.se(o);
        }
        // Both sizes are coded less one, so they must be at least 1; 0 would wrap round as an
        // unsigned number.
        w.ue(refFrames).flag(gaps).ue(widthMbs - 1).ue(heightMapUnits - 1).flag(frameMbsOnly);
        if (!frameMbsOnly)
            w.flag(mbaff);
        // direct_8x8_inference_flag, which the standard requires to be 1 once frameMbsOnly is
        // false.
        w.flag(true);
        // The four values are in crop units and not in samples, so what they remove depends on the
        // chroma format and, vertically, on frameMbsOnly.
        const bool crop = cropLeft || cropRight || cropTop || cropBottom;
        w.flag(crop);
        if (crop)
            w.ue(cropLeft).ue(cropRight).ue(cropTop).ue(cropBottom);
        w.flag(vui);
        if (vui) {
            w.flag(aspectIdc >= 0);
            if (aspectIdc >= 0) {
                w.bits(8, static_cast<unsigned>(aspectIdc));
                // Only code 255 is followed by an explicit width and height; with other codes sarW
                // and sarH have no effect.
                if (aspectIdc == 255)
                    w.bits(16, sarW).bits(16, sarH);
            }
            w.flag(false); // overscan
            w.flag(signal);
            if (signal) {
                w.bits(3, 5).flag(fullRange).flag(colour);
                if (colour)
                    w.bits(8, primaries).bits(8, transfer).bits(8, matrix);
            }
            w.flag(false); // chroma location
            w.flag(timing);
            if (timing)
                w.bits(32, unitsInTick).bits(32, timeScale).flag(true);
            w.flag(nalCpbCountMinus1 >= 0);
            // Both scales are 0 and each schedule codes 999, so its bit rate is (999 + 1) * 64 =
            // 64000. The loop stops at 32 schedules even when a larger count has been coded for a
            // refusal test.
            if (nalCpbCountMinus1 >= 0) {
                w.ue(static_cast<unsigned>(nalCpbCountMinus1)).bits(4, 0).bits(4, 0);
                for (int i = 0; i <= nalCpbCountMinus1 && i < 32; ++i)
                    w.ue(999).ue(999).flag(false);
                w.bits(5, delayLengthMinus1).bits(5, delayLengthMinus1).bits(5, delayLengthMinus1).bits(5, timeOffsetLength);
            }
            w.flag(false); // VCL HRD
            // The low-delay flag exists only if at least one HRD is present. The VCL one is never
            // written here, so the NAL one alone decides.
            if (nalCpbCountMinus1 >= 0)
                w.flag(false); // low delay
            w.flag(picStruct);
            w.flag(restriction);
            if (restriction)
                w.flag(true).ue(0).ue(0).ue(16).ue(16).ue(reorder).ue(decBuffering);
        }
        w.trailing();
        return w.data();
    }
    std::vector<uint8_t> nal() const { return nalOf(0x67, payload()); }
    // Puts the start code and header in front of the escaped payload. Only the payload is escaped,
    // because the zeros of the start code must remain recognisable, while the same pattern inside
    // the payload would look like a new unit. Pps and sei() use it too.
    static std::vector<uint8_t> nalOf(uint8_t header, const std::vector<uint8_t>& raw)
    {
        std::vector<uint8_t> out = {0, 0, 0, 1, header};
        const std::vector<uint8_t> e = BitWriter::escape(raw);
        out.insert(out.end(), e.begin(), e.end());
        return out;
    }
};

// With extension false the unit ends after the redundant flag, so transform8x8, scaling, lists and
// secondChromaQp are not written and the parser must supply defaults for them.
struct Pps {
    unsigned id = 0, spsId = 0;
    bool cabac = true, bottomPoc = false;
    unsigned l0 = 0, l1 = 0;
    bool weighted = false;
    unsigned bipred = 0;
    int chromaQp = 0;
    bool deblocking = true, redundant = false;
    bool extension = false, transform8x8 = false, scaling = false;
    std::vector<std::vector<int>> lists;
    int secondChromaQp = 0;

    std::vector<uint8_t> nal() const
    {
        BitWriter w;
        // The third ue value, 0, means a single slice group, so no slice group map follows. l0 and
        // l1 are reference counts less one.
        w.ue(id).ue(spsId).flag(cabac).flag(bottomPoc).ue(0).ue(l0).ue(l1).flag(weighted).bits(2, bipred);
        w.se(0).se(0).se(chromaQp).flag(deblocking).flag(false).flag(redundant);
        if (extension) {
            w.flag(transform8x8).flag(scaling);
            if (scaling)
                for (unsigned i = 0; i < 6 + (transform8x8 ? 2 : 0); ++i) {
                    // Six 4x4 lists, plus two 8x8 lists only when transform8x8 is set; the reader
                    // derives the same number from that flag.
                    const bool present = i < lists.size() && !lists[i].empty();
                    w.flag(present);
                    if (present)
                        for (int d : lists[i])
                            w.se(d);
                }
            w.se(secondChromaQp);
        }
        w.trailing();
        return Sps::nalOf(0x68, w.data());
    }
};

struct Slice {
    unsigned nalType = 1, refIdc = 2;
    unsigned firstMb = 0, type = 7, ppsId = 0;
    unsigned frameNum = 0;
    bool field = false, bottom = false;
    unsigned idrId = 0;
    unsigned pocLsb = 0;
    int deltaBottom = 0;
    int delta0 = 0, delta1 = 0;
    bool override_ = false;
    unsigned l0 = 0, l1 = 0;
    std::vector<std::pair<unsigned, unsigned>> mods; // list 0 (idc, value)
    int lumaWeight = 1; // with weighted prediction: entry 0's luma weight (flag set)
    bool noOutputOfPrior = false, longTerm = false;
    std::vector<std::vector<unsigned>> mmco; // operation then its values
    int qpDelta = 0;

    // The header against the parameter sets it is written for.
    std::vector<uint8_t> nal(const Sps& sps, const Pps& pps, bool fourByteStartCode = true) const
    {
        // The widths of frame_num and lsb come from the given SPS. At the defaults both have four
        // bits, so frameNum and pocLsb must stay below 16. The parser must hold the same parameter
        // sets to read the header back.
        BitWriter w;
        w.ue(firstMb).ue(type).ue(ppsId).bits(sps.log2FrameNumMinus4 + 4, frameNum);
        if (!sps.frameMbsOnly) {
            w.flag(field);
            if (field)
                w.flag(bottom);
        }
        if (nalType == 5)
            w.ue(idrId);
        if (sps.pocType == 0) {
            w.bits(sps.log2PocLsbMinus4 + 4, pocLsb);
            // The second delta exists only when the PPS announces it and the picture is a frame,
            // since a single field has no other field to describe.
            if (pps.bottomPoc && !field)
                w.se(deltaBottom);
        } else if (sps.pocType == 1 && !sps.deltaAlwaysZero) {
            w.se(delta0);
            if (pps.bottomPoc && !field)
                w.se(delta1);
        }
        // Types 5 to 9 repeat 0 to 4 with the promise that the whole picture has that type, so the
        // remainder decides which fields follow: 0 P, 1 B, 2 I, 3 SP, 4 SI.
        const unsigned t = type % 5;
        const bool b = t == 1, p = t == 0 || t == 3;
        if (b)
            w.flag(true);
        if (p || b) {
            w.flag(override_);
            if (override_) {
                w.ue(l0);
                if (b)
                    w.ue(l1);
            }
        }
        if (t != 2 && t != 4) {
            w.flag(!mods.empty());
            for (auto [idc, v] : mods) {
                w.ue(idc);
                if (idc != 3)
                    w.ue(v);
            }
            // Value 3 ends the list of modifications, so mods holds only the real operations. A B
            // slice has a second list, for which a single zero flag says that nothing is modified.
            if (!mods.empty())
                w.ue(3);
            if (b)
                w.flag(false);
        }
        // The weight table has an entry for each active reference. The counts must therefore come
        // from the override when there is one and from the PPS otherwise, or the fields after the
        // table would shift.
        const unsigned count0 = override_ ? l0 + 1 : pps.l0 + 1;
        const unsigned count1 = override_ ? l1 + 1 : pps.l1 + 1;
        // P and SP slices have a table when weighted is set, B slices only when bipred is 1; mode
        // 2 derives its weights and sends none. Only entry 0 gets a luma weight here, and chroma
        // weights are never sent.
        if ((pps.weighted && p) || (pps.bipred == 1 && b)) {
            w.ue(6).ue(6);
            for (unsigned list = 0; list < (b ? 2u : 1u); ++list)
                for (unsigned i = 0; i < (list ? count1 : count0); ++i) {
                    w.flag(i == 0);
                    if (i == 0)
                        w.se(lumaWeight).se(0);
                    w.flag(false);
                }
        }
        // Reference marking exists only in reference pictures. An IDR slice has two fixed flags;
        // others send the mmco operations, closed by the 0 added here, or a single zero flag when
        // there are none.
        if (refIdc) {
            if (nalType == 5) {
                w.flag(noOutputOfPrior).flag(longTerm);
            } else {
                w.flag(!mmco.empty());
                for (const auto& op : mmco)
                    for (unsigned v : op)
                        w.ue(v);
                if (!mmco.empty())
                    w.ue(0);
            }
        }
        if (pps.cabac && t != 2 && t != 4)
            w.ue(0);
        w.se(qpDelta);
        // Value 1 turns the filter off, and in that case no filter offsets follow, so the header
        // ends here.
        if (pps.deblocking)
            w.ue(1);
        // Some slice data, so the header is not the end of the unit.
        w.align().bytes({0x88, 0x84, 0x00, 0x33});
        std::vector<uint8_t> out;
        if (fourByteStartCode)
            out.push_back(0);
        // refIdc sits above the five bits of the type: 2 and 5 give 0x45 for an IDR slice, 2 and 1
        // give 0x41 for an ordinary reference slice.
        out.insert(out.end(), {0, 0, 1, static_cast<uint8_t>((refIdc << 5) | nalType)});
        const std::vector<uint8_t> e = w.escaped();
        out.insert(out.end(), e.begin(), e.end());
        return out;
    }
};

// An access-unit delimiter with primary_pic_type.
inline std::vector<uint8_t> aud(unsigned primaryPicType)
{
    // The type fills the top three bits, and 0x10 is the stop bit right after it, so aud(1) ends
    // in 0x30. The unit has 6 bytes, a length the end-of-call test counts on.
    return {0, 0, 0, 1, 0x09, static_cast<uint8_t>((primaryPicType << 5) | 0x10)};
}

// An SEI NAL unit holding messages (type, payload bytes).
inline std::vector<uint8_t> sei(const std::vector<std::pair<unsigned, std::vector<uint8_t>>>& messages)
{
    BitWriter w;
    for (const auto& [type, payload] : messages) {
        unsigned t = type, s = static_cast<unsigned>(payload.size());
        // Type and size are coded as a run of 0xFF bytes, each worth 255, and a last byte below
        // 255. A size of 300 becomes 0xFF and 45; a size of exactly 255 needs 0xFF and then 0.
        for (; t >= 255; t -= 255)
            w.byte(0xFF);
        w.byte(static_cast<uint8_t>(t));
        for (; s >= 255; s -= 255)
            w.byte(0xFF);
        w.byte(static_cast<uint8_t>(s));
        w.bytes(payload);
    }
    // The messages consist of whole bytes, so the stop bit starts a byte of its own.
    w.byte(0x80);
    return Sps::nalOf(0x06, w.data());
}

// A53 caption payload of registered user data: (cc_valid, data1, data2) per construct.
inline std::vector<uint8_t> captions(const std::vector<std::array<uint8_t, 3>>& constructs, uint16_t provider = 0x31)
{
    // The country code, the provider with its high byte first, the identifier "GA94" and type 3
    // for captions come before the constructs. The count shares its byte with the 0x40 flag and
    // has five bits, so at most 31 constructs can be coded.
    std::vector<uint8_t> p = {0xB5, static_cast<uint8_t>(provider >> 8), static_cast<uint8_t>(provider), 'G', 'A', '9',
                              '4', 3, static_cast<uint8_t>(0x40 | constructs.size()), 0xFF};
    // A nonzero first value sets the valid bit, giving 0xFC; otherwise the byte is 0xF8. The low
    // two bits, the caption type, stay 0.
    for (const auto& c : constructs)
        p.insert(p.end(), {static_cast<uint8_t>(0xF8 | (c[0] ? 4 : 0) | 0), c[1], c[2]});
    p.push_back(0xFF);
    return p;
}

} // namespace h264test
