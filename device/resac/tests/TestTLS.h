// TLS for loopback tests: a test CA with a server certificate for localhost, 127.0.0.1 and ::1,
// made with openssl in a scratch folder, and a forked child in which libcurl's trust store
// (/etc/ssl/certs) also trusts that CA. The machine's store is never touched: the child gets a
// private mount namespace with a copy of the store, plus the CA, bind-mounted over it. Outside
// the child the same peer fails certificate verification (libcurl code 60).
//
//   qovtest::TestCA ca;   // ca.caFile(), ca.certFile(), ca.keyFile() for the peer's TLS setup
//   qovtest::PythonPeer peer(script, "tag", {ca.certFile(), ca.keyFile()}, "https");  // or nginx
//   std::string out = qovtest::inTrustingChild(ca, [&] {
//       // make the factory / libcurl handles here, in the child (libcurl keeps the CA store it
//       // loaded); return what the test checks, as text
//       return fetchSomething(peer.url("/x", "localhost"));
//   });
//   if (out.rfind(qovtest::kTLSSkip, 0) == 0) GTEST_SKIP() << out;
//   EXPECT_EQ(out, "...");
//
// The child has only the calling thread; start peers before calling, not inside. It needs root
// (as CI runs); without it the result starts with kTLSSkip.
#pragma once

#include "daemonsupport/tests/ChildProcess.h"
#include "device/resac/internal/InitialDir.h"
#include "device/resac/tests/LoopbackServers.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qovtest {

inline constexpr const char* kTLSSkip = "SKIP: ";
inline constexpr const char* kSystemCertDir = "/etc/ssl/certs";

class TestCA {
public:
    // `extraNames`: more DNS names for the server certificate (e.g. "*.bucket.example.localhost"),
    // made by tests from fixed text only.
    explicit TestCA(const std::vector<std::string>& extraNames = {}) : m_dir(makeTempDir("tls"))
    {
        const std::string d = "'" + m_dir + "'";
        std::string names = "DNS:localhost";
        for (const std::string& n : extraNames)
            names += ",DNS:" + n;
        std::string cmd =
            "set -e; cd " + d +
            "; exec >openssl.log 2>&1"
            "; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -keyout ca.key -out ca.pem -subj /CN=qov-loopback-test-ca"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
            "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout server.key -out server.csr -subj /CN=localhost"
            "; printf 'subjectAltName=" + names + ",IP:127.0.0.1,IP:::1\\n"
            "extendedKeyUsage=serverAuth\\nbasicConstraints=CA:FALSE\\n' >server.ext"
            "; openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
            " -extfile server.ext -out server.pem"
            // The copy of the store keeps the system's links (they point into /usr/share); the
            // bundle gains the CA and the hashed names are made again.
            "; cp -a " +
            std::string(kSystemCertDir) +
            " certs; cat ca.pem >>certs/ca-certificates.crt; cp ca.pem certs/qov-loopback-test-ca.pem"
            "; openssl rehash certs";
        if (std::system(cmd.c_str()) != 0) {
            std::string why = tail(m_dir + "/openssl.log");
            removeTree(m_dir);
            throw std::runtime_error("test certificates not made: " + why);
        }
    }
    ~TestCA() { removeTree(m_dir); }
    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;

    std::string caFile() const { return m_dir + "/ca.pem"; }
    std::string certFile() const { return m_dir + "/server.pem"; }
    std::string keyFile() const { return m_dir + "/server.key"; }
    // The system store plus this CA, as the child sees it at /etc/ssl/certs.
    std::string certDir() const { return m_dir + "/certs"; }

private:
    std::string m_dir;
};

// Runs body in a forked child whose /etc/ssl/certs trusts ca, and returns the text body returned;
// "\nchild failed" is appended when the child did not exit normally (it is killed after `seconds`).
inline std::string inTrustingChild(const TestCA& ca, const std::function<std::string()>& body,
                                   unsigned seconds = 120)
{
    if (geteuid() != 0)
        return std::string(kTLSSkip) + "a private mount namespace needs root";
    // A default configuration made in the child would make the process's scratch folder there,
    // and the child ends without removing it: the parent makes it first.
    resac::initialDirectory();
    return dstest::inChild(
        [&] {
            // Private propagation first, so that the bind mount never reaches the machine.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(ca.certDir().c_str(), kSystemCertDir, nullptr, MS_BIND, nullptr) != 0)
                return std::string(kTLSSkip) + "no private mount namespace";
            return body();
        },
        seconds);
}

// Like inTrustingChild, and the child also gets a network namespace of its own with loopback up,
// so peers it starts may take fixed ports (443 for an endpoint with the default port) and names
// under "localhost" reach them alone. Start such peers inside the body.
inline std::string inTrustingNetwork(const TestCA& ca, const std::function<std::string()>& body,
                                     unsigned seconds = 120)
{
    return inTrustingChild(
        ca,
        [&] {
            if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0)
                return std::string(kTLSSkip) + "no private network namespace";
            return body();
        },
        seconds);
}

} // namespace qovtest
