// The per-codec picture management of the hardware-decoded surfaces: which pool frame each
// picture is decoded into, its references, and when a frame is shown.
#include "device/svglib/bitstream/AV1BitstreamParser.h"
#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/bitstream/H264ReferenceDPB.h"
#include "device/svglib/bitstream/H264ReorderDPB.h"
#include "device/svglib/bitstream/HEVCBitstreamParser.h"
#include "device/svglib/bitstream/HEVCReferenceDPB.h"
#include "device/svglib/bitstream/MJPEGBitstreamParser.h"
#include "device/svglib/bitstream/MPEG2BitstreamParser.h"
#include "device/svglib/bitstream/MPEG4BitstreamParser.h"
#include "device/svglib/bitstream/VC1BitstreamParser.h"
#include "device/svglib/media/HWAcceleratedVideoSurface.h"
#include "device/svglib/media/Packet.h"

#include <algorithm>
#include <climits>

namespace svg {

namespace {

unsigned reorderDepthOf(const VideoParams& params)
{
    return params.reorderDepth > 0 ? unsigned(params.reorderDepth) : 0u;
}

unsigned referenceFramesOf(const VideoParams& params)
{
    return params.refFrames > 0 ? unsigned(params.refFrames) : 16u;
}

} // namespace

VideoSurface* HWAcceleratedVideoSurface::factory(QOVCodecType codec, const VideoParams& params, uint32_t rateNum,
                                                 uint32_t rateDen, const unsigned char* extradata,
                                                 uint32_t extradataSize, std::unique_ptr<HWVideoDecoder> decoder,
                                                 bool alphaOnly, bool hevcFullSliceHeaders)
{
    if (!decoder)
        return nullptr;
    HWAcceleratedVideoSurface* s = nullptr;
    switch (codec) {
    case QOV_CODEC_MPEG2:
        s = new HWAcceleratedVideoSurfaceMPEG2(params, rateNum, rateDen, std::move(decoder), alphaOnly);
        break;
    case QOV_CODEC_MPEG4:
        s = new HWAcceleratedVideoSurfaceMPEG4(params, rateNum, rateDen, std::move(decoder), alphaOnly);
        break;
    case QOV_CODEC_VC1:
    case QOV_CODEC_WMV3:
        s = new HWAcceleratedVideoSurfaceVC1(codec, params, rateNum, rateDen, extradata, extradataSize,
                                             std::move(decoder), alphaOnly);
        break;
    case QOV_CODEC_H264:
        s = new HWAcceleratedVideoSurfaceH264(params, rateNum, rateDen, std::move(decoder), alphaOnly);
        break;
    case QOV_CODEC_HEVC:
        s = new HWAcceleratedVideoSurfaceHEVC(params, rateNum, rateDen, std::move(decoder), alphaOnly,
                                              hevcFullSliceHeaders);
        break;
    case QOV_CODEC_AV1:
        s = new HWAcceleratedVideoSurfaceAV1(params, rateNum, rateDen, std::move(decoder), alphaOnly);
        break;
    case QOV_CODEC_MJPEG:
        s = new HWAcceleratedVideoSurfaceMJPEG(params, rateNum, rateDen, std::move(decoder), alphaOnly);
        break;
    default:
        return nullptr;
    }
    if (s->m_pParser && s->m_pParser->m_bHasStreamInfo)
        s->m_bConfigured = true;
    else if (extradata && extradataSize)
        s->setExtraData(extradata, int(extradataSize));
    return s;
}

// --- I, P and B pictures -------------------------------------------------------------------

HWAcceleratedVideoSurfaceIPB::HWAcceleratedVideoSurfaceIPB(QOVCodecType codec, const VideoParams& params,
                                                           uint32_t rateNum, uint32_t rateDen,
                                                           std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly)
    : HWAcceleratedVideoSurface(codec, params, rateNum, rateDen, std::move(decoder), alphaOnly)
{
    m_bHasB = params.reorderDepth != 0;
    makePool<HWFrame>();
}

HWAcceleratedVideoSurfaceIPB::~HWAcceleratedVideoSurfaceIPB()
{
    releaseFrame(m_pCurrent);
    releaseFrame(m_pForward);
    releaseFrame(m_pBackward);
    destroy();
}

void HWAcceleratedVideoSurfaceIPB::beginPicture(bool intra, bool reference, int32_t structure, bool secondField,
                                                uint32_t& surface, const Packet& packet)
{
    if ((structure == PIC_STRUCT_TOP_FIELD || structure == PIC_STRUCT_BOTTOM_FIELD) && secondField) {
        // The first field's frame: the current one, or, when the first field was a reference
        // picture of a stream with B pictures, the one it became (end then clears the current).
        HWFrame* frame = m_pCurrent ? m_pCurrent : m_pFirstField;
        if (frame && frame->references) {
            surface = frame->surfaceIndex;
            m_bSecondField = true;
        }
        return;
    }
    m_bSecondField = false;
    m_bReference = reference;
    releaseFrame(m_pCurrent);
    m_pCurrent = takeFreeFrame();
    m_pFirstField = m_pCurrent;
    if (!m_pCurrent)
        return;
    copyPacket(packet, *m_pCurrent);
    m_pCurrent->picStruct = structure == PIC_STRUCT_TOP_FIELD      ? PIC_STRUCT_TOP_BOTTOM
                            : structure == PIC_STRUCT_BOTTOM_FIELD ? PIC_STRUCT_BOTTOM_TOP
                                                                    : structure;
    surface = m_pCurrent->surfaceIndex;
    if (reference && m_pBackward) {
        releaseFrame(m_pForward);
        m_pForward = m_pBackward;
        m_pBackward = nullptr;
    }
    if (intra) {
        m_uForwardIndex = m_uBackwardIndex = kNoSurface;
    } else if (reference) {
        m_uForwardIndex = m_pForward ? m_pForward->surfaceIndex : kNoSurface;
        m_uBackwardIndex = kNoSurface;
    } else {
        m_uForwardIndex = m_pForward ? m_pForward->surfaceIndex : kNoSurface;
        m_uBackwardIndex = m_pBackward ? m_pBackward->surfaceIndex : kNoSurface;
    }
}

HWFrame* HWAcceleratedVideoSurfaceIPB::end()
{
    // The second field of a pair shows nothing of its own: its frame went out with the first.
    if (m_bSecondField)
        return nullptr;
    if (!m_bHasB) {
        if (m_bReference) {
            releaseFrame(m_pForward);
            m_pForward = m_pCurrent ? m_pCurrent->ref() : nullptr;
        }
        return m_pCurrent;
    }
    if (!m_bReference)
        return m_pCurrent; // a B picture is shown at once
    if (!m_pForward) {
        m_pForward = m_pCurrent;
        m_pCurrent = nullptr;
        return nullptr;
    }
    HWFrame* oldForward = m_pForward;
    if (m_pBackward) {
        HWFrame* oldBackward = m_pBackward;
        m_pBackward = m_pCurrent;
        m_pForward = oldBackward;
        m_pCurrent = oldForward;
    } else {
        m_pBackward = m_pCurrent;
        m_pCurrent = oldForward->ref();
    }
    return oldForward;
}

HWFrame* HWAcceleratedVideoSurfaceIPB::flush()
{
    releaseFrame(m_pCurrent);
    if (m_pBackward) {
        m_pCurrent = m_pBackward;
        m_pBackward = nullptr;
        releaseFrame(m_pForward);
    } else if (m_pForward) {
        m_pCurrent = m_pForward;
        m_pForward = nullptr;
    }
    m_bSecondField = false;
    return m_pCurrent;
}

void HWAcceleratedVideoSurfaceIPB::flushAfterSeek()
{
    m_bSecondField = false;
    m_pFirstField = nullptr;
    releaseFrame(m_pCurrent);
    releaseFrame(m_pForward);
    releaseFrame(m_pBackward);
}

HWAcceleratedVideoSurfaceMPEG2::HWAcceleratedVideoSurfaceMPEG2(const VideoParams& params, uint32_t rateNum,
                                                               uint32_t rateDen,
                                                               std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly)
    : HWAcceleratedVideoSurfaceIPB(QOV_CODEC_MPEG2, params, rateNum, rateDen, std::move(decoder), alphaOnly)
{
    m_pParser = std::make_unique<MPEG2BitstreamParser>(true);
}

HWAcceleratedVideoSurfaceMPEG2::~HWAcceleratedVideoSurfaceMPEG2() = default;

bool HWAcceleratedVideoSurfaceMPEG2::begin(const Packet& packet, uint32_t, uint32_t& surface)
{
    const auto& p = static_cast<const MPEG2BitstreamParser&>(*m_pParser);
    const mpeg2_picture_header& pic = p.m_picture;
    const bool intra = pic.picture_coding_type == 1;
    const bool reference = pic.picture_coding_type == 1 || pic.picture_coding_type == 2;
    int32_t structure = 0;
    bool secondField = false;
    if (p.m_sequence.version == 1 || p.m_sequence.progressive_sequence) {
        structure = pic.repeat_first_field ? (pic.top_field_first ? PIC_STRUCT_FRAME_TRIPLING
                                                                   : PIC_STRUCT_FRAME_DOUBLING)
                                           : PIC_STRUCT_FRAME;
    } else if (pic.picture_structure == 3) {
        if (pic.repeat_first_field)
            structure = PIC_STRUCT_TOP_BOTTOM_TOP + (pic.top_field_first ? 0 : 1);
        else if (!pic.progressive_frame)
            structure = PIC_STRUCT_TOP_BOTTOM + (pic.top_field_first ? 0 : 1);
    } else if (int64_t(pic.temporal_reference) != m_iLastTemporalReference) {
        structure = int32_t(pic.picture_structure);
    } else if (m_uLastPictureStructure == 1) {
        structure = PIC_STRUCT_BOTTOM_FIELD;
        secondField = true;
    } else {
        structure = PIC_STRUCT_TOP_FIELD;
        secondField = m_uLastPictureStructure == 2;
    }
    m_iLastTemporalReference = pic.temporal_reference;
    m_uLastPictureStructure = pic.picture_structure;
    beginPicture(intra, reference, structure, secondField, surface, packet);
    return false;
}

bool HWAcceleratedVideoSurfaceMPEG2::decode(const Packet& packet, BitstreamParser& parser, uint32_t surface)
{
    return m_pDecoder->videoDecodeMPEG2(packet, static_cast<const MPEG2BitstreamParser&>(parser), surface,
                                        m_uForwardIndex, m_uBackwardIndex, m_bSecondField);
}

HWAcceleratedVideoSurfaceMPEG4::HWAcceleratedVideoSurfaceMPEG4(const VideoParams& params, uint32_t rateNum,
                                                               uint32_t rateDen,
                                                               std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly)
    : HWAcceleratedVideoSurfaceIPB(QOV_CODEC_MPEG4, params, rateNum, rateDen, std::move(decoder), alphaOnly)
{
    m_pParser = std::make_unique<MPEG4BitstreamParser>(true);
}

HWAcceleratedVideoSurfaceMPEG4::~HWAcceleratedVideoSurfaceMPEG4() = default;

bool HWAcceleratedVideoSurfaceMPEG4::begin(const Packet& packet, uint32_t, uint32_t& surface)
{
    const auto& p = static_cast<const MPEG4BitstreamParser&>(*m_pParser);
    const bool intra = p.vop.vop_coding_type == 0;
    const bool reference = p.vop.vop_coding_type != 2;
    const int32_t structure = p.layer.interlaced ? PIC_STRUCT_TOP_BOTTOM + (p.vop.top_field_first ? 0 : 1) : 0;
    beginPicture(intra, reference, structure, false, surface, packet);
    return false;
}

bool HWAcceleratedVideoSurfaceMPEG4::decode(const Packet& packet, BitstreamParser& parser, uint32_t surface)
{
    return m_pDecoder->videoDecodeMPEG4(packet, static_cast<const MPEG4BitstreamParser&>(parser), surface,
                                        m_uForwardIndex, m_uBackwardIndex);
}

HWAcceleratedVideoSurfaceVC1::HWAcceleratedVideoSurfaceVC1(QOVCodecType codec, const VideoParams& params,
                                                           uint32_t rateNum, uint32_t rateDen,
                                                           const unsigned char* extradata, uint32_t extradataSize,
                                                           std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly)
    : HWAcceleratedVideoSurfaceIPB(codec, params, rateNum, rateDen, std::move(decoder), alphaOnly)
{
    m_pParser = std::make_unique<VC1BitstreamParser>(params, rateNum, rateDen, extradata, extradataSize, true);
}

HWAcceleratedVideoSurfaceVC1::~HWAcceleratedVideoSurfaceVC1() = default;

bool HWAcceleratedVideoSurfaceVC1::begin(const Packet& packet, uint32_t, uint32_t& surface)
{
    const auto& p = static_cast<const VC1BitstreamParser&>(*m_pParser);
    const vc1_picture_layer& pic = p.m_oPicture;
    const vc1_sequence_layer& seq = p.m_oSequence;
    const uint32_t t = pic.picture_type;
    const bool second = p.m_bSecondField;
    const bool intra = second ? (t == 1 || t == 4 || t == 6 || t == 8 || t == 11 || t == 13)
                              : (t == 1 || t == 4 || t == 6 || t == 7 || t == 12 || t == 13);
    const bool reference = t == 1 || t == 2 || (t >= 5 && t <= 9);
    const int32_t pulldown = !seq.PULLDOWN ? 0
                             : pic.RPTFRM == 0 ? 0
                             : pic.RPTFRM == 1 ? PIC_STRUCT_FRAME_DOUBLING
                                               : PIC_STRUCT_FRAME_TRIPLING;
    int32_t structure;
    if (pic.FCM == 3) {
        if (seq.PSF)
            structure = pulldown;
        else
            structure = pic.TFF ? (second ? PIC_STRUCT_BOTTOM_FIELD : PIC_STRUCT_TOP_FIELD)
                                : (second ? PIC_STRUCT_TOP_FIELD : PIC_STRUCT_BOTTOM_FIELD);
    } else if (!seq.INTERLACE || seq.PSF) {
        structure = pulldown;
    } else if (pic.RFF) {
        structure = PIC_STRUCT_TOP_BOTTOM_TOP + (pic.TFF ? 0 : 1);
    } else if (pic.FCM == 2) {
        structure = PIC_STRUCT_TOP_BOTTOM + (pic.TFF ? 0 : 1);
    } else {
        structure = 0;
    }
    beginPicture(intra, reference, structure, second, surface, packet);
    return false;
}

bool HWAcceleratedVideoSurfaceVC1::decode(const Packet& packet, BitstreamParser& parser, uint32_t surface)
{
    return m_pDecoder->videoDecodeVC1(packet, static_cast<const VC1BitstreamParser&>(parser), surface,
                                      m_uForwardIndex, m_uBackwardIndex);
}

// --- H.264 ---------------------------------------------------------------------------------

HWAcceleratedVideoSurfaceH264::HWAcceleratedVideoSurfaceH264(const VideoParams& params, uint32_t rateNum,
                                                             uint32_t rateDen,
                                                             std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly)
    : HWAcceleratedVideoSurface(QOV_CODEC_H264, params, rateNum, rateDen, std::move(decoder), alphaOnly),
      m_uReorderDepth(reorderDepthOf(params)), m_uReferenceFrames(referenceFramesOf(params))
{
    m_pParser = std::make_unique<H264BitstreamParser>(true);
    makePool<HWH264Frame>();
    m_pReorder = std::make_unique<H264ReorderDPB>(m_uReorderDepth, rateNum, rateDen);
    m_pReference = std::make_unique<H264ReferenceDPB>(m_uReferenceFrames);
}

HWAcceleratedVideoSurfaceH264::~HWAcceleratedVideoSurfaceH264()
{
    HWFrame* current = m_pCurrent;
    releaseFrame(current);
    m_pCurrent = nullptr;
    destroy();
    m_pReference.reset();
    m_pReorder.reset();
}

bool HWAcceleratedVideoSurfaceH264::activeParameterSets() const
{
    const auto& p = static_cast<const H264BitstreamParser&>(*m_pParser);
    return p.m_sliceHeader.sps && p.m_sliceHeader.pps;
}

bool HWAcceleratedVideoSurfaceH264::begin(const Packet& packet, uint32_t, uint32_t& surface)
{
    surface = kNoSurface;
    if (!activeParameterSets())
        return false;
    const auto& p = static_cast<const H264BitstreamParser&>(*m_pParser);
    m_pReference->checkGaps(p);
    if (m_pCurrent && p.m_bSecondField) {
        // The second field completes the pair of the first.
        if (m_pCurrent->picStruct == PIC_STRUCT_TOP_FIELD) {
            m_pCurrent->picStruct = PIC_STRUCT_TOP_BOTTOM;
            m_pCurrent->bottomPoc = p.m_bottomFieldOrderCnt;
        } else {
            m_pCurrent->picStruct = PIC_STRUCT_BOTTOM_TOP;
            m_pCurrent->topPoc = p.m_topFieldOrderCnt;
        }
        surface = m_pCurrent->surfaceIndex;
        return false;
    }
    HWFrame* current = m_pCurrent;
    releaseFrame(current);
    m_pCurrent = static_cast<HWH264Frame*>(takeFreeFrame());
    if (!m_pCurrent)
        return false;
    copyPacket(packet, *m_pCurrent);
    m_pCurrent->topPoc = p.m_topFieldOrderCnt;
    m_pCurrent->bottomPoc = p.m_bottomFieldOrderCnt;
    surface = m_pCurrent->surfaceIndex;
    return false;
}

bool HWAcceleratedVideoSurfaceH264::decode(const Packet& packet, BitstreamParser& parser, uint32_t surface)
{
    return m_pDecoder->videoDecodeH264(packet, static_cast<const H264BitstreamParser&>(parser), surface,
                                       *m_pReference);
}

HWFrame* HWAcceleratedVideoSurfaceH264::end()
{
    if (!m_pCurrent)
        return nullptr;
    auto& p = static_cast<H264BitstreamParser&>(*m_pParser);
    const h264_slice_header& h = p.m_sliceHeader;
    const bool secondField = p.m_bSecondField;
    bool reset = false;
    if (h.nal_ref_idc != 0 && !m_pReference->addReferencePicture(p, m_pCurrent)) {
        // A picture the buffer cannot take restarts it, and the picture is a reset point.
        m_pReference->reset();
        p.m_bPrevRefHasMMCO5 = true;
        m_pReference->addReferencePicture(p, m_pCurrent);
        reset = true;
    }
    if (!secondField) {
        m_iPoc = p.poc();
        m_bReset = reset || (h.nal_unit_type == 5 && h.no_output_of_prior_pics_flag);
    } else {
        m_bReset = m_bReset || reset;
    }
    const int32_t structure = m_pCurrent->picStruct;
    if (structure == PIC_STRUCT_TOP_FIELD || structure == PIC_STRUCT_BOTTOM_FIELD)
        return nullptr; // a lone first field waits for its pair
    Frame* out = nullptr;
    m_pReorder->push(m_iPoc, m_bReset, m_pCurrent, out);
    HWFrame* current = m_pCurrent;
    releaseFrame(current);
    m_pCurrent = nullptr;
    if (!out)
        return nullptr;
    out->release(); // the caller takes its own
    return static_cast<HWFrame*>(out);
}

HWFrame* HWAcceleratedVideoSurfaceH264::flush()
{
    if (!activeParameterSets())
        return nullptr;
    HWFrame* current = m_pCurrent;
    releaseFrame(current);
    m_pCurrent = nullptr;
    Frame* out = nullptr;
    if (!m_pReorder->flush(out) || !out)
        return nullptr;
    out->release();
    return static_cast<HWFrame*>(out);
}

void HWAcceleratedVideoSurfaceH264::flushAfterSeek()
{
    HWFrame* current = m_pCurrent;
    releaseFrame(current);
    m_pCurrent = nullptr;
    m_pReference->reset(m_pReference->m_size);
    m_pReorder->reset(m_pReorder->depth());
}

void HWAcceleratedVideoSurfaceH264::updateCrop()
{
    const auto& p = static_cast<const H264BitstreamParser&>(*m_pParser);
    const h264_sequence_parameter_set* sps = p.m_sliceHeader.sps;
    m_uCropLeft = m_uCropTop = 0;
    if (sps && sps->frame_cropping_flag) {
        m_uCropLeft = sps->crop_left;
        m_uCropTop = sps->crop_top;
    }
}

// --- HEVC ----------------------------------------------------------------------------------

HWAcceleratedVideoSurfaceHEVC::HWAcceleratedVideoSurfaceHEVC(const VideoParams& params, uint32_t rateNum,
                                                             uint32_t rateDen,
                                                             std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly,
                                                             bool fullSliceHeaders)
    : HWAcceleratedVideoSurface(QOV_CODEC_HEVC, params, rateNum, rateDen, std::move(decoder), alphaOnly),
      m_uReorderDepth(reorderDepthOf(params)), m_uReferenceFrames(referenceFramesOf(params))
{
    m_pParser = std::make_unique<HEVCBitstreamParser>(true, fullSliceHeaders);
    makePool<HWHEVCFrame>();
    m_pReorder = std::make_unique<H264ReorderDPB>(m_uReorderDepth, rateNum, rateDen);
    m_pReference = std::make_unique<HEVCReferenceDPB>(m_uReferenceFrames);
}

HWAcceleratedVideoSurfaceHEVC::~HWAcceleratedVideoSurfaceHEVC()
{
    HWFrame* current = m_pCurrent;
    releaseFrame(current);
    m_pCurrent = nullptr;
    destroy();
    m_pReference.reset();
    m_pReorder.reset();
}

bool HWAcceleratedVideoSurfaceHEVC::begin(const Packet& packet, uint32_t, uint32_t& surface)
{
    surface = kNoSurface;
    const auto& p = static_cast<const HEVCBitstreamParser&>(*m_pParser);
    HWFrame* current = m_pCurrent;
    releaseFrame(current);
    m_pCurrent = static_cast<HWHEVCFrame*>(takeFreeFrame());
    if (!m_pCurrent)
        return false;
    copyPacket(packet, *m_pCurrent);
    m_pCurrent->poc = p.m_picOrderCntVal;
    surface = m_pCurrent->surfaceIndex;
    return false;
}

bool HWAcceleratedVideoSurfaceHEVC::decode(const Packet& packet, BitstreamParser& parser, uint32_t)
{
    if (!m_pCurrent)
        return false;
    // The picture's reference set, applied once per picture; a full buffer fails the picture.
    if (!m_pReference->decodeRPS(static_cast<const HEVCBitstreamParser&>(parser), m_pCurrent))
        return false;
    return m_pDecoder->videoDecodeHEVC(packet, static_cast<const HEVCBitstreamParser&>(parser), *m_pCurrent,
                                       *m_pReference);
}

HWFrame* HWAcceleratedVideoSurfaceHEVC::end()
{
    if (!m_pCurrent)
        return nullptr;
    const auto& p = static_cast<const HEVCBitstreamParser&>(*m_pParser);
    const hevc_slice_header& h = p.m_sliceHeader;
    const bool reset = h.isIRAP() && p.m_noRaslOutputFlag && (h.nal_unit_type == 21 || h.no_output_of_prior_pics_flag);
    Frame* out = nullptr;
    m_pReorder->push(p.m_picOrderCntVal, reset, m_pCurrent, out);
    HWFrame* current = m_pCurrent;
    releaseFrame(current);
    m_pCurrent = nullptr;
    if (!out)
        return nullptr;
    out->release();
    return static_cast<HWFrame*>(out);
}

HWFrame* HWAcceleratedVideoSurfaceHEVC::flush()
{
    HWFrame* current = m_pCurrent;
    releaseFrame(current);
    m_pCurrent = nullptr;
    Frame* out = nullptr;
    if (!m_pReorder->flush(out) || !out)
        return nullptr;
    out->release();
    return static_cast<HWFrame*>(out);
}

void HWAcceleratedVideoSurfaceHEVC::flushAfterSeek()
{
    HWFrame* current = m_pCurrent;
    releaseFrame(current);
    m_pCurrent = nullptr;
    m_pReference->reset(m_pReference->m_size);
    m_pReorder->reset(m_pReorder->depth());
}

void HWAcceleratedVideoSurfaceHEVC::updateCrop()
{
    const auto& p = static_cast<const HEVCBitstreamParser&>(*m_pParser);
    const hevc_sequence_parameter_set* sps = p.m_sliceHeader.sps;
    m_uCropLeft = m_uCropTop = 0;
    if (!sps)
        return;
    const uint32_t fx = sps->chroma_format_idc == 1 || sps->chroma_format_idc == 2 ? 2 : 1;
    const uint32_t fy = sps->chroma_format_idc == 1 ? 2 : 1;
    if (sps->conformance_window_flag) {
        m_uCropLeft = sps->conf_win_left_offset * fx;
        m_uCropTop = sps->conf_win_top_offset * fy;
    }
    if (sps->vui_parameters_present_flag && sps->vui.default_display_window_flag) {
        m_uCropLeft += sps->vui.def_disp_win_left_offset * fx;
        m_uCropTop += sps->vui.def_disp_win_top_offset * fy;
    }
}

// --- MJPEG ---------------------------------------------------------------------------------

HWAcceleratedVideoSurfaceMJPEG::HWAcceleratedVideoSurfaceMJPEG(const VideoParams& params, uint32_t rateNum,
                                                               uint32_t rateDen,
                                                               std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly)
    : HWAcceleratedVideoSurface(QOV_CODEC_MJPEG, params, rateNum, rateDen, std::move(decoder), alphaOnly)
{
    m_pParser = std::make_unique<MJPEGBitstreamParser>(0, 0, ticks(0), ClockValue(ticks(1)), true);
    makePool<HWFrame>();
}

HWAcceleratedVideoSurfaceMJPEG::~HWAcceleratedVideoSurfaceMJPEG()
{
    releaseFrame(m_pCurrent);
    destroy();
}

bool HWAcceleratedVideoSurfaceMJPEG::begin(const Packet& packet, uint32_t, uint32_t& surface)
{
    releaseFrame(m_pCurrent);
    m_pCurrent = takeFreeFrame();
    if (!m_pCurrent)
        return false;
    copyPacket(packet, *m_pCurrent);
    m_pCurrent->picStruct = PIC_STRUCT_FRAME;
    surface = m_pCurrent->surfaceIndex;
    return false;
}

bool HWAcceleratedVideoSurfaceMJPEG::decode(const Packet& packet, BitstreamParser& parser, uint32_t surface)
{
    return m_pDecoder->videoDecodeMJPEG(packet, static_cast<const MJPEGBitstreamParser&>(parser), surface);
}

HWFrame* HWAcceleratedVideoSurfaceMJPEG::end()
{
    return m_pCurrent;
}

HWFrame* HWAcceleratedVideoSurfaceMJPEG::flush()
{
    releaseFrame(m_pCurrent);
    return nullptr;
}

void HWAcceleratedVideoSurfaceMJPEG::flushAfterSeek()
{
    releaseFrame(m_pCurrent);
}

// --- AV1 -----------------------------------------------------------------------------------

HWAcceleratedVideoSurfaceAV1::HWAcceleratedVideoSurfaceAV1(const VideoParams& params, uint32_t rateNum,
                                                           uint32_t rateDen, std::unique_ptr<HWVideoDecoder> decoder,
                                                           bool alphaOnly)
    : HWAcceleratedVideoSurface(QOV_CODEC_AV1, params, rateNum, rateDen, std::move(decoder), alphaOnly)
{
    m_pParser = std::make_unique<AV1BitstreamParser>(true);
    makePool<HWFrame>();
}

HWAcceleratedVideoSurfaceAV1::~HWAcceleratedVideoSurfaceAV1()
{
    flushAfterSeek();
    releaseFrame(m_pShown);
    releaseFrame(m_pShown2);
    destroy();
}

void HWAcceleratedVideoSurfaceAV1::releaseSlots()
{
    for (HWFrame*& f : m_aSlots)
        releaseFrame(f);
    for (HWFrame*& f : m_aSlots2)
        releaseFrame(f);
}

bool HWAcceleratedVideoSurfaceAV1::begin(const Packet& packet, uint32_t index, uint32_t& surface)
{
    const auto& p = static_cast<const AV1BitstreamParser&>(*m_pParser);
    const bool separate = m_pDecoder->separateOutput();
    m_uHeaderIndex = index;
    releaseFrame(m_pCurrent);
    releaseFrame(m_pCurrent2);
    if (index == 0) {
        releaseFrame(m_pShown);
        releaseFrame(m_pShown2);
    }
    m_pHeader = nullptr;
    if (index >= p.m_frameHeaders.size())
        return false;
    // The hardware parser keeps full headers.
    const auto& h = static_cast<const av1::frame_header&>(*p.m_frameHeaders[index]);
    m_pHeader = &h;
    if (h.show_existing_frame) {
        releaseFrame(m_pShown);
        HWFrame* slot = m_aSlots[h.frame_to_show_map_idx & 7];
        m_pShown = slot ? slot->ref() : nullptr;
        if (m_pShown)
            copyPacket(packet, *m_pShown);
        if (separate) {
            releaseFrame(m_pShown2);
            HWFrame* slot2 = m_aSlots2[h.frame_to_show_map_idx & 7];
            m_pShown2 = slot2 ? slot2->ref() : nullptr;
        }
        surface = 0;
    } else {
        if (h.frame_type == 0 && h.show_frame)
            releaseSlots();
        m_pCurrent = takeFreeFrame();
        if (!m_pCurrent) {
            surface = kNoSurface;
            return false;
        }
        if (separate) {
            m_pCurrent2 = h.film_grain.apply_grain ? takeFreeFrame() : m_pCurrent->ref();
            if (!m_pCurrent2) {
                surface = kNoSurface;
                return false;
            }
        }
        if (h.show_frame) {
            releaseFrame(m_pShown);
            m_pShown = m_pCurrent->ref();
            copyPacket(packet, *m_pShown);
            if (separate) {
                releaseFrame(m_pShown2);
                m_pShown2 = m_pCurrent2->ref();
            }
        }
        surface = m_pCurrent->surfaceIndex;
    }
    return index + 1 < p.m_frameHeaders.size();
}

bool HWAcceleratedVideoSurfaceAV1::decode(const Packet& packet, BitstreamParser& parser, uint32_t)
{
    if (!m_pHeader)
        return false;
    if (m_pHeader->show_existing_frame || m_pHeader->tiles.empty())
        return true;
    const auto& p = static_cast<const AV1BitstreamParser&>(parser);
    if (m_pDecoder->separateOutput())
        return m_pDecoder->videoDecodeAV1(packet, p, *m_pHeader, *m_pCurrent, m_aSlots2, *m_pCurrent2);
    return m_pDecoder->videoDecodeAV1(packet, p, *m_pHeader, *m_pCurrent, m_aSlots, *m_pCurrent);
}

HWFrame* HWAcceleratedVideoSurfaceAV1::end()
{
    if (!m_pHeader)
        return nullptr;
    const auto& p = static_cast<const AV1BitstreamParser&>(*m_pParser);
    const bool separate = m_pDecoder->separateOutput();
    const bool existing = m_pHeader->show_existing_frame;
    for (unsigned i = 0; i < 8; ++i) {
        if (!(m_pHeader->refresh_frame_flags & (1u << i)))
            continue;
        HWFrame* into = existing ? m_pShown : m_pCurrent;
        releaseFrame(m_aSlots[i]);
        m_aSlots[i] = into ? into->ref() : nullptr;
        if (separate) {
            HWFrame* into2 = existing ? m_pShown2 : m_pCurrent2;
            releaseFrame(m_aSlots2[i]);
            m_aSlots2[i] = into2 ? into2->ref() : nullptr;
        }
    }
    if (!existing) {
        releaseFrame(m_pCurrent);
        releaseFrame(m_pCurrent2);
    }
    m_pHeader = nullptr;
    if (m_uHeaderIndex + 1 < p.m_frameHeaders.size())
        return nullptr;
    HWFrame* shown = m_pShown;
    m_pShown = nullptr;
    if (shown)
        shown->release();
    return shown;
}

HWFrame* HWAcceleratedVideoSurfaceAV1::flush()
{
    return nullptr;
}

void HWAcceleratedVideoSurfaceAV1::flushAfterSeek()
{
    releaseFrame(m_pCurrent);
    releaseFrame(m_pCurrent2);
    releaseSlots();
}

} // namespace svg
