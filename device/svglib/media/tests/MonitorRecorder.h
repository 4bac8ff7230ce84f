// Real-clock test helpers shared by the PulseAudio tests: the wall clock, sleeping until a wall
// time, and the private server's null sink recorded from its monitor by parec.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace realtimetest {

inline int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline void sleepUntil(int64_t wallNs)
{
    const int64_t d = wallNs - nowNs();
    if (d > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(d));
}

// parec on the null sink's monitor into a file, stopped by the object.
class Recorder {
public:
    explicit Recorder(const std::string& path)
    {
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                _exit(127);
            dup2(fd, 1);
            execlp("parec", "parec", "-d", "null.monitor", "--format=float32le", "--rate=48000", "--channels=2",
                   "--latency-msec=5", "--raw", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Recorder() { stop(); }
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

inline std::vector<float> leftOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> left(bytes.size() / 8);
    for (size_t i = 0; i < left.size(); ++i)
        std::memcpy(&left[i], bytes.data() + i * 8, 4);
    return left;
}

} // namespace realtimetest
