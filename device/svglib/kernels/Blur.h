// Gaussian blur kernels: the set-up that turns a deviation into a reach, box lobes or tap
// weights; the front ends that run one horizontal or vertical pass over a rectangle (box
// averages or 5-/9-tap convolutions, each output larger than its input by the kernel's reach,
// the source surrounded by transparent zeros); and the pieces they compose, in SSE2, AVX2 and
// F16C bodies. Stateless apart from per-call scratch; any thread, disjoint outputs; sources and
// destinations never overlap. Widths in pixels, heights in rows, strides in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Three boxes as forward and backward extents (box k is e[2k] + e[2k + 1] + 1 wide); a
// single-pass plan uses box 1 only.
struct Lobe {
    int32_t e[6];
};

// How far the blur of one axis reaches on each side. NaN counts as 0; above 42 as above 42.
int computeRadiusForGausianBlur(float deviation, bool fast);
void computeLobes(float deviation, bool fast, Lobe* out);
// Symmetric weights, outermost first, the centre last; identity below a deviation of 0.1.
void computeConv5Taps(float deviation, float taps[3]);
void computeConv9Taps(float deviation, float taps[5]);

// Front ends; bpp 1 (A8), 4 (ARGB32) or 8 (ARGB64, only with AVX2 and F16C). False, with the
// destination untouched, when the output was not produced: scratch memory that could not be
// allocated, an ARGB64 pass without AVX2 and F16C, another bpp.
// One box of size n (3..257) along rows: height rows of width + n - 1 pixels.
bool h_box(unsigned bpp, size_t width, size_t height, const void* src, size_t srcStride, void* dst, size_t dstStride,
           unsigned n);
// Three boxes in turn: height rows of width + n[0] + n[1] + n[2] - 3 pixels.
bool h_box(unsigned bpp, size_t width, size_t height, const void* src, size_t srcStride, void* dst, size_t dstStride,
           const unsigned n[3]);
// One box down the columns: height + n - 1 rows of width pixels.
bool v_box(unsigned bpp, size_t width, size_t height, const void* src, size_t srcStride, void* dst, size_t dstStride,
           unsigned n);
// Convolutions: rows of width + 4 (+ 8) pixels, or height + 4 (+ 8) rows.
bool h_conv_5(unsigned bpp, size_t width, size_t height, const void* src, size_t srcStride, void* dst,
              size_t dstStride, const float taps[3]);
bool h_conv_9(unsigned bpp, size_t width, size_t height, const void* src, size_t srcStride, void* dst,
              size_t dstStride, const float taps[5]);
bool v_conv_5(unsigned bpp, size_t width, size_t height, const void* src, size_t srcStride, void* dst,
              size_t dstStride, const float taps[3]);
bool v_conv_9(unsigned bpp, size_t width, size_t height, const void* src, size_t srcStride, void* dst,
              size_t dstStride, const float taps[5]);

extern "C" {

// ---- horizontal box pieces ---------------------------------------------------------------
// A pass over n inputs with window w is a left piece (the window enters: S += x[j]), a middle
// piece (S += x[j + w] - x[j]; its source points at the first input that leaves) and a right
// piece (S -= x[j]), each writing the average of S per output; the running sums S travel in the
// state block (16-bit words r * 4 + c for row r, channel c; floats r * 4 + c for ARGB64). The
// left piece starts from 0, the right piece only reads the state. 8-bit average
// (S * floor(131072 / w) + 65536) >> 17; ARGB64 S * (1 / w), halves rounded to nearest even.
#define QOV_H_BOX_8(rows, layout, level, P)                                                                            \
    void h_box_##rows##x_left_##layout##_##level(size_t count, const P* src, size_t srcStride, P* dst, size_t dstStride, \
                                                 unsigned w, uint16_t* state);                                         \
    void h_box_##rows##x_##layout##_##level(size_t count, const P* src, size_t srcStride, P* dst, size_t dstStride,      \
                                            unsigned w, uint16_t* state);                                              \
    void h_box_##rows##x_right_##layout##_##level(size_t count, const P* src, size_t srcStride, P* dst,                  \
                                                  size_t dstStride, unsigned w, const uint16_t* state);
QOV_H_BOX_8(2, A8, SSE2, uint8_t)
QOV_H_BOX_8(2, ARGB32, SSE2, uint32_t)
QOV_H_BOX_8(4, A8, AVX2, uint8_t)
QOV_H_BOX_8(4, ARGB32, AVX2, uint32_t)
#undef QOV_H_BOX_8

// Three-pass ARGB32: pass 1 writes 16-bit elements (one per output: rows x blue, green, red,
// alpha, each holding the pass's 8-bit average), pass 2 reads and writes elements, pass 3 writes
// pixels.
#define QOV_H_BOX_3PASS(rows, level)                                                                                   \
    void h_box_##rows##x_left_1_ARGB32_##level(size_t count, const uint32_t* src, size_t srcStride, uint16_t* dst,     \
                                               unsigned w, uint16_t* state);                                           \
    void h_box_##rows##x_1_ARGB32_##level(size_t count, const uint32_t* src, size_t srcStride, uint16_t* dst,          \
                                          unsigned w, uint16_t* state);                                                \
    void h_box_##rows##x_right_1_ARGB32_##level(size_t count, const uint32_t* src, size_t srcStride, uint16_t* dst,    \
                                                unsigned w, const uint16_t* state);                                    \
    void h_box_##rows##x_left_2_ARGB32_##level(size_t count, const uint16_t* src, uint16_t* dst, unsigned w,           \
                                               uint16_t* state);                                                       \
    void h_box_##rows##x_2_ARGB32_##level(size_t count, const uint16_t* src, uint16_t* dst, unsigned w,                \
                                          uint16_t* state);                                                            \
    void h_box_##rows##x_right_2_ARGB32_##level(size_t count, const uint16_t* src, uint16_t* dst, unsigned w,          \
                                                const uint16_t* state);                                                \
    void h_box_##rows##x_left_3_ARGB32_##level(size_t count, const uint16_t* src, uint32_t* dst, size_t dstStride,     \
                                               unsigned w, uint16_t* state);                                           \
    void h_box_##rows##x_3_ARGB32_##level(size_t count, const uint16_t* src, uint32_t* dst, size_t dstStride,          \
                                          unsigned w, uint16_t* state);                                                \
    void h_box_##rows##x_right_3_ARGB32_##level(size_t count, const uint16_t* src, uint32_t* dst, size_t dstStride,    \
                                                unsigned w, const uint16_t* state);
QOV_H_BOX_3PASS(2, SSE2)
QOV_H_BOX_3PASS(4, AVX2)
#undef QOV_H_BOX_3PASS

// ARGB64: two rows (AVX2) or one row (F16C); float elements of 8 (4) floats per output.
void h_box_2x_left_ARGB64_AVX2(size_t count, const void* src, size_t srcStride, void* dst, size_t dstStride, unsigned w,
                               float* state);
void h_box_2x_ARGB64_AVX2(size_t count, const void* src, size_t srcStride, void* dst, size_t dstStride, unsigned w,
                          float* state);
void h_box_2x_right_ARGB64_AVX2(size_t count, const void* src, size_t srcStride, void* dst, size_t dstStride,
                                unsigned w, const float* state);
void h_box_2x_left_1_ARGB64_AVX2(size_t count, const void* src, size_t srcStride, float* dst, unsigned w, float* state);
void h_box_2x_1_ARGB64_AVX2(size_t count, const void* src, size_t srcStride, float* dst, unsigned w, float* state);
void h_box_2x_right_1_ARGB64_AVX2(size_t count, const void* src, size_t srcStride, float* dst, unsigned w,
                                  const float* state);
void h_box_2x_left_2_ARGB64_AVX2(size_t count, const float* src, float* dst, unsigned w, float* state);
void h_box_2x_2_ARGB64_AVX2(size_t count, const float* src, float* dst, unsigned w, float* state);
void h_box_2x_right_2_ARGB64_AVX2(size_t count, const float* src, float* dst, unsigned w, const float* state);
void h_box_2x_left_3_ARGB64_AVX2(size_t count, const float* src, void* dst, size_t dstStride, unsigned w, float* state);
void h_box_2x_3_ARGB64_AVX2(size_t count, const float* src, void* dst, size_t dstStride, unsigned w, float* state);
void h_box_2x_right_3_ARGB64_AVX2(size_t count, const float* src, void* dst, size_t dstStride, unsigned w,
                                  const float* state);
void h_box_1x_left_ARGB64_F16C(size_t count, const void* src, void* dst, unsigned w, float* state);
void h_box_1x_ARGB64_F16C(size_t count, const void* src, void* dst, unsigned w, float* state);
void h_box_1x_right_ARGB64_F16C(size_t count, const void* src, void* dst, unsigned w, const float* state);
void h_box_1x_left_1_ARGB64_F16C(size_t count, const void* src, float* dst, unsigned w, float* state);
void h_box_1x_1_ARGB64_F16C(size_t count, const void* src, float* dst, unsigned w, float* state);
void h_box_1x_right_1_ARGB64_F16C(size_t count, const void* src, float* dst, unsigned w, const float* state);
void h_box_1x_left_2_ARGB64_F16C(size_t count, const float* src, float* dst, unsigned w, float* state);
void h_box_1x_2_ARGB64_F16C(size_t count, const float* src, float* dst, unsigned w, float* state);
void h_box_1x_right_2_ARGB64_F16C(size_t count, const float* src, float* dst, unsigned w, const float* state);
void h_box_1x_left_3_ARGB64_F16C(size_t count, const float* src, void* dst, unsigned w, float* state);
void h_box_1x_3_ARGB64_F16C(size_t count, const float* src, void* dst, unsigned w, float* state);
void h_box_1x_right_3_ARGB64_F16C(size_t count, const float* src, void* dst, unsigned w, const float* state);

// ---- vertical box pieces -----------------------------------------------------------------
// Each writes the pending row first, then forms the next: top (S = row 0, then S += row j + 1),
// middle (S += row j + w - row j), bottom (S -= row j); copy writes the pending row count times.
// State: the 16-bit sums of the byte columns, then their pending values; per ARGB64 pixel four
// float sums and the pending halves (32 bytes). Row length in bytes, for ARGB64 in pixels.
#define QOV_V_BOX(layout, level, P, S)                                                                                 \
    void v_box_top_##layout##_##level(size_t row, size_t count, const P* src, size_t srcStride, P* dst,                \
                                      size_t dstStride, unsigned w, S* state);                                         \
    void v_box_##layout##_##level(size_t row, size_t count, const P* src, size_t srcStride, P* dst, size_t dstStride,  \
                                  unsigned w, S* state);                                                               \
    void v_box_bottom_##layout##_##level(size_t row, size_t count, const P* src, size_t srcStride, P* dst,             \
                                         size_t dstStride, unsigned w, S* state);                                      \
    void v_box_copy_buf_##layout##_##level(size_t row, size_t count, P* dst, size_t dstStride, const S* state);
QOV_V_BOX(A8, SSE2, uint8_t, uint16_t)
QOV_V_BOX(A8, AVX2, uint8_t, uint16_t)
QOV_V_BOX(ARGB64, AVX2, void, float)
#undef QOV_V_BOX

// ---- convolution pieces ------------------------------------------------------------------
// Output i from source pixels i .. i + 4 (i + 8); 8-bit: (sum of byte taps x inputs) >> 8 in
// 16-bit arithmetic, taps outermost first (3 or 5 bytes); ARGB64: float taps, the symmetric
// pairs first, halves rounded to nearest even.
void h_conv_5_A8_SSE2(size_t count, const uint8_t* src, uint8_t* dst, const uint8_t* taps);
void h_conv_9_A8_SSE2(size_t count, const uint8_t* src, uint8_t* dst, const uint8_t* taps);
void h_conv_5_ARGB32_SSE2(size_t count, const uint32_t* src, uint32_t* dst, const uint8_t* taps);
void h_conv_9_ARGB32_SSE2(size_t count, const uint32_t* src, uint32_t* dst, const uint8_t* taps);
void h_conv_5_A8_AVX2(size_t count, const uint8_t* src, uint8_t* dst, const uint8_t* taps);
void h_conv_9_A8_AVX2(size_t count, const uint8_t* src, uint8_t* dst, const uint8_t* taps);
void h_conv_5_ARGB32_AVX2(size_t count, const uint32_t* src, uint32_t* dst, const uint8_t* taps);
void h_conv_9_ARGB32_AVX2(size_t count, const uint32_t* src, uint32_t* dst, const uint8_t* taps);
void h_conv_5_ARGB64_AVX2(size_t count, const void* src, void* dst, const float* taps);
void h_conv_9_ARGB64_AVX2(size_t count, const void* src, void* dst, const float* taps);
// Output row r from source rows r .. r + 4 (r + 8); bytes of a row are independent channels.
void v_conv_5_filter_A8_SSE2(size_t rowBytes, size_t rows, const uint8_t* src, size_t srcStride, uint8_t* dst,
                             size_t dstStride, const uint8_t* taps);
void v_conv_9_filter_A8_SSE2(size_t rowBytes, size_t rows, const uint8_t* src, size_t srcStride, uint8_t* dst,
                             size_t dstStride, const uint8_t* taps);
void v_conv_5_filter_A8_AVX2(size_t rowBytes, size_t rows, const uint8_t* src, size_t srcStride, uint8_t* dst,
                             size_t dstStride, const uint8_t* taps);
void v_conv_9_filter_A8_AVX2(size_t rowBytes, size_t rows, const uint8_t* src, size_t srcStride, uint8_t* dst,
                             size_t dstStride, const uint8_t* taps);
void v_conv_5_filter_ARGB64_AVX2(size_t width, size_t rows, const void* src, size_t srcStride, void* dst,
                                 size_t dstStride, const float* taps);
void v_conv_9_filter_ARGB64_AVX2(size_t width, size_t rows, const void* src, size_t srcStride, void* dst,
                                 size_t dstStride, const float* taps);

// ---- fills -------------------------------------------------------------------------------
// count copies of a 16-byte (from memory), 4-, 8- or 32-byte (from memory) value.
void set_128_SSE2(size_t count, const void* value, void* dst);
void set_32_AVX2(size_t count, uint32_t value, uint32_t* dst);
void set_64_AVX2(size_t count, uint64_t value, void* dst);
void set_256_AVX2(size_t count, const void* value, void* dst);

} // extern "C"
