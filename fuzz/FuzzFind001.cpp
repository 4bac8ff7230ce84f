// Fuzzes the start-code search: on a buffer of exactly the input's bytes (so any read past it is
// caught), sse2_find_001 must return what a plain byte-by-byte search returns.
#include "device/svglib/kernels/StartCode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte, when set, turns every byte below it into zero: inputs rich in zero runs.
    std::unique_ptr<uint8_t[]> b(new uint8_t[size ? size : 1]);
    std::memcpy(b.get(), data, size);
    if (size > 1 && b[0] != 0)
        for (size_t i = 1; i < size; ++i)
            if (b[i] < b[0] && b[i] != 1)
                b[i] = 0;
    int64_t want = -1;
    for (size_t p = 0; p + 4 <= size; ++p)
        if (b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1) {
            want = static_cast<int64_t>(p);
            break;
        }
    if (sse2_find_001(b.get(), size) != want)
        abort();
    return 0;
}
