/*
 * Stands in for a hardware decoder by noting each call's arguments in public vectors, which a
 * caller inspects afterwards. Each decode method first passes a refused codec to the base class,
 * then asks accept whether the call succeeds, and appends a Decode only if it does. Surfaces are
 * stored as index numbers and not as frame pointers, so a record stays readable when the frame is
 * reused or gone. Refusals and forced failures touch decoding alone: output and surface requests
 * are noted regardless.
 */
#include "device/svglib/media/testing/RecordingHWVideoDecoder.h"

#include "device/svglib/bitstream/H264ReferenceDPB.h"
#include "device/svglib/bitstream/HEVCReferenceDPB.h"
#include "device/svglib/media/Packet.h"

namespace svg::testing {

namespace {

// A null frame, or one that is not an HWFrame, gives kNoSurface, because dynamic_cast yields null
// for both.
uint32_t indexOf(const Frame* f)
{
    const auto* h = dynamic_cast<const HWFrame*>(f);
    return h ? h->surfaceIndex : HWVideoDecoder::kNoSurface;
}

} // namespace

RecordingHWVideoDecoder::RecordingHWVideoDecoder(uint32_t surfaces, uint32_t pastFrames, uint32_t futureFrames,
                                                 bool separateOutput)
    : HWVideoDecoder(surfaces, pastFrames, futureFrames), m_uFree(surfaces)
{
    // Set in the body because the flag is a base class member, which an initializer list here
    // cannot name.
    m_bSeparateOutput = separateOutput;
}

bool RecordingHWVideoDecoder::accept(QOVCodecType codec)
{
    if (m_refused.count(codec))
        return false;
    // Each accepted codec's call uses up one forced failure: after failNext(2) two calls return
    // false and leave no record, and the third is recorded.
    if (m_uFail) {
        --m_uFail;
        return false;
    }
    return true;
}

bool RecordingHWVideoDecoder::videoDecodeMPEG2(const Packet& packet, const MPEG2BitstreamParser& parser,
                                               uint32_t target, uint32_t forward, uint32_t backward, bool secondField)
{
    // Tested before accept, so a refused codec's call takes nothing from the forced failure count.
    if (m_refused.count(QOV_CODEC_MPEG2))
        return HWVideoDecoder::videoDecodeMPEG2(packet, parser, target, forward, backward, secondField);
    if (!accept(QOV_CODEC_MPEG2))
        return false;
    // The values are matched to Decode's members by position, with {} as the empty reference list.
    // Reordering members of like type there would shift values without a compile error.
    decodes.push_back({QOV_CODEC_MPEG2, target, forward, backward, secondField, {}, packet.pts, packet.picStruct});
    return true;
}

bool RecordingHWVideoDecoder::videoDecodeMPEG4(const Packet& packet, const MPEG4BitstreamParser& parser,
                                               uint32_t target, uint32_t forward, uint32_t backward)
{
    if (m_refused.count(QOV_CODEC_MPEG4))
        return HWVideoDecoder::videoDecodeMPEG4(packet, parser, target, forward, backward);
    if (!accept(QOV_CODEC_MPEG4))
        return false;
    decodes.push_back({QOV_CODEC_MPEG4, target, forward, backward, false, {}, packet.pts, packet.picStruct});
    return true;
}

bool RecordingHWVideoDecoder::videoDecodeVC1(const Packet& packet, const VC1BitstreamParser& parser, uint32_t target,
                                             uint32_t forward, uint32_t backward)
{
    if (m_refused.count(QOV_CODEC_VC1))
        return HWVideoDecoder::videoDecodeVC1(packet, parser, target, forward, backward);
    if (!accept(QOV_CODEC_VC1))
        return false;
    decodes.push_back({QOV_CODEC_VC1, target, forward, backward, false, {}, packet.pts, packet.picStruct});
    return true;
}

bool RecordingHWVideoDecoder::videoDecodeH264(const Packet& packet, const H264BitstreamParser& parser,
                                              uint32_t target, const H264ReferenceDPB& references)
{
    if (m_refused.count(QOV_CODEC_H264))
        return HWVideoDecoder::videoDecodeH264(packet, parser, target, references);
    if (!accept(QOV_CODEC_H264))
        return false;
    Decode d{QOV_CODEC_H264, target, kNoSurface, kNoSurface, false, {}, packet.pts, packet.picStruct};
    // Empty slots are skipped, so a position in the list is not a slot number: slots holding
    // surface 3, nothing and surface 5 give {3, 5}.
    for (unsigned i = 0; i < references.m_size && i < bitstream_limits::kMaxDpbFrames; ++i)
        if (references.m_slots[i].frame)
            d.references.push_back(indexOf(references.m_slots[i].frame));
    decodes.push_back(std::move(d));
    return true;
}

bool RecordingHWVideoDecoder::videoDecodeHEVC(const Packet& packet, const HEVCBitstreamParser& parser,
                                              HWFrame& current, HEVCReferenceDPB& references)
{
    if (m_refused.count(QOV_CODEC_HEVC))
        return HWVideoDecoder::videoDecodeHEVC(packet, parser, current, references);
    if (!accept(QOV_CODEC_HEVC))
        return false;
    Decode d{QOV_CODEC_HEVC, current.surfaceIndex, kNoSurface, kNoSurface, false, {}, packet.pts, packet.picStruct};
    // The current picture can sit in the buffer too. It is left out by pointer comparison, so the
    // list holds only the other pictures.
    for (const auto& slot : references.m_slots)
        if (slot.frame && slot.frame != &current)
            d.references.push_back(indexOf(slot.frame));
    decodes.push_back(std::move(d));
    return true;
}

bool RecordingHWVideoDecoder::videoDecodeMJPEG(const Packet& packet, const MJPEGBitstreamParser& parser,
                                               uint32_t target)
{
    if (m_refused.count(QOV_CODEC_MJPEG))
        return HWVideoDecoder::videoDecodeMJPEG(packet, parser, target);
    if (!accept(QOV_CODEC_MJPEG))
        return false;
    decodes.push_back({QOV_CODEC_MJPEG, target, kNoSurface, kNoSurface, false, {}, packet.pts, packet.picStruct});
    return true;
}

bool RecordingHWVideoDecoder::videoDecodeAV1(const Packet& packet, const AV1BitstreamParser& parser,
                                             const av1::frame_header& header, HWFrame& current,
                                             HWFrame* const (&slots)[8], HWFrame& output)
{
    if (m_refused.count(QOV_CODEC_AV1))
        return HWVideoDecoder::videoDecodeAV1(packet, parser, header, current, slots, output);
    if (!accept(QOV_CODEC_AV1))
        return false;
    // AV1 has no forward surface here, so that member carries the output frame's surface, which
    // lets a test tell it from the decode target.
    Decode d{QOV_CODEC_AV1, current.surfaceIndex, output.surfaceIndex, kNoSurface, false, {}, packet.pts,
             packet.picStruct};
    // Unlike the H.264 and HEVC lists, this one keeps empty slots as kNoSurface: it has eight
    // entries and entry i is slot i.
    for (HWFrame* s : slots)
        d.references.push_back(s ? s->surfaceIndex : kNoSurface);
    decodes.push_back(std::move(d));
    return true;
}

bool RecordingHWVideoDecoder::videoProcessOut(bool, uint32_t, uint32_t, uint64_t outputCount, int32_t picStruct,
                                              bool secondField, uint32_t cropLeft, uint32_t cropTop, uint32_t width,
                                              uint32_t height, uint32_t, uint32_t, int32_t flags, uint64_t tag,
                                              const HWFrame& current, const std::vector<HWFrame*>& past,
                                              const std::vector<HWFrame*>& future)
{
    // The unnamed parameters are not recorded. The pts comes from the current frame, not from an
    // argument.
    Process p{current.surfaceIndex, secondField, picStruct, outputCount, cropLeft, cropTop, width, height, flags, tag,
              current.pts, {}, {}};
    // Both windows must hold non-null pointers, as they are dereferenced unchecked. Their order is
    // kept.
    for (const HWFrame* f : past)
        p.past.push_back(f->surfaceIndex);
    for (const HWFrame* f : future)
        p.future.push_back(f->surfaceIndex);
    outputs.push_back(std::move(p));
    return true;
}

Surface::Ptr RecordingHWVideoDecoder::getSurface(Backend, uint64_t tag)
{
    // The request is noted by its tag alone, and the caller gets a null surface.
    surfaceTags.push_back(tag);
    return nullptr;
}

} // namespace svg::testing
