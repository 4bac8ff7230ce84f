// ProcessTimer: a stopwatch of the process's CPU time (user + system), in microseconds, and the
// number of processors the calling thread may run on. One thread at a time.
#pragma once

#include <cstdint>

class ProcessTimer {
public:
    ProcessTimer() = default;

    // Takes the current CPU times as the start; clear also sets the total to 0 (even when the
    // times cannot be read, which leaves the start as it was).
    void start(bool clear);
    // Adds the CPU time since the start to the total; nothing when the times cannot be read.
    void stop();
    // Replaces the total by the CPU time since the start and starts again from now.
    void restart();

    int64_t total() const { return m_iTotalUS; }

private:
    static bool read(int64_t& systemUS, int64_t& userUS);

    int64_t m_iStartSystemUS = 0;
    int64_t m_iStartUserUS = 0;
    int64_t m_iTotalUS = 0;
};

// The processors the calling thread may run on (its affinity mask, as `taskset` or a cgroup's
// cpuset narrow it), at least 1; the machine's hardware threads when the mask cannot be read.
// Process CPU time is a share of these, not of every processor the machine has.
unsigned availableProcessors();
