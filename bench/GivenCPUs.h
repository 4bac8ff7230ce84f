// givenCPUs, keepFirstCPUs: the CPUs a benchmark was started on (its affinity mask, as `taskset`
// or the machine set it) and a narrowing of them to a count. A benchmark never asks for a CPU by
// number; the peers it starts inherit the mask. Header only; bench/ only.
#pragma once

#include <sched.h>

#include <string>
#include <vector>

namespace qovbench {

// The CPUs of the calling thread's mask, in order; empty when it cannot be read.
inline std::vector<int> givenCPUs()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    return cpus;
}

// The mask as taskset's list ("5,6").
inline std::string givenCPUList()
{
    std::string list;
    for (int c : givenCPUs())
        list += (list.empty() ? "" : ",") + std::to_string(c);
    return list;
}

// Narrows the calling thread (and what it starts from now on) to the first `count` CPUs of its
// mask, all of them when it has fewer; the previous mask goes to `saved` for restoring. The count
// it runs on.
inline int keepFirstCPUs(int count, cpu_set_t& saved)
{
    CPU_ZERO(&saved);
    sched_getaffinity(0, sizeof saved, &saved);
    const std::vector<int> cpus = givenCPUs();
    cpu_set_t set;
    CPU_ZERO(&set);
    int kept = 0;
    for (int c : cpus) {
        if (kept == count)
            break;
        CPU_SET(c, &set);
        ++kept;
    }
    if (kept > 0)
        sched_setaffinity(0, sizeof set, &set);
    return kept;
}

inline void restoreCPUs(const cpu_set_t& saved)
{
    sched_setaffinity(0, sizeof saved, &saved);
}

} // namespace qovbench
