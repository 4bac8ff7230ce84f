#include "device/svglib/bitstream/BitBuffer.h"

#include "device/svglib/kernels/StartCode.h"

namespace svg {

int64_t find_start_code(const uint8_t* data, size_t size)
{
    if (!data || size < 4)
        return -1;
    return sse2_find_001(data, size);
}

bool MPEGBitBuffer::nextStartCode()
{
    byteAlign();
    int64_t b = pos >> 3;
    if (b < 0 || size - b < 4)
        return false;
    while (data[b] == 0) {
        if (data[b + 1] == 0 && data[b + 2] == 1) {
            pos = b * 8;
            return true;
        }
        ++b;
        pos = b * 8;
        if (size - b < 3)
            return false;
    }
    pos = b * 8;
    return false;
}

bool MPEGBitBuffer::skipToStartCode()
{
    byteAlign();
    const int64_t b = pos >> 3;
    if (b >= 0 && b < size) {
        const int64_t i = find_start_code(data + b, static_cast<size_t>(size - b));
        if (i >= 0) {
            pos = (b + i) * 8;
            return true;
        }
    }
    pos = size * 8;
    return false;
}

bool H264BitBuffer::more_rbsp_data() const
{
    if (pos >= size * 8)
        return false;
    const int64_t cur = pos >> 3;
    int64_t last = size - 1;
    const int64_t i = find_start_code(data + cur, static_cast<size_t>(size - cur));
    if (i >= 0)
        last = cur + i - 1;
    else if (size - cur >= 3 && data[size - 3] == 0 && data[size - 2] == 0 && data[size - 1] == 1)
        last = size - 4; // a prefix that ends the data
    while (last > cur && data[last] == 0)
        --last;
    if (last < cur || data[last] == 0)
        return false;
    unsigned low = 0;
    while (!((data[last] >> low) & 1))
        ++low;
    const int64_t stopBit = last * 8 + (7 - low);
    return stopBit > pos;
}

namespace {

// The scanner loop: `accept` looks at the prefix at q (q[3] is its start-code value).
template <typename Accept>
int scanFor(const uint8_t* data, unsigned size, unsigned start, Accept accept)
{
    if (!data || size <= start)
        return -1;
    const uint8_t* p = data + start;
    const uint8_t* end = data + size;
    while (p < end) {
        const int64_t i = find_start_code(p, static_cast<size_t>(end - p));
        if (i < 0)
            return -1;
        const uint8_t* q = p + i;
        if (int r = accept(q); r >= 0)
            return static_cast<int>(q - data) - r;
        p = q + 4;
    }
    return -1;
}

} // namespace

int scan_for_mpeg2_pic_start(const uint8_t* data, unsigned size)
{
    return scanFor(data, size, 0, [](const uint8_t* q) {
        const uint8_t v = q[3];
        return v == 0x00 || v == 0xB3 || v == 0xB8 ? 0 : -1;
    });
}

int scan_for_mpeg4_pic_start(const uint8_t* data, unsigned size)
{
    return scanFor(data, size, 0, [](const uint8_t* q) {
        const uint8_t v = q[3];
        const bool ok = v <= 0x0F || (v >= 0x20 && v <= 0x2F) || v == 0xB0 || v == 0xB3 || v == 0xB5 || v == 0xB6;
        return ok ? 0 : -1;
    });
}

int scan_for_h264_pic_start(const uint8_t* data, unsigned size)
{
    // Starts one byte in, so q[-1] is always inside the data.
    return scanFor(data, size, 1, [](const uint8_t* q) { return q[-1] == 0 ? 1 : -1; });
}

int scan_for_vc1_pic_start(const uint8_t* data, unsigned size)
{
    return scanFor(data, size, 0, [](const uint8_t* q) {
        const uint8_t v = q[3];
        return v >= 0x0C && v <= 0x0F ? 0 : -1;
    });
}

} // namespace svg
