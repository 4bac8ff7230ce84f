// MPEG-4 Part 2 visual (Simple and Advanced Simple profiles): the Visual Object, Video Object
// Layer, Group of VOP and VOP header readers and svg::MPEG4BitstreamParser, which describes the
// stream, gives each VOP its type and field order and follows the VOP times. The parsed records
// are public: the hardware surface and the media check read them. Readers are stateless; a
// parser belongs to one thread. Nothing throws; only `getStreamInfo` raises alerts.
#pragma once

#include "device/svglib/bitstream/BitstreamParser.h"

#include <cstdint>

namespace svg {

struct mpeg4_visual_object {
    uint32_t visual_object_verid = 0;
    uint32_t visual_object_priority = 0;
    uint32_t video_signal_type = 0;
    uint32_t video_format = 0;
    uint32_t video_range = 0;
    uint32_t colour_description = 0;
    uint32_t colour_primaries = 0;
    uint32_t transfer_characteristics = 0;
    uint32_t matrix_coefficients = 0;
};

struct mpeg4_video_object_layer {
    uint32_t video_object_type_indication = 0; // 1 Simple, 17 Advanced Simple
    uint32_t video_object_layer_verid = 0;
    uint32_t video_object_layer_width = 0;
    uint32_t video_object_layer_height = 0;
    uint32_t aspect_ratio_info = 0;
    uint32_t par_width = 0;
    uint32_t par_height = 0;
    uint32_t low_delay = 0;
    uint32_t vop_time_increment_resolution = 0; // never 0 in a decoded layer
    uint32_t vop_time_increment_bits = 0;
    uint32_t fixed_rate_time_scale = 0;
    uint32_t fixed_vop_time_increment = 0;
    uint32_t interlaced = 0;
    uint32_t obmc_disable = 0;
    uint32_t sprite_enable = 0; // 0 none, 1 static, 2 GMC
    uint32_t no_of_sprite_warping_points = 0;
    uint32_t sprite_warping_accuracy = 0;
    uint32_t quant_type = 0;
    uint32_t load_intra_quant_mat = 0;
    uint8_t intra_quant_mat[64] = {}; // bitstream (zigzag) order
    uint32_t load_nonintra_quant_mat = 0;
    uint8_t nonintra_quant_mat[64] = {};
    uint32_t quarter_sample = 0;
    uint32_t complexity_estimation_disable = 0;
    uint32_t estimation_method = 0;
    uint32_t shape_complexity_estimation_disable = 0;
    uint32_t shape_complexity_flags = 0; // opaque (0x20) ... upsampling (0x01)
    uint32_t texture_complexity_estimation_set_1_disable = 0;
    uint32_t texture_set_1_flags = 0; // intra (0x8), inter, inter4v, not_coded (0x1)
    uint32_t texture_complexity_estimation_set_2_disable = 0;
    uint32_t texture_set_2_flags = 0; // dct_coefs (0x8), dct_lines, vlc_symbols, vlc_bits (0x1)
    uint32_t motion_compensation_complexity_disable = 0;
    uint32_t motion_compensation_flags = 0; // apm (0x20), npm, interpolate, forw_back, halfpel2, halfpel4
    uint32_t version2_complexity_estimation_disable = 0;
    uint32_t version2_complexity_flags = 0; // sadct (0x2), quarterpel (0x1)
    uint32_t resync_marker_disable = 0;
    uint32_t data_partitioned = 0;
    uint32_t reversible_vlc = 0;

    // The matrix in force: selector 0 intra, anything else non-intra (64 bytes).
    const uint8_t* quantMatrix(unsigned selector) const;
    // The coding tools the layer uses (bits 0x01 B-frames possible ... 0x40 GMC, 0x80 quarter
    // sample).
    unsigned getToolsList() const;
};

struct mpeg4_group_of_vop {
    uint32_t time_code_hours = 0;
    uint32_t time_code_minutes = 0;
    uint32_t time_code_seconds = 0;
    uint32_t closed_gov = 0;
    uint32_t broken_link = 0;

    void reset() { *this = mpeg4_group_of_vop(); }
    // In seconds.
    uint32_t time_code() const { return time_code_hours * 3600 + time_code_minutes * 60 + time_code_seconds; }
};

struct mpeg4_video_object_plane {
    uint32_t vop_coding_type = 0; // 0 I, 1 P, 2 B, 3 S
    uint32_t modulo_time_base = 0;
    uint32_t vop_time_increment = 0;
    uint32_t vop_coded = 0;
    uint32_t vop_rounding_type = 0;
    uint32_t intra_dc_vlc_thr = 0;
    uint32_t top_field_first = 0;
    uint32_t alternate_vertical_scan_flag = 0;
    int32_t sprite_trajectory[4][2] = {}; // du, dv per warping point
    uint32_t vop_quant = 0;
    uint32_t vop_fcode_forward = 0;
    uint32_t vop_fcode_backward = 0;

    void reset() { *this = mpeg4_video_object_plane(); }
};

// Each reader takes the data from its start code on and returns the bytes used (start code
// included), 0 when the header is malformed, unsupported or cut off.
unsigned decode_mp4v_visual_object(const uint8_t* data, unsigned size, mpeg4_visual_object& vo);
unsigned decode_mp4v_video_object_layer(const uint8_t* data, unsigned size, mpeg4_video_object_layer& vol);
// 7, or 0 (the fields that could be read are kept).
unsigned decode_mp4v_group_of_vop(const uint8_t* data, unsigned size, mpeg4_group_of_vop& gov);
// `headerBits`, when given, receives the header's length in bits plus the 32 of the start code.
unsigned decode_mp4v_video_object_plane(const uint8_t* data, unsigned size, const mpeg4_video_object_layer& vol,
                                        mpeg4_video_object_plane& vop, unsigned* headerBits = nullptr);

class MPEG4BitstreamParser : public BitstreamParser {
public:
    explicit MPEG4BitstreamParser(bool forHardware);

    // Parses up to and including the first VOP header; the rest of the data is that picture's.
    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    // Alerts on "Ostrel" for pictures the platform cannot decode.
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;
    bool isRandomAccessPoint() const override;
    std::string profile() const override;
    std::string level() const override;

    uint32_t profile_and_level_indication = 0;
    mpeg4_visual_object visualObject;
    mpeg4_video_object_layer layer;
    mpeg4_group_of_vop gov;
    mpeg4_video_object_plane vop;
    // Ticks of the layer's resolution since the latest GOV's time base; wrap unsigned.
    int32_t govTime = -1; // seconds; -1 before the first GOV
    uint32_t previousReferenceTime = 0;
    uint32_t referenceTime = 0;
    uint32_t pictureTime = 0;
    bool createdForHardware;
    uint32_t pictureOffset = 0;     // of the last VOP start code in the last buffer
    uint32_t pictureSize = 0;       // from there to the buffer's end
    uint32_t pictureHeaderBits = 0; // VOP header with its start code
};

} // namespace svg
