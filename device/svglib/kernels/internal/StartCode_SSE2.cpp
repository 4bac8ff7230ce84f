// SSE2 body of the start-code search: windows of 16 bytes, exact checks only where two zero bytes
// begin.
#include "device/svglib/kernels/StartCode.h"

#include "device/svglib/kernels/internal/SSE2.h"

namespace {

inline bool startsCode(const uint8_t* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

} // namespace

extern "C" {

int64_t sse2_find_001(const uint8_t* buffer, size_t n)
{
    if (n < 4)
        return -1;
    size_t p = 0;
    if (n >= 16) {
        const __m128i z = _mm_setzero_si128();
        while (p <= n - 16) {
            const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(loadu(buffer + p), z)));
            const unsigned pairs = zeros & (zeros >> 1) & 0x7FFFu; // bytes i and i + 1 zero, i = 0..14
            if (pairs == 0) {
                p += 15;
                continue;
            }
            // A window of zeros can hold a start only at its last pair.
            p += zeros == 0xFFFFu ? 14 : static_cast<size_t>(__builtin_ctz(pairs));
            if (p <= n - 4 && startsCode(buffer + p))
                return static_cast<int64_t>(p);
            ++p;
        }
    }
    for (; p <= n - 4; ++p)
        if (startsCode(buffer + p))
            return static_cast<int64_t>(p);
    return -1;
}

} // extern "C"
