// Helpers of the socket tests: documents played until a script condition holds (the frame's poll
// passes run the sockets), real peers on 127.0.0.1 (socat, python3 scripts) started on port 0
// with the port read back, and the descriptors the process holds.
#pragma once

#include "ScriptTestSupport.h"

#include "device/resac/tests/LoopbackServers.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace sockettest {

// Plays frames 10 ms apart until `condition` is "true" in the document (real time bounded:
// peers answer when the machine lets them).
inline bool playUntil(scripttest::ScriptDocument& d, int64_t& ms, const std::string& condition, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        ms += 10;
        d.play(ms);
        if (d.eval(condition) == "true")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The local port of the first socket of `pid` listed in /proc/net/<table> ("tcp" or "udp").
inline int portOfProcess(pid_t pid, const char* table)
{
    std::set<std::string> inodes;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(fdDir.c_str())) {
        while (dirent* e = readdir(dir)) {
            char target[128] = {};
            const std::string link = fdDir + "/" + e->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            std::string t(target, n > 0 ? static_cast<size_t>(n) : 0);
            if (t.rfind("socket:[", 0) == 0)
                inodes.insert(t.substr(8, t.size() - 9));
        }
        closedir(dir);
    }
    std::ifstream in(std::string("/proc/net/") + table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
        fields >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
        if (inodes.count(inode))
            return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    }
    return 0;
}

// A socat process on 127.0.0.1 with its port (read from its notice, or from /proc for UDP).
class Socat {
public:
    explicit Socat(const std::vector<std::string>& args, bool udp = false) : m_dir(qovtest::makeTempDir("socat"))
    {
        std::vector<std::string> argv{"socat", "-d", "-d"};
        argv.insert(argv.end(), args.begin(), args.end());
        m_proc.start(argv, m_dir + "/log.txt");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const std::regex listening("listening on AF=2 127\\.0\\.0\\.1:([0-9]+)");
        while (m_port == 0 && std::chrono::steady_clock::now() < deadline && !m_proc.exited()) {
            if (udp) {
                m_port = portOfProcess(pid(), "udp");
            } else {
                std::smatch m;
                const std::string log = qovtest::tail(m_dir + "/log.txt");
                if (std::regex_search(log, m, listening))
                    m_port = std::stoi(m[1]);
            }
            if (m_port == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Socat()
    {
        m_proc.stop();
        qovtest::removeTree(m_dir);
    }
    int port() const { return m_port; }
    std::string log() const { return qovtest::tail(m_dir + "/log.txt"); }
    pid_t pid() const { return m_proc.pid(); }

private:
    std::string m_dir;
    qovtest::ChildProcess m_proc;
    int m_port = 0;
};

// Runs a shell command on another thread (the test plays frames meanwhile); its output.
class Command {
public:
    explicit Command(const std::string& command)
        : m_thread([this, command] {
              std::string out;
              if (FILE* p = popen(command.c_str(), "r")) {
                  char buffer[4096];
                  size_t n;
                  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
                      out.append(buffer, n);
                  pclose(p);
              }
              std::lock_guard<std::mutex> hold(m_lock);
              m_out = out;
              m_done = true;
          })
    {
    }
    ~Command() { m_thread.join(); }
    bool done()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_done;
    }
    std::string output()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_out;
    }

private:
    std::mutex m_lock;
    std::string m_out;
    bool m_done = false;
    std::thread m_thread;
};

inline bool playUntilDone(scripttest::ScriptDocument& d, int64_t& ms, Command& c, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!c.done() && std::chrono::steady_clock::now() < deadline) {
        ms += 10;
        d.play(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return c.done();
}

// Evaluates `source` in a document's realm at its current time; the result as text ("!" on
// failure).
inline std::string evalIn(svg::Container* doc, const std::string& source)
{
    JSContext* cx = doc ? doc->getJSContext() : nullptr;
    if (!cx)
        return "!no context";
    JS::RootedObject global(cx, svg::jsa::documentGlobal(doc));
    svg::ScriptCallScope scope(doc, doc->currentTime());
    JSAutoRealm realm(cx, global);
    JS::CompileOptions options(cx);
    options.setFileAndLine("test.js", 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    JS::RootedValue result(cx);
    std::string out;
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed) ||
        !JS::Evaluate(cx, options, text, &result) || !svg::jsa::toUTF8(cx, result, out)) {
        JS_ClearPendingException(cx);
        return "!";
    }
    return out;
}

inline size_t openDescriptors()
{
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

// A python3 peer from its source text: run as `script 0 PORT_FILE`, it listens on 127.0.0.1 and
// writes its port (see qovtest::PythonPeer).
class ScriptPeer {
public:
    ScriptPeer(const std::string& source, const char* tag)
        : m_dir(tag), m_path(writeScript(m_dir, source)), m_peer(m_path, tag)
    {
    }
    int port() const { return m_peer.port(); }
    std::string log() const { return m_peer.log(); }

private:
    static std::string writeScript(svg::testing::ScratchDir& dir, const std::string& source)
    {
        std::string path = dir.file("peer.py");
        std::ofstream(path) << source;
        return path;
    }
    svg::testing::ScratchDir m_dir;
    std::string m_path;
    qovtest::PythonPeer m_peer;
};

// The common opening of the peers: a listening socket on 127.0.0.1, its port in PORT_FILE.
inline constexpr const char* kPeerPrelude = R"(import os, socket, sys, time
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(4)
tmp = sys.argv[2] + ".tmp"
open(tmp, "w").write(str(srv.getsockname()[1]))
os.rename(tmp, sys.argv[2])
)";

} // namespace sockettest
