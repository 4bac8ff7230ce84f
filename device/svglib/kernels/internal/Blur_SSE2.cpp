// SSE2 blur pieces: two rows per horizontal box call, byte vertical pieces, byte convolutions.
#include "device/svglib/kernels/Blur.h"
#include "device/svglib/kernels/internal/BlurPieces.h"

namespace {

const uint8_t* asBytes(const void* p)
{
    return static_cast<const uint8_t*>(p);
}
uint8_t* asBytes(void* p)
{
    return static_cast<uint8_t*>(p);
}

} // namespace

extern "C" {

#include "device/svglib/kernels/internal/BlurEntryPoints.h"

QOV_ONE_PASS(2, A8, SSE2, uint8_t, 1)
QOV_ONE_PASS(2, ARGB32, SSE2, uint32_t, 4)
QOV_THREE_PASS(2, SSE2)
QOV_V_BOX8(SSE2)
QOV_CONV8(SSE2)

void set_128_SSE2(size_t count, const void* value, void* dst)
{
    setBytes(count, value, 16, dst);
}

} // extern "C"
