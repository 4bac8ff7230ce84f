// Hand-built HEVC NAL units for the parser tests: VPS, SPS, PPS, slice segment headers, SEI and
// access-unit delimiters from small records whose defaults make a valid 1920x1080 4:2:0 Main
// stream (8x8 minimum coding blocks, 64x64 coding-tree blocks, one short-term set). Header-only.
#pragma once

#include "device/svglib/bitstream/tests/BitWriter.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace hevctest {

using bitstreamtest::BitWriter;

// 00 00 01, the two header bytes of nal_unit_type `type`, then the escaped payload.
inline std::vector<uint8_t> nal(unsigned type, const BitWriter& w, unsigned layer = 0, unsigned tidPlus1 = 1)
{
    // The six-bit layer id straddles the two bytes: its top bit ends the first, its low five bits
    // start the second, followed by three bits of temporal id plus one. An SPS (33) on layer 0
    // gives 0x42 0x01. tidPlus1 must be 1 to 7.
    return w.nal({static_cast<uint8_t>((type << 1) | (layer >> 5)), static_cast<uint8_t>(((layer & 31) << 3) | tidPlus1)});
}

// Writes profile, tier and level as the VPS and SPS both carry them. The general part is 96 bits;
// the sub-layer part follows only when there is more than one sub-layer.
inline void writePtl(BitWriter& w, unsigned maxSubLayersMinus1, unsigned profile = 1, unsigned level = 120,
                     bool progressive = true, bool interlaced = false)
{
    w.bits(2, 0).bit(false).bits(5, profile);
    // Compatibility flag 0 is the highest bit, so profile 1 sets 0x40000000. The guard is needed
    // because shifting a 32-bit value by 32 or more is undefined.
    w.bits(32, profile < 32 ? (0x80000000u >> profile) : 0);
    // The 48 bits are written from the top down, so bit 47 is the progressive flag and bit 46 the
    // interlaced flag.
    uint64_t constraints = (progressive ? 1ULL << 47 : 0) | (interlaced ? 1ULL << 46 : 0);
    w.bits(48, constraints);
    w.bits(8, level);
    // Once there are sub-layers, eight flag pairs are written whatever their number: pairs past
    // the last sub-layer are zero padding, which keeps the block at 16 bits.
    if (maxSubLayersMinus1 > 0) {
        // Level present for every sub-layer, no sub-layer profiles.
        for (unsigned i = 0; i < 8; ++i)
            w.bit(false).bit(i < maxSubLayersMinus1);
        for (unsigned i = 0; i < maxSubLayersMinus1; ++i)
            w.bits(8, level);
    }
}

// One VPS. decBufferingMinus1 of 4 means five pictures, and the timing values are written only
// when timing is set.
struct Vps {
    unsigned id = 0, maxSubLayersMinus1 = 0;
    bool nesting = true;
    unsigned decBufferingMinus1 = 4, reorder = 2;
    unsigned maxLayerId = 0, layerSetsMinus1 = 0;
    bool timing = false;
    uint32_t unitsInTick = 1001, timeScale = 60000;
    unsigned profile = 1, level = 120;

    std::vector<uint8_t> nal() const
    {
        BitWriter w;
        // After the id come the two base-layer flags, the layer count minus one, the sub-layer
        // count minus one, the nesting flag and 16 reserved one bits.
        w.bits(4, id).bit(true).bit(true).bits(6, 0).bits(3, maxSubLayersMinus1).bit(nesting).bits(16, 0xFFFF);
        writePtl(w, maxSubLayersMinus1, profile, level);
        w.bit(false); // ordering info for the top sub-layer only
        w.ue(decBufferingMinus1).ue(reorder).ue(0);
        w.bits(6, maxLayerId).ue(layerSetsMinus1);
        // Layer set 0 is implied and never written, so the loop starts at 1. Each set has one flag
        // per layer id from 0 to maxLayerId; the value 1 sets just the last, so a set holds only
        // the highest layer.
        for (unsigned i = 1; i <= layerSetsMinus1; ++i)
            w.bits(maxLayerId + 1, 1);
        w.bit(timing);
        if (timing) {
            // After the two numbers come the flag tying order counts to time and a count of zero
            // HRD structures. The VUI form of this block ends with a flag instead of a count.
            w.bits(32, unitsInTick).bits(32, timeScale).bit(false).ue(0);
        }
        w.bit(false).trailing();
        return hevctest::nal(32, w);
    }
};

// The lists hold deltas from the current picture, nearest first. A used list that is not empty
// needs an entry for each delta, since it is indexed alongside.
struct ShortTermSet {
    std::vector<int> negative, positive; // delta POCs (negative decreasing, positive increasing)
    std::vector<bool> usedNeg, usedPos;  // empty: all used
};

inline void writeShortTermSet(BitWriter& w, unsigned idx, const ShortTermSet& s)
{
    // The prediction flag exists only for sets after the first, so idx must be the set's real
    // position. A set written in a slice header has the index after the last SPS set.
    if (idx != 0)
        w.bit(false); // no inter-set prediction
    w.ue(s.negative.size()).ue(s.positive.size());
    int prev = 0;
    for (size_t i = 0; i < s.negative.size(); ++i) {
        // Each delta is coded as its distance from the previous one, minus 1: {-1, -3} is written
        // as 0, then 1. A repeated or unsorted delta would make this negative, which ue cannot
        // code.
        w.ue(prev - s.negative[i] - 1).bit(s.usedNeg.empty() ? true : bool(s.usedNeg[i]));
        prev = s.negative[i];
    }
    prev = 0;
    for (size_t i = 0; i < s.positive.size(); ++i) {
        // The same coding upwards: {2, 5} is written as 1, then 2.
        w.ue(s.positive[i] - prev - 1).bit(s.usedPos.empty() ? true : bool(s.usedPos[i]));
        prev = s.positive[i];
    }
}

// One SPS. Fields that only exist under a flag are ignored until that flag is set; a slice built
// for a changed SPS has to be changed to match.
struct Sps {
    unsigned vpsId = 0, id = 0, maxSubLayersMinus1 = 0;
    unsigned profile = 1, level = 120;
    bool progressive = true, interlaced = false;
    unsigned chroma = 1;
    unsigned width = 1920, height = 1088;
    bool conf = true;
    // Crop offsets count chroma units, two luma lines each in 4:2:0, so 4 at the bottom cuts 1088
    // to 1080.
    unsigned confLeft = 0, confRight = 0, confTop = 0, confBottom = 4;
    unsigned depthLumaMinus8 = 0, depthChromaMinus8 = 0, log2PocLsbMinus4 = 4;
    unsigned decBufferingMinus1 = 4, reorder = 2;
    // Sizes are exponents: the smallest coding block is 2^(0+3) = 8 and the coding-tree block
    // 2^(3+3) = 64; transforms run from 2^2 = 4 to 2^5 = 32.
    unsigned log2MinCbMinus3 = 0, log2DiffMaxMinCb = 3, log2MinTbMinus2 = 0, log2DiffMaxMinTb = 3;
    bool scaling = false, scalingData = false;
    bool amp = true, sao = true;
    bool pcm = false;
    unsigned pcmLumaMinus1 = 7, pcmChromaMinus1 = 7, log2MinPcmMinus3 = 0, log2DiffPcm = 0;
    std::vector<ShortTermSet> sets = {ShortTermSet{{-1}, {}, {}, {}}};
    bool longTerm = false;
    std::vector<unsigned> ltLsb;
    bool temporalMvp = true;
    bool vui = false;
    int aspectIdc = -1; // -1: none
    unsigned sarW = 0, sarH = 0;
    bool signal = false, fullRange = false, colour = false;
    unsigned primaries = 1, transfer = 1, matrix = 1;
    bool fieldSeq = false;
    bool displayWindow = false;
    unsigned dispLeft = 0, dispRight = 0, dispTop = 0, dispBottom = 0;
    bool timing = false;
    uint32_t unitsInTick = 1001, timeScale = 60000;
    bool extension = false;
    unsigned extensionFlags = 0, rangeFlags = 0;

    std::vector<uint8_t> nal() const
    {
        BitWriter w;
        w.bits(4, vpsId).bits(3, maxSubLayersMinus1).bit(true);
        writePtl(w, maxSubLayersMinus1, profile, level, progressive, interlaced);
        w.ue(id).ue(chroma);
        // The separate-planes flag exists only for 4:4:4.
        if (chroma == 3)
            w.bit(false);
        w.ue(width).ue(height).bit(conf);
        if (conf)
            w.ue(confLeft).ue(confRight).ue(confTop).ue(confBottom);
        w.ue(depthLumaMinus8).ue(depthChromaMinus8).ue(log2PocLsbMinus4);
        // With the flag off, one set of buffering values serves all sub-layers.
        w.bit(false).ue(decBufferingMinus1).ue(reorder).ue(0);
        w.ue(log2MinCbMinus3).ue(log2DiffMaxMinCb).ue(log2MinTbMinus2).ue(log2DiffMaxMinTb);
        w.ue(1).ue(1); // transform hierarchy depths
        w.bit(scaling);
        if (scaling) {
            w.bit(scalingData);
            if (scalingData)
                for (unsigned sizeId = 0; sizeId < 4; ++sizeId)
                    for (unsigned m = 0; m < 6; m += sizeId == 3 ? 3 : 1)
                        w.bit(false).ue(0); // the default lists
        }
        w.bit(amp).bit(sao).bit(pcm);
        if (pcm)
            w.bits(4, pcmLumaMinus1).bits(4, pcmChromaMinus1).ue(log2MinPcmMinus3).ue(log2DiffPcm).bit(false);
        w.ue(sets.size());
        // The position is passed on because the first set is coded without the prediction flag.
        for (size_t i = 0; i < sets.size(); ++i)
            writeShortTermSet(w, static_cast<unsigned>(i), sets[i]);
        w.bit(longTerm);
        if (longTerm) {
            w.ue(ltLsb.size());
            // Each lsb has the same width as the one in the slice header, 8 bits by default,
            // followed by its used flag.
            for (unsigned lsb : ltLsb)
                w.bits(log2PocLsbMinus4 + 4, lsb).bit(true);
        }
        w.bit(temporalMvp).bit(true).bit(vui);
        if (vui) {
            w.bit(aspectIdc >= 0);
            if (aspectIdc >= 0) {
                w.bits(8, static_cast<unsigned>(aspectIdc));
                // 255 is the extended ratio, the one case where width and height are spelled out.
                if (aspectIdc == 255)
                    w.bits(16, sarW).bits(16, sarH);
            }
            w.bit(false).bit(signal);
            if (signal) {
                // Video format 5 means unspecified.
                w.bits(3, 5).bit(fullRange).bit(colour);
                if (colour)
                    w.bits(8, primaries).bits(8, transfer).bits(8, matrix);
            }
            // In order: chroma location, neutral chroma, field sequence, frame-field information
            // and the default display window.
            w.bit(false).bit(false).bit(fieldSeq).bit(false).bit(displayWindow);
            if (displayWindow)
                w.ue(dispLeft).ue(dispRight).ue(dispTop).ue(dispBottom);
            w.bit(timing);
            if (timing)
                w.bits(32, unitsInTick).bits(32, timeScale).bit(false).bit(false);
            w.bit(false);
        }
        w.bit(extension);
        if (extension) {
            w.bits(8, extensionFlags);
            // 0x80 announces the range extension with its nine flags. No payload is written for
            // the other extension bits.
            if (extensionFlags & 0x80)
                w.bits(9, rangeFlags);
        }
        w.trailing();
        return hevctest::nal(33, w);
    }
};

struct Pps {
    unsigned id = 0, spsId = 0;
    bool dependentSlices = false, outputFlag = false;
    unsigned extraBits = 0;
    bool cabacInit = false;
    unsigned refL0Minus1 = 0, refL1Minus1 = 0;
    int initQpMinus26 = 0;
    bool transformSkip = false, cuQpDelta = false;
    unsigned cuQpDeltaDepth = 0;
    int cbOffset = 0, crOffset = 0;
    bool sliceChromaOffsets = false, weightedPred = false, weightedBipred = false;
    bool tiles = false, sync = false;
    unsigned tileColsMinus1 = 0, tileRowsMinus1 = 0;
    bool uniform = true;
    // Used only when uniform is false. Each list is written whole, so its length must equal
    // tileColsMinus1 or tileRowsMinus1, or the fields after it are misread.
    std::vector<unsigned> colWidthsMinus1, rowHeightsMinus1; // all but the last
    bool loopAcrossSlices = true;
    bool deblockingControl = false, deblockingOverride = false, deblockingDisabled = false;
    int betaDiv2 = 0, tcDiv2 = 0;
    bool listsModification = false;
    unsigned log2ParallelMergeMinus2 = 0;
    bool headerExtension = false;
    bool rangeExtension = false;
    unsigned saoLuma = 0, saoChroma = 0;

    std::vector<uint8_t> nal() const
    {
        BitWriter w;
        // The false bit between the extra-bits count and the CABAC flag is sign data hiding.
        w.ue(id).ue(spsId).bit(dependentSlices).bit(outputFlag).bits(3, extraBits).bit(false).bit(cabacInit);
        w.ue(refL0Minus1).ue(refL1Minus1).se(initQpMinus26).bit(false).bit(transformSkip).bit(cuQpDelta);
        if (cuQpDelta)
            w.ue(cuQpDeltaDepth);
        w.se(cbOffset).se(crOffset).bit(sliceChromaOffsets).bit(weightedPred).bit(weightedBipred).bit(false);
        w.bit(tiles).bit(sync);
        if (tiles) {
            w.ue(tileColsMinus1).ue(tileRowsMinus1).bit(uniform);
            if (!uniform) {
                for (unsigned v : colWidthsMinus1)
                    w.ue(v);
                for (unsigned v : rowHeightsMinus1)
                    w.ue(v);
            }
            // Loop filtering across tiles, present only with tiles.
            w.bit(true);
        }
        w.bit(loopAcrossSlices).bit(deblockingControl);
        if (deblockingControl) {
            w.bit(deblockingOverride).bit(deblockingDisabled);
            // The offsets are coded only while deblocking is left on.
            if (!deblockingDisabled)
                w.se(betaDiv2).se(tcDiv2);
        }
        // The leading false says that the PPS carries no scaling lists.
        w.bit(false).bit(listsModification).ue(log2ParallelMergeMinus2).bit(headerExtension);
        w.bit(rangeExtension);
        if (rangeExtension) {
            // Of the eight extension flags only the range extension is set. Its first field, the
            // largest transform-skip size, exists only when transform skip is on, so that test
            // must stay.
            w.bits(8, 0x80);
            if (transformSkip)
                w.ue(0);
            w.bit(false).bit(false).ue(saoLuma).ue(saoChroma);
        }
        w.trailing();
        return hevctest::nal(34, w);
    }
};

// A slice segment header for the default SPS/PPS (SAO and temporal MVP on, one short-term set,
// 8-bit order-count lsb); the fields a test changes.
struct Slice {
    unsigned nalType = 1, tidPlus1 = 1, layer = 0;
    bool first = true, noOutputOfPriorPics = false;
    // 1920x1088 has 30 × 17 = 510 coding-tree blocks, so an address takes 9 bits.
    unsigned ppsId = 0, address = 0, addressBits = 9;
    unsigned sliceType = 1; // 0 B, 1 P, 2 I
    unsigned pocLsb = 0, pocBits = 8;
    bool spsSet = true;     // short_term_ref_pic_set_sps_flag
    ShortTermSet ownSet;    // when !spsSet
    bool temporalMvp = true, spsTemporalMvp = true;
    bool saoLuma = true, saoChroma = true;
    bool overrideRefs = false;
    unsigned refL0Minus1 = 0, refL1Minus1 = 0;
    bool collocatedFromL0 = true;
    unsigned collocatedRefIdx = 0;
    unsigned fiveMinusMergeCand = 0;
    int qpDelta = 0;
    std::vector<uint8_t> trailing; // slice data after the header

    BitWriter header() const
    {
        BitWriter w;
        w.bit(first);
        // Types 16 to 23 are the random-access range, the only ones with this flag.
        if (nalType >= 16 && nalType <= 23)
            w.bit(noOutputOfPriorPics);
        w.ue(ppsId);
        if (!first)
            w.bits(addressBits, address);
        w.ue(sliceType);
        // IDR pictures have neither an lsb nor a reference set, so the whole block is left out for
        // types 19 and 20.
        if (nalType != 19 && nalType != 20) {
            // No set index follows a true flag: with a single SPS set the index is zero bits wide.
            w.bits(pocBits, pocLsb).bit(spsSet);
            if (!spsSet)
                writeShortTermSet(w, 1, ownSet);
            if (spsTemporalMvp)
                w.bit(temporalMvp);
        }
        w.bit(saoLuma).bit(saoChroma);
        if (sliceType != 2) {
            w.bit(overrideRefs);
            if (overrideRefs) {
                w.ue(refL0Minus1);
                if (sliceType == 0)
                    w.ue(refL1Minus1);
            }
            if (sliceType == 0)
                w.bit(false); // mvd_l1_zero_flag
            // temporalMvp is true by default even for an IDR, where its flag was not written, so
            // the type has to be tested again.
            if (temporalMvp && nalType != 19 && nalType != 20) {
                if (sliceType == 0)
                    w.bit(collocatedFromL0);
                // The index is coded only if its list has more than one entry. For a P slice
                // collocatedFromL0 must stay true, as P has only list 0. Without an override the
                // counts here must equal the PPS defaults.
                const unsigned n = collocatedFromL0 ? refL0Minus1 : refL1Minus1;
                if (n > 0)
                    w.ue(collocatedRefIdx);
            }
            w.ue(fiveMinusMergeCand);
        }
        w.se(qpDelta);
        w.bit(true); // slice_loop_filter_across_slices_enabled_flag
        w.trailing(); // byte_alignment()
        // These bytes start on a byte boundary after the alignment. They are raw here; nal()
        // escapes them together with the header.
        w.bytes(trailing);
        return w;
    }
    std::vector<uint8_t> nal() const { return hevctest::nal(nalType, header(), layer, tidPlus1); }
};

// A prefix (39) or suffix (40) SEI unit of (payloadType, payload) messages.
inline std::vector<uint8_t> sei(unsigned type, const std::vector<std::pair<unsigned, std::vector<uint8_t>>>& messages)
{
    BitWriter w;
    for (const auto& [payloadType, payload] : messages) {
        unsigned t = payloadType;
        // Type and size are each coded as 0xFF for every full 255 and then the rest: 300 is 0xFF
        // 0x2D, and 255 is 0xFF 0x00, which is why the test is >= and not >.
        while (t >= 255) {
            w.byte(0xFF);
            t -= 255;
        }
        w.byte(static_cast<uint8_t>(t));
        // The size counts the payload before escaping, since a reader removes the escapes first.
        size_t n = payload.size();
        while (n >= 255) {
            w.byte(0xFF);
            n -= 255;
        }
        w.byte(static_cast<uint8_t>(n));
        w.bytes(payload);
    }
    // The messages end on a byte boundary, so the stop bit and its padding are a full byte.
    w.byte(0x80);
    return hevctest::nal(type, w);
}

// A mastering display payload: green, blue, red, white point (x, y), then max and min luminance.
inline std::vector<uint8_t> mdcv(const uint16_t xy[8], uint32_t maxL, uint32_t minL)
{
    BitWriter w;
    for (unsigned i = 0; i < 8; ++i)
        w.bits(16, xy[i]);
    w.bits(32, maxL).bits(32, minL);
    return w.data();
}

// The three-bit type is followed by the stop bit and padding: aud(2) has the single payload byte
// 0x50.
inline std::vector<uint8_t> aud(unsigned picType)
{
    BitWriter w;
    w.bits(3, picType).trailing();
    return hevctest::nal(35, w);
}

} // namespace hevctest
