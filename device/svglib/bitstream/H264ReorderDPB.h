// svg::H264ReorderDPB: the output-order buffer of H.264 and HEVC pictures. Frames go in in
// decoding order with their picture order count and come out smallest count first once the
// buffer holds its reorder depth; a frame pushed with count INT32_MIN restarts the count (it is
// output only once everything before it is). Frames are held by reference count (svg::Frame
// ref/release); every frame handed out carries one reference the caller releases. One thread.
#pragma once

#include <cstdint>

namespace svg {

class Frame;

class H264ReorderDPB {
public:
    static constexpr unsigned kMaxDepth = 16;
    // The rate is only kept for the owner.
    H264ReorderDPB(unsigned depth, unsigned rateNum, unsigned rateDen);
    ~H264ReorderDPB();
    H264ReorderDPB(const H264ReorderDPB&) = delete;
    H264ReorderDPB& operator=(const H264ReorderDPB&) = delete;

    // Releases every held frame, empties the buffer, becomes idle with the new depth (capped).
    void reset(unsigned depth);
    // Stores `frame` (INT32_MIN + 1: neither stored nor output; `clear` first releases what is
    // held) and hands out the next frame in output order once the buffer is full, or none.
    // Always true.
    bool push(int32_t poc, bool clear, Frame* frame, Frame*& out);
    // The remaining frames one per call; false (no frame) once a call found the buffer empty
    // and nothing was pushed since.
    bool flush(Frame*& out);
    // The index of the entry to output next; `restartSeen` when a restart entry ends the group.
    unsigned getMinPocIdxInGOP(bool& restartSeen) const;

    unsigned depth() const { return m_depth; }
    unsigned count() const { return m_count; }
    bool idle() const { return m_bIdle; }
    unsigned rateNum() const { return m_rateNum; }
    unsigned rateDen() const { return m_rateDen; }

private:
    struct Entry {
        Frame* frame = nullptr; // one reference held
        bool restart = false;   // the picture restarted the order count
        int32_t poc = 0;
    };

    Frame* take(unsigned index);
    void releaseAll();

    unsigned m_depth;
    bool m_bIdle = true;
    unsigned m_rateNum, m_rateDen;
    unsigned m_count = 0;
    Entry m_entries[kMaxDepth];
};

} // namespace svg
