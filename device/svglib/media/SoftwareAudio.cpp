/*
 * Mixes the decoded audio of several voices into output blocks and keeps them in step with the
 * wall clock. A voice decodes into its pending list; mixIn() moves that into the voice's queue,
 * and playOutImpl() lets getRawOut() resample and sum the queues, passes the result to the capture
 * and writes it to the device, adding silence or skipping samples when the device is too far off.
 * The queues are guarded by m_voicesLock, which is not recursive. A deleted voice leaves a null
 * block in its queue as an end marker, so its sound can fade out before the queue is erased.
 */
#include "device/svglib/media/SoftwareAudio.h"

#include "device/svglib/kernels/AudioMix.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/FFMPEGAudioDecoder.h"
#include "device/svglib/media/PCMAudioDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

namespace svg {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kReuseWindow = 1000000;     // a next output time this close to the frame is kept
constexpr int64_t kOnTimeWindow = 60000000;   // the device may be this early or late
constexpr int64_t kEndedSlack = 1000000;      // a block ended this long before the output is dropped
// Queued audio that ends at 500 ms is cut by a new block at 470 ms (470 + 20 < 500) but not by one
// at 485 ms, so a small overlap of timestamps does not restart the queue.
constexpr int64_t kSupersede = 20000000;      // a block this far before the queued audio's end restarts it

using i128 = __int128;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

SoftwareAudioContext::SoftwareAudioContext(uint64_t channelMask, qovlog::LoggerPtr logger)
    : m_pLogger(std::move(logger))
{
    AudioFormat f;
    f.sampleRate = 48000;
    f.channelsMask = channelMask == 0 ? 3 : channelMask;
    f.channels = AudioFormat::getNumChannels(f.channelsMask);
    setMixFormat(f);
}

SoftwareAudioContext::~SoftwareAudioContext() = default;

std::unique_ptr<AudioVoice> SoftwareAudioContext::finishVoice(std::unique_ptr<AudioVoice> voice, bool ok)
{
    if (!ok)
        voice.reset();
    return voice;
}

std::unique_ptr<AudioVoice> SoftwareAudioContext::createAudioVoice(const AudioStreamInfo& info, Container* container)
{
    // The lock covers just the id: init() cuts the voice's queue and finishVoice() may destroy the
    // voice, and both lock the same mutex again.
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(m_voicesLock);
        id = ++m_uVoiceIds;
    }
    auto voice = std::make_unique<SoftwareAudioVoice>(this, mixFormat().channelsMask, id);
    const bool ok = voice->init(info, container);
    return finishVoice(std::move(voice), ok);
}

std::unique_ptr<AudioVoice> SoftwareAudioContext::createAudioPlanar(const AudioFormat& format)
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(m_voicesLock);
        id = ++m_uVoiceIds;
    }
    auto voice = std::make_unique<SoftwareAudioVoice>(this, mixFormat().channelsMask, id);
    const bool ok = voice->initPlanar(format);
    return finishVoice(std::move(voice), ok);
}

void SoftwareAudioContext::mixIn(float gain, SoundAlign, AudioVoice& voice)
{
    auto* own = dynamic_cast<SoftwareAudioVoice*>(&voice);
    if (!own)
        return;
    // Held blocks go in front of newly decoded ones, so they must be back in the pending list
    // before it is queued below.
    if (gain > 0)
        own->resumeHeld();
    auto& pending = own->pending();
    bool first = false;
    if (voice.levelFrom != kNoAudioTime) {
        std::lock_guard<std::mutex> lock(m_voicesLock);
        if (auto it = m_mapVoices.find(voice.voiceId); it != m_mapVoices.end())
            regainLocked(it->second, voice.levelFrom, std::max(gain, 0.0f));
    }
    if (gain > 0) {
        std::lock_guard<std::mutex> lock(m_voicesLock);
        first = !pending.empty() && m_setHeard.count(voice.voiceId) == 0;
        Queue& q = m_mapVoices[voice.voiceId];
        for (auto& b : pending) {
            if (!b)
                continue;
            // A time line that starts again (a seek, a jump, a repeat) replaces what was queued
            // from there on: audio decoded ahead must not be heard in place of the new one.
            if (b->timestamp != kNoAudioTime && !q.empty() && q.back() && q.back()->timestamp != kNoAudioTime &&
                b->timestamp.count() + kSupersede < (q.back()->timestamp + q.back()->duration()).count())
                cutLocked(q, b->timestamp);
            b->gain = gain;
            q.push_back(std::move(b));
        }
    }
    // Drops the moved-from pointers and, with a gain of 0 or less, the decoded blocks themselves,
    // which are then not queued at all.
    pending.clear();
    if (first)
        voiceQueued();
}

void SoftwareAudioContext::regainLocked(Queue& queue, ticks from, float gain)
{
    // Queued in time order: from the newest back to the first that starts before `from`.
    for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
        if (!*it)
            continue;
        if ((*it)->timestamp == kNoAudioTime || (*it)->timestamp < from)
            break;
        (*it)->gain = gain;
    }
}

// Needs m_voicesLock held. A block that starts before `from` and runs past it stays whole; untimed
// blocks and the end marker stay too.
void SoftwareAudioContext::cutLocked(Queue& queue, ticks from)
{
    for (auto it = queue.begin(); it != queue.end();) {
        if (*it && (*it)->timestamp != kNoAudioTime && (*it)->timestamp >= from)
            it = queue.erase(it);
        else
            ++it;
    }
}

// Selects the same blocks as cutLocked() but appends them to `out` in queue order, so that the
// voice can queue them again later.
void SoftwareAudioContext::takeBack(uint64_t voiceId, ticks from, std::vector<RawAudioBufferPtr>& out)
{
    if (from == kNoAudioTime)
        return;
    std::lock_guard<std::mutex> lock(m_voicesLock);
    auto q = m_mapVoices.find(voiceId);
    if (q == m_mapVoices.end())
        return;
    for (auto it = q->second.begin(); it != q->second.end();) {
        if (*it && (*it)->timestamp != kNoAudioTime && (*it)->timestamp >= from) {
            out.push_back(std::move(*it));
            it = q->second.erase(it);
        } else {
            ++it;
        }
    }
}

void SoftwareAudioContext::cutVoice(uint64_t voiceId, ticks from)
{
    if (from == kNoAudioTime)
        return;
    std::lock_guard<std::mutex> lock(m_voicesLock);
    auto it = m_mapVoices.find(voiceId);
    if (it != m_mapVoices.end())
        cutLocked(it->second, from);
}

void SoftwareAudioContext::onVoiceDeleted(uint64_t voiceId, ticks end)
{
    std::lock_guard<std::mutex> lock(m_voicesLock);
    // operator[] makes a queue even for a voice that queued nothing, so the marker has a place.
    // getRawOut() erases the entry once the marker is at the front; without an end time, what is
    // queued before it still plays.
    Queue& q = m_mapVoices[voiceId];
    if (end != kNoAudioTime)
        cutLocked(q, end);
    q.push_back(nullptr);
}

bool SoftwareAudioContext::recoverDevice()
{
    QOVLOG_WARN(m_pLogger, "Audio context recovery attempted");
    closeDevice();
    return openDevice();
}

void SoftwareAudioContext::pushCapture(const AudioFormat& format, const RawAudioBuffer* block, uint32_t n, ticks start,
                                       ticks end)
{
    // The silent branch of playOutImpl() already holds this lock when it calls here, so the mutex
    // has to be recursive.
    std::lock_guard<std::recursive_mutex> lock(m_captureLock);
    if (!m_pCapture)
        return;
    const float* planes[kMaxAudioPlanes] = {};
    if (block) {
        for (uint32_t j = 0; j < format.channels && j < kMaxAudioPlanes; ++j)
            planes[j] = block->planes[j];
        m_pCapture->push(format, planes, n, start, end);
        return;
    }
    if (n == 0)
        return;
    // One run of zeros stands in for the planes of a silent block. It grows when a longer block
    // comes and stays zero because push() gets it as const.
    if (m_vZeros.size() < n)
        m_vZeros.assign(n, 0.0f);
    for (uint32_t j = 0; j < format.channels && j < kMaxAudioPlanes; ++j)
        planes[j] = m_vZeros.data();
    m_pCapture->push(format, planes, n, start, end);
}

void SoftwareAudioContext::playOut(ticks frameTime, ticks frameDuration)
{
    playOutImpl(frameTime, frameDuration, false, kOnTimeWindow, kOnTimeWindow);
}

void SoftwareAudioContext::playOutFed(ticks start, ticks ahead, ticks window, ticks quiet)
{
    playOutImpl(start, ahead, true, window.count(), quiet.count());
}

void SoftwareAudioContext::playOutImpl(ticks frameTime, ticks frameDuration, bool fed, int64_t window,
                                       int64_t quiet)
{
    const int64_t start = frameTime.count();
    const double ppmValue = m_oDPLL.ppm;
    const auto p = static_cast<int32_t>(std::lround(ppmValue));
    m_iOutputCorrection = p;
    int64_t t = m_tNextOutputTime.count();
    // Output normally goes on exactly where the last block ended, so that rounding leaves no gap
    // or overlap: with a frame at 100 ms, a next time of 100.4 ms is kept, while 103 ms is
    // replaced by 100 ms.
    if (m_tNextOutputTime == kNoAudioTime || t < start - kReuseWindow || t > start + kReuseWindow)
        t = start;
    const int64_t end = start + frameDuration.count();
    const AudioFormat format = mixFormat();
    const int64_t R = format.sampleRate;

    {
        std::unique_lock<std::mutex> voices(m_voicesLock);
        if (m_mapVoices.empty() && !fed) {
            // With no voice left, a failed device is forgotten, so the next sound tries to open it
            // again.
            if (m_bDeviceFailed) {
                m_bDeviceFailed = false;
                m_bDeviceOpened = false;
            }
            // Lock order: m_voicesLock is still held here, so code holding the capture lock must
            // not go on to take m_voicesLock.
            std::lock_guard<std::recursive_mutex> capture(m_captureLock);
            if (!m_pCapture || t >= end)
                return;
            const auto n = static_cast<uint32_t>((i128(end - t) * R + kNsPerSecond / 2) / kNsPerSecond);
            if (n > 0) {
                m_tNextOutputTime = ticks(t + static_cast<int64_t>(i128(n) * kNsPerSecond / R));
                pushCapture(format, nullptr, n, ticks(t), m_tNextOutputTime);
            }
            return;
        }
    }

    if (!m_bDeviceOpened) {
        // Set whether or not opening succeeds; otherwise a missing device would be opened again at
        // each output.
        m_bDeviceOpened = true;
        const bool ok = openDevice();
        m_bPrerollPending = true;
        m_bDeviceFailed = !ok;
    }

    uint32_t n = 0;
    RawAudioBufferPtr block;
    bool sounding = false;
    const int64_t unit = (int64_t(1000000) - p) * 1000; // one output sample is unit / R ns
    if (t < end) {
        // Rounds to the nearest sample. At 48000 Hz with p = 100 a sample lasts 20831.25 ns, so a
        // frame of 16666667 ns gives 800 samples and the next output time is t + 16665000 ns; the
        // remainder carries over to the next frame.
        n = static_cast<uint32_t>((i128(end - t) * R + ((int64_t(1000000) - p) / 2) * 1000) / unit);
        m_tNextOutputTime = ticks(t + static_cast<int64_t>(i128(kNsPerSecond - int64_t(p) * 1000) * n / R));
        block = getRawOut(format, ticks(t), n, p);
        sounding = block != nullptr;
        if (!block && fed && n > 0)
            block = FFMPEGAudioBuffer::silence(ticks(t), format, n, p);
        // Must come before the write, which gives the block away. The capture thus gets the block
        // even when the device fails.
        pushCapture(format, block.get(), n, ticks(t), m_tNextOutputTime);
    } else {
        m_tNextOutputTime = ticks(t);
        // Nothing to render, but a call with 0 samples still erases queues whose end marker is at
        // the front.
        getRawOut(format, ticks(t), 0, p);
    }

    // The queues and the next output time have already moved on, so time keeps running while there
    // is no device.
    if (m_bDeviceFailed) {
        closeDevice();
        return;
    }

    // Nothing of a sound is heard of a correction in a silent block.
    const int64_t w = fed && !sounding ? quiet : window;
    bool recovered = false;
    for (;;) {
        bool failed = false;
        const ticks d = getRealTimeDelay();
        if (d.count() >= 0) {
            // The wall-clock time at which the next sample written would be heard; ideally it
            // equals t.
            int64_t playTime = nowNs() + d.count();
            uint32_t skip = 0;
            bool hold = false; // off, not yet for long enough: written as it is
            if (fed && !m_bPrerollPending) {
                const int64_t settle = sounding ? kSettle : kQuietSettle;
                const int64_t off = playTime - t;
                if (off >= -w && off <= w) {
                    m_iOffSince = INT64_MIN;
                } else if (m_iOffSince == INT64_MIN || (off > 0) != (m_iOffLeast > 0)) {
                    // A new run of errors starts when the device leaves the window or changes from
                    // early to late. Until the run has lasted for the settle time, blocks are
                    // written unchanged and the DPLL is not fed.
                    m_iOffSince = t;
                    m_iOffLeast = off;
                    hold = true;
                } else {
                    if (std::llabs(off) < std::llabs(m_iOffLeast))
                        m_iOffLeast = off;
                    hold = t - m_iOffSince < settle;
                    if (!hold) {
                        // Corrects by the smallest error of the run, the part that was there
                        // throughout: with a window of 60 ms, errors of 80, 65 and 90 ms are
                        // corrected by 65 ms, not by a peak of jitter.
                        playTime = t + m_iOffLeast;
                        m_iOffSince = INT64_MIN;
                    }
                }
            }
            const bool early = !hold && playTime < t - w;
            if (m_bPrerollPending || early) {
                // The device would play too soon, so silence fills the distance: 70 ms early at
                // 48000 Hz is 3360 samples. After opening this applies whatever the window; if the
                // device is already late, s is not positive and the block goes out whole.
                const int64_t s = static_cast<int64_t>(i128(t - playTime) * R / kNsPerSecond);
                if (s > 0) {
                    if (m_bPrerollPending)
                        QOVLOG_DEBUG(m_pLogger, "PREROLL %d samples after just opened", static_cast<int>(s));
                    else
                        QOVLOG_DEBUG(m_pLogger, "PREROLL %d samples after gap of %+ldms", static_cast<int>(s),
                                     static_cast<long>((t - playTime) / 1000000));
                    const auto count = static_cast<uint32_t>(std::min<int64_t>(s, int64_t(1) << 30));
                    failed = !write(FFMPEGAudioBuffer::silence(kNoAudioTime, format, count, 0), 0);
                }
                if (!failed) {
                    m_bPrerollPending = false;
                    // The jump removed the error the loop had been measuring, so its old state no
                    // longer applies.
                    m_oDPLL.reset();
                }
            } else if (hold || playTime <= t + w) {
                if (!hold)
                    m_oDPLL.feedBack(ticks(playTime), ticks(t), m_pLogger);
            } else {
                // Late beyond the window: the start of the block is left out, 3360 samples for 70
                // ms at 48000 Hz. The cast is clamped because the delay may be of any size.
                skip = static_cast<uint32_t>(
                    std::min<i128>(i128(playTime - t) * R / kNsPerSecond, i128(UINT32_MAX)));
                m_oDPLL.reset();
                // Late by the whole block: the next one starts where the device plays. Left to
                // come closer a block at a time, the stream stopped anywhere up to `w` off,
                // and the next bit of jitter skipped again in the middle of a sound.
                if (fed && skip >= n)
                    m_tNextOutputTime = ticks(playTime);
            }
            if (!failed) {
                if (write(std::move(block), skip))
                    return;
                // The failed write was handed the block, so it is rendered again for the same t.
                // This works because sample() steps past used blocks without erasing them; the
                // capture is not given the block twice.
                block = getRawOut(format, ticks(t), n, p);
                if (!block && fed && n > 0)
                    block = FFMPEGAudioBuffer::silence(ticks(t), format, n, p);
            }
        }
        // Reached when the delay is negative or a write failed. One successful recovery earns one
        // more attempt; a second failure closes the device.
        const bool ok = recoverDevice();
        m_bPrerollPending = true;
        m_bDeviceFailed = !ok;
        if (!recovered && ok) {
            recovered = true;
            continue;
        }
        m_bDeviceFailed = true;
        closeDevice();
        return;
    }
}

RawAudioBufferPtr SoftwareAudioContext::getRawOut(const AudioFormat& format, ticks t, uint32_t n, int32_t p)
{
    std::vector<RawAudioBufferPtr> parts;
    {
        std::lock_guard<std::mutex> lock(m_voicesLock);
        for (auto it = m_mapVoices.begin(); it != m_mapVoices.end();) {
            // Must run before sample() at t, which may erase the blocks that ended earlier and
            // that the late start still needs.
            if (n > 0 && m_setHeard.insert(it->first).second)
                lateStart(format, it->second, t, p);
            if (RawAudioBufferPtr part = sample(format, it->second, t, n, p))
                parts.push_back(std::move(part));
            if (!it->second.empty() && !it->second.front()) {
                m_setHeard.erase(it->first);
                it = m_mapVoices.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (parts.empty())
        return nullptr;
    // A single voice needs no summing buffer; its gain was already applied by sample().
    if (parts.size() == 1)
        return std::move(parts.front());
    RawAudioBufferPtr sum = std::make_unique<FFMPEGAudioBuffer>(t, 1.0f, format, n, p);
    if (sum->nbSamples != n)
        return nullptr;
    std::vector<const float* const*> in;
    in.reserve(parts.size());
    for (auto& part : parts)
        in.push_back(part->planes);
    mix_add(sum->planes, in.data(), static_cast<uint32_t>(in.size()), format.channels, n);
    return sum;
}

void SoftwareAudioContext::lateStart(const AudioFormat& format, Queue& queue, ticks t, int32_t p)
{
    if (m_tRewriteFrom == kNoAudioTime || queue.empty() || !queue.front() || queue.front()->timestamp == kNoAudioTime)
        return;
    const int64_t from = std::max(queue.front()->timestamp.count(), m_tRewriteFrom.count());
    const int64_t unit = (int64_t(1000000) - p) * 1000; // one output sample is unit / R ns
    // Whole samples between `from` and t, so that the extra part ends exactly at t on the output's
    // own grid: 10.01 ms at 48000 Hz without correction gives k = 480 and a start 10 ms before t.
    const int64_t k = static_cast<int64_t>(i128(t.count() - from) * format.sampleRate / unit);
    if (k <= 0)
        return;
    const ticks start(t.count() - static_cast<int64_t>(i128(k) * unit / format.sampleRate));
    if (RawAudioBufferPtr part = sample(format, queue, start, static_cast<uint32_t>(k), p))
        m_vLateStarts.push_back(std::move(part));
}

// One voice's contribution of n output samples from t: walks the queue from its front, dropping
// blocks that ended, resampling the one under the output, bridging to the next at a seam,
// leading in where a block starts inside the output and fading out where the data stops.
RawAudioBufferPtr SoftwareAudioContext::sample(const AudioFormat& format, Queue& queue, ticks tt, uint32_t n,
                                               int32_t p)
{
    if (queue.empty() || n == 0)
        return nullptr;
    RawAudioBufferPtr out = std::make_unique<FFMPEGAudioBuffer>(tt, 1.0f, format, n, p);
    if (out->nbSamples != n)
        return nullptr;
    const int64_t t = tt.count();
    const uint32_t C = format.channels;
    const uint64_t M = format.channelsMask;
    const int64_t R = format.sampleRate;
    const int64_t c = (int64_t(1000000) - p) * 1000;
    // Output samples filled so far; it grows across blocks, and out is complete when it reaches n.
    uint32_t e = 0;

    auto fill = [&]() -> RawAudioBufferPtr {
        if (e == 0)
            return nullptr;
        if (e < n) {
            // Fades the last sample written to zero in 16.16 steps: with 3 samples left W is
            // 16384, giving 3/4, 1/2 and 1/4 of it. With nothing written the voice contributes no
            // block.
            const uint32_t W = 65536u / (n - e + 1);
            linear_resample_one(C, out->planes, e - 1, nullptr, 0, W, W, out->planes, e, n - e, 1.0f);
        }
        return std::move(out);
    };

    auto it = queue.begin();
    for (;;) {
        RawAudioBuffer* b = it->get();
        if (!b)
            return fill(); // the end marker: fade out
        // Blocks are not converted between channel layouts: those that do not match the mix format
        // are dropped. A rate of 0 would give a step of 0.
        bool remove = b->format.channels != C || b->format.channelsMask != M || b->format.sampleRate == 0 ||
                      b->nbSamples == 0;
        if (!remove) {
            const uint32_t h = b->nbSamples;
            const int64_t dur = b->duration().count();
            const int64_t m = b->timestamp.count();
            const int64_t l = t + static_cast<int64_t>(i128(e) * c / R);
            const int64_t rate = b->format.sampleRate;
            const int64_t w = int64_t(1000000) - b->ppm;
            if (b->timestamp == kNoAudioTime || w <= 0 || i128(m) + kEndedSlack + dur < l) {
                remove = true;
            } else if (i128(t) + i128(n + 1) * c / R <= m) {
                // The block stays queued for a later output.
                return fill(); // b starts after this output block
            } else {
                // Position in b as a 16.16 sample index: 1 ms into a 48000 Hz block without
                // correction is 48 * 65536. It is taken anew from the time for each block, so the
                // truncated step does not add up over the queue.
                i128 pos = i128(l - m) * rate * 65536 / (i128(w) * 1000);
                // Input samples per output sample in 16.16, including both clock corrections:
                // 44100 to 48000 Hz gives 60211. At 192000 Hz the product is about 1.26e19, more
                // than int64_t holds, hence the 128-bit type.
                const i128 stepWide = i128(rate) * 65536 * c / (i128(R) * w * 1000);
                if (stepWide <= 0 || stepWide > i128(UINT32_MAX)) {
                    remove = true;
                } else {
                    const auto step = static_cast<uint32_t>(stepWide);
                    if (pos < 0) {
                        // Output samples before b starts, rounded up: 2.5 samples early at a step
                        // of 65536 gives 3. They ramp from the last output sample to b's first, or
                        // repeat b's first if nothing was written yet.
                        const i128 k = (i128(step) - pos - 1) / step;
                        const auto F = static_cast<uint32_t>(std::min<i128>(k, n - e));
                        const auto E = static_cast<uint32_t>(65536 / (k + 1));
                        if (e > 0)
                            linear_resample_one(C, out->planes, e - 1, b->planes, 0, E, E, out->planes, e, F, b->gain);
                        else
                            linear_resample_one(C, b->planes, 0, b->planes, 0, E, E, out->planes, e, F, b->gain);
                        e += F;
                        if (e == n)
                            return out;
                        pos += i128(F) * step;
                    }
                    i128 col = pos >> 16;
                    if (col >= h) {
                        remove = true;
                    } else {
                        if (col < i128(h) - 1) {
                            // Covers positions whose right neighbour is still inside b. For h =
                            // 1024, pos = 0 and a step of 65536 that is 1023 samples; the last one
                            // is left to the seam below.
                            const i128 k = ((i128(h) - 1) * 65536 - pos + step - 1) / step;
                            const auto F = static_cast<uint32_t>(std::min<i128>(k, n - e));
                            linear_resample(C, b->planes, static_cast<uint64_t>(pos), step, out->planes, e, F, b->gain);
                            e += F;
                            pos += i128(F) * step;
                            col = pos >> 16;
                        }
                        auto next = std::next(it);
                        if (e >= n)
                            return out;
                        if (col == i128(h) - 1) {
                            if (next == queue.end())
                                return fill();
                            RawAudioBuffer* nb = next->get();
                            if (!nb)
                                return fill();
                            const i128 k = (i128(h) * 65536 - pos + step - 1) / step;
                            const auto F = static_cast<uint32_t>(std::min<i128>(k, n - e));
                            const bool same = nb->format.channels == C && nb->format.channelsMask == M && nb->nbSamples;
                            // Between b's last sample and the next block's first. A next block of
                            // another format or without samples gives null planes, as in the
                            // fade-out.
                            linear_resample_one(C, b->planes, h - 1, same ? nb->planes : nullptr, 0,
                                                static_cast<uint32_t>(pos & 0xFFFF), step, out->planes, e, F, b->gain);
                            e += F;
                            if (e >= n)
                                return out;
                            // b is not erased here; a later output drops it once its time has
                            // passed.
                            it = next;
                            continue;
                        }
                        // The step jumped over b's last sample, as it can when the input rate is
                        // higher than the output rate, so there is no seam to bridge.
                        if (next == queue.end())
                            return fill();
                        it = next;
                        continue;
                    }
                }
            }
        }
        // remove b
        it = queue.erase(it);
        if (it == queue.end())
            return fill();
        if (e >= n)
            return out;
    }
}

SoftwareAudioVoice::SoftwareAudioVoice(SoftwareAudioContext* context, uint64_t mask, uint64_t id)
    : AudioVoice(mask, id), m_pContext(context)
{
}

SoftwareAudioVoice::~SoftwareAudioVoice()
{
    // The context must outlive its voices. Blocks from frameEnd on are dropped, and the end marker
    // lets the rest finish.
    m_pContext->onVoiceDeleted(voiceId, frameEnd);
    m_vPending.clear();
    m_pDecoder.reset();
}

void SoftwareAudioVoice::setData(const uint8_t* data, uint32_t size, bool discontinuity, ticks pts, int32_t ppm)
{
    // A new time line (a seek): what was held belongs to the old one.
    if (discontinuity)
        m_vHeld.clear();
    if (m_pDecoder)
        m_pDecoder->decode(data, size, discontinuity, pts, ppm, m_vPending);
}

void SoftwareAudioVoice::restart()
{
    m_vPending.clear();
    m_vHeld.clear();
    // Blocks that start before the end of the current frame stay queued and are still heard;
    // without a frame end nothing is cut.
    m_pContext->cutVoice(voiceId, frameEnd);
}

void SoftwareAudioVoice::dump()
{
    // What was decoded ahead of the frame is kept: the stream does not decode it again, and a
    // sound heard again soon (after a pause or a level of 0) goes on with it.
    m_vPending.clear();
    // Set just for the first of several dumps in a row, because the blocks already held are
    // stamped relative to that time line.
    if (m_vHeld.empty())
        m_tHeldTimeLine = timeLine;
    m_pContext->takeBack(voiceId, frameEnd, m_vHeld);
    if (m_tHeldTimeLine == kNoAudioTime)
        m_vHeld.clear();
}

void SoftwareAudioVoice::resumeHeld()
{
    if (m_vHeld.empty())
        return;
    if (timeLine == kNoAudioTime || m_tHeldTimeLine == kNoAudioTime) {
        m_vHeld.clear();
        return;
    }
    // Moves the held blocks to where the stream is now: held at a time line of 5 s and resumed at
    // 8 s, a block at 5.1 s plays at 8.1 s.
    const ticks shift = timeLine - m_tHeldTimeLine;
    for (RawAudioBufferPtr& b : m_vHeld)
        if (b && b->timestamp != kNoAudioTime)
            b->timestamp += shift;
    std::move(m_vPending.begin(), m_vPending.end(), std::back_inserter(m_vHeld));
    m_vPending = std::move(m_vHeld);
    m_vHeld.clear();
    m_tHeldTimeLine = kNoAudioTime;
}

uint32_t SoftwareAudioVoice::getAdditionalPipeDepth() const
{
    return m_pDecoder ? m_pDecoder->getAdditionalPipeDepth() : 0;
}

void SoftwareAudioVoice::setMixChannels(uint64_t mask)
{
    mixChannelsMask = mask;
    if (m_pDecoder)
        m_pDecoder->setMixChannels(mask);
}

bool SoftwareAudioVoice::init(const AudioStreamInfo& info, Container* container)
{
    restart();
    m_pDecoder.reset();
    if (info.codec == QOV_CODEC_PCM)
        m_pDecoder = std::make_unique<PCMAudioDecoder>(mixChannelsMask);
    else
        m_pDecoder = std::make_unique<FFMPEGAudioDecoder>(mixChannelsMask);
    // A failed decoder is not kept, so setData() then ignores its input.
    if (!m_pDecoder->init(info, container)) {
        m_pDecoder.reset();
        return false;
    }
    return true;
}

bool SoftwareAudioVoice::initPlanar(const AudioFormat& format)
{
    restart();
    m_pDecoder.reset();
    auto pcm = std::make_unique<PCMAudioDecoder>(mixChannelsMask);
    if (!pcm->initPlanar(format))
        return false;
    m_pDecoder = std::move(pcm);
    return true;
}

} // namespace svg
