/*
 * Builds request frames, sends them through the virtual transfer and unpacks the answers;
 * RPMBDevice supplies that transfer by turning the frames into a command list for a single ioctl.
 * Each operation checks the type of the first answer frame before it copies anything out, then
 * returns the device's 16-bit result, so a positive value comes from the device while -1 means
 * there was no usable answer. A device must be opened first, since the ioctl runs on the
 * descriptor that open stores. The commands only point at the caller's frames.
 */
#include "seedmint/RPMB.h"

#include "daemonsupport/ProcessCaps.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/mmc/ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The kernel's response and command-class flags (not in its user-space headers): R1 is present,
// CRC-checked and carries the opcode; ADTC is an addressed data transfer. Together 0x35.
constexpr unsigned MMC_RSP_PRESENT = 1u << 0;
constexpr unsigned MMC_RSP_CRC = 1u << 2;
constexpr unsigned MMC_RSP_OPCODE = 1u << 4;
constexpr unsigned MMC_RSP_R1 = MMC_RSP_PRESENT | MMC_RSP_CRC | MMC_RSP_OPCODE;
constexpr unsigned MMC_CMD_ADTC = 1u << 5;

constexpr uint32_t MMC_WRITE_MULTIPLE_BLOCK = 25;
constexpr uint32_t MMC_READ_MULTIPLE_BLOCK = 18;
// The top bit of write_flag asks the kernel for a reliable write. Joined with the direction bit it
// gives 0x80000001.
constexpr int RELIABLE_WRITE = int(1u << 31);

constexpr size_t MAX_FRAMES = 65535;

// The command keeps the data pointer as an integer and copies nothing, so the buffer must stay
// alive until the ioctl has returned.
void setCommand(mmc_ioc_cmd& cmd, int writeFlag, uint32_t opcode, size_t blocks, const void* data)
{
    memset(&cmd, 0, sizeof cmd);
    cmd.write_flag = writeFlag;
    cmd.opcode = opcode;
    cmd.arg = 0;
    cmd.flags = MMC_RSP_R1 | MMC_CMD_ADTC;
    cmd.blksz = RPMB::FRAME_SIZE;
    cmd.blocks = unsigned(blocks);
    mmc_ioc_cmd_set_data(cmd, data);
}

} // namespace

RPMB::~RPMB() = default;

int RPMB::readBlocks(uint16_t address, uint16_t count, const uint8_t* nonce, uint8_t* data, uint8_t* mac)
{
    if (count == 0)
        return 0;
    Frame request;
    request.put16(ADDRESS_OFFSET, address);
    request.put16(TYPE_OFFSET, DATA_READ);
    if (nonce)
        memcpy(request.bytes + NONCE_OFFSET, nonce, NONCE_SIZE);
    // The request's block-count field stays zero. The card learns the number of blocks from the
    // read command, whose count transfer takes from the size of this vector.
    std::vector<Frame> responses(count);
    if (transfer(&request, 1, responses.data(), responses.size()) != 0)
        return -1;
    if (responses[0].type() != DATA_READ_RESPONSE) {
        errno = EILSEQ;
        return -1;
    }
    // The data is copied whatever the result says, so a caller must see 0 returned before using
    // it. Block 2, for instance, lands at byte 512.
    for (size_t i = 0; i < responses.size(); ++i)
        memcpy(data + i * DATA_SIZE, responses[i].bytes + DATA_OFFSET, DATA_SIZE);
    if (mac)
        memcpy(mac, responses.back().bytes + MAC_OFFSET, MAC_SIZE);
    return responses[0].result();
}

int RPMB::readCounter(const uint8_t* nonce, uint32_t& counter, uint8_t* mac)
{
    Frame request;
    request.put16(TYPE_OFFSET, COUNTER_READ);
    if (nonce)
        memcpy(request.bytes + NONCE_OFFSET, nonce, NONCE_SIZE);
    Frame response;
    if (transfer(&request, 1, &response, 1) != 0)
        return -1;
    if (response.type() != COUNTER_READ_RESPONSE) {
        errno = EILSEQ;
        return -1;
    }
    // Set only after the type check, so the caller's variable keeps its old value when -1 is
    // returned.
    counter = response.get32(COUNTER_OFFSET);
    if (mac)
        memcpy(mac, response.bytes + MAC_OFFSET, MAC_SIZE);
    return response.result();
}

int RPMB::writeBlocks(uint16_t address, uint16_t count, uint32_t counter, const uint8_t* data, const uint8_t* mac,
                      uint8_t* responseMac, uint32_t* responseCounter, uint16_t* responseAddress)
{
    if (count == 0)
        return 0;
    if (count > 2) {
        errno = EINVAL;
        return -1;
    }
    std::vector<Frame> requests(count);
    for (size_t i = 0; i < requests.size(); ++i) {
        Frame& f = requests[i];
        // Both frames of a two-block write repeat the same counter, start address and total count.
        // The caller's MAC is made over the frames, so these values must equal the ones it was
        // computed with.
        f.put32(COUNTER_OFFSET, counter);
        f.put16(ADDRESS_OFFSET, address);
        f.put16(BLOCK_COUNT_OFFSET, count);
        f.put16(TYPE_OFFSET, DATA_WRITE);
        memcpy(f.bytes + DATA_OFFSET, data + i * DATA_SIZE, DATA_SIZE);
    }
    // One MAC serves the whole write and sits in the last frame; an earlier frame keeps zeros
    // there.
    memcpy(requests.back().bytes + MAC_OFFSET, mac, MAC_SIZE);
    Frame response;
    if (transfer(requests.data(), requests.size(), &response, 1) != 0)
        return -1;
    if (response.type() != DATA_WRITE_RESPONSE) {
        errno = EILSEQ;
        return -1;
    }
    if (responseMac)
        memcpy(responseMac, response.bytes + MAC_OFFSET, MAC_SIZE);
    if (responseCounter)
        *responseCounter = response.get32(COUNTER_OFFSET);
    if (responseAddress)
        *responseAddress = response.get16(ADDRESS_OFFSET);
    return response.result();
}

RPMBDevice::~RPMBDevice()
{
    close();
}

bool RPMBDevice::open(const char* path)
{
    close();
    m_iFd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    return m_iFd >= 0;
}

void RPMBDevice::close()
{
    if (m_iFd >= 0)
        ::close(m_iFd);
    // Forgetting the descriptor makes a repeated call harmless, which open and the destructor rely
    // on.
    m_iFd = -1;
}

int RPMBDevice::transfer(const Frame* requests, size_t requestCount, Frame* responses, size_t responseCount)
{
    if (!requests || !responses || requestCount < 1 || requestCount > MAX_FRAMES || responseCount < 1 ||
        responseCount > MAX_FRAMES) {
        errno = EINVAL;
        return -1;
    }
    int rc = -1, err = 0;
    {
        AutoProcessCaps rawio({CAP_SYS_RAWIO});
        rc = transferRaised(requests, requestCount, responses, responseCount);
        // Read inside the block, because the destructor of rawio runs at its end and may change
        // errno.
        err = errno;
    }
    // Putting the sets back must not hide the transfer's own errno.
    errno = err;
    return rc;
}

int RPMBDevice::transferRaised(const Frame* requests, size_t requestCount, Frame* responses, size_t responseCount)
{
    // Stale bytes must not pass for an answer. This comes before the type is looked at, so a
    // refused type also leaves the responses zeroed.
    memset(static_cast<void*>(responses), 0, responseCount * sizeof(Frame));

    // The command array follows the count in one block, as the ioctl reads it.
    constexpr size_t kMaxCmds = 3;
    alignas(mmc_ioc_multi_cmd) uint8_t storage[sizeof(mmc_ioc_multi_cmd) + kMaxCmds * sizeof(mmc_ioc_cmd)] = {};
    auto* request = reinterpret_cast<mmc_ioc_multi_cmd*>(storage);
    // Declared at function level because the command list points at it until submit returns.
    Frame resultRequest;
    const uint16_t type = requests[0].type();
    // A write yields no answer by itself: the data frames go first, then a result-read request,
    // then the read that fetches the one response frame.
    if (type == DATA_WRITE && responseCount == 1) {
        resultRequest.put16(TYPE_OFFSET, RESULT_READ);
        request->num_of_cmds = 3;
        setCommand(request->cmds[0], 1 | RELIABLE_WRITE, MMC_WRITE_MULTIPLE_BLOCK, requestCount, requests);
        setCommand(request->cmds[1], 1, MMC_WRITE_MULTIPLE_BLOCK, 1, &resultRequest);
        setCommand(request->cmds[2], 0, MMC_READ_MULTIPLE_BLOCK, 1, responses);
    } else if ((type == COUNTER_READ && responseCount == 1) || type == DATA_READ) {
        // Reads need just the request and the fetch. A data read may fetch several frames, a
        // counter read exactly one.
        request->num_of_cmds = 2;
        setCommand(request->cmds[0], 1, MMC_WRITE_MULTIPLE_BLOCK, requestCount, requests);
        setCommand(request->cmds[1], 0, MMC_READ_MULTIPLE_BLOCK, responseCount, responses);
    } else {
        errno = EINVAL;
        return -1;
    }
    return submit(request) == 0 ? 0 : -1;
}

int RPMBDevice::submit(mmc_ioc_multi_cmd* request)
{
    return ioctl(m_iFd, MMC_IOC_MULTI_CMD, request);
}
