// The acceptance runner's helpers that its sound-clock check shares: whole files, child
// processes, the private sound server with the recording of its null sink, and the recording's
// analysis. Header only; one runner or check per process, the main thread only.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace acceptance {

namespace fs = std::filesystem;

inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A child process with its output in a file; ended with SIGKILL of its whole group.
struct Child {
    pid_t pid = -1;
    ~Child() { stop(); }
    void stop()
    {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            int st;
            waitpid(pid, &st, 0);
            pid = -1;
        }
    }
};

// The runner's own process: a child whose parent is another has lost the runner already.
inline pid_t runnerPid()
{
    static const pid_t pid = getpid();
    return pid;
}

// Sets the child up to end with the runner: a runner killed by a time-out (SIGTERM, SIGKILL) runs
// no teardown, and its player and peers would play on under PID 1. Called in the child, in its own
// process group, before exec (the death signal stays across exec).
inline void endWithRunner(pid_t runner)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != runner) // the runner ended before the death signal was set
        _exit(127);
}

// A child that stands between the runner and a shell line whose processes it cannot name: it runs
// the line in its own process group and, when the runner ends, ends the whole group (the shell's
// children too, which no death signal of the shell reaches). Its status is the line's; a SIGTERM
// or SIGINT sent to it goes on to the line. Never returns.
[[noreturn]] inline void guardGroup(char* const* args)
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGCHLD, SIGHUP, SIGTERM, SIGINT})
        sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != runnerPid())
        kill(0, SIGKILL);
    const pid_t line = fork();
    if (line == 0) {
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGKILL); // the guard gone, so is the line
        execvp(args[0], args);
        _exit(127);
    }
    if (line < 0)
        _exit(127);
    for (;;) {
        siginfo_t info;
        const int s = sigwaitinfo(&set, &info);
        if (s == SIGHUP) // the runner ended
            kill(0, SIGKILL);
        if (s == SIGTERM || s == SIGINT)
            kill(line, s);
        int st = 0;
        if (s == SIGCHLD && waitpid(line, &st, WNOHANG) == line)
            _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
}

// A child that waits for the runner's end and then runs `argv` (an undo the runner would run in
// its teardown, which a killed runner never reaches: a cache left immutable cannot be removed).
// SIGKILL it once the runner has undone the state itself. The arguments are made before the fork.
inline pid_t undoOnRunnerDeath(const std::vector<std::string>& argv)
{
    const pid_t runner = runnerPid();
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &set, &old); // no SIGHUP lost between the fork and the wait
    const pid_t pid = fork();
    if (pid != 0) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return pid;
    }
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() == runner) {
        int s = 0;
        sigwait(&set, &s);
    }
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    execvp(args[0], args.data());
    _exit(127);
}

// `guarded`: the command goes through guardGroup (a shell line of a case), so that everything it
// starts ends with the runner; otherwise the command is the child itself (its pid is the one to
// signal and watch), ended with the runner by its death signal.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out,
            const std::string& err, bool guarded = false)
{
    const pid_t runner = runnerPid();
    // Made before the fork: the child allocates nothing before exec (an allocator lock that the
    // runner's other thread held at the fork would stay held in the child).
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setpgid(0, 0);
    if (!guarded)
        endWithRunner(runner);
    if (chdir(cwd.c_str()) != 0)
        _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = err == out ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0)
        _exit(127);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (guarded)
        guardGroup(args.data());
    execvp(args[0], args.data());
    _exit(127);
}

// ---- Sound: a private sound server, the recording of its null sink, and its analysis ----------

constexpr int kRate = 48000; // the null sink's rate and the recording's
#if defined(__SANITIZE_THREAD__)
// The thread sanitizer's player runs several times slower (frames half a second apart), so its
// sound cannot keep real time: there the sound's timing and wholeness are measured and printed,
// not judged; its pitch, the exit, the logs and the sanitizer's own reports still are.
constexpr bool kRealTimeSound = false;
#else
constexpr bool kRealTimeSound = true;
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The address sanitizer's player still plays its sound in time (its own thread), but replays only
// about 10 pictures a second on the stand-in card: a picture then needs more lead than the
// rendering delay lets a frame have, and comes late. There `av` is measured and printed, not
// judged.
constexpr bool kRealTimePicture = false;
#else
constexpr bool kRealTimePicture = true;
#endif

// A private PulseAudio server in the scratch folder: the native protocol on a socket there and one
// null sink; PULSE_SERVER points this process and its children (the player, pacat, parec) at it.
struct SoundPeer {
    Child server, recorder, keepAlive;
    std::string dir, sink = "acceptance", recording;

    std::string start(const std::string& folder)
    {
        dir = folder + "/pulse";
        fs::create_directories(dir + "/runtime");
        const std::string socket = dir + "/native";
        writeAll(dir + "/server.pa", "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket +
                                         "\nload-module module-null-sink sink_name=" + sink + " rate=48000 format=float32le\n" +
                                         "set-default-sink " + sink + "\n");
        // The player's GStreamer keeps the plugin registry of this user, as every other case's
        // does, and finds it up to date: a scratch HOME would make each sound case a first boot,
        // whose plugin scan loads every plugin (and third-party drivers' start-up allocations).
        if (!getenv("GST_REGISTRY_1_0")) {
            const char* cache = getenv("XDG_CACHE_HOME");
            const char* home = getenv("HOME");
            const std::string base = cache && *cache ? std::string(cache) : std::string(home ? home : "/tmp") + "/.cache";
            setenv("GST_REGISTRY_1_0", (base + "/gstreamer-1.0/registry.x86_64.bin").c_str(), 1);
        }
        std::system("gst-inspect-1.0 coreelements >/dev/null 2>&1");
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (dir + "/runtime").c_str(), 1);
        setenv("PULSE_STATE_PATH", (dir + "/state").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        server.pid = spawn({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                            "--disallow-exit", "-F", dir + "/server.pa"},
                           dir, dir + "/server.log", dir + "/server.log");
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
        setenv("PULSE_COOKIE", (dir + "/cookie").c_str(), 1);
        for (int i = 0; i < 400; ++i) {
            int st;
            if (waitpid(server.pid, &st, WNOHANG) == server.pid) {
                server.pid = -1;
                break;
            }
            if (std::system("pactl info >/dev/null 2>&1") == 0) {
                // A null sink starts with a latency of about a second that settles once a stream
                // plays: a silent stream keeps it low and running for the whole case.
                keepAlive.pid = spawn({"pacat", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                                       "--latency-msec=10", "-d", sink, "/dev/zero"},
                                      dir, dir + "/keepalive.log", dir + "/keepalive.log");
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                return "";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return "the sound server did not start: " + readAll(dir + "/server.log");
    }
    // parec on the sink's monitor into FILE until stopRecording.
    void record(const std::string& file)
    {
        recording = file;
        startNs = INT64_MAX;
        recorder.pid = spawn({"parec", "-d", sink + ".monitor", "--format=float32le", "--rate=48000", "--channels=2",
                              "--latency-msec=5", "--raw"},
                             dir, file, dir + "/parec.log");
        // The recording on the system clock: parec writes each piece as the sink plays it, so the
        // earliest (time seen - samples written by then) over many looks is the time its first
        // sample was played, late by at most the least delay of a piece and a look.
        watching = true;
        watcher = std::thread([this, file] {
            while (watching) {
                std::error_code ec;
                const auto bytes = fs::file_size(file, ec);
                const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
                if (!ec && bytes >= 8)
                    startNs = std::min<int64_t>(startNs, now - int64_t(bytes / 8) * 1000000000 / kRate);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // SIGTERM, so that parec writes out what it holds.
    void stopRecording()
    {
        if (recorder.pid > 0) {
            kill(recorder.pid, SIGTERM);
            int st;
            waitpid(recorder.pid, &st, 0);
            recorder.pid = -1;
        }
        watching = false;
        if (watcher.joinable())
            watcher.join();
    }
    // The system-clock time the recording's first sample was played (ns), INT64_MAX: not known.
    int64_t startNs = INT64_MAX;
    std::atomic<bool> watching{false};
    std::thread watcher;
    void stop()
    {
        stopRecording();
        keepAlive.stop();
        server.stop();
    }
};

// The left channel of a float32 stereo recording.
inline std::vector<float> leftChannel(const std::string& path)
{
    const std::string bytes = readAll(path);
    std::vector<float> left(bytes.size() / 8);
    for (size_t i = 0; i < left.size(); ++i)
        std::memcpy(&left[i], bytes.data() + i * 8, 4);
    return left;
}

inline double levelDb(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    const size_t n = std::min(to, x.size()) > from ? std::min(to, x.size()) - from : 0;
    return n ? 10 * std::log10(sum / double(n) + 1e-24) : -240;
}

// The strongest component of x[from, to) in Hz: a Hann window, a zero-padded FFT with at least
// 8 bins a hertz... at most 2^20 points, and a parabola through the peak's neighbours.
inline double strongestHz(const std::vector<float>& x, size_t from, size_t to)
{
    to = std::min(to, x.size());
    if (to <= from + 16)
        return 0;
    const size_t n = to - from;
    size_t N = 1;
    while (N < n * 4 || N < size_t(kRate) * 2)
        N <<= 1;
    N = std::min<size_t>(N, size_t(1) << 20);
    std::vector<double> re(N, 0.0), im(N, 0.0);
    for (size_t i = 0; i < n && i < N; ++i)
        re[i] = x[from + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1)));
    for (size_t i = 1, j = 0; i < N; ++i) {
        size_t bit = N >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (size_t len = 2; len <= N; len <<= 1) {
        const double a = -2 * M_PI / double(len);
        for (size_t i = 0; i < N; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                const double wr = std::cos(a * double(k)), wi = std::sin(a * double(k));
                const double ur = re[i + k], ui = im[i + k];
                const double vr = re[i + k + len / 2] * wr - im[i + k + len / 2] * wi;
                const double vi = re[i + k + len / 2] * wi + im[i + k + len / 2] * wr;
                re[i + k] = ur + vr;
                im[i + k] = ui + vi;
                re[i + k + len / 2] = ur - vr;
                im[i + k + len / 2] = ui - vi;
            }
    }
    size_t best = 1;
    std::vector<double> mag(N / 2);
    for (size_t k = 1; k < N / 2; ++k) {
        mag[k] = std::hypot(re[k], im[k]);
        if (mag[k] > mag[best])
            best = k;
    }
    double shift = 0;
    if (best > 1 && best + 1 < N / 2) {
        const double l = mag[best - 1], c = mag[best], r = mag[best + 1];
        const double d = l - 2 * c + r;
        if (d != 0)
            shift = 0.5 * (l - r) / d;
    }
    return (double(best) + shift) * kRate / double(N);
}

// The first sample from `from` on where 10 ms of sound reach -40 dBFS, or npos.
inline size_t onsetFrom(const std::vector<float>& x, size_t from)
{
    const size_t w = kRate / 100;
    for (size_t i = from; i + w <= x.size(); i += w / 10)
        if (levelDb(x, i, i + w) > -40) {
            size_t k = i;
            while (k < i + w && std::fabs(x[k]) < 0.01)
                ++k;
            return k;
        }
    return std::string::npos;
}

} // namespace acceptance
