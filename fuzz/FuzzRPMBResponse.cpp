// Fuzzes the RPMB response reader: any bytes the device answers with (one frame per 512 input bytes,
// the first two input bytes choosing the operation and block count) are read without going past
// the frames, and the cpuinfo serial reader over the same bytes.
#include "seedmint/RPMB.h"
#include "seedmint/SeedMint.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class AnswerFromData : public RPMB {
public:
    AnswerFromData(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int transfer(const Frame*, size_t, Frame* responses, size_t responseCount) override
    {
        for (size_t i = 0; i < responseCount; ++i) {
            Frame& f = responses[i];
            memset(f.bytes, 0, sizeof f.bytes);
            const size_t at = i * FRAME_SIZE;
            if (at < m_size)
                memcpy(f.bytes, m_data + at, std::min(FRAME_SIZE, m_size - at));
        }
        return 0;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned op = data[0] % 3;
    const uint16_t blocks = uint16_t(data[1] % 8);
    AnswerFromData rpmb(data + 2, size - 2);
    uint8_t mac[32];
    if (op == 0) {
        std::vector<uint8_t> out(size_t(blocks) * RPMB::DATA_SIZE);
        rpmb.readBlocks(0, blocks, nullptr, out.data(), mac);
    } else if (op == 1) {
        uint32_t counter = 0;
        rpmb.readCounter(nullptr, counter, mac);
    } else {
        std::vector<uint8_t> in(2 * RPMB::DATA_SIZE, 0x5a);
        uint32_t counter = 0;
        uint16_t address = 0;
        rpmb.writeBlocks(1, uint16_t(blocks % 3), 7, in.data(), mac, mac, &counter, &address);
    }

    std::vector<char> text(data, data + size);
    if (FILE* f = fmemopen(text.data(), text.size(), "r")) {
        std::string serial;
        seedmint::read_cpuinfo_serial(f, serial);
        fclose(f);
    }
    return 0;
}
