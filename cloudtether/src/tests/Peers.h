// Loopback peers of the connector's tests: a test PKI made with openssl, and child processes
// (nginx, tinyproxy, mosquitto, the credentials stand-in) started and stopped by the tests.
#pragma once

#include "cloudtether/src/tests/TestSupport.h"
#include "device/resac/tests/LoopbackServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace cttest {

using qovtest::canConnect;
using qovtest::freePort;
using qovtest::kPython3;

inline std::string readFile(const std::string& path) { return qovtest::fileText(path); }

inline void sh(const std::string& cmd)
{
    if (system((cmd + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + cmd);
}

// One child process with its output in a log file; SIGTERM then SIGKILL when it goes.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    ~Child() { stop(); }
    void start(const std::vector<std::string>& argv, const std::string& logFile)
    {
        pid_t parent = getpid();
        // Made before the fork: a child of a process with threads may not allocate before exec
        // (an allocator lock another thread held at the fork stays held in the child for ever).
        std::vector<char*> a;
        for (const auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
            if (getppid() != parent)
                _exit(1);
            int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execvp(a[0], a.data());
            _exit(127);
        }
    }
    // True once the child has ended; it is reaped here (its wait status in *status) and its pid
    // forgotten, so that nothing later waits for or signals a number the system may have given
    // to another process.
    bool ended(int* status = nullptr)
    {
        if (m_pid <= 0)
            return true;
        int st = 0;
        const pid_t r = waitpid(m_pid, &st, WNOHANG);
        if (r == 0)
            return false;
        if (r == m_pid && status)
            *status = st;
        m_pid = -1;
        return true;
    }
    bool running() { return !ended(); }
    // Up to 30 s for the port (and the ready file, when given) to appear.
    bool waitForPort(int port, const std::string& readyFile = "")
    {
        for (int i = 0; i < 600; ++i) {
            if (!running())
                return false;
            if ((readyFile.empty() || access(readyFile.c_str(), F_OK) == 0) && canConnect(port))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void signal(int sig)
    {
        if (m_pid > 0)
            kill(m_pid, sig);
    }
    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGCONT);
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (ended())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// A test CA with a server certificate for 127.0.0.1, two client certificates (CN SN1, SN2), and
// a second CA with a server and a client certificate of its own. Files are world-readable so that
// peers that drop root can read them.
class TestPKI {
public:
    TestPKI()
    {
        chmod(m_dir.path().c_str(), 0755);
        const std::string d = m_dir.path();
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        for (const char* ca : {"ca", "otherca"})
            sh("openssl req -x509 " + ec + " -keyout " + d + "/" + ca + ".key -out " + d + "/" + ca +
               ".pem -days 2 -subj /CN=" + ca);
        sign("server", "ca", "127.0.0.1", true);
        sign("client", "ca", "SN1", false);
        sign("client2", "ca", "SN2", false);
        sign("otherserver", "otherca", "127.0.0.1", true);
        sign("otherclient", "otherca", "SN1", false);
        sh("chmod 644 " + d + "/*");
    }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    std::string dir() const { return m_dir.path(); }

private:
    void sign(const std::string& name, const std::string& ca, const std::string& cn, bool server)
    {
        const std::string d = m_dir.path();
        const std::string ext = d + "/" + name + ".ext";
        std::ofstream(ext) << (server ? "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                                      : "extendedKeyUsage=clientAuth\n");
        sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/" + name +
           ".key -out " + d + "/" + name + ".csr -subj /CN=" + cn);
        sh("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/" + ca + ".pem -CAkey " + d + "/" + ca +
           ".key -CAcreateserial -days 2 -extfile " + ext + " -out " + d + "/" + name + ".pem");
    }
    ScratchDir m_dir;
};

// The credentials provider's stand-in (tests/data/creds-standin.py): HTTPS on loopback that needs a
// client certificate of the test CA and answers with the reply last set.
class CredsStandIn {
public:
    explicit CredsStandIn(const TestPKI& pki, const std::string& serverName = "server", bool tls12 = false)
    {
        reply(200, {{"Content-Type", "application/json"}}, "{}");
        m_proc.start({kPython3, std::string(QOV_TEST_DATA) + "/creds-standin.py", m_dir.file("port"),
                      pki.file(serverName + ".pem"), pki.file(serverName + ".key"), pki.file("ca.pem"),
                      m_dir.file("reply.json"), m_dir.file("requests.log"), tls12 ? "tls1.2" : "any"},
                     m_dir.file("standin.log"));
        for (int i = 0; i < 600 && access(m_dir.file("port").c_str(), F_OK) != 0 && m_proc.running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_port = atoi(readFile(m_dir.file("port")).c_str());
        if (m_port <= 0 || !m_proc.waitForPort(m_port))
            throw std::runtime_error("stand-in did not start: " + readFile(m_dir.file("standin.log")));
    }
    void reply(int status, const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body)
    {
        JsonBuilderText j;
        std::string h = "[";
        for (size_t i = 0; i < headers.size(); ++i)
            h += (i ? "," : "") + std::string("[") + j.quote(headers[i].first) + "," + j.quote(headers[i].second) + "]";
        h += "]";
        const std::string tmp = m_dir.file("reply.tmp");
        std::ofstream(tmp) << "{\"status\": " << status << ", \"headers\": " << h << ", \"body\": " << j.quote(body)
                           << "}";
        rename(tmp.c_str(), m_dir.file("reply.json").c_str());
    }
    std::string url(const std::string& path = "/role-aliases/r/credentials") const
    {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }
    std::string requests() const { return readFile(m_dir.file("requests.log")); }

private:
    struct JsonBuilderText {
        std::string quote(const std::string& s)
        {
            gchar* e = g_strescape(s.c_str(), nullptr);
            std::string out = "\"" + std::string(e) + "\"";
            g_free(e);
            return out;
        }
    };
    ScratchDir m_dir;
    Child m_proc;
    int m_port = 0;
};

// A loopback TCP listener that accepts and never answers: a transfer to it runs until it is
// aborted, and the test sees when the client lets go of the connection.
class SilentListener {
public:
    SilentListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 4) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("silent listener: " + std::string(strerror(errno)));
        port = ntohs(a.sin_port);
    }
    ~SilentListener()
    {
        if (m_conn >= 0)
            ::close(m_conn);
        ::close(m_fd);
    }
    SilentListener(const SilentListener&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/silent"; }
    // Waits up to ms for a client to connect (the main context runs meanwhile).
    bool accepted(int ms = 20000)
    {
        if (m_conn >= 0)
            return true;
        pollfd p{m_fd, POLLIN, 0};
        const int64_t end = g_get_monotonic_time() + int64_t(ms) * 1000;
        while (g_get_monotonic_time() < end) {
            g_main_context_iteration(nullptr, FALSE);
            if (poll(&p, 1, 10) == 1) {
                m_conn = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                return m_conn >= 0;
            }
        }
        return false;
    }
    // A client connected since the last accepted one, looked at without waiting.
    bool connectionWaiting() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    // True once the accepted client closed its end (what it sent is read and dropped); waits up to
    // ms for that, without running the main context.
    bool clientClosed(int ms = 20000)
    {
        const int64_t end = g_get_monotonic_time() + int64_t(ms) * 1000;
        char buf[4096];
        for (;;) {
            const int64_t left = (end - g_get_monotonic_time()) / 1000;
            pollfd p{m_conn, POLLIN, 0};
            if (poll(&p, 1, left > 0 ? int(left) : 0) != 1)
                return false;
            const ssize_t n = read(m_conn, buf, sizeof buf);
            if (n == 0)
                return true;
            if (n < 0)
                return errno == ECONNRESET;
        }
    }
    int port = 0;

private:
    int m_fd = -1;
    int m_conn = -1;
};

// Runs the default main context until pred holds or the time runs out. Returns as soon as pred
// first holds: a pred that reaps a child holds only once.
template <typename Pred> bool runUntil(Pred pred, int ms = 20000)
{
    const int64_t end = g_get_monotonic_time() + ms * 1000;
    for (;;) {
        if (pred())
            return true;
        if (g_get_monotonic_time() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        if (pred())
            return true;
        g_usleep(1000);
    }
}

} // namespace cttest
