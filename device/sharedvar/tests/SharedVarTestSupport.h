// Shared test support of device/sharedvar: a map Store, a client that records what it is
// pushed, waiting helpers, a command runner for the real peers, and sharedvar-node processes
// on ports the system picks.
#pragma once

#include "device/resac/tests/LoopbackServers.h"
#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/sharedvar/SharedVarStore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace svtest {

using us = std::chrono::microseconds;

// A Store over a map, counting its writes. Its own lock, as the runtime's store has.
class MapStore : public SharedVar::Store {
public:
    bool getItem(const std::string& key, std::string& value, us& ts) override
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = items.find(key);
        if (it == items.end())
            return false;
        value = it->second.first;
        ts = us(it->second.second);
        return true;
    }
    bool setItem(const std::string& key, const std::string& value, us ts) override
    {
        std::lock_guard<std::mutex> hold(lock);
        items[key] = {value, ts.count()};
        ++writes;
        return true;
    }
    bool compareAndSetItem(const std::string& key, const std::string& expected, const std::string& value, us ts,
                           std::string& current, us& currentTs) override
    {
        std::lock_guard<std::mutex> hold(lock);
        current.clear();
        currentTs = us(-1);
        auto it = items.find(key);
        if ((it != items.end() && it->second.first != expected) || (it == items.end() && !expected.empty())) {
            if (it != items.end()) {
                current = it->second.first;
                currentTs = us(it->second.second);
            }
            return false;
        }
        items[key] = {value, ts.count()};
        ++writes;
        return true;
    }
    std::mutex lock;
    std::map<std::string, std::pair<std::string, int64_t>> items;
    int writes = 0;
};

struct Pushed {
    SharedVar::UpdateType type;
    int64_t ts;
    SharedVar::URI uri;
    std::string value;
};

// A client that records every push (and queues it as the base does).
class RecordingClient : public SharedVar::Client {
public:
    explicit RecordingClient(SharedVar::Server* s) : Client(s) {}
    ~RecordingClient() override { unsubscribeAll(); }
    bool push(SharedVar::UpdateType type, int64_t ts, const SharedVar::URI& uri, const std::string& value) override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_pushed.push_back({type, ts, uri, value});
        }
        return Client::push(type, ts, uri, value);
    }
    std::vector<Pushed> pushed()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pushed;
    }
    std::vector<std::string> values()
    {
        std::vector<std::string> v;
        for (const auto& p : pushed())
            v.push_back(p.value);
        return v;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pushed.clear();
    }

private:
    std::mutex m_lock;
    std::vector<Pushed> m_pushed;
};

// Polls until pred holds or seconds pass.
inline bool waitUntil(const std::function<bool()>& pred, double seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// Runs a shell command line and returns its standard output (and error when asked); the exit
// status goes to *status.
inline std::string run(const std::string& cmd, int* status = nullptr, bool withStderr = false)
{
    std::string full = withStderr ? cmd + " 2>&1" : cmd + " 2>/dev/null";
    FILE* p = popen(full.c_str(), "r");
    std::string out;
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t eol = text.find('\n', start);
        if (eol == std::string::npos)
            eol = text.size();
        out.push_back(text.substr(start, eol - start));
        start = eol + 1;
    }
    return out;
}

// A scratch folder removed at the end.
struct TempDir {
    std::string path = qovtest::makeTempDir("sharedvar");
    ~TempDir() { qovtest::removeTree(path); }
};

// A shell command line run in a process group of its own, standard output to a file; the whole
// group is ended when it goes away (so "(printf ...; sleep 30) | nc ..." leaves nothing behind).
class Shell {
public:
    Shell(const std::string& cmd, const std::string& outFile) : m_out(outFile)
    {
        pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            setpgid(0, 0);
            int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(out, 1);
            dup2(null, 2);
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (m_pid > 0)
            setpgid(m_pid, m_pid); // also here, so that the group exists before a kill
    }
    ~Shell() { end(); }
    std::string output() { return readAll(m_out); }
    // True once the command has ended by itself.
    bool exited()
    {
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid <= 0;
    }
    void end()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        // The rest of the group (a pipeline's other commands) ends too before this returns, so
        // that a port it held is free again.
        for (int i = 0; i < 250 && ::kill(-m_pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(-m_pid, SIGKILL);
        m_pid = -1;
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
};

// A sharedvar-node process on ports the system picks (unless given), with its output in a file
// and commands written to its standard input through a FIFO. Ended with SIGTERM (or SIGKILL)
// when it goes away.
class Node {
public:
    Node(const std::string& dir, const std::string& name, std::vector<std::string> args)
        : m_dir(dir), m_name(name), m_args(std::move(args))
    {
        m_out = dir + "/" + name + ".out";
        m_fifo = dir + "/" + name + ".in";
        m_portFile = dir + "/" + name + ".ports";
        start();
    }
    ~Node() { stop(); }

    // Starts (again, after stop or kill9) with the same options plus extra ones.
    void start(const std::vector<std::string>& extra = {})
    {
        stop();
        unlink(m_portFile.c_str());
        unlink(m_fifo.c_str());
        mkfifo(m_fifo.c_str(), 0600);
        std::vector<std::string> argv{SHAREDVAR_NODE, "--port-file", m_portFile};
        argv.insert(argv.end(), m_args.begin(), m_args.end());
        argv.insert(argv.end(), extra.begin(), extra.end());
        pid_t parent = getpid();
        // Made before the fork: a child of a process with threads may not allocate before exec
        // (an allocator lock another thread held at the fork stays held in the child for ever).
        const std::string errFile = m_dir + "/" + m_name + ".log";
        std::vector<char*> a;
        for (auto& s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            int in = open(m_fifo.c_str(), O_RDONLY);
            int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            execv(a[0], a.data());
            _exit(127);
        }
        // Opened for reading and writing, so that a node that dies before it opens the FIFO
        // cannot leave the test waiting here.
        int fd = open(m_fifo.c_str(), O_RDWR);
        m_in = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (m_in)
            setvbuf(m_in, nullptr, _IONBF, 0);
    }

    // Waits for the port file; false when the node did not come up.
    bool ready(double seconds = 60)
    {
        return waitUntil(
            [&] {
                std::vector<std::string> l = lines(readAll(m_portFile));
                if (l.size() < 5)
                    return false;
                for (int i = 0; i < 5; ++i)
                    m_ports[i] = atoi(l[i].c_str());
                return true;
            },
            seconds);
    }
    int tcpPort() const { return m_ports[0]; }
    int coapUdpPort() const { return m_ports[1]; }
    int coapDtlsPort() const { return m_ports[2]; }
    int coapTcpPort() const { return m_ports[3]; }
    int coapTlsPort() const { return m_ports[4]; }

    void send(const std::string& line)
    {
        if (m_in) {
            std::string l = line + "\n";
            fwrite(l.data(), 1, l.size(), m_in);
        }
    }
    std::vector<std::string> output() { return lines(readAll(m_out)); }
    std::string log() { return readAll(m_dir + "/" + m_name + ".log"); }
    // Lines of the output with this name and value.
    size_t count(const std::string& name, const std::string& value)
    {
        size_t n = 0;
        for (const auto& l : output()) {
            // "name ts value": the value is everything after the second space.
            size_t a = l.find(' ');
            size_t b = a == std::string::npos ? a : l.find(' ', a + 1);
            if (b != std::string::npos && l.substr(0, a) == name && l.substr(b + 1) == value)
                ++n;
        }
        return n;
    }
    bool waitFor(const std::string& name, const std::string& value, double seconds = 30)
    {
        return waitUntil([&] { return count(name, value) > 0; }, seconds);
    }
    void stop() { end(SIGTERM); }
    void signal(int sig)
    {
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }
    // SIGSTOP, then waits until every thread of the node has stopped: the kernel wakes only one
    // thread to take the signal, and until that one runs the others go on (on a loaded machine
    // the node's network thread can answer a request well after kill() returned).
    bool freeze(double seconds = 30)
    {
        if (m_pid <= 0)
            return false;
        ::kill(m_pid, SIGSTOP);
        const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
        return waitUntil(
            [&] {
                std::error_code ec;
                size_t threads = 0;
                for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
                    const std::string stat = readAll(t.path().string() + "/stat");
                    const size_t close = stat.rfind(')');
                    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T')
                        return false;
                    ++threads;
                }
                return !ec && threads > 0;
            },
            seconds);
    }
    void kill9() { end(SIGKILL); }

private:
    void end(int sig)
    {
        if (m_in) {
            fclose(m_in);
            m_in = nullptr;
        }
        if (m_pid <= 0)
            return;
        ::kill(m_pid, sig);
        for (int i = 0; i < 250; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    std::string m_dir, m_name, m_out, m_fifo, m_portFile;
    std::vector<std::string> m_args;
    FILE* m_in = nullptr;
    pid_t m_pid = -1;
    int m_ports[5] = {0, 0, 0, 0, 0};
};

} // namespace svtest
