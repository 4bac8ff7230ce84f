// Fuzzes soundpick's test-sound header check over any file: an accepted file's data lies at or
// after its headers and its format is one the tool can play.
#include "soundpick/WavHeader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> buf(data, data + size);
    buf.push_back(0);
    FILE* f = fmemopen(buf.data(), size ? size : 1, "rb");
    if (!f)
        return 0;
    soundpick::WavInfo info;
    if (soundpick::read_wav_header(f, info)) {
        if (info.channels < 1 || info.channels > 8 || info.rate == 0 || info.data_size == 0 || info.data_offset < 44)
            abort();
        soundpick::wav_duration(info);
    }
    fclose(f);
    return 0;
}
