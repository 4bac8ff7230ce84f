// BeaconFixture: runs the real lanbeacon in a network namespace of the test's own with a veth
// pair to a peer namespace, its identity files in a private view and its run folder bound to
// a folder the test reads. Test-only.
#pragma once

#include "linkminder/tests/Sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace qovtest {

class BeaconFixture : public ::testing::Test {
protected:
    static constexpr const char* kHostIp = "10.233.0.1";
    static constexpr const char* kPeerIp = "10.233.0.2";
    static constexpr const char* kService = "urn:morvanel-com:service:QovVtq:1";
    // How long a wait for something that must happen may take before the test gives up: far
    // above the normal cost, for a machine loaded by parallel builds and tests.
    static constexpr int kPatience = 60;

    static bool waitUntil(const std::function<bool()>& done, int seconds = kPatience)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            usleep(50000);
        }
        return true;
    }

    void SetUp() override
    {
        if (!Sandbox::usable() || !sh("which gssdp-discover curl"))
            GTEST_SKIP() << "needs root, namespaces, gssdp-discover and curl";
        m_box = std::make_unique<Sandbox>();
        m_ns = m_box->netns("lbA");
        m_peer = m_box->netns("lbB");
        ASSERT_FALSE(m_ns.empty());
        ASSERT_FALSE(m_peer.empty());
        ASSERT_TRUE(m_box->ip(m_ns, "link add l0 address 02:16:3e:5a:6b:7c type veth peer name l1 netns " + m_peer));
        ASSERT_TRUE(m_box->ip(m_ns, "addr add " + std::string(kHostIp) + "/24 dev l0"));
        ASSERT_TRUE(m_box->ip(m_peer, "addr add " + std::string(kPeerIp) + "/24 dev l1"));
        ASSERT_TRUE(m_box->ip(m_ns, "link set l0 up"));
        ASSERT_TRUE(m_box->ip(m_peer, "link set l1 up"));
        std::string data = std::string(QOV_SOURCE_DIR) + "/lanbeacon/data";
        m_box->file("/usr/share/resources/default/qovupnp/rootdev.xml.in", readFile(data + "/rootdev.xml.in"));
        m_box->file("/usr/share/qovupnp/descriptors/qovvtq.xml", readFile(data + "/descriptors/qovvtq.xml"));
        m_box->file("/etc/os-release", "NAME=\"QOV\"\nVERSION_ID=\"3.2.1\"\n");
        identifiers("QOV_MAIN_IFACE_NAME=l0\nQOV_SN=SVC123\n");
        cpuinfo("processor\t: 0\n");
        m_run = m_box->dir() + "/run-qovupnp";
        std::filesystem::create_directories(m_run + "/descriptors");
        sh("chown -R 4711:4711 " + m_run);
        m_box->layer("/run");
        // The daemon's own user, known only inside the private view.
        m_box->prepare("echo 'qovupnp:x:4711:4711::/nonexistent:/usr/sbin/nologin' >> /etc/passwd");
        m_box->prepare("echo 'qovupnp:x:4711:' >> /etc/group");
        m_box->prepare("mkdir -p /run/qovupnp && mount --bind " + m_run + " /run/qovupnp");
    }

    void identifiers(const std::string& text) { m_box->file("/etc/morvanel/identifiers", text); }
    void cpuinfo(const std::string& text)
    {
        writeFile(m_box->dir() + "/cpuinfo", text);
        if (!m_cpuBound)
            m_box->bind(m_box->dir() + "/cpuinfo", "/proc/cpuinfo");
        m_cpuBound = true;
    }

    pid_t start(std::vector<std::string> args)
    {
        args.insert(args.begin(), QOV_LANBEACON_BIN);
        m_pid = m_box->start(m_ns, args);
        return m_pid;
    }
    std::string out() { return m_box->output(m_pid); }
    // Waits until the daemon's output holds `text`.
    bool waitOut(const std::string& text, int seconds = kPatience)
    {
        return waitUntil([&] { return out().find(text) != std::string::npos; }, seconds);
    }
    // The device-info text the daemon logged at start.
    std::string loggedInfo()
    {
        std::string o = out();
        size_t p = o.find("device info: ");
        if (p == std::string::npos)
            return "";
        p += 13;
        return o.substr(p, o.find('\n', p) - p);
    }
    // Runs gssdp-discover in the peer namespace; its output.
    std::string discover(const std::string& target, int seconds = 3, const std::string& type = "available")
    {
        return shOut("ip netns exec " + m_peer + " gssdp-discover -i l1 -n " + std::to_string(seconds) + " -t '" +
                     target + "' -m " + type + " 2>&1");
    }
    // Discovers `target` again until an answer carries a location (or the patience runs out):
    // one discovery listens for a few seconds only, which a loaded machine can miss.
    std::string discoverUntilFound(const std::string& target)
    {
        std::string found;
        waitUntil([&] { return !location(found = discover(target)).empty(); });
        return found;
    }
    static std::string location(const std::string& discovered)
    {
        std::smatch m;
        std::regex re("Location: (http://[^\\s]+)");
        return std::regex_search(discovered, m, re) ? m[1].str() : "";
    }
    std::string curlPeer(const std::string& args) { return shOut("ip netns exec " + m_peer + " curl -s -m 5 " + args); }
    std::string getDeviceInfo(const std::string& base)
    {
        std::string body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:GetDeviceInfo "
                           "xmlns:u=\"" +
                           std::string(kService) + "\"/></s:Body></s:Envelope>";
        writeFile(m_box->dir() + "/soap.xml", body);
        std::string resp =
            curlPeer("-H 'Content-Type: text/xml; charset=\"utf-8\"' -H 'SOAPACTION: \"" + std::string(kService) +
                     "#GetDeviceInfo\"' --data-binary @" + m_box->dir() + "/soap.xml " + base + "QovVtq/Control");
        size_t a = resp.find("<DeviceInfo>");
        size_t b = resp.find("</DeviceInfo>");
        if (a == std::string::npos || b == std::string::npos)
            return "<no DeviceInfo in: " + resp + ">";
        return unescape(resp.substr(a + 12, b - a - 12));
    }
    static std::string unescape(std::string s)
    {
        const std::pair<const char*, const char*> ents[] = {
            {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
        for (auto& [e, c] : ents)
            for (size_t p; (p = s.find(e)) != std::string::npos;)
                s.replace(p, strlen(e), c);
        return s;
    }
    // The saved description files of the run folder.
    std::vector<std::string> descriptions()
    {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(m_run + "/descriptors"))
            out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string descriptionFor(const std::string& ip)
    {
        std::string found; // a loaded machine can take seconds to bring contexts up
        waitUntil([&] {
            for (auto& p : descriptions())
                if (p.find("-" + ip + "-") != std::string::npos) {
                    // The file appears before its text is written: take it once complete.
                    std::string d = readFile(p);
                    if (d.find("</root>") != std::string::npos) {
                        found = d;
                        return true;
                    }
                }
            return false;
        });
        return found;
    }
    static std::string element(const std::string& xml, const std::string& name)
    {
        size_t a = xml.find("<" + name + ">");
        if (a == std::string::npos)
            return "<none>";
        a += name.size() + 2;
        return xml.substr(a, xml.find("</" + name + ">", a) - a);
    }

    std::unique_ptr<Sandbox> m_box;
    std::string m_ns, m_peer, m_run;
    pid_t m_pid = -1;
    bool m_cpuBound = false;
};

} // namespace qovtest
