// Helpers of the player program's tests: scratch folders, running the built program (or any
// command) with its output and status, and a private message bus started and stopped by the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace telvoratest {

class Scratch {
public:
    Scratch()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "telvora-test-XXXXXX").string();
        if (mkdtemp(templ.data()))
            m_path = templ;
        chmod(m_path.c_str(), 0755);
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const
    {
        std::string p = file(name);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::string m_path;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int status = -1; // exit status, or -1 when the command did not exit normally
    std::string out; // standard output
};

// Runs a shell command line; standard error goes to the test's own.
inline Outcome run(const std::string& command)
{
    Outcome r;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Pixels of two pictures of one size that differ beyond the fuzz (ImageMagick's AE metric),
// after the options (a fuzz, and "-blur 0x1" for text) are applied to both; -1 when the tool
// gives no count (a bad option, a missing file), so that a failed comparison never passes.
inline long differingPixels(const std::string& a, const std::string& b, const std::string& options)
{
    Outcome r = run("convert " + quote(a) + " " + quote(b) + " " + options +
                    " -metric AE -compare -format '%[distortion]' info: 2>&1");
    char* end = nullptr;
    const double v = std::strtod(r.out.c_str(), &end);
    if (r.status != 0 || end == r.out.c_str() || *end != '\0')
        return -1;
    return static_cast<long>(v);
}

// One frame of the file output, `NUMBER-MS.png`: its running number in the run and its document
// time in ms, which starts at 0 again with each document the player opens.
struct FrameFile {
    long number = 0;
    long ms = 0;
    std::string path;
};

// The frames of a file output's folder, in the order they were written.
inline std::vector<FrameFile> frameFiles(const std::string& folder)
{
    std::vector<FrameFile> frames;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        if (e.path().extension() != ".png")
            continue;
        FrameFile f;
        char tail = 0;
        if (std::sscanf(e.path().stem().c_str(), "%ld-%ld%c", &f.number, &f.ms, &tail) != 2)
            continue;
        f.path = e.path().string();
        frames.push_back(std::move(f));
    }
    std::sort(frames.begin(), frames.end(), [](const FrameFile& a, const FrameFile& b) { return a.number < b.number; });
    return frames;
}

inline std::string player()
{
    return QOV_TELVORA;
}

inline bool have(const char* tool)
{
    return run(std::string("command -v ") + tool + " >/dev/null 2>&1").status == 0;
}

// Runs a command line in a child with a mount namespace of its own and an empty /srv, so that
// the player's default initial directory (/srv/telvora) is never created on the machine. Runs
// it plainly when no private namespace can be had (not root).
inline Outcome runPrivate(const std::string& command)
{
    if (geteuid() != 0)
        return run(command);
    int fds[2];
    if (pipe(fds) != 0)
        return run(command);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(120); // never outlive the test
        if (unshare(CLONE_NEWNS) != 0 || mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0 ||
            mount("qovsrv", "/srv", "tmpfs", MS_NOSUID, "mode=0755") != 0)
            _exit(97);
        dup2(fds[1], 1);
        close(fds[1]);
        int st = system(command.c_str());
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 96);
    }
    close(fds[1]);
    Outcome r;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Runs the command in a child with a mount namespace of its own whose empty /dev holds a
// stand-in system logger socket, and returns what reached that socket, one message a line.
// The machine's /dev/log is never touched. "SKIP" when no private namespace can be had.
inline std::string syslogOf(const std::string& command)
{
    if (geteuid() != 0)
        return "SKIP";
    int fds[2];
    if (pipe(fds) != 0)
        return "SKIP";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(60); // never outlive the test
        auto report = [&](const std::string& text) {
            (void)!write(fds[1], text.data(), text.size());
            _exit(0);
        };
        if (unshare(CLONE_NEWNS) != 0 || mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0 ||
            mount("qovdev", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0 ||
            mount("qovsrv", "/srv", "tmpfs", MS_NOSUID, "mode=0755") != 0)
            report("SKIP");
        // The program still needs a null device for its redirections.
        if (mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0)
            report("SKIP");
        int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, "/dev/log");
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            report("bind failed");
        chmod("/dev/log", 0666);
        int st = system(command.c_str());
        (void)st;
        std::string out;
        for (;;) {
            char buf[4096];
            ssize_t n = recv(sock, buf, sizeof buf - 1, MSG_DONTWAIT);
            if (n <= 0)
                break;
            out += std::string(buf, static_cast<size_t>(n)) + "\n";
        }
        report(out);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return got;
}

} // namespace telvoratest
