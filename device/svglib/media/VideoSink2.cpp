/*
 * Runs the packets of one video stream through two sides of the same decoder queue: sendModel asks
 * the timing models which frame a packet yields, and send hands the data to the surfaces that
 * decode and paint. The back of the queue is the current decoder and those before it are being
 * drained; addDecoder appends a new one when a packet's description no longer fits. send leaves
 * the surface to paint in m_pLast for finishFrame. That pointer owns nothing, so reset, takeShown
 * and clearAllCache clear it when its surface goes. init comes first, because surfaces are made
 * from the device it stores.
 */
#include "device/svglib/media/VideoSink2.h"

#include "device/svglib/media/CodecModel.h"
#include "device/svglib/media/Frame.h"
#include "device/svglib/media/Gcd.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/paint/AsyncVideoSurface.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/SoftVideoSurface.h"
#include "device/svglib/paint/VideoSurface.h"

namespace svg {

namespace {

constexpr long kSecond = 1000000000;

// Yields the picture rate as a fraction, or 0/0 when there is neither a complete rate nor a
// positive frame duration. A duration counts as nanoseconds and is inverted: 40000000 gives
// 1000000000/40000000, which the gcd of 40000000 reduces to 25/1.
void rateOf(const StreamInfo& info, unsigned& num, unsigned& den)
{
    if (info.rateNum != 0 && info.rateDen != 0) {
        num = info.rateNum;
        den = info.rateDen;
        return;
    }
    long n = kSecond;
    long d = static_cast<long>(info.frameDuration.count());
    if (d <= 0) {
        num = den = 0;
        return;
    }
    const long g = gcd<long>(n, d);
    if (g >= 2) {
        n /= g;
        d /= g;
    }
    num = static_cast<unsigned>(n);
    // The numerator is at most 1000000000 and fits; a larger denominator is capped, since wrapping
    // would turn a very slow rate into a fast one.
    den = d > 0xFFFFFFFFL ? 0xFFFFFFFFu : static_cast<unsigned>(d);
}

} // namespace

VideoSink2::Decoder::Decoder(std::shared_ptr<StreamInfo> i, std::unique_ptr<VideoSurface> s)
    : info(std::move(i)), surface(std::move(s))
{
    // Without a surface the model stays null, which sendModel and getPipeDepth test for. A
    // negative extra depth counts as 0, because the cast to unsigned would make it huge.
    if (surface && info)
        model = MMSource2::CodecModel::factory(*info, static_cast<unsigned>(std::max(0, surface->getAdditionalPipeDepth())));
}

VideoSink2::Decoder::Decoder(Decoder&&) noexcept = default;
VideoSink2::Decoder& VideoSink2::Decoder::operator=(Decoder&&) noexcept = default;

VideoSink2::Decoder::~Decoder()
{
    model.reset();
    surface.reset();
    info.reset();
}

VideoSink2::VideoSink2() = default;

VideoSink2::~VideoSink2()
{
    reset();
}

std::unique_ptr<VideoSurface> VideoSink2::makeSurface(const StreamInfo& info, unsigned fpsNum, unsigned fpsDen) const
{
    const auto* video = dynamic_cast<const VideoStreamInfo*>(&info);
    if (!video || !m_pDevice)
        return nullptr;
    const unsigned char* extra = info.extraData.empty() ? nullptr : info.extraData.data();
    // Without a hardware decoder, a device that paints on the player thread would decode there
    // too: a moving video gets a decoding thread of its own instead, so that a stream too heavy
    // to decode in time drops pictures rather than holding every other zone.
    const bool threaded = !m_pDevice->getVideoSurfaceFactory() && AsyncVideoSurface::suits(info.codec);
    std::unique_ptr<VideoSurface> surface(m_pDevice->createVideoSurface(
        static_cast<int>(info.codec), static_cast<const VideoParams&>(*video), fpsNum, fpsDen, extra,
        static_cast<unsigned>(info.extraData.size()), m_strName, threaded ? AsyncVideoSurface::kBuffers : 1, m_bMask,
        false));
    if (threaded) {
        if (auto* soft = dynamic_cast<SoftVideoSurface*>(surface.get())) {
            // `soft` is the same object under its derived type, so ownership is given up here
            // before the wrapper takes it; otherwise it would be deleted twice. A surface of
            // another type is returned unwrapped.
            surface.release();
            return std::make_unique<AsyncVideoSurface>(std::unique_ptr<SoftVideoSurface>(soft), fpsNum, fpsDen);
        }
    }
    return surface;
}

bool VideoSink2::init(const std::shared_ptr<StreamInfo>& info, PaintCtx* ctx, const std::string& name, bool mask)
{
    reset();
    // Device, name and mask are stored before addDecoder runs because makeSurface reads them; a
    // null context leads to a decoder without a surface.
    m_pDevice = ctx ? ctx->getDevice() : nullptr;
    m_strName = name;
    m_bMask = mask;
    return addDecoder(info);
}

bool VideoSink2::addDecoder(const std::shared_ptr<StreamInfo>& info)
{
    if (!info || info->type != STREAM_TYPE_VIDEO)
        return false;
    unsigned num = 0, den = 0;
    rateOf(*info, num, den);
    std::unique_ptr<VideoSurface> surface = makeSurface(*info, num, den);
    const bool made = surface != nullptr;
    // Queued even without a surface: its description is then what sendModel compares the next
    // packets with, so a failed description is not tried again for each packet that repeats it.
    m_qDecoders.emplace_back(info, std::move(surface));
    return made;
}

const Frame* VideoSink2::sendModel(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending)
{
    if (packet->info && (m_qDecoders.empty() || !m_qDecoders.back().info ||
                         !m_qDecoders.back().info->isCompatible(*packet->info)))
        addDecoder(packet->info);
    if (m_qDecoders.empty())
        return nullptr;
    const bool push = packet->picStruct == PIC_STRUCT_PUSH;
    const Frame* draining = nullptr;
    const bool hadOlder = m_qDecoders.size() > 1;
    while (m_qDecoders.size() > 1) {
        Decoder& oldest = m_qDecoders.front();
        const Frame* f = nullptr;
        // An older decoder gets the push itself or, for another packet, a flush in its place, as
        // the packet's data belongs to the newest one. Without a model there is nothing to drain
        // and it is dropped at once.
        if (oldest.model) {
            if (push) {
                f = oldest.model->send(packet, false, stop, pushPending);
            } else {
                FlushPacket flush(packet->streamIndex);
                f = oldest.model->send(&flush, false, stop, pushPending);
            }
        }
        if (f) {
            if (push)
                return f;
            // The oldest decoder still has a frame, so the ones behind it wait their turn.
            draining = f;
            break;
        }
        m_qDecoders.pop_front();
    }
    // A push meant for decoders that have all drained now goes nowhere.
    if (hadOlder && m_qDecoders.size() == 1 && push && !draining) {
        stop = false;
        pushPending = false;
        return nullptr;
    }
    Decoder& newest = m_qDecoders.back();
    if (!newest.model)
        return draining;
    // The newest model answers into locals: if it has no frame while an older decoder is still
    // draining, the caller must keep the flags that belong to the older one's frame.
    bool s = false, p = false;
    const Frame* frame = newest.model->send(packet, discontinuity, s, p);
    if (frame) {
        // Once the newest decoder delivers a frame it takes over, and older decoders go even if
        // they had frames left.
        if (draining) {
            while (m_qDecoders.size() > 1)
                m_qDecoders.pop_front();
        }
        stop = s;
        pushPending = p;
        return frame;
    }
    if (draining)
        return draining;
    stop = s;
    pushPending = p;
    return nullptr;
}

void VideoSink2::send(const Packet* packet, ticks pts, int32_t flags, int32_t)
{
    m_pLast = nullptr;
    // Flush and push packets carry no picture of their own, so they do not set the time that
    // firstPictureDue waits for.
    if (m_tFirstPicture == ticks::min() && pts != ticks::min() && packet->picStruct != PIC_STRUCT_FLUSH &&
        packet->picStruct != PIC_STRUCT_PUSH)
        m_tFirstPicture = pts;
    if (m_qDecoders.empty())
        return;
    if (m_qDecoders.size() > 1) {
        VideoSurface* old = m_qDecoders.front().surface.get();
        // While an older decoder drains, its surface stays the one to paint, although the current
        // surface may take data below in the same call.
        m_pLast = old;
        if (old) {
            // A push goes to the draining surface alone, matching sendModel, which returns the
            // older model's frame without passing the push on.
            if (packet->picStruct == PIC_STRUCT_PUSH) {
                old->setData(packet, flags, 0);
                old->swapBuffers();
                return;
            }
            FlushPacket flush(packet->streamIndex);
            old->setData(&flush, 0, 0);
            old->swapBuffers();
        } else if (packet->picStruct == PIC_STRUCT_PUSH) {
            return;
        }
    }
    if (VideoSurface* current = m_qDecoders.back().surface.get()) {
        current->setData(packet, flags, 0);
        current->swapBuffers();
        if (!m_pLast)
            m_pLast = current;
    }
}

uint32_t VideoSink2::getPipeDepth() const
{
    if (m_qDecoders.empty() || !m_qDecoders.back().model)
        return 0;
    return static_cast<uint32_t>(std::max(0, m_qDecoders.back().model->getPipeDepth()));
}

VideoSurface* VideoSink2::finishFrame() const
{
    if (m_pLast)
        return m_pLast;
    return m_qDecoders.empty() ? nullptr : m_qDecoders.front().surface.get();
}

void VideoSink2::reset()
{
    // Destroys the surfaces, so m_pLast must be cleared with them; the first-picture state starts
    // over for the next stream.
    m_qDecoders.clear();
    m_pLast = nullptr;
    m_tFirstPicture = ticks::min();
    m_bFirstPictureDue = false;
}

std::unique_ptr<VideoSurface> VideoSink2::takeShown()
{
    VideoSurface* shown = finishFrame();
    if (!shown || !shown->hasPicture())
        return nullptr;
    for (Decoder& d : m_qDecoders)
        if (d.surface.get() == shown) {
            // The caller owns the surface from here on, so the sink must not keep pointing at it.
            // The decoder itself stays queued with its description.
            if (m_pLast == shown)
                m_pLast = nullptr;
            // The timing model goes with its surface: a decoder keeps either both or neither.
            d.model.reset();
            return std::move(d.surface);
        }
    return nullptr;
}

void VideoSink2::restartModels()
{
    for (Decoder& d : m_qDecoders)
        if (d.surface && d.info)
            d.model = MMSource2::CodecModel::factory(
                *d.info, static_cast<unsigned>(std::max(0, d.surface->getAdditionalPipeDepth())));
}

bool VideoSink2::firstPictureDue(ticks frameTime)
{
    // The answer latches: with a first picture at 2 s, a frame time of 1.9 s gives false, 2 s
    // gives true, and it then stays true until reset even if the frame time goes back.
    if (!m_bFirstPictureDue && (m_tFirstPicture == ticks::min() || frameTime >= m_tFirstPicture))
        m_bFirstPictureDue = true;
    return m_bFirstPictureDue;
}

void VideoSink2::clearAllCache(PaintCtx* ctx)
{
    PaintDevice* device = ctx ? ctx->getDevice() : nullptr;
    for (size_t i = 0; i < m_qDecoders.size();) {
        Decoder& d = m_qDecoders[i];
        // True from the surface means it can stay in use; a decoder without a surface is passed
        // over too.
        if (!d.surface || d.surface->clearAllCache(ctx)) {
            ++i;
            continue;
        }
        if (m_pLast == d.surface.get())
            m_pLast = nullptr;
        // makeSurface reads m_pDevice, so the new device stands there for the call; the member
        // changes for good after the loop.
        PaintDevice* saved = m_pDevice;
        m_pDevice = device;
        d.model.reset();
        d.surface = makeSurface(*d.info, d.info->rateNum, d.info->rateDen);
        m_pDevice = saved;
        if (d.surface) {
            d.model = MMSource2::CodecModel::factory(
                *d.info, static_cast<unsigned>(std::max(0, d.surface->getAdditionalPipeDepth())));
            ++i;
        } else if (i + 1 < m_qDecoders.size()) {
            // The next decoder moves into slot i, so the index stays put. The last decoder is kept
            // even without a surface, because sendModel compares new descriptions with it.
            m_qDecoders.erase(m_qDecoders.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    m_pDevice = device;
}

} // namespace svg
