// Test peers of the disk-cache tests: an nginx on 127.0.0.1 serving a scratch folder (video/mp4
// files, a throttled folder, a no-store folder), restartable, plus a factory set up with its
// cache in a scratch folder.
#pragma once

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/LoopbackServers.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace qovtest {

// A folder and everything in it made immutable (chattr -R +i: root, on a file system that has
// it), as storage that stops taking writes; writable again when this goes, whatever the test did.
struct ImmutableFolder {
    std::string folder;
    bool make() const { return std::system(("chattr -R +i '" + folder + "' 2>/dev/null").c_str()) == 0; }
    bool undo() const { return std::system(("chattr -R -i '" + folder + "'").c_str()) == 0; }
    ~ImmutableFolder() { (void)std::system(("chattr -R -i '" + folder + "' 2>/dev/null").c_str()); }
};

class CacheNginx {
public:
    CacheNginx() : m_dir(makeTempDir("cachenginx"))
    {
        www = m_dir + "/www";
        for (const char* d : {"/www", "/www/slow", "/www/norange", "/www/nolength", "/tmp"})
            mkdir((m_dir + d).c_str(), 0755);
        // Later restarts keep the port, since cached URLs name it: it stays held for this server
        // while it is stopped, so that a get meanwhile is refused rather than answered by
        // another test's server that took the port, and the restart finds it free.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_pHeld = std::make_unique<RefusedPort>(true);
            m_port = m_pHeld->port();
            writeConfig();
            if (launch())
                return;
        }
        std::string why = tail(m_dir + "/error.log") + tail(m_dir + "/stderr.log");
        removeTree(m_dir);
        throw std::runtime_error("nginx did not start: " + why);
    }
    ~CacheNginx()
    {
        m_proc.stop();
        qovtest::removeTree(m_dir);
    }
    // Starts nginx unless it runs already.
    void start()
    {
        if (!launch())
            throw std::runtime_error("nginx did not start again: " + tail(m_dir + "/error.log"));
    }
    void stop()
    {
        m_proc.stop();
        m_running = false;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::string www;

private:
    void writeConfig()
    {
        std::string conf =
            "worker_processes 1;\nerror_log " + m_dir + "/error.log;\npid " + m_dir + "/nginx.pid;\n"
            "events { worker_connections 128; }\n"
            "http {\n  access_log off;\n"
            "  client_body_temp_path " + m_dir + "/tmp; proxy_temp_path " + m_dir + "/tmp;\n"
            "  fastcgi_temp_path " + m_dir + "/tmp; uwsgi_temp_path " + m_dir + "/tmp; scgi_temp_path " + m_dir + "/tmp;\n"
            "  default_type application/octet-stream;\n"
            "  types { text/plain txt; text/xml xml; video/mp4 mp4; }\n"
            "  server {\n    listen 127.0.0.1:" + std::to_string(m_port) + ";\n    root " + www + ";\n"
            "    location /slow/ { limit_rate 4m; }\n"
            "    location /norange/ { max_ranges 0; }\n"
            // The body filter drops Content-Length (and the validators): a length nobody knows.
            "    location /nolength/ { sub_filter 'NEVER-IN-THE-DATA' 'x'; sub_filter_types *; limit_rate 2m; }\n"
            "  }\n}\n";
        writeFile(m_dir + "/nginx.conf", conf);
    }
    bool launch()
    {
        if (m_running)
            return true;
        m_running = true;
        // nginx writes its pid file once it listens: another test's server on a port we raced
        // for must not pass for ours.
        unlink((m_dir + "/nginx.pid").c_str());
        m_proc.start({"nginx", "-p", m_dir, "-c", m_dir + "/nginx.conf", "-g", "daemon off;"}, m_dir + "/stderr.log");
        if (m_proc.waitForPort(m_port, m_dir + "/nginx.pid"))
            return true;
        m_proc.stop();
        m_running = false;
        return false;
    }

    std::string m_dir;
    int m_port = 0;
    std::unique_ptr<RefusedPort> m_pHeld;
    bool m_running = false;
    ChildProcess m_proc;
};

// Deterministic content: byte i of a file of seed s.
inline std::string patternData(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

inline ResourceFactoryConfig cacheConfig(const std::string& scratch, int64_t chunk)
{
    ResourceFactoryConfig cfg;
    cfg.tempDir = scratch + "/tmp/";
    cfg.root = scratch + "/cache/";
    cfg.maxFileSize = chunk;
    cfg.checkPeriod = 50000;  // 50 ms passes keep the tests quick
    cfg.credentialsFile = "";
    // The free-space floor holds whatever the cache's size: on a machine whose disk is fuller
    // than the default floor (10 %) nothing would be cached. Tests of the floor set their own.
    cfg.minFreeSpace = 0;
    return cfg;
}

// downloadType 2 leaves whole or ranged to the first download.
inline ResAcPtr openCached(ResourceFactory& f, const std::string& url, DownloadType downloadType = 0)
{
    ResourceOptions o;
    o.downloadType = downloadType;
    o.freshness = ResourceOptions::FRESHNESS_HTTP;
    o.usage = ResourceOptions::USAGE_DATA;
    return f.newResAc(URI::fromString(url), URI(), -1, o);
}

inline std::string readAll(ResAc& r)
{
    std::string out;
    char buf[65536];
    for (;;) {
        size_t n = r.read(buf, sizeof buf, false);
        if (n == 0)
            break;
        out.append(buf, n);
    }
    return out;
}

// "" when equal, else where the two first differ (for readable failures on big data).
inline std::string firstDifference(const std::string& got, const std::string& want)
{
    if (got == want)
        return "";
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return "sizes " + std::to_string(got.size()) + "/" + std::to_string(want.size()) + ", first difference at " +
           std::to_string(i);
}

// Reads until `n` bytes came or the resource ended.
inline std::string readSome(ResAc& r, size_t n)
{
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        size_t k = r.read(out.data() + got, n - got, false);
        if (k == 0)
            break;
        got += k;
    }
    out.resize(got);
    return out;
}

}  // namespace qovtest
