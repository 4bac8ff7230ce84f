// Codec configuration records and packets from containers: the avcC, hvcC and av1C fixes and the
// rewriting of length-prefixed NAL units into start codes (in place with the split point, and
// the 1- and 2-byte forms into an exactly sized buffer). The first byte picks the function.
#include "device/svglib/media/ExtraData.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    int nalLengthSize = 0;
    switch (selector % 6) {
    case 0:
        svg::fixH264ExtraData(bytes, nalLengthSize);
        if (nalLengthSize != 0 && nalLengthSize != 1 && nalLengthSize != 2 && nalLengthSize != 4)
            std::abort();
        break;
    case 1:
        svg::fixHEVCExtraData(bytes, nalLengthSize);
        if (nalLengthSize != 0 && nalLengthSize != 1 && nalLengthSize != 2 && nalLengthSize != 4)
            std::abort();
        break;
    case 2:
        svg::fixAV1ExtraData(bytes);
        if (bytes.size() > size - 1)
            std::abort();
        break;
    case 3: {
        // Exactly sized heap copy: a write or read past the packet is caught.
        const uint32_t n = static_cast<uint32_t>(bytes.size());
        std::unique_ptr<uint8_t[]> packet(new uint8_t[n ? n : 1]);
        if (n)
            std::memcpy(packet.get(), bytes.data(), n);
        const uint32_t split =
            svg::replaceNALLengthPrefixes(packet.get(), n, (selector & 8) ? QOV_CODEC_HEVC : QOV_CODEC_H264);
        if (split != 0 && (split + 4 > n || std::memcmp(packet.get() + split, "\0\0\0\1", 4) != 0))
            std::abort();
        break;
    }
    default: {
        const int prefix = selector % 6 == 4 ? 1 : 2;
        const uint32_t n = static_cast<uint32_t>(bytes.size());
        uint32_t units = 0;
        uint64_t written = 0;
        if (!svg::measureShortNALUnits(bytes.data(), n, prefix, units, written))
            break;
        std::unique_ptr<uint8_t[]> out(new uint8_t[written ? written : 1]);
        if (svg::writeShortNALUnits(bytes.data(), n, prefix, out.get()) != written)
            std::abort();
        if (written > static_cast<uint64_t>(n) + static_cast<uint64_t>(4 - prefix) * units)
            std::abort();
        break;
    }
    }
    return 0;
}
