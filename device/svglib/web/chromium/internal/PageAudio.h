// svg::chromium::PageAudio: the sound of the engine's pages as one captured stream at a time,
// mixed into the player's audio output at the pages' sound level and in step with the output's
// delay. Streams are mono or stereo (wider layouts are asked for as a stereo downmix); packets
// a little off their expected time are placed on it (20 ms either side) so that small jitter
// does not break the stream; while the player is paused packets are dropped. The count of
// running streams is what a closing view waits on.
//
// Calls come in stream order (parameters, start, packets, stop) from the capture thread; the
// count may be read and waited on from any thread.
#pragma once

#include "device/svglib/media/AudioFormat.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace svg {
class AudioContext;
class AudioVoice;
}

namespace svg::chromium {

// The speaker mask of a capture layout (2 mono … 31 4.1 quad side); false for a value without
// an entry.
bool channelLayoutMask(int32_t layout, uint64_t& mask);
constexpr int32_t kLayoutStereoDownmix = 16;

class PageAudio {
public:
    // Where page audio goes now: the output (null: none) and the pages' sound level; false while
    // no view may play (none open, or all closing).
    using Target = std::function<bool(AudioContext*& context, float& level)>;
    explicit PageAudio(Target target);
    ~PageAudio();

    // Whether a stream of `layout` at `sampleRate` is captured; a layout wider than stereo
    // becomes the stereo downmix.
    bool audioParameters(int32_t& layout, int32_t sampleRate);
    void streamStarted(int32_t sampleRate, int32_t layout, int32_t channels);
    // One float plane per channel, `frames` samples each; `ptsMs` in milliseconds of the
    // system clock.
    void streamPacket(const float* const* planes, int32_t frames, int64_t ptsMs);
    void streamStopped();
    void streamError(const std::string& message);

    int32_t streams();
    // Waits at most `bound` until no stream runs; false when one still does.
    bool waitNoStreams(std::chrono::milliseconds bound);

    // The last presentation time handed to the voice (nanoseconds; the minimum before any).
    int64_t lastPresentation() const { return m_tLastPresentation; }
    // The expected time of the next packet (the minimum while unset).
    int64_t nextPts() const { return m_tNextPts; }

    static constexpr int64_t kUnset = std::numeric_limits<int64_t>::min();

private:
    Target m_fnTarget;
    AudioFormat m_oFormat{0, 0, 0};
    int64_t m_tNextPts = kUnset;
    int64_t m_tLastPresentation = kUnset;
    AudioContext* m_pVoiceContext = nullptr; // the output the voice belongs to
    std::unique_ptr<AudioVoice> m_pVoice;

    std::mutex m_countMutex; // guards m_nStreams
    std::condition_variable m_countCond;
    int32_t m_nStreams = 0;
};

} // namespace svg::chromium
