// A real S3 service for the S3 store tests: the object store's account, container, object and
// proxy servers with the s3api and tempauth middleware, one-replica rings and one device in a
// scratch folder. The proxy speaks https on 127.0.0.1:443 with the test CA's certificate and takes
// the bucket from the Host under "s3.dualstack.eu-west-1.localhost", the endpoint the client makes
// for the region eu-west-1 and the service domain "localhost" (libcurl resolves every name under
// "localhost" to loopback). Port 443 is only free inside a network namespace of the test's own,
// so everything runs in a forked child (root only):
//
//   std::string out = s3test::withSwift([&](s3test::SwiftPeer& swift) {
//       swift.s3("mb media\nput media a.txt 100 1");   // boto3 beside the client under test
//       ... make the factory and the store here, return what the test checks, as text
//   });
//   if (out.rfind(qovtest::kTLSSkip, 0) == 0) GTEST_SKIP() << out;
#pragma once

#include "device/resac/credentials/Credentials.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/TestTLS.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef QOV_TEST_DATA
#error "QOV_TEST_DATA must name device/resac/tests/data"
#endif

namespace s3test {

inline constexpr const char* kRegion = "eu-west-1";
inline constexpr const char* kServiceDomain = "localhost";
inline constexpr const char* kStorageDomain = "s3.dualstack.eu-west-1.localhost";
// A second service domain for peers of a test's own (the server certificate names its buckets);
// a test maps its names in a private /etc/hosts.
inline constexpr const char* kRedirectDomain = "redirect.test";
// tempauth's account "test" with the user "tester": the S3 access key id is "account:user".
inline constexpr const char* kAccessKey = "test:tester";
inline constexpr const char* kSecret = "testing";

inline std::string swiftData(const std::string& file)
{
    return std::string(QOV_TEST_DATA) + "/swift/" + file;
}

// Fixed access keys for the service "s3" in the peer's region.
class StaticS3Credentials : public AWSCredentials {
public:
    StaticS3Credentials(std::string accessKey, std::string secret)
        : AWSCredentials(kRegion, "s3", 0), m_strKey(std::move(accessKey)), m_strSecret(std::move(secret))
    {
    }
    Keys getKeys() const override { return {m_strKey, m_strSecret, ""}; }

private:
    std::string m_strKey, m_strSecret;
};

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The servers, started by the constructor inside the caller's network namespace and stopped by
// the destructor. `error()` is empty when all four listen.
class SwiftPeer {
public:
    // `listingLimit`: the most keys one listing page holds (the service's default is 1000), so
    // a test can see several pages without making thousands of objects.
    SwiftPeer(const qovtest::TestCA& ca, const std::string& dir, int listingLimit) : m_ca(ca), m_dir(dir)
    {
        const std::string etc = dir + "/etc";
        mkdir(etc.c_str(), 0755);
        mkdir((dir + "/srv").c_str(), 0755);
        mkdir((dir + "/srv/d1").c_str(), 0755);
        auto fill = [&](std::string text) {
            text = replaceAll(text, "@DIR@", dir);
            text = replaceAll(text, "@USER@", "root");
            text = replaceAll(text, "@CERT@", ca.certFile());
            text = replaceAll(text, "@KEY@", ca.keyFile());
            text = replaceAll(text, "@LISTING_LIMIT@", std::to_string(listingLimit));
            text = replaceAll(text, "@ACCOUNT@", "test");
            text = replaceAll(text, "@USERNAME@", "tester");
            return replaceAll(text, "@SECRET@", kSecret);
        };
        qovtest::writeFile(etc + "/swift.conf", qovtest::fileText(swiftData("swift.conf")));
        qovtest::writeFile(etc + "/proxy-server.conf", fill(qovtest::fileText(swiftData("proxy-server.conf"))));
        const std::string backend = qovtest::fileText(swiftData("backend.conf"));
        for (const Server& s : backends())
            qovtest::writeFile(
                etc + "/" + s.name + "-server.conf",
                replaceAll(replaceAll(fill(backend), "@SERVICE@", s.name), "@PORT@", std::to_string(s.port)));
        std::string rings = std::string(qovtest::kPython3) + " '" + swiftData("rings.py") + "' '" + etc + "' d1 >'" +
                            dir + "/rings.log' 2>&1";
        if (std::system(rings.c_str()) != 0) {
            m_strError = "rings not made: " + qovtest::tail(dir + "/rings.log");
            return;
        }
        std::vector<Server> all = backends();
        all.push_back({"proxy", 443});
        for (const Server& s : all) {
            auto p = std::make_unique<qovtest::ChildProcess>();
            p->start({"swift-" + s.name + "-server", etc + "/" + s.name + "-server.conf"}, dir + "/" + s.name + ".log");
            m_vServers.push_back({s, std::move(p)});
        }
        waitForAll();
    }
    ~SwiftPeer()
    {
        if (m_pBoto != nullptr) {
            fclose(m_pBoto); // the script ends at the end of its input
            fclose(m_pAnswers);
            waitpid(m_botoPid, nullptr, 0);
        }
        for (auto& s : m_vServers)
            s.process->stop();
    }
    SwiftPeer(const SwiftPeer&) = delete;
    SwiftPeer& operator=(const SwiftPeer&) = delete;

    const std::string& error() const { return m_strError; }
    const std::string& dir() const { return m_dir; }
    const qovtest::TestCA& ca() const { return m_ca; }

    // Runs `commands` (one per line, fixed test text, words split at spaces) through boto3
    // (s3peer.py, one interpreter kept for the peer's life) and returns the answers; a failed
    // command answers "ERROR <S3 code> <message>". `secret` signs this batch only.
    std::string s3(const std::string& commands, const std::string& secret = kSecret)
    {
        if (m_pBoto == nullptr && !startBoto())
            return "ERROR boto3 did not start";
        std::string batch = commands + "\n";
        if (secret != kSecret)
            batch = "secret " + secret + "\n" + batch + "secret " + kSecret + "\n";
        fputs((batch + "end\n").c_str(), m_pBoto);
        fflush(m_pBoto);
        std::string out;
        char line[8192];
        bool ended = false;
        while (!ended && fgets(line, sizeof line, m_pAnswers) != nullptr) {
            ended = std::string(line) == "end\n";
            if (!ended)
                out += line;
        }
        if (!ended)
            out += "\nERROR boto3 ended: " + qovtest::tail(m_dir + "/s3peer.log");
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // The servers' own logs, for the message of a failed case.
    std::string logs() const
    {
        std::string out;
        for (const auto& s : m_vServers)
            out += s.server.name + ": " + qovtest::tail(m_dir + "/" + s.server.name + ".log", 600) + "\n";
        return out;
    }

private:
    struct Server {
        std::string name;
        int port;
    };
    struct Running {
        Server server;
        std::unique_ptr<qovtest::ChildProcess> process;
    };
    // The ports the rings name (rings.py). Fixed ports are safe here: the namespace is the test's
    // own, nothing else can hold them.
    static std::vector<Server> backends() { return {{"account", 6202}, {"container", 6201}, {"object", 6200}}; }

    bool startBoto()
    {
        int in[2], out[2];
        if (pipe(in) != 0)
            return false;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        std::vector<std::string> argv{qovtest::kPython3, swiftData("s3peer.py"), m_ca.caFile(), kAccessKey, kSecret};
        const std::string log = m_dir + "/s3peer.log";
        signal(SIGPIPE, SIG_IGN); // a script that died must not take the test with it
        // Made before the fork: a child of a process with threads may not allocate before exec
        // (an allocator lock another thread held at the fork stays held in the child for ever).
        std::vector<char*> a;
        for (auto& s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        m_botoPid = fork();
        if (m_botoPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (err >= 0)
                dup2(err, 2);
            for (int fd : {in[0], in[1], out[0], out[1]})
                close(fd);
            execv(a[0], a.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_pBoto = fdopen(in[1], "w");
        m_pAnswers = fdopen(out[0], "r");
        return m_botoPid > 0 && m_pBoto != nullptr && m_pAnswers != nullptr;
    }

    // Generous for a loaded machine, and ends at once when a server exits.
    void waitForAll()
    {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::seconds(qovtest::ChildProcess::kStartSeconds);
        size_t up = 0;
        while (up < m_vServers.size()) {
            for (auto& s : m_vServers)
                if (s.process->exited()) {
                    m_strError = "swift-" + s.server.name +
                                 "-server exited: " + qovtest::tail(m_dir + "/" + s.server.name + ".log");
                    return;
                }
            if (qovtest::canConnect(m_vServers[up].server.port)) {
                ++up;
                continue;
            }
            if (std::chrono::steady_clock::now() > until) {
                m_strError = "swift-" + m_vServers[up].server.name + "-server did not listen";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    const qovtest::TestCA& m_ca;
    std::string m_dir;
    std::string m_strError;
    std::vector<Running> m_vServers;
    pid_t m_botoPid = -1;
    FILE* m_pBoto = nullptr;    // commands to s3peer.py
    FILE* m_pAnswers = nullptr; // its answers
};

// Runs body with a running SwiftPeer in a forked child that has its own network namespace and
// trusts the test CA, and returns body's text (or why the peer did not start, or kTLSSkip...).
// The scratch folder is made and removed here, outside the child, so a child killed by its
// time limit leaves nothing behind; the servers die with the child.
inline std::string withSwift(const std::function<std::string(SwiftPeer&)>& body, int listingLimit = 1000,
                             unsigned seconds = 600)
{
    if (geteuid() != 0)
        return std::string(qovtest::kTLSSkip) + "a private network namespace needs root";
    if (access("/usr/bin/swift-proxy-server", X_OK) != 0)
        return "swift-proxy is not installed (tools/install-deps)";
    qovtest::TestCA ca({std::string("*.") + kStorageDomain, kStorageDomain,
                        std::string("*.s3.dualstack.") + kRegion + "." + kRedirectDomain});
    const std::string dir = qovtest::makeTempDir("swift");
    std::string out = qovtest::inTrustingNetwork(
        ca,
        [&] {
            SwiftPeer peer(ca, dir, listingLimit);
            if (!peer.error().empty())
                return "swift did not start: " + peer.error();
            return body(peer);
        },
        seconds);
    qovtest::removeTree(dir);
    return out;
}

} // namespace s3test
