// The sinks' byte conversion over any buffer with 1-, 2- and 4-byte NAL lengths (and the
// subtitle forms): a refused buffer is left as it was, and rewriting a writable buffer in place
// gives the same bytes as converting a copy.
#include "device/svglib/media/internal/GStreamerSource2.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const uint32_t kSizes[] = {1, 2, 4, 0, 0};
    static const QOVCodecType kCodecs[] = {QOV_CODEC_H264, QOV_CODEC_HEVC, QOV_CODEC_H264, QOV_CODEC_SUB_TELETEXT,
                                           QOV_CODEC_SUB_RLEDVB};
    const size_t mode = data[0] % 5;
    const std::vector<uint8_t> original(data + 1, data + size);
    std::vector<uint8_t> copy = original, out;
    bool inPlace = false;
    const bool ok = svg::GStreamerSource2::Sink::convert(kSizes[mode], kCodecs[mode], copy.data(), copy.size(), false,
                                                         out, inPlace);
    if (inPlace || copy != original)
        std::abort(); // a read-only buffer was written
    if (!ok && !out.empty())
        std::abort();
    std::vector<uint8_t> writable = original, out2;
    const bool ok2 = svg::GStreamerSource2::Sink::convert(kSizes[mode], kCodecs[mode], writable.data(), writable.size(),
                                                          true, out2, inPlace);
    if (ok2 != ok)
        std::abort();
    if (!ok && writable != original)
        std::abort(); // a refused buffer was changed
    if (ok && inPlace && writable != out)
        std::abort(); // in place differs from the copy
    if (ok && !inPlace && out2 != out)
        std::abort();
    return 0;
}
