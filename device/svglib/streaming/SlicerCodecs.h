// The access-unit boundaries of each codec, as subclasses of svg::MMSource2::Slicer: start codes
// (MPEG-2, MPEG-4 Part 2, VC-1), NAL-unit inspection (H.264, whole Annex B or one NAL unit a
// push), frame headers (MPEG audio, ADTS, LOAS/LATM, AC-3, DTS with extension substreams),
// caller marks (FrameSlicer) or none (NullSlicer). Same threading as the base.
#pragma once

#include "device/svglib/bitstream/H264SliceHeader.h"
#include "device/svglib/streaming/Slicer.h"

namespace svg {

// Every pending byte is one access unit.
class MMSource2::NullSlicer : public MMSource2::Slicer {
public:
    NullSlicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info, uint32_t minCellSize);

protected:
    bool scanForAccessUnit(uint32_t& start, uint32_t& end) override;
};

// Frames marked by the caller with startNewFrame before the frame's bytes are pushed.
class MMSource2::FrameSlicer : public MMSource2::Slicer {
public:
    FrameSlicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info, uint32_t minCellSize);
    // Keeps the pending bytes: they are consumed, not handed out, with the next frame.
    void signalDiscontinuity() override;
    void startNewFrame() override;

protected:
    bool scanForAccessUnit(uint32_t& start, uint32_t& end) override;

private:
    bool m_bFirstMark = true;
    bool m_bFrameReady = false;
    uint32_t m_uFrameStart = 0;
    uint32_t m_uFrameEnd = 0;
};

// The start-code family: a boundary is decided per start code by the codec's rule.
class StartCodeSlicerState {
public:
    bool firstBoundary = true;
    uint32_t auStart = 0;
    uint32_t scan = 0;
    bool picture = true; // the last start code seen was a picture
    void reset() { *this = StartCodeSlicerState(); }
};

class MMSource2::MPEG2Slicer : public MMSource2::Slicer {
public:
    MPEG2Slicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info);
    void signalDiscontinuity() override;
    const char* headerName() const override;

protected:
    bool scanForAccessUnit(uint32_t& start, uint32_t& end) override;

private:
    StartCodeSlicerState m_scan;
};

class MMSource2::MPEG4Slicer : public MMSource2::Slicer {
public:
    MPEG4Slicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info);
    void signalDiscontinuity() override;
    const char* headerName() const override;

protected:
    bool scanForAccessUnit(uint32_t& start, uint32_t& end) override;

private:
    StartCodeSlicerState m_scan;
};

class MMSource2::VC1Slicer : public MMSource2::Slicer {
public:
    VC1Slicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info);
    void signalDiscontinuity() override;
    const char* headerName() const override;

protected:
    bool scanForAccessUnit(uint32_t& start, uint32_t& end) override;

private:
    StartCodeSlicerState m_scan;
};

// H.264 Annex B: access units end where the first VCL NAL unit of the next picture begins.
class MMSource2::H264Slicer : public MMSource2::Slicer {
public:
    H264Slicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info);
    ~H264Slicer() override;
    void signalDiscontinuity() override;
    // Also takes the parameter sets the parser already knows (from the description).
    void init(MMSource2* source, bool& result) override;
    const char* headerName() const override;

protected:
    bool scanForAccessUnit(uint32_t& start, uint32_t& end) override;

private:
    bool inspectNALStartsPic(const uint8_t* begin, const uint8_t* end);
    bool newPictureBySliceHeader(const h264_slice_header& header) const;
    void resetScan();

    bool m_bFirstStartCode = true;
    bool m_bFirstBoundary = true;
    uint32_t m_uAUStart = 0;
    uint32_t m_uNALStart = 0;
    uint32_t m_uScan = 0;
    bool m_bInPicture = false;
    H264SpsMap m_spsMap;
    H264PpsMap m_ppsMap;
    int32_t m_iPrevNalRefIdc = -1;
    std::unique_ptr<h264_slice_header> m_pPrevSlice; // kept off the stack: the record is large
    bool m_bPrevSliceValid = false;
};

// One NAL unit a push, with or without its start code.
class MMSource2::H264NALSlicer : public MMSource2::H264Slicer {
public:
    static const uint8_t ms_bStartCode[4];
    H264NALSlicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info);
    void push(const uint8_t* data, uint32_t size) override;
};

// One NAL unit a push, each its own access unit behind a 4-byte start code.
class MMSource2::H264NALNullSlicer : public MMSource2::NullSlicer {
public:
    static const uint8_t ms_bStartCode[4];
    H264NALNullSlicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info);
    void push(const uint8_t* data, uint32_t size) override;
};

// The frame-header family: one frame an access unit.
class MMSource2::MPEGAudioSlicer : public MMSource2::Slicer {
public:
    using Slicer::Slicer;
    void signalDiscontinuity() override;
    const char* headerName() const override;

protected:
    bool scanForAccessUnit(uint32_t& start, uint32_t& end) override;

private:
    uint32_t m_uScan = 0;
};

class MMSource2::ADTSSlicer : public MMSource2::Slicer {
public:
    using Slicer::Slicer;
    void signalDiscontinuity() override;
    const char* headerName() const override;

protected:
    bool scanForAccessUnit(uint32_t& start, uint32_t& end) override;

private:
    uint32_t m_uScan = 0;
};

class MMSource2::LATMSlicer : public MMSource2::Slicer {
public:
    using Slicer::Slicer;
    void signalDiscontinuity() override;
    const char* headerName() const override;

protected:
    bool scanForAccessUnit(uint32_t& start, uint32_t& end) override;

private:
    uint32_t m_uScan = 0;
};

class MMSource2::AC3Slicer : public MMSource2::Slicer {
public:
    using Slicer::Slicer;
    void signalDiscontinuity() override;
    const char* headerName() const override;

protected:
    bool scanForAccessUnit(uint32_t& start, uint32_t& end) override;

private:
    uint32_t m_uScan = 0;
};

class MMSource2::DTSSlicer : public MMSource2::Slicer {
public:
    using Slicer::Slicer;
    void signalDiscontinuity() override;
    const char* headerName() const override;

protected:
    bool scanForAccessUnit(uint32_t& start, uint32_t& end) override;

private:
    uint32_t m_uScan = 0;
};

} // namespace svg
