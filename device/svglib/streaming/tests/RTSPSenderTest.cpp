// Which senders a live source takes on its UDP ports: only the source its description names
// (unicast, or a source-specific multicast group), or else the first sender and nobody else
// until that one falls silent. The intruder sends from 127.0.0.1, the stream's sender from
// 127.0.0.2; their packets are told apart by their fill byte.
#include "device/svglib/streaming/RTSPSource2.h"

#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/streaming/tests/RTPTestSender.h"
#include "utils/QOVSerial.h"
#include "utils/URI.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

using svg::RTSPSource2;
using svg::ticks;

namespace {

constexpr uint8_t kIntruder = 0x11, kSender = 0x22;

uint16_t freeEvenPort()
{
    return uint16_t(qovtest::freePort(SOCK_DGRAM) & ~1);
}

// Packets taken from the source, counted by their fill byte (a packet of mixed bytes counts
// as 0).
class Reader {
public:
    explicit Reader(RTSPSource2& source) : m_source(source) {}
    // Reads until `done` holds, 30 s at most.
    bool readUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end || m_source.state() >= 2)
                return false;
            const svg::Packet* p = nullptr;
            bool lost = false;
            while (m_source.state() == 1 && m_source.getNextPacket(0, p, lost) == 0) {
                uint8_t fill = p->size ? p->data[0] : 0;
                for (uint32_t i = 0; i < p->size; ++i)
                    if (p->data[i] != fill)
                        fill = 0;
                ++counts[fill];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    std::map<uint8_t, int> counts;

private:
    RTSPSource2& m_source;
};

struct SourceCase {
    const char* name;
    const char* sessionLines; // before the connection line
    const char* mediaLines;   // after the media line
    const char* group;        // multicast group, or null for unicast
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class RTSPSenderTest : public ::testing::TestWithParam<SourceCase> {};

// Both send from the start: only the named source's packets reach the stream.
TEST_P(RTSPSenderTest, onlyTheNamedSourceIsTaken)
{
    const SourceCase& c = GetParam();
    QOVSerial::ms_strActiveNetIface = "lo";
    const uint16_t port = freeEvenPort();
    const std::string to = c.group ? c.group : "127.0.0.1";
    const std::string sdp = std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=t\r\n") + c.sessionLines +
                            "c=IN IP4 " + to + "\r\nm=audio " + std::to_string(port) + " RTP/AVP 0\r\n" +
                            c.mediaLines;
    auto* source = new RTSPSource2(nullptr, std::string());
    svg::MMSource2UPtr owner(source);
    ASSERT_TRUE(source->open(URI::fromData(sdp, "application/sdp"), "application/sdp", "", true, true, ticks(0),
                             ticks(0), 0, 0, 0, 0, -1, -1, -1, -1, "", "", nullptr));
    ASSERT_TRUE(Reader(*source).readUntil([&] { return source->state() == 1 && source->subsessionStates()[0]->localPort(); }));
    rtptest::RTPSender intruder("127.0.0.1", to, port, 0x1111, kIntruder);
    rtptest::RTPSender sender("127.0.0.2", to, port, 0x2222, kSender);
    intruder.start();
    sender.start();
    Reader reader(*source);
    EXPECT_TRUE(reader.readUntil([&] { return reader.counts[kSender] >= 30 && intruder.sent() >= 30; }));
    EXPECT_EQ(reader.counts[kIntruder], 0);
    EXPECT_EQ(reader.counts[0], 0);
    // A source-specific group leaves the intruder's datagrams to the kernel's filter.
    if (!c.group) {
        EXPECT_GT(source->subsessionStates()[0]->foreignDatagrams(), 0u);
    }
    owner.reset();
    RTSPSource2::fini();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RTSPSenderTest,
    ::testing::Values(SourceCase{"sourceAttribute", "", "a=source:127.0.0.2\r\n", nullptr},
                      SourceCase{"sessionSourceFilter", "a=source-filter: incl IN IP4 * 127.0.0.2\r\n", "", nullptr},
                      SourceCase{"sourceSpecificGroup", "", "a=source-filter: incl IN IP4 232.1.2.3 127.0.0.2\r\n",
                                 "232.1.2.3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a named source the first sender is taken and a second one's packets (another
// address, port and SSRC) are dropped; once the first falls silent, the second is taken.
TEST(RTSPSenderTest, theFirstSenderIsTakenUntilItFallsSilent)
{
    const uint16_t port = freeEvenPort();
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=t\r\nc=IN IP4 127.0.0.1\r\nm=audio " +
                            std::to_string(port) + " RTP/AVP 0\r\n";
    auto* source = new RTSPSource2(nullptr, std::string());
    svg::MMSource2UPtr owner(source);
    ASSERT_TRUE(source->open(URI::fromData(sdp, "application/sdp"), "application/sdp", "", true, true, ticks(0),
                             ticks(0), 0, 0, 0, 0, -1, -1, -1, -1, "", "", nullptr));
    Reader reader(*source);
    ASSERT_TRUE(reader.readUntil([&] { return source->state() == 1 && source->subsessionStates()[0]->localPort(); }));
    rtptest::RTPSender first("127.0.0.2", "127.0.0.1", port, 0x2222, kSender);
    rtptest::RTPSender second("127.0.0.1", "127.0.0.1", port, 0x1111, kIntruder);
    first.start();
    ASSERT_TRUE(reader.readUntil([&] { return reader.counts[kSender] >= 5; }));
    second.start();
    const int before = reader.counts[kSender];
    EXPECT_TRUE(reader.readUntil([&] { return reader.counts[kSender] >= before + 30 && second.sent() >= 30; }));
    EXPECT_EQ(reader.counts[kIntruder], 0);
    EXPECT_EQ(reader.counts[0], 0);
    EXPECT_GT(source->subsessionStates()[0]->foreignDatagrams(), 0u);
    first.stop();
    EXPECT_TRUE(reader.readUntil([&] { return reader.counts[kIntruder] >= 5; }));
    owner.reset();
    RTSPSource2::fini();
}

} // namespace
