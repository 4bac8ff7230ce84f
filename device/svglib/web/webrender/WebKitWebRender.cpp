#include "device/svglib/web/webrender/WebKitWebRender.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/svglib/web/webrender/WebRenderWebView.h"
#include "utils/AppPaths.h"
#include "utils/qovlog.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace svg {

std::string WebKitWebRender::ms_strDriverPath;
std::string WebKitWebRender::ms_strProxyProbeHost = "www.debian.org";
int WebKitWebRender::ms_nStartBoundMs = 30000;
int WebKitWebRender::ms_nRetryUnitMs = 1000;

namespace {

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string newToken()
{
    std::random_device random;
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (int i = 0; i < 32; ++i)
        t += hex[random() & 15];
    return t;
}

constexpr const char* kDriverName = "telvora-webrender";
// How long a driver asked to end may take to close its browser.
constexpr int kDriverStopBoundMs = 3000;

// The configured driver; else the one beside the running program; else the first on the search
// path. Empty when none is executable.
std::string driverPath()
{
    if (!WebKitWebRender::ms_strDriverPath.empty())
        return access(WebKitWebRender::ms_strDriverPath.c_str(), X_OK) == 0 ? WebKitWebRender::ms_strDriverPath
                                                                            : std::string();
    const std::string beside = qovAppDir() + kDriverName;
    if (access(beside.c_str(), X_OK) == 0)
        return beside;
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/" + kDriverName;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

} // namespace

WebKit* createWebKitWebRender(ResourceFactory* factory)
{
    return new WebKitWebRender(factory, "127.0.0.1", 0);
}

WebKitWebRender::WebKitWebRender(ResourceFactory* factory, const std::string& host, unsigned port)
    : QOVThread("WebRender"), m_pFactory(factory), m_strHost(host), m_nPort(port)
{
    if (factory) {
        URI::Origin proxy;
        std::string local, user, password;
        if (factory->getProxyForURI(URI::Origin("http", ms_strProxyProbeHost, 0), proxy, local, &user, &password) &&
            !proxy.getScheme().empty()) {
            m_strProxy = proxy.toString();
            while (!m_strProxy.empty() && m_strProxy.back() == '/')
                m_strProxy.pop_back();
            if (!user.empty() || !password.empty()) {
                if (user.find(':') == std::string::npos && password.find(':') == std::string::npos)
                    m_strProxyAuth = user + ":" + password;
                else
                    QOVLOG_ERROR(gs_pWebKitLogger,
                                 "Cannot set credentials for the web renderer's proxy because it contains a colon");
            }
        }
    }
    start();
}

WebKitWebRender::~WebKitWebRender()
{
    try {
        stop();
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lQueue.clear();
    } catch (...) {
    }
    killWebRender();
}

std::shared_ptr<WebView> WebKitWebRender::createWebView(Container* container, const URI&, bool)
{
    return std::make_shared<WebRenderWebView>(this, container);
}

void WebKitWebRender::queueRequest(const std::string& path, const Params& params, const std::string& body)
{
    auto r = std::make_unique<Request>();
    r->path = path;
    r->params = params;
    r->body = body;
    std::lock_guard<std::mutex> hold(m_mutex);
    m_lQueue.push_back(std::move(r));
    m_cond.notify_all();
}

unsigned WebKitWebRender::announcedPort()
{
    return m_nAnnounced.load();
}

unsigned WebKitWebRender::parseStartupLine(const std::string& line)
{
    unsigned port = 0;
    char rest = 0;
    if (std::sscanf(line.c_str(), "Now listening on port %u%c", &port, &rest) != 1 || port > 65535)
        return 0;
    return port;
}

std::vector<std::string> WebKitWebRender::driverArguments() const
{
    const std::string dir = qovWebDir();
    std::vector<std::string> a = {"--disk-cache",           "true",
                                  "--disk-cache-path",      dir + "cache",
                                  "--max-disk-cache-size",  "204800",
                                  "--local-storage-path",   dir + "webstorage",
                                  "--local-storage-quota",  "4096",
                                  "--offline-storage-path", dir + "offstorage",
                                  "--offline-storage-quota", "4096",
                                  "--cookies-file",         dir + "cookiejar/cookies.txt"};
    // The proxy's credentials go over the launch pipe, never onto the command line.
    if (!m_strProxy.empty()) {
        a.push_back("--proxy");
        a.push_back(m_strProxy);
    }
    a.push_back(qovShareDir() + "webservice/webservice.js");
    a.push_back(m_nPort ? std::to_string(m_nPort) : "auto");
    a.push_back("tmp");
    return a;
}

bool WebKitWebRender::spawnWebRender()
{
    m_tSpawn = 0;
    m_pChannel.reset();
    const std::string dir = qovWebDir();
    const struct {
        std::string path;
        const char* name;
    } dirs[] = {{dir, "working"},        {dir + "tmp", "tmp"},           {dir + "cache", "cache"},
                {dir + "webstorage", "webstorage"}, {dir + "offstorage", "offstorage"}, {dir + "cookiejar", "cookiejar"}};
    for (const auto& d : dirs) {
        struct stat st {};
        if (stat(d.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (mkdir(d.path.c_str(), 0700) != 0) {
            QOVLOG_ERROR(gs_pWebKitLogger, "cannot create the %s directory: %s", d.name, std::strerror(errno));
            return false;
        }
    }
    const std::string program = driverPath();
    if (program.empty()) {
        QOVLOG_ERROR(gs_pWebKitLogger, "Web renderer '%s' not found",
                     ms_strDriverPath.empty() ? kDriverName : ms_strDriverPath.c_str());
        return false;
    }
    std::vector<std::string> args = driverArguments();
    args.insert(args.begin(), kDriverName);
    int out[2], err[2], secret[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (pipe2(secret, O_CLOEXEC) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        return false;
    }
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        dup2(secret[0], 3);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    close(secret[0]);
    if (pid < 0) {
        QOVLOG_ERROR(gs_pWebKitLogger, "Cannot start the web renderer: %s", std::strerror(errno));
        for (int fd : {out[0], err[0], secret[1]})
            close(fd);
        return false;
    }
    m_strToken = newToken();
    std::string handover = "token " + m_strToken + "\n";
    if (!m_strProxyAuth.empty())
        handover += "proxy-auth " + m_strProxyAuth + "\n";
    // The pipe holds far more than these few lines: the write does not wait for the child.
    const ssize_t written = write(secret[1], handover.data(), handover.size());
    (void)written;
    close(secret[1]);
    std::string line = "Launching: " + program;
    for (size_t i = 1; i < args.size(); ++i)
        line += " " + args[i];
    QOVLOG_DEBUG(gs_pWebKitLogger, "%s", line.c_str());
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    m_pid = pid;
    m_fdOut = out[0];
    m_fdErr = err[0];
    m_strOut.clear();
    m_strErr.clear();
    m_tSpawn = nowNs();
    return true;
}

template <class F> void WebKitWebRender::drain(int fd, std::string& buffer, F line)
{
    if (fd < 0)
        return;
    char chunk[1024];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<size_t>(n));
        // A driver that never ends a line cannot grow the buffer without bound.
        if (buffer.size() > 65536)
            buffer.erase(0, buffer.size() - 65536);
    }
    size_t end;
    while ((end = buffer.find_first_of("\r\n")) != std::string::npos) {
        const std::string l = buffer.substr(0, end);
        const size_t next = buffer.find_first_not_of("\r\n", end);
        buffer.erase(0, next == std::string::npos ? buffer.size() : next);
        line(l);
    }
}

bool WebKitWebRender::checkWebRender()
{
    drain(m_fdOut, m_strOut, [this](const std::string& l) {
        QOVLOG_DEBUG(gs_pWebKitLogger, "%s", l.c_str());
        if (m_pChannel || !m_pFactory)
            return;
        const unsigned port = parseStartupLine(l);
        if (!port)
            return;
        m_nAnnounced = port;
        m_pChannel = m_pFactory->newHttpRequest(URI(), URI(), -1);
        if (m_pChannel)
            m_pChannel->setUserAgent("telvora/phantom1");
    });
    drain(m_fdErr, m_strErr, [](const std::string& l) { QOVLOG_ERROR(gs_pWebKitLogger, "%s", l.c_str()); });
    if (m_pid <= 0)
        return true;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == 0)
        return true;
    if (r < 0) {
        QOVLOG_DEBUG(gs_pWebKitLogger, "Web renderer exited status cannot be determined");
        killWebRender();
        return false;
    }
    m_pid = 0;
    for (int* fd : {&m_fdOut, &m_fdErr})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    m_pChannel.reset();
    m_nAnnounced = 0;
    m_tSpawn = 0;
    if (WIFSIGNALED(status))
        QOVLOG_DEBUG(gs_pWebKitLogger, "Web renderer exited because of signal %d", WTERMSIG(status));
    else
        QOVLOG_DEBUG(gs_pWebKitLogger, "Web renderer exited with code: %d", WEXITSTATUS(status));
    return false;
}

void WebKitWebRender::killWebRender()
{
    if (m_pid > 0) {
        QOVLOG_WARN(gs_pWebKitLogger, "killing pid %d", static_cast<int>(m_pid));
        // The driver closes its browser first (its browser's processes are not its own process
        // group's); one that does not end in time is killed outright.
        kill(m_pid, SIGTERM);
        int status;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDriverStopBoundMs);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            ended = waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!ended)
                usleep(10000);
        }
        if (!ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = 0;
    }
    for (int* fd : {&m_fdOut, &m_fdErr})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    m_tSpawn = 0;
    m_pChannel.reset();
    m_nAnnounced = 0;
}

bool WebKitWebRender::dispatchRequest(const Request& r)
{
    URI url = URI::fromString("http://" + m_strHost + ":" + std::to_string(m_nAnnounced.load()) + "/");
    url.setPath(URI::Path::fromString("/" + r.path));
    url.setQuery(URI::makeQueryString(r.params));
    const std::string method = r.body.empty() ? "GET" : "POST";
    QOVLOG_DEBUG(gs_pWebKitLogger, "--> %s %s?%s", method.c_str(), r.path.c_str(), url.getQuery().c_str());
    int status = 0;
    try {
        AutoHttpRequest request(m_pChannel, url, method, URI::fromString("qov://webrender/"), -1);
        request->setCustomHeader("Authorization", "Bearer " + m_strToken);
        std::string response;
        if (r.body.empty())
            status = request->perform(response, nullptr, 1.0);
        else
            status = request->perform(response, r.body,
                                      r.params.count("base") ? "text/html" : "application/x-www-form-urlencoded",
                                      nullptr, 1.0);
    } catch (const std::exception& e) {
        // A transfer that ends without a status is a failed attempt, not the thread's end.
        QOVLOG_WARN(gs_pWebKitLogger, "Request failed: %s", e.what());
        return false;
    }
    QOVLOG_DEBUG(gs_pWebKitLogger, "<-- %d", status);
    if (status >= 200 && status <= 299)
        return true;
    QOVLOG_WARN(gs_pWebKitLogger, "Request failed: %d", status);
    return !(status == 0 || (status >= 500 && status <= 599));
}

bool WebKitWebRender::pause(std::unique_lock<std::mutex>& hold, int ms)
{
    m_cond.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_eState != Running; });
    return m_eState == Running;
}

void WebKitWebRender::run()
{
    std::unique_lock<std::mutex> hold(m_mutex);
    while (m_eState == Running) {
        if (m_lQueue.empty()) {
            hold.unlock();
            const bool fine = checkWebRender();
            hold.lock();
            if (fine && m_lQueue.empty())
                pause(hold, 100);
            continue;
        }
        std::unique_ptr<Request> r = std::move(m_lQueue.front());
        m_lQueue.pop_front();
        int retries = 0;
        bool done = false;
        while (!done && m_eState == Running) {
            hold.unlock();
            bool failed = false, waitMore = false;
            if (m_tSpawn == 0 && !spawnWebRender())
                failed = true;
            if (!failed && !m_pChannel) {
                const int64_t now = nowNs();
                if (now <= 0 || now - m_tSpawn > int64_t(ms_nStartBoundMs) * 1'000'000 || !checkWebRender())
                    failed = true;
                else if (!m_pChannel)
                    waitMore = true;
            }
            if (!failed && !waitMore) {
                if (dispatchRequest(*r))
                    done = true;
                else
                    failed = true;
            }
            hold.lock();
            if (done)
                break;
            if (waitMore) {
                pause(hold, 100);
                continue;
            }
            hold.unlock();
            killWebRender();
            hold.lock();
            if (++retries > 5) {
                QOVLOG_WARN(gs_pWebKitLogger, "Request dropped after 5 retries: %s %s?%s",
                            r->body.empty() ? "GET" : "POST", r->path.c_str(),
                            URI::makeQueryString(r->params).c_str());
                break;
            }
            if (!pause(hold, retries * ms_nRetryUnitMs))
                break;
        }
    }
    hold.unlock();
    killWebRender();
}

} // namespace svg
