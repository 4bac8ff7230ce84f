// Fuzzes the blur front ends differentially: the bytes choose the pass, the pixel size, the
// rectangle, the windows or deviation and the flags, then the pixels; every front end must equal
// the plain reference byte for byte (guards included) with every flag set, and the set-up must
// take any deviation bits.
#include "device/svglib/kernels/Blur.h"
#include "device/svglib/kernels/testing/BlurReference.h"
#include "device/svglib/kernels/testing/KernelHarness.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace svg::kerneltest;
namespace ref = svg::kernels_reference;

// Twelve bytes set up the case and the rest are pixels. dst and expected start out identical; then
// the front end writes to one and the reference to the other, so a stray write shows up as a
// difference just as a wrong pixel does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 12)
        return 0;
    // 0 is one horizontal box, 1 three of them in one call and 2 a vertical box; 3 and 4 are the
    // horizontal convolutions of width 5 and 9, 5 and 6 the vertical ones.
    const unsigned op = data[0] % 7;
    const unsigned bpp = (data[1] % 3 == 0) ? 1 : (data[1] % 3 == 1 ? 4 : 8);
    // Width and height can both be zero, so empty rectangles are exercised too.
    const size_t w = data[2] % 140, h = data[3] % 12;
    // Each window lies between 3 and 127.
    unsigned n[3] = {3u + data[4] % 125, 3u + data[5] % 125, 3u + data[6] % 125};
    float sigma;
    // Any bit pattern can arrive, NaN and infinity included. The bytes are copied because offset 7
    // need not be aligned for a float.
    std::memcpy(&sigma, data + 7, 4);
    const Levels host = hostLevels();
    const std::vector<Levels> sets = flagSets(host);
    const Levels flags = sets[data[11] % sets.size()];
    data += 12;
    size = size - 12;

    // The set-up takes any float.
    Lobe lobe;
    // After the header, data may stand at the end of the input, so size is tested before data[0]
    // is read.
    computeLobes(sigma, size && (data[0] & 1), &lobe);
    (void)computeRadiusForGausianBlur(sigma, true);
    // The box passes ignore the taps; for them the 9-wide set-up runs only to meet this sigma.
    float taps[5];
    if (op == 3 || op == 5)
        computeConv5Taps(sigma, taps);
    else
        computeConv9Taps(sigma, taps);

    // A window of n spreads each pixel over n outputs, so the result grows by n - 1: width 10
    // becomes 14 for n = 5, and 10 + 15 - 3 = 22 for windows 3, 5 and 7. Convolutions of width 5
    // and 9 add 4 and 8.
    size_t outW = w, outH = h;
    if (op == 0)
        outW = w + n[0] - 1;
    else if (op == 1)
        outW = w + n[0] + n[1] + n[2] - 3;
    else if (op == 2)
        outH = h + n[0] - 1;
    else if (op == 3)
        outW = w + 4;
    else if (op == 4)
        outW = w + 8;
    else if (op == 5)
        outH = h + 4;
    else
        outH = h + 8;

    Buffer src(w * bpp, h, bpp, 3 % 32);
    // The input repeats over the whole storage, so a few bytes are enough to fill it. With none
    // left it becomes zero, which also avoids a remainder by zero.
    for (size_t i = 0; i < src.size(); ++i)
        src.storage()[i] = size ? data[i % size] : 0;
    Buffer dst(outW * bpp, outH, 2 * bpp, 8);
    std::memset(dst.storage(), 0x5A, dst.size());
    Buffer expected = dst;

    ScopedFlags scoped(flags);
    bool produced;
    switch (op) {
    case 0:
        produced = h_box(bpp, w, h, src.data(), src.stride(), dst.data(), dst.stride(), n[0]);
        break;
    case 1:
        produced = h_box(bpp, w, h, src.data(), src.stride(), dst.data(), dst.stride(), n);
        break;
    case 2:
        produced = v_box(bpp, w, h, src.data(), src.stride(), dst.data(), dst.stride(), n[0]);
        break;
    case 3:
        produced = h_conv_5(bpp, w, h, src.data(), src.stride(), dst.data(), dst.stride(), taps);
        break;
    case 4:
        produced = h_conv_9(bpp, w, h, src.data(), src.stride(), dst.data(), dst.stride(), taps);
        break;
    case 5:
        produced = v_conv_5(bpp, w, h, src.data(), src.stride(), dst.data(), dst.stride(), taps);
        break;
    default:
        produced = v_conv_9(bpp, w, h, src.data(), src.stride(), dst.data(), dst.stride(), taps);
        break;
    }
    // Pixels of 8 bytes need both AVX2 and F16C; if either flag is off, the call must return
    // false.
    if (bpp == 8 && !(flags.avx2 && flags.f16c)) {
        if (produced || !sameBuffer(dst, expected, false))
            std::abort(); // the half-float passes refuse and touch nothing
        return 0;
    }
    // Every other combination has to be carried out, empty rectangles included.
    if (!produced)
        std::abort();
    switch (op) {
    case 0:
        ref::hBox(bpp, w, h, src.data(), src.stride(), expected.data(), expected.stride(), n, 1);
        break;
    case 1:
        ref::hBox(bpp, w, h, src.data(), src.stride(), expected.data(), expected.stride(), n, 3);
        break;
    case 2:
        ref::vBox(bpp, w, h, src.data(), src.stride(), expected.data(), expected.stride(), n[0]);
        break;
    case 3:
    case 4:
        // The reference takes the reach to each side of the centre: 2 for width 5, 4 for width 9.
        ref::hConv(bpp, w, h, src.data(), src.stride(), expected.data(), expected.stride(), taps, op == 3 ? 2 : 4);
        break;
    default:
        ref::vConv(bpp, w, h, src.data(), src.stride(), expected.data(), expected.stride(), taps, op == 5 ? 2 : 4);
        break;
    }
    if (!sameBuffer(dst, expected, bpp == 8))
        std::abort();
    return 0;
}
