// Downloader test peers on loopback: the scripted repository peer (tests/data/repo-peer.py) on
// 127.0.0.1 and 127.0.0.2, nginx over HTTP and HTTPS and lighttpd with Digest and Basic
// authentication over HTTPS, both with a test CA; the tinyproxy peer is resac's. Each is started by
// its fixture and stopped with it.
#pragma once

#include "device/resac/tests/LoopbackServers.h"
#include "updater/tests/LogCapture.h"

#include <string>

namespace updater::test {

// A test CA (ca.pem) and a server certificate for 127.0.0.1 (srv.pem, srv.key) in dir.
inline bool makeTestCertificates(const std::string& dir)
{
    std::string gen =
        "cd '" + dir +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=updater-test-ca >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -keyout srv.key "
        "-out srv.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && printf 'subjectAltName=IP:127.0.0.1\\n' > ext && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 "
        "-extfile ext >/dev/null 2>&1";
    return std::system(gen.c_str()) == 0;
}

class RepoPeer {
public:
    RepoPeer() : m_dir(qovtest::makeTempDir("repopeer"))
    {
        mkdir((m_dir + "/www").c_str(), 0755);
        // The peer binds port 0 on both addresses and reports the ports it holds: no other test
        // can take them first, and a peer that exits is noticed at once.
        std::string portFile = m_dir + "/ports";
        m_proc.start({qovtest::kPython3, std::string(QOV_TEST_DATA) + "/repo-peer.py", m_dir + "/www",
                      m_dir + "/requests.log", portFile, "127.0.0.1:0", "127.0.0.2:0"},
                     m_dir + "/stderr.log");
        m_port = m_proc.waitForPortFile(portFile);
        std::ifstream in(portFile);
        int first = 0;
        m_bUp = m_port > 0 && in >> first >> m_port2 && m_port2 > 0;
        if (!m_bUp)
            m_proc.stop();
    }
    ~RepoPeer()
    {
        m_proc.stop();
        qovtest::removeTree(m_dir);
    }
    bool up() const { return m_bUp; }
    int port() const { return m_port; }
    int port2() const { return m_port2; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    void put(const std::string& name, const std::string& data) const
    {
        std::string path = m_dir + "/www/" + name;
        std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
        qovtest::writeFile(path, data);
    }
    std::string requests() const { return shellOutput("cat '" + m_dir + "/requests.log' 2>/dev/null"); }
    int requestCount() const
    {
        return std::stoi("0" + shellOutput("wc -l < '" + m_dir + "/requests.log' 2>/dev/null"));
    }

private:
    std::string m_dir;
    int m_port = 0, m_port2 = 0;
    qovtest::ChildProcess m_proc;
    bool m_bUp = false;
};

// nginx serving one folder over HTTP and HTTPS (certificate for 127.0.0.1 from a test CA whose file
// the tests hand to OpenSSL through SSL_CERT_FILE); the access log records the identity headers.
class NginxPeer {
public:
    NginxPeer() : m_dir(qovtest::makeTempDir("updnginx")), m_port(qovtest::freePort()), m_tls(qovtest::freePort())
    {
        mkdir((m_dir + "/www").c_str(), 0755);
        if (!makeTestCertificates(m_dir))
            return;
        std::string conf = "worker_processes 1;\nerror_log " + m_dir + "/error.log;\npid " + m_dir +
                           "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n"
                           " access_log " +
                           m_dir +
                           "/access.log ids;\n"
                           " log_format ids '$request_uri|$http_x_morvanel_serial|$http_x_morvanel_firmware|"
                           "$http_user_agent|$http_cache_control|$http_pragma|$http_authorization|$http_via';\n"
                           " client_body_temp_path " +
                           m_dir + "/tmp;\n proxy_temp_path " + m_dir + "/tmp;\n fastcgi_temp_path " + m_dir +
                           "/tmp;\n uwsgi_temp_path " + m_dir + "/tmp;\n scgi_temp_path " + m_dir +
                           "/tmp;\n"
                           " server { listen 127.0.0.1:" +
                           std::to_string(m_port) + "; root " + m_dir +
                           "/www; }\n"
                           " server { listen 127.0.0.1:" +
                           std::to_string(m_tls) + " ssl; root " + m_dir + "/www; ssl_certificate " + m_dir +
                           "/srv.pem; ssl_certificate_key " + m_dir +
                           "/srv.key;\n  location /tohttp/ { return 302 http://127.0.0.1:" + std::to_string(m_port) +
                           "/file.txt; }\n }\n}\n";
        // log_format must come before its use.
        size_t use = conf.find(" access_log");
        size_t fmt = conf.find(" log_format");
        size_t fmtEnd = conf.find('\n', fmt) + 1;
        std::string fmtLine = conf.substr(fmt, fmtEnd - fmt);
        conf.erase(fmt, fmtEnd - fmt);
        conf.insert(use, fmtLine);
        qovtest::writeFile(m_dir + "/nginx.conf", conf);
        mkdir((m_dir + "/tmp").c_str(), 0755);
        m_proc.start({"nginx", "-p", m_dir, "-c", m_dir + "/nginx.conf", "-g", "daemon off;"}, m_dir + "/stderr.log");
        m_bUp = m_proc.waitForPort(m_port, m_dir + "/nginx.pid") && qovtest::canConnect(m_tls);
    }
    ~NginxPeer()
    {
        m_proc.stop();
        qovtest::removeTree(m_dir);
    }
    bool up() const { return m_bUp; }
    std::string http() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    std::string https() const { return "https://127.0.0.1:" + std::to_string(m_tls) + "/"; }
    std::string caFile() const { return m_dir + "/ca.pem"; }
    std::string www() const { return m_dir + "/www"; }
    void put(const std::string& name, const std::string& data) const { qovtest::writeFile(www() + "/" + name, data); }
    std::string accessLog() const { return shellOutput("cat '" + m_dir + "/access.log' 2>/dev/null"); }

private:
    std::string m_dir;
    int m_port, m_tls;
    qovtest::ChildProcess m_proc;
    bool m_bUp = false;
};

// lighttpd over HTTPS with /digest/ behind Digest and /basic/ behind Basic authentication, users
// from an htdigest file; the access log records each request's Authorization header.
class LighttpdPeer {
public:
    LighttpdPeer() : m_dir(qovtest::makeTempDir("updlighttpd")), m_port(qovtest::freePort())
    {
        if (!makeTestCertificates(m_dir))
            return;
        std::system(("mkdir -p '" + m_dir + "/www/digest' '" + m_dir + "/www/basic' && cat '" + m_dir + "/srv.pem' '" +
                     m_dir + "/srv.key' > '" + m_dir + "/both.pem'")
                        .c_str());
        qovtest::writeFile(m_dir + "/www/digest/f.txt", "digest-protected");
        qovtest::writeFile(m_dir + "/www/basic/f.txt", "basic-protected");
        qovtest::writeFile(m_dir + "/htdigest", "");
        std::string conf =
            "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_openssl\", \"mod_accesslog\")\n"
            "server.document-root = \"" +
            m_dir + "/www\"\nserver.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(m_port) +
            "\nserver.pid-file = \"" + m_dir + "/pid\"\nserver.errorlog = \"" + m_dir +
            "/error.log\"\naccesslog.filename = \"" + m_dir +
            "/access.log\"\n"
            "accesslog.format = \"%U|%{Authorization}i\"\nssl.engine = \"enable\"\nssl.pemfile = \"" +
            m_dir + "/both.pem\"\nauth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + m_dir +
            "/htdigest\"\nauth.require = ( \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"repo\", "
            "\"require\" => \"valid-user\"), \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"repo\", "
            "\"require\" => \"valid-user\") )\n";
        qovtest::writeFile(m_dir + "/lighttpd.conf", conf);
        m_proc.start({"lighttpd", "-D", "-f", m_dir + "/lighttpd.conf"}, m_dir + "/stderr.log");
        m_bUp = m_proc.waitForPort(m_port, m_dir + "/pid");
    }
    ~LighttpdPeer()
    {
        m_proc.stop();
        qovtest::removeTree(m_dir);
    }
    bool up() const { return m_bUp; }
    int port() const { return m_port; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }
    std::string caFile() const { return m_dir + "/ca.pem"; }
    // One htdigest line for realm "repo"; lighttpd rereads the file when it changes.
    void addUser(const std::string& user, const std::string& password) const
    {
        std::string ha1 = shellOutput("printf '%s' '" + user + ":repo:" + password + "' | md5sum | cut -c1-32");
        std::system(
            ("printf '%s:repo:%s\\n' '" + user + "' '" + ha1.substr(0, 32) + "' >> '" + m_dir + "/htdigest'").c_str());
    }
    std::string accessLog() const { return shellOutput("cat '" + m_dir + "/access.log' 2>/dev/null"); }

private:
    std::string m_dir;
    int m_port;
    qovtest::ChildProcess m_proc;
    bool m_bUp = false;
};

} // namespace updater::test
