// Sandbox: test-only helper that runs a program inside a private network and mount namespace
// of the test's own, with a /dev/log socket the test reads. Also used by the lanbeacon and
// fillgauge tests. Needs root; everything it makes is removed by its destructor.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qovtest {

// Runs a shell command; true when it exited 0. Output is discarded unless asked for.
inline bool sh(const std::string& cmd)
{
    std::string c = cmd + " >/dev/null 2>&1";
    return system(c.c_str()) == 0;
}

inline std::string shOut(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Signals one process; never a group or every process, whatever a failed start left in `pid`.
inline int signalOne(pid_t pid, int sig)
{
    return pid > 0 ? ::kill(pid, sig) : -1;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    chmod(path.c_str(), mode);
}

class Sandbox {
public:
    // One scratch folder per sandbox; the syslog socket lives in it.
    Sandbox()
    {
        char tmpl[] = "/tmp/qovsandbox.XXXXXX";
        m_dir = mkdtemp(tmpl) ? tmpl : "";
        m_tag = std::to_string(getpid()) + "x" + std::to_string(s_count()++);
        m_log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string p = m_dir + "/log";
        strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
        ::bind(m_log, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int big = 1 << 20;
        setsockopt(m_log, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        chmod(p.c_str(), 0666);
    }
    ~Sandbox()
    {
        for (pid_t pid : m_children) {
            signalOne(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (auto it = m_netns.rbegin(); it != m_netns.rend(); ++it)
            sh("ip netns del " + *it);
        if (m_log >= 0)
            close(m_log);
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    static bool usable() { return geteuid() == 0 && sh("unshare -m -n true") && sh("which ip"); }

    const std::string& dir() const { return m_dir; }
    // A short name unique to this sandbox, for namespaces and interfaces.
    std::string name(const std::string& base) const { return base + m_tag; }

    // Makes a named network namespace (removed at the end) with lo up; returns its name.
    std::string netns(const std::string& base)
    {
        std::string n = name(base);
        if (!sh("ip netns add " + n))
            return "";
        m_netns.push_back(n);
        sh("ip -n " + n + " link set lo up");
        return n;
    }
    bool ip(const std::string& ns, const std::string& args) { return sh("ip -n " + ns + " " + args); }

    // Files the program sees at absolute paths inside its private view. Their folders are
    // made writable layers over the real ones (see layer()).
    void file(const std::string& path, const std::string& text, mode_t mode = 0644) { m_files[path] = {text, mode}; }
    // Makes a folder a private writable layer over the real one, for the program only.
    void layer(const std::string& folder) { m_layers.push_back(folder); }
    // Binds a host path over a path inside the private view (both must exist there).
    void bind(const std::string& host, const std::string& target) { m_binds.push_back({host, target}); }
    // Commands run as root inside the private view just before the program starts.
    void prepare(const std::string& shellCommand) { m_prep.push_back(shellCommand); }

    // Starts argv inside `ns` (empty: the test's own network namespace) with the private view;
    // output goes to `out` (a path). Returns the PID of the program itself.
    pid_t start(const std::string& ns, const std::vector<std::string>& argv, const std::string& out = "")
    {
        std::string script = viewScript(ns);
        std::vector<std::string> full = {"/bin/sh", "-c", script + " exec \"$@\"", "sh"};
        full.insert(full.end(), argv.begin(), argv.end());
        std::vector<char*> args;
        for (auto& s : full)
            args.push_back(s.data());
        args.push_back(nullptr);
        std::string outPath = out.empty() ? m_dir + "/out-" + std::to_string(m_children.size()) : out;
        // Made before the fork: a child of a process with threads may not allocate before exec
        // (an allocator lock another thread held at the fork stays held in the child for ever).
        const std::string nsPath = "/var/run/netns/" + ns;
        pid_t pid = fork();
        if (pid < 0)
            return 0;
        if (pid == 0) {
            setpgid(0, 0);
            int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int nul = open("/dev/null", O_RDONLY);
            dup2(nul, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            if (!ns.empty()) {
                int nsfd = open(nsPath.c_str(), O_RDONLY);
                if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0)
                    _exit(126);
            }
            if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(126);
            execv(args[0], args.data());
            _exit(127);
        }
        m_children.push_back(pid);
        m_outs[pid] = outPath;
        return pid;
    }

    // Runs argv to its end (at most `seconds`); returns its exit status, or -1 when it was
    // killed by a signal or had to be stopped.
    int run(const std::string& ns, const std::vector<std::string>& argv, std::string* output = nullptr,
            int seconds = 30)
    {
        pid_t pid = start(ns, argv);
        int st = wait(pid, seconds);
        if (output)
            *output = readFile(m_outs[pid]);
        return st;
    }

    std::string output(pid_t pid) { return readFile(m_outs[pid]); }

    // Waits for a child; -1 after a timeout (the child is then killed) or a signal death,
    // -2 - signal number for a death by signal.
    int wait(pid_t pid, int seconds)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int st = 0;
        for (;;) {
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid)
                break;
            if (std::chrono::steady_clock::now() > end) {
                signalOne(pid, SIGKILL);
                waitpid(pid, &st, 0);
                forget(pid);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        forget(pid);
        if (WIFEXITED(st))
            return WEXITSTATUS(st);
        if (WIFSIGNALED(st))
            return -2 - WTERMSIG(st);
        return -1;
    }
    // True while the child has not ended (it is not reaped).
    bool alive(pid_t pid)
    {
        siginfo_t si{};
        return waitid(P_PID, pid, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == 0;
    }

    // Every syslog line received so far (the text after the "ident[pid]: " prefix is kept whole).
    const std::vector<std::string>& logs()
    {
        char buf[8192];
        for (;;) {
            ssize_t n = recv(m_log, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            m_lines.emplace_back(buf, static_cast<size_t>(n));
        }
        return m_lines;
    }
    std::string logText()
    {
        std::string all;
        for (auto& l : logs())
            all += l + "\n";
        return all;
    }
    // Index of the first line at or after `from` that contains `text`, waiting up to `seconds`.
    long waitLog(const std::string& text, double seconds, size_t from = 0)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        for (;;) {
            auto& l = logs();
            for (size_t i = from; i < l.size(); ++i)
                if (l[i].find(text) != std::string::npos)
                    return static_cast<long>(i);
            if (std::chrono::steady_clock::now() > end)
                return -1;
            pollfd p{m_log, POLLIN, 0};
            poll(&p, 1, 50);
        }
    }
    size_t logCount() { return logs().size(); }

private:
    static int& s_count()
    {
        static int n = 0;
        return n;
    }
    void forget(pid_t pid)
    {
        for (auto it = m_children.begin(); it != m_children.end(); ++it)
            if (*it == pid) {
                m_children.erase(it);
                break;
            }
    }
    static std::string quote(const std::string& s)
    {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    // Shell text that builds the private view: sysfs of the namespace, writable layers, files,
    // binds and /dev/log bound to the test's socket.
    std::string viewScript(const std::string& ns)
    {
        std::string s = "set -e;";
        if (!ns.empty())
            s += "umount -l /sys 2>/dev/null || true; mount -t sysfs sysfs /sys;";
        std::vector<std::string> layers = m_layers;
        layers.push_back("/dev");
        for (auto& [path, f] : m_files) {
            std::string parent = std::filesystem::path(path).parent_path();
            // The nearest existing ancestor becomes a layer, so new folders can be made in it.
            std::string anc = parent;
            while (!std::filesystem::exists(anc))
                anc = std::filesystem::path(anc).parent_path();
            bool covered = false;
            for (auto& l : layers)
                covered = covered || anc == l;
            if (!covered)
                layers.push_back(anc);
        }
        int i = 0;
        for (auto& l : layers) {
            std::string d = m_dir + "/layer" + std::to_string(m_seq++) + "-" + std::to_string(i++);
            std::filesystem::create_directories(d + "/u");
            std::filesystem::create_directories(d + "/w");
            s += "mount -t overlay overlay -o " + quote("lowerdir=" + l + ",upperdir=" + d + "/u,workdir=" + d + "/w") +
                 " " + quote(l) + ";";
        }
        int k = 0;
        for (auto& [path, f] : m_files) {
            std::string src = m_dir + "/file" + std::to_string(m_seq) + "-" + std::to_string(k++);
            writeFile(src, f.first, f.second);
            // Removed first: copying onto a symbolic link would write through it, outside the layer.
            s += "mkdir -p " + quote(std::filesystem::path(path).parent_path()) + "; rm -f " + quote(path) +
                 "; cp -p " + quote(src) + " " + quote(path) + ";";
        }
        for (auto& [host, target] : m_binds)
            s += "mount --bind " + quote(host) + " " + quote(target) + ";";
        s += "rm -f /dev/log; touch /dev/log; mount --bind " + quote(m_dir + "/log") + " /dev/log;";
        for (auto& p : m_prep)
            s += p + ";";
        s += "set +e;";
        return s;
    }

    std::string m_dir, m_tag;
    int m_log = -1;
    int m_seq = 0;
    std::vector<std::string> m_lines;
    std::vector<pid_t> m_children;
    std::map<pid_t, std::string> m_outs;
    std::vector<std::string> m_netns;
    std::map<std::string, std::pair<std::string, mode_t>> m_files;
    std::vector<std::string> m_layers;
    std::vector<std::pair<std::string, std::string>> m_binds;
    std::vector<std::string> m_prep;
};

} // namespace qovtest
