// SSE2 blur pieces: two rows per horizontal box call, byte vertical pieces, byte convolutions.
#include "device/svglib/kernels/Blur.h"
#include "device/svglib/kernels/internal/BlurPieces.h"
#include "device/svglib/kernels/internal/BlurVBoxStrips.h"

#include <emmintrin.h>

namespace {

const uint8_t* asBytes(const void* p)
{
    return static_cast<const uint8_t*>(p);
}
uint8_t* asBytes(void* p)
{
    return static_cast<uint8_t*>(p);
}

// The vector operations of the vertical byte box: 8 columns a register.
struct VecSSE2 {
    using W = __m128i;
    static constexpr size_t kLanes = 8;
    static W set1(uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static W bytes(const uint8_t* p)
    {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    }
    static W load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint16_t* p, W v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static W add(W a, W b) { return _mm_add_epi16(a, b); }
    static W sub(W a, W b) { return _mm_sub_epi16(a, b); }
    static W average(W s, W m) { return _mm_avg_epu16(_mm_mulhi_epu16(s, m), _mm_setzero_si128()); }
    static void storeBytes(uint8_t* d, W p0, W p1)
    {
        const __m128i low = _mm_set1_epi16(0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(_mm_and_si128(p0, low), _mm_and_si128(p1, low)));
    }
};

} // namespace

extern "C" {

#include "device/svglib/kernels/internal/BlurEntryPoints.h"

QOV_ONE_PASS(2, A8, SSE2, uint8_t, 1)
QOV_ONE_PASS(2, ARGB32, SSE2, uint32_t, 4)
QOV_THREE_PASS(2, SSE2)
QOV_V_BOX8_STRIPS(SSE2, VecSSE2)
QOV_CONV8(SSE2)

void set_128_SSE2(size_t count, const void* value, void* dst)
{
    setBytes(count, value, 16, dst);
}

} // extern "C"
