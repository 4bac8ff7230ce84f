// The null sink's monitor of the private PulseAudio server recorded in-process (libpulse-simple),
// each read stamped with the wall-clock time its last sample was played.
#pragma once

#include "device/svglib/media/tests/MonitorRecorder.h"

#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace realtimetest {

// Records the null sink's monitor in-process, keeping for every read the wall-clock time at
// which its last sample was played (now minus the record latency).
class TimedRecorder {
public:
    TimedRecorder()
    {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        pa_buffer_attr attr{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 240 * 8};
        int err = 0;
        m_pa = pa_simple_new(nullptr, "recorder", PA_STREAM_RECORD, "null.monitor", "monitor", &spec, nullptr, &attr,
                             &err);
        if (m_pa)
            m_thread = std::thread([this] { loop(); });
    }
    ~TimedRecorder() { stop(); }
    bool ok() const { return m_pa != nullptr; }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_pa)
            pa_simple_free(m_pa);
        m_pa = nullptr;
    }
    // Wall-clock time of sample `index` of the left channel: the median over the reads of
    // (their time − their sample count).
    int64_t wallOf(size_t index) const
    {
        std::vector<int64_t> starts;
        for (auto [count, wall] : m_reads)
            starts.push_back(wall - int64_t(count) * 1000000000 / 48000);
        if (starts.empty())
            return 0;
        std::nth_element(starts.begin(), starts.begin() + long(starts.size() / 2), starts.end());
        return starts[starts.size() / 2] + int64_t(index) * 1000000000 / 48000;
    }
    // The largest step of the time base between two reads (ns): a monitor that lost samples
    // (the server skipped what it could not play in time) steps forward by what it lost.
    int64_t largestStep() const
    {
        int64_t step = 0;
        for (size_t i = 1; i < m_reads.size(); ++i) {
            const int64_t a = m_reads[i - 1].second - int64_t(m_reads[i - 1].first) * 1000000000 / 48000;
            const int64_t b = m_reads[i].second - int64_t(m_reads[i].first) * 1000000000 / 48000;
            step = std::max(step, b - a);
        }
        return step;
    }
    std::vector<float> left;

private:
    void loop()
    {
        std::vector<float> buf(240 * 2);
        int err = 0;
        while (!m_stop) {
            if (pa_simple_read(m_pa, buf.data(), buf.size() * 4, &err) < 0)
                return;
            const int64_t now = nowNs();
            const pa_usec_t latency = pa_simple_get_latency(m_pa, &err);
            for (size_t i = 0; i < 240; ++i)
                left.push_back(buf[i * 2]);
            m_reads.emplace_back(left.size() - 1, now - int64_t(latency) * 1000);
        }
    }

    pa_simple* m_pa = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::pair<size_t, int64_t>> m_reads;
};

} // namespace realtimetest
