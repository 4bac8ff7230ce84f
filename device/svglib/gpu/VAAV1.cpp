// AV1 frames into libva's buffers: the picture parameters from the sequence and frame headers
// (tile sizes in superblocks, CDEF strengths, film grain, global motion), and one slice buffer
// with its data per tile.
#include "device/svglib/gpu/VADecoder.h"

#include "device/svglib/bitstream/AV1BitstreamParser.h"
#include "device/svglib/gpu/VAPicture.h"
#include "device/svglib/gpu/internal/VAApi.h"
#include "device/svglib/media/Packet.h"

#include <algorithm>

namespace svg {

// Translates the parsed sequence and frame headers into the one picture parameter buffer libva
// expects for a frame. Most fields are plain copies; the rest change form, such as sizes stored
// minus one, biased grain coefficients, packed CDEF strengths and reference slots turned into
// surface ids. False means too many tiles or no buffer, and videoDecodeAV1 then skips
// fillAV1Slices, which adds the tile data after this.
bool VADecoder::fillAV1PictureParams(VAPicture& picture, const AV1BitstreamParser& parser,
                                     const av1::frame_header& f, const HWFrame& display,
                                     HWFrame* const (&slots)[8], const HWFrame& decode)
{
    // Each tile size indexes a fixed VA array.
    if (f.TileCols > 63 || f.TileRows > 63)
        return false;
    auto* p = picture.getBuffer<VADecPictureParameterBufferAV1>(VAPictureParameterBufferType);
    if (!p)
        return false;
    const av1::sequence_header& seq = parser.m_sequenceHeader;
    p->profile = seq.seq_profile;
    // Zero bits stays 0 instead of wrapping to 255; enable_order_hint tells the driver whether the
    // value counts. Seven bits are sent as 6.
    p->order_hint_bits_minus_1 = seq.OrderHintBits ? uint8_t(seq.OrderHintBits - 1) : 0;
    // An index, not a depth: 8 bits gives 0, 10 gives 1 and 12 gives 2.
    p->bit_depth_idx = seq.BitDepth == 10 ? 1 : seq.BitDepth == 12 ? 2 : 0;
    p->matrix_coefficients = seq.matrix_coefficients;
    auto& si = p->seq_info_fields.fields;
    si.still_picture = seq.still_picture;
    si.use_128x128_superblock = seq.use_128x128_superblock;
    si.enable_filter_intra = seq.enable_filter_intra;
    si.enable_intra_edge_filter = seq.enable_intra_edge_filter;
    si.enable_interintra_compound = seq.enable_interintra_compound;
    si.enable_masked_compound = seq.enable_masked_compound;
    si.enable_dual_filter = seq.enable_dual_filter;
    si.enable_order_hint = seq.enable_order_hint;
    si.enable_jnt_comp = seq.enable_jnt_comp;
    si.enable_cdef = seq.enable_cdef;
    si.mono_chrome = seq.NumPlanes == 1;
    si.color_range = seq.color_range;
    si.subsampling_x = seq.subsampling_x;
    si.subsampling_y = seq.subsampling_y;
    si.film_grain_params_present = seq.film_grain_params_present;
    // Two targets: the reconstructed frame that later frames refer to, and the picture to show,
    // which can differ when film grain is applied to the output only.
    p->current_frame = surfaceOf(decode.surfaceIndex);
    p->current_display_picture = surfaceOf(display.surfaceIndex);
    // The width after super-resolution, so a 1920 wide frame is sent as 1919 even if it was coded
    // narrower; the denominator further down carries the scaling.
    p->frame_width_minus1 = uint16_t(f.UpscaledWidth - 1);
    p->frame_height_minus1 = uint16_t(f.FrameHeight - 1);
    // An empty slot must still be filled in, because ref_frame_idx below selects entries of this
    // map by position.
    for (int i = 0; i < 8; ++i)
        p->ref_frame_map[i] = slots[i] ? surfaceOf(slots[i]->surfaceIndex) : VA_INVALID_SURFACE;
    for (int i = 0; i < 7; ++i)
        p->ref_frame_idx[i] = uint8_t(f.ref_frame_idx[i]);
    p->primary_ref_frame = f.primary_ref_frame;
    p->order_hint = f.order_hint;
    auto& seg = p->seg_info;
    seg.segment_info_fields.bits.enabled = f.segmentation_enabled;
    seg.segment_info_fields.bits.update_map = f.segmentation_update_map;
    seg.segment_info_fields.bits.temporal_update = f.segmentation_temporal_update;
    seg.segment_info_fields.bits.update_data = f.segmentation_update_data;
    for (int s = 0; s < 8; ++s) {
        // One bit per enabled feature: features 0 and 2 give 0b101, or 5. The data is copied for
        // all eight, and the mask tells which values apply.
        uint8_t mask = 0;
        for (int j = 0; j < 8; ++j) {
            seg.feature_data[s][j] = f.FeatureData[s][j];
            if (f.FeatureEnabled[s][j])
                mask |= uint8_t(1u << j);
        }
        seg.feature_mask[s] = mask;
    }
    const av1::film_grain_params& g = f.film_grain;
    auto& fg = p->film_grain_info;
    fg.film_grain_info_fields.bits.apply_grain = g.apply_grain;
    fg.film_grain_info_fields.bits.chroma_scaling_from_luma = g.chroma_scaling_from_luma;
    fg.film_grain_info_fields.bits.grain_scaling_minus_8 = g.grain_scaling_minus_8;
    fg.film_grain_info_fields.bits.ar_coeff_lag = g.ar_coeff_lag;
    fg.film_grain_info_fields.bits.ar_coeff_shift_minus_6 = g.ar_coeff_shift_minus_6;
    fg.film_grain_info_fields.bits.grain_scale_shift = g.grain_scale_shift;
    fg.film_grain_info_fields.bits.overlap_flag = g.overlap_flag;
    fg.film_grain_info_fields.bits.clip_to_restricted_range = g.clip_to_restricted_range;
    fg.grain_seed = g.grain_seed;
    // The caps of 14 luma and 10 chroma points bound the copies below to the size of libva's
    // arrays. The stored count is the capped one, so count and points agree.
    fg.num_y_points = std::min<uint8_t>(g.num_y_points, 14);
    std::copy_n(g.point_y_value, fg.num_y_points, fg.point_y_value);
    std::copy_n(g.point_y_scaling, fg.num_y_points, fg.point_y_scaling);
    fg.num_cb_points = std::min<uint8_t>(g.num_cb_points, 10);
    std::copy_n(g.point_cb_value, fg.num_cb_points, fg.point_cb_value);
    std::copy_n(g.point_cb_scaling, fg.num_cb_points, fg.point_cb_scaling);
    fg.num_cr_points = std::min<uint8_t>(g.num_cr_points, 10);
    std::copy_n(g.point_cr_value, fg.num_cr_points, fg.point_cr_value);
    std::copy_n(g.point_cr_scaling, fg.num_cr_points, fg.point_cr_scaling);
    // The bitstream carries these coefficients with 128 added: 0 becomes -128, 128 becomes 0 and
    // 255 becomes 127. Subtracting as int keeps the result in range before it is narrowed.
    for (int i = 0; i < 24; ++i)
        fg.ar_coeffs_y[i] = int8_t(int(g.ar_coeffs_y_plus_128[i]) - 128);
    // Chroma has one coefficient more than luma, for the contribution of the luma grain.
    for (int i = 0; i < 25; ++i) {
        fg.ar_coeffs_cb[i] = int8_t(int(g.ar_coeffs_cb_plus_128[i]) - 128);
        fg.ar_coeffs_cr[i] = int8_t(int(g.ar_coeffs_cr_plus_128[i]) - 128);
    }
    // Unlike the coefficients above, the multipliers and offsets are passed in their coded form,
    // with no bias removed.
    fg.cb_mult = g.cb_mult;
    fg.cb_luma_mult = g.cb_luma_mult;
    fg.cb_offset = g.cb_offset;
    fg.cr_mult = g.cr_mult;
    fg.cr_luma_mult = g.cr_luma_mult;
    fg.cr_offset = g.cr_offset;
    p->tile_cols = f.TileCols;
    p->tile_rows = f.TileRows;
    // Tile starts count 4x4 luma units, so a 128 pixel superblock spans 32 of them and a 64 pixel
    // one 16.
    const unsigned sbMi = seq.use_128x128_superblock ? 32 : 16;
    // Rounds up, since the last tile may end in a partial superblock. A single tile 480 units wide
    // (1920 pixels) with 64 pixel superblocks gives (480 + 15) / 16 - 1 = 29, meaning 30
    // superblocks. The start table needs one entry more than there are tiles, for the end of the
    // last one.
    for (unsigned j = 0; j < f.TileCols; ++j)
        p->width_in_sbs_minus_1[j] = uint16_t((f.MiColStarts[j + 1] - f.MiColStarts[j] + sbMi - 1) / sbMi - 1);
    for (unsigned j = 0; j < f.TileRows; ++j)
        p->height_in_sbs_minus_1[j] = uint16_t((f.MiRowStarts[j + 1] - f.MiRowStarts[j] + sbMi - 1) / sbMi - 1);
    p->context_update_tile_id = f.context_update_tile_id;
    auto& pi = p->pic_info_fields.bits;
    pi.frame_type = f.frame_type;
    pi.show_frame = f.show_frame;
    pi.showable_frame = f.showable_frame;
    pi.error_resilient_mode = f.error_resilient_mode;
    pi.disable_cdf_update = f.disable_cdf_update;
    pi.allow_screen_content_tools = f.allow_screen_content_tools;
    pi.force_integer_mv = f.force_integer_mv;
    pi.allow_intrabc = f.allow_intrabc;
    pi.use_superres = f.use_superres;
    pi.allow_high_precision_mv = f.allow_high_precision_mv;
    pi.is_motion_mode_switchable = f.is_motion_mode_switchable;
    pi.use_ref_frame_mvs = f.use_ref_frame_mvs;
    pi.disable_frame_end_update_cdf = f.disable_frame_end_update_cdf;
    pi.uniform_tile_spacing_flag = f.uniform_tile_spacing_flag;
    pi.allow_warped_motion = f.allow_warped_motion;
    pi.large_scale_tile = 0;
    // The scale is 8 over the denominator, so 8 means no scaling and is what a frame without
    // super-resolution must send.
    p->superres_scale_denominator = f.use_superres ? f.SuperresDenom : 8;
    p->interp_filter = f.interpolation_filter;
    // The first two levels are luma's, for vertical and horizontal edges; the third and fourth
    // belong to U and V.
    p->filter_level[0] = f.loop_filter_level[0];
    p->filter_level[1] = f.loop_filter_level[1];
    p->filter_level_u = f.loop_filter_level[2];
    p->filter_level_v = f.loop_filter_level[3];
    p->loop_filter_info_fields.bits.sharpness_level = f.loop_filter_sharpness;
    p->loop_filter_info_fields.bits.mode_ref_delta_enabled = f.loop_filter_delta_enabled;
    p->loop_filter_info_fields.bits.mode_ref_delta_update = f.loop_filter_delta_update;
    std::copy_n(f.loop_filter_ref_deltas, 8, p->ref_deltas);
    std::copy_n(f.loop_filter_mode_deltas, 2, p->mode_deltas);
    p->base_qindex = f.base_q_idx;
    p->y_dc_delta_q = f.DeltaQYDc;
    p->u_dc_delta_q = f.DeltaQUDc;
    p->u_ac_delta_q = f.DeltaQUAc;
    p->v_dc_delta_q = f.DeltaQVDc;
    p->v_ac_delta_q = f.DeltaQVAc;
    p->qmatrix_fields.bits.using_qmatrix = f.using_qmatrix;
    p->qmatrix_fields.bits.qm_y = f.qm_y;
    p->qmatrix_fields.bits.qm_u = f.qm_u;
    p->qmatrix_fields.bits.qm_v = f.qm_v;
    auto& mc = p->mode_control_fields.bits;
    mc.delta_q_present_flag = f.delta_q_present;
    // delta_q_res, like delta_lf_res below, is already a shift count and goes into the log2 field
    // unchanged.
    mc.log2_delta_q_res = f.delta_q_res;
    mc.delta_lf_present_flag = f.delta_lf_present;
    mc.log2_delta_lf_res = f.delta_lf_res;
    mc.delta_lf_multi = f.delta_lf_multi;
    mc.tx_mode = f.TxMode;
    mc.reference_select = f.reference_select;
    mc.reduced_tx_set_used = f.reduced_tx_set;
    mc.skip_mode_present = f.skip_mode_present;
    // The header structure holds the real damping, while libva wants the coded value, so a damping
    // of 3 is sent as 0.
    p->cdef_damping_minus_3 = uint8_t(f.cdef_damping - 3);
    p->cdef_bits = f.cdef_bits;
    // Each byte holds the primary strength above two bits of secondary strength. Primary 5 with
    // secondary 4 becomes 5 * 4 + 3 = 23; without the cap the 4 would spill into the primary bits.
    // All eight entries are copied whatever cdef_bits says.
    for (int j = 0; j < 8; ++j) {
        // The secondary strength travels as its coded value (4 is coded 3).
        p->cdef_y_strengths[j] = uint8_t(f.cdef_y_pri_strength[j] * 4 + std::min<uint8_t>(f.cdef_y_sec_strength[j], 3));
        p->cdef_uv_strengths[j] =
            uint8_t(f.cdef_uv_pri_strength[j] * 4 + std::min<uint8_t>(f.cdef_uv_sec_strength[j], 3));
    }
    auto& lr = p->loop_restoration_fields.bits;
    lr.yframe_restoration_type = f.FrameRestorationType[0];
    lr.cbframe_restoration_type = f.FrameRestorationType[1];
    lr.crframe_restoration_type = f.FrameRestorationType[2];
    lr.lr_unit_shift = f.lr_unit_shift;
    lr.lr_uv_shift = f.lr_uv_shift;
    // Index 0 of the header's arrays stands for the intra frame, which has no global motion, so
    // libva's seven entries take indices 1 to 7.
    for (int j = 0; j < 7; ++j) {
        p->wm[j].wmtype = VAAV1TransformationType(f.GmType[j + 1]);
        for (int k = 0; k < 6; ++k)
            p->wm[j].wmmat[k] = f.gm_params[j + 1][k];
        // The sense is inverted: libva flags an unusable warp, the header a usable one.
        p->wm[j].invalid = !f.gm_valid[j + 1];
    }
    return true;
}

// Adds a parameter buffer and then its data for each tile, in the order of f.tiles. It stops at
// the first tile that fails, with the buffers of earlier tiles already added to the picture; a
// frame without tiles succeeds and adds nothing.
bool VADecoder::fillAV1Slices(VAPicture& picture, const Packet& packet, const av1::frame_header& f)
{
    for (const av1::tile_params& tile : f.tiles) {
        // The sum is taken in 64 bits: an offset of 0xFFFFFFF0 plus a size of 0x20 would wrap to
        // 0x10 in 32 bits and pass. A tile ending exactly at the packet's end is accepted.
        if (!packet.data || uint64_t(tile.offset) + tile.size > packet.size)
            return false;
        auto* s = picture.getBuffer<VASliceParameterBufferAV1>(VASliceParameterBufferType);
        if (!s)
            return false;
        s->slice_data_size = tile.size;
        // Zero because addSliceData is given a pointer to the tile's own first byte; the tile's
        // offset within the packet is applied there.
        s->slice_data_offset = 0;
        s->slice_data_flag = VA_SLICE_DATA_FLAG_ALL;
        s->tile_row = tile.tile_row;
        s->tile_column = tile.tile_col;
        if (!picture.addSliceData(packet.data + tile.offset, tile.size))
            return false;
    }
    return true;
}

// Passes decodePicture the target surface, the error text and a callback that fills the picture.
// Parameters come first, and a failure there means no slices are added.
bool VADecoder::videoDecodeAV1(const Packet& packet, const AV1BitstreamParser& parser, const av1::frame_header& header,
                               HWFrame& display, HWFrame* const (&slots)[8], HWFrame& decode)
{
    return decodePicture(surfaceOf(decode.surfaceIndex), "The AV1 bitstream cannot be decoded correctly",
                         [&](VAPicture& p) {
                             return fillAV1PictureParams(p, parser, header, display, slots, decode) &&
                                    fillAV1Slices(p, packet, header);
                         });
}

} // namespace svg
