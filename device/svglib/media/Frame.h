// svg::Frame: the timing record of one decoder output (one picture or audio unit) as a decoder
// timing model predicts it; handed back to the demux source to pace reading. Frames that live
// in a picture pool count references through ref/release; the base does not count. One thread.
#pragma once

#include "device/svglib/media/DMCVTData.h"
#include "device/svglib/smil/Ticks.h"

#include <cstdint>
#include <memory>

namespace svg {

class Frame {
public:
    Frame() = default;
    Frame(const Frame&) = default;
    Frame& operator=(const Frame&) = default;
    virtual ~Frame() = default;

    // A reference to this frame (the base: itself, uncounted).
    virtual Frame* ref() { return this; }
    // Drops a reference taken with ref (the base: nothing).
    virtual void release() {}

    int32_t picStruct = 0;     // svg::PicStruct of the output; 0x1000 marks the end
    ticks pts = ticks::min(); // output time; min: none
    ticks duration{0};
    int32_t ppm = 0;
    std::shared_ptr<DTVCC> captions;
    float lightLevel = 0;
};

} // namespace svg
