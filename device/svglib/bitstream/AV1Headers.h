// The AV1 low-overhead bitstream below the parser: the bit reader (leb128, uvlc, su, ns, le),
// OBU headers, the sequence header with its colour configuration, the HDR metadata payloads, the
// profile and level vocabulary with the level table, the frame header in a short form (up to
// refresh_frame_flags) and a full form (every field, tiles, film grain), tile groups, and the
// reference state frame headers depend on. Plain records and stateless readers; nothing throws
// or logs; failure is false.
#pragma once

#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/bitstream/BitstreamLimits.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace svg::av1 {

// The MPEG bit reader with the AV1 descriptors; it can be handed on as an svg::MPEGBitBuffer.
class BitBuffer : public MPEGBitBuffer {
public:
    using MPEGBitBuffer::MPEGBitBuffer;

    // leb128(): up to 8 bytes from the next byte boundary, in 64 bits (no size wraps).
    uint64_t leb128();
    // uvlc(): 2^32 - 1 for 32 or more leading zeros; 0 when the data ends first.
    uint32_t uvlc();
    int32_t su(unsigned n);
    uint32_t ns(uint32_t n);
    // n bytes little-endian from the next byte boundary.
    uint64_t le(unsigned n);
    bool within() const { return pos <= size * 8; }
};

enum ObuType : uint8_t {
    OBU_SEQUENCE_HEADER = 1,
    OBU_TEMPORAL_DELIMITER = 2,
    OBU_FRAME_HEADER = 3,
    OBU_TILE_GROUP = 4,
    OBU_METADATA = 5,
    OBU_FRAME = 6,
};

enum FrameType : uint8_t { KEY_FRAME = 0, INTER_FRAME = 1, INTRA_ONLY_FRAME = 2, SWITCH_FRAME = 3 };

constexpr uint8_t PRIMARY_REF_NONE = 7;
constexpr uint8_t SELECT_SCREEN_CONTENT_TOOLS = 2;
constexpr uint8_t SELECT_INTEGER_MV = 2;

struct obu_header {
    uint8_t obu_type = 0;
    bool obu_has_size_field = false;
    uint8_t temporal_id = 0;
    uint8_t spatial_id = 0;
    // Payload bytes; 64-bit so that a large leb128 size cannot wrap into a small one.
    uint64_t obu_size = 0;

    bool parse(BitBuffer& buf);
};

struct operating_point {
    uint16_t operating_point_idc = 0;
    uint8_t seq_level_idx = 0;
    uint8_t seq_tier = 0;
    bool decoder_model_present_for_this_op = false;
    uint32_t decoder_buffer_delay = 0;
    uint32_t encoder_buffer_delay = 0;
    bool low_delay_mode_flag = false;
    bool initial_display_delay_present_for_this_op = false;
    uint8_t initial_display_delay_minus_1 = 0;
};

struct sequence_header {
    uint8_t seq_profile = 0;
    bool still_picture = false;
    bool reduced_still_picture_header = false;
    bool timing_info_present_flag = false;
    uint32_t num_units_in_display_tick = 0;
    uint32_t time_scale = 0;
    bool equal_picture_interval = false;
    uint32_t num_ticks_per_picture_minus_1 = 0;
    bool decoder_model_info_present_flag = false;
    uint8_t buffer_delay_length_minus_1 = 0;
    uint32_t num_units_in_decoding_tick = 0;
    uint8_t buffer_removal_time_length_minus_1 = 0;
    uint8_t frame_presentation_time_length_minus_1 = 0;
    bool initial_display_delay_present_flag = false;
    uint8_t operating_points_cnt_minus_1 = 0;
    operating_point operating_points[32];
    uint8_t frame_width_bits_minus_1 = 0;
    uint8_t frame_height_bits_minus_1 = 0;
    uint32_t max_frame_width_minus_1 = 0;
    uint32_t max_frame_height_minus_1 = 0;
    bool frame_id_numbers_present_flag = false;
    uint8_t delta_frame_id_length_minus_2 = 0;
    uint8_t additional_frame_id_length_minus_1 = 0;
    bool use_128x128_superblock = false;
    bool enable_filter_intra = false;
    bool enable_intra_edge_filter = false;
    bool enable_interintra_compound = false;
    bool enable_masked_compound = false;
    bool enable_warped_motion = false;
    bool enable_dual_filter = false;
    bool enable_order_hint = false;
    bool enable_jnt_comp = false;
    bool enable_ref_frame_mvs = false;
    uint8_t seq_force_screen_content_tools = 0;
    uint8_t seq_force_integer_mv = 0;
    uint8_t OrderHintBits = 0;
    bool enable_superres = false;
    bool enable_cdef = false;
    bool enable_restoration = false;
    uint8_t BitDepth = 8;
    uint8_t NumPlanes = 3;
    bool color_description_present_flag = false;
    uint8_t color_primaries = 2;
    uint8_t transfer_characteristics = 2;
    uint8_t matrix_coefficients = 2;
    bool color_range = false;
    bool subsampling_x = false;
    bool subsampling_y = false;
    uint8_t chroma_sample_position = 0;
    bool separate_uv_delta_q = false;
    bool film_grain_params_present = false;

    bool parse(BitBuffer& buf);
};

struct hdr_mdcv {
    float primary_chromaticity_x0 = 0, primary_chromaticity_y0 = 0, primary_chromaticity_x1 = 0,
          primary_chromaticity_y1 = 0, primary_chromaticity_x2 = 0, primary_chromaticity_y2 = 0;
    float white_point_chromaticity_x = 0, white_point_chromaticity_y = 0;
    float luminance_max = 0, luminance_min = 0;
};
std::unique_ptr<hdr_mdcv> parse_hdr_mdcv(BitBuffer& buf);
void parse_hdr_cll(BitBuffer& buf, float& maxCLL, float& maxFALL);

struct level_limit {
    uint32_t seq_level_idx, MaxPicSize, MaxHSize, MaxVSize;
    uint64_t MaxDisplayRate, MaxDecodeRate;
    uint32_t MaxHeaderRate;
    double MainMbps, HighMbps;
    uint32_t MaxTiles, MaxTileCols;
};

// "Main", "High", "Professional", else "Unknown".
const char* getProfileName(unsigned profile);
// "2.0" to "7.3" for 0 to 23, "max" for 31, else "unknown".
const char* getLevelName(unsigned level);
const level_limit* getLevelLimit(unsigned level);
// The lowest level whose sizes and display rate admit the picture (64-bit products), or null.
const level_limit* getMinLevel(unsigned width, unsigned height, double frameRate);

// "key", "inter", "intra", "switch", else "unknown".
const char* frameType(uint8_t type);

struct film_grain_params {
    bool apply_grain = false;
    uint16_t grain_seed = 0;
    uint8_t num_y_points = 0;
    uint8_t point_y_value[14] = {}, point_y_scaling[14] = {};
    bool chroma_scaling_from_luma = false;
    uint8_t num_cb_points = 0;
    uint8_t point_cb_value[10] = {}, point_cb_scaling[10] = {};
    uint8_t num_cr_points = 0;
    uint8_t point_cr_value[10] = {}, point_cr_scaling[10] = {};
    uint8_t grain_scaling_minus_8 = 0;
    uint8_t ar_coeff_lag = 0;
    uint8_t ar_coeffs_y_plus_128[24] = {};
    uint8_t ar_coeffs_cb_plus_128[25] = {};
    uint8_t ar_coeffs_cr_plus_128[25] = {};
    uint8_t ar_coeff_shift_minus_6 = 0;
    uint8_t grain_scale_shift = 0;
    uint8_t cb_mult = 0, cb_luma_mult = 0;
    uint16_t cb_offset = 0;
    uint8_t cr_mult = 0, cr_luma_mult = 0;
    uint16_t cr_offset = 0;
    uint8_t overlap_flag = 0;
    uint8_t clip_to_restricted_range = 0;
};

// What survives from frame to frame, per reference slot.
struct TemporalContext {
    bool RefValid[8] = {};
    uint8_t RefOrderHint[8] = {};
    uint8_t RefFrameType[8] = {};
    uint8_t SavedOrderHints[8][8] = {};
    uint32_t RefFrameId[8] = {};
    uint32_t RefUpscaledWidth[8] = {}, RefFrameWidth[8] = {}, RefFrameHeight[8] = {}, RefRenderWidth[8] = {},
             RefRenderHeight[8] = {};
    film_grain_params SavedFilmGrain[8];
    int32_t SavedGmParams[8][8][6] = {};
    int8_t SavedLoopFilterRefDeltas[8][8] = {};
    int8_t SavedLoopFilterModeDeltas[8][2] = {};
    bool SavedFeatureEnabled[8][8][8] = {};
    int16_t SavedFeatureData[8][8][8] = {};

    // Every slot invalid, order hints 0.
    void reset();
};

struct tile_params {
    uint8_t tile_row = 0;
    uint8_t tile_col = 0;
    uint32_t offset = 0; // of the tile data in the parser's input
    uint32_t size = 0;
};

class frame_header_short {
public:
    frame_header_short() = default;
    virtual ~frame_header_short();
    // Reads the header at the reader's position; true when it ended within the data.
    virtual bool uncompressed_header(BitBuffer& buf, TemporalContext& ctx, const sequence_header& seq,
                                     const obu_header& obu);
    // Stores this frame into every slot refresh_frame_flags names.
    virtual void update_reference_frames(const sequence_header& seq, TemporalContext& ctx) const;
    bool outputsFrame() const { return show_existing_frame || show_frame; }

    uint32_t idLen = 0;
    uint8_t temporal_id = 0;
    uint8_t spatial_id = 0;
    bool show_existing_frame = false;
    uint8_t frame_to_show_map_idx = 0;
    uint16_t display_frame_id = 0;
    uint32_t frame_presentation_time = 0;
    uint8_t frame_type = 0;
    bool FrameIsIntra = false;
    bool show_frame = false;
    bool showable_frame = false;
    bool error_resilient_mode = false;
    bool disable_cdf_update = false;
    uint8_t allow_screen_content_tools = 0;
    uint8_t force_integer_mv = 0;
    uint32_t current_frame_id = 0;
    bool frame_size_override_flag = false;
    uint8_t order_hint = 0;
    uint8_t primary_ref_frame = 0;
    bool buffer_removal_time_present_flag = false;
    uint8_t refresh_frame_flags = 0;
};

class frame_header : public frame_header_short {
public:
    static constexpr unsigned kMaxTileCols = bitstream_limits::kMaxAv1TileCols;
    static constexpr unsigned kMaxTileRows = bitstream_limits::kMaxAv1TileRows;

    frame_header();
    bool uncompressed_header(BitBuffer& buf, TemporalContext& ctx, const sequence_header& seq,
                             const obu_header& obu) override;
    void update_reference_frames(const sequence_header& seq, TemporalContext& ctx) const override;
    // tile_group_obu() of `payloadSize` bytes at the reader's position; true when it ends with the
    // frame's last tile.
    bool tile_group(BitBuffer& buf, uint64_t payloadSize);
    int get_qindex_ignore_deltaQ(unsigned segmentId) const;
    bool global_motion_params_valid(unsigned ref) const;

    // Sub-parsers and processes (the syntax structures and processes of the same names).
    void superres_params(BitBuffer& buf, const sequence_header& seq);
    void compute_image_size();
    void frame_size(BitBuffer& buf, const sequence_header& seq);
    void render_size(BitBuffer& buf);
    void frame_size_with_refs(BitBuffer& buf, const sequence_header& seq, const TemporalContext& ctx);
    void read_interpolation_filter(BitBuffer& buf);
    bool tile_info(BitBuffer& buf, const sequence_header& seq);
    void quantization_params(BitBuffer& buf, const sequence_header& seq);
    void segmentation_params(BitBuffer& buf);
    void delta_q_params(BitBuffer& buf);
    void delta_lf_params(BitBuffer& buf);
    void loop_filter_params(BitBuffer& buf, const sequence_header& seq);
    void cdef_params(BitBuffer& buf, const sequence_header& seq);
    void lr_params(BitBuffer& buf, const sequence_header& seq);
    void read_tx_mode(BitBuffer& buf);
    void frame_reference_mode(BitBuffer& buf);
    void skip_mode_params(BitBuffer& buf, const sequence_header& seq, const TemporalContext& ctx);
    void read_global_param(BitBuffer& buf, unsigned type, unsigned ref, unsigned idx);
    void global_motion_params(BitBuffer& buf);
    void read_film_grain_params(BitBuffer& buf, const sequence_header& seq, const TemporalContext& ctx);
    void mark_ref_frames(const sequence_header& seq, TemporalContext& ctx) const;
    void set_frame_refs(const sequence_header& seq, const TemporalContext& ctx);
    void load_previous(const TemporalContext& ctx);
    void load_loop_filter_params(const TemporalContext& ctx, unsigned slot);
    void load_segmentation_params(const TemporalContext& ctx, unsigned slot);
    void load_reference_frame(const TemporalContext& ctx, unsigned slot);

    bool RefFrameSignBias[8];
    bool allow_high_precision_mv, use_ref_frame_mvs, allow_intrabc;
    uint16_t ref_order_hint[8];
    uint32_t FrameWidth, FrameHeight;
    bool use_superres;
    uint8_t SuperresDenom;
    uint32_t UpscaledWidth, MiCols, MiRows;
    bool render_and_frame_size_different;
    uint32_t RenderWidth, RenderHeight;
    bool frame_refs_short_signaling;
    uint8_t last_frame_idx, gold_frame_idx;
    int8_t ref_frame_idx[7];
    uint8_t interpolation_filter;
    bool is_motion_mode_switchable;
    bool disable_frame_end_update_cdf;
    uint8_t OrderHints[8];
    uint32_t sbCols, sbRows;
    bool uniform_tile_spacing_flag;
    uint8_t TileColsLog2, TileRowsLog2;
    uint16_t tileWidthSb, tileHeightSb;
    uint8_t TileCols, TileRows;
    uint16_t MiColStarts[kMaxTileCols + 1], MiRowStarts[kMaxTileRows + 1];
    uint8_t SkipModeFrame[2];
    bool skip_mode_present;
    uint16_t context_update_tile_id;
    uint8_t TileSizeBytes;
    uint8_t base_q_idx;
    int8_t DeltaQYDc, DeltaQUDc, DeltaQUAc, DeltaQVDc, DeltaQVAc;
    bool using_qmatrix;
    uint8_t qm_y, qm_u, qm_v;
    bool segmentation_enabled, segmentation_update_map, segmentation_temporal_update, segmentation_update_data;
    bool FeatureEnabled[8][8];
    int16_t FeatureData[8][8];
    bool SegIdPreSkip;
    uint8_t LastActiveSegId;
    uint8_t delta_q_res, delta_q_present, delta_lf_present, delta_lf_res, delta_lf_multi;
    bool CodedLossless, AllLossless;
    uint8_t loop_filter_level[4];
    uint8_t loop_filter_sharpness;
    int8_t loop_filter_ref_deltas[8];
    int8_t loop_filter_mode_deltas[2];
    bool loop_filter_delta_enabled, loop_filter_delta_update;
    uint8_t cdef_damping, cdef_bits;
    uint8_t cdef_y_pri_strength[8], cdef_y_sec_strength[8], cdef_uv_pri_strength[8], cdef_uv_sec_strength[8];
    uint8_t FrameRestorationType[3];
    bool UsesLr, usesChromaLr;
    uint8_t lr_unit_shift;
    uint16_t LoopRestorationSize[3];
    uint8_t lr_uv_shift;
    uint8_t TxMode;
    bool reference_select, allow_warped_motion, reduced_tx_set;
    uint8_t GmType[8];
    bool gm_valid[8];
    int32_t gm_params[8][6];
    int32_t PrevGmParams[8][6];
    film_grain_params film_grain;
    std::vector<tile_params> tiles;

private:
    int get_relative_dist(const sequence_header& seq, int a, int b) const;
};

} // namespace svg::av1
