// MQTT peers of the tests: a mosquitto broker with TLS that requires client certificates of the
// test CA, and mosquitto_sub / mosquitto_pub runs against it.
#pragma once

#include "cloudtether/src/tests/Peers.h"

namespace cttest {

class Broker {
public:
    explicit Broker(const TestPKI& pki) : m_pki(pki)
    {
        chmod(m_dir.path().c_str(), 0755);
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = freePort();
            std::ofstream(m_dir.file("mosquitto.conf"))
                << "listener " << port << " 127.0.0.1\n"
                << "cafile " << pki.file("ca.pem") << "\ncertfile " << pki.file("server.pem") << "\nkeyfile "
                << pki.file("server.key") << "\nrequire_certificate true\nallow_anonymous true\n"
                << "persistence false\nlog_dest stderr\nlog_type all\n";
            m_proc.start({"mosquitto", "-c", m_dir.file("mosquitto.conf")}, m_dir.file("broker.log"));
            if (m_proc.waitForPort(port))
                return;
            m_proc.stop();
        }
        throw std::runtime_error("mosquitto did not start: " + readFile(m_dir.file("broker.log")));
    }
    std::string log() const { return readFile(m_dir.file("broker.log")); }
    size_t subacks() const
    {
        const std::string text = log();
        size_t n = 0;
        for (size_t at = text.find("Sending SUBACK"); at != std::string::npos; at = text.find("Sending SUBACK", at + 1))
            ++n;
        return n;
    }
    void signal(int sig) { m_proc.signal(sig); }

    // mosquitto_sub on a topic filter with the second client certificate, lines "topic payload".
    class Subscriber {
    public:
        // Returns once the broker has acknowledged the subscription.
        Subscriber(const Broker& b, const std::string& filter)
        {
            const TestPKI& pki = b.m_pki;
            const size_t before = b.subacks();
            // stdbuf: each line reaches the file as it arrives.
            m_proc.start({"stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(b.port), "--cafile",
                          pki.file("ca.pem"), "--cert", pki.file("client2.pem"), "--key", pki.file("client2.key"),
                          "-q", "1", "-v", "-N", "-t", filter, "-F", "%t %p\n"},
                         m_dir.file("sub.log"));
            for (int i = 0; i < 600 && b.subacks() == before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string text() const { return readFile(m_dir.file("sub.log")); }
        bool has(const std::string& part) const { return text().find(part) != std::string::npos; }

    private:
        ScratchDir m_dir;
        Child m_proc;
    };

    // mosquitto_pub of one message with QoS 1; true when it exited 0.
    bool publish(const std::string& topic, const std::string& payload) const
    {
        const std::string cmd = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port) + " --cafile " +
                                m_pki.file("ca.pem") + " --cert " + m_pki.file("client2.pem") + " --key " +
                                m_pki.file("client2.key") + " -q 1 -t '" + topic + "' -m '" + payload + "'";
        return system(cmd.c_str()) == 0;
    }

    int port = 0;

private:
    const TestPKI& m_pki;
    ScratchDir m_dir;
    Child m_proc;
};

} // namespace cttest
