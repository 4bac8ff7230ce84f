// Real-clock test helpers shared by the PulseAudio tests: the wall clock, sleeping until a wall
// time, the private server's null sink recorded from its monitor by parec, waiting for its
// latency to settle, and FFmpeg's decoding of a file to compare with.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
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

// A null sink starts with a latency of a second or more that settles only while a stream plays,
// later on a loaded machine: waits until the output's delay, once seen above `settled` ns (or
// after 3 s without: a sink that started settled), has stayed within it for 300 ms (at most
// 15 s), so that the settling does not fall in the sound measured. Before its first timing
// report the output gives its requested delay, which is within.
template <class Output>
void waitUntilSettled(Output& output, int64_t settled)
{
    const int64_t start = nowNs();
    bool high = false;
    int64_t since = 0;
    while (nowNs() < start + 15000000000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t d = output.getRealTimeDelay().count();
        if (d < 0 || d > settled) {
            high = true;
            since = 0;
        } else if (since == 0) {
            since = nowNs();
        } else if (nowNs() - since >= 300000000 && (high || nowNs() - start >= 3000000000)) {
            return;
        }
    }
}

// The left channel of FFmpeg's stereo decoding of a file at 48 kHz (float).
inline std::vector<float> decodedLeft(const std::string& file)
{
    std::vector<float> left;
    FILE* p = popen(("ffmpeg -nostdin -v error -i '" + file + "' -f f32le -ac 2 -ar 48000 -").c_str(), "r");
    if (!p)
        return left;
    float frame[2];
    while (fread(frame, sizeof frame, 1, p) == 1)
        left.push_back(frame[0]);
    pclose(p);
    return left;
}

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
