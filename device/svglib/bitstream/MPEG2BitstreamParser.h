// MPEG-1/2 video: the sequence, GOP and picture header readers (with the A/53 captions of a
// picture's user data and the slice list of the hardware path) and svg::MPEG2BitstreamParser,
// which describes the stream, gives each picture its type and structure and marks the pictures
// that cannot be decoded after a discontinuity or a broken link. Readers are stateless; a
// parser belongs to one thread. Nothing throws or logs.
#pragma once

#include "device/svglib/bitstream/BitstreamLimits.h"
#include "device/svglib/bitstream/BitstreamParser.h"

#include <cstdint>
#include <vector>

namespace svg {

struct mpeg2_sequence_header {
    unsigned version = 0; // 1 MPEG-1, 2 MPEG-2
    unsigned horizontal_size = 0, vertical_size = 0;
    unsigned aspect_ratio_information = 0;
    unsigned bit_rate_value = 0;
    unsigned vbv_buffer_size = 0;
    unsigned constrained_parameters_flag = 0;
    // Both in zig-zag scan order (the stream's, and libva's), loaded or default.
    uint8_t intra_quantiser_matrix[64] = {};
    uint8_t non_intra_quantiser_matrix[64] = {};
    unsigned profile = 0, level = 0;
    unsigned progressive_sequence = 1, chroma_format = 1, low_delay = 0;
    unsigned frameRateNum = 0, frameRateDen = 0;
};

struct mpeg2_gop_header {
    unsigned time_code = 0, closed_gop = 0, broken_link = 0;
};

struct mpeg2_picture_header {
    unsigned temporal_reference = 0, picture_coding_type = 0, vbv_delay = 0;
    unsigned full_pel_forward_vector = 0, forward_f_code = 0, full_pel_backward_vector = 0, backward_f_code = 0;
    unsigned f_code[2][2] = {};
    unsigned intra_dc_precision = 0, picture_structure = 3, top_field_first = 0, frame_pred_frame_dct = 1,
             concealment_motion_vectors = 0, q_scale_type = 0, intra_vlc_format = 0, alternate_scan = 0,
             repeat_first_field = 0, chroma_420_type = 0, progressive_frame = 1;
    unsigned cc_count = 0;
    uint8_t cc_data[bitstream_limits::kMaxMpeg2CaptionTriplets][3] = {};
};

struct mpeg2_slice_header {
    unsigned offset = 0;        // of the slice start code within the access unit
    unsigned size = 0;          // bytes
    unsigned mb_bit_offset = 0; // macroblock data from the start code's first byte
    unsigned mb_row = 0;
    unsigned quantiser_scale_code = 0;
    unsigned intra_slice_flag = 0;
};

// `data` starts at 00 00 01 B3; bytes used (with the sequence extension), 0 on failure.
unsigned parse_mpeg2_sequence_header(const uint8_t* data, unsigned size, mpeg2_sequence_header& header);
// `data` starts at 00 00 01 B8; 8, or 0.
unsigned parse_mpeg2_gop_header(const uint8_t* data, unsigned size, mpeg2_gop_header& header);
// `data` starts at 00 00 01 00; bytes up to the first slice, 0 on failure. A quantiser-matrix
// extension replaces the sequence's matrices.
unsigned parse_mpeg2_picture_header(mpeg2_sequence_header& sequence, const uint8_t* data, unsigned size,
                                    mpeg2_picture_header& header);
// The slices after a picture header (at most `capacity`); bytes used, 0 when the walk ran past
// the data.
unsigned parse_mpeg2_picture_data(const mpeg2_sequence_header& sequence, const mpeg2_picture_header& picture,
                                  const uint8_t* data, unsigned size, unsigned offset, unsigned& count,
                                  mpeg2_slice_header* slices, unsigned capacity);

class MPEG2BitstreamParser : public BitstreamParser {
public:
    explicit MPEG2BitstreamParser(bool parseSlices);

    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;
    bool isRandomAccessPoint() const override;
    std::string profile() const override;
    std::string level() const override;
    // Decides whether the new picture is skipped (its order-count mark).
    void clean_open_gop(bool discontinuity);

    mpeg2_sequence_header m_sequence;
    mpeg2_gop_header m_gop;
    bool m_bGopSeen = false;
    mpeg2_picture_header m_picture;
    bool m_bParseSlices;
    std::vector<mpeg2_slice_header> m_slices; // one per macroblock row when listing
    unsigned m_sliceCount = 0;
    bool m_bWaitForI = false;
    bool m_bDropB = false;
    int m_poc = 0; // 0 or the skip mark
};

} // namespace svg
