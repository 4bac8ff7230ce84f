// The audio mixer's sample kernels: four samples at a time for the common channel and input
// counts (SSE2 is the x86-64 baseline, so there is no dispatch), a plain loop for the rest and
// for the tails. Every path does the same float operations in the same order (no fused
// multiply-add in this file), so all give the same bits.
#include "device/svglib/kernels/AudioMix.h"

#include <emmintrin.h>

namespace {

// Resamples planar float audio by linear interpolation, sums several inputs into one output and
// interleaves planes into frames. Positions are fixed point with 16 fraction bits: the high part
// picks a sample pair and the low 16 bits weigh it. The vector loops take count rounded down to a
// multiple of 4, and a scalar loop with the same arithmetic finishes the last 0 to 3 samples, so
// where a block ends never shows in the output. No state is kept between calls; the caller
// advances positions and output indices itself.
constexpr float kInv65536 = 1.0f / 65536.0f;

inline float lerp(float x0, float x1, float f, float gain)
{
    // The vector loops repeat this exact order of operations; changing it in one place alone would
    // make tail samples differ in their last bits. Since f is a multiple of 1/65536 below 1, 1 - f
    // is exact.
    return (x0 * (1.0f - f) + x1 * f) * gain;
}

inline void resampleScalar(uint32_t channels, const float* const* in, uint64_t base, uint32_t frac, uint32_t step,
                           float* const* out, uint32_t outIndex, uint32_t from, uint32_t count, float gain)
{
    for (uint32_t i = from; i < count; ++i) {
        // Each position is computed from i rather than accumulated, so the loop can start at any
        // index. frac + i * step has to stay below 2^32, or the position wraps back towards base.
        // With frac 0x8000 and step 0x18000, i = 0 gives sample base at f = 0.5, and i = 1 gives p
        // = 0x20000, sample base + 2 at f = 0.
        const uint32_t p = frac + i * step;
        const uint64_t k = base + (p >> 16);
        const float f = static_cast<float>(p & 0xFFFFu) * kInv65536;
        // Sample k + 1 is read even when f is 0, so every input plane must hold one sample past
        // the last whole position.
        for (uint32_t j = 0; j < channels; ++j)
            out[j][outIndex + i] = lerp(in[j][k], in[j][k + 1], f, gain);
    }
}

template <uint32_t C>
void resampleVector(const float* const* in, uint64_t base, uint32_t frac, uint32_t step, float* const* out,
                    uint32_t outIndex, uint32_t count, float gain)
{
    const __m128i mask = _mm_set1_epi32(0xFFFF);
    const __m128 inv = _mm_set1_ps(kInv65536);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 g = _mm_set1_ps(gain);
    const __m128i step4 = _mm_set1_epi32(static_cast<int>(step * 4u));
    // Four consecutive positions, one per lane. The casts to int only carry the bits: the
    // additions wrap like the unsigned scalar ones and the later shift is logical.
    __m128i p = _mm_setr_epi32(static_cast<int>(frac), static_cast<int>(frac + step), static_cast<int>(frac + 2u * step),
                               static_cast<int>(frac + 3u * step));
    const uint32_t blocks = count & ~3u;
    alignas(16) uint32_t lane[4];
    for (uint32_t i = 0; i < blocks; i += 4) {
        // Masking comes before the conversion because _mm_cvtepi32_ps reads signed integers;
        // values up to 65535 convert exactly.
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(p, mask)), inv);
        const __m128 w0 = _mm_sub_ps(one, f);
        // SSE2 has no gather instruction, so the whole parts go through memory and the samples are
        // fetched one by one. The indices are widened to 64 bits when base is added.
        _mm_store_si128(reinterpret_cast<__m128i*>(lane), _mm_srli_epi32(p, 16));
        const uint64_t k0 = base + lane[0], k1 = base + lane[1], k2 = base + lane[2], k3 = base + lane[3];
        for (uint32_t j = 0; j < C; ++j) {
            const float* s = in[j];
            const __m128 x0 = _mm_setr_ps(s[k0], s[k1], s[k2], s[k3]);
            const __m128 x1 = _mm_setr_ps(s[k0 + 1], s[k1 + 1], s[k2 + 1], s[k3 + 1]);
            const __m128 r = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(x0, w0), _mm_mul_ps(x1, f)), g);
            _mm_storeu_ps(out[j] + outIndex + i, r);
        }
        p = _mm_add_epi32(p, step4);
    }
    // The tail resumes at index blocks and gets the positions the next lanes would have held; with
    // count below 4 it does all the work.
    resampleScalar(C, in, base, frac, step, out, outIndex, blocks, count, gain);
}

template <uint32_t N>
void sumVector(float* const* out, const float* const* const* in, uint32_t channels, uint32_t count)
{
    const uint32_t blocks = count & ~3u;
    for (uint32_t j = 0; j < channels; ++j) {
        const float* a = in[0][j];
        const float* b = in[1][j];
        // Entries of in beyond the first N are not touched, so the array needs just N inputs. The
        // null pointers are never read, as the matching additions are compiled out.
        const float* c = N > 2 ? in[2][j] : nullptr;
        const float* d = N > 3 ? in[3][j] : nullptr;
        float* o = out[j];
        uint32_t k = 0;
        for (; k < blocks; k += 4) {
            __m128 s = _mm_add_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k));
            if constexpr (N == 3)
                s = _mm_add_ps(s, _mm_loadu_ps(c + k));
            // Four inputs are summed in pairs, (a + b) + (d + c), and the tail below must group
            // them alike because float addition is not associative. With a = 16777216, b = 0, c =
            // d = 1 the pairs give 16777218, while adding from left to right gives 16777216.
            if constexpr (N == 4)
                s = _mm_add_ps(s, _mm_add_ps(_mm_loadu_ps(d + k), _mm_loadu_ps(c + k)));
            _mm_storeu_ps(o + k, s);
        }
        for (; k < count; ++k) {
            float s = a[k] + b[k];
            if constexpr (N == 3)
                s = s + c[k];
            if constexpr (N == 4)
                s = s + (d[k] + c[k]);
            o[k] = s;
        }
    }
}

// Four samples of four planes, transposed: row r holds sample r of the four planes.
inline void transpose4(const float* p0, const float* p1, const float* p2, const float* p3, __m128& r0, __m128& r1,
                       __m128& r2, __m128& r3)
{
    r0 = _mm_loadu_ps(p0);
    r1 = _mm_loadu_ps(p1);
    r2 = _mm_loadu_ps(p2);
    r3 = _mm_loadu_ps(p3);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
}

void interleaveScalar(const float* const* planes, uint32_t offset, float* out, uint32_t channels, uint32_t from,
                      uint32_t count)
{
    // offset applies to the planes alone; out is filled from frame i counted from its own start.
    // The index is widened before multiplying so that long buffers do not overflow 32 bits.
    for (uint32_t i = from; i < count; ++i)
        for (uint32_t j = 0; j < channels; ++j)
            out[static_cast<size_t>(i) * channels + j] = planes[j][offset + i];
}

} // namespace

namespace svg {

void linear_resample(uint32_t channels, const float* const* in, uint64_t pos, uint32_t step, float* const* out,
                     uint32_t outIndex, uint32_t count, float gain)
{
    // Only the fraction enters the 32-bit lanes, and the whole part stays in 64 bits, so long
    // streams keep full precision. For example, pos 0x28000 gives base 2 and frac 0x8000, halfway
    // between samples 2 and 3.
    const uint64_t base = pos >> 16;
    const auto frac = static_cast<uint32_t>(pos & 0xFFFFu);
    switch (channels) {
    case 2:
        resampleVector<2>(in, base, frac, step, out, outIndex, count, gain);
        break;
    case 6:
        resampleVector<6>(in, base, frac, step, out, outIndex, count, gain);
        break;
    case 8:
        resampleVector<8>(in, base, frac, step, out, outIndex, count, gain);
        break;
    default:
        resampleScalar(channels, in, base, frac, step, out, outIndex, 0, count, gain);
        break;
    }
}

void linear_resample_one(uint32_t channels, const float* const* a, uint32_t aIndex, const float* const* b,
                         uint32_t bIndex, uint32_t pos, uint32_t step, float* const* out, uint32_t outIndex,
                         uint32_t count, float gain)
{
    // The OR exceeds 0xFFFF when either the first or the last position does, that is, when one
    // leaves the single interval between the two samples. Such a call returns with the output
    // untouched, as does one with more channels than the local arrays hold. With pos and step
    // 0x4000, count 3 ends at 0xC000 and passes; count 4 reaches 0x10000 and is refused.
    if (channels > kMaxMixChannels || ((pos | (pos + step * (count - 1u))) > 0xFFFFu))
        return;
    float x0[kMaxMixChannels];
    float x1[kMaxMixChannels];
    for (uint32_t j = 0; j < channels; ++j) {
        // The two neighbours have their own planes and indices, so they may lie in different
        // buffers. A null side counts as silence: with a null, b = 1 and f = 0.25 the output is
        // 0.25 times gain.
        x0[j] = a ? a[j][aIndex] : 0.0f;
        x1[j] = b ? b[j][bIndex] : 0.0f;
    }
    const __m128i mask = _mm_set1_epi32(0xFFFF);
    const __m128 inv = _mm_set1_ps(kInv65536);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 g = _mm_set1_ps(gain);
    const __m128i step4 = _mm_set1_epi32(static_cast<int>(step * 4u));
    __m128i p = _mm_setr_epi32(static_cast<int>(pos), static_cast<int>(pos + step), static_cast<int>(pos + 2u * step),
                               static_cast<int>(pos + 3u * step));
    const uint32_t blocks = count & ~3u;
    for (uint32_t i = 0; i < blocks; i += 4) {
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(p, mask)), inv);
        const __m128 w0 = _mm_sub_ps(one, f);
        for (uint32_t j = 0; j < channels; ++j) {
            const __m128 r =
                _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(x0[j]), w0), _mm_mul_ps(_mm_set1_ps(x1[j]), f)), g);
            _mm_storeu_ps(out[j] + outIndex + i, r);
        }
        p = _mm_add_epi32(p, step4);
    }
    for (uint32_t i = blocks; i < count; ++i) {
        const float f = static_cast<float>((pos + i * step) & 0xFFFFu) * kInv65536;
        for (uint32_t j = 0; j < channels; ++j)
            out[j][outIndex + i] = lerp(x0[j], x1[j], f, gain);
    }
}

void mix_add(float* const* out, const float* const* const* in, uint32_t inputs, uint32_t channels, uint32_t count)
{
    switch (inputs) {
    case 2:
        sumVector<2>(out, in, channels, count);
        return;
    case 3:
        sumVector<3>(out, in, channels, count);
        return;
    case 4:
        sumVector<4>(out, in, channels, count);
        return;
    default:
        break;
    }
    for (uint32_t j = 0; j < channels; ++j) {
        float* o = out[j];
        for (uint32_t k = 0; k < count; ++k) {
            // Starting from the first input instead of zero makes a single input a plain copy; no
            // inputs at all write silence. Five or more are added strictly from left to right.
            float s = inputs > 0 ? in[0][j][k] : 0.0f;
            for (uint32_t v = 1; v < inputs; ++v)
                s = s + in[v][j][k];
            o[k] = s;
        }
    }
}

void planar_to_interleaved(const float* const* planes, uint32_t offset, float* out, uint32_t channels, uint32_t count)
{
    const uint32_t blocks = count & ~3u;
    uint32_t i = 0;
    switch (channels) {
    case 2:
        for (; i < blocks; i += 4) {
            const __m128 l = _mm_loadu_ps(planes[0] + offset + i);
            const __m128 r = _mm_loadu_ps(planes[1] + offset + i);
            // The low halves give l0 r0 l1 r1 and the high halves l2 r2 l3 r3, four frames in
            // order.
            _mm_storeu_ps(out + 2 * static_cast<size_t>(i), _mm_unpacklo_ps(l, r));
            _mm_storeu_ps(out + 2 * static_cast<size_t>(i) + 4, _mm_unpackhi_ps(l, r));
        }
        break;
    case 6:
        for (; i < blocks; i += 4) {
            const uint32_t s = offset + i;
            __m128 r0, r1, r2, r3;
            transpose4(planes[0] + s, planes[1] + s, planes[2] + s, planes[3] + s, r0, r1, r2, r3);
            const __m128 e = _mm_loadu_ps(planes[4] + s);
            const __m128 f = _mm_loadu_ps(planes[5] + s);
            const __m128 ef01 = _mm_unpacklo_ps(e, f); // e0 f0 e1 f1
            const __m128 ef23 = _mm_unpackhi_ps(e, f); // e2 f2 e3 f3
            float* o = out + 6 * static_cast<size_t>(i);
            _mm_storeu_ps(o, r0);
            // Each frame is four floats from the transposed planes followed by a pair from planes
            // 4 and 5. Storing just 64 bits for the pair keeps the block to exactly 24 floats, so
            // the last one does not write past the output.
            _mm_storel_pi(reinterpret_cast<__m64*>(o + 4), ef01);
            _mm_storeu_ps(o + 6, r1);
            _mm_storeh_pi(reinterpret_cast<__m64*>(o + 10), ef01);
            _mm_storeu_ps(o + 12, r2);
            _mm_storel_pi(reinterpret_cast<__m64*>(o + 16), ef23);
            _mm_storeu_ps(o + 18, r3);
            _mm_storeh_pi(reinterpret_cast<__m64*>(o + 22), ef23);
        }
        break;
    case 8:
        for (; i < blocks; i += 4) {
            const uint32_t s = offset + i;
            __m128 a0, a1, a2, a3, b0, b1, b2, b3;
            transpose4(planes[0] + s, planes[1] + s, planes[2] + s, planes[3] + s, a0, a1, a2, a3);
            transpose4(planes[4] + s, planes[5] + s, planes[6] + s, planes[7] + s, b0, b1, b2, b3);
            float* o = out + 8 * static_cast<size_t>(i);
            // Each frame is a row of planes 0 to 3 followed by the same row of planes 4 to 7.
            _mm_storeu_ps(o, a0);
            _mm_storeu_ps(o + 4, b0);
            _mm_storeu_ps(o + 8, a1);
            _mm_storeu_ps(o + 12, b1);
            _mm_storeu_ps(o + 16, a2);
            _mm_storeu_ps(o + 20, b2);
            _mm_storeu_ps(o + 24, a3);
            _mm_storeu_ps(o + 28, b3);
        }
        break;
    default:
        break;
    }
    // i is where the vector loop stopped, or 0 for other channel counts, which are then copied
    // wholly here. Six channels and 10 frames leave frames 8 and 9.
    interleaveScalar(planes, offset, out, channels, i, count);
}

} // namespace svg
