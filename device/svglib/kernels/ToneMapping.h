// Tone mapping: high-dynamic-range half-float pixels (ARGB64: halves B, G, R, A, straight alpha)
// into the standard range, in place, with the Reinhard or the Hable curve after pulling
// over-bright colours towards grey. Stateless; any thread; no alignment needed.
#pragma once

#include <cstddef>

extern "C" {

// kr, kg, kb: luma weights of the content's primaries; white: the output's white reference in
// cd/m² (not positive and finite: the pixels stay untouched); s: multiplies red, green and blue
// first. Alpha keeps its bits; the _premul forms also multiply the mapped colour by alpha.
// Front ends: the _AVX2 body (AVX2 and F16C) when gs_bHasAVX2 and gs_bHasF16C are both set, else
// nothing at all.
void tonemap_reinhard_ARGB64(void* pixels, size_t stride, size_t width, size_t height, float kr, float kg, float kb,
                             float white, float s);
void tonemap_hable_ARGB64(void* pixels, size_t stride, size_t width, size_t height, float kr, float kg, float kb,
                          float white, float s);
void tonemap_reinhard_premul_ARGB64(void* pixels, size_t stride, size_t width, size_t height, float kr, float kg,
                                    float kb, float white, float s);
void tonemap_hable_premul_ARGB64(void* pixels, size_t stride, size_t width, size_t height, float kr, float kg, float kb,
                                 float white, float s);

void tonemap_reinhard_ARGB64_AVX2(void* pixels, size_t stride, size_t width, size_t height, float kr, float kg,
                                  float kb, float white, float s);
void tonemap_hable_ARGB64_AVX2(void* pixels, size_t stride, size_t width, size_t height, float kr, float kg, float kb,
                               float white, float s);
void tonemap_reinhard_premul_ARGB64_AVX2(void* pixels, size_t stride, size_t width, size_t height, float kr, float kg,
                                         float kb, float white, float s);
void tonemap_hable_premul_ARGB64_AVX2(void* pixels, size_t stride, size_t width, size_t height, float kr, float kg,
                                      float kb, float white, float s);

} // extern "C"
