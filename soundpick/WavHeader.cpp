/*
 * Parses the front of a RIFF/WAVE stream chunk by chunk in file order and turns the sizes found
 * into playing time and progress. The format chunk must come directly after the RIFF header; other
 * chunks are stepped over until the data chunk appears. The caller's WavInfo is filled only at
 * that point, so a refused file leaves it untouched. The arithmetic functions use the numbers
 * alone and never touch the file.
 */
#include "soundpick/WavHeader.h"

#include <cstring>

namespace soundpick {

namespace {

bool read_bytes(FILE* f, void* buf, size_t n)
{
    return fread(buf, 1, n, f) == n;
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Skips a chunk body of `size` bytes; RIFF pads odd-sized chunks to even with one byte.
bool skip_chunk(FILE* f, uint32_t size)
{
    // Widened before adding the pad byte: a size of 0xFFFFFFFF plus 1 would wrap to 0 in 32 bits.
    long long step = static_cast<long long>(size) + (size & 1);
    return fseeko(f, static_cast<off_t>(step), SEEK_CUR) == 0;
}

} // namespace

WavDuration wav_duration(const WavInfo& info)
{
    uint64_t per_second = uint64_t{info.channels} * info.rate * 2;
    // Zero channels or rate would otherwise divide by zero below.
    if (per_second == 0)
        return {0, 0};
    return {static_cast<unsigned>(info.data_size / per_second),
            static_cast<unsigned>(uint64_t{info.data_size} * 100 / per_second % 100)};
}

int played_percent(uint64_t written, uint32_t data_size)
{
    return data_size == 0 ? 100 : static_cast<int>(written * 100 / data_size);
}

bool read_wav_header(FILE* f, WavInfo& info)
{
    uint8_t head[12];
    if (!read_bytes(f, head, sizeof head) || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    uint8_t chunk[8];
    if (!read_bytes(f, chunk, sizeof chunk) || memcmp(chunk, "fmt ", 4) != 0)
        return false;
    uint32_t fmt_size = le32(chunk + 4);
    uint8_t fmt[16];
    if (fmt_size < 16 || !read_bytes(f, fmt, sizeof fmt))
        return false;
    // Multi-byte fields are little-endian; the byte rate at offset 8 is not checked.
    uint16_t tag = le16(fmt), channels = le16(fmt + 2), align = le16(fmt + 12), bits = le16(fmt + 14);
    uint32_t rate = le32(fmt + 4);
    if (tag != 1 || channels < 1 || channels > 8 || rate == 0 || align != 2 * channels || bits != 16)
        return false;
    // The rest of a longer format chunk, and its pad byte when its size is odd.
    if (fmt_size > 16 || (fmt_size & 1)) {
        long long rest = static_cast<long long>(fmt_size - 16) + (fmt_size & 1);
        if (fseeko(f, static_cast<off_t>(rest), SEEK_CUR) != 0)
            return false;
    }
    // Ends at the data chunk or on a failed read or seek. A skip past the end of a regular file
    // succeeds, and the next header read then fails.
    for (;;) {
        if (!read_bytes(f, chunk, sizeof chunk))
            return false;
        uint32_t size = le32(chunk + 4);
        if (memcmp(chunk, "data", 4) == 0) {
            if (size == 0)
                return false;
            long offset = ftell(f);
            if (offset < 0)
                return false;
            info.channels = channels;
            info.rate = rate;
            info.data_size = size;
            info.data_offset = offset;
            return true;
        }
        if (!skip_chunk(f, size))
            return false;
    }
}

} // namespace soundpick
