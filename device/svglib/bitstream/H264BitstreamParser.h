// svg::H264BitstreamParser: the parser of H.264 Annex B streams, one access unit per ingest.
// Keeps every parameter set by id, the SEI of the access unit, the first slice header (or every
// slice, for the hardware path), the order counts with the skip marking of pictures that cannot
// be decoded after a start, a seek or a new SPS, and the field pairing. Its parsed state is
// public: the hardware surface and decoder read it (and the surface writes m_bPrevRefHasMMCO5).
// One thread; nothing is thrown or logged.
#pragma once

#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/bitstream/H264ParameterSets.h"
#include "device/svglib/bitstream/H264SliceHeader.h"

#include <climits>
#include <map>

namespace svg {

class H264BitstreamParser : public BitstreamParser {
public:
    explicit H264BitstreamParser(bool parseAllSlices);
    ~H264BitstreamParser() override;

    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;
    bool isRandomAccessPoint() const override;
    std::string profile() const override;
    std::string level() const override;

    // The order count packets carry: INT32_MIN where the count restarts (IDR, operation 5).
    int poc() const;
    // The picture structure (H.264 pic_struct numbering).
    unsigned pictStruct() const;
    void decode_pic_order_cnt(bool discontinuity);
    void decode_field_pairing();

    H264SpsMap m_spsMap;
    H264PpsMap m_ppsMap;
    h264_slice_header m_sliceHeader;
    h264_sei m_sei;
    h264_recovery_point_sei m_recoveryPoint;
    h264_buffering_period_sei m_bufferingPeriod;
    h264_picture_timing_sei m_pictureTiming;
    int m_primaryPicType = -1;
    // The picture's type from all its slices: 1 I (I, SI only), 2 P (P or SP present), 3 B.
    int m_sliceKind = 0;
    int m_topFieldOrderCnt = 0, m_bottomFieldOrderCnt = 0;
    unsigned m_sliceCount = 0;
    h264_slice m_slices[bitstream_limits::kMaxH264Slices];
    bool m_bParseAllSlices;
    bool m_bPrevRefHasMMCO5 = false;
    bool m_bPrevRefIsField = false, m_bPrevRefIsBottomField = false;
    int m_prevRefTopFieldOrderCnt = 0, m_prevRefBottomFieldOrderCnt = 0;
    int m_pocThreshold = INT_MAX;
    const h264_sequence_parameter_set* m_lastSps = nullptr;
    int m_prevFrameNumOffset = 0;
    unsigned m_prevFrameNum = 0;
    bool m_bFirstFieldPending = false;
    unsigned m_pendingFrameNum = 0, m_pendingBottomField = 0;
    bool m_bSecondField = false;
};

// H.264 level limits (Table A-1 rows by level_idc; 9 is level 1b).
struct H264LevelLimit {
    unsigned level_idc, MaxMBPS, MaxFS, MaxDpbMbs, MaxBR, MaxCPB;
};
const H264LevelLimit* getH264LevelLimit(unsigned level_idc);
unsigned get_h264_max_mpbps(unsigned level_idc);
unsigned get_h264_max_fs(unsigned level_idc);
// Frames of width × height the level's buffer holds (1 to 16; 0 for an empty size); the
// platforms "Ostrel" and "tessaro…" cap the buffer at the level 5 size.
unsigned get_h264_max_dbp(unsigned level_idc, unsigned width, unsigned height, const std::string& platform);

} // namespace svg
