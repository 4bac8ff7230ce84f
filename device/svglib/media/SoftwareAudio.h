// svg::SoftwareAudioContext: the software mixer every audio output is built on. Voices queue
// blocks stamped with the wall-clock time of their first sample; once per displayed frame
// playOut resamples every voice onto the output time line (16.16 linear interpolation, lead-ins,
// seam bridges and fades), sums them, hands the block to the capture hook and writes it to the
// device of the subclass (open, close, delay, write), keeping the device on time with prerolls,
// late skips and the "AUDIO" clock loop. svg::SoftwareAudioVoice, its voice with one decoder.
// Threads: playOut on the renderer's thread; voices are made, fed, mixed in and destroyed on the
// thread that plays their medium (the voices lock guards the queues); every voice is destroyed
// before its context.
#pragma once

#include "device/svglib/media/AudioContext.h"
#include "device/svglib/media/AudioDecoder.h"
#include "utils/qovlog.h"

#include <climits>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace svg {

class SoftwareAudioContext : public AudioContext {
public:
    // How long (of its time line) an output on its own clock stays off while a sound plays, and
    // while none does, before it is set right (a report that far off once is not acted on).
    static constexpr int64_t kSettle = 200000000, kQuietSettle = 30000000;

    // Mixes at 48000 Hz in the layout of `channelMask` (0: stereo).
    SoftwareAudioContext(uint64_t channelMask, qovlog::LoggerPtr logger);
    ~SoftwareAudioContext() override;

    void playOut(ticks frameTime, ticks frameDuration) override;
    void mixIn(float gain, SoundAlign align, AudioVoice& voice) override;
    std::unique_ptr<AudioVoice> createAudioVoice(const AudioStreamInfo& info, Container* container) override;
    std::unique_ptr<AudioVoice> createAudioPlanar(const AudioFormat& format) override;

    // The device (renderer thread).
    virtual bool openDevice() = 0;
    virtual void closeDevice() = 0;
    // Logs, closes and opens again.
    virtual bool recoverDevice();
    // From now until a sample written now is heard; negative: the device is broken.
    virtual ticks getRealTimeDelay() = 0;
    // Queues the block without its first `skip` samples; a null block is nothing to write.
    virtual bool write(RawAudioBufferPtr block, uint32_t skip) = 0;

    // A voice went: its queue plays out what it holds up to `end` (none: all of it), then goes
    // (any thread).
    void onVoiceDeleted(uint64_t voiceId, ticks end = kNoAudioTime);
    // Drops what the voice's queue holds from `from` on (a dumped or restarted voice).
    void cutVoice(uint64_t voiceId, ticks from);

protected:
    // playOut for an output that keeps its stream fed on its own clock: without any voice it
    // writes silence instead of nothing, so that the stream runs on. A device that stays more
    // than `quiet` early or late while no voice sounds (kQuietSettle), or more than `window`
    // while one does (kSettle), is set right by the least it was off meanwhile (a preroll or a
    // skip): a one-off in the device's timing report is not heard as a jump or a gap.
    void playOutFed(ticks start, ticks ahead, ticks window, ticks quiet);
    // A voice's first blocks were queued (mixIn's thread, no lock held): an output that mixes on
    // its own clock mixes them at once, while their start can still be heard on time.
    virtual void voiceQueued() {}

    // Set by an output that can still change what it wrote from this time on (none: it cannot):
    // a voice first heard in a block it starts before is then mixed from its own start (not
    // before this time) into m_vLateStarts, each block ending where that output block begins,
    // for the output to add to what it wrote. Otherwise the voice would be heard late.
    ticks m_tRewriteFrom = kNoAudioTime;
    std::vector<RawAudioBufferPtr> m_vLateStarts;

    bool m_bDeviceOpened = false;
    bool m_bDeviceFailed = false;
    bool m_bPrerollPending = false;
    qovlog::LoggerPtr m_pLogger;

private:
    using Queue = std::list<RawAudioBufferPtr>; // a null element ends a deleted voice

    void playOutImpl(ticks frameTime, ticks frameDuration, bool fed, int64_t window, int64_t quiet);
    static void cutLocked(Queue& queue, ticks from);
    // Gives the queued blocks that start at `from` or later the gain (voices lock held).
    static void regainLocked(Queue& queue, ticks from, float gain);
    friend class SoftwareAudioVoice;
    // Moves the voice's queued blocks that start at `from` or later to `out` (in time order).
    void takeBack(uint64_t voiceId, ticks from, std::vector<RawAudioBufferPtr>& out);
    std::unique_ptr<AudioVoice> finishVoice(std::unique_ptr<AudioVoice> voice, bool ok);
    RawAudioBufferPtr getRawOut(const AudioFormat& format, ticks t, uint32_t n, int32_t p);
    // A voice first mixed at t whose audio starts before it: its part from its start (not before
    // m_tRewriteFrom) up to t into m_vLateStarts (voices lock held).
    void lateStart(const AudioFormat& format, Queue& queue, ticks t, int32_t p);
    static RawAudioBufferPtr sample(const AudioFormat& format, Queue& queue, ticks t, uint32_t n, int32_t p);
    void pushCapture(const AudioFormat& format, const RawAudioBuffer* block, uint32_t n, ticks start, ticks end);

    std::mutex m_voicesLock; // guards m_uVoiceIds and m_mapVoices
    uint64_t m_uVoiceIds = 0;
    std::map<uint64_t, Queue> m_mapVoices;
    std::set<uint64_t> m_setHeard; // voices mixed at least once (their late start handled)
    std::vector<float> m_vZeros; // silence for the capture hook (under the capture lock)
    // A sounding output off by more than its window: since which output time (none: it is
    // not), and the least it was off since then (signed ns).
    int64_t m_iOffSince = INT64_MIN;
    int64_t m_iOffLeast = 0;
};

class SoftwareAudioVoice : public AudioVoice {
public:
    SoftwareAudioVoice(SoftwareAudioContext* context, uint64_t mixChannelsMask, uint64_t voiceId);
    ~SoftwareAudioVoice() override;

    void setData(const uint8_t* data, uint32_t size, bool discontinuity, ticks pts, int32_t ppm) override;
    void restart() override;
    void dump() override;
    uint32_t getAdditionalPipeDepth() const override;
    void setMixChannels(uint64_t mask) override;
    bool init(const AudioStreamInfo& info, Container* container) override;
    bool initPlanar(const AudioFormat& format) override;

    // Blocks decoded and not yet mixed in (the producer's thread).
    std::vector<RawAudioBufferPtr>& pending() { return m_vPending; }
    // Before the next mixIn with a gain: the blocks held by the last dump go back in front of
    // the pending ones, moved by how far the time line moved (the producer's thread).
    void resumeHeld();

private:
    std::unique_ptr<AudioDecoder> m_pDecoder;
    std::vector<RawAudioBufferPtr> m_vPending;
    // What a dump took back from the mixer (from the frame's end on, in time order) and the
    // time line it was put on; dropped by a restart, a discontinuity and a voice's end.
    std::vector<RawAudioBufferPtr> m_vHeld;
    ticks m_tHeldTimeLine = kNoAudioTime;
    SoftwareAudioContext* m_pContext; // not owned; outlives the voice
};

} // namespace svg
