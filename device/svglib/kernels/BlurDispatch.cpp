// The blur front ends: each composes one pass over a rectangle from the pieces of the level the
// flags allow (8-bit: AVX2 four rows at a time, else SSE2 two rows twice; ARGB64: AVX2 and F16C
// or nothing), the rows left over from groups of four with the one-row 2^24 arithmetic, and the
// borders of the convolutions from zero-padded lines and blocks. Scratch is allocated once per
// call; a failed allocation skips the pass and reports it.
#include "device/svglib/kernels/Blur.h"

#include "device/svglib/kernels/CpuFeatures.h"

#include <cstdlib>
#include <cstring>

namespace {

// 32-byte aligned scratch, freed with the object; empty when the allocation failed.
class Scratch {
public:
    // A request for no bytes still takes 32, so a null pointer here means failure and nothing
    // else; the callers test the object with its bool conversion before they use get().
    explicit Scratch(size_t bytes)
    {
        void* p = nullptr;
        // posix_memalign reports through its return value and leaves the pointer unspecified on
        // failure, so m_p is set just on a zero return and otherwise stays null, which free
        // accepts.
        if (posix_memalign(&p, 32, bytes ? bytes : 32) == 0)
            m_p = static_cast<uint8_t*>(p);
    }
    ~Scratch() { std::free(m_p); }
    // The destructor frees m_p, so a copy would free the same block twice.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    uint8_t* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    uint8_t* m_p = nullptr;
};

// The ARGB64 pieces need both flags: their rows are read and written as half floats and summed as
// floats. Every ARGB64 path of the front ends asks here before it touches the destination.
bool halfFloatLevel()
{
    return gs_bHasAVX2 && gs_bHasF16C;
}

// Strides are bytes whatever the pixel type, so rows are addressed through a byte pointer; the
// overload below keeps the destination writable.
const uint8_t* at(const void* p, size_t offset)
{
    return static_cast<const uint8_t*>(p) + offset;
}
uint8_t* at(void* p, size_t offset)
{
    return static_cast<uint8_t*>(p) + offset;
}

// How one pass over n inputs with window w is composed: the left, middle and right runs (input
// and output positions in units of the row's items), and the plateau when the window covers the
// whole input. `fill(from, count)` repeats output from - 1 at from .. from + count - 1; `zero`
// writes the w - 1 outputs of an empty input.
template <class Left, class Middle, class Right, class Fill, class Zero>
void composeRow(size_t n, unsigned w, Left left, Middle middle, Right right, Fill fill, Zero zero)
{
    // With no inputs the n + w - 1 outputs come down to w - 1 zeros. Returning here also
    // guarantees n >= 1 below, which fill needs because it repeats an output already written.
    if (n == 0) {
        zero(static_cast<size_t>(w) - 1);
        return;
    }
    // Output k sums inputs k - w + 1 .. k, those outside the row counting as zero. For n = 10, w =
    // 3: left writes outputs 0..2, middle 3..9, right 10..11, twelve in all, which is n + w - 1.
    if (n > w) {
        left(w, 0, 0);
        // Output w is the first from which an input drops out, and that input is number 0; so
        // middle gets the position of the leaving input, and finds the entering one w further on.
        middle(n - w, 0, w);
        // A window of one has no tail, since the last input's output is already written by middle.
        if (w > 1)
            right(static_cast<size_t>(w) - 1, n - w, n);
        return;
    }
    // Here the window is at least as wide as the row, so nothing leaves before all of it has
    // entered. For n = 3, w = 5: left writes outputs 0..2, fill repeats output 2 at 3 and 4, right
    // writes 5 and 6, seven in all.
    left(n, 0, 0);
    if (w > n)
        fill(n, w - n);
    // The tail starts at output w, where input 0 leaves; a single input has no tail beyond its
    // plateau.
    if (n > 1)
        right(n - 1, 0, w);
}

// ---- one row of 8-bit items (the rows left over from groups of four) ----

void boxRow24(size_t n, unsigned w, const uint8_t* x, size_t step, uint8_t* y, unsigned channels)
{
    // The reciprocal is truncated, so w must be at least 1 and sum * r is at most 255 * 2^24. With
    // the rounding half added that still fits 32 bits. For w = 3, r is 5592405, and three inputs
    // of 255 come back as 255.
    const uint32_t r = 16777216u / w;
    for (unsigned c = 0; c < channels; ++c) {
        uint32_t sum = 0;
        // Each channel yields n + w - 1 outputs, so the row grows by w - 1 items; with n = 0
        // neither test in the loop passes and w - 1 zeros are written.
        const size_t outputs = n + w - 1;
        for (size_t k = 0; k < outputs; ++k) {
            if (k < n)
                sum += x[k * step + c];
            // Testing k >= w first keeps the unsigned k - w from wrapping. The input is read a
            // second time here, w steps after its own output slot was written, so y must not be
            // the same row as x.
            if (k >= w && k - w < n)
                sum -= x[(k - w) * step + c];
            y[k * step + c] = static_cast<uint8_t>((sum * r + 8388608u) >> 24);
        }
    }
}

// ---- 8-bit one-window pass over a group of four rows ----

// The level of the 8-bit one-window pieces: AVX2 four rows per call, else SSE2 two.
struct Box8Level {
    bool avx2;
    // box8Group steps through its four rows by this number, so it has to divide four.
    int rows; // per call
};

Box8Level box8Level()
{
    return gs_bHasAVX2 ? Box8Level{true, 4} : Box8Level{false, 2};
}

// The three phases of composeRow: the window fills, slides at full width, then empties. They have
// to run in this order because they share one running state.
enum class Run { Left, Middle, Right };

// Picks one piece by pixel size, level and phase. c counts outputs, the strides ss and ds are
// bytes, and st carries the running state from one phase to the next.
void box8Run(const Box8Level& lv, unsigned bpp, Run role, size_t c, const uint8_t* s, size_t ss, uint8_t* d,
             size_t ds, unsigned w, uint16_t* st)
{
    if (bpp == 1) {
        if (lv.avx2)
            role == Run::Left     ? h_box_4x_left_A8_AVX2(c, s, ss, d, ds, w, st)
            : role == Run::Middle ? h_box_4x_A8_AVX2(c, s, ss, d, ds, w, st)
                                  : h_box_4x_right_A8_AVX2(c, s, ss, d, ds, w, st);
        else
            role == Run::Left     ? h_box_2x_left_A8_SSE2(c, s, ss, d, ds, w, st)
            : role == Run::Middle ? h_box_2x_A8_SSE2(c, s, ss, d, ds, w, st)
                                  : h_box_2x_right_A8_SSE2(c, s, ss, d, ds, w, st);
        return;
    }
    // The ARGB32 pieces take word pointers, but the strides passed with them remain byte counts.
    const auto* s32 = reinterpret_cast<const uint32_t*>(s);
    auto* d32 = reinterpret_cast<uint32_t*>(d);
    if (lv.avx2)
        role == Run::Left     ? h_box_4x_left_ARGB32_AVX2(c, s32, ss, d32, ds, w, st)
        : role == Run::Middle ? h_box_4x_ARGB32_AVX2(c, s32, ss, d32, ds, w, st)
                              : h_box_4x_right_ARGB32_AVX2(c, s32, ss, d32, ds, w, st);
    else
        role == Run::Left     ? h_box_2x_left_ARGB32_SSE2(c, s32, ss, d32, ds, w, st)
        : role == Run::Middle ? h_box_2x_ARGB32_SSE2(c, s32, ss, d32, ds, w, st)
                              : h_box_2x_right_ARGB32_SSE2(c, s32, ss, d32, ds, w, st);
}

// Four rows of n items through window w, rows `ss` and `ds` apart.
void box8Group(const Box8Level& lv, unsigned bpp, size_t n, unsigned w, const uint8_t* s, size_t ss, uint8_t* d,
               size_t ds)
{
    // One turn with AVX2, two with SSE2; the second SSE2 turn handles rows 2 and 3.
    for (int r0 = 0; r0 < 4; r0 += lv.rows) {
        // Declared inside the loop so that each turn starts from zero; the phases of one turn
        // share it by reference, and a leftover from the rows before would shift every later sum.
        alignas(32) uint16_t state[16] = {};
        const uint8_t* sr = s + r0 * ss;
        uint8_t* dr = d + r0 * ds;
        auto runner = [&](Run role) {
            // role is captured by value because the returned lambda outlives runner's parameter.
            // Item positions from composeRow become byte offsets here, through bpp.
            return [&, role](size_t c, size_t i, size_t o) {
                box8Run(lv, bpp, role, c, sr + i * bpp, ss, dr + o * bpp, ds, w, state);
            };
        };
        composeRow(
            n, w, runner(Run::Left), runner(Run::Middle), runner(Run::Right),
            [&](size_t from, size_t count) {
                // The plateau is filled from the finished output just before it, row by row;
                // reading always from from - 1 keeps source and target of memcpy apart.
                for (int r = 0; r < lv.rows; ++r)
                    for (size_t k = 0; k < count; ++k)
                        std::memcpy(dr + r * ds + (from + k) * bpp, dr + r * ds + (from - 1) * bpp, bpp);
            },
            [&](size_t count) {
                for (int r = 0; r < lv.rows; ++r)
                    std::memset(dr + r * ds, 0, count * bpp);
            });
    }
}

// ---- ARGB64 one-window pass over two rows or one ----

void box64Pair(size_t n, unsigned w, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, bool pair)
{
    // Eight floats serve both the pair and the single row, and the state starts at zero for each
    // call.
    float state[8] = {};
    composeRow(
        n, w,
        [&](size_t c, size_t i, size_t o) {
            // The one-row pieces take no strides, so ss and ds matter just for the pair; positions
            // become bytes at eight per ARGB64 pixel.
            pair ? h_box_2x_left_ARGB64_AVX2(c, s + 8 * i, ss, d + 8 * o, ds, w, state)
                 : h_box_1x_left_ARGB64_F16C(c, s + 8 * i, d + 8 * o, w, state);
        },
        [&](size_t c, size_t i, size_t o) {
            pair ? h_box_2x_ARGB64_AVX2(c, s + 8 * i, ss, d + 8 * o, ds, w, state)
                 : h_box_1x_ARGB64_F16C(c, s + 8 * i, d + 8 * o, w, state);
        },
        [&](size_t c, size_t i, size_t o) {
            pair ? h_box_2x_right_ARGB64_AVX2(c, s + 8 * i, ss, d + 8 * o, ds, w, state)
                 : h_box_1x_right_ARGB64_F16C(c, s + 8 * i, d + 8 * o, w, state);
        },
        [&](size_t from, size_t count) {
            // A single row must not touch d + ds, which may lie past the last row of the
            // destination.
            for (int r = 0; r < (pair ? 2 : 1); ++r)
                for (size_t k = 0; k < count; ++k)
                    std::memcpy(d + r * ds + 8 * (from + k), d + r * ds + 8 * (from - 1), 8);
        },
        [&](size_t count) {
            for (int r = 0; r < (pair ? 2 : 1); ++r)
                std::memset(d + r * ds, 0, 8 * count);
        });
}

// ---- three-window passes ----

// ARGB32, four rows: bytes -> 16-bit elements -> elements -> bytes.
void box32ThreeGroup(size_t n, const unsigned b[3], const uint8_t* s, size_t ss, uint8_t* d, size_t ds, uint16_t* e1,
                     uint16_t* e2)
{
    const bool avx2 = gs_bHasAVX2;
    const int rows = avx2 ? 4 : 2;
    // An element holds the four channels of all the rows handled together: 16 values (32 bytes)
    // with AVX2, 8 values (16 bytes) with SSE2. The scratch of 32 bytes per output in h_box is
    // sized for the larger.
    const size_t el = static_cast<size_t>(rows) * 4; // uint16 per element
    // Each pass widens the row by its window less one. With n = 10 and three windows of 3, the
    // passes give 12, 14 and finally 16 outputs.
    const size_t n1 = n + b[0] - 1, n2 = n1 + b[1] - 1;
    // With SSE2 the second pair of rows reuses e1 and e2 from the start; nothing of the first pair
    // is needed once its third pass has written dst.
    for (int r0 = 0; r0 < 4; r0 += rows) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(s + r0 * ss);
        uint32_t* dst = reinterpret_cast<uint32_t*>(d + r0 * ds);
        auto fillElements = [&](uint16_t* e) {
            // e is captured by value because the inner lambda is returned and outlives the
            // parameter. Sizes are el * 2 bytes, two for each 16-bit value.
            return [e, el](size_t from, size_t count) {
                for (size_t k = 0; k < count; ++k)
                    std::memcpy(e + (from + k) * el, e + (from - 1) * el, el * 2);
            };
        };
        auto zeroElements = [&](uint16_t* e) { return [e, el](size_t count) { std::memset(e, 0, count * el * 2); }; };
        {
            // A fresh state for each of the three passes: their windows differ, and the sums left
            // by one mean nothing to the next.
            alignas(32) uint16_t st[16] = {};
            const unsigned w = b[0];
            // First pass: the source rows, ss bytes apart, are woven into elements, so e1 needs an
            // offset in elements but no row stride.
            composeRow(
                n, w,
                [&](size_t c, size_t i, size_t o) {
                    avx2 ? h_box_4x_left_1_ARGB32_AVX2(c, src + i, ss, e1 + o * el, w, st)
                         : h_box_2x_left_1_ARGB32_SSE2(c, src + i, ss, e1 + o * el, w, st);
                },
                [&](size_t c, size_t i, size_t o) {
                    avx2 ? h_box_4x_1_ARGB32_AVX2(c, src + i, ss, e1 + o * el, w, st)
                         : h_box_2x_1_ARGB32_SSE2(c, src + i, ss, e1 + o * el, w, st);
                },
                [&](size_t c, size_t i, size_t o) {
                    avx2 ? h_box_4x_right_1_ARGB32_AVX2(c, src + i, ss, e1 + o * el, w, st)
                         : h_box_2x_right_1_ARGB32_SSE2(c, src + i, ss, e1 + o * el, w, st);
                },
                fillElements(e1), zeroElements(e1));
        }
        {
            alignas(32) uint16_t st[16] = {};
            const unsigned w = b[1];
            // Second pass, element to element: it takes the n1 outputs of the first as its inputs,
            // the widened tail included, since dropping the tail would cut off the edge of the
            // blur.
            composeRow(
                n1, w,
                [&](size_t c, size_t i, size_t o) {
                    avx2 ? h_box_4x_left_2_ARGB32_AVX2(c, e1 + i * el, e2 + o * el, w, st)
                         : h_box_2x_left_2_ARGB32_SSE2(c, e1 + i * el, e2 + o * el, w, st);
                },
                [&](size_t c, size_t i, size_t o) {
                    avx2 ? h_box_4x_2_ARGB32_AVX2(c, e1 + i * el, e2 + o * el, w, st)
                         : h_box_2x_2_ARGB32_SSE2(c, e1 + i * el, e2 + o * el, w, st);
                },
                [&](size_t c, size_t i, size_t o) {
                    avx2 ? h_box_4x_right_2_ARGB32_AVX2(c, e1 + i * el, e2 + o * el, w, st)
                         : h_box_2x_right_2_ARGB32_SSE2(c, e1 + i * el, e2 + o * el, w, st);
                },
                fillElements(e2), zeroElements(e2));
        }
        {
            alignas(32) uint16_t st[16] = {};
            const unsigned w = b[2];
            // Third pass: the elements are split into separate rows again, ds bytes apart. Fill
            // and zero therefore work on pixels of dst rather than on elements.
            composeRow(
                n2, w,
                [&](size_t c, size_t i, size_t o) {
                    avx2 ? h_box_4x_left_3_ARGB32_AVX2(c, e2 + i * el, dst + o, ds, w, st)
                         : h_box_2x_left_3_ARGB32_SSE2(c, e2 + i * el, dst + o, ds, w, st);
                },
                [&](size_t c, size_t i, size_t o) {
                    avx2 ? h_box_4x_3_ARGB32_AVX2(c, e2 + i * el, dst + o, ds, w, st)
                         : h_box_2x_3_ARGB32_SSE2(c, e2 + i * el, dst + o, ds, w, st);
                },
                [&](size_t c, size_t i, size_t o) {
                    avx2 ? h_box_4x_right_3_ARGB32_AVX2(c, e2 + i * el, dst + o, ds, w, st)
                         : h_box_2x_right_3_ARGB32_SSE2(c, e2 + i * el, dst + o, ds, w, st);
                },
                [&](size_t from, size_t count) {
                    for (int r = 0; r < rows; ++r) {
                        // dst is a word pointer while ds counts bytes, so the row is reached
                        // through a byte pointer.
                        uint8_t* row = reinterpret_cast<uint8_t*>(dst) + r * ds;
                        for (size_t k = 0; k < count; ++k)
                            std::memcpy(row + 4 * (from + k), row + 4 * (from - 1), 4);
                    }
                },
                [&](size_t count) {
                    for (int r = 0; r < rows; ++r)
                        std::memset(reinterpret_cast<uint8_t*>(dst) + r * ds, 0, 4 * count);
                });
        }
    }
}

// ARGB64, two rows or one: halves -> float elements -> elements -> halves.
void box64ThreeGroup(size_t n, const unsigned b[3], const uint8_t* s, size_t ss, uint8_t* d, size_t ds, float* e1,
                     float* e2, bool pair)
{
    // A pair weaves two pixels of four floats into one element; a single row uses four. The
    // caller's buffers hold 32 bytes per output, which covers both.
    const size_t el = pair ? 8 : 4; // floats per element
    const size_t n1 = n + b[0] - 1, n2 = n1 + b[1] - 1;
    // el and e are captured by value, so the lambdas handed to composeRow hold no reference to a
    // parameter that is gone. The byte size is el * 4, four to a float.
    auto fillElements = [el](float* e) {
        return [e, el](size_t from, size_t count) {
            for (size_t k = 0; k < count; ++k)
                std::memcpy(e + (from + k) * el, e + (from - 1) * el, el * 4);
        };
    };
    auto zeroElements = [el](float* e) { return [e, el](size_t count) { std::memset(e, 0, count * el * 4); }; };
    {
        float st[8] = {};
        const unsigned w = b[0];
        // Half floats become floats here and stay floats through the second pass, so halves are
        // rounded to just once, when the third pass writes d.
        composeRow(
            n, w,
            [&](size_t c, size_t i, size_t o) {
                pair ? h_box_2x_left_1_ARGB64_AVX2(c, s + 8 * i, ss, e1 + o * el, w, st)
                     : h_box_1x_left_1_ARGB64_F16C(c, s + 8 * i, e1 + o * el, w, st);
            },
            [&](size_t c, size_t i, size_t o) {
                pair ? h_box_2x_1_ARGB64_AVX2(c, s + 8 * i, ss, e1 + o * el, w, st)
                     : h_box_1x_1_ARGB64_F16C(c, s + 8 * i, e1 + o * el, w, st);
            },
            [&](size_t c, size_t i, size_t o) {
                pair ? h_box_2x_right_1_ARGB64_AVX2(c, s + 8 * i, ss, e1 + o * el, w, st)
                     : h_box_1x_right_1_ARGB64_F16C(c, s + 8 * i, e1 + o * el, w, st);
            },
            fillElements(e1), zeroElements(e1));
    }
    {
        float st[8] = {};
        const unsigned w = b[1];
        // Reads the n1 elements of e1 and writes n2 to e2; the two buffers must be distinct, as an
        // input is needed again when it leaves the window.
        composeRow(
            n1, w,
            [&](size_t c, size_t i, size_t o) {
                pair ? h_box_2x_left_2_ARGB64_AVX2(c, e1 + i * el, e2 + o * el, w, st)
                     : h_box_1x_left_2_ARGB64_F16C(c, e1 + i * el, e2 + o * el, w, st);
            },
            [&](size_t c, size_t i, size_t o) {
                pair ? h_box_2x_2_ARGB64_AVX2(c, e1 + i * el, e2 + o * el, w, st)
                     : h_box_1x_2_ARGB64_F16C(c, e1 + i * el, e2 + o * el, w, st);
            },
            [&](size_t c, size_t i, size_t o) {
                pair ? h_box_2x_right_2_ARGB64_AVX2(c, e1 + i * el, e2 + o * el, w, st)
                     : h_box_1x_right_2_ARGB64_F16C(c, e1 + i * el, e2 + o * el, w, st);
            },
            fillElements(e2), zeroElements(e2));
    }
    {
        float st[8] = {};
        const unsigned w = b[2];
        const int rows = pair ? 2 : 1;
        // Back to rows of halves, eight bytes a pixel; a single row leaves ds unused, and the row
        // count keeps fill and zero to the rows that exist.
        composeRow(
            n2, w,
            [&](size_t c, size_t i, size_t o) {
                pair ? h_box_2x_left_3_ARGB64_AVX2(c, e2 + i * el, d + 8 * o, ds, w, st)
                     : h_box_1x_left_3_ARGB64_F16C(c, e2 + i * el, d + 8 * o, w, st);
            },
            [&](size_t c, size_t i, size_t o) {
                pair ? h_box_2x_3_ARGB64_AVX2(c, e2 + i * el, d + 8 * o, ds, w, st)
                     : h_box_1x_3_ARGB64_F16C(c, e2 + i * el, d + 8 * o, w, st);
            },
            [&](size_t c, size_t i, size_t o) {
                pair ? h_box_2x_right_3_ARGB64_AVX2(c, e2 + i * el, d + 8 * o, ds, w, st)
                     : h_box_1x_right_3_ARGB64_F16C(c, e2 + i * el, d + 8 * o, w, st);
            },
            [&](size_t from, size_t count) {
                for (int r = 0; r < rows; ++r)
                    for (size_t k = 0; k < count; ++k)
                        std::memcpy(d + r * ds + 8 * (from + k), d + r * ds + 8 * (from - 1), 8);
            },
            [&](size_t count) {
                for (int r = 0; r < rows; ++r)
                    std::memset(d + r * ds, 0, 8 * count);
            });
    }
}

// ---- convolutions ----

// Outer taps as t x 256 + 0.5 truncated, the centre 256 minus twice their sum modulo 256.
template <int K> void byteTaps(const float* taps, uint8_t* out)
{
    // The sum is taken over the rounded bytes, not the floats, so the centre absorbs their
    // rounding error. Outer taps 0.0625 and 0.25 become 16 and 64, and the centre is 256 - 2 * 80
    // = 96.
    unsigned sum = 0;
    for (int k = 0; k < K; ++k) {
        float t = taps[k];
        t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f; // NaN too: no float-to-int overflow
        out[k] = static_cast<uint8_t>(static_cast<unsigned>(t * 256.0f + 0.5f));
        sum += out[k];
    }
    out[K] = static_cast<uint8_t>(256u - 2u * sum);
}

template <int K>
bool hConv(unsigned bpp, size_t w, size_t h, const void* src, size_t ss, void* dst, size_t ds, const float* taps)
{
    // Refused before anything is written: a pixel size other than 1, 4 or 8 bytes, or ARGB64
    // without both flags.
    if (bpp != 1 && bpp != 4 && !(bpp == 8 && halfFloatLevel()))
        return false;
    uint8_t bt[K + 1];
    byteTaps<K>(taps, bt);
    const bool avx2 = gs_bHasAVX2;
    // The 8-bit kernels get the byte taps, the ARGB64 ones the caller's floats. K is a template
    // constant, so the choice between 5 and 9 taps is fixed at compile time.
    auto run = [&](size_t count, const uint8_t* s, uint8_t* d) {
        if (bpp == 1)
            K == 2 ? (avx2 ? h_conv_5_A8_AVX2 : h_conv_5_A8_SSE2)(count, s, d, bt)
                   : (avx2 ? h_conv_9_A8_AVX2 : h_conv_9_A8_SSE2)(count, s, d, bt);
        else if (bpp == 4)
            K == 2 ? (avx2 ? h_conv_5_ARGB32_AVX2 : h_conv_5_ARGB32_SSE2)(
                         count, reinterpret_cast<const uint32_t*>(s), reinterpret_cast<uint32_t*>(d), bt)
                   : (avx2 ? h_conv_9_ARGB32_AVX2 : h_conv_9_ARGB32_SSE2)(
                         count, reinterpret_cast<const uint32_t*>(s), reinterpret_cast<uint32_t*>(d), bt);
        else
            K == 2 ? h_conv_5_ARGB64_AVX2(count, s, d, taps) : h_conv_9_ARGB64_AVX2(count, s, d, taps);
    };
    // The number of taps less one: 4 for five taps, 8 for nine. A row of w pixels gives w + kReach
    // outputs, and output i draws on the padded inputs i .. i + kReach.
    constexpr size_t kReach = 2 * K;
    // Room for 3 * kReach pixels of eight bytes: the narrow case needs kReach zeros on both sides
    // of at most kReach pixels.
    alignas(32) uint8_t line[6 * K * 8];
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* s = at(src, y * ss);
        uint8_t* d = at(dst, y * ds);
        // Three runs when the row is wider than the reach. For w = 10 and five taps: 4 outputs
        // from the zero-padded left end, 6 straight from the source, 4 from the padded right end,
        // 14 in all.
        if (w > kReach) {
            std::memset(line, 0, kReach * bpp);
            std::memcpy(line + kReach * bpp, s, kReach * bpp);
            run(kReach, line, d);
            // This run reads w - kReach + kReach = w pixels, exactly the source row, so it needs
            // no padding.
            run(w - kReach, s, d + kReach * bpp);
            // The line is reused, with the last kReach pixels now in front and the zeros behind;
            // both halves are rewritten, so nothing of the left end remains.
            std::memcpy(line, s + (w - kReach) * bpp, kReach * bpp);
            std::memset(line + kReach * bpp, 0, kReach * bpp);
            run(kReach, line, d + w * bpp);
        } else {
            // The whole row fits between the zeros, so one run gives every output. With w = 0 it
            // still writes kReach pixels, computed from zeros; memcpy is skipped because src may
            // then be null.
            std::memset(line, 0, (2 * kReach + w) * bpp);
            if (w)
                std::memcpy(line + kReach * bpp, s, w * bpp);
            run(w + kReach, line, d);
        }
    }
    return true;
}

template <int K>
bool vConv(unsigned bpp, size_t w, size_t h, const void* src, size_t ss, void* dst, size_t ds, const float* taps)
{
    if (bpp != 1 && bpp != 4 && !(bpp == 8 && halfFloatLevel()))
        return false;
    uint8_t bt[K + 1];
    byteTaps<K>(taps, bt);
    const bool avx2 = gs_bHasAVX2;
    constexpr size_t kReach = 2 * K;
    // Down a column the channels do not mix, so ARGB32 goes through the A8 kernels as a row of w *
    // 4 bytes; the ARGB64 kernels count pixels instead.
    auto run = [&](size_t rows, const uint8_t* s, size_t sStride, uint8_t* d) {
        if (bpp == 8)
            K == 2 ? v_conv_5_filter_ARGB64_AVX2(w, rows, s, sStride, d, ds, taps)
                   : v_conv_9_filter_ARGB64_AVX2(w, rows, s, sStride, d, ds, taps);
        else
            K == 2 ? (avx2 ? v_conv_5_filter_A8_AVX2 : v_conv_5_filter_A8_SSE2)(w * bpp, rows, s, sStride, d, ds, bt)
                   : (avx2 ? v_conv_9_filter_A8_AVX2 : v_conv_9_filter_A8_SSE2)(w * bpp, rows, s, sStride, d, ds, bt);
    };
    // The padded block: rows of the width rounded up to 32 pixels.
    const size_t rowBytes = w * bpp;
    // For w = 33 this gives 64 pixels per row. The pixels past w stay zero, since the copies below
    // move rowBytes only.
    const size_t blockStride = (w + 31) / 32 * 32 * bpp;
    const bool small = h < kReach + 1;
    // A short image is padded whole: h = 3 with five taps takes 3 + 2 * 4 = 11 rows and yields 7.
    // Otherwise the block holds one edge at a time, kReach zero rows and kReach source rows.
    const size_t blockRows = small ? h + 2 * kReach : 2 * kReach;
    Scratch block(blockStride * blockRows);
    if (!block)
        return false;
    uint8_t* b = block.get();
    std::memset(b, 0, blockStride * blockRows);
    // The source sits after kReach zero rows, with kReach more below it, so a single run makes all
    // h + kReach output rows.
    if (small) {
        for (size_t y = 0; y < h; ++y)
            std::memcpy(b + (kReach + y) * blockStride, at(src, y * ss), rowBytes);
        run(h + kReach, b, blockStride, static_cast<uint8_t*>(dst));
        return true;
    }
    // Top edge: zero rows first, then the first kReach source rows, giving output rows 0 .. kReach
    // - 1.
    for (size_t y = 0; y < kReach; ++y)
        std::memcpy(b + (kReach + y) * blockStride, at(src, y * ss), rowBytes);
    run(kReach, b, blockStride, static_cast<uint8_t*>(dst));
    // The inner rows read the source in place with its own stride and land below the top edge: h -
    // kReach rows starting at kReach.
    run(h - kReach, at(src, 0), ss, at(dst, kReach * ds));
    // The block still holds source rows in its lower half from the top edge; the bottom edge needs
    // zeros there, so it is cleared before the last rows go into the upper half.
    std::memset(b, 0, blockStride * blockRows);
    for (size_t y = 0; y < kReach; ++y)
        std::memcpy(b + y * blockStride, at(src, (h - kReach + y) * ss), rowBytes);
    run(kReach, b, blockStride, at(dst, h * ds));
    return true;
}

// A row along which nothing changes from the row above blurs to the row above's output: the
// straight sides of a shape (all of a rectangle's shadow) cost a compare and a copy, not the
// passes. Rows first .. first + count - 1 of a horizontal pass, given the output of row
// first - 1; false (nothing written) unless each of them holds what row first - 1 holds.
bool copyRepeatedRows(const void* src, size_t ss, size_t rowBytes, void* dst, size_t ds, size_t outBytes,
                      size_t first, size_t count)
{
    // The first row has nothing above it to repeat, so it has to be computed.
    if (first == 0)
        return false;
    const uint8_t* above = at(src, (first - 1) * ss);
    // All rows are compared before any is copied, which lets the caller run the normal pass when
    // this returns false.
    for (size_t r = 0; r < count; ++r)
        if (std::memcmp(at(src, (first + r) * ss), above, rowBytes) != 0)
            return false;
    // The row above must already be finished in dst. outBytes is the widened output row, longer
    // than the rowBytes that were compared.
    const uint8_t* done = at(dst, (first - 1) * ds);
    for (size_t r = 0; r < count; ++r)
        std::memcpy(at(dst, (first + r) * ds), done, outBytes);
    return true;
}

} // namespace

bool h_box(unsigned bpp, size_t w, size_t h, const void* src, size_t ss, void* dst, size_t ds, unsigned n)
{
    if (bpp == 8) {
        if (!halfFloatLevel())
            return false;
        size_t y = 0;
        // Written as y + 2 <= h because h - 2 would wrap for an unsigned h below 2.
        for (; y + 2 <= h; y += 2)
            box64Pair(w, n, at(src, y * ss), ss, at(dst, y * ds), ds, true);
        if (y < h)
            box64Pair(w, n, at(src, y * ss), ss, at(dst, y * ds), ds, false);
        return true;
    }
    if (bpp != 1 && bpp != 4)
        return false;
    const Box8Level lv = box8Level();
    // The output row is n - 1 items wider than the input, and a repeated row has to copy that tail
    // as well.
    const size_t rowBytes = w * bpp, outBytes = (w + n - 1) * bpp;
    size_t y = 0;
    // With h = 10, rows 0..3 and 4..7 go as groups and rows 8 and 9 are left over. Row 8 is
    // computed even if it equals row 7, and row 9 may then copy row 8.
    for (; y + 4 <= h; y += 4)
        if (!copyRepeatedRows(src, ss, rowBytes, dst, ds, outBytes, y, 4))
            box8Group(lv, bpp, w, n, at(src, y * ss), ss, at(dst, y * ds), ds);
    // The rows left over round as one row does, not as a group: they copy only their own kind.
    for (const size_t grouped = y; y < h; ++y)
        if (y == grouped || !copyRepeatedRows(src, ss, rowBytes, dst, ds, outBytes, y, 1))
            boxRow24(w, n, at(src, y * ss), bpp, at(dst, y * ds), bpp);
    return true;
}

bool h_box(unsigned bpp, size_t w, size_t h, const void* src, size_t ss, void* dst, size_t ds, const unsigned n[3])
{
    if (bpp != 1 && bpp != 4 && !(bpp == 8 && halfFloatLevel()))
        return false;
    // The scratch is sized by what each pass puts out: n1 items after the first, n2 after the
    // second; the third writes straight to dst.
    const size_t n1 = w + n[0] - 1, n2 = n1 + n[1] - 1;
    if (bpp == 8) {
        // Float elements: 32 bytes per output for two rows.
        Scratch e1(n1 * 32), e2(n2 * 32);
        if (!e1 || !e2)
            return false;
        auto* f1 = reinterpret_cast<float*>(e1.get());
        auto* f2 = reinterpret_cast<float*>(e2.get());
        size_t y = 0;
        for (; y + 2 <= h; y += 2)
            box64ThreeGroup(w, n, at(src, y * ss), ss, at(dst, y * ds), ds, f1, f2, true);
        if (y < h)
            box64ThreeGroup(w, n, at(src, y * ss), ss, at(dst, y * ds), ds, f1, f2, false);
        return true;
    }
    const size_t groups = h / 4;
    // ARGB32 groups: 16-bit elements, 32 bytes per output; A8 groups and the leftover rows: byte
    // rows (four for a group).
    const size_t first = bpp == 4 ? n1 * 32 : 4 * n1;
    const size_t second = bpp == 4 ? n2 * 32 : 4 * n2;
    // The larger of the group's need and four byte rows is taken. For ARGB32 the elements win, 32
    // bytes per output against 16; for A8 the two are equal.
    Scratch s1(first > 4 * n1 * bpp ? first : 4 * n1 * bpp), s2(second > 4 * n2 * bpp ? second : 4 * n2 * bpp);
    if (!s1 || !s2)
        return false;
    const size_t rowBytes = w * bpp, outBytes = (n2 + n[2] - 1) * bpp;
    for (size_t g = 0; g < groups; ++g) {
        // Skipping a group leaves the scratch as it was, which is harmless because a computed
        // group starts again from src.
        if (copyRepeatedRows(src, ss, rowBytes, dst, ds, outBytes, 4 * g, 4))
            continue;
        const uint8_t* s = at(src, 4 * g * ss);
        uint8_t* d = at(dst, 4 * g * ds);
        if (bpp == 4) {
            box32ThreeGroup(w, n, s, ss, d, ds, reinterpret_cast<uint16_t*>(s1.get()),
                            reinterpret_cast<uint16_t*>(s2.get()));
        } else {
            const Box8Level lv = box8Level();
            std::memset(s1.get(), 0, 4 * n1);
            std::memset(s2.get(), 0, 4 * n2);
            // A8 rounds back to bytes after each pass. The four intermediate rows lie packed, n1
            // bytes apart in s1 and n2 in s2, and those widths serve as the strides of the next
            // call.
            box8Group(lv, 1, w, n[0], s, ss, s1.get(), n1);
            box8Group(lv, 1, n1, n[1], s1.get(), n1, s2.get(), n2);
            box8Group(lv, 1, n2, n[2], s2.get(), n2, d, ds);
        }
    }
    // The rows left over round as one row does, not as a group: they copy only their own kind.
    for (size_t y = 4 * groups; y < h; ++y) {
        if (y > 4 * groups && copyRepeatedRows(src, ss, rowBytes, dst, ds, outBytes, y, 1))
            continue;
        // The leftover rows chain the same three windows one row at a time, with s1 and s2
        // alternating as output and input so that no pass writes over the row it reads.
        boxRow24(w, n[0], at(src, y * ss), bpp, s1.get(), bpp);
        boxRow24(n1, n[1], s1.get(), bpp, s2.get(), bpp);
        boxRow24(n2, n[2], s2.get(), bpp, at(dst, y * ds), bpp);
    }
    return true;
}

bool v_box(unsigned bpp, size_t w, size_t h, const void* src, size_t ss, void* dst, size_t ds, unsigned n)
{
    const bool f = bpp == 8;
    if (bpp != 1 && bpp != 4 && !(f && halfFloatLevel()))
        return false;
    const size_t rowBytes = w * bpp;
    // No rows in still means n - 1 rows out, all zero. Comparing y + 1 < n avoids computing n - 1
    // on an unsigned zero.
    if (h == 0) {
        for (size_t y = 0; y + 1 < n; ++y)
            std::memset(at(dst, y * ds), 0, rowBytes);
        return true;
    }
    // Four times the row: two 16-bit values for each byte of an 8-bit row, or eight floats for
    // each ARGB64 pixel. It is not cleared here, and top is the first to be handed it.
    Scratch state(rowBytes * 4);
    if (!state)
        return false;
    const bool avx2 = gs_bHasAVX2;
    auto* s8 = reinterpret_cast<uint16_t*>(state.get());
    auto* sf = reinterpret_cast<float*>(state.get());
    // The unit differs by format: pixels for ARGB64, bytes for the 8-bit kernels, which treat
    // ARGB32 as four independent columns.
    const size_t row = f ? w : rowBytes;
    auto top = [&](size_t count, size_t from, size_t to) {
        f ? v_box_top_ARGB64_AVX2(row, count, at(src, from * ss), ss, at(dst, to * ds), ds, n, sf)
          : (avx2 ? v_box_top_A8_AVX2 : v_box_top_A8_SSE2)(row, count, at(src, from * ss), ss, at(dst, to * ds), ds, n,
                                                            s8);
    };
    auto middle = [&](size_t count, size_t from, size_t to) {
        f ? v_box_ARGB64_AVX2(row, count, at(src, from * ss), ss, at(dst, to * ds), ds, n, sf)
          : (avx2 ? v_box_A8_AVX2 : v_box_A8_SSE2)(row, count, at(src, from * ss), ss, at(dst, to * ds), ds, n, s8);
    };
    auto bottom = [&](size_t count, size_t from, size_t to) {
        f ? v_box_bottom_ARGB64_AVX2(row, count, at(src, from * ss), ss, at(dst, to * ds), ds, n, sf)
          : (avx2 ? v_box_bottom_A8_AVX2 : v_box_bottom_A8_SSE2)(row, count, at(src, from * ss), ss, at(dst, to * ds),
                                                                  ds, n, s8);
    };
    // Down the middle, a row entering the window that equals the row leaving it leaves the sums
    // as they were: the outputs of a run of such rows repeat the run's first (a shape's straight
    // sides, all of a rectangle's shadow), copied rather than summed.
    auto same = [&](size_t a, size_t b) { return std::memcmp(at(src, a * ss), at(src, b * ss), rowBytes) == 0; };
    // Row j of the middle is followed by a row that adds input j + n and drops input j. When those
    // two are equal, output j + 1 equals output j.
    auto middleRuns = [&](size_t count, size_t from, size_t to) {
        // Adding and removing the same float can leave a slightly different sum, so the shortcut
        // is kept to the integer formats.
        if (f) {
            middle(count, from, to);
            return;
        }
        // Rows before done are written and the state stands at done; rows from done to j are
        // examined but not yet computed, so that they can go out in one call.
        size_t done = 0;
        for (size_t j = 0; j < count;) {
            size_t k = j;
            while (k < count && same(from + k + n, from + k))
                ++k;
            // A run of one row has nothing to copy. It and the row that ended it stay pending, and
            // the search goes on after them.
            if (k - j < 2) {
                j = k + 1;
                continue;
            }
            // Computes everything pending up to and including the run's first row. With count = 10
            // and a run over 2..7, this writes rows 0..2, rows 3..7 are copied, and the last call
            // writes 8 and 9.
            middle(j + 1 - done, from + done, to + done);
            const uint8_t* first = at(dst, (to + j) * ds);
            for (size_t r = j + 1; r < k; ++r)
                std::memcpy(at(dst, (to + r) * ds), first, rowBytes);
            // The state may skip the copied rows because each of them would have left it
            // unchanged; it is already right for row k.
            done = j = k;
        }
        if (count > done)
            middle(count - done, from + done, to + done);
    };
    // Writes the sum waiting in the state to count rows, without reading any source row.
    auto copy = [&](size_t count, size_t to) {
        f ? v_box_copy_buf_ARGB64_AVX2(row, count, at(dst, to * ds), ds, sf)
          : (avx2 ? v_box_copy_buf_A8_AVX2 : v_box_copy_buf_A8_SSE2)(row, count, at(dst, to * ds), ds, s8);
    };
    // For h = 10, n = 3: top writes rows 0 and 1, the middle 2..8, bottom 9 and 10, and the final
    // copy row 11. The order is fixed, since the state passes from one to the next.
    if (n < h) {
        top(n - 1, 0, 0);
        middleRuns(h - n, 0, n - 1);
        bottom(n - 1, h - n, h - 1);
    } else {
        top(h - 1, 0, 0);
        // The window now covers the whole image, so the sum repeats. For h = 3, n = 5: top writes
        // rows 0 and 1, this copy 2 and 3, bottom 4 and 5, and the final copy row 6.
        copy(n - h, h - 1);
        bottom(h - 1, 0, n - 1);
    }
    // The state runs one output ahead of what has been written, so the last of the h + n - 1 rows
    // is still waiting in it.
    copy(1, h + n - 2);
    return true;
}

// taps holds the outer taps first and the centre last. The 8-bit formats derive the centre from
// the outer ones and do not read the last entry; ARGB64 passes the floats on unchanged.
bool h_conv_5(unsigned bpp, size_t w, size_t h, const void* src, size_t ss, void* dst, size_t ds, const float taps[3])
{
    return hConv<2>(bpp, w, h, src, ss, dst, ds, taps);
}

bool h_conv_9(unsigned bpp, size_t w, size_t h, const void* src, size_t ss, void* dst, size_t ds, const float taps[5])
{
    return hConv<4>(bpp, w, h, src, ss, dst, ds, taps);
}

// The output is four rows taller than the source, and eight rows taller for the nine-tap form
// below; dst needs room for them. A false return can also mean that the padded block could not be
// allocated.
bool v_conv_5(unsigned bpp, size_t w, size_t h, const void* src, size_t ss, void* dst, size_t ds, const float taps[3])
{
    return vConv<2>(bpp, w, h, src, ss, dst, ds, taps);
}

bool v_conv_9(unsigned bpp, size_t w, size_t h, const void* src, size_t ss, void* dst, size_t ds, const float taps[5])
{
    return vConv<4>(bpp, w, h, src, ss, dst, ds, taps);
}
