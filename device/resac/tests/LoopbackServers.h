// Test peers on 127.0.0.1: an nginx, a WebDAV nginx, a WebDAV Apache and a tinyproxy, each with its
// own configuration in a temporary folder, started by the fixture and stopped (SIGTERM, then SIGKILL)
// when it goes away.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qovtest {

// Debian's interpreter: its start-up is quick, and the Debian python3-* modules tests use are
// installed for it, whatever other python3 comes first on PATH.
inline constexpr const char* kPython3 = "/usr/bin/python3";

// A free loopback port: TCP by default, UDP with SOCK_DGRAM.
inline int freePort(int type = SOCK_STREAM)
{
    int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A loopback port that refuses every connection while the holder lives: bound but never
// listening, so no other test's server can take it meanwhile (a port found free and closed can).
// With `forOurServer`, the port is bound with SO_REUSEADDR so that a server of the test's own
// that sets it too (nginx does) listens on it beside the holder: the port stays the test's while
// that server is stopped and started again, and refuses connections meanwhile (no other test's
// server answers them). A port-0 bind elsewhere never picks a port held so.
class RefusedPort {
public:
    explicit RefusedPort(bool forOurServer = false) : RefusedPort(forOurServer, false) {}
    ~RefusedPort() { close(m_fd); }
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    int port() const { return m_port; }

protected:
    RefusedPort(bool forOurServer, bool listens)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        const int on = 1;
        if (m_fd >= 0 && forOurServer)
            setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            (listens && listen(m_fd, 8) != 0) || getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no loopback port to hold");
        m_port = ntohs(a.sin_port);
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A loopback port whose connections the kernel takes and nothing ever answers: a server silent
// from its first byte.
class SilentPort : public RefusedPort {
public:
    SilentPort() : RefusedPort(false, true) {}
};

inline bool canConnect(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

inline std::string makeTempDir(const char* tag)
{
    std::string t = std::string("/tmp/qov-") + tag + "-XXXXXX";
    if (!mkdtemp(t.data()))
        throw std::runtime_error("mkdtemp");
    chmod(t.c_str(), 0755); // nginx workers run as an unprivileged user
    return t;
}

inline void removeTree(const std::string& dir)
{
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
}

inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// The last bytes of a log file, for the message of a peer that did not start.
inline std::string tail(const std::string& path, size_t bytes = 2000)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // A server that signals its whole process group when it shuts down (Apache's prefork does)
    // must not have the test in that group.
    void setOwnProcessGroup(bool own) { m_bOwnGroup = own; }

    void start(const std::vector<std::string>& argv, const std::string& logFile)
    {
        pid_t parent = getpid();
        // Made before the fork: a child of a process with threads may not allocate before exec
        // (an allocator lock another thread held at the fork stays held in the child for ever;
        // under the address sanitizer a peer so started never came up, and its wait took 120 s).
        std::vector<char*> a;
        for (const auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            // A test process that dies without its destructors must not leave the peer running.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            if (m_bOwnGroup)
                setpgid(0, 0);
            int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execvp(a[0], a.data());
            _exit(127);
        }
    }
    // Start-up waits are generous (a loaded 2-core machine can take many seconds to start an
    // interpreter) and end at once when the peer exits.
    static constexpr int kStartSeconds = 120;

    // With readyFile, the port only counts once that file exists (a server that
    // writes it after binding): another test's server on a port we raced for must not pass.
    bool waitForPort(int port, const std::string& readyFile = std::string(), int seconds = kStartSeconds)
    {
        for (int i = 0; i < seconds * 20; ++i) {
            if (exited())
                return false;
            if ((readyFile.empty() || access(readyFile.c_str(), F_OK) == 0) && canConnect(port)) {
                // A server that lost the race for its port exits right away.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return !exited();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // For a server started on port 0 that writes the port it bound to into portFile (whole,
    // by rename) once it listens: no other test can hold that port. Returns 0 when the server
    // exits or does not come up in time.
    int waitForPortFile(const std::string& portFile, int seconds = kStartSeconds)
    {
        for (int i = 0; i < seconds * 20; ++i) {
            if (exited())
                return 0;
            std::ifstream in(portFile);
            int port = 0;
            if (in >> port && port > 0 && canConnect(port))
                return port;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
    pid_t pid() const { return m_pid; }
    // True (and the child reaped) once the process has ended.
    bool exited()
    {
        int st = 0;
        if (m_pid > 0 && waitpid(m_pid, &st, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid <= 0;
    }
    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_bOwnGroup = false;
};

// A python3 peer script run as `SCRIPT 0 PORT_FILE [ARGS...]`: it binds a free port itself and
// writes it into PORT_FILE (whole, by rename) once it listens. A peer that does not come up throws
// with the end of its log and leaves no folder behind. `scheme` only shapes url().
class PythonPeer {
public:
    PythonPeer(const std::string& script, const std::string& tag, const std::vector<std::string>& args = {},
               const std::string& scheme = "http")
        : m_dir(makeTempDir(tag.c_str())), m_scheme(scheme)
    {
        std::vector<std::string> argv{kPython3, script, "0", m_dir + "/port"};
        argv.insert(argv.end(), args.begin(), args.end());
        m_proc.start(argv, m_dir + "/log.txt");
        m_port = m_proc.waitForPortFile(m_dir + "/port");
        if (m_port == 0) {
            m_proc.stop();
            std::string why = tail(m_dir + "/log.txt");
            removeTree(m_dir);
            throw std::runtime_error(script.substr(script.rfind('/') + 1) + " did not start: " + why);
        }
    }
    ~PythonPeer()
    {
        m_proc.stop();
        removeTree(m_dir);
    }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& pathAndQuery, const std::string& host = "127.0.0.1") const
    {
        return m_scheme + "://" + host + ":" + std::to_string(m_port) + pathAndQuery;
    }
    std::string log() const { return tail(m_dir + "/log.txt", 1 << 20); }

private:
    std::string m_dir;
    std::string m_scheme;
    int m_port = 0;
    ChildProcess m_proc;
};

// nginx with two servers: the main one (static files with ETag, Last-Modified and ranges, a HEAD-
// refusing folder whose requests go to dir()/nohead.log, Basic auth, redirects) and a second one on another port that echoes what
// credentials it was sent. `extraServerConfig` is inserted into the main server's block as it is
// (types and locations a test needs; a `types` block there replaces the txt and xml types).
class Nginx {
public:
    explicit Nginx(const std::string& extraServerConfig = std::string())
        : m_dir(makeTempDir("nginx")), m_extra(extraServerConfig)
    {
        www = m_dir + "/www";
        for (const char* d : {"/www", "/www/auth", "/www/nohead", "/www/headforbidden", "/www/cached", "/www/huge",
                              "/www/noetag", "/tmp"})
            mkdir((m_dir + d).c_str(), 0755);
        writeFile(m_dir + "/htpasswd", "alice:{PLAIN}wonderland\n");
        writeFile(www + "/auth/secret.txt", "the secret\n");
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (start())
                return;
            m_proc.stop();
        }
        std::string why = tail(m_dir + "/error.log") + tail(m_dir + "/stderr.log");
        removeTree(m_dir);
        throw std::runtime_error("nginx did not start: " + why);
    }

    // Ports are picked anew for every attempt. They stay held for this server until it goes,
    // stopped or not: a request after stop() is refused rather than answered by another test's
    // server that took the port.
    bool start()
    {
        m_pHeld = std::make_unique<RefusedPort>(true);
        m_pOtherHeld = std::make_unique<RefusedPort>(true);
        m_port = m_pHeld->port();
        m_otherPort = m_pOtherHeld->port();
        unlink((m_dir + "/nginx.pid").c_str());
        std::string conf =
            "worker_processes 1;\n"
            "error_log " +
            m_dir +
            "/error.log;\n"
            "pid " +
            m_dir +
            "/nginx.pid;\n"
            "events { worker_connections 128; }\n"
            "http {\n"
            "  access_log off;\n"
            "  client_body_temp_path " +
            m_dir + "/tmp; proxy_temp_path " + m_dir +
            "/tmp;\n"
            "  fastcgi_temp_path " +
            m_dir + "/tmp; uwsgi_temp_path " + m_dir + "/tmp; scgi_temp_path " + m_dir +
            "/tmp;\n"
            "  default_type application/octet-stream;\n"
            "  types { text/plain txt; text/xml xml; }\n"
            "  server {\n"
            "    listen 127.0.0.1:" +
            std::to_string(m_port) +
            ";\n"
            "    root " +
            www +
            ";\n" + m_extra +
            "\n"
            "    location /nohead/ { access_log " +
            m_dir +
            "/nohead.log; if ($request_method = HEAD) { return 405; } }\n"
            "    location /cached/ { add_header Cache-Control \"max-age=3\"; }\n"
            "    location /noetag/ { etag off; }\n"
            "    location /huge/ { add_header Cache-Control \"max-age=4294967396\"; }\n"
            "    location /headforbidden/ { if ($request_method = HEAD) { return 403; } }\n"
            "    location /auth/ { auth_basic \"test realm\"; auth_basic_user_file " +
            m_dir +
            "/htpasswd; }\n"
            "    location = /to-other { return 302 http://127.0.0.1:" +
            std::to_string(m_otherPort) +
            "/echo; }\n"
            "    location = /to-same { return 301 /auth/secret.txt; }\n"
            "    location = /to-other-echo-cookie { return 302 http://127.0.0.1:" +
            std::to_string(m_otherPort) +
            "/echo-cookie; }\n"
            "    location = /to-same-echo-cookie { return 302 /echo-cookie; }\n"
            "    location = /echo-cookie { default_type text/plain; return 200 \"cookie=[$http_cookie]\"; }\n"
            "    location = /echo { default_type text/plain; return 200 \"auth=[$http_authorization] "
            "via=[$http_via]\"; }\n"
            "    location = /loop { return 302 /loop; }\n"
            "    location = /echo-amz { default_type text/plain; return 200 "
            "\"$http_authorization|$http_x_amz_date|$http_x_amz_content_sha256|$http_x_amz_security_token\"; }\n"
            "    location = /forbidden { return 403; }\n"
            "    location = /unavailable { return 503; }\n"
            "    location = /unauthorized { return 401; }\n"
            "    location = /post-redirect { return 302 /echo-method; }\n"
            "    location = /echo-method { default_type text/plain; return 200 \"$request_method\"; }\n"
            "  }\n"
            "  server {\n"
            "    listen 127.0.0.1:" +
            std::to_string(m_otherPort) +
            ";\n"
            "    location = /echo-cookie { default_type text/plain; return 200 \"cookie=[$http_cookie]\"; }\n"
            "    location / { default_type text/plain; return 200 \"auth=[$http_authorization]\"; }\n"
            "  }\n"
            "}\n";
        writeFile(m_dir + "/nginx.conf", conf);
        m_proc.start({"nginx", "-p", m_dir, "-c", m_dir + "/nginx.conf", "-g", "daemon off;"}, m_dir + "/stderr.log");
        return m_proc.waitForPort(m_port, m_dir + "/nginx.pid");
    }

    ~Nginx()
    {
        m_proc.stop();
        qovtest::removeTree(m_dir);
    }
    // Stops the server early (a peer that goes away mid-transfer); the folder stays until the end.
    void stop() { m_proc.stop(); }
    int port() const { return m_port; }
    int otherPort() const { return m_otherPort; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::string otherUrl(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_otherPort) + path;
    }
    std::string dir() const { return m_dir; }
    std::string www;

private:
    std::string m_dir;
    std::string m_extra;
    int m_port = 0;
    int m_otherPort = 0;
    std::unique_ptr<RefusedPort> m_pHeld, m_pOtherHeld;
    ChildProcess m_proc;
};

// The whole text of a file; empty when it cannot be read.
inline std::string fileText(const std::string& path)
{
    // Inserting the buffer turns a failed read (a /proc file of a process that just ended)
    // into what was read so far instead of an exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Apache 2.4 serving a WebDAV folder (mod_dav, mod_dav_fs) from its own -f configuration, with a
// Basic-protected "/auth/" folder (user "alice", the given password), an access log that records
// each request line with the Authorization header it carried, and optional 301s from "/auth/moved/"
// to another server. Runs as www-data when started as root, so its folders are handed to that user.
class DavApache {
public:
    explicit DavApache(const std::string& password = "wonderland", const std::string& redirectTo = std::string())
        : m_dir(makeTempDir("apache"))
    {
        www = m_dir + "/dav";
        for (const char* d : {"/dav", "/dav/auth", "/lock", "/run"})
            mkdir((m_dir + d).c_str(), 0777);
        std::string cmd = "htpasswd -bc '" + m_dir + "/htpasswd' alice '" + password + "' >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0)
            throw std::runtime_error("htpasswd failed");
        if (geteuid() == 0) {
            std::string own = "chown -R www-data:www-data '" + www + "' '" + m_dir + "/lock'";
            if (system(own.c_str()) != 0)
                throw std::runtime_error("chown failed");
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (start(redirectTo))
                return;
            m_proc.stop();
        }
        throw std::runtime_error("apache2 did not start: see " + m_dir);
    }
    ~DavApache()
    {
        m_proc.stop();
        qovtest::removeTree(m_dir);
    }
    DavApache(const DavApache&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::string dir() const { return m_dir; }
    std::string accessLog() const { return fileText(m_dir + "/access.log"); }
    // The access log once it holds `text` (Apache writes a line after the response went out), or
    // as it is after 10 s.
    std::string accessLogWith(const std::string& text) const
    {
        std::string log;
        for (int i = 0; i < 200; ++i) {
            log = accessLog();
            if (log.find(text) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return log;
    }
    std::string errorLog() const { return fileText(m_dir + "/error.log"); }
    // Makes a file the server can replace and delete.
    void put(const std::string& path, const std::string& content) const
    {
        writeFile(www + path, content);
        if (geteuid() == 0 && chown((www + path).c_str(), 33, 33) != 0) {
        }
    }
    std::string www;

private:
    bool start(const std::string& redirectTo)
    {
        m_port = freePort();
        unlink((m_dir + "/run/apache.pid").c_str());
        const std::string mods = "/usr/lib/apache2/modules/";
        std::string conf = "ServerRoot \"" + m_dir + "\"\nServerName 127.0.0.1\nPidFile \"" + m_dir +
                           "/run/apache.pid\"\nListen 127.0.0.1:" + std::to_string(m_port) + "\n";
        for (const char* m : {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                              "dav", "dav_fs", "mime", "alias"})
            conf += std::string("LoadModule ") + m + "_module " + mods + "mod_" + m + ".so\n";
        conf += "User www-data\nGroup www-data\n"
                "ErrorLog \"" + m_dir + "/error.log\"\nLogLevel warn\n"
                "LogFormat \"%r auth=[%{Authorization}i]\" davlog\n"
                "CustomLog \"" + m_dir + "/access.log\" davlog\n"
                "TypesConfig /etc/mime.types\n"
                "DavLockDB \"" + m_dir + "/lock/DavLock\"\n"
                "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\nMaxRequestWorkers 8\n"
                "DocumentRoot \"" + www + "\"\n"
                "<Directory \"" + www + "\">\n  Dav On\n  AllowOverride None\n  Require all granted\n</Directory>\n"
                "<Directory \"" + www + "/auth\">\n  AuthType Basic\n  AuthName \"dav test\"\n"
                "  AuthUserFile \"" + m_dir + "/htpasswd\"\n  Require valid-user\n</Directory>\n";
        if (!redirectTo.empty())
            conf += "Redirect 301 /auth/moved/ " + redirectTo + "\n";
        writeFile(m_dir + "/apache.conf", conf);
        m_proc.setOwnProcessGroup(true);
        m_proc.start({"apache2", "-f", m_dir + "/apache.conf", "-DFOREGROUND"}, m_dir + "/stderr.log");
        return m_proc.waitForPort(m_port, m_dir + "/run/apache.pid");
    }

    std::string m_dir;
    int m_port = 0;
    ChildProcess m_proc;
};

// nginx serving a writable folder with WebDAV (PUT, DELETE, MKCOL, COPY, MOVE, and PROPFIND and
// OPTIONS through the dav-ext module); it answers PROPPATCH with 405. With a certificate and its key
// it speaks https only.
class DavNginx {
public:
    explicit DavNginx(const std::string& certFile = std::string(), const std::string& keyFile = std::string())
        : m_dir(makeTempDir("nginxdav")), m_strCert(certFile), m_strKey(keyFile)
    {
        www = m_dir + "/www";
        mkdir(www.c_str(), 0777);
        mkdir((m_dir + "/tmp").c_str(), 0777);
        chmod(www.c_str(), 0777);
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (start())
                return;
            m_proc.stop();
        }
        throw std::runtime_error("nginx (dav) did not start: see " + m_dir);
    }
    ~DavNginx()
    {
        m_proc.stop();
        qovtest::removeTree(m_dir);
    }
    DavNginx(const DavNginx&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const
    {
        return (m_strCert.empty() ? "http://" : "https://") + host + ":" + std::to_string(m_port) + path;
    }
    std::string www;

private:
    bool start()
    {
        m_port = freePort();
        unlink((m_dir + "/nginx.pid").c_str());
        std::string tls;
        if (!m_strCert.empty())
            tls = " ssl;\n    ssl_certificate " + m_strCert + ";\n    ssl_certificate_key " + m_strKey;
        std::string conf =
            "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n"
            "worker_processes 1;\nerror_log " + m_dir + "/error.log;\npid " + m_dir + "/nginx.pid;\n"
            "events { worker_connections 256; }\n"
            "http {\n  access_log off;\n  client_max_body_size 0;\n"
            "  client_body_temp_path " + m_dir + "/tmp; proxy_temp_path " + m_dir + "/tmp;\n"
            "  fastcgi_temp_path " + m_dir + "/tmp; uwsgi_temp_path " + m_dir + "/tmp; scgi_temp_path " + m_dir +
            "/tmp;\n"
            "  server {\n    listen 127.0.0.1:" + std::to_string(m_port) + tls + ";\n    root " + www + ";\n"
            "    location / {\n      dav_methods PUT DELETE MKCOL COPY MOVE;\n"
            "      dav_ext_methods PROPFIND OPTIONS;\n      create_full_put_path on;\n"
            "      dav_access user:rw group:rw all:r;\n    }\n  }\n}\n";
        writeFile(m_dir + "/nginx.conf", conf);
        m_proc.start({"nginx", "-p", m_dir, "-c", m_dir + "/nginx.conf", "-g", "daemon off;"}, m_dir + "/stderr.log");
        return m_proc.waitForPort(m_port, m_dir + "/nginx.pid");
    }

    std::string m_dir;
    std::string m_strCert;
    std::string m_strKey;
    int m_port = 0;
    ChildProcess m_proc;
};

// tinyproxy with Basic proxy authentication.
class TinyProxy {
public:
    TinyProxy(const std::string& user, const std::string& password) : m_dir(makeTempDir("tinyproxy"))
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = freePort();
            std::string conf = "Port " + std::to_string(m_port) +
                               "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n"
                               "LogFile \"" +
                               m_dir + "/tinyproxy.log\"\nBasicAuth " + user + " " + password + "\n";
            writeFile(m_dir + "/tinyproxy.conf", conf);
            m_proc.start({"tinyproxy", "-d", "-c", m_dir + "/tinyproxy.conf"}, m_dir + "/stderr.log");
            if (m_proc.waitForPort(m_port))
                return;
            m_proc.stop();
        }
        std::string why = tail(m_dir + "/stderr.log");
        removeTree(m_dir);
        throw std::runtime_error("tinyproxy did not start: " + why);
    }
    ~TinyProxy()
    {
        m_proc.stop();
        qovtest::removeTree(m_dir);
    }
    int port() const { return m_port; }
    std::string log() const
    {
        std::ifstream in(m_dir + "/tinyproxy.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string m_dir;
    int m_port = 0;
    ChildProcess m_proc;
};

} // namespace qovtest
