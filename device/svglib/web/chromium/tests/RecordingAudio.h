// A recording audio output for the page-audio tests: the voice's format, presentation times,
// samples and mix gains.
#pragma once

#include "device/svglib/media/AudioContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace svg::chromium {

// Records what page audio hands to it.
struct Recorded {
    std::mutex lock; // the capture thread writes, the test reads
    AudioFormat format{0, 0, 0};
    std::vector<int64_t> pts;      // presentation times
    std::vector<float> firstSample; // first sample of the first plane of each packet
    std::vector<float> gains;
    std::vector<float> samples; // the first plane, all packets
    uint64_t mixChannels = 0;
};

class RecordingVoice : public AudioVoice {
public:
    explicit RecordingVoice(Recorded& r) : AudioVoice(3, 1), m_r(r) {}
    void setData(const uint8_t* data, uint32_t size, bool, ticks pts, int32_t) override
    {
        {
            std::lock_guard<std::mutex> hold(m_r.lock);
            m_r.pts.push_back(pts.count());
        }
        const float* const* planes = reinterpret_cast<const float* const*>(data);
        std::lock_guard<std::mutex> hold(m_r.lock);
        m_r.firstSample.push_back(size ? planes[0][0] : 0);
        m_r.samples.insert(m_r.samples.end(), planes[0], planes[0] + size);
    }
    void restart() override {}
    void dump() override {}
    uint32_t getAdditionalPipeDepth() const override { return 0; }
    void setMixChannels(uint64_t mask) override
    {
        std::lock_guard<std::mutex> hold(m_r.lock);
        m_r.mixChannels = mask;
    }
    bool init(const AudioStreamInfo&, Container*) override { return false; }
    bool initPlanar(const AudioFormat&) override { return true; }

private:
    Recorded& m_r;
};

class RecordingContext : public AudioContext {
public:
    RecordingContext()
    {
        setMixFormat(AudioFormat{48000, 2, 3});
        setMaxMixingDelay(ticks(5'000'000));
    }
    void playOut(ticks, ticks) override {}
    void mixIn(float gain, SoundAlign align, AudioVoice&) override
    {
        EXPECT_EQ(align, SoundAlignBoth);
        std::lock_guard<std::mutex> hold(rec.lock);
        rec.gains.push_back(gain);
    }
    std::unique_ptr<AudioVoice> createAudioVoice(const AudioStreamInfo&, Container*) override { return nullptr; }
    std::unique_ptr<AudioVoice> createAudioPlanar(const AudioFormat& format) override
    {
        std::lock_guard<std::mutex> hold(rec.lock);
        rec.format = format;
        return std::make_unique<RecordingVoice>(rec);
    }
    Recorded rec;
};

} // namespace svg::chromium
