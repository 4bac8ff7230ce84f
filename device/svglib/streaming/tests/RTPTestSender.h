// A hand-made RTP sender for the tests: PCMU packets of 160 bytes that all hold one fill byte,
// one SSRC, every 10 ms from a chosen loopback address (multicast through that address's
// interface), on a thread of its own until stopped.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace rtptest {

class RTPSender {
public:
    RTPSender(const char* from, const std::string& to, uint16_t port, uint32_t ssrc, uint8_t fill)
        : m_ssrc(ssrc), m_fill(fill)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(port);
        ::inet_pton(AF_INET, to.c_str(), &m_to.sin_addr);
        if (IN_MULTICAST(ntohl(m_to.sin_addr.s_addr)))
            ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr);
    }
    ~RTPSender()
    {
        stop();
        ::close(m_fd);
    }
    RTPSender(const RTPSender&) = delete;
    RTPSender& operator=(const RTPSender&) = delete;

    void start()
    {
        m_run = true;
        m_thread = std::thread([this] {
            uint8_t packet[12 + 160];
            for (uint16_t seq = 0; m_run; ++seq) {
                const uint32_t ts = uint32_t(seq) * 80;
                const uint8_t header[12] = {0x80, 0, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24),
                                            uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), uint8_t(m_ssrc >> 24),
                                            uint8_t(m_ssrc >> 16), uint8_t(m_ssrc >> 8), uint8_t(m_ssrc)};
                std::copy(header, header + 12, packet);
                std::fill(packet + 12, packet + sizeof packet, m_fill);
                if (::sendto(m_fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&m_to), sizeof m_to) > 0)
                    ++m_sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void stop()
    {
        m_run = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    uint32_t sent() const { return m_sent.load(); }

private:
    int m_fd = -1;
    sockaddr_in m_to{};
    uint32_t m_ssrc;
    uint8_t m_fill;
    std::atomic<bool> m_run{false};
    std::atomic<uint32_t> m_sent{0};
    std::thread m_thread;
};

} // namespace rtptest
