// svg::AudioContext: one audio output as its producers, the renderer and the capture side see it
// (mix format, voices, play-out once per displayed frame, the largest mixing delay, the "AUDIO"
// clock loop and the capture hook); svg::AudioVoice, one stream of audio fed into a context;
// svg::CaptureAudioOut, the receiver of every mixed block. Abstract; the software mixer
// (SoftwareAudio.h) and the device outputs derive from it. playOut runs on the renderer's
// thread (an output that mixes on its own clock mixes on its own thread instead); voices are
// made, fed and mixed in from the thread that plays their medium; the mix format, the delay and
// the hook may be read and set from any thread.
#pragma once

#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/RawAudioBuffer.h"
#include "device/svglib/smil/DPLL.h"
#include "device/svglib/smil/SMILLayout.h"
#include "device/svglib/smil/Ticks.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace svg {

class AudioStreamInfo;
class Container;

// Receives every mixed block (the streaming-output capture). The planes (format.channels of
// them) are valid only during the call; start and end are the wall-clock times of the first
// sample and of the end of the block. Called on the thread that mixes (the renderer's, or the
// output's own) under the context's capture lock.
class CaptureAudioOut {
public:
    virtual ~CaptureAudioOut() = default;
    virtual void push(const AudioFormat& format, const float* const* planes, uint32_t count, ticks start, ticks end) = 0;
};

class AudioVoice {
public:
    AudioVoice(uint64_t mixChannelsMask, uint64_t voiceId) : mixChannelsMask(mixChannelsMask), voiceId(voiceId) {}
    virtual ~AudioVoice() = default;
    AudioVoice(const AudioVoice&) = delete;
    AudioVoice& operator=(const AudioVoice&) = delete;

    // Decodes one packet (for a planar voice: an array of channel pointers and the sample count
    // per channel) into pending blocks; `pts` is the wall-clock time of its first sample.
    virtual void setData(const uint8_t* data, uint32_t size, bool discontinuity, ticks pts, int32_t ppm) = 0;
    // Drops the pending blocks.
    virtual void restart() = 0;
    virtual void dump() = 0;
    virtual uint32_t getAdditionalPipeDepth() const = 0;
    virtual void setMixChannels(uint64_t mask) = 0;
    virtual bool init(const AudioStreamInfo& info, Container* container) = 0;
    virtual bool initPlanar(const AudioFormat& format) = 0;

    uint64_t mixChannelsMask;
    uint64_t voiceId;
    // The wall-clock end of the frame the voice's medium was last rendered for (set by its
    // sink): a voice dumped, restarted or destroyed is not heard beyond it, even where the mixer
    // already holds more of it.
    ticks frameEnd = kNoAudioTime;
    // The wall-clock time from which the gain of the next mixIn also reaches what the mixer
    // already holds of the voice (set by its sink: the end of the frame being rendered), so that
    // a level change is heard with its frame however far ahead the voice was fed; none: only
    // the blocks handed over take it.
    ticks levelFrom = kNoAudioTime;
    // Where the voice's samples are put: the wall-clock time of media time 0 for the frame
    // being rendered (set by its sink); none when not known. A voice dumped with audio decoded
    // ahead holds it and, mixed in again on the same stream, puts it back moved by how far this
    // moved meanwhile (a pause, a level of 0, a short jump): no hole as long as it was fed ahead.
    ticks timeLine = kNoAudioTime;
};

class AudioContext {
public:
    AudioContext();
    virtual ~AudioContext();
    AudioContext(const AudioContext&) = delete;
    AudioContext& operator=(const AudioContext&) = delete;

    // Produces the output up to frameTime + frameDuration (frameTime: nanoseconds of the system
    // clock at which the frame is shown).
    virtual void playOut(ticks frameTime, ticks frameDuration) = 0;
    // Hands the voice's pending blocks to the mixer with `gain` (0 or less drops them); what it
    // holds of the voice from the voice's levelFrom on takes the gain too (0 or less: silent).
    virtual void mixIn(float gain, SoundAlign align, AudioVoice& voice) = 0;
    // A voice decoding the stream, or null when its decoder cannot be set up (media alerts go to
    // `container`'s render log). Every voice is destroyed before its context.
    virtual std::unique_ptr<AudioVoice> createAudioVoice(const AudioStreamInfo& info, Container* container) = 0;
    // A voice for raw planar float input of `format`, or null.
    virtual std::unique_ptr<AudioVoice> createAudioPlanar(const AudioFormat& format) = 0;
    // The largest delay that mixing may assume; subclasses that extend it call this one.
    virtual void setMaxMixingDelay(ticks delay);
    // How much audio beyond the frame its producers decode ahead: 0 for a mixer driven by the
    // frames; an output that mixes on its own clock needs more, so that a slow frame does not
    // leave it without audio.
    virtual ticks feedAhead() const { return ticks(0); }

    ticks maxMixingDelay() const;
    AudioFormat mixFormat() const;
    // The hook receives every block from the next play-out on (not owned; stop before it goes).
    void startCaptureAudioOut(CaptureAudioOut* hook);
    void stopCaptureAudioOut();

protected:
    void setMixFormat(const AudioFormat& format);

    ticks m_tNextOutputTime = kNoAudioTime; // output produced up to here (renderer thread)
    int32_t m_iOutputCorrection = 0;        // ppm, the rounded loop output (renderer thread)
    DPLL m_oDPLL;                           // renderer thread
    mutable std::recursive_mutex m_captureLock; // guards m_pCapture; held across every push
    CaptureAudioOut* m_pCapture = nullptr;

private:
    mutable std::mutex m_formatLock; // guards m_oMixFormat
    AudioFormat m_oMixFormat{48000, 2, 3};
    mutable std::mutex m_delayLock; // guards m_tMaxMixingDelay
    ticks m_tMaxMixingDelay{0};
};

} // namespace svg
