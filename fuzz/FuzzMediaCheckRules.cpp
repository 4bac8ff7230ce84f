// The media check's codec rules on arbitrary codec configurations: the first byte picks the rule
// (H.264 on Annex B data or on an avcC record, HEVC, AV1, MPEG-4 Part 2, MPEG-2, VC-1, the Motion
// JPEG atom walk) and the model, the rest is the configuration: no crash, hang or read outside it.
#include "device/svglib/bitstream/internal/MediaCheckRules.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    using namespace svg::mediacheck;
    const unsigned pick = data[0];
    const auto target = static_cast<ProjectTarget>(2 + ((pick >> 4) & 3) + ((pick & 0x80) ? TargetFlagHDR : 0));
    // A copy of exactly the configuration's size, so that a read past it is seen.
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const uint8_t* p = bytes.data();
    const size_t n = bytes.size();
    bool warning = false;
    auto meta = [&](const std::string& key) { return key == "make" ? std::string("Apple") : std::string(); };
    switch (pick & 0xF) {
    case 0:
        checkH264(target, p, n, nullptr, 0, meta, warning);
        break;
    case 1:
        checkH264(target, nullptr, 0, p, n, meta, warning);
        break;
    case 2:
        checkHEVC(target, p, n);
        break;
    case 3:
        checkAV1(p, n);
        break;
    case 4:
        checkMPEG4("video/mp4", p, n);
        break;
    case 5:
        checkMPEG2(p, n);
        break;
    case 6:
        checkVC1Advanced(target, p, n);
        break;
    default:
        checkMJPEG(p, n);
        break;
    }
    return 0;
}
