// svg::HWVideoDecoder: the decoding back-end a hardware-decoded video surface hands its pictures
// to (one decode slot per codec, the post-processing of the frame to show, the drawable of an
// output); and svg::HWFrame, one decode surface of the surface's fixed pool, counted by plain
// references. A back-end that does not decode a codec leaves its slot as the base, which
// submits nothing. One thread (the player's) uses both.
#pragma once

#include "device/svglib/media/Frame.h"
#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/paint/Surface.h"

#include <cstdint>
#include <vector>

namespace svg {

class Packet;
class MPEG2BitstreamParser;
class MPEG4BitstreamParser;
class VC1BitstreamParser;
class H264BitstreamParser;
class H264ReferenceDPB;
class HEVCBitstreamParser;
class HEVCReferenceDPB;
class MJPEGBitstreamParser;
class AV1BitstreamParser;
namespace av1 {
class frame_header;
}

// A pool frame: its surface index is fixed when the pool is made; 0 references: free.
class HWFrame : public Frame {
public:
    HWFrame() = default;
    HWFrame* ref() override
    {
        ++references;
        return this;
    }
    // Never deletes: the frame lives in its pool.
    void release() override
    {
        if (references)
            --references;
    }

    uint32_t surfaceIndex = 0;
    uint32_t references = 0;
};

class HWVideoDecoder {
public:
    // Reference indexes of no surface.
    static constexpr uint32_t kNoSurface = 65535;

    HWVideoDecoder(uint32_t surfaces, uint32_t pastFrames, uint32_t futureFrames);
    virtual ~HWVideoDecoder();
    HWVideoDecoder(const HWVideoDecoder&) = delete;
    HWVideoDecoder& operator=(const HWVideoDecoder&) = delete;

    // The decode slots: true when the picture was submitted into the target surface.
    virtual bool videoDecodeMPEG2(const Packet& packet, const MPEG2BitstreamParser& parser, uint32_t target,
                                  uint32_t forward, uint32_t backward, bool secondField);
    virtual bool videoDecodeMPEG4(const Packet& packet, const MPEG4BitstreamParser& parser, uint32_t target,
                                  uint32_t forward, uint32_t backward);
    virtual bool videoDecodeVC1(const Packet& packet, const VC1BitstreamParser& parser, uint32_t target,
                                uint32_t forward, uint32_t backward);
    virtual bool videoDecodeH264(const Packet& packet, const H264BitstreamParser& parser, uint32_t target,
                                 const H264ReferenceDPB& references);
    virtual bool videoDecodeHEVC(const Packet& packet, const HEVCBitstreamParser& parser, HWFrame& current,
                                 HEVCReferenceDPB& references);
    virtual bool videoDecodeMJPEG(const Packet& packet, const MJPEGBitstreamParser& parser, uint32_t target);
    virtual bool videoDecodeAV1(const Packet& packet, const AV1BitstreamParser& parser, const av1::frame_header& header,
                                HWFrame& current, HWFrame* const (&slots)[8], HWFrame& output);
    // Post-processes `current` (deinterlacing with the past and future frames, crop, scaling)
    // into the output the tag names.
    virtual bool videoProcessOut(bool interlaced, uint32_t rateNum, uint32_t rateDen, uint64_t outputCount,
                                 int32_t picStruct, bool secondField, uint32_t cropLeft, uint32_t cropTop,
                                 uint32_t width, uint32_t height, uint32_t displayWidth, uint32_t displayHeight,
                                 int32_t flags, uint64_t tag, const HWFrame& current,
                                 const std::vector<HWFrame*>& past, const std::vector<HWFrame*>& future) = 0;
    virtual void swapBuffers();
    virtual unsigned freeBuffers();
    virtual Surface::Ptr getSurface(Backend backend, uint64_t tag) = 0;

    uint32_t surfaceCount() const { return m_uSurfaces; }
    uint32_t pastFrames() const { return m_uPastFrames; }
    uint32_t futureFrames() const { return m_uFutureFrames; }
    // A second surface per AV1 frame for the film-grain output.
    bool separateOutput() const { return m_bSeparateOutput; }

protected:
    uint32_t m_uSurfaces;
    uint32_t m_uPastFrames;
    uint32_t m_uFutureFrames;
    bool m_bSeparateOutput = false;
};

} // namespace svg
