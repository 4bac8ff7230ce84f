// FTP peers of the FTP store tests: pyftpdlib on a port it picks itself, and ProFTPD, which
// cannot, inside a network namespace of the test's own thread (root only). Both log every
// command they get, so tests can see what was sent.
#pragma once

#include "device/resac/tests/LoopbackServers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace ftptest {

inline std::string readAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// How many lines of `log` contain `text`.
inline int countLines(const std::string& log, const std::string& text)
{
    int n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

// Plain FTP without a "cdir" line in MLSD and with OPTS UTF8 refused.
class PyFTPd {
public:
    PyFTPd(const std::string& user, const std::string& password)
    {
        dir = qovtest::makeTempDir("pyftpd");
        root = dir + "/root";
        mkdir(root.c_str(), 0755);
        std::string script = dir + "/server.py";
        qovtest::writeFile(script, R"(import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, portfile, user, password, log = sys.argv[1:6]
logging.basicConfig(filename=log, level=logging.DEBUG)
a = DummyAuthorizer()
a.add_user(user, password, root, perm="elradfmwMT")
FTPHandler.authorizer = a
FTPHandler.passive_ports = None
server = FTPServer(("127.0.0.1", 0), FTPHandler)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
)");
        log = dir + "/commands.log";
        child.start({qovtest::kPython3, script, root, dir + "/port", user, password, log}, dir + "/stderr.log");
        port = child.waitForPortFile(dir + "/port");
    }
    ~PyFTPd()
    {
        child.stop();
        qovtest::removeTree(dir);
    }
    std::string commands() const { return readAll(log); }
    std::string url(const std::string& path = "/") const
    {
        return "ftp://127.0.0.1:" + std::to_string(port) + path;
    }

    std::string dir, root, log;
    int port = 0;
    qovtest::ChildProcess child;
};

// The calling thread in a network namespace of its own with loopback up; back on destruction.
class PrivateNetwork {
public:
    PrivateNetwork()
    {
        if (geteuid() != 0)
            return;
        m_original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_original < 0 || unshare(CLONE_NEWNET) != 0)
            return;
        m_entered = true;
        m_ready = std::system("ip link set lo up") == 0;
    }
    ~PrivateNetwork()
    {
        if (m_entered)
            setns(m_original, CLONE_NEWNET);
        if (m_original >= 0)
            close(m_original);
    }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;
    bool ready() const { return m_ready; }

private:
    int m_original = -1;
    bool m_entered = false;
    bool m_ready = false;
};

// ProFTPD with its own configuration and password file, on 127.0.0.1:2121 of a private network.
// With `tlsCert`, explicit TLS is required on control and data connections.
class ProFTPD {
public:
    static constexpr int kPort = 2121;

    ProFTPD(const std::string& user, const std::string& password, const std::string& tlsCert = std::string(),
            const std::string& tlsKey = std::string())
    {
        dir = qovtest::makeTempDir("proftpd");
        root = dir + "/home";
        mkdir(root.c_str(), 0777);
        chmod(root.c_str(), 0777);
        std::string hash = crypt(password);
        qovtest::writeFile(dir + "/passwd", user + ":" + hash + ":65534:65534::" + root + ":/bin/false\n");
        qovtest::writeFile(dir + "/group", "nogroup:x:65534:\n");
        chmod((dir + "/passwd").c_str(), 0600);
        log = dir + "/commands.log";
        std::string conf = "ServerName \"test\"\nServerType standalone\nDefaultServer on\nUseIPv6 off\n"
                           "Port " + std::to_string(kPort) + "\nDefaultAddress 127.0.0.1\nSocketBindTight on\n"
                           "User nobody\nGroup nogroup\nUmask 022\nMaxInstances 10\n"
                           "PidFile " + dir + "/pid\nScoreboardFile " + dir + "/scoreboard\n"
                           "DelayTable none\nWtmpLog off\nTransferLog none\nSystemLog " + dir + "/system.log\n"
                           "AuthOrder mod_auth_file.c\nAuthUserFile " + dir + "/passwd\nAuthGroupFile " + dir + "/group\n"
                           "RequireValidShell off\nDefaultRoot ~\nAllowOverwrite on\nUseReverseDNS off\n"
                           "LogFormat cmds \"%m %J\"\nExtendedLog " + log + " ALL cmds\n"
                           "<Directory />\n  AllowOverwrite on\n</Directory>\n";
        if (!tlsCert.empty())
            conf += "ModulePath /usr/lib/proftpd\nLoadModule mod_tls.c\nTLSEngine on\nTLSRequired on\n"
                    "TLSProtocol TLSv1.2 TLSv1.3\nTLSRSACertificateFile " + tlsCert + "\nTLSRSACertificateKeyFile " +
                    tlsKey + "\nTLSOptions NoSessionReuseRequired\nTLSLog " + dir + "/tls.log\n";
        qovtest::writeFile(dir + "/proftpd.conf", conf);
        child.start({"/usr/sbin/proftpd", "-n", "-q", "-c", dir + "/proftpd.conf"}, dir + "/stderr.log");
        up = child.waitForPort(kPort);
    }
    ~ProFTPD()
    {
        child.stop();
        qovtest::removeTree(dir);
    }
    std::string commands() const { return readAll(log); }
    std::string errors() const { return readAll(dir + "/stderr.log") + readAll(dir + "/system.log"); }
    std::string url(const std::string& scheme, const std::string& path = "/") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(kPort) + path;
    }

    std::string dir, root, log;
    bool up = false;
    qovtest::ChildProcess child;

private:
    static std::string crypt(const std::string& password)
    {
        std::string out;
        FILE* p = popen(("openssl passwd -5 '" + password + "'").c_str(), "r");
        if (!p)
            return out;
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
};

} // namespace ftptest
