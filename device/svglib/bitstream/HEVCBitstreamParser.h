// svg::HEVCBitstreamParser: the parser of HEVC Annex B streams, one access unit per ingest. Keeps
// every parameter set by id, the SEI of the access unit, the first slice segment header (or,
// for the hardware path, every slice segment with its position and full header), the order
// count with the marks of pictures that start a sequence or cannot be decoded after a start
// (RASL), and the HDR static metadata of the sequence. Its parsed state is public: the hardware
// surface, the decoder and the reference model read it. Also the HEVC level table. One thread;
// nothing is thrown (except memory exhaustion) or logged.
#pragma once

#include "device/svglib/bitstream/BitstreamLimits.h"
#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/bitstream/HEVCParameterSets.h"
#include "device/svglib/bitstream/HEVCSliceHeader.h"

#include <memory>

namespace svg {

class HEVCBitstreamParser : public BitstreamParser {
public:
    // The factory passes (false, false); the hardware surface (true, its own choice).
    HEVCBitstreamParser(bool collectSlices, bool fullSliceHeaders);
    ~HEVCBitstreamParser() override;

    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;
    bool isRandomAccessPoint() const override;
    std::string profile() const override;
    std::string level() const override;

    void decode_picture_order_count(bool discontinuity);
    // The slice-header depth of this parser.
    hevc_slice_header::SliceInfo sliceInfo() const;

    HEVCVpsMap m_vpsMap;
    HEVCSpsMap m_spsMap;
    HEVCPpsMap m_ppsMap;
    int m_picType = -1;
    // The picture's type from all its slices: 1 I, 2 P (P slices present), 3 B.
    int m_sliceKind = 0;
    hevc_prefix_sei m_prefixSEI;
    hevc_slice_header m_sliceHeader;
    hevc_suffix_sei m_suffixSEI;
    bool m_bFirstPicture = true;
    int m_picOrderCntVal = 0;
    unsigned m_noRaslOutputFlag = 0;
    unsigned m_sliceCount = 0;
    hevc_slice m_slices[bitstream_limits::kMaxHevcSlices];
    bool m_bCollectSlices;
    bool m_bFullSliceHeaders;
    int m_prevPicOrderCntLsb = 0, m_prevPicOrderCntMsb = 0;
    // The previous counts come from a reset (construction or a discontinuity), not from a
    // picture: a picture arriving before any IRAP then never steps below zero.
    bool m_bPrevPocReset = true;
    int m_outputPoc = INT32_MIN;
    int m_irapPoc = -1;
    const hevc_sequence_parameter_set* m_lastSps = nullptr;
    std::unique_ptr<MasteringDisplayInfo> m_masteringDisplay;
    float m_maxCLL = 0, m_maxFALL = 0;
};

// One row of the HEVC level table (luma picture size and rate, CPB and bit rate by tier).
struct hevc_level_limit {
    uint32_t level_idc, MaxLumaPs, MaxLumaSr, MaxCPB_main, MaxCPB_high, MaxBR_main, MaxBR_high;
};
const hevc_level_limit* getHEVCLevelLimit(unsigned level_idc);
// ⌊√(MaxLumaPs × 8)⌋ of the level, 0 for an unknown one.
unsigned getHEVCMaxWidthHeight(unsigned level_idc);
// The lowest level from 5.1 up that takes the size and rate, or null.
const hevc_level_limit* getMinHEVCLevel(unsigned width, unsigned height, double frameRate);

} // namespace svg
