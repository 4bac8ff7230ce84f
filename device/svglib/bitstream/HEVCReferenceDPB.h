// svg::HEVCReferenceDPB: the decoded pictures an HEVC hardware decoder may still reference, in
// up to 15 slots holding a reference on each frame with its order count, and the five lists
// of the current picture's reference picture set (short-term before, after and follow,
// long-term current and follow). The hardware surface runs decodeRPS once per picture after the
// parser read its first slice header. One thread.
#pragma once

#include <cstdint>

namespace svg {

class Frame;
class HEVCBitstreamParser;

class HEVCReferenceDPB {
public:
    static constexpr unsigned kMaxSlots = 15;
    static constexpr unsigned kMaxList = 16;

    struct Slot {
        Slot() = default;
        // Releases the frame (if any) and clears the slot.
        void clear();

        Frame* frame = nullptr; // one reference held while set
        int32_t poc = 0;
        uint32_t layer_id = 0;
        bool referenced = false;
        bool long_term = false;
    };

    explicit HEVCReferenceDPB(unsigned size);
    ~HEVCReferenceDPB();
    HEVCReferenceDPB(const HEVCReferenceDPB&) = delete;
    HEVCReferenceDPB& operator=(const HEVCReferenceDPB&) = delete;

    // Releases every frame; `size` is clamped to 1..15.
    void reset(unsigned size);
    // Applies the reference picture set of the parser's last picture and stores `frame` as that
    // picture; false when no slot is free (nothing stored).
    bool decodeRPS(const HEVCBitstreamParser& parser, Frame* frame);
    Slot* getFreeSlot();
    // Order counts are matched signed: leading pictures of an IDR have negative ones.
    Slot* findByPicOrderCntVal(int32_t poc, unsigned layerId);
    Slot* findByPicOrderCntValLsb(unsigned pocLsb, unsigned layerId, unsigned maxPicOrderCntLsb);

    unsigned m_size;
    Slot m_slots[kMaxSlots];
    Frame* RefPicSetStCurrBefore[kMaxList] = {};
    Frame* RefPicSetStCurrAfter[kMaxList] = {};
    Frame* RefPicSetStFoll[kMaxList] = {};
    Frame* RefPicSetLtCurr[kMaxList] = {};
    Frame* RefPicSetLtFoll[kMaxList] = {};
    unsigned NumPocStCurrBefore = 0, NumPocStCurrAfter = 0, NumPocStFoll = 0, NumPocLtCurr = 0, NumPocLtFoll = 0;
};

} // namespace svg
