// runOnce: runs a program (output to /dev/null) and returns its wall time in seconds, for the
// benchmarks that time a tool beside the tree's own code; optionally its peak resident memory.
// Header only; bench/ only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace qovbench {

// Starts a program with its output sent to /dev/null and does not wait for it, in the folder
// `cwd` when one is given (a program that writes beside its working folder); 0 when it could not
// be started.
inline pid_t spawnQuiet(const std::vector<std::string>& argv, const std::string& cwd = std::string())
{
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : 0;
}

// -1 when it could not be started; *status (when given) gets the wait status, *peakKiB (when
// given) the program's peak resident set in KiB, *cpuSeconds (when given) the processor time
// it took (user and system, its threads included); `cwd` as spawnQuiet's.
inline double runOnce(const std::vector<std::string>& argv, int* status = nullptr, long* peakKiB = nullptr,
                      const std::string& cwd = std::string(), double* cpuSeconds = nullptr)
{
    auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = spawnQuiet(argv, cwd);
    if (!pid)
        return -1;
    int st = 0;
    struct rusage usage = {};
    wait4(pid, &st, 0, &usage);
    if (status)
        *status = st;
    if (peakKiB)
        *peakKiB = usage.ru_maxrss;
    if (cpuSeconds)
        *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace qovbench
