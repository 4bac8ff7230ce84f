// RPMB: the eMMC replay-protected memory block's 512-byte data frames (fields big-endian) and the
// operations that build them; RPMBDevice: the partition's device node over the MMC multi-command
// ioctl. One caller at a time; failures return -1 with errno set.
#pragma once

#include <cstddef>
#include <cstdint>

struct mmc_ioc_multi_cmd;

class RPMB {
public:
    static constexpr size_t FRAME_SIZE = 512;
    static constexpr size_t MAC_OFFSET = 196, MAC_SIZE = 32;
    static constexpr size_t DATA_OFFSET = 228, DATA_SIZE = 256;
    static constexpr size_t NONCE_OFFSET = 484, NONCE_SIZE = 16;
    static constexpr size_t COUNTER_OFFSET = 500;
    static constexpr size_t ADDRESS_OFFSET = 504;
    static constexpr size_t BLOCK_COUNT_OFFSET = 506;
    static constexpr size_t RESULT_OFFSET = 508;
    static constexpr size_t TYPE_OFFSET = 510;

    enum Type : uint16_t {
        COUNTER_READ = 0x0002,
        DATA_WRITE = 0x0003,
        DATA_READ = 0x0004,
        RESULT_READ = 0x0005,
        COUNTER_READ_RESPONSE = 0x0200,
        DATA_WRITE_RESPONSE = 0x0300,
        DATA_READ_RESPONSE = 0x0400,
    };

    struct Frame {
        uint8_t bytes[FRAME_SIZE] = {};

        uint16_t get16(size_t offset) const { return uint16_t(bytes[offset] << 8 | bytes[offset + 1]); }
        uint32_t get32(size_t offset) const
        {
            return uint32_t(bytes[offset]) << 24 | uint32_t(bytes[offset + 1]) << 16 |
                   uint32_t(bytes[offset + 2]) << 8 | bytes[offset + 3];
        }
        void put16(size_t offset, uint16_t v)
        {
            bytes[offset] = uint8_t(v >> 8);
            bytes[offset + 1] = uint8_t(v);
        }
        void put32(size_t offset, uint32_t v)
        {
            for (int i = 0; i < 4; ++i)
                bytes[offset + size_t(i)] = uint8_t(v >> (24 - 8 * i));
        }
        uint16_t type() const { return get16(TYPE_OFFSET); }
        uint16_t result() const { return get16(RESULT_OFFSET); }
    };

    virtual ~RPMB();
    // Sends the request frames and fills the response frames: 0, or -1 with errno.
    virtual int transfer(const Frame* requests, size_t requestCount, Frame* responses, size_t responseCount) = 0;

    // Authenticated read of `count` blocks at address: their data (count * 256 bytes) goes to data,
    // the last frame's MAC to mac (optional), the nonce (16 bytes, optional) into the request.
    // Returns the device's result, 0 when no block is asked for, or -1 (EILSEQ: wrong answer type).
    int readBlocks(uint16_t address, uint16_t count, const uint8_t* nonce, uint8_t* data, uint8_t* mac);
    // The write counter, with the response MAC (optional). Result, or -1.
    int readCounter(const uint8_t* nonce, uint32_t& counter, uint8_t* mac);
    // Authenticated write of 1 or 2 blocks (EINVAL above) with the caller's MAC over the frames;
    // the response's MAC, counter and address go to the optional outputs. Result, 0 when no block is
    // given, or -1.
    int writeBlocks(uint16_t address, uint16_t count, uint32_t counter, const uint8_t* data, const uint8_t* mac,
                    uint8_t* responseMac, uint32_t* responseCounter, uint16_t* responseAddress);
};

class RPMBDevice : public RPMB {
public:
    RPMBDevice() = default;
    ~RPMBDevice() override;
    RPMBDevice(const RPMBDevice&) = delete;
    RPMBDevice& operator=(const RPMBDevice&) = delete;

    // Read-write, never the controlling terminal.
    bool open(const char* path);
    void close();
    bool isOpen() const { return m_iFd >= 0; }

    // Checks the counts (1 to 65535 each) and the request type, then sends one multi-command ioctl
    // with CAP_SYS_RAWIO raised for the call only.
    int transfer(const Frame* requests, size_t requestCount, Frame* responses, size_t responseCount) override;

protected:
    // The ioctl itself; tests answer in its place.
    virtual int submit(mmc_ioc_multi_cmd* request);

    int m_iFd = -1;

private:
    int transferRaised(const Frame* requests, size_t requestCount, Frame* responses, size_t responseCount);
};
