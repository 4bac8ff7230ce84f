// read_wav_header: checks a test-sound file (RIFF/WAVE, 16-bit PCM, 1 to 8 channels) and finds
// its sample data.
#pragma once

#include <cstdint>
#include <cstdio>

namespace soundpick {

struct WavInfo {
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t data_size = 0;   // bytes of sample data
    long data_offset = 0;     // file offset of the first sample byte
};

struct WavDuration {
    unsigned seconds;
    unsigned hundredths;
};

// Playing time of the data. Computed in 64 bits: data size × 100, and channels × rate × 2,
// overflow 32 bits for files past about 42 MB or for high rates.
WavDuration wav_duration(const WavInfo& info);

// written × 100 / data size, in 64 bits for the same reason.
int played_percent(uint64_t written, uint32_t data_size);

// Reads from the current position of `f` (normally its start). False for anything but a
// supported file; `f` is then left at an unspecified position.
bool read_wav_header(FILE* f, WavInfo& info);

} // namespace soundpick
