/*
 * Runs the frame operations and the real transfer code against FakeRPMB, which replaces just the
 * submit step, so the tests see the command list that would have gone to the kernel. The fixture
 * pairs a FakeEmmc, which holds the settings and records the calls, with the device made on it. A
 * test sets the wanted result, answer type or ioctl error, calls the device, then inspects the
 * recorded calls and answers. Refusals are checked through errno and through the number of calls
 * recorded.
 */
#include "seedmint/RPMB.h"

#include "seedmint/tests/FakeRPMB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Written as a number so that the check does not lean on the constants it tests: 1 + 4 + 16 + 32 =
// 53 = 0x35.
constexpr unsigned kR1Adtc = 0x35;

class RPMBTest : public testing::Test {
protected:
    // Any file that opens will do, as the overridden submit does not use the descriptor.
    void SetUp() override { ASSERT_TRUE(device.open("/dev/null")); }

    RPMB::Frame frameOfType(uint16_t type)
    {
        RPMB::Frame f;
        f.put16(RPMB::TYPE_OFFSET, type);
        return f;
    }

    // Declared before device, which keeps a reference to it: members are built in this order and
    // destroyed in reverse.
    FakeEmmc emmc;
    FakeRPMB device{emmc};
};

} // namespace

TEST_F(RPMBTest, fieldsAreBigEndianAtTheirOffsets)
{
    RPMB::Frame f;
    // Four different bytes show both the order and the place: 1 must land at 500 and 4 at 503.
    // Reading the value back through get32 alone would not reveal a swap made in both directions.
    f.put32(RPMB::COUNTER_OFFSET, 0x01020304);
    f.put16(RPMB::TYPE_OFFSET, 0x0400);
    EXPECT_EQ(f.bytes[500], 1);
    EXPECT_EQ(f.bytes[503], 4);
    EXPECT_EQ(f.bytes[510], 4);
    EXPECT_EQ(f.bytes[511], 0);
    EXPECT_EQ(f.get32(RPMB::COUNTER_OFFSET), 0x01020304u);
    EXPECT_EQ(f.type(), 0x0400);
}

// Each request type becomes its own command list; every command is an R1 data transfer of 512-byte
// blocks with argument 0.
TEST_F(RPMBTest, theMultiCommandFollowsTheRequestType)
{
    struct Cmd {
        int writeFlag;
        uint32_t opcode;
        unsigned blocks;
    };
    // One row per shape of command list. For reads the block count of the last command follows the
    // number of responses; a write adds the result-read request in the middle and has bit 31 set
    // in its first command.
    struct Case {
        uint16_t type;
        size_t requests, responses;
        std::vector<Cmd> cmds;
    } cases[] = {
        {RPMB::DATA_READ, 1, 1, {{1, 25, 1}, {0, 18, 1}}},
        {RPMB::DATA_READ, 1, 3, {{1, 25, 1}, {0, 18, 3}}},
        {RPMB::COUNTER_READ, 1, 1, {{1, 25, 1}, {0, 18, 1}}},
        {RPMB::DATA_WRITE, 2, 1, {{int(0x80000001u), 25, 2}, {1, 25, 1}, {0, 18, 1}}},
    };
    for (const auto& c : cases) {
        // Assigning to emmc keeps the object the device refers to and empties its records, so each
        // row expects exactly one call.
        emmc = FakeEmmc();
        std::vector<RPMB::Frame> requests(c.requests, frameOfType(c.type));
        std::vector<RPMB::Frame> responses(c.responses);
        for (auto& f : responses)
            std::fill(std::begin(f.bytes), std::end(f.bytes), uint8_t(0xee));
        ASSERT_EQ(device.transfer(requests.data(), requests.size(), responses.data(), responses.size()), 0);
        ASSERT_EQ(emmc.calls.size(), 1u);
        const auto& cmds = emmc.calls[0].cmds;
        ASSERT_EQ(cmds.size(), c.cmds.size()) << c.type;
        for (size_t i = 0; i < cmds.size(); ++i) {
            EXPECT_EQ(cmds[i].write_flag, c.cmds[i].writeFlag) << c.type << " cmd " << i;
            EXPECT_EQ(cmds[i].opcode, c.cmds[i].opcode) << c.type << " cmd " << i;
            EXPECT_EQ(cmds[i].blocks, c.cmds[i].blocks) << c.type << " cmd " << i;
            EXPECT_EQ(cmds[i].blksz, 512u);
            EXPECT_EQ(cmds[i].flags, kR1Adtc);
            EXPECT_EQ(cmds[i].arg, 0u);
            EXPECT_EQ(cmds[i].is_acmd, 0);
        }
        // The commands must point at the caller's own buffers: the first at the requests, the last
        // at the responses.
        EXPECT_EQ(cmds.front().data_ptr, uint64_t(uintptr_t(requests.data())));
        EXPECT_EQ(cmds.back().data_ptr, uint64_t(uintptr_t(responses.data())));
        if (c.type == RPMB::DATA_WRITE) {
            // The result-read request: one zeroed frame of its own type.
            ASSERT_EQ(emmc.calls[0].written.size(), 2u);
            ASSERT_EQ(emmc.calls[0].written[1].size(), 1u);
            const RPMB::Frame& rr = emmc.calls[0].written[1][0];
            EXPECT_EQ(rr.type(), RPMB::RESULT_READ);
            // The first 510 bytes are zero and the type fills the last two, so nothing from the
            // write request has leaked into this frame.
            EXPECT_EQ(std::count(rr.bytes, rr.bytes + 510, 0), 510);
        }
    }
}

TEST_F(RPMBTest, countsAndTypesOutsideTheRulesAreRefusedBeforeAnyIoctl)
{
    struct Case {
        uint16_t type;
        size_t requests, responses;
        // The rows cover a response count that does not fit the type, types that are no request
        // for transfer, counts of 0 and 65536 on either side of the allowed range, and null
        // pointers.
        bool nullRequests, nullResponses;
    } cases[] = {
        {RPMB::COUNTER_READ, 1, 2, false, false},  {RPMB::DATA_WRITE, 1, 2, false, false},
        {RPMB::RESULT_READ, 1, 1, false, false},   {0x0400, 1, 1, false, false},
        {RPMB::DATA_READ, 0, 1, false, false},     {RPMB::DATA_READ, 1, 0, false, false},
        {RPMB::DATA_READ, 65536, 1, false, false}, {RPMB::DATA_READ, 1, 65536, false, false},
        {RPMB::DATA_READ, 1, 1, true, false},      {RPMB::DATA_READ, 1, 1, false, true},
    };
    // Two responses are needed because a type and count mismatch is found only after the responses
    // have been cleared. The 65536 rows are refused before any frame is touched, so they need no
    // buffer of that size.
    std::vector<RPMB::Frame> requests(2, frameOfType(0)), responses(2);
    for (const auto& c : cases) {
        requests[0] = frameOfType(c.type);
        // Cleared for each row, so an EINVAL left by the previous one cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(device.transfer(c.nullRequests ? nullptr : requests.data(), c.requests,
                                  c.nullResponses ? nullptr : responses.data(), c.responses),
                  -1)
            << c.type << " " << c.requests << "/" << c.responses;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_TRUE(emmc.calls.empty());
}

TEST_F(RPMBTest, aFailedIoctlKeepsItsErrno)
{
    // The value has to survive the end of the raised-capability block in transfer, which may
    // change errno itself.
    emmc.ioctlError = ENOTTY;
    RPMB::Frame q = frameOfType(RPMB::DATA_READ), r;
    errno = 0;
    EXPECT_EQ(device.transfer(&q, 1, &r, 1), -1);
    EXPECT_EQ(errno, ENOTTY);
}

TEST_F(RPMBTest, readBlocksHandsOutEveryBlocksDataAndTheLastMac)
{
    const uint8_t nonce[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> data(3 * 256);
    uint8_t mac[32] = {};
    // A nonzero result is passed back as it is, not turned into -1, and the data and MAC are still
    // handed out.
    emmc.result = 0x0005;
    // The address has two different bytes, so swapped halves would show.
    EXPECT_EQ(device.readBlocks(0x1234, 3, nonce, data.data(), mac), 0x0005);
    const auto& q = emmc.calls.at(0).requests.at(0);
    EXPECT_EQ(q.get16(RPMB::ADDRESS_OFFSET), 0x1234);
    EXPECT_EQ(memcmp(q.bytes + RPMB::NONCE_OFFSET, nonce, 16), 0);
    EXPECT_EQ(q.get16(RPMB::BLOCK_COUNT_OFFSET), 0);
    const auto& a = emmc.answers.at(0);
    // The fake starts block i at byte value i * 7, that is 0, 7 and 14, so blocks copied in the
    // wrong order would not compare equal.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(memcmp(data.data() + i * 256, a[i].bytes + RPMB::DATA_OFFSET, 256), 0) << i;
    EXPECT_EQ(memcmp(mac, a[2].bytes + RPMB::MAC_OFFSET, 32), 0);

    // A write response to a read request: the transfer itself succeeds and the type check alone
    // turns it into -1.
    emmc.answerType = RPMB::DATA_WRITE_RESPONSE;
    errno = 0;
    EXPECT_EQ(device.readBlocks(0, 1, nullptr, data.data(), nullptr), -1);
    EXPECT_EQ(errno, EILSEQ);
    // With a count of 0 the call returns before it uses a pointer, so nulls are fine. The total
    // stays at two calls, the good read and the mistyped one.
    EXPECT_EQ(device.readBlocks(0, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(emmc.calls.size(), 2u);
}

TEST_F(RPMBTest, readCounterReturnsTheCounterMacAndResult)
{
    uint32_t counter = 0;
    uint8_t mac[32];
    EXPECT_EQ(device.readCounter(nullptr, counter, mac), 0);
    // 41 is the counter the fake puts into each response frame.
    EXPECT_EQ(counter, 41u);
    EXPECT_EQ(emmc.calls.at(0).requests.at(0).type(), RPMB::COUNTER_READ);
    // The fake now answers with a data-read type, which readCounter must refuse although the frame
    // is otherwise filled in.
    emmc.answerType = RPMB::DATA_READ_RESPONSE;
    errno = 0;
    EXPECT_EQ(device.readCounter(nullptr, counter, nullptr), -1);
    EXPECT_EQ(errno, EILSEQ);
}

TEST_F(RPMBTest, writeBlocksPutsTheCallersMacIntoTheLastFrame)
{
    std::vector<uint8_t> data(512);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    uint8_t mac[32];
    // A nonzero fill, so the caller's MAC in the last frame differs from the zeros expected in the
    // first.
    memset(mac, 0xab, sizeof mac);
    uint8_t responseMac[32];
    uint32_t responseCounter = 0;
    uint16_t responseAddress = 0;
    EXPECT_EQ(device.writeBlocks(7, 2, 99, data.data(), mac, responseMac, &responseCounter, &responseAddress), 0);
    const auto& frames = emmc.calls.at(0).requests;
    ASSERT_EQ(frames.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(frames[i].type(), RPMB::DATA_WRITE);
        EXPECT_EQ(frames[i].get32(RPMB::COUNTER_OFFSET), 99u);
        EXPECT_EQ(frames[i].get16(RPMB::ADDRESS_OFFSET), 7);
        EXPECT_EQ(frames[i].get16(RPMB::BLOCK_COUNT_OFFSET), 2);
        EXPECT_EQ(memcmp(frames[i].bytes + RPMB::DATA_OFFSET, data.data() + i * 256, 256), 0);
    }
    // Bytes 196 to 227 of the first frame, the 32 bytes of its MAC field, must still be zero.
    EXPECT_EQ(std::count(frames[0].bytes + RPMB::MAC_OFFSET, frames[0].bytes + RPMB::DATA_OFFSET, 0), 32);
    EXPECT_EQ(memcmp(frames[1].bytes + RPMB::MAC_OFFSET, mac, 32), 0);
    // The counter comes from the response, not from the 99 that was sent, while the address 7 is
    // the request's own, echoed by the fake.
    EXPECT_EQ(responseCounter, 41u);
    EXPECT_EQ(responseAddress, 7);

    errno = 0;
    // Three blocks are over the limit of two and are refused before any frame is built. Together
    // with the empty write below, this leaves the count at the one call made above.
    EXPECT_EQ(device.writeBlocks(0, 3, 0, data.data(), mac, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(device.writeBlocks(0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(emmc.calls.size(), 1u);
}
