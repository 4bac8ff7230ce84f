/*
 * Models the timing of a decoder without decoding: packets go in, and frames come out in display
 * order, with missing times filled in and as late as the given depth makes them. factory picks a
 * model by codec; its send copies a packet's timing into a frame, corrects it in processFrame and,
 * in models with a pipe, delays it in a DelayPipe. While pushPending is set, the model expects
 * PIC_STRUCT_PUSH packets for the repeats; at the end it expects PIC_STRUCT_FLUSH packets until
 * stop is true. Returned frames live in the model and are overwritten by later calls.
 */
#include "device/svglib/media/CodecModel.h"

#include "device/svglib/bitstream/H264ReorderDPB.h"
#include "device/svglib/media/Gcd.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/MediaLoggers.h"

#include <algorithm>

namespace svg {

namespace {

constexpr int64_t kNs = 1000000000LL;

bool isField(int32_t s)
{
    return s == PIC_STRUCT_TOP_FIELD || s == PIC_STRUCT_BOTTOM_FIELD;
}

} // namespace

// ---- CodecModel ---------------------------------------------------------------------------

MMSource2::CodecModel::CodecModel(const StreamInfo& info)
    : m_iStreamType(info.type), m_bInterlaced(false), m_iRate(info.rateNum), m_iFrameTicks(info.rateDen)
{
    if (info.type == STREAM_TYPE_VIDEO)
        if (const auto* v = dynamic_cast<const VideoStreamInfo*>(&info))
            m_bInterlaced = v->interlaced != 0;
    if (m_iRate == 0 || m_iFrameTicks == 0) {
        // Unknown rate: frame ticks count nanoseconds.
        m_iRate = kNs;
        // Without a rate, 40000000 frame ticks reduce to rate 25 and 1 tick, since both are
        // divided by 40000000; period then works with small numbers.
        if (long g = gcd<long>(kNs, m_iFrameTicks); g > 1) {
            m_iRate /= g;
            m_iFrameTicks /= g;
        }
    }
}

MMSource2::CodecModel::~CodecModel() = default;

// Goes into a DelayPipe behind the last real frame, so that the stop is reported when the marker
// comes out and not when the input ends.
Frame MMSource2::CodecModel::endMarker()
{
    Frame f;
    f.picStruct = PIC_STRUCT_FLUSH;
    return f;
}

void MMSource2::CodecModel::copyInto(Frame& frame, const Packet& packet)
{
    frame.picStruct = packet.picStruct;
    frame.pts = packet.pts;
    frame.duration = packet.duration;
    frame.ppm = packet.ppm;
    frame.captions = packet.captions;
    frame.lightLevel = packet.lightLevel;
}

void MMSource2::CodecModel::copyInto(Frame& frame, const Frame& from)
{
    frame.picStruct = from.picStruct;
    frame.pts = from.pts;
    frame.duration = from.duration;
    frame.ppm = from.ppm;
    frame.captions = from.captions;
    frame.lightLevel = from.lightLevel;
}

ticks MMSource2::CodecModel::period(int64_t count, int64_t rate, int32_t ppm) const
{
    // Without a positive rate the period is zero, so predicted times stand still.
    return rate > 0 ? num_ticks_ppm(count, rate, -ppm) : ticks(0);
}

void MMSource2::CodecModel::report(bool missing)
{
    // Missing and non-increasing times share this count, and neither eof nor seeked resets it, so
    // both kinds fall silent together after the warning.
    if (m_iReportCount >= kMaxReports)
        return;
    ++m_iReportCount;
    const bool audio = m_iStreamType == STREAM_TYPE_AUDIO;
    if (m_iReportCount == kMaxReports)
        QOVLOG_WARN(mediaLogger(), "Too many %s%s PTS%s, reporting suppressed", missing ? "missing " : "",
                    audio ? "audio" : "video", missing ? "" : " not increasing");
}

// Notes how many repeats the frame still owes and fits its time into the sequence. ticks::min()
// means no time, both in the frame and in m_tNextPts, the time expected of the next frame.
Frame& MMSource2::CodecModel::processFrame(Frame& frame, bool& stop, bool& pushPending)
{
    stop = false;
    const int32_t s = frame.picStruct;
    if (m_bInterlaced) {
        if (isField(s)) {
            m_iPendingRepeats = 0;
            pushPending = false;
        } else {
            // One less than the fields shown, because this call already gives the first: 5 and 6
            // last three fields, 7 four, 8 six and the others two, in step with k below.
            m_iPendingRepeats = (s == 5 || s == 6) ? 2 : s == 7 ? 3 : s == 8 ? 5 : 1;
            pushPending = true;
            m_tRepeatPeriod = period(m_iFrameTicks, 2 * m_iRate, frame.ppm);
            // Each output of an interlaced frame (its first field, then each push) is shown for
            // one field period: the source's ahead and late tests count in those.
            if (m_tRepeatPeriod.count() > 0)
                frame.duration = m_tRepeatPeriod;
        }
    } else if (s == PIC_STRUCT_FRAME_DOUBLING || s == PIC_STRUCT_FRAME_TRIPLING) {
        m_iPendingRepeats = s == PIC_STRUCT_FRAME_DOUBLING ? 1 : 2;
        pushPending = true;
        m_tRepeatPeriod = period(m_iFrameTicks, m_iRate, frame.ppm);
    } else {
        m_iPendingRepeats = 0;
        pushPending = false;
    }
    if (m_iStreamType != STREAM_TYPE_VIDEO && m_iStreamType != STREAM_TYPE_AUDIO)
        return frame;
    const char* kind = m_iStreamType == STREAM_TYPE_AUDIO ? "audio" : "video";
    if (frame.pts == ticks::min()) {
        // With nothing to predict from, the frame goes out without a time, as do those after it
        // until one brings its own.
        if (m_tNextPts == ticks::min()) {
            if (m_iReportCount < kMaxReports)
                QOVLOG_DEBUG(mediaLogger(), "Missing %s PTS", kind);
            report(true);
            return frame;
        }
        frame.pts = m_tNextPts;
    } else if (m_tNextPts != ticks::min() && frame.pts + ticks(kPtsTolerance) < m_tNextPts) {
        if (m_iReportCount < kMaxReports)
            QOVLOG_DEBUG(mediaLogger(), "%s PTS not increasing: %+.3fms", kind,
                         static_cast<double>((frame.pts - m_tNextPts).count()) / 1e6);
        report(false);
        // Only a step back beyond kPtsTolerance is replaced. A smaller one, or a jump forward, is
        // kept, and the prediction continues from there.
        frame.pts = m_tNextPts;
    }
    // The frame lasts k periods at rate r. At rate 25 with 1 tick, an ordinary interlaced frame is
    // 2 fields at 50, or 40 ms: first output at pts, its push 20 ms later, the next frame expected
    // at 40 ms.
    int64_t k = 1, r = m_iRate;
    if (m_iStreamType == STREAM_TYPE_VIDEO) {
        if (!m_bInterlaced) {
            k = s == 7 ? 2 : s == 8 ? 3 : 1;
        } else {
            r = 2 * m_iRate;
            k = isField(s) ? 1 : (s == 5 || s == 6) ? 3 : s == 7 ? 4 : s == 8 ? 6 : 2;
        }
    }
    m_tNextPts = frame.pts + period(k * m_iFrameTicks, r, frame.ppm);
    return frame;
}

// Changes the last output in place, so each push adds to the time of the one before. The captions
// are dropped so that a repeat does not deliver them again.
Frame& MMSource2::CodecModel::pushFrame(Frame& frame, bool& stop, bool& pushPending)
{
    --m_iPendingRepeats;
    stop = false;
    pushPending = m_iPendingRepeats > 0;
    if (frame.pts != ticks::min())
        frame.pts += m_tRepeatPeriod;
    frame.captions.reset();
    return frame;
}

void MMSource2::CodecModel::eof(bool& stop, bool& pushPending)
{
    stop = true;
    pushPending = false;
    m_iPendingRepeats = 0;
    m_tNextPts = ticks::min();
}

void MMSource2::CodecModel::seeked()
{
    // Without a prediction, the first time after the seek is accepted even if it lies earlier.
    m_tNextPts = ticks::min();
}

std::unique_ptr<MMSource2::CodecModel> MMSource2::CodecModel::factory(const StreamInfo& info, unsigned int depth)
{
    if (info.type != STREAM_TYPE_VIDEO) {
        if (depth > 0)
            return std::make_unique<DelayPipeCodec>(info, depth);
        if (info.codec == QOV_CODEC_PCM)
            return std::make_unique<PCMAudioCodec>(info);
        return std::make_unique<BasicCodec>(info);
    }
    VideoStreamInfo plain;
    const auto* v = dynamic_cast<const VideoStreamInfo*>(&info);
    // The frame codecs take a VideoStreamInfo, so a plain description is merged into a default one
    // and its codec set by hand.
    if (!v) {
        static_cast<StreamInfo&>(plain).merge(info);
        plain.codec = info.codec;
        v = &plain;
    }
    switch (info.codec) {
    case QOV_CODEC_MPEG2:
    case QOV_CODEC_MPEG4:
    case QOV_CODEC_WMV3:
    case QOV_CODEC_VC1: return std::make_unique<IPBFrameCodec>(*v, depth);
    case QOV_CODEC_H264:
    case QOV_CODEC_HEVC: return std::make_unique<POCFrameCodec>(*v, depth);
    case QOV_CODEC_AV1: return std::make_unique<ARFFrameCodec>(*v, depth);
    default: {
        // Reordering is modelled as mere delay here: depth 2 and reorder depth 1 give a pipe of 3.
        // A negative reorder depth counts as 0.
        const unsigned reorder = v->reorderDepth > 0 ? static_cast<unsigned>(v->reorderDepth) : 0;
        if (reorder > 0 || depth > 0)
            return std::make_unique<DelayPipeCodec>(info, depth + reorder);
        return std::make_unique<BasicCodec>(info);
    }
    }
}

// ---- BasicCodec, PCMAudioCodec --------------------------------------------------------------

MMSource2::BasicCodec::BasicCodec(const StreamInfo& info) : CodecModel(info) {}

const Frame* MMSource2::BasicCodec::send(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending)
{
    stop = false;
    if (discontinuity)
        m_tNextPts = ticks::min();
    const int32_t s = packet->picStruct;
    // A flush first gives out the repeats still owed, one per call; only a flush with none left
    // ends the stream.
    if (s == PIC_STRUCT_PUSH || (s == PIC_STRUCT_FLUSH && m_iPendingRepeats > 0))
        return &pushFrame(m_oCurrent, stop, pushPending);
    if (s == PIC_STRUCT_FLUSH) {
        eof(stop, pushPending);
        return nullptr;
    }
    copyInto(m_oCurrent, *packet);
    return &processFrame(m_oCurrent, stop, pushPending);
}

namespace {

// Reads without a bounds check, so the caller must have made sure that both bytes exist.
uint16_t le16(const std::vector<uint8_t>& v, size_t at)
{
    return static_cast<uint16_t>(v[at] | v[at + 1] << 8);
}

uint32_t le32(const std::vector<uint8_t>& v, size_t at)
{
    return static_cast<uint32_t>(le16(v, at)) | static_cast<uint32_t>(le16(v, at + 2)) << 16;
}

} // namespace

MMSource2::PCMAudioCodec::PCMAudioCodec(const StreamInfo& info) : BasicCodec(info)
{
    const std::vector<uint8_t>& x = info.extraData;
    // 18 bytes reach to the end of extraSize, the last field read; with a shorter header the
    // fields keep their initial values.
    if (info.codec != QOV_CODEC_PCM || x.size() < 18)
        return;
    formatTag = le16(x, 0);
    channels = le16(x, 2);
    samplesPerSec = le32(x, 4);
    avgBytesPerSec = le32(x, 8);
    blockAlign = le16(x, 12);
    bitsPerSample = le16(x, 14);
    extraSize = le16(x, 16);
}

const Frame* MMSource2::PCMAudioCodec::send(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending)
{
    const Frame* f = BasicCodec::send(packet, discontinuity, stop, pushPending);
    const uint32_t divisor = static_cast<uint32_t>(blockAlign) * samplesPerSec;
    if (f && blockAlign != 0 && divisor != 0 && f->pts != ticks::min()) {
        // The packet's size replaces the rate-based prediction. At 48000 Hz and blockAlign 4, 7680
        // bytes last 7680 / 192000 s, or 40 ms; a ppm of 100 stretches that to 40.004 ms, one ppm
        // being 1000 ns in a second.
        const __int128 span = (static_cast<__int128>(kNs) + 1000 * static_cast<__int128>(f->ppm)) * packet->size;
        m_tNextPts = f->pts + ticks(static_cast<int64_t>(span / divisor));
    }
    return f;
}

// ---- DelayPipe, DelayPipeCodec -----------------------------------------------------------

MMSource2::DelayPipe::DelayPipe(unsigned int depth) : m_nDepth(depth), m_aRing(static_cast<size_t>(depth) + 1) {}

// Returns the frame pushed depth calls earlier: with depth 2, A and B give null and C gives A.
// Depth 0 hands each frame straight back. A reset forgets what is held. The result points into the
// ring and is overwritten by the next push.
const Frame* MMSource2::DelayPipe::push(const Frame* frame, bool reset, bool& stop)
{
    const unsigned n = m_nDepth;
    if (reset) {
        m_nRead = 0;
        m_aRing[0] = *frame;
        m_nWrite = 1;
    } else {
        m_aRing[m_nWrite] = *frame;
        ++m_nWrite;
    }
    // Counts the frames held, the new one included. Equal indices mean a full ring, as it cannot
    // be empty right after a write.
    unsigned fill;
    if (m_nWrite == n + 1) {
        m_nWrite = 0;
        fill = n + 1 - m_nRead;
    } else {
        fill = m_nWrite > m_nRead ? m_nWrite - m_nRead : m_nWrite + n + 1 - m_nRead;
    }
    if (fill <= n) {
        stop = false;
        return nullptr;
    }
    const Frame& out = m_aRing[m_nRead];
    m_nRead = m_nRead + 1 > n ? 0 : m_nRead + 1;
    // The stop surfaces only when the marker is read, so a filled pipe of depth 2 needs three
    // markers: two bring out the held frames, the third the stop.
    if (out.picStruct == PIC_STRUCT_FLUSH) {
        stop = true;
        return nullptr;
    }
    stop = false;
    return &out;
}

MMSource2::DelayPipeCodec::DelayPipeCodec(const StreamInfo& info, unsigned int depth)
    : BasicCodec(info), m_oPipe(depth)
{
}

MMSource2::DelayPipeCodec::DelayPipeCodec(const BasicCodec& basic, unsigned int depth)
    : BasicCodec(basic), m_oPipe(depth)
{
}

const Frame* MMSource2::DelayPipeCodec::send(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending)
{
    bool ended = false;
    const Frame* f = BasicCodec::send(packet, discontinuity, ended, pushPending);
    // The base model's end is not passed on at once; each further flush pushes another marker
    // until the pipe has drained.
    if (ended) {
        const Frame end = endMarker();
        return m_oPipe.push(&end, discontinuity, stop);
    }
    stop = false;
    return f ? m_oPipe.push(f, discontinuity, stop) : nullptr;
}

// ---- FrameCodec -----------------------------------------------------------------------------

MMSource2::FrameCodec::FrameCodec(const VideoStreamInfo& info, unsigned int depth)
    : CodecModel(info), m_iReorderDepth(info.reorderDepth), m_oPipe(depth), m_oCurrent(endMarker())
{
}

// The held field belongs to the subclass's slots, which are gone by now.
MMSource2::FrameCodec::~FrameCodec() = default;

int32_t MMSource2::FrameCodec::getPipeDepth() const
{
    // Counted in outputs, of which an interlaced frame has two: reorder depth 2 and pipe depth 1
    // give 5 when interlaced, 3 otherwise.
    return (m_bInterlaced ? 2 : 1) * m_iReorderDepth + static_cast<int32_t>(m_oPipe.depth());
}

void MMSource2::FrameCodec::dropHeld()
{
    if (m_pHeldField)
        m_pHeldField->release();
    m_pHeldField = nullptr;
    m_iHeldPoc = kPocNone;
    m_bHeldDiscontinuity = false;
}

// Joins a second field to the first one held and returns that frame, which keeps the first field's
// time and captions. Otherwise it drops the held field and returns null, leaving heldDiscontinuity
// untouched.
Frame* MMSource2::FrameCodec::getPair(const Packet* packet, bool discontinuity, int* poc, bool* heldDiscontinuity)
{
    if (!m_pHeldField || discontinuity || !packet->secondField) {
        dropHeld();
        if (poc)
            *poc = packet->poc;
        return nullptr;
    }
    // The pair is ordered by the lower count of its two fields.
    if (poc)
        *poc = std::min(packet->poc, m_iHeldPoc);
    Frame* f = m_pHeldField;
    f->picStruct = f->picStruct == PIC_STRUCT_TOP_FIELD ? PIC_STRUCT_TOP_BOTTOM : PIC_STRUCT_BOTTOM_TOP;
    // The second field has no discontinuity of its own here, so the one noted at the first field
    // must be handed on, or the reordering would miss it.
    if (heldDiscontinuity)
        *heldDiscontinuity = m_bHeldDiscontinuity;
    dropHeld();
    return f;
}

void MMSource2::FrameCodec::setPair(const Packet* packet, bool discontinuity, Frame* frame)
{
    dropHeld();
    // Only a first field is held; decode returns nothing for a second field that found no partner.
    if (frame && isField(packet->picStruct) && !packet->secondField) {
        m_pHeldField = frame->ref();
        m_bHeldDiscontinuity = discontinuity;
        m_iHeldPoc = packet->poc;
    }
}

// Gives at most one output per call: a repeat of the current frame, a frame from decode or flush,
// or an end marker for the pipe. Subclasses only decide which frame comes next; times, repeats and
// delay are handled here.
const Frame* MMSource2::FrameCodec::send(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending)
{
    stop = false;
    const int32_t s = packet->picStruct;
    const Frame end = endMarker();
    if (discontinuity) {
        m_oCurrent = end;
        m_tNextPts = ticks::min();
    }
    // Once flush has run dry, further flushes only push markers through the pipe. A real packet
    // ends the draining.
    if (m_bDraining) {
        if (s == PIC_STRUCT_FLUSH || s == PIC_STRUCT_PUSH)
            return m_oPipe.push(&end, discontinuity, stop);
        m_bDraining = false;
    }
    Frame* f = nullptr;
    bool output = false;
    if (s == PIC_STRUCT_PUSH || (s == PIC_STRUCT_FLUSH && m_iPendingRepeats > 0)) {
        m_bDraining = false;
        pushFrame(m_oCurrent, stop, pushPending);
        // The marker in m_oCurrent means that nothing has been output since the start or the last
        // discontinuity, so there is nothing to repeat.
        if (m_oCurrent.picStruct == PIC_STRUCT_FLUSH) {
            if (s == PIC_STRUCT_FLUSH)
                pushPending = false;
            return nullptr;
        }
        output = true;
    } else if (s == PIC_STRUCT_FLUSH) {
        f = flush();
        if (!f)
            m_bDraining = true;
    } else {
        f = decode(packet, discontinuity);
    }
    if (!output) {
        if (!f) {
            // A whole frame that yields no output still owes one push, which repeats the current
            // frame if there is one; a lone field adds none.
            if (m_bInterlaced) {
                if (!isField(s))
                    ++m_iPendingRepeats;
                pushPending = m_iPendingRepeats > 0;
                if (pushPending)
                    m_tRepeatPeriod = period(m_iFrameTicks, 2 * m_iRate, packet->ppm);
            }
            if (s == PIC_STRUCT_FLUSH)
                pushPending = false;
            if (m_bDraining)
                return m_oPipe.push(&end, discontinuity, stop);
            return nullptr;
        }
        // Works on a copy, since repeats change its time and captions while the subclass may reuse
        // the slot.
        copyInto(m_oCurrent, *f);
        processFrame(m_oCurrent, stop, pushPending);
        if (m_bInterlaced) {
            // A field packet takes one off the count from processFrame: an ordinary frame
            // completed by its second field is left with 1 - 1 = 0 pushes.
            if (isField(s))
                --m_iPendingRepeats;
            pushPending = m_iPendingRepeats > 0;
            if (pushPending)
                m_tRepeatPeriod = period(m_iFrameTicks, 2 * m_iRate, packet->ppm);
        }
    }
    // While flushing, the repeats are fetched by further flushes, not by pushes.
    if (s == PIC_STRUCT_FLUSH)
        pushPending = false;
    return m_oPipe.push(&m_oCurrent, discontinuity, stop);
}

// ---- IPBFrameCodec --------------------------------------------------------------------------

MMSource2::IPBFrameCodec::IPBFrameCodec(const VideoStreamInfo& info, unsigned int depth) : FrameCodec(info, depth) {}

// Puts B frames out at once and holds each anchor until the next one arrives: I0 P3 B1 B2 P6 gives
// nothing, I0, B1, B2, P3. m_iAnchor is the slot the next anchor is written to, so the other slot
// holds the latest complete one.
Frame* MMSource2::IPBFrameCodec::decode(const Packet* packet, bool discontinuity)
{
    if (discontinuity) {
        m_bEmpty = true;
        m_iAnchor = 0;
    }
    int poc = kPocNone;
    Frame* pair = getPair(packet, discontinuity, &poc, &discontinuity);
    const bool b = packet->frameType == FRAME_TYPE_B;
    Frame& slot = b ? m_oB : m_aAnchors[m_iAnchor];
    Frame* f = pair;
    if (!f) {
        copyInto(slot, *packet);
        f = &slot;
    }
    if (isField(f->picStruct)) {
        setPair(packet, discontinuity, f);
        return nullptr;
    }
    // Returns before m_iAnchor moves, so a skipped anchor's slot is simply written again.
    if (poc == kPocSkip)
        return nullptr;
    Frame* out = nullptr;
    // B frames that arrive before any anchor produce no output.
    if (!m_bEmpty)
        out = b ? &m_oB : &m_aAnchors[m_iAnchor ^ 1];
    if (!b) {
        m_iAnchor ^= 1;
        m_bEmpty = false;
    }
    return out;
}

Frame* MMSource2::IPBFrameCodec::flush()
{
    if (m_bEmpty)
        return nullptr;
    const int noted = m_iAnchor;
    m_bEmpty = true;
    m_iAnchor = 0;
    // The anchor written last is the only frame still held; the next flush finds the model empty.
    return &m_aAnchors[noted ^ 1];
}

// ---- POCFrameCodec --------------------------------------------------------------------------

Frame* MMSource2::POCFrameCodec::POCFrame::ref()
{
    ++count;
    return this;
}

void MMSource2::POCFrameCodec::POCFrame::release()
{
    if (count > 0)
        --count;
}

// The cast turns a negative depth such as -1 into 255, which is then limited to 15.
MMSource2::POCFrameCodec::POCFrameCodec(const VideoStreamInfo& info, unsigned int depth)
    : FrameCodec(info, depth),
      m_pDPB(std::make_unique<H264ReorderDPB>(
          static_cast<uint8_t>(info.reorderDepth) <= 15 ? static_cast<uint8_t>(info.reorderDepth) : 15u, info.rateNum,
          info.rateDen))
{
}

MMSource2::POCFrameCodec::~POCFrameCodec()
{
    // The DPB was given pointers into the slots, so it goes before they do.
    m_pDPB.reset();
}

// Stores the picture in a slot with count 0 and lets the DPB choose which frame is due by picture
// order. A slot stays taken while its count is above 0.
Frame* MMSource2::POCFrameCodec::decode(const Packet* packet, bool discontinuity)
{
    int poc = kPocNone;
    Frame* f = getPair(packet, discontinuity, &poc, &discontinuity);
    if (f) {
        if (isField(f->picStruct)) {
            setPair(packet, discontinuity, f);
            return nullptr;
        }
    } else {
        POCFrame* slot = nullptr;
        for (POCFrame& s : m_aSlots)
            if (s.count == 0) {
                slot = &s;
                break;
            }
        // With every slot taken, the packet is dropped and yields no frame.
        if (!slot)
            return nullptr;
        copyInto(*slot, *packet);
        poc = packet->poc;
        f = slot;
        if (isField(f->picStruct)) {
            setPair(packet, discontinuity, f);
            return nullptr;
        }
    }
    Frame* out = nullptr;
    if (!m_pDPB->push(poc, discontinuity, f, out))
        return nullptr;
    // The slot may become free here although it is still returned; send copies it before another
    // decode can reuse it.
    if (out)
        out->release();
    return out;
}

// Gives one remaining frame per call; null makes send start draining.
Frame* MMSource2::POCFrameCodec::flush()
{
    Frame* out = nullptr;
    const bool r = m_pDPB->flush(out);
    if (out)
        out->release();
    return r ? out : nullptr;
}

// ---- ARFFrameCodec --------------------------------------------------------------------------

MMSource2::ARFFrameCodec::ARFFrameCodec(const VideoStreamInfo& info, unsigned int depth) : FrameCodec(info, depth) {}

// Packets pass in the order they come, without pairing or reordering, so one slot is enough.
Frame* MMSource2::ARFFrameCodec::decode(const Packet* packet, bool)
{
    copyInto(m_oSlot, *packet);
    return &m_oSlot;
}

Frame* MMSource2::ARFFrameCodec::flush()
{
    // Nothing is ever held back, so the first flush without repeats owed starts draining.
    return nullptr;
}

} // namespace svg
