// VC-1 (simple, main and advanced profiles) pictures into libva's buffers: picture parameters,
// the macroblock bit planes packed two macroblocks a byte, and per slice entry its parameters
// and data.
#include "device/svglib/gpu/VADecoder.h"

#include "device/svglib/bitstream/VC1BitstreamParser.h"
#include "device/svglib/gpu/VAPicture.h"
#include "device/svglib/gpu/internal/VAApi.h"
#include "device/svglib/media/Packet.h"

#include <algorithm>

namespace svg {

namespace {

bool present(const vc1_picture_layer::Bitplane& plane)
{
    return !plane.bits.empty();
}

// The bit of macroblock `mb` in a plane (0 for a plane not sent).
unsigned bitOf(const vc1_picture_layer::Bitplane* plane, size_t mb)
{
    return plane && mb < plane->bits.size() ? (plane->bits[mb] & 1u) : 0u;
}

} // namespace

bool VADecoder::fillVC1PictureParams(VAPicture& picture, const VC1BitstreamParser& parser, uint32_t forward,
                                     uint32_t backward)
{
    auto* p = picture.getBuffer<VAPictureParameterBufferVC1>(VAPictureParameterBufferType);
    if (!p)
        return false;
    const vc1_sequence_layer& seq = parser.m_oSequence;
    const vc1_picture_layer& pic = parser.m_oPicture;
    p->forward_reference_picture = referenceOf(forward);
    p->backward_reference_picture = referenceOf(backward);
    p->inloop_decoded_picture = VA_INVALID_SURFACE;
    auto& sf = p->sequence_fields.bits;
    sf.pulldown = seq.PULLDOWN;
    sf.interlace = seq.INTERLACE;
    sf.tfcntrflag = seq.TFCNTRFLAG;
    sf.finterpflag = seq.FINTERPFLAG;
    sf.psf = seq.PSF;
    sf.multires = seq.MULTIRES;
    sf.overlap = seq.OVERLAP;
    sf.syncmarker = seq.SYNCMARKER;
    sf.rangered = seq.RANGERED;
    sf.max_b_frames = seq.MAXBFRAMES;
    sf.profile = seq.PROFILE;
    p->coded_width = uint16_t(seq.coded_width);
    p->coded_height = uint16_t(seq.coded_height);
    auto& ef = p->entrypoint_fields.bits;
    ef.broken_link = seq.BROKEN_LINK;
    ef.closed_entry = seq.CLOSED_ENTRY;
    ef.panscan_flag = seq.PANSCAN_FLAG;
    ef.loopfilter = seq.LOOPFILTER;
    p->conditional_overlap_flag = uint8_t(pic.CONDOVER);
    p->fast_uvmc_flag = uint8_t(seq.FASTUVMC);
    auto& rm = p->range_mapping_fields.bits;
    rm.luma_flag = seq.RANGE_MAPY_FLAG;
    rm.luma = seq.RANGE_MAPY;
    rm.chroma_flag = seq.RANGE_MAPUV_FLAG;
    rm.chroma = seq.RANGE_MAPUV;
    p->b_picture_fraction = uint8_t(pic.BFRACTION);
    p->cbp_table = uint8_t(pic.CBPTAB);
    p->mb_mode_table = uint8_t(pic.MBMODETAB);
    p->range_reduction_frame = uint8_t(pic.RANGEREDFRM);
    p->rounding_control = uint8_t(pic.RNDCTRL);
    p->post_processing = uint8_t(pic.POSTPROC);
    p->picture_resolution_index = uint8_t(pic.RESPIC);
    p->luma_scale = uint16_t(pic.LUMSCALE);
    p->luma_shift = uint16_t(pic.LUMSHIFT);
    auto& pf = p->picture_fields.bits;
    const bool fieldInterlaced = pic.FCM == 3;
    pf.frame_coding_mode = pic.FCM == 2 ? 1 : fieldInterlaced ? 2 : 0;
    if (fieldInterlaced)
        pf.picture_type = pic.picture_type >= vc1_picture_layer::kFieldPairs ? pic.picture_type - 6 : 0;
    else
        pf.picture_type = pic.picture_type ? pic.picture_type - 1 : 0;
    pf.top_field_first = pic.TFF;
    pf.is_first_field = !parser.m_bSecondField;
    pf.intensity_compensation = pic.INTCOMP;
    auto& raw = p->raw_coding.flags;
    raw.mv_type_mb = pic.MVTYPEMB.raw;
    raw.direct_mb = pic.DIRECTMB.raw;
    raw.skip_mb = pic.SKIPMB.raw;
    raw.field_tx = pic.FIELDTX.raw;
    raw.forward_mb = pic.FORWARDMB.raw;
    raw.ac_pred = pic.ACPRED.raw;
    raw.overflags = pic.OVERFLAGS.raw;
    auto& bp = p->bitplane_present.flags;
    bp.bp_mv_type_mb = present(pic.MVTYPEMB);
    bp.bp_direct_mb = present(pic.DIRECTMB);
    bp.bp_skip_mb = present(pic.SKIPMB);
    bp.bp_field_tx = present(pic.FIELDTX);
    bp.bp_forward_mb = present(pic.FORWARDMB);
    bp.bp_ac_pred = present(pic.ACPRED);
    bp.bp_overflags = present(pic.OVERFLAGS);
    auto& rf = p->reference_fields.bits;
    rf.reference_distance_flag = seq.REFDIST_FLAG;
    rf.reference_distance = pic.REFDIST;
    rf.num_reference_pictures = pic.NUMREF;
    rf.reference_field_pic_indicator = pic.REFFIELD;
    auto& mv = p->mv_fields.bits;
    const unsigned mode = pic.MVMODE ? pic.MVMODE - 1 : 0;
    if (pic.FCM != 2 && pic.INTCOMP) {
        mv.mv_mode = VAMvModeIntensityCompensation;
        mv.mv_mode2 = mode;
    } else {
        mv.mv_mode = mode;
        mv.mv_mode2 = mode;
    }
    mv.mv_table = pic.MVTAB;
    mv.two_mv_block_pattern_table = pic.TWOMVBPTAB;
    mv.four_mv_switch = pic.FOURMVSWITCH;
    mv.four_mv_block_pattern_table = pic.FOURMVBPTAB;
    mv.extended_mv_flag = seq.EXTENDED_MV;
    mv.extended_mv_range = pic.MVRANGE;
    mv.extended_dmv_flag = seq.EXTENDED_DMV;
    mv.extended_dmv_range = pic.DMVRANGE;
    auto& q = p->pic_quantizer_fields.bits;
    q.dquant = seq.DQUANT;
    q.quantizer = seq.QUANTIZER;
    q.half_qp = pic.HALFQP;
    q.pic_quantizer_scale = parser.pquant() & 0x1F;
    switch (seq.QUANTIZER) {
    case 0:
        q.pic_quantizer_type = pic.PQINDEX <= 8 ? 1 : 0;
        break;
    case 1:
        q.pic_quantizer_type = pic.PQUANTIZER;
        break;
    case 2:
        q.pic_quantizer_type = 0;
        break;
    default:
        q.pic_quantizer_type = 1;
        break;
    }
    q.dq_frame = pic.DQUANTFRM;
    q.dq_profile = pic.DQPROFILE;
    q.dq_sb_edge = pic.DQSBEDGE;
    q.dq_db_edge = pic.DQDBEDGE;
    q.dq_binary_level = pic.DQBILEVEL;
    q.alt_pic_quantizer = pic.ALTPQUANT;
    auto& t = p->transform_fields.bits;
    t.variable_sized_transform_flag = seq.VSTRANSFORM;
    t.mb_level_transform_type_flag = pic.TTMBF;
    t.frame_level_transform_type = pic.TTFRM;
    t.transform_ac_codingset_idx1 = pic.TRANSACFRM;
    t.transform_ac_codingset_idx2 = pic.TRANSACFRM2;
    t.intra_transform_dc_table = pic.TRANSDCTAB;

    if (!(present(pic.MVTYPEMB) || present(pic.DIRECTMB) || present(pic.SKIPMB) || present(pic.FIELDTX) ||
          present(pic.FORWARDMB) || present(pic.ACPRED) || present(pic.OVERFLAGS)))
        return true;
    // Two macroblocks a byte, the first in the high nibble; bit j of a nibble from plane j.
    const uint64_t mbs = uint64_t(pic.width_mb) * pic.height_mb;
    if (!mbs || mbs > (1u << 24))
        return false;
    const vc1_picture_layer::Bitplane* planes[3] = {
        present(pic.DIRECTMB) ? &pic.DIRECTMB : present(pic.FIELDTX) ? &pic.FIELDTX : nullptr,
        present(pic.SKIPMB) ? &pic.SKIPMB : present(pic.ACPRED) ? &pic.ACPRED : nullptr,
        present(pic.FORWARDMB)   ? &pic.FORWARDMB
        : present(pic.MVTYPEMB)  ? &pic.MVTYPEMB
        : present(pic.OVERFLAGS) ? &pic.OVERFLAGS
                                 : nullptr,
    };
    for (const auto* plane : planes) {
        if (plane && plane->bits.size() < mbs)
            return false;
    }
    auto* bits = static_cast<uint8_t*>(picture.getBuffer(VABitPlaneBufferType, size_t((mbs + 1) / 2)));
    if (!bits)
        return false;
    for (uint64_t mb = 0; mb < mbs; ++mb) {
        unsigned nibble = 0;
        for (unsigned j = 0; j < 3; ++j)
            nibble |= bitOf(planes[j], size_t(mb)) << j;
        uint8_t& byte = bits[mb / 2];
        byte = mb % 2 ? uint8_t(byte | nibble) : uint8_t(nibble << 4);
    }
    return true;
}

bool VADecoder::fillVC1Slices(VAPicture& picture, const Packet& packet, const VC1BitstreamParser& parser)
{
    const uint32_t count = parser.m_pSlices ? std::min(parser.m_uSliceCount, parser.m_uSliceCapacity) : 0;
    if (!count)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const vc1_slice_layer& slice = parser.m_pSlices[i];
        if (!packet.data && slice.size)
            return false;
        if (uint64_t(slice.offset) + slice.size > packet.size)
            return false;
        auto* s = picture.getBuffer<VASliceParameterBufferVC1>(VASliceParameterBufferType);
        if (!s)
            return false;
        s->slice_data_size = slice.size;
        s->slice_data_offset = 0;
        s->slice_data_flag = VA_SLICE_DATA_FLAG_ALL;
        s->macroblock_offset = slice.header_bits;
        s->slice_vertical_position = slice.SLICE_ADDR;
        if (slice.size && !picture.addSliceData(packet.data + slice.offset, slice.size))
            return false;
    }
    return true;
}

bool VADecoder::videoDecodeVC1(const Packet& packet, const VC1BitstreamParser& parser, uint32_t target,
                               uint32_t forward, uint32_t backward)
{
    return decodePicture(surfaceOf(target), "The VC1 bitstream cannot be decoded correctly", [&](VAPicture& p) {
        return fillVC1PictureParams(p, parser, forward, backward) && fillVC1Slices(p, packet, parser);
    });
}

} // namespace svg
