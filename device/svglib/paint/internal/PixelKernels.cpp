/*
 * Blurs rows of interleaved bytes with box averages or short Gaussian kernels, and works out the
 * box extents and kernel weights those passes take. Pixels outside the source count as zero, so a
 * pass makes its output larger than its input and the edges fade out. Horizontal passes send each
 * row through boxRow or convRow, which need a destination apart from the source. Vertical passes
 * share verticalPass, whose ring of copied rows lets them write over source rows they have already
 * taken in. Nothing is kept between calls.
 */
#include "device/svglib/paint/internal/PixelKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace svg::kernels {

namespace {

// The negated test sends NaN to 0 along with the negatives. The rest rounds to the nearest byte,
// so 2.5 gives 3.
inline uint8_t clampByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<uint8_t>(std::lround(v));
}

void gaussianTaps(float sigma, int half, float* taps)
{
    // taps[half] is the centre, taps[0] the outermost.
    if (sigma <= 0.1f) {
        // So small a sigma becomes the identity kernel, which also keeps a zero sigma out of the
        // division below.
        for (int i = 0; i < half; ++i)
            taps[i] = 0.0f;
        taps[half] = 1.0f;
        return;
    }
    double sum = 0.0;
    std::vector<double> w(half + 1);
    for (int d = 0; d <= half; ++d) {
        w[d] = std::exp(-(d * d) / (2.0 * sigma * sigma));
        sum += d == 0 ? w[d] : 2.0 * w[d];
    }
    for (int d = 0; d <= half; ++d)
        taps[half - d] = static_cast<float>(w[d] / sum);
}

// One horizontal box pass over a row of bytes with bpp interleaved channels.
void boxRow(unsigned bpp, size_t width, const uint8_t* in, uint8_t* out, unsigned w)
{
    // Output o averages inputs o - w + 1 to o through a running sum, with w / 2 added to round to
    // nearest. Bytes 30, 60 with w = 3 give 10, 30, 30, 20. Input o - w is read again when it
    // leaves the window, so in and out must not overlap.
    const size_t outWidth = width + w - 1;
    for (unsigned c = 0; c < bpp; ++c) {
        unsigned sum = 0;
        for (size_t o = 0; o < outWidth; ++o) {
            if (o < width)
                sum += in[o * bpp + c];
            if (o >= w && o - w < width)
                sum -= in[(o - w) * bpp + c];
            out[o * bpp + c] = static_cast<uint8_t>((sum + w / 2) / w);
        }
    }
}

template <int N> void convRow(unsigned bpp, size_t width, const uint8_t* in, uint8_t* out, const float* taps)
{
    constexpr int half = (N - 1) / 2;
    const size_t outWidth = width + N - 1;
    for (size_t o = 0; o < outWidth; ++o) {
        for (unsigned c = 0; c < bpp; ++c) {
            float acc = 0.0f;
            // The kernel is symmetric, so half - |k - half| folds both sides onto the same
            // weights. Weights that fall outside the row are dropped without rescaling the others.
            for (int k = 0; k < N; ++k) {
                // input index o - (N - 1) + k; centre at o - half
                long j = static_cast<long>(o) - (N - 1) + k;
                if (j >= 0 && static_cast<size_t>(j) < width)
                    acc += taps[half - std::abs(k - half)] * in[j * bpp + c];
            }
            out[o * bpp + c] = clampByte(acc);
        }
    }
}

// Vertical passes keep a ring of the last n source rows, so that an output row may overwrite
// a source row that a later output row still needs. leave(slot) sees the row that drops out of
// the window before its slot is reused; emit(r, ring, slot) then writes output row r.
template <typename Leave, typename Emit>
void verticalPass(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
                  size_t dstStride, unsigned n, Leave&& leave, Emit&& emit)
{
    const size_t rowBytes = width * bpp;
    std::vector<uint8_t> ring(rowBytes * n, 0);
    const size_t outRows = height + n - 1;
    for (size_t r = 0; r < outRows; ++r) {
        // Source row r goes to slot r % n, which until now held row r - n. Rows past the bottom
        // are stored as zeros.
        uint8_t* slot = ring.data() + (r % n) * rowBytes;
        if (r >= n && r - n < height)
            leave(static_cast<const uint8_t*>(slot), rowBytes);
        if (r < height)
            std::memcpy(slot, src + r * srcStride, rowBytes);
        else
            std::memset(slot, 0, rowBytes);
        // Source row r is already in the ring when output row r is written, so overwriting that
        // row loses nothing.
        emit(r, ring.data(), rowBytes, r < height ? slot : nullptr, dst + r * dstStride);
    }
}

template <int N>
void convColumns(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
                 size_t dstStride, const float* taps)
{
    constexpr int half = (N - 1) / 2;
    verticalPass(
        bpp, width, height, src, srcStride, dst, dstStride, N, [](const uint8_t*, size_t) {},
        [&](size_t r, const uint8_t* ring, size_t rowBytes, const uint8_t*, uint8_t* out) {
            for (size_t i = 0; i < rowBytes; ++i) {
                float acc = 0.0f;
                for (int k = 0; k < N; ++k) {
                    // For N = 5 and r = 6 the rows are 2 to 6, found in slots 2, 3, 4, 0 and 1.
                    // Rows above the top are skipped; those below the bottom read as stored zeros.
                    long row = static_cast<long>(r) - (N - 1) + k;
                    if (row < 0)
                        continue;
                    acc += taps[half - std::abs(k - half)] * ring[(row % N) * rowBytes + i];
                }
                out[i] = clampByte(acc);
            }
        });
}

} // namespace

void computeLobes(float sigma, bool keepOpaque, int out[6])
{
    // Extents left at 0 describe a box one pixel wide, which changes nothing.
    std::fill(out, out + 6, 0);
    if (!(sigma > 0.0f))
        sigma = 0.0f;
    if (keepOpaque) {
        // One centred box of 2n + 1 pixels, with n held between 2 and 63.
        int n = sigma < 1.6666666f ? 2 : sigma <= 42.0f ? static_cast<int>(std::floor(1.5f * sigma)) : 63;
        out[0] = out[1] = n;
        return;
    }
    if (sigma < 1.5f) {
        out[0] = out[1] = 4;
        return;
    }
    // g is the total reach on each side, and the cases share it out so that even and odd extents
    // both add up to g and the blur stays centred. Sigma 3 gives g = 8 and q = 2, hence 3, 2, 2,
    // 3, 3, 3: boxes of 6, 6 and 7 pixels.
    long g = std::lround(2.8199568 * std::min(sigma, 42.0f));
    int q = static_cast<int>(g / 3);
    switch (g % 3) {
    case 0:
        std::fill(out, out + 6, q);
        break;
    case 1:
        out[0] = q + 1, out[1] = q, out[2] = q, out[3] = q + 1, out[4] = q, out[5] = q;
        break;
    default:
        out[0] = q + 1, out[1] = q, out[2] = q, out[3] = q + 1, out[4] = q + 1, out[5] = q + 1;
        break;
    }
}

void computeConv5Taps(float sigma, float taps[3])
{
    gaussianTaps(sigma, 2, taps);
}

void computeConv9Taps(float sigma, float taps[5])
{
    gaussianTaps(sigma, 4, taps);
}

void h_box(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
           size_t dstStride, unsigned boxWidth)
{
    if (boxWidth == 0)
        boxWidth = 1;
    for (size_t y = 0; y < height; ++y)
        boxRow(bpp, width, src + y * srcStride, dst + y * dstStride, boxWidth);
}

void h_box(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
           size_t dstStride, const unsigned boxWidths[3])
{
    // Every pass lengthens the row, so both scratch rows get the final length: 10 pixels through
    // boxes of 6, 6 and 7 end as 26. Each dst row needs room for that many.
    unsigned w[3];
    size_t total = width;
    for (int i = 0; i < 3; ++i) {
        w[i] = std::max(1u, boxWidths[i]);
        total += w[i] - 1;
    }
    std::vector<uint8_t> a(total * bpp), b(total * bpp);
    for (size_t y = 0; y < height; ++y) {
        boxRow(bpp, width, src + y * srcStride, a.data(), w[0]);
        size_t w1 = width + w[0] - 1;
        boxRow(bpp, w1, a.data(), b.data(), w[1]);
        boxRow(bpp, w1 + w[1] - 1, b.data(), dst + y * dstStride, w[2]);
    }
}

void v_box(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
           size_t dstStride, unsigned boxWidth)
{
    // A zero width would make verticalPass take a remainder by zero.
    if (boxWidth == 0)
        boxWidth = 1;
    // One running sum per byte column, so the cost per row does not grow with boxWidth.
    std::vector<unsigned> sum(width * bpp, 0);
    verticalPass(
        bpp, width, height, src, srcStride, dst, dstStride, boxWidth,
        [&](const uint8_t* leaving, size_t rowBytes) {
            for (size_t i = 0; i < rowBytes; ++i)
                sum[i] -= leaving[i];
        },
        [&](size_t, const uint8_t*, size_t rowBytes, const uint8_t* entering, uint8_t* out) {
            for (size_t i = 0; i < rowBytes; ++i) {
                if (entering)
                    sum[i] += entering[i];
                out[i] = static_cast<uint8_t>((sum[i] + boxWidth / 2) / boxWidth);
            }
        });
}

// convRow reads up to four pixels behind the one it writes, so dst must not share the source row.
void h_conv_5(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
              size_t dstStride, const float taps[3])
{
    for (size_t y = 0; y < height; ++y)
        convRow<5>(bpp, width, src + y * srcStride, dst + y * dstStride, taps);
}

void h_conv_9(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
              size_t dstStride, const float taps[5])
{
    for (size_t y = 0; y < height; ++y)
        convRow<9>(bpp, width, src + y * srcStride, dst + y * dstStride, taps);
}

void v_conv_5(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
              size_t dstStride, const float taps[3])
{
    convColumns<5>(bpp, width, height, src, srcStride, dst, dstStride, taps);
}

void v_conv_9(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
              size_t dstStride, const float taps[5])
{
    convColumns<9>(bpp, width, height, src, srcStride, dst, dstStride, taps);
}

} // namespace svg::kernels
