/*
 * Keeps the slots and the five reference lists in step with the picture being decoded. decodeRPS
 * first empties slots at a random access point, then turns the slice header's reference picture
 * set into order counts, looks each one up in the slots, drops what the set no longer names and
 * puts the new picture in a free slot. The lists hold plain frame pointers that stay valid only
 * while the matching slots hold their references, so they are to be used before the next decodeRPS
 * or reset.
 */
#include "device/svglib/bitstream/HEVCReferenceDPB.h"

#include "device/svglib/bitstream/HEVCBitstreamParser.h"
#include "device/svglib/media/Frame.h"

namespace svg {

namespace {

// Keeps m_size within the m_slots array, which lets every loop over it index without a further
// check. A size of 0 becomes 1 and 20 becomes 15.
unsigned clampSize(unsigned size)
{
    if (size == 0)
        return 1;
    return size > HEVCReferenceDPB::kMaxSlots ? HEVCReferenceDPB::kMaxSlots : size;
}

// Order counts are summed in 64 bits and then reduced modulo 2^32, so a sum past the int32_t range
// wraps instead of being a signed overflow: 2147483647 + 1 gives -2147483648.
int32_t wrap32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

} // namespace

void HEVCReferenceDPB::Slot::clear()
{
    // The release must come first, as the assignment below overwrites the only pointer to the
    // frame.
    if (frame)
        frame->release();
    *this = Slot();
}

HEVCReferenceDPB::HEVCReferenceDPB(unsigned size) : m_size(clampSize(size)) {}

HEVCReferenceDPB::~HEVCReferenceDPB()
{
    reset(0);
}

void HEVCReferenceDPB::reset(unsigned size)
{
    // This loop runs over the old size. Setting m_size first would leave frames held in the upper
    // slots when the new size is smaller.
    for (unsigned i = 0; i < m_size; ++i)
        m_slots[i].clear();
    m_size = clampSize(size);
}

// A null frame is what marks a slot as free. The slot stays free until the caller sets its frame.
HEVCReferenceDPB::Slot* HEVCReferenceDPB::getFreeSlot()
{
    for (unsigned i = 0; i < m_size; ++i)
        if (!m_slots[i].frame)
            return &m_slots[i];
    return nullptr;
}

HEVCReferenceDPB::Slot* HEVCReferenceDPB::findByPicOrderCntVal(int32_t poc, unsigned layerId)
{
    // The frame test is needed because a cleared slot has order count 0 and layer 0 and would
    // otherwise match a real picture with those values.
    for (unsigned i = 0; i < m_size; ++i)
        if (m_slots[i].frame && m_slots[i].poc == poc && m_slots[i].layer_id == layerId)
            return &m_slots[i];
    return nullptr;
}

HEVCReferenceDPB::Slot* HEVCReferenceDPB::findByPicOrderCntValLsb(unsigned pocLsb, unsigned layerId,
                                                                  unsigned maxPicOrderCntLsb)
{
    for (unsigned i = 0; i < m_size; ++i) {
        const Slot& s = m_slots[i];
        // The mask needs maxPicOrderCntLsb to be a power of two. Going through uint32_t makes
        // negative counts work: with 16, an order count of -3 has the low bits 13.
        if (s.frame && s.layer_id == layerId &&
            (static_cast<uint32_t>(s.poc) & (maxPicOrderCntLsb - 1)) == pocLsb)
            return &m_slots[i];
    }
    return nullptr;
}

bool HEVCReferenceDPB::decodeRPS(const HEVCBitstreamParser& parser, Frame* frame)
{
    const hevc_slice_header& h = parser.m_sliceHeader;
    const unsigned layer = h.nuh_layer_id;
    const int32_t poc = parser.m_picOrderCntVal;
    // Without an SPS the smallest size the syntax can code is taken, 4 bits or 16 values.
    const unsigned maxLsb = h.sps ? 1u << (h.sps->log2_max_pic_order_cnt_lsb_minus4 + 4) : 16u;
    NumPocStCurrBefore = NumPocStCurrAfter = NumPocStFoll = NumPocLtCurr = NumPocLtFoll = 0;

    // At such a picture decoding starts afresh. NAL type 21 (CRA) or the flag empties the slots of
    // every layer, otherwise only those of this layer; reset(m_size) keeps the slot count.
    if (h.isIRAP() && parser.m_noRaslOutputFlag) {
        if (h.nal_unit_type == 21 || h.no_output_of_prior_pics_flag) {
            reset(m_size);
        } else {
            for (unsigned i = 0; i < m_size; ++i)
                if (m_slots[i].frame && m_slots[i].layer_id == layer)
                    m_slots[i].clear();
        }
    }

    if (!h.isIDR()) {
        int32_t before[kMaxList], after[kMaxList], foll[kMaxList];
        unsigned nBefore = 0, nAfter = 0, nFoll = 0;
        const hevc_short_term_ref_pic_set& st = h.activeShortTermSet();
        // The follow list is fed by both loops below, so the bound here is what keeps it within
        // its 16 entries.
        auto add = [](int32_t* list, unsigned& n, int32_t value) {
            if (n < kMaxList)
                list[n++] = value;
        };
        // Entries are kept whatever their sign: the leading pictures of an IDR have negative
        // order counts and reference each other.
        for (int i = 0; i < st.NumNegativePics && i < 16; ++i) {
            const int32_t p = wrap32(int64_t(poc) + st.DeltaPocS0[i]);
            if (st.UsedByCurrPicS0[i])
                add(before, nBefore, p);
            else
                add(foll, nFoll, p);
        }
        for (int i = 0; i < st.NumPositivePics && i < 16; ++i) {
            const int32_t p = wrap32(int64_t(poc) + st.DeltaPocS1[i]);
            if (st.UsedByCurrPicS1[i])
                add(after, nAfter, p);
            else
                add(foll, nFoll, p);
        }
        int32_t ltCurr[kMaxList], ltFoll[kMaxList];
        bool msbCurr[kMaxList], msbFoll[kMaxList];
        unsigned nLtCurr = 0, nLtFoll = 0;
        const unsigned numLt = h.num_long_term_sps + h.num_long_term_pics;
        for (unsigned i = 0; i < numLt && i < hevc_slice_header::kMaxLongTerm; ++i) {
            int64_t p = h.PocLsbLt[i];
            // With the MSB part present the full order count is rebuilt. For poc 70, maxLsb 16,
            // LSB 5 and cycle 1 this is 5 + 64 - 16 = 53. Without it p stays the bare LSB value
            // and is matched on low bits only.
            if (h.delta_poc_msb_present_flag[i])
                p += (int64_t(poc) & -int64_t(maxLsb)) - int64_t(h.DeltaPocMsbCycleLt[i]) * maxLsb;
            if (h.UsedByCurrPicLt[i]) {
                msbCurr[nLtCurr] = h.delta_poc_msb_present_flag[i];
                ltCurr[nLtCurr++] = wrap32(p);
            } else {
                msbFoll[nLtFoll] = h.delta_poc_msb_present_flag[i];
                ltFoll[nLtFoll++] = wrap32(p);
            }
        }
        // Mark and sweep: all marks are cleared here, the lookups set them again, and the last
        // loop of this block releases the slots left unmarked.
        for (unsigned i = 0; i < m_size; ++i)
            if (m_slots[i].frame)
                m_slots[i].referenced = false;
        auto longTerm = [&](const int32_t* pocs, const bool* msb, unsigned n, Frame** out, unsigned& count) {
            for (unsigned i = 0; i < n; ++i) {
                Slot* s = msb[i] ? findByPicOrderCntVal(pocs[i], layer)
                                 : findByPicOrderCntValLsb(static_cast<uint32_t>(pocs[i]), layer, maxLsb);
                // A picture that isn't in the slots is left out, so a list can be shorter than the
                // set that was coded, and positions in it needn't match those in the slice header.
                if (s) {
                    s->referenced = true;
                    s->long_term = true;
                    out[count++] = s->frame;
                }
            }
        };
        longTerm(ltCurr, msbCurr, nLtCurr, RefPicSetLtCurr, NumPocLtCurr);
        longTerm(ltFoll, msbFoll, nLtFoll, RefPicSetLtFoll, NumPocLtFoll);
        auto shortTerm = [&](const int32_t* pocs, unsigned n, Frame** out, unsigned& count) {
            for (unsigned i = 0; i < n; ++i)
                if (Slot* s = findByPicOrderCntVal(pocs[i], layer)) {
                    s->referenced = true;
                    out[count++] = s->frame;
                }
        };
        shortTerm(before, nBefore, RefPicSetStCurrBefore, NumPocStCurrBefore);
        shortTerm(after, nAfter, RefPicSetStCurrAfter, NumPocStCurrAfter);
        shortTerm(foll, nFoll, RefPicSetStFoll, NumPocStFoll);
        for (unsigned i = 0; i < m_size; ++i)
            if (m_slots[i].frame && !m_slots[i].referenced)
                m_slots[i].clear();
    }

    // Taken after the sweep, so a slot just released can be used at once. When none is free, the
    // lists and releases above still stand.
    Slot* free = getFreeSlot();
    if (!free)
        return false;
    free->frame = frame->ref();
    free->poc = poc;
    free->layer_id = layer;
    free->referenced = true;
    free->long_term = false;
    return true;
}

} // namespace svg
