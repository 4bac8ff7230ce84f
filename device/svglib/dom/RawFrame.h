// svg::RawFrame, svg::RawFrameMemory and svg::CaptureVideoOut: a shown frame handed to the
// capture and streaming side, and the sink that takes it. A frame owns whatever keeps its pixels
// valid; the sink may keep it (taking it over) for as long as it needs.
#pragma once

#include <cstdint>
#include <memory>

namespace svg {

class RawFrame {
public:
    RawFrame(uint32_t w, uint32_t h, int64_t start, int64_t end) : width(w), height(h), startTime(start), endTime(end) {}
    virtual ~RawFrame() = default;
    RawFrame(const RawFrame&) = delete;
    RawFrame& operator=(const RawFrame&) = delete;

    uint32_t width;
    uint32_t height;
    int64_t startTime; // ns of the system clock when the frame is shown; 0: no display time
    int64_t endTime;   // ns of the system clock when it leaves the screen; 0: none
};

// A frame whose pixels are in ordinary memory: B, G, R, A bytes, `stride` bytes a row.
class RawFrameMemory : public RawFrame {
public:
    RawFrameMemory(uint32_t w, uint32_t h, int64_t start, int64_t end, const unsigned char* pixels, uint64_t rowBytes)
        : RawFrame(w, h, start, end), data(pixels), stride(rowBytes)
    {
    }

    const unsigned char* data; // valid while the frame lives
    uint64_t stride;
};

// The capture manager's receiver of shown frames; registered with a display output, which calls
// push under its display mutex.
class CaptureVideoOut {
public:
    virtual ~CaptureVideoOut() = default;
    // Takes the frame over by moving it out of `frame`, or leaves it there for the caller to
    // destroy.
    virtual void push(std::unique_ptr<RawFrame>& frame) = 0;
};

} // namespace svg
