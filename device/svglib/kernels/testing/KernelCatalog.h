// Every pixel kernel with its level, how to make its operands and how to call it and its
// reference (header-only; the kernels' tests and the differential fuzz target walk it). A front
// end appears once with the level FrontEnd (it must equal the reference with any flags) or
// FrontEndHalf (equal with AVX2 and F16C, else it leaves everything untouched).
#pragma once

#include "device/svglib/kernels/Blur.h"
#include "device/svglib/kernels/ColorMatrix.h"
#include "device/svglib/kernels/Compositing.h"
#include "device/svglib/kernels/FillCopy.h"
#include "device/svglib/kernels/HalfFloat.h"
#include "device/svglib/kernels/Premultiply.h"
#include "device/svglib/kernels/ReadBack.h"
#include "device/svglib/kernels/ToneMapping.h"
#include "device/svglib/kernels/VideoConversion.h"
#include "device/svglib/kernels/testing/BlurReference.h"
#include "device/svglib/kernels/testing/KernelHarness.h"
#include "device/svglib/kernels/testing/KernelReference.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace svg::kerneltest {

// Builds lists of test entries, each pairing a call of one pixel kernel with a plain reference for
// the same operation. An entry's maker turns a shape and a random generator into a Frame holding
// the operand planes and parameters; its run and reference callables then take such a frame and
// write their results into its planes. The level says which processor flags the entry needs and
// which flags make that body the one that runs. The closures hold what they need by value, so
// entries outlive the functions that build them. Two lists are offered, since a frame's width
// means pixels or bytes in one and whole blocks in the other.
enum class Level { SSE2, SSSE3, AVX, AVX2, HalfFloat, FrontEnd, FrontEndHalf };

// Whether a body of this level may run here (front ends always may).
inline bool runnable(Level l, const Levels& host)
{
    // SSE2 has no case of its own and shares the default with the front ends, so those entries
    // count as runnable on any host.
    switch (l) {
    case Level::SSSE3:
        return host.ssse3;
    case Level::AVX:
        return host.avx;
    case Level::AVX2:
        return host.avx2;
    case Level::HalfFloat:
        // Bodies working on half floats need the F16C conversions besides AVX2, and a host may
        // report one without the other.
        return host.avx2 && host.f16c;
    default:
        return true;
    }
}

// A byte pointer that converts to whichever pixel pointer a kernel takes.
struct AnyPtr {
    uint8_t* p;
    // The conversion is implicit and works for any pointee, so one call wrapper can serve kernels
    // taking byte, 32-bit, half-float or void pointers. It checks nothing: the plane's alignment
    // has to come from its PlaneSpec.
    template <typename T> operator T*() const { return reinterpret_cast<T*>(p); }
};

// One test case: the operands plus a slot for each kind of extra parameter. The meaning of f
// depends on the entry, so the maker, the run closure and the reference closure of one entry must
// agree on its layout.
struct Frame {
    std::vector<Buffer> planes; // operands in argument order, outputs included
    size_t w = 0, h = 0;        // width in the kernel's units, rows
    uint8_t byte = 0;           // the extra byte (opacity, factor, fill value)
    uint32_t word = 0;          // the fill pixel
    float f[12] = {};           // matrices, fill colours, tone-mapping parameters, scales

    AnyPtr p(size_t i) { return AnyPtr{planes[i].data()}; }
    size_t s(size_t i) const { return planes[i].stride(); }
};

// Filled by position in the tables below: {8, 2, true} means 8 bytes per pixel, offsets and pads
// in steps of 2, filled with half floats. {16, 1, false, 2, 32} means 16 bytes per 32 pixels of
// width and one row per two rows of height.
struct PlaneSpec {
    size_t unit;           // bytes per unit of width
    size_t align = 1;      // offsets and pads are multiples of this
    bool halves = false;   // filled with half floats instead of bytes
    size_t rowsDiv = 1;    // rows = (h + rowsDiv - 1) / rowsDiv (chroma planes)
    size_t unitsDiv = 1;   // units = (w + unitsDiv - 1) / unitsDiv
    size_t extraUnits = 0; // units past the width the kernel may touch
};

using Maker = std::function<Frame(const Shape&, Rng&)>;

// Operands of w units by h rows each, at random offsets and pads, random contents, and random
// parameters.
inline Maker planes(std::initializer_list<PlaneSpec> specs)
{
    // Copied into a vector because the array behind an initializer_list ends with the call, while
    // the returned maker runs later.
    std::vector<PlaneSpec> v(specs);
    return [v](const Shape& s, Rng& rng) {
        Frame f;
        f.w = s.w;
        f.h = s.h;
        for (const PlaneSpec& p : v) {
            // Rounds up, so a partly used block still gets its full storage: a width of 33 with
            // unitsDiv = 32 gives 2 units.
            const size_t units = (s.w + p.unitsDiv - 1) / p.unitsDiv + p.extraUnits;
            const size_t rows = (s.h + p.rowsDiv - 1) / p.rowsDiv;
            // Drawn in a statement of its own. As two arguments of one call, the offset and the
            // pad could take their random numbers in either order, since C++ leaves the order of
            // argument evaluation open.
            const size_t offset = pickOffset(rng, p.align);
            Buffer b(units * p.unit, rows, pickPad(rng, p.align), offset);
            if (p.halves)
                fillHalves(b, rng);
            else
                fillBytes(b, rng);
            f.planes.push_back(std::move(b));
        }
        // The parameters are drawn after the planes and for every frame, whether or not the kernel
        // uses them. Wrappers such as withMatrix and withFactor then overwrite what they need.
        f.byte = static_cast<uint8_t>(rng());
        f.word = static_cast<uint32_t>(rng());
        // Gives -1.000 to 3.000 in steps of 0.001. The remainder is cast to int before 1000 is
        // subtracted, so that small draws become negative instead of wrapping round.
        for (float& x : f.f)
            x = static_cast<float>(static_cast<int>(rng() % 4001) - 1000) / 1000.0f;
        return f;
    };
}

// One row of the catalogue. Both run and reference read their operands from the frame and
// overwrite its output planes, so comparing them takes two frames with equal contents. An entry
// may leave reference empty if it sets referenceAt; calling an empty std::function throws.
struct Kernel {
    std::string name;
    Level level;
    Maker make;
    std::function<void(Frame&)> run;
    std::function<void(Frame&)> reference;
    bool halves = false; // outputs compared as half floats (any NaN equals any NaN)
    // For the one operation whose bodies differ (the 8-bit colour matrix): the reference of the
    // body that runs with these flags; when set it takes the place of `reference`.
    std::function<void(Frame&, const Levels&)> referenceAt = nullptr;
};

// The flags under which a body of this level is what runs (front ends: the forced flags).
inline Levels levelsOf(Level level, const Levels& forced)
{
    // The flags are given in the order ssse3, avx, avx2, f16c, and each level includes those below
    // it. References that depend on the flags, such as the 8-bit colour matrix, therefore see avx2
    // as false for an SSE2 body and true for an AVX2 one.
    switch (level) {
    case Level::SSE2:
        return {};
    case Level::SSSE3:
        return {true, false, false, false};
    case Level::AVX:
        return {true, true, false, false};
    case Level::AVX2:
        return {true, true, true, false};
    case Level::HalfFloat:
        return {true, true, true, true};
    default:
        return forced;
    }
}

// Two array operands and a destination; one operand and a destination; optionally the byte.
#define KT_CALL_XYD(F) [](Frame& f) { F(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1), f.p(2), f.s(2)); }
// The byte goes last, after the destination. The same macro wraps the kernel and its reference, so
// both must take their arguments in this order.
#define KT_CALL_XYDB(F) [](Frame& f) { F(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1), f.p(2), f.s(2), f.byte); }
// Plane 1 is the destination here, not a second operand. The forms with a solid first operand use
// this too, as that operand has no plane.
#define KT_CALL_XD(F) [](Frame& f) { F(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1)); }
#define KT_CALL_XDB(F) [](Frame& f) { F(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1), f.byte); }

// An 8-bit operation: front end, SSE2 and AVX2 bodies, all against one reference.
#define KT_EIGHT_BIT(v, NAME, CALL, MAKE)                                                                              \
    do {                                                                                                               \
        v.push_back({#NAME, Level::FrontEnd, MAKE, CALL(NAME), CALL(kernelref::NAME)});                                \
        v.push_back({#NAME "_SSE2", Level::SSE2, MAKE, CALL(NAME##_SSE2), CALL(kernelref::NAME)});                     \
        v.push_back({#NAME "_AVX2", Level::AVX2, MAKE, CALL(NAME##_AVX2), CALL(kernelref::NAME)});                     \
    } while (0)

inline void addCompositing(std::vector<Kernel>& v)
{
    // A8 planes may start at any byte, while ARGB32 planes keep their offsets and pads at
    // multiples of 4.
    const PlaneSpec a8{1}, argb{4, 4};
    // Each maker lists the planes in argument order with the destination last. The destination has
    // the format of the first operand: A8 with ARGB32 ends in one byte per pixel, ARGB32 with A8
    // in four. pToA serves a solid first operand, where pixels are read and bytes are written.
    const Maker aa = planes({a8, a8, a8}), ap = planes({a8, argb, a8}), pa = planes({argb, a8, argb}),
                pp = planes({argb, argb, argb}), a = planes({a8, a8}), pToA = planes({argb, a8}),
                p = planes({argb, argb});
    KT_EIGHT_BIT(v, composite_in_A8_A8, KT_CALL_XYD, aa);
    KT_EIGHT_BIT(v, composite_out_A8_A8, KT_CALL_XYD, aa);
    KT_EIGHT_BIT(v, composite_out_A8_A8_Alpha, KT_CALL_XYDB, aa);
    // Entries whose name ends in Solid or Alpha take the extra byte, the former as the solid
    // operand itself. A leading Solid alone passes none, as in the next entry.
    KT_EIGHT_BIT(v, composite_out_A8_Solid, KT_CALL_XDB, a);
    KT_EIGHT_BIT(v, composite_out_Solid_A8, KT_CALL_XD, a);
    KT_EIGHT_BIT(v, composite_out_Solid_A8_Alpha, KT_CALL_XDB, a);
    KT_EIGHT_BIT(v, composite_in_A8_ARGB32, KT_CALL_XYD, ap);
    KT_EIGHT_BIT(v, composite_out_A8_ARGB32, KT_CALL_XYD, ap);
    KT_EIGHT_BIT(v, composite_out_A8_ARGB32_Alpha, KT_CALL_XYDB, ap);
    KT_EIGHT_BIT(v, composite_in_Solid_ARGB32, KT_CALL_XD, pToA);
    KT_EIGHT_BIT(v, composite_out_Solid_ARGB32, KT_CALL_XD, pToA);
    KT_EIGHT_BIT(v, composite_out_Solid_ARGB32_Alpha, KT_CALL_XDB, pToA);
    KT_EIGHT_BIT(v, composite_in_ARGB32_A8, KT_CALL_XYD, pa);
    KT_EIGHT_BIT(v, composite_out_ARGB32_A8, KT_CALL_XYD, pa);
    KT_EIGHT_BIT(v, composite_out_ARGB32_A8_Alpha, KT_CALL_XYDB, pa);
    KT_EIGHT_BIT(v, composite_out_ARGB32_Solid, KT_CALL_XDB, p);
    KT_EIGHT_BIT(v, composite_in_ARGB32_ARGB32, KT_CALL_XYD, pp);
    KT_EIGHT_BIT(v, composite_out_ARGB32_ARGB32, KT_CALL_XYD, pp);
    KT_EIGHT_BIT(v, composite_out_ARGB32_ARGB32_Alpha, KT_CALL_XYDB, pp);
}

inline void addFillsAndCopies(std::vector<Kernel>& v)
{
    const Maker a8 = planes({{1}}), argb = planes({{4, 4}});
    // Takes a kernel and returns the closure for the entry. The function pointer is captured by
    // value because the parameter is gone by the time the entry runs.
    auto fillA8 = [](auto fn) { return [fn](Frame& f) { fn(f.w, f.h, f.p(0), f.s(0), f.byte); }; };
    auto fillARGB = [](auto fn) { return [fn](Frame& f) { fn(f.w, f.h, f.p(0), f.s(0), f.word); }; };
    auto refA8 = [](Frame& f) { kernelref::fill(f.w, f.h, f.p(0), f.s(0), &f.byte, 1); };
    auto refARGB = [](Frame& f) {
        uint8_t px[4];
        // Copies the pixel in memory order, so the reference writes the bytes a 32-bit store
        // would. On little-endian x86, 0x11223344 becomes 44 33 22 11.
        std::memcpy(px, &f.word, 4);
        kernelref::fill(f.w, f.h, f.p(0), f.s(0), px, 4);
    };
    v.push_back({"fill_A8", Level::FrontEnd, a8, fillA8(fill_A8), refA8});
    v.push_back({"fill_A8_SSE2", Level::SSE2, a8, fillA8(fill_A8_SSE2), refA8});
    v.push_back({"fill_A8_AVX2", Level::AVX2, a8, fillA8(fill_A8_AVX2), refA8});
    v.push_back({"fill_ARGB32", Level::FrontEnd, argb, fillARGB(fill_ARGB32), refARGB});
    v.push_back({"fill_ARGB32_SSE2", Level::SSE2, argb, fillARGB(fill_ARGB32_SSE2), refARGB});
    v.push_back({"fill_ARGB32_AVX2", Level::AVX2, argb, fillARGB(fill_ARGB32_AVX2), refARGB});

    // Rows of w bytes; copy_1d copies the first row's bytes only (its count is w).
    const Maker rows = planes({{1}, {1}});
    auto two = [](auto fn) { return [fn](Frame& f) { fn(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1)); }; };
    auto refTwo = [](Frame& f) { kernelref::copy_2d(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1)); };
    v.push_back({"copy_2d", Level::FrontEnd, rows, two(copy_2d), refTwo});
    v.push_back({"copy_2d_SSE2", Level::SSE2, rows, two(copy_2d_SSE2), refTwo});
    v.push_back({"copy_2d_AVX", Level::AVX, rows, two(copy_2d_AVX), refTwo});
    // The one-dimensional copies take the destination first, then the source and the count, the
    // reverse of copy_2d. A frame without rows has no first row to copy, so the call is skipped.
    auto one = [](auto fn) {
        return [fn](Frame& f) {
            if (f.h)
                fn(f.p(1), f.p(0), f.w);
        };
    };
    // Copies one row whatever the frame's height, so the further destination rows keep their
    // random contents and a kernel that runs past w bytes differs from the reference.
    auto refOne = [](Frame& f) {
        if (f.h)
            kernelref::copy_2d(f.w, 1, f.p(0), f.s(0), f.p(1), f.s(1));
    };
    v.push_back({"copy_1d", Level::FrontEnd, rows, one(copy_1d), refOne});
    v.push_back({"copy_1d_SSE2", Level::SSE2, rows, one(copy_1d_SSE2), refOne});
    v.push_back({"copy_1d_AVX", Level::AVX, rows, one(copy_1d_AVX), refOne});
}

// Whole-block kernels: the width counts blocks.
inline void addBlockCopies(std::vector<Kernel>& v)
{
    const Maker blocks = planes({{16}, {16}});
    // These kernels take the planes first and the size last, with the width in blocks of 16 bytes.
    auto call = [](auto fn) { return [fn](Frame& f) { fn(f.p(0), f.s(0), f.p(1), f.s(1), f.w, f.h); }; };
    // The reference counts bytes, so 3 blocks become 48.
    auto ref = [](Frame& f) { kernelref::copy_2d(16 * f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1)); };
    v.push_back({"sse2_speed_copy_2d_x16", Level::SSE2, blocks, call(sse2_speed_copy_2d_x16), ref});
    v.push_back({"sse2_speed_copy_2d_x16_na", Level::SSE2, blocks, call(sse2_speed_copy_2d_x16_na), ref});
}

// A matrix of ordinary coefficients, now and then large ones (sums beyond 16 bits), a NaN or
// coefficients on the rounding edge.
inline Maker withMatrix(Maker base)
{
    return [base](const Shape& s, Rng& rng) {
        Frame f = base(s, rng);
        // Drawn once per frame, so a matrix is of one kind throughout. Kinds 3 to 7 keep the base
        // maker's coefficients between -1 and 3.
        const unsigned kind = rng() % 8;
        // Kind 0 spreads the values over -20 to 20. Kind 1 replaces about one value in six by NaN
        // or 1e9 and keeps the rest. Kind 2 gives odd multiples of 1/4096, which a float holds
        // exactly: a draw of 40 becomes 8.5 / 2048.
        for (float& x : f.f) {
            if (kind == 0)
                x = static_cast<float>(static_cast<int>(rng() % 40001) - 20000) / 1000.0f;
            else if (kind == 1 && rng() % 6 == 0)
                x = rng() % 2 ? NAN : 1e9f;
            else if (kind == 2)
                x = (static_cast<float>(static_cast<int>(rng() % 64) - 32) + 0.5f) / 2048.0f;
        }
        return f;
    };
}

inline void addColorMatrices(std::vector<Kernel>& v)
{
    const Maker m8 = withMatrix(planes({{4, 4}, {4, 4}}));
    auto call = [](auto fn) { return [fn](Frame& f) { fn(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1), f.f); }; };
    for (bool rgb24 : {true, false}) {
        // Takes the flags as well, because the expected result depends on whether the AVX2 body
        // runs. It goes into referenceAt, and the plain reference stays null in these entries.
        auto ref = [rgb24](Frame& f, const Levels& l) {
            kernelref::color_matrix_8(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1), f.f, rgb24, l.avx2);
        };
        const std::string n = rgb24 ? "color_matrix_RGB24" : "color_matrix_ARGB32";
        if (rgb24) {
            // For the front end the flags handed to the reference must be the ones forced for the
            // call, or the result of the wrong body would be expected.
            v.push_back({n, Level::FrontEnd, m8, call(color_matrix_RGB24), nullptr, false, ref});
            v.push_back({n + "_SSE2", Level::SSE2, m8, call(color_matrix_RGB24_SSE2), nullptr, false, ref});
            v.push_back({n + "_AVX2", Level::AVX2, m8, call(color_matrix_RGB24_AVX2), nullptr, false, ref});
        } else {
            v.push_back({n, Level::FrontEnd, m8, call(color_matrix_ARGB32), nullptr, false, ref});
            v.push_back({n + "_SSE2", Level::SSE2, m8, call(color_matrix_ARGB32_SSE2), nullptr, false, ref});
            v.push_back({n + "_AVX2", Level::AVX2, m8, call(color_matrix_ARGB32_AVX2), nullptr, false, ref});
        }
    }
    // Four half floats per pixel: 8 bytes, but aligned only to a single half.
    const PlaneSpec half{8, 2, true};
    const Maker m64 = withMatrix(planes({half, half}));
    // The two 64-bit matrices share one reference and differ in its last argument. They have one
    // body each, so no reference by flags is needed.
    v.push_back({"color_matrix_XBGR64_AVX2", Level::HalfFloat, m64, call(color_matrix_XBGR64_AVX2),
                 [](Frame& f) { kernelref::color_matrix_64(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1), f.f, false); },
                 true});
    v.push_back({"color_matrix_ABGR64_AVX2", Level::HalfFloat, m64, call(color_matrix_ABGR64_AVX2),
                 [](Frame& f) { kernelref::color_matrix_64(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1), f.f, true); },
                 true});
}

inline void addPremultiplies(std::vector<Kernel>& v)
{
    const Maker one = planes({{4, 4}}), two = planes({{4, 4}, {4, 4}});
    // The in-place kernels take plane, stride, width and rows, while the compositing kernels put
    // the size first.
    auto inPlace = [](auto fn) { return [fn](Frame& f) { fn(f.p(0), f.s(0), f.w, f.h); }; };
    // The kernel takes the destination, plane 1, before the source, plane 0. The reference in
    // refCopy takes them the other way round.
    auto copying = [](auto fn) { return [fn](Frame& f) { fn(f.p(1), f.s(1), f.p(0), f.s(0), f.w, f.h); }; };
    auto refInPlace = [](bool premultiply, bool swap) {
        // Source and destination are the same plane, which lets one reference cover the in-place
        // and the copying forms.
        return [=](Frame& f) { kernelref::premul_8(f.p(0), f.s(0), f.p(0), f.s(0), f.w, f.h, premultiply, swap); };
    };
    auto refCopy = [](Frame& f) { kernelref::premul_8(f.p(0), f.s(0), f.p(1), f.s(1), f.w, f.h, true, false); };
    // The four bodies of an operation share one signature, so a table row is enough to generate
    // its entries. The two flags tell the reference what the operation does: swap_ARGB32 swaps
    // without premultiplying.
    struct Family {
        const char* name;
        void (*fe)(uint8_t*, size_t, size_t, size_t);
        void (*sse2)(uint8_t*, size_t, size_t, size_t);
        void (*ssse3)(uint8_t*, size_t, size_t, size_t);
        void (*avx2)(uint8_t*, size_t, size_t, size_t);
        bool premultiply, swap;
    };
    const Family families[] = {
        {"premul_ARGB32", premul_ARGB32, premul_ARGB32_SSE2, premul_ARGB32_SSSE3, premul_ARGB32_AVX2, true, false},
        {"premul_swap_ARGB32", premul_swap_ARGB32, premul_swap_ARGB32_SSE2, premul_swap_ARGB32_SSSE3,
         premul_swap_ARGB32_AVX2, true, true},
        {"swap_ARGB32", swap_ARGB32, swap_ARGB32_SSE2, swap_ARGB32_SSSE3, swap_ARGB32_AVX2, false, true},
    };
    for (const Family& fam : families) {
        const std::string n = fam.name;
        // One closure serves the four entries of a family; each entry keeps its own copy.
        auto ref = refInPlace(fam.premultiply, fam.swap);
        v.push_back({n, Level::FrontEnd, one, inPlace(fam.fe), ref});
        v.push_back({n + "_SSE2", Level::SSE2, one, inPlace(fam.sse2), ref});
        v.push_back({n + "_SSSE3", Level::SSSE3, one, inPlace(fam.ssse3), ref});
        v.push_back({n + "_AVX2", Level::AVX2, one, inPlace(fam.avx2), ref});
    }
    v.push_back({"premul_copy_ARGB32", Level::FrontEnd, two, copying(premul_copy_ARGB32), refCopy});
    v.push_back({"premul_copy_ARGB32_SSE2", Level::SSE2, two, copying(premul_copy_ARGB32_SSE2), refCopy});
    v.push_back({"premul_copy_ARGB32_SSSE3", Level::SSSE3, two, copying(premul_copy_ARGB32_SSSE3), refCopy});
    v.push_back({"premul_copy_ARGB32_AVX2", Level::AVX2, two, copying(premul_copy_ARGB32_AVX2), refCopy});

    const PlaneSpec half{8, 2, true};
    const Maker one64 = planes({half}), two64 = planes({half, half});
    auto ref64 = [](Frame& f) { kernelref::premul_64(f.p(0), f.s(0), f.p(0), f.s(0), f.w, f.h); };
    auto refCopy64 = [](Frame& f) { kernelref::premul_64(f.p(0), f.s(0), f.p(1), f.s(1), f.w, f.h); };
    // The 64-bit forms have no body below AVX2 with F16C, hence the level FrontEndHalf. The final
    // true lets two NaNs with different bits compare as equal.
    v.push_back({"premul_ARGB64", Level::FrontEndHalf, one64, inPlace(premul_ARGB64), ref64, true});
    v.push_back({"premul_ARGB64_AVX2", Level::HalfFloat, one64, inPlace(premul_ARGB64_AVX2), ref64, true});
    v.push_back({"premul_copy_ARGB64", Level::FrontEndHalf, two64, copying(premul_copy_ARGB64), refCopy64, true});
    v.push_back(
        {"premul_copy_ARGB64_AVX2", Level::HalfFloat, two64, copying(premul_copy_ARGB64_AVX2), refCopy64, true});
}

// A float parameter: an ordinary opacity or factor, now and then beyond 0..1, negative or NaN.
inline float randomFactor(Rng& rng)
{
    // Half of the draws take one of the five fixed values; the others give 0 to 1 in steps of
    // 0.001.
    switch (rng() % 10) {
    case 0:
        return 1.5f;
    case 1:
        return -0.25f;
    case 2:
        return NAN;
    case 3:
        return 1.0f;
    case 4:
        return 0.0f;
    default:
        return static_cast<float>(rng() % 1001) / 1000.0f;
    }
}

inline Maker withFactor(Maker base)
{
    return [base](const Shape& s, Rng& rng) {
        Frame f = base(s, rng);
        // Written after the base maker has run, so it replaces the general value of f[0]. The
        // other parameters are left as they were.
        f.f[0] = randomFactor(rng);
        return f;
    };
}

inline void addHalfFloatCompositing(std::vector<Kernel>& v)
{
    using kernelref::HalfOp;
    const PlaneSpec a8{1}, half{8, 2, true};
    // As with the 8-bit makers, the destination follows the first operand. The A8 results come
    // from half-float pixels, and the solid forms have one plane fewer.
    const Maker aToA = withFactor(planes({a8, half, a8})), solid = withFactor(planes({half, a8})),
                byA8 = withFactor(planes({half, a8, half})), byHalf = withFactor(planes({half, half, half})),
                bySolid = withFactor(planes({half, half}));
    // Adapts one reference to both plane layouts. With a solid first operand it passes a null
    // plane, and the remaining planes move down: plane 0 is the pixel operand and plane 1 the
    // destination.
    auto a8Ref = [](HalfOp op, bool solidX) {
        return [=](Frame& f) {
            if (solidX)
                kernelref::compositeHalfToA8(f.w, f.h, nullptr, 0, f.p(0), f.s(0), f.p(1), f.s(1), op, f.f[0]);
            else
                kernelref::compositeHalfToA8(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1), f.p(2), f.s(2), op, f.f[0]);
        };
    };
    auto xyd = [](auto fn) { return [fn](Frame& f) { fn(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1), f.p(2), f.s(2)); }; };
    // Like xyd, with the float factor from f[0] added at the end. The references receive that
    // factor for every operation, also where the kernel takes none.
    auto xydg = [](auto fn) {
        return [fn](Frame& f) { fn(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1), f.p(2), f.s(2), f.f[0]); };
    };
    auto yd = [](auto fn) { return [fn](Frame& f) { fn(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1)); }; };
    auto ydg = [](auto fn) { return [fn](Frame& f) { fn(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1), f.f[0]); }; };
    const Level L = Level::HalfFloat;
    // The output is A8, so the half-float comparison stays off for this group; the entries that
    // write ARGB64 turn it on.
    v.push_back({"composite_in_A8_ARGB64_AVX2", L, aToA, xyd(composite_in_A8_ARGB64_AVX2), a8Ref(HalfOp::In, false)});
    v.push_back(
        {"composite_out_A8_ARGB64_AVX2", L, aToA, xyd(composite_out_A8_ARGB64_AVX2), a8Ref(HalfOp::Out, false)});
    v.push_back({"composite_out_A8_ARGB64_Alpha_AVX2", L, aToA, xydg(composite_out_A8_ARGB64_Alpha_AVX2),
                 a8Ref(HalfOp::OutAlpha, false)});
    v.push_back(
        {"composite_in_Solid_ARGB64_AVX2", L, solid, yd(composite_in_Solid_ARGB64_AVX2), a8Ref(HalfOp::In, true)});
    v.push_back(
        {"composite_out_Solid_ARGB64_AVX2", L, solid, yd(composite_out_Solid_ARGB64_AVX2), a8Ref(HalfOp::Out, true)});
    v.push_back({"composite_out_Solid_ARGB64_Alpha_AVX2", L, solid, ydg(composite_out_Solid_ARGB64_Alpha_AVX2),
                 a8Ref(HalfOp::OutAlpha, true)});
    auto refA8 = [](HalfOp op) {
        return [=](Frame& f) {
            kernelref::compositeHalfByA8(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1), f.p(2), f.s(2), op, f.f[0]);
        };
    };
    auto refHalf = [](HalfOp op) {
        return [=](Frame& f) {
            kernelref::compositeHalfByARGB64(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1), f.p(2), f.s(2), op, f.f[0]);
        };
    };
    v.push_back({"composite_in_ARGB64_A8_AVX2", L, byA8, xyd(composite_in_ARGB64_A8_AVX2), refA8(HalfOp::In), true});
    v.push_back({"composite_out_ARGB64_A8_AVX2", L, byA8, xyd(composite_out_ARGB64_A8_AVX2), refA8(HalfOp::Out), true});
    v.push_back({"composite_out_ARGB64_A8_Alpha_AVX2", L, byA8, xydg(composite_out_ARGB64_A8_Alpha_AVX2),
                 refA8(HalfOp::OutAlpha), true});
    v.push_back({"composite_out_ARGB64_Solid_AVX2", L, bySolid, ydg(composite_out_ARGB64_Solid_AVX2),
                 [](Frame& f) {
                     // The reference asks for a factor per pixel, and a solid second operand is
                     // the case where each pixel gets the same one.
                     const float k = f.f[0];
                     kernelref::compositeHalfToARGB64(f.w, f.h, f.p(0), f.s(0), f.p(1), f.s(1),
                                                      [k](size_t, size_t) { return k; });
                 },
                 true});
    v.push_back({"composite_in_ARGB64_ARGB64_AVX2", L, byHalf, xyd(composite_in_ARGB64_ARGB64_AVX2),
                 refHalf(HalfOp::In), true});
    v.push_back({"composite_out_ARGB64_ARGB64_AVX2", L, byHalf, xyd(composite_out_ARGB64_ARGB64_AVX2),
                 refHalf(HalfOp::Out), true});
    v.push_back({"composite_out_ARGB64_ARGB64_Alpha_AVX2", L, byHalf, xydg(composite_out_ARGB64_ARGB64_Alpha_AVX2),
                 refHalf(HalfOp::OutAlpha), true});

    // The fill colours come from f, so the matrix maker also tries colours that are large or NaN.
    const Maker fill64 = withMatrix(planes({half}));
    v.push_back({"fill_ARGB64_AVX2", L, fill64, [](Frame& f) { fill_ARGB64_AVX2(f.w, f.h, f.p(0), f.s(0), f.f); },
                 [](Frame& f) { kernelref::fill_ARGB64(f.w, f.h, f.p(0), f.s(0), f.f); }, true});

    // Arrays: the first row's w elements.
    const Maker floats = planes({{4, 4}, {2, 2, true}}), halves = planes({{2, 2, true}, {4, 4}});
    v.push_back({"fp32_to_fp16_AVX2", L,
                 [floats](const Shape& s, Rng& rng) {
                     Frame f = floats(s, rng);
                     // ordinary floats and the specials of the half range
                     static const float specials[] = {65504.0f, 65519.0f, 65520.0f, 1e-8f,    6.1e-5f,      5.96e-8f,
                                                      -0.0f,    INFINITY, NAN,      2.98e-8f, 2.9802326e-8f};
                     // The base maker filled the plane with random bytes; the first row is
                     // replaced because the conversion reads no more than that. Without rows there
                     // is nothing to write to.
                     for (size_t i = 0; s.h && i < s.w; ++i) {
                         // Two thirds are ordinary values within about 10.24 of zero. The rest
                         // probe the edges of the half format: 65504 is its largest finite value,
                         // 65519 still rounds down to it and 65520 rounds to infinity. The two
                         // values near 2.98e-8 lie on either side of half the smallest subnormal,
                         // where the result turns from zero to nonzero.
                         float x = rng() % 3 ? static_cast<float>(static_cast<int>(rng() % 20001) - 10000) / 977.0f
                                             : specials[rng() % (sizeof specials / sizeof specials[0])];
                         std::memcpy(f.planes[0].data() + 4 * i, &x, 4);
                     }
                     return f;
                 },
                 [](Frame& f) {
                     if (f.h)
                         fp32_to_fp16_AVX2(f.p(0), f.p(1), f.w);
                 },
                 [](Frame& f) {
                     if (f.h)
                         kernelref::fp32_to_fp16(f.p(0), f.p(1), f.w);
                 },
                 true});
    // The output is 32-bit floats, so the half-float comparison is not asked for.
    v.push_back({"fp16_to_fp32_AVX2", L, halves,
                 [](Frame& f) {
                     if (f.h)
                         fp16_to_fp32_AVX2(f.p(0), f.p(1), f.w);
                 },
                 [](Frame& f) {
                     if (f.h)
                         kernelref::fp16_to_fp32(f.p(0), f.p(1), f.w);
                 }});
}

// Tone mapping: the luma weights of the three primaries' tables, white references now and then
// not positive or not finite, input scales.
inline void addToneMapping(std::vector<Kernel>& v)
{
    const Maker one64 = planes({{8, 2, true}});
    const Maker m = [one64](const Shape& s, Rng& rng) {
        Frame f = one64(s, rng);
        static const float luma[3][3] = {
            {0.2126f, 0.7152f, 0.0722f}, {0.2627f, 0.678f, 0.0593f}, {0.299f, 0.587f, 0.114f}};
        static const float whites[] = {400.0f, 100.0f, 203.0f, 1000.0f, 80.0f, 0.0f, -400.0f, INFINITY, NAN};
        static const float scales[] = {1.0f, 0.5f, 2.0f, 4.0f, 0.0f, -1.0f};
        // Picks a whole row, so that the three weights belong together, and stores them in f[0] to
        // f[2]. The white reference follows in f[3] and the input scale in f[4]; both the kernel
        // and the reference read this layout.
        const float* k = luma[rng() % 3];
        f.f[0] = k[0];
        f.f[1] = k[1];
        f.f[2] = k[2];
        // Three draws in four take one of the five positive finite values. The others take one of
        // the last four: 0, -400, infinity or NaN.
        f.f[3] = rng() % 4 ? whites[rng() % 5] : whites[5 + rng() % 4];
        f.f[4] = scales[rng() % 6];
        return f;
    };
    using kernelref::Curve;
    struct Mapper {
        const char* name;
        void (*fe)(void*, size_t, size_t, size_t, float, float, float, float, float);
        void (*avx2)(void*, size_t, size_t, size_t, float, float, float, float, float);
        Curve curve;
        bool premultiply;
    };
    const Mapper mappers[] = {
        {"tonemap_reinhard_ARGB64", tonemap_reinhard_ARGB64, tonemap_reinhard_ARGB64_AVX2, Curve::Reinhard, false},
        {"tonemap_hable_ARGB64", tonemap_hable_ARGB64, tonemap_hable_ARGB64_AVX2, Curve::Hable, false},
        {"tonemap_reinhard_premul_ARGB64", tonemap_reinhard_premul_ARGB64, tonemap_reinhard_premul_ARGB64_AVX2,
         Curve::Reinhard, true},
        {"tonemap_hable_premul_ARGB64", tonemap_hable_premul_ARGB64, tonemap_hable_premul_ARGB64_AVX2, Curve::Hable,
         true},
    };
    for (const Mapper& mp : mappers) {
        auto call = [](auto fn) {
            return [fn](Frame& f) { fn(f.p(0), f.s(0), f.w, f.h, f.f[0], f.f[1], f.f[2], f.f[3], f.f[4]); };
        };
        // Copied out of the table row because the closures outlive the local table.
        const Curve c = mp.curve;
        const bool pm = mp.premultiply;
        auto ref = [c, pm](Frame& f) {
            kernelref::tonemap(f.p(0), f.s(0), f.w, f.h, f.f[0], f.f[1], f.f[2], f.f[3], f.f[4], c, pm);
        };
        // The front end and the body share one reference, yet the front end is expected to match
        // it only where AVX2 and F16C are both enabled.
        v.push_back({mp.name, Level::FrontEndHalf, m, call(mp.fe), ref, true});
        v.push_back({std::string(mp.name) + "_AVX2", Level::HalfFloat, m, call(mp.avx2), ref, true});
    }
}

// The AVX2 colour conversion takes the width in pixels: 32-pixel blocks read (luma, and 16
// samples of each chroma row), ceil(width / 8) x 8 pixels written.
inline void addVideoPixels(std::vector<Kernel>& v)
{
    // The planes are sized in blocks, not pixels. For a 33 by 5 image, luma gets 64 bytes a row,
    // each chroma plane 32 bytes in 3 rows, and the destination 160 bytes, which is 40 pixels.
    const Maker m = planes({{32, 1, false, 1, 32}, {16, 1, false, 2, 32}, {16, 1, false, 2, 32}, {32, 4, false, 1, 8}});
    v.push_back({"yuv420P_to_ARGB32_AVX2", Level::AVX2, m,
                 [](Frame& f) {
                     yuv420P_to_ARGB32_AVX2(f.p(0), f.s(0), f.p(1), f.s(1), f.p(2), f.s(2), f.p(3), f.s(3), f.w, f.h);
                 },
                 [](Frame& f) {
                     // The reference converts the width rounded up to a multiple of 8, because the
                     // kernel writes those extra pixels as well: 33 becomes 40.
                     kernelref::yuv420(f.p(0), f.s(0), f.p(1), f.s(1), f.p(2), f.s(2), f.p(3), f.s(3),
                                       (f.w + 7) / 8 * 8, f.h, false);
                 }});
}

// The blur front ends (one box, three boxes, a box down the columns, 5- and 9-tap convolutions
// along rows and columns) for A8, ARGB32 and ARGB64: operand 0 the source, operand 1 the larger
// destination. f.f[0..2] hold the windows, f.f[3..7] the taps of a random deviation below 2.
inline void addBlurs(std::vector<Kernel>& v)
{
    enum Op { HBox1, HBox3, VBox, HConv5, HConv9, VConv5, VConv9 };
    struct Named {
        const char* name;
        Op op;
    };
    static const Named ops[] = {{"h_box", HBox1},     {"h_box_3", HBox3},   {"v_box", VBox},     {"h_conv_5", HConv5},
                                {"h_conv_9", HConv9}, {"v_conv_5", VConv5}, {"v_conv_9", VConv9}};
    struct Format {
        const char* suffix;
        unsigned bpp;
    };
    static const Format formats[] = {{"_A8", 1}, {"_ARGB32", 4}, {"_ARGB64", 8}};
    // The windows travel through the frame as floats. They are whole numbers up to 257, which a
    // float holds exactly, so the cast back loses nothing.
    auto windows = [](const Frame& f, unsigned n[3]) {
        for (int k = 0; k < 3; ++k)
            n[k] = static_cast<unsigned>(f.f[k]);
    };
    for (const Named& o : ops)
        for (const Format& fm : formats) {
            // Copies of the loop values, as the closures run after both loops have ended.
            const Op op = o.op;
            const unsigned bpp = fm.bpp;
            Maker make = [op, bpp](const Shape& s, Rng& rng) {
                Frame f;
                f.w = s.w;
                f.h = s.h;
                // All three windows are drawn for every operation, though only the three-box blur
                // reads more than the first. They stay at 3 or above.
                for (int k = 0; k < 3; ++k) {
                    // Mostly narrow windows, now and then a wide one up to the largest (257).
                    const unsigned r = rng() % 16;
                    // One frame in sixteen gets 257 for a given window, another one in sixteen any
                    // width from 3 to 257, and the rest 3 to 32.
                    const unsigned n = r == 0 ? 257 : r == 1 ? 3 + rng() % 255 : 3 + rng() % 30;
                    f.f[k] = static_cast<float>(n);
                }
                // Deviations run from 0 to 2 in steps of 0.001, with 0 included as the edge case
                // of no blur.
                const float sigma = static_cast<float>(rng() % 2001) / 1000.0f;
                // The taps start at f[3] so that they do not overwrite the windows. The reference
                // reads three of them for the 5-tap blur and five for the 9-tap one, centre last.
                if (op == HConv5 || op == VConv5)
                    computeConv5Taps(sigma, f.f + 3);
                else
                    computeConv9Taps(sigma, f.f + 3);
                const size_t n0 = static_cast<size_t>(f.f[0]);
                // The destination must hold the whole spread of the blur, so it grows in the
                // direction of the pass. Three boxes of 3, 5 and 7 on a width of 10 give 10 + 15 -
                // 3 = 22 pixels.
                size_t outW = s.w, outH = s.h;
                switch (op) {
                case HBox1:
                    outW += n0 - 1;
                    break;
                case HBox3:
                    outW += n0 + static_cast<size_t>(f.f[1]) + static_cast<size_t>(f.f[2]) - 3;
                    break;
                case VBox:
                    outH += n0 - 1;
                    break;
                case HConv5:
                    // Twice the 2 side taps; the 9-tap form adds 8 in the same way.
                    outW += 4;
                    break;
                case HConv9:
                    outW += 8;
                    break;
                case VConv5:
                    outH += 4;
                    break;
                case VConv9:
                    outH += 8;
                    break;
                }
                // A8 may lie at any byte, the other two formats at multiples of 4.
                const size_t unit = bpp == 1 ? 1 : 4;
                Buffer src(s.w * bpp, s.h, pickPad(rng, unit), pickOffset(rng, unit));
                // Real half floats go into the ARGB64 source only. The destination is pure output,
                // so random bytes will do for each format.
                bpp == 8 ? fillHalves(src, rng) : fillBytes(src, rng);
                Buffer dst(outW * bpp, outH, pickPad(rng, unit), pickOffset(rng, unit));
                fillBytes(dst, rng);
                f.planes.push_back(std::move(src));
                f.planes.push_back(std::move(dst));
                return f;
            };
            auto run = [op, bpp, windows](Frame& f) {
                unsigned n[3];
                windows(f, n);
                const void* s = f.planes[0].data();
                void* d = f.planes[1].data();
                const size_t ss = f.s(0), ds = f.s(1);
                switch (op) {
                case HBox1:
                    // Passing n[0] selects the single box. The three-box case below passes the
                    // array instead, and the overload is chosen by that argument's type.
                    h_box(bpp, f.w, f.h, s, ss, d, ds, n[0]);
                    break;
                case HBox3:
                    h_box(bpp, f.w, f.h, s, ss, d, ds, n);
                    break;
                case VBox:
                    v_box(bpp, f.w, f.h, s, ss, d, ds, n[0]);
                    break;
                case HConv5:
                    h_conv_5(bpp, f.w, f.h, s, ss, d, ds, f.f + 3);
                    break;
                case HConv9:
                    h_conv_9(bpp, f.w, f.h, s, ss, d, ds, f.f + 3);
                    break;
                case VConv5:
                    v_conv_5(bpp, f.w, f.h, s, ss, d, ds, f.f + 3);
                    break;
                case VConv9:
                    v_conv_9(bpp, f.w, f.h, s, ss, d, ds, f.f + 3);
                    break;
                }
            };
            auto reference = [op, bpp, windows](Frame& f) {
                namespace ref = svg::kernels_reference;
                unsigned n[3];
                windows(f, n);
                const uint8_t* s = f.planes[0].data();
                uint8_t* d = f.planes[1].data();
                const size_t ss = f.s(0), ds = f.s(1);
                switch (op) {
                case HBox1:
                    // One reference covers both row blurs; the last argument says how many of the
                    // windows to apply, one after another.
                    return ref::hBox(bpp, f.w, f.h, s, ss, d, ds, n, 1);
                case HBox3:
                    return ref::hBox(bpp, f.w, f.h, s, ss, d, ds, n, 3);
                case VBox:
                    return ref::vBox(bpp, f.w, f.h, s, ss, d, ds, n[0]);
                case HConv5:
                    // The last argument is the number of taps on each side of the centre: 2 for 5
                    // taps, 4 for 9.
                    return ref::hConv(bpp, f.w, f.h, s, ss, d, ds, f.f + 3, 2);
                case HConv9:
                    return ref::hConv(bpp, f.w, f.h, s, ss, d, ds, f.f + 3, 4);
                case VConv5:
                    return ref::vConv(bpp, f.w, f.h, s, ss, d, ds, f.f + 3, 2);
                case VConv9:
                    return ref::vConv(bpp, f.w, f.h, s, ss, d, ds, f.f + 3, 4);
                }
            };
            // The suffix makes the names unique across formats. ARGB64 needs AVX2 with F16C and is
            // compared as half floats; the other formats must match with any flags.
            v.push_back({std::string(o.name) + fm.suffix, bpp == 8 ? Level::FrontEndHalf : Level::FrontEnd, make, run,
                         reference, bpp == 8});
        }
}

// The kernels whose width counts pixels, and those whose width counts blocks.
inline std::vector<Kernel> pixelKernels()
{
    // Each function only appends to the list, so the order of these calls decides nothing but the
    // order of the entries.
    std::vector<Kernel> v;
    addCompositing(v);
    addFillsAndCopies(v);
    addColorMatrices(v);
    addPremultiplies(v);
    addHalfFloatCompositing(v);
    addToneMapping(v);
    addVideoPixels(v);
    addBlurs(v);
    return v;
}

// The HDR output conversions, top-down and (flipped) from the last row up with a negative stride.
inline void addHDROutput(std::vector<Kernel>& v)
{
    using kernelref::Encoding;
    const Maker m = [](const Shape& s, Rng& rng) {
        // A block is 4 pixels: 32 bytes of half floats in, 16 bytes of packed words out.
        Frame f = planes({{32, 2, true}, {16, 4}})(s, rng);
        const float scales[] = {1.0f, 0.5f, 4.0f, 12.5f, 40.0f, -1.0f};
        f.f[0] = scales[rng() % 6];
        return f;
    };
    struct Conv {
        const char* name;
        Encoding e;
    };
    for (bool flipped : {false, true})
        for (const Conv& c :
             {Conv{"ABGR64_to_sRGB32_x4_AVX2", Encoding::SRGB}, Conv{"ABGR64_to_HLG32_x4_AVX2", Encoding::HLG},
              Conv{"ABGR64_to_PQ32_x4_AVX2", Encoding::PQ}}) {
            const Encoding e = c.e;
            // For a flipped run the source starts at the last row and steps back by a negative
            // stride: with 3 rows it visits 2, 1, 0. The test of f.h keeps h - 1 from wrapping
            // when there are no rows.
            auto source = [flipped](Frame& f, ptrdiff_t& stride) {
                stride = flipped ? -static_cast<ptrdiff_t>(f.s(0)) : static_cast<ptrdiff_t>(f.s(0));
                return flipped && f.h ? f.planes[0].row(f.h - 1) : f.planes[0].data();
            };
            auto run = [e, source](Frame& f) {
                ptrdiff_t ss;
                const uint8_t* src = source(f, ss);
                // The sRGB conversion takes no scale, unlike the other two.
                if (e == Encoding::SRGB)
                    ABGR64_to_sRGB32_x4_AVX2(src, ss, f.p(1), f.s(1), f.w, f.h);
                else if (e == Encoding::HLG)
                    ABGR64_to_HLG32_x4_AVX2(src, ss, f.p(1), f.s(1), f.w, f.h, f.f[0]);
                else
                    ABGR64_to_PQ32_x4_AVX2(src, ss, f.p(1), f.s(1), f.w, f.h, f.f[0]);
            };
            auto ref = [e, source](Frame& f) {
                ptrdiff_t ss;
                const uint8_t* src = source(f, ss);
                // Passes 1 for sRGB, whose kernel did not receive the random scale; f[0] would
                // make the reference differ.
                kernelref::ABGR64_to_words(src, ss, f.p(1), f.s(1), f.w, f.h, e == Encoding::SRGB ? 1.0f : f.f[0], e);
            };
            v.push_back({std::string(c.name) + (flipped ? "_flipped" : ""), Level::HalfFloat, m, run, ref});
        }
}

// A buffer of h rows flipped as the read-back code does: pairs = h / 2, upper = the last row of
// the top half, lower = the first row of the bottom half.
inline void addReadBackFlips(std::vector<Kernel>& v)
{
    struct Flip {
        const char* name;
        void (*fn)(uint8_t*, uint8_t*, size_t, size_t, size_t);
        size_t blockBytes;
        bool swapRB;
        Level level;
    };
    const Flip flips[] = {
        {"glreverse_A8_x16_SSE2", glreverse_A8_x16_SSE2, 16, false, Level::SSE2},
        {"glreverse_A8_x32_AVX", glreverse_A8_x32_AVX, 32, false, Level::AVX},
        {"glreverse_ARGB32_x4_SSSE3", glreverse_ARGB32_x4_SSSE3, 16, true, Level::SSSE3},
        {"glreverse_ABGR32_to_ARGB32_x8_AVX2", glreverse_ABGR32_to_ARGB32_x8_AVX2, 32, true, Level::AVX2}};
    for (const Flip& fl : flips) {
        const size_t bb = fl.blockBytes;
        // Finds the two rows where the flip starts; the kernel then works outwards from the
        // middle. With h = 5 there are 2 pairs, upper is row 1 and lower is row 3, so the middle
        // row 2 stays as it is. With h = 4 they are rows 1 and 2.
        auto rows = [](Frame& f, uint8_t*& upper, uint8_t*& lower) {
            const size_t pairs = f.h / 2;
            // Without a pair, row(pairs - 1) would wrap to a huge index, so both pointers fall
            // back to the start of the buffer and the count of 0 says there is nothing to swap.
            upper = pairs ? f.planes[0].row(pairs - 1) : f.planes[0].data();
            lower = pairs ? f.planes[0].row(pairs + f.h % 2) : f.planes[0].data();
            return pairs;
        };
        auto fn = fl.fn;
        const bool swapRB = fl.swapRB;
        v.push_back({fl.name, fl.level, planes({{bb, 4}}),
                     [fn, rows](Frame& f) {
                         uint8_t *u, *l;
                         const size_t pairs = rows(f, u, l);
                         fn(u, l, f.s(0), f.w, pairs);
                     },
                     [bb, swapRB, rows](Frame& f) {
                         uint8_t *u, *l;
                         const size_t pairs = rows(f, u, l);
                         // The reference takes the row length in bytes, whereas the kernel counts
                         // blocks.
                         kernelref::glreverse(u, l, f.s(0), bb * f.w, pairs, swapRB);
                     }});
    }
}

// Video conversions in whole blocks: the width counts blocks of 16 (32, 4) pixels.
inline void addVideoBlocks(std::vector<Kernel>& v)
{
    // 10-bit planes hold 10-bit samples half the time, any 16-bit values otherwise.
    auto tenBit = [](Maker base, size_t samplePlanes) {
        // Wraps a maker and limits its first samplePlanes planes. The destination comes after them
        // and must not be counted.
        return [base, samplePlanes](const Shape& s, Rng& rng) {
            Frame f = base(s, rng);
            if (rng() % 2)
                for (size_t k = 0; k < samplePlanes; ++k) {
                    Buffer& b = f.planes[k];
                    // Samples are little-endian, so the odd byte is the high one. Keeping its two
                    // lowest bits leaves values from 0 to 1023.
                    for (size_t r = 0; r < b.rows(); ++r)
                        for (size_t i = 0; i + 1 < b.rowBytes(); i += 2)
                            b.row(r)[i + 1] &= 0x03;
                }
            return f;
        };
    };
    // Sizes per block of 16 pixels: 8 chroma samples, of one or two bytes, and 64 bytes of ARGB32.
    // The chroma planes have half the rows, rounded up.
    const PlaneSpec chroma8{8, 1, false, 2}, chroma10{16, 2, false, 2}, argb{64, 4};
    // The reference counts pixels, so the block count is multiplied by the pixels in a block; the
    // second argument selects 10-bit samples.
    auto yuvRef = [](size_t pixels, bool ten) {
        return [=](Frame& f) {
            kernelref::yuv420(f.p(0), f.s(0), f.p(1), f.s(1), f.p(2), f.s(2), f.p(3), f.s(3), pixels * f.w, f.h, ten);
        };
    };
    v.push_back({"yuv420P_to_ARGB32_x16_SSE2", Level::SSE2, planes({{16}, chroma8, chroma8, argb}),
                 [](Frame& f) {
                     yuv420P_to_ARGB32_x16_SSE2(f.p(0), f.s(0), f.p(1), f.s(1), f.p(2), f.s(2), f.p(3), f.s(3), f.w,
                                                f.h);
                 },
                 yuvRef(16, false)});
    // The count of 3 covers luma and both chroma planes.
    v.push_back({"yuv420P10_to_ARGB32_x16_SSE2", Level::SSE2, tenBit(planes({{32, 2}, chroma10, chroma10, argb}), 3),
                 [](Frame& f) {
                     yuv420P10_to_ARGB32_x16_SSE2(f.p(0), f.s(0), f.p(1), f.s(1), f.p(2), f.s(2), f.p(3), f.s(3), f.w,
                                                  f.h);
                 },
                 yuvRef(16, true)});
    using Unary = void (*)(const uint8_t*, size_t, uint8_t*, size_t, size_t, size_t);
    using Ref = void (*)(const uint8_t*, size_t, uint8_t*, size_t, size_t, size_t);
    // Describes a conversion with one source and one destination. The byte counts are per block
    // and size the planes; pixels turns the block count into the width the reference expects.
    struct One {
        const char* name;
        Unary fn;
        Ref ref;
        size_t pixels, inBytes, outBytes;
        Level level;
    };
    // Adapts the one kernel that takes 16-bit samples to the common signature. The lambda captures
    // nothing, so it converts to a plain function pointer; the stride is passed on unchanged.
    auto y10 = [](const uint8_t* s, size_t ss, uint8_t* d, size_t ds, size_t b, size_t h) {
        Y10_to_A_x16_SSE2(reinterpret_cast<const uint16_t*>(s), ss, d, ds, b, h);
    };
    const One ones[] = {
        {"Y_to_A_x16_SSE2", Y_to_A_x16_SSE2, kernelref::Y_to_A, 16, 16, 16, Level::SSE2},
        {"Y10_to_A_x16_SSE2", y10, kernelref::Y10_to_A, 16, 32, 16, Level::SSE2},
        {"Y_to_A_x32_AVX2", Y_to_A_x32_AVX2, kernelref::Y_to_A, 32, 32, 32, Level::AVX2},
        {"BGR24_to_XRGB32_x16_SSSE3", BGR24_to_XRGB32_x16_SSSE3, kernelref::BGR24_to_XRGB32, 16, 48, 64, Level::SSSE3},
        {"BGR24_to_XRGB32_x4_SSE2", BGR24_to_XRGB32_x4_SSE2, kernelref::BGR24_to_XRGB32, 4, 12, 16, Level::SSE2},
    };
    for (const One& o : ones) {
        const Unary fn = o.fn;
        const Ref ref = o.ref;
        const size_t pixels = o.pixels;
        // The 10-bit entry is recognised by its sizes, 32 bytes in and 16 out, and then gets a
        // source aligned to 2. The 32-pixel luma copy has 32 bytes on both sides and stays at 1. A
        // new entry with the sizes 32 and 16 would be treated as 10-bit as well.
        Maker m = planes({{o.inBytes, o.inBytes == 32 && o.outBytes == 16 ? size_t(2) : size_t(1)}, {o.outBytes}});
        if (o.inBytes == 32 && o.outBytes == 16)
            m = tenBit(m, 1);
        // The same frame width means blocks to the kernel and, after the multiplication, pixels to
        // the reference: 3 blocks of 16 are 48 pixels.
        v.push_back({o.name, o.level, m, [fn](Frame& f) { fn(f.p(0), f.s(0), f.p(1), f.s(1), f.w, f.h); },
                     [ref, pixels](Frame& f) { ref(f.p(0), f.s(0), f.p(1), f.s(1), pixels * f.w, f.h); }});
    }
}

inline std::vector<Kernel> blockKernels()
{
    // Kept apart from pixelKernels because w counts blocks here, so the same shape leads to rows
    // many times longer.
    std::vector<Kernel> v;
    addBlockCopies(v);
    addHDROutput(v);
    addReadBackFlips(v);
    addVideoBlocks(v);
    return v;
}

} // namespace svg::kerneltest
