// MPEG-2 (and MPEG-1 syntax) pictures into libva's buffers: picture parameters with both f_code
// forms, the sequence's quantiser matrices, and per slice its parameters and data.
#include "device/svglib/gpu/VADecoder.h"

#include "device/svglib/bitstream/MPEG2BitstreamParser.h"
#include "device/svglib/gpu/VAPicture.h"
#include "device/svglib/gpu/internal/VAApi.h"
#include "device/svglib/media/Packet.h"

#include <algorithm>

namespace svg {

uint32_t VADecoder::referenceOf(uint32_t index) const
{
    return index == kNoSurface ? VA_INVALID_SURFACE : surfaceOf(index);
}

bool VADecoder::fillMPEG2PictureParams(VAPicture& picture, const MPEG2BitstreamParser& parser, uint32_t forward,
                                       uint32_t backward, bool secondField)
{
    auto* p = picture.getBuffer<VAPictureParameterBufferMPEG2>(VAPictureParameterBufferType);
    if (!p)
        return false;
    const mpeg2_sequence_header& seq = parser.m_sequence;
    const mpeg2_picture_header& pic = parser.m_picture;
    p->horizontal_size = uint16_t(seq.horizontal_size);
    p->vertical_size = uint16_t(seq.vertical_size);
    p->forward_reference_picture = referenceOf(forward);
    p->backward_reference_picture = referenceOf(backward);
    p->picture_coding_type = int(pic.picture_coding_type);
    auto& ext = p->picture_coding_extension.bits;
    if (seq.version == 2) {
        p->f_code = int((pic.f_code[0][0] & 0xF) << 12 | (pic.f_code[0][1] & 0xF) << 8 | (pic.f_code[1][0] & 0xF) << 4 |
                        (pic.f_code[1][1] & 0xF));
        ext.intra_dc_precision = pic.intra_dc_precision;
        ext.picture_structure = pic.picture_structure;
        ext.top_field_first = pic.top_field_first;
        ext.frame_pred_frame_dct = pic.frame_pred_frame_dct;
        ext.concealment_motion_vectors = pic.concealment_motion_vectors;
        ext.q_scale_type = pic.q_scale_type;
        ext.intra_vlc_format = pic.intra_vlc_format;
        ext.alternate_scan = pic.alternate_scan;
        ext.repeat_first_field = pic.repeat_first_field;
        ext.progressive_frame = pic.progressive_frame;
    } else {
        // MPEG-1: the forward code in both upper nibbles, the backward one (B) below.
        const unsigned f = pic.forward_f_code & 0xF, b = pic.backward_f_code & 0xF;
        if (pic.picture_coding_type == 2)
            p->f_code = int(f << 12 | f << 8 | 0xFF);
        else if (pic.picture_coding_type == 3)
            p->f_code = int(f << 12 | f << 8 | b << 4 | b);
        else
            p->f_code = 0xFFFF;
        ext.picture_structure = pic.picture_structure;
        ext.top_field_first = 1;
        ext.frame_pred_frame_dct = 1;
        ext.progressive_frame = 1;
    }
    ext.is_first_field = !secondField;
    return true;
}

bool VADecoder::fillMPEG2Matrices(VAPicture& picture, const MPEG2BitstreamParser& parser)
{
    auto* m = picture.getBuffer<VAIQMatrixBufferMPEG2>(VAIQMatrixBufferType);
    if (!m)
        return false;
    m->load_intra_quantiser_matrix = 1;
    m->load_non_intra_quantiser_matrix = 1;
    for (int k = 0; k < 64; ++k) {
        m->intra_quantiser_matrix[k] = parser.m_sequence.intra_quantiser_matrix[k];
        m->non_intra_quantiser_matrix[k] = parser.m_sequence.non_intra_quantiser_matrix[k];
    }
    return true;
}

bool VADecoder::fillMPEG2Slices(VAPicture& picture, const Packet& packet, const MPEG2BitstreamParser& parser)
{
    const size_t count = std::min<size_t>(parser.m_sliceCount, parser.m_slices.size());
    for (size_t i = 0; i < count; ++i) {
        const mpeg2_slice_header& slice = parser.m_slices[i];
        if (!packet.data || uint64_t(slice.offset) + slice.size > packet.size)
            return false;
        auto* s = picture.getBuffer<VASliceParameterBufferMPEG2>(VASliceParameterBufferType);
        if (!s)
            return false;
        s->slice_data_size = slice.size;
        s->slice_data_offset = 0;
        s->slice_data_flag = VA_SLICE_DATA_FLAG_ALL;
        s->macroblock_offset = slice.mb_bit_offset;
        s->slice_horizontal_position = 0;
        s->slice_vertical_position = slice.mb_row;
        s->quantiser_scale_code = int(slice.quantiser_scale_code);
        s->intra_slice_flag = int(slice.intra_slice_flag);
        if (!picture.addSliceData(packet.data + slice.offset, slice.size))
            return false;
    }
    return true;
}

bool VADecoder::videoDecodeMPEG2(const Packet& packet, const MPEG2BitstreamParser& parser, uint32_t target,
                                 uint32_t forward, uint32_t backward, bool secondField)
{
    return decodePicture(surfaceOf(target), "The MPEG2 bitstream cannot be decoded correctly", [&](VAPicture& p) {
        return fillMPEG2PictureParams(p, parser, forward, backward, secondField) && fillMPEG2Matrices(p, parser) &&
               fillMPEG2Slices(p, packet, parser);
    });
}

} // namespace svg
