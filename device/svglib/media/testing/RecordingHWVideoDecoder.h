// svg::testing::RecordingHWVideoDecoder: a hardware decoding back-end that decodes nothing and
// records every call: each picture's target surface, its references and picture fields, and
// each videoProcessOut (frame, field, crop, tag, windows). Its surface count, past and future
// frame counts and separate-output flag are set per test, and each codec's slot can be left as
// the base (the picture then is not decoded). For the media tests, the bench, the fuzz targets
// and the GPU back-end's tests. One thread.
#pragma once

#include "device/svglib/media/HWVideoDecoder.h"
#include "device/svglib/media/QOVCodecType.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace svg::testing {

class RecordingHWVideoDecoder : public HWVideoDecoder {
public:
    struct Decode {
        QOVCodecType codec;
        uint32_t surface;
        uint32_t forward = kNoSurface, backward = kNoSurface; // the IPB codecs
        bool secondField = false;
        std::vector<uint32_t> references; // surfaces of the reference buffer or slots, in order
        ticks pts;
        int32_t picStruct;
    };
    struct Process {
        uint32_t surface;
        bool secondField;
        int32_t picStruct; // the surface's current structure
        uint64_t outputCount;
        uint32_t cropLeft, cropTop, width, height;
        int32_t flags;
        uint64_t tag;
        ticks pts; // of the frame
        std::vector<uint32_t> past, future;
    };

    RecordingHWVideoDecoder(uint32_t surfaces, uint32_t pastFrames, uint32_t futureFrames,
                            bool separateOutput = false);

    // Leaves the codec's slot as the base: its pictures are not decoded.
    void refuse(QOVCodecType codec) { m_refused.insert(codec); }
    // Makes every decode of the next `count` pictures fail.
    void failNext(unsigned count) { m_uFail = count; }
    void setFreeBuffers(unsigned n) { m_uFree = n; }

    bool videoDecodeMPEG2(const Packet& packet, const MPEG2BitstreamParser& parser, uint32_t target, uint32_t forward,
                          uint32_t backward, bool secondField) override;
    bool videoDecodeMPEG4(const Packet& packet, const MPEG4BitstreamParser& parser, uint32_t target, uint32_t forward,
                          uint32_t backward) override;
    bool videoDecodeVC1(const Packet& packet, const VC1BitstreamParser& parser, uint32_t target, uint32_t forward,
                        uint32_t backward) override;
    bool videoDecodeH264(const Packet& packet, const H264BitstreamParser& parser, uint32_t target,
                         const H264ReferenceDPB& references) override;
    bool videoDecodeHEVC(const Packet& packet, const HEVCBitstreamParser& parser, HWFrame& current,
                         HEVCReferenceDPB& references) override;
    bool videoDecodeMJPEG(const Packet& packet, const MJPEGBitstreamParser& parser, uint32_t target) override;
    bool videoDecodeAV1(const Packet& packet, const AV1BitstreamParser& parser, const av1::frame_header& header,
                        HWFrame& current, HWFrame* const (&slots)[8], HWFrame& output) override;
    bool videoProcessOut(bool interlaced, uint32_t rateNum, uint32_t rateDen, uint64_t outputCount, int32_t picStruct,
                         bool secondField, uint32_t cropLeft, uint32_t cropTop, uint32_t width, uint32_t height,
                         uint32_t displayWidth, uint32_t displayHeight, int32_t flags, uint64_t tag,
                         const HWFrame& current, const std::vector<HWFrame*>& past,
                         const std::vector<HWFrame*>& future) override;
    void swapBuffers() override { ++swaps; }
    unsigned freeBuffers() override { return m_uFree; }
    Surface::Ptr getSurface(Backend backend, uint64_t tag) override;

    std::vector<Decode> decodes;
    std::vector<Process> outputs;
    std::vector<uint64_t> surfaceTags; // of getSurface
    unsigned swaps = 0;

private:
    bool accept(QOVCodecType codec);

    std::set<QOVCodecType> m_refused;
    unsigned m_uFail = 0;
    unsigned m_uFree;
};

} // namespace svg::testing
