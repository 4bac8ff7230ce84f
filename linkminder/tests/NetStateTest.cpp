// The rtnetlink walker fed through a datagram socket pair: what the kernel would send, and what
// a broken or hostile sender could.
#include "linkminder/NetState.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace linkminder;

namespace {

using Bytes = std::vector<char>;

// Padding goes by the size of the whole buffer, not by n, so the buffer is a multiple of 4 after
// each call and the next piece starts aligned. The name "v0" with its NUL is 3 bytes and gains one
// zero byte.
void put(Bytes& b, const void* p, size_t n)
{
    const char* c = static_cast<const char*>(p);
    b.insert(b.end(), c, c + n);
    while (b.size() % 4)
        b.push_back(0);
}

// Returns the 16 header bytes only, while nlmsg_len already counts `payload`. The caller must
// append or resize to match, or call fixLength() once the body is in place.
Bytes header(uint16_t type, uint32_t seq, uint32_t pid, size_t payload)
{
    nlmsghdr h{};
    h.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(payload));
    h.nlmsg_type = type;
    h.nlmsg_seq = seq;
    h.nlmsg_pid = pid;
    Bytes b;
    put(b, &h, sizeof h);
    return b;
}

// Needs a buffer that begins with an nlmsghdr. The length it stores includes the padding of the
// last attribute.
void fixLength(Bytes& b)
{
    reinterpret_cast<nlmsghdr*>(b.data())->nlmsg_len = static_cast<uint32_t>(b.size());
}

// rta_len leaves out the padding, as rtnetlink expects: 3 bytes of data give a length of 7 in an
// 8-byte buffer.
Bytes attr(uint16_t type, const void* data, size_t n)
{
    rtattr a{};
    a.rta_len = static_cast<unsigned short>(RTA_LENGTH(n));
    a.rta_type = type;
    Bytes b;
    b.reserve(64);
    put(b, &a, sizeof a);
    put(b, data, n);
    return b;
}

// The header starts with payload 0 because the attribute's size depends on the name; fixLength()
// puts in the total at the end. For "v0" that is 16 + 16 + 8 = 40 bytes.
Bytes link(uint16_t type, int index, const std::string& name, unsigned flags)
{
    Bytes b = header(type, 0, 0, 0);
    ifinfomsg i{};
    i.ifi_index = index;
    i.ifi_flags = flags;
    put(b, &i, sizeof i);
    Bytes a = attr(IFLA_IFNAME, name.c_str(), name.size() + 1);
    b.insert(b.end(), a.begin(), a.end());
    fixLength(b);
    return b;
}

// `family` changes only ifa_family; the attribute stays a 4-byte IPv4 address, so an AF_INET6
// message can be turned down for its family alone.
Bytes addr(uint16_t type, int index, const char* dotted, unsigned char family = AF_INET)
{
    Bytes b = header(type, 0, 0, 0);
    ifaddrmsg i{};
    i.ifa_index = static_cast<unsigned>(index);
    i.ifa_family = family;
    put(b, &i, sizeof i);
    in_addr_t a = inet_addr(dotted);
    Bytes at = attr(IFA_LOCAL, &a, sizeof a);
    b.insert(b.end(), at.begin(), at.end());
    fixLength(b);
    return b;
}

// Sequence and port are parameters because the end of a dump is matched on both. The length is
// right from the start, so fixLength() isn't needed.
Bytes done(uint32_t seq, uint32_t pid)
{
    Bytes b = header(NLMSG_DONE, seq, pid, sizeof(int));
    int zero = 0;
    put(b, &zero, sizeof zero);
    return b;
}

// Joins messages into one datagram. Every part must be padded to 4 bytes, or the following header
// would not be where the walker looks for it.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Tests write to m_fds[1] and the walker reads m_fds[0]. Datagram sockets keep each send() a
// separate unit, as netlink does, which matters where a test depends on what shares a datagram.
class NetStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, m_fds), 0);
        net_state_init(&m_st, "v0");
    }
    void TearDown() override
    {
        close(m_fds[0]);
        close(m_fds[1]);
    }
    // A failed ASSERT here leaves only this helper; the test itself runs on.
    void send(const Bytes& b) { ASSERT_EQ(::send(m_fds[1], b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }
    // The default of 0 is enough when everything was sent beforehand: one call is expected to take
    // all the queued datagrams.
    int read(int timeout = 0) { return read_rtmsgs(m_fds[0], &m_st, timeout); }
    const tracked_link& slot(int i) const { return m_st.links[i]; }

    int m_fds[2];
    net_state m_st;
};

TEST_F(NetStateTest, aDumpEndsOnlyAtTheDoneOfItsOwnSequenceAndPort)
{
    // No dump request is sent here, so the sequence number the walker is to match is set by hand.
    m_st.seq = 7;
    const uint32_t me = static_cast<uint32_t>(getpid());
    // One DONE has the wrong sequence and the next the wrong port. If either ended the dump, the
    // link sent after them would not be in slot 0 when read() returns.
    send(done(6, me));
    send(done(7, me + 1));
    send(link(RTM_NEWLINK, 3, "v0", IFF_UP | IFF_RUNNING));
    send(cat({done(7, me), link(RTM_NEWLINK, 4, "after", IFF_UP)}));
    send(link(RTM_NEWLINK, 5, "later", IFF_UP));
    ASSERT_EQ(read(-1), 0);
    EXPECT_TRUE(slot(0).track_flags & LINK_VALID);
    EXPECT_EQ(slot(0).if_index, 3);
    // The rest of the datagram that completed the dump is applied; the next datagram waits.
    EXPECT_STREQ(slot(1).if_name, "after");
    EXPECT_STREQ(slot(2).if_name, "");
    EXPECT_EQ(read(0), 0);
    EXPECT_STREQ(slot(2).if_name, "later");
}

TEST_F(NetStateTest, shortAndOverlongMessagesAreSkippedWithoutHarm)
{
    Bytes shortLink = header(RTM_NEWLINK, 0, 0, 4); // no room for an ifinfomsg
    shortLink.resize(NLMSG_LENGTH(4), 0);
    // Its length says 18 but it fills 20 bytes, so the valid link after it starts aligned and must
    // still be applied.
    Bytes shortAddr = header(RTM_NEWADDR, 0, 0, 2);
    shortAddr.resize(NLMSG_ALIGN(NLMSG_LENGTH(2)), 0);
    send(cat({shortLink, shortAddr, link(RTM_NEWLINK, 3, "v0", IFF_UP)}));
    // Claims 4096 bytes where 32 are sent; the address must not reach v0, which the zero
    // in_nr_addr below confirms.
    Bytes overlong = addr(RTM_NEWADDR, 3, "10.9.0.1");
    reinterpret_cast<nlmsghdr*>(overlong.data())->nlmsg_len = 4096;
    send(overlong);
    Bytes tiny = link(RTM_NEWLINK, 9, "tiny", IFF_UP);
    reinterpret_cast<nlmsghdr*>(tiny.data())->nlmsg_len = 8; // below a header
    send(tiny);
    Bytes stub(10, 0); // less than one header
    send(stub);
    // A last message whose length is not a multiple of 4 leaves the walk past the datagram's end.
    Bytes ragged = link(RTM_NEWLINK, 12, "r", IFF_UP);
    ragged.resize(ragged.size() + 2, 0);
    reinterpret_cast<nlmsghdr*>(ragged.data())->nlmsg_len = static_cast<uint32_t>(ragged.size());
    // The message grows from 40 to 43 bytes. Stepping over it rounds up to 44, one more than was
    // received, so the count of bytes left must not wrap round. The 3 extra bytes are also too few
    // for another attribute header.
    ragged.resize(ragged.size() + 1, 0);
    reinterpret_cast<nlmsghdr*>(ragged.data())->nlmsg_len = static_cast<uint32_t>(ragged.size());
    send(ragged);
    // An attribute claiming more than its message holds ends that message's attributes.
    Bytes badAttr = link(RTM_NEWLINK, 11, "x", IFF_UP);
    // The name is the only attribute, so with its length broken the link has no name and takes no
    // slot.
    reinterpret_cast<rtattr*>(badAttr.data() + NLMSG_LENGTH(sizeof(ifinfomsg)))->rta_len = 200;
    send(badAttr);
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(slot(0).if_index, 3);
    EXPECT_EQ(slot(0).in_nr_addr, 0);
    EXPECT_EQ(m_st.nr_valid, 2) << "v0 and the ragged link";
}

TEST_F(NetStateTest, theSameAddressTwiceIsCountedOnceAndRemovalKeepsTheOrder)
{
    send(link(RTM_NEWLINK, 3, "v0", IFF_UP | IFF_RUNNING));
    // Both copies travel in one datagram, so the second must be compared with an address added a
    // moment earlier in the same walk.
    send(cat({addr(RTM_NEWADDR, 3, "10.9.0.1"), addr(RTM_NEWADDR, 3, "10.9.0.1")}));
    send(addr(RTM_NEWADDR, 3, "169.254.3.4"));
    send(addr(RTM_NEWADDR, 3, "10.9.0.2"));
    send(addr(RTM_NEWADDR, 3, "10.9.0.3", AF_INET6)); // not IPv4: ignored
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(slot(0).in_nr_addr, 3);
    EXPECT_EQ(slot(0).in_nr_zconf, 1);
    send(addr(RTM_DELADDR, 3, "10.9.0.1"));
    send(addr(RTM_DELADDR, 3, "10.9.9.9")); // never listed
    ASSERT_EQ(read(), 0);
    ASSERT_EQ(slot(0).in_nr_addr, 2);
    // Removing the first entry moves the others down one place instead of filling the gap with the
    // last.
    EXPECT_EQ(slot(0).in_addrs[0], inet_addr("169.254.3.4"));
    EXPECT_EQ(slot(0).in_addrs[1], inet_addr("10.9.0.2"));
}

TEST_F(NetStateTest, aNinthAddressIsIgnoredAndTheWatchGoesOn)
{
    send(link(RTM_NEWLINK, 3, "v0", IFF_UP | IFF_RUNNING));
    for (int i = 1; i <= 9; ++i)
        send(addr(RTM_NEWADDR, 3, ("10.9.0." + std::to_string(i)).c_str()));
    // A full list is no reason to resynchronise: the result stays 0 and the first eight addresses
    // are kept.
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(slot(0).in_nr_addr, kMaxAddrs);
    EXPECT_EQ(slot(0).in_addrs[7], inet_addr("10.9.0.8"));
    EXPECT_EQ(link_status(&m_st), 0);
}

TEST_F(NetStateTest, errorsAndUnknownTypesMakeTheCallerResynchronise)
{
    // The zero fill leaves the error field at 0, which in netlink is an acknowledgement and not a
    // failure.
    Bytes ack = header(NLMSG_ERROR, 0, 0, sizeof(nlmsgerr));
    ack.resize(NLMSG_LENGTH(sizeof(nlmsgerr)), 0);
    send(ack);
    EXPECT_EQ(read(), 0);
    Bytes err = ack;
    reinterpret_cast<nlmsgerr*>(NLMSG_DATA(reinterpret_cast<nlmsghdr*>(err.data())))->error = -EBUSY;
    send(cat({err, link(RTM_NEWLINK, 3, "v0", IFF_UP)}));
    EXPECT_EQ(read(), -1);
    EXPECT_EQ(slot(0).if_index, 3) << "the rest of the datagram still counts";
    Bytes odd = header(RTM_NEWROUTE, 0, 0, 0);
    send(odd);
    EXPECT_EQ(read(), -1);
}

TEST_F(NetStateTest, aLinkBeyondTheSixteenthIsNotTrackedAndTheWatchedSlotStaysItsOwn)
{
    for (int i = 0; i < 20; ++i)
        send(link(RTM_NEWLINK, 100 + i, "x" + std::to_string(i), IFF_UP));
    ASSERT_EQ(read(), 0);
    // Slot 0 is held for the watched name even before that link appears, so other links can fill
    // one slot fewer than kMaxLinks.
    EXPECT_EQ(m_st.nr_valid, kMaxLinks - 1);
    EXPECT_FALSE(slot(0).track_flags & LINK_VALID);
    send(link(RTM_NEWLINK, 3, "v0", IFF_UP));
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(slot(0).if_index, 3);
    send(link(RTM_DELLINK, 3, "v0", 0));
    ASSERT_EQ(read(), 0);
    EXPECT_STREQ(slot(0).if_name, "v0") << "the watched name belongs to its slot";
    EXPECT_EQ(link_status(&m_st), ENODEV);
}

TEST_F(NetStateTest, lostCarrierClearsTheConfigurationSoTheLinkWaitsForIt)
{
    send(link(RTM_NEWLINK, 3, "v0", IFF_UP | IFF_RUNNING));
    send(addr(RTM_NEWADDR, 3, "10.9.0.1"));
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(link_status(&m_st), 0);
    // Still up but without IFF_RUNNING, which is how a lost carrier shows.
    send(link(RTM_NEWLINK, 3, "v0", IFF_UP));
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(link_status(&m_st), ENOLINK);
    EXPECT_FALSE(slot(0).track_flags & LINK_CONFIGURED);
    // The carrier's return does not set LINK_CONFIGURED again, so the status is ENETRESET although
    // the address is still listed.
    send(link(RTM_NEWLINK, 3, "v0", IFF_UP | IFF_RUNNING));
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(link_status(&m_st), ENETRESET) << "the kept address does not count until configured again";
}

// One row of slot state with the status and text expected for it. `zconf` counts those of `addrs`
// that are link-local: 2 and 1 leave one usable address, 1 and 1 leave none.
struct StatusCase {
    bool valid;
    unsigned flags;
    bool configured;
    int addrs, zconf;
    int want;
    const char* text;
};

class LinkStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(LinkStatusTest, followsTheWatchedSlot)
{
    const StatusCase& c = GetParam();
    net_state st;
    net_state_init(&st, "eth0");
    tracked_link& l = st.links[0];
    if (c.valid)
        l.track_flags |= LINK_VALID;
    if (c.configured)
        l.track_flags |= LINK_CONFIGURED;
    l.if_flags = c.flags;
    l.in_nr_addr = c.addrs;
    l.in_nr_zconf = c.zconf;
    EXPECT_EQ(link_status(&st), c.want);
    // The text needs the state as well as the status: 0 reads as link on or off, and EADDRNOTAVAIL
    // has two wordings.
    EXPECT_STREQ(link_status_text(&st, link_status(&st)), c.text);
}

// Rows also pin which check wins. The first has good flags and an address, yet an invalid slot
// gives ENODEV. Without IFF_RUNNING, a configured link with an address is still 0, while an
// unconfigured one is ENOLINK.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkStatusTest,
    ::testing::Values(StatusCase{false, IFF_UP | IFF_RUNNING, true, 1, 0, ENODEV, "is a nonexistent device"},
                      StatusCase{true, 0, true, 1, 0, ENETDOWN,
                                 "is down (this should not happen, something is wrong, some routes may be lost)"},
                      StatusCase{true, IFF_UP | IFF_RUNNING, true, 2, 1, 0, "OK (link on)"},
                      StatusCase{true, IFF_UP, true, 1, 0, 0, "OK (link off)"},
                      StatusCase{true, IFF_UP, false, 0, 0, ENOLINK, "link not present"},
                      StatusCase{true, IFF_UP | IFF_RUNNING, true, 1, 1, EADDRNOTAVAIL,
                                 "has only a zeroconf IP address"},
                      StatusCase{true, IFF_UP | IFF_RUNNING, true, 0, 0, EADDRNOTAVAIL, "has no IP address"},
                      StatusCase{true, IFF_UP | IFF_RUNNING, false, 1, 0, ENETRESET, "pending configuration"}));

TEST(LinkStatusTextTest, aDynamicLinkThatIsDownIsPlainlyDown)
{
    net_state st;
    net_state_init(&st, "ppp0");
    st.links[0].track_flags |= LINK_VALID;
    EXPECT_STREQ(link_status_text(&st, link_status(&st)), "is down");
}

} // namespace

// The daemon looks at its stop flag and then waits for rtnetlink messages for up to ten seconds:
// a SIGTERM landing between the two used to leave the daemon waiting out the whole period.
TEST_F(NetStateTest, aSignalThatLandsJustBeforeTheWaitEndsTheWaitAtOnce)
{
    ASSERT_TRUE(lm_wake_init());
    lm_wake(); // what the handler does when the signal comes before the wait begins
    std::atomic<bool> returned{false};
    // The wait runs in its own thread so that a missed wake-up fails the test instead of blocking
    // it.
    std::thread waiter([&] {
        read(600000);
        returned = true;
    });
    // This deadline has to pass before the waiter's own timeout, or a wait that simply ran out
    // would count as woken.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!returned && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(returned) << "the wait did not see the signal";
    if (!returned)
        send(header(NLMSG_NOOP, 0, 0, 0)); // lets the waiter go
    // The waiter uses `returned` and the fixture's state by reference, so it must be finished
    // before this thread calls read() again or leaves the test.
    waiter.join();
    // The wake-up is used up: the next wait is a normal one and reads what comes.
    send(header(NLMSG_NOOP, 0, 0, 0));
    EXPECT_EQ(read(60000), 0);
    char byte;
    // An empty queue shows that read() took the message. Its result alone would not tell that from
    // a return caused by a leftover wake-up.
    EXPECT_EQ(recv(m_fds[0], &byte, 1, MSG_DONTWAIT), -1) << "the message was read";
}
