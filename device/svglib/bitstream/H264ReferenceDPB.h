// svg::H264ReferenceDPB: which decoded H.264 pictures are reference pictures (sliding window,
// memory management operations 1 to 6, frames inferred for gaps in frame_num), for decoders that
// build reference lists themselves. Run around each picture: checkGaps before decoding,
// addReferencePicture after. Frames are held by reference count (ref on store, release on
// removal). One thread; failures are logged on the media logger at info level.
#pragma once

#include "device/svglib/bitstream/BitstreamLimits.h"

#include <cstdint>

namespace svg {

class Frame;
class H264BitstreamParser;

class H264ReferenceDPB {
public:
    struct Slot {
        Frame* frame = nullptr; // a reference held; null for a free or non-existing slot
        bool topRef = false, bottomRef = false;
        bool longTerm = false;
        bool nonExisting = false;
        unsigned frameNum = 0;
        unsigned longTermFrameIdx = 0;
        bool used() const { return frame || nonExisting; }
        // Releases the frame; the slot becomes free.
        void clear();
    };

    explicit H264ReferenceDPB(unsigned size);
    ~H264ReferenceDPB();
    H264ReferenceDPB(const H264ReferenceDPB&) = delete;
    H264ReferenceDPB& operator=(const H264ReferenceDPB&) = delete;

    // Empties the slots; the first form also takes a new size and forgets the frame number.
    void reset(unsigned size);
    void reset();
    // Before a picture: size from the SPS, empty at IDR, non-existing frames for a frame_num
    // gap. Returns the frame_num handled (0 for IDR).
    unsigned checkGaps(const H264BitstreamParser& parser);
    // After a picture: marks it and the buffer. False when the picture could not be stored.
    bool addReferencePicture(const H264BitstreamParser& parser, Frame* frame);
    Slot* getPairSlot(Frame* frame);
    Slot* getFreeSlot();
    // When every slot is used, frees the short-term slot with the smallest FrameNumWrap against
    // frameNum (8.2.5.3). False when all used slots are long-term.
    bool slideWindow(unsigned frameNum, unsigned maxFrameNum);
    // Puts the current picture in a free slot (a reference taken); null, logged with the
    // caller's line, when none is free.
    Slot* storeCurrent(Frame* frame, unsigned frameNum, int line);

    unsigned m_size;
    unsigned m_prevRefFrameNum = 0;
    Slot m_slots[bitstream_limits::kMaxDpbFrames];
};

} // namespace svg
