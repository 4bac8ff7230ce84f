// Test helpers of the sound tests: a mixer whose device never opens (it mixes only for the
// capture hook), a hook that keeps the left channel with the wall-clock time of every block, a
// pitch measure, and a scratch folder.
#pragma once

#include "device/svglib/media/SoftwareAudio.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace svgtest {

class CaptureOnly : public svg::SoftwareAudioContext {
public:
    CaptureOnly() : svg::SoftwareAudioContext(3, qovlog::getLogger("test.audio")) {}
    bool openDevice() override { return false; }
    void closeDevice() override {}
    svg::ticks getRealTimeDelay() override { return svg::ticks(0); }
    bool write(svg::RawAudioBufferPtr, uint32_t) override { return true; }
};

class Heard : public svg::CaptureAudioOut {
public:
    void push(const svg::AudioFormat& f, const float* const* planes, uint32_t count, svg::ticks start,
              svg::ticks) override
    {
        blocks.push_back({start.count(), samples.size()});
        rate = f.sampleRate;
        samples.insert(samples.end(), planes[0], planes[0] + count);
    }
    double rms(size_t from, size_t to) const
    {
        double s = 0;
        for (size_t k = from; k < to && k < samples.size(); ++k)
            s += double(samples[k]) * samples[k];
        return to > from ? std::sqrt(s / double(to - from)) : 0;
    }
    // The sample heard at wall-clock time `ns` (through the block that holds it).
    size_t indexAt(int64_t ns) const
    {
        size_t i = 0;
        for (size_t b = 0; b < blocks.size() && blocks[b].start <= ns; ++b)
            i = blocks[b].offset + size_t((ns - blocks[b].start) * int64_t(rate) / 1000000000);
        return i;
    }
    // Pitch over [from, to) from the first and last rising zero crossings; 0 when there are fewer
    // than two.
    double pitch(size_t from, size_t to) const
    {
        double first = -1, last = -1;
        int crossings = 0;
        for (size_t i = from; i + 1 < to && i + 1 < samples.size(); ++i)
            if (samples[i] < 0 && samples[i + 1] >= 0) {
                const double t = double(i) + double(-samples[i] / (samples[i + 1] - samples[i]));
                if (first < 0)
                    first = t;
                last = t;
                ++crossings;
            }
        return crossings < 2 ? 0 : (crossings - 1) / ((last - first) / double(rate));
    }
    // Pitch between two wall-clock times.
    double pitchAt(int64_t fromNs, int64_t toNs) const { return pitch(indexAt(fromNs), indexAt(toNs)); }

    struct Block {
        int64_t start;
        size_t offset;
    };
    std::vector<Block> blocks;
    std::vector<float> samples;
    uint32_t rate = 48000;
};

class Scratch {
public:
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "audiodoc-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            dir = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
};

inline int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace svgtest
