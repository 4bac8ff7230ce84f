// The sample kernels of the audio mixer: 16.16 linear-interpolation resampling of planar float
// audio with a gain, the same across the seam of two blocks, the sum of several voices and planar
// to interleaved conversion. Stateless, allocate nothing, take no locks; any thread.
#pragma once

#include <cstdint>

namespace svg {

// A channel array of `linear_resample_one` holds at most this many planes.
constexpr uint32_t kMaxMixChannels = 8;

// For i < count, with p := (pos & 0xFFFF) + i * step (32-bit), k := (pos >> 16) + (p >> 16) and
// f := (p & 0xFFFF) / 65536: out[j][outIndex + i] = (in[j][k] * (1 - f) + in[j][k + 1] * f) * gain
// for every channel j. The caller keeps k + 1 inside the input.
void linear_resample(uint32_t channels, const float* const* in, uint64_t pos, uint32_t step, float* const* out,
                     uint32_t outIndex, uint32_t count, float gain);

// Interpolates between x0 := a[j][aIndex] (0 when a is null) and x1 := b[j][bIndex] (0 when b is
// null) at the fractions (pos + i * step) / 65536, i < count, times gain, into out[j][outIndex + i].
// Writes nothing when a fraction would reach 1 (pos | (pos + step * (count - 1)) above 0xFFFF) or
// there are more than kMaxMixChannels channels. a and b may be the output itself.
void linear_resample_one(uint32_t channels, const float* const* a, uint32_t aIndex, const float* const* b,
                         uint32_t bIndex, uint32_t pos, uint32_t step, float* const* out, uint32_t outIndex,
                         uint32_t count, float gain);

// out[j][k] = sum of in[v][j][k] over v < inputs, for j < channels and k < count; no clipping,
// no scaling. Two to four inputs sum as (in0 + in1), (in0 + in1) + in2, (in0 + in1) + (in3 + in2);
// more in input order; none gives zeros.
void mix_add(float* const* out, const float* const* const* in, uint32_t inputs, uint32_t channels, uint32_t count);

// out[i * channels + j] = planes[j][offset + i] for i < count and j < channels.
void planar_to_interleaved(const float* const* planes, uint32_t offset, float* out, uint32_t channels,
                           uint32_t count);

} // namespace svg
