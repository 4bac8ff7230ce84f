#include "device/svglib/paint/SoftwareFilters.h"

#include "device/svglib/kernels/Blur.h"
#include "device/svglib/kernels/ColorMatrix.h"
#include "device/svglib/kernels/Compositing.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/kernels/FillCopy.h"
#include "device/svglib/kernels/HalfFloat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace svg {

namespace {

const float kNoBlur = 0.1f;

struct Lobes {
    int e[6];
    int left() const { return e[1] + e[3] + e[5]; }
    int right() const { return e[0] + e[2] + e[4]; }
    int sum() const { return left() + right(); }
};

Lobes lobesOf(float sigma, bool keepOpaque)
{
    Lobe lobe;
    ::computeLobes(sigma, keepOpaque, &lobe);
    Lobes l;
    for (int i = 0; i < 6; ++i)
        l.e[i] = lobe.e[i];
    return l;
}

// Working rows of the blur passes, kept per thread between blurs: a block of several megabytes
// freed after every blur goes back to the kernel and is faulted in page by page on the next one.
// A thread keeps one block per pass slot, at most kKeptBytes each; a kept block much larger than
// the blur needs is given back.
class Scratch {
public:
    static constexpr int kSlots = 3;
    static constexpr size_t kKeptBytes = size_t(64) << 20;

    ~Scratch()
    {
        for (Block& b : blocks_)
            std::free(b.p);
    }
    // Null when the memory could not be had; a slot already in use gets a block of its own.
    uint8_t* take(int slot, size_t bytes)
    {
        Block& b = blocks_[slot];
        if (!bytes || b.busy || bytes > kKeptBytes) // an unused slot keeps its block
            return static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
        if (b.p && (b.capacity < bytes || (b.capacity > 4 * bytes && b.capacity - bytes > (size_t(1) << 20)))) {
            std::free(b.p);
            b.p = nullptr;
            b.capacity = 0;
        }
        if (!b.p) {
            b.p = static_cast<uint8_t*>(std::malloc(bytes));
            if (!b.p)
                return nullptr;
            b.capacity = bytes;
        }
        b.busy = true;
        return b.p;
    }
    void give(int slot, uint8_t* p)
    {
        Block& b = blocks_[slot];
        if (p && p == b.p)
            b.busy = false;
        else
            std::free(p);
    }

private:
    struct Block {
        uint8_t* p = nullptr;
        size_t capacity = 0;
        bool busy = false;
    };
    Block blocks_[kSlots];
};

thread_local Scratch tScratch;

// Working rows of one blur pass, given back to the thread's scratch with the object; null when
// they could not be had.
class Rows {
public:
    Rows(int slot, size_t bytes) : slot_(slot), p_(tScratch.take(slot, bytes)) {}
    ~Rows() { tScratch.give(slot_, p_); }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    uint8_t* get() const { return p_; }

private:
    int slot_;
    uint8_t* p_;
};

inline float nonNegative(float s)
{
    return s > 0.0f ? s : 0.0f; // also NaN
}

unsigned bppOfType(int type)
{
    return type == FilterSurfaceA8 ? 1u : 4u;
}

inline uint8_t toByte(float v)
{
    v = std::clamp(v, 0.0f, 1.0f);
    return static_cast<uint8_t>(std::lround(v * 255.0f));
}

// The kernels take ARGB32 rows as 32-bit words; the planes here are byte rows of such words.
inline const uint32_t* words(const uint8_t* p)
{
    return reinterpret_cast<const uint32_t*>(p);
}

inline uint32_t* words(uint8_t* p)
{
    return reinterpret_cast<uint32_t*>(p);
}

// A view of one input: pixel of filter position (x, y) and its extent.
struct Plane {
    const uint8_t* pixels;
    int ox, oy;
    size_t stride;
    unsigned bpp;
    Region region;

    const uint8_t* at(int x, int y) const
    {
        return pixels + static_cast<ptrdiff_t>(y - oy) * static_cast<ptrdiff_t>(stride) +
               static_cast<ptrdiff_t>(x - ox) * bpp;
    }
};

struct Output {
    uint8_t* pixels;
    Region region;
    size_t stride;
    unsigned bpp;

    uint8_t* at(int x, int y) const
    {
        return pixels + static_cast<size_t>(y - region.y0) * stride + static_cast<size_t>(x - region.x0) * bpp;
    }
    void clear(const Region& r) const
    {
        if (!r.isEmpty())
            ::fill_A8(static_cast<size_t>(r.width()) * bpp, r.height(), at(r.x0, r.y0), stride, 0);
    }
};

// The parts of `outer` outside `inner` (inner lies within outer): above, left, right, below.
template <typename F> void forEachBand(const Region& outer, const Region& inner, F&& f)
{
    if (inner.isEmpty()) {
        f(outer);
        return;
    }
    const Region bands[4] = {{outer.x0, outer.y0, outer.x1, inner.y0},
                             {outer.x0, inner.y0, inner.x0, inner.y1},
                             {inner.x1, inner.y0, outer.x1, inner.y1},
                             {outer.x0, inner.y1, outer.x1, outer.y1}};
    for (const Region& b : bands)
        if (!b.isEmpty())
            f(b);
}

// The region src_in writes, the output cleared around it; false when the layouts do not fit (a
// flood over B needs an A8 output and an ARGB B; an A8 A an A8 output; an ARGB A an ARGB one).
bool srcInRegion(const Output& o, int aType, const Plane* a, int bType, const Plane* b, Region& inner)
{
    if (!b)
        return false;
    if (!a) {
        if (o.bpp != 1 || bType == FilterSurfaceA8)
            return false;
    } else if (aType == FilterSurfaceA8) {
        if (o.bpp != 1)
            return false;
    } else if (o.bpp == 1) {
        return false;
    }
    inner = o.region.intersect(b->region);
    if (a)
        inner = inner.intersect(a->region);
    forEachBand(o.region, inner, [&](const Region& r) { o.clear(r); });
    return true;
}

bool composeSrcIn(const Output& o, int aType, const Plane* a, float opacityA, int bType, const Plane* b)
{
    Region inner;
    if (!srcInRegion(o, aType, a, bType, b, inner))
        return false;
    if (inner.isEmpty())
        return true;
    const size_t w = inner.width(), h = inner.height();
    uint8_t* d = o.at(inner.x0, inner.y0);
    const uint8_t* bp = b->at(inner.x0, inner.y0);
    if (!a) {
        // The flood's coverage is B's alpha, then scaled by the flood's opacity.
        ::composite_in_Solid_ARGB32(w, h, words(bp), b->stride, d, o.stride);
        const uint8_t k = toByte(nonNegative(opacityA));
        if (k != 255)
            ::composite_out_A8_Solid(w, h, d, o.stride, d, o.stride, k);
        return true;
    }
    const uint8_t* ap = a->at(inner.x0, inner.y0);
    const bool bA8 = bType == FilterSurfaceA8;
    if (aType == FilterSurfaceA8 && bA8)
        ::composite_in_A8_A8(w, h, ap, a->stride, bp, b->stride, d, o.stride);
    else if (aType == FilterSurfaceA8)
        ::composite_in_A8_ARGB32(w, h, ap, a->stride, words(bp), b->stride, d, o.stride);
    else if (bA8)
        ::composite_in_ARGB32_A8(w, h, words(ap), a->stride, bp, b->stride, words(d), o.stride);
    else
        ::composite_in_ARGB32_ARGB32(w, h, words(ap), a->stride, words(bp), b->stride, words(d), o.stride);
    return true;
}

// What src_out works with: the region where the filter, A, B and the output meet, B's opacity u
// (also as a byte) and A's share 1 - u as a byte; false when A's layout is not the output's (A's
// pixels are copied as they are).
struct OutShares {
    Region inner;
    float u;
    uint8_t uByte, keepByte;
    bool aA8;
};

bool srcOutShares(const Region& filter, const Output& o, int aType, const Plane* a, const Region& aRegion,
                  const Region& bRegion, float opacityB, OutShares& s)
{
    s.inner = filter.intersect(aRegion).intersect(bRegion).intersect(o.region);
    s.u = std::clamp(nonNegative(opacityB), 0.0f, 1.0f);
    s.uByte = static_cast<uint8_t>(std::lround(255.0f * s.u));
    s.keepByte = static_cast<uint8_t>(std::lround(255.0f * (1.0f - s.u)));
    s.aA8 = a && aType == FilterSurfaceA8;
    return !(a && (s.aA8 ? o.bpp != 1 : o.bpp == 1));
}

// src_out around `inner`: A's pixels where A covers (cleared elsewhere), or without A the opaque
// flood: 255 in A8, `fillFlood(band)` in colour.
template <class FloodFill> void srcOutOutside(const Output& o, const Region& inner, const Plane* a, FloodFill fillFlood)
{
    forEachBand(o.region, inner, [&](const Region& r) {
        if (a) {
            // Only the part of the band that A covers has pixels to copy.
            const Region covered = r.intersect(a->region);
            forEachBand(r, covered, [&](const Region& gap) { o.clear(gap); });
            if (!covered.isEmpty())
                ::copy_2d(static_cast<size_t>(covered.width()) * o.bpp, covered.height(), a->at(covered.x0, covered.y0),
                          a->stride, o.at(covered.x0, covered.y0), o.stride);
        } else if (o.bpp == 1) {
            ::fill_A8(r.width(), r.height(), o.at(r.x0, r.y0), o.stride, 255);
        } else {
            fillFlood(r);
        }
    });
}

// a out b, b's alpha first scaled by g (255: the plain form).
void composeOut(bool aA8, bool bA8, size_t w, size_t h, const uint8_t* a, size_t as, const uint8_t* b, size_t bs,
                uint8_t* d, size_t ds, uint8_t g)
{
    const bool plain = g == 255;
    if (aA8 && bA8)
        plain ? ::composite_out_A8_A8(w, h, a, as, b, bs, d, ds)
              : ::composite_out_A8_A8_Alpha(w, h, a, as, b, bs, d, ds, g);
    else if (aA8)
        plain ? ::composite_out_A8_ARGB32(w, h, a, as, words(b), bs, d, ds)
              : ::composite_out_A8_ARGB32_Alpha(w, h, a, as, words(b), bs, d, ds, g);
    else if (bA8)
        plain ? ::composite_out_ARGB32_A8(w, h, words(a), as, b, bs, words(d), ds)
              : ::composite_out_ARGB32_A8_Alpha(w, h, words(a), as, b, bs, words(d), ds, g);
    else
        plain ? ::composite_out_ARGB32_ARGB32(w, h, words(a), as, words(b), bs, words(d), ds)
              : ::composite_out_ARGB32_ARGB32_Alpha(w, h, words(a), as, words(b), bs, words(d), ds, g);
}

bool composeSrcOut(const Region& filter, const Output& o, int aType, const Plane* a, const Region& aRegion,
                   const FilterColor& aColor, int bType, const Plane* b, const Region& bRegion, float opacityB)
{
    OutShares sh;
    if (!srcOutShares(filter, o, aType, a, aRegion, bRegion, opacityB, sh))
        return false;
    const auto& [inner, u, uByte, keepByte, aA8] = sh;
    if (!inner.isEmpty()) {
        const size_t w = inner.width(), h = inner.height();
        uint8_t* d = o.at(inner.x0, inner.y0);
        const unsigned bBpp = bType == FilterSurfaceA8 ? 1 : 4;
        if (a && b) {
            composeOut(aA8, bBpp == 1, w, h, a->at(inner.x0, inner.y0), a->stride, b->at(inner.x0, inner.y0), b->stride,
                       d, o.stride, uByte);
        } else if (b) {
            if (o.bpp != 1)
                return false;
            const uint8_t* bp = b->at(inner.x0, inner.y0);
            if (bBpp == 1)
                (uByte == 255 ? ::composite_out_Solid_A8(w, h, bp, b->stride, d, o.stride)
                              : ::composite_out_Solid_A8_Alpha(w, h, bp, b->stride, d, o.stride, uByte));
            else
                (uByte == 255 ? ::composite_out_Solid_ARGB32(w, h, words(bp), b->stride, d, o.stride)
                              : ::composite_out_Solid_ARGB32_Alpha(w, h, words(bp), b->stride, d, o.stride, uByte));
        } else if (!a) {
            if (o.bpp == 1) {
                ::fill_A8(w, h, d, o.stride, keepByte);
            } else {
                const float k = 255.0f * (1.0f - u);
                auto c = [&](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * k)); };
                uint32_t px = (uint32_t(keepByte) << 24) | (c(aColor.r) << 16) | (c(aColor.g) << 8) | c(aColor.b);
                ::fill_ARGB32(w, h, words(d), o.stride, px);
            }
        } else if (u != 1.0f) {
            if (aA8)
                ::composite_out_A8_Solid(w, h, a->at(inner.x0, inner.y0), a->stride, d, o.stride, keepByte);
            else
                ::composite_out_ARGB32_Solid(w, h, words(a->at(inner.x0, inner.y0)), a->stride, words(d), o.stride,
                                             keepByte);
        } else {
            o.clear(inner);
        }
    }
    srcOutOutside(o, inner, a, [&](const Region& r) {
        uint32_t px =
            0xff000000u | (uint32_t(toByte(aColor.r)) << 16) | (uint32_t(toByte(aColor.g)) << 8) | toByte(aColor.b);
        ::fill_ARGB32(r.width(), r.height(), words(o.at(r.x0, r.y0)), o.stride, px);
    });
    return true;
}

// ---- half-float forms ----

bool halfFloats()
{
    return gs_bHasAVX2 && gs_bHasF16C;
}

unsigned bppOfTypeHDR(int type)
{
    return type == FilterSurfaceA8 ? 1u : 8u;
}

bool composeSrcInHDR(const Output& o, int aType, const Plane* a, int bType, const Plane* b)
{
    Region inner;
    if (!srcInRegion(o, aType, a, bType, b, inner))
        return false;
    if (inner.isEmpty())
        return true;
    const bool bA8 = bType == FilterSurfaceA8;
    const size_t w = inner.width(), h = inner.height();
    uint8_t* d = o.at(inner.x0, inner.y0);
    const uint8_t* bp = b->at(inner.x0, inner.y0);
    if (!a) {
        ::composite_in_Solid_ARGB64_AVX2(w, h, bp, b->stride, d, o.stride); // no opacity here
        return true;
    }
    const uint8_t* ap = a->at(inner.x0, inner.y0);
    if (aType == FilterSurfaceA8 && bA8)
        ::composite_in_A8_A8(w, h, ap, a->stride, bp, b->stride, d, o.stride);
    else if (aType == FilterSurfaceA8)
        ::composite_in_A8_ARGB64_AVX2(w, h, ap, a->stride, bp, b->stride, d, o.stride);
    else if (bA8)
        ::composite_in_ARGB64_A8_AVX2(w, h, ap, a->stride, bp, b->stride, d, o.stride);
    else
        ::composite_in_ARGB64_ARGB64_AVX2(w, h, ap, a->stride, bp, b->stride, d, o.stride);
    return true;
}

// a out b, b's alpha first scaled by u (1: the plain form; the A8-only kernel takes its byte).
void composeOutHDR(bool aA8, bool bA8, size_t w, size_t h, const uint8_t* a, size_t as, const uint8_t* b, size_t bs,
                   uint8_t* d, size_t ds, float u, uint8_t uByte)
{
    const bool plain = u == 1.0f;
    if (aA8 && bA8)
        plain ? ::composite_out_A8_A8(w, h, a, as, b, bs, d, ds)
              : ::composite_out_A8_A8_Alpha(w, h, a, as, b, bs, d, ds, uByte);
    else if (aA8)
        plain ? ::composite_out_A8_ARGB64_AVX2(w, h, a, as, b, bs, d, ds)
              : ::composite_out_A8_ARGB64_Alpha_AVX2(w, h, a, as, b, bs, d, ds, u);
    else if (bA8)
        plain ? ::composite_out_ARGB64_A8_AVX2(w, h, a, as, b, bs, d, ds)
              : ::composite_out_ARGB64_A8_Alpha_AVX2(w, h, a, as, b, bs, d, ds, u);
    else
        plain ? ::composite_out_ARGB64_ARGB64_AVX2(w, h, a, as, b, bs, d, ds)
              : ::composite_out_ARGB64_ARGB64_Alpha_AVX2(w, h, a, as, b, bs, d, ds, u);
}

bool composeSrcOutHDR(const Region& filter, const Output& o, int aType, const Plane* a, const Region& aRegion,
                      const FilterColor& aColor, int bType, const Plane* b, const Region& bRegion, float opacityB)
{
    OutShares sh;
    if (!srcOutShares(filter, o, aType, a, aRegion, bRegion, opacityB, sh))
        return false;
    const auto& [inner, u, uByte, keepByte, aA8] = sh;
    if (!inner.isEmpty()) {
        const size_t w = inner.width(), h = inner.height();
        uint8_t* d = o.at(inner.x0, inner.y0);
        const bool bA8 = bType == FilterSurfaceA8;
        if (a && b) {
            composeOutHDR(aA8, bA8, w, h, a->at(inner.x0, inner.y0), a->stride, b->at(inner.x0, inner.y0), b->stride, d,
                          o.stride, u, uByte);
        } else if (b) {
            if (o.bpp != 1)
                return false;
            const uint8_t* bp = b->at(inner.x0, inner.y0);
            if (bA8)
                (u == 1.0f ? ::composite_out_Solid_A8(w, h, bp, b->stride, d, o.stride)
                           : ::composite_out_Solid_A8_Alpha(w, h, bp, b->stride, d, o.stride, uByte));
            else
                (u == 1.0f ? ::composite_out_Solid_ARGB64_AVX2(w, h, bp, b->stride, d, o.stride)
                           : ::composite_out_Solid_ARGB64_Alpha_AVX2(w, h, bp, b->stride, d, o.stride, u));
        } else if (!a) {
            if (o.bpp == 1) {
                ::fill_A8(w, h, d, o.stride, keepByte);
            } else {
                const float k = 1.0f - u;
                const float rgba[4] = {aColor.r * k, aColor.g * k, aColor.b * k, k};
                ::fill_ARGB64_AVX2(w, h, d, o.stride, rgba);
            }
        } else if (u != 1.0f) {
            if (aA8)
                ::composite_out_A8_Solid(w, h, a->at(inner.x0, inner.y0), a->stride, d, o.stride, keepByte);
            else
                ::composite_out_ARGB64_Solid_AVX2(w, h, a->at(inner.x0, inner.y0), a->stride, d, o.stride, 1.0f - u);
        } else {
            o.clear(inner);
        }
    }
    srcOutOutside(o, inner, a, [&](const Region& r) {
        const float rgba[4] = {aColor.r, aColor.g, aColor.b, 1.0f};
        ::fill_ARGB64_AVX2(r.width(), r.height(), o.at(r.x0, r.y0), o.stride, rgba);
    });
    return true;
}

} // namespace

void filterGaussianCalcROI(const Region& in, float sx, float sy, Region& out, bool keepOpaque)
{
    sx = nonNegative(sx);
    sy = nonNegative(sy);
    out = in;
    if (sx > kNoBlur) {
        Lobes lx = lobesOf(sx, keepOpaque);
        out.x0 = in.x0 - lx.left();
        out.x1 = in.x1 + lx.right();
    }
    if (sy > kNoBlur) {
        Lobes ly = lobesOf(sy, keepOpaque);
        out.y0 = in.y0 - ly.left();
        out.y1 = in.y1 + ly.right();
    }
}

namespace {

unsigned boxWidth(const int* e)
{
    return unsigned(e[0] + e[1] + 1);
}

// The horizontal pass of a blur: h rows of w pixels into rows of w + lx.sum() pixels.
bool blurRows(unsigned bpp, bool keepOpaque, float sx, const Lobes& lx, size_t w, size_t h, const uint8_t* s,
              size_t srcStride, uint8_t* dst, size_t dstStride)
{
    if (keepOpaque && sx < 1.6666666f) {
        float taps[3];
        ::computeConv5Taps(sx, taps);
        return ::h_conv_5(bpp, w, h, s, srcStride, dst, dstStride, taps);
    }
    if (keepOpaque)
        return ::h_box(bpp, w, h, s, srcStride, dst, dstStride, boxWidth(lx.e));
    if (sx < 1.5f) {
        float taps[5];
        ::computeConv9Taps(sx, taps);
        return ::h_conv_9(bpp, w, h, s, srcStride, dst, dstStride, taps);
    }
    const unsigned widths[3] = {boxWidth(lx.e), boxWidth(lx.e + 2), boxWidth(lx.e + 4)};
    return ::h_box(bpp, w, h, s, srcStride, dst, dstStride, widths);
}

// The vertical pass: h rows of w pixels into h + ly.sum() rows.
bool blurColumns(unsigned bpp, bool keepOpaque, float sy, const Lobes& ly, size_t w, size_t h, const uint8_t* s,
                 size_t srcStride, uint8_t* dst, size_t dstStride)
{
    if (keepOpaque && sy < 1.6666666f) {
        float taps[3];
        ::computeConv5Taps(sy, taps);
        return ::v_conv_5(bpp, w, h, s, srcStride, dst, dstStride, taps);
    }
    if (keepOpaque)
        return ::v_box(bpp, w, h, s, srcStride, dst, dstStride, boxWidth(ly.e));
    if (sy < 1.5f) {
        float taps[5];
        ::computeConv9Taps(sy, taps);
        return ::v_conv_9(bpp, w, h, s, srcStride, dst, dstStride, taps);
    }
    // Three passes through two scratch blocks of the growing height.
    const unsigned b1 = boxWidth(ly.e), b2 = boxWidth(ly.e + 2), b3 = boxWidth(ly.e + 4);
    const size_t rowBytes = w * bpp;
    const size_t h1 = h + b1 - 1, h2 = h1 + b2 - 1;
    Rows first(1, rowBytes * h1), second(2, rowBytes * h2);
    if (!first.get() || !second.get())
        return false;
    return ::v_box(bpp, w, h, s, srcStride, first.get(), rowBytes, b1) &&
           ::v_box(bpp, w, h1, first.get(), rowBytes, second.get(), rowBytes, b2) &&
           ::v_box(bpp, w, h2, second.get(), rowBytes, dst, dstStride, b3);
}

} // namespace

bool filterGaussian(unsigned bpp, int ox, int oy, const uint8_t* src, size_t srcStride, const Region& in, float sx,
                    float sy, const Region& out, bool keepOpaque, uint8_t* dst, size_t dstStride)
{
    if ((bpp != 1 && bpp != 4 && bpp != 8) || !src || !dst || in.isEmpty())
        return true;
    Region expected;
    filterGaussianCalcROI(in, sx, sy, expected, keepOpaque);
    if (!(expected == out))
        return true; // dst is sized for `out`; any other region would be written past its end
    sx = nonNegative(sx);
    sy = nonNegative(sy);
    const bool horizontal = sx > kNoBlur, vertical = sy > kNoBlur;
    const Lobes lx = lobesOf(sx, keepOpaque), ly = lobesOf(sy, keepOpaque);
    const size_t w = in.width(), h = in.height();
    const uint8_t* s = src + static_cast<size_t>(in.y0 - oy) * srcStride + static_cast<size_t>(in.x0 - ox) * bpp;

    const uint8_t* vIn = s;
    size_t vInStride = srcStride;
    size_t vWidth = w;
    // Passes never overlap their inputs: with a vertical pass to follow, the rows go to scratch.
    Rows hRows(0, horizontal && vertical ? (w + lx.sum()) * bpp * h : 0);
    if (horizontal) {
        vWidth = w + lx.sum();
        uint8_t* hDst = dst;
        size_t hStride = dstStride;
        if (vertical) {
            if (!hRows.get())
                return false;
            hDst = hRows.get();
            hStride = vWidth * bpp;
        }
        if (!blurRows(bpp, keepOpaque, sx, lx, w, h, s, srcStride, hDst, hStride))
            return false;
        vIn = hDst;
        vInStride = hStride;
    }
    if (vertical)
        return blurColumns(bpp, keepOpaque, sy, ly, vWidth, h, vIn, vInStride, dst, dstStride);
    if (!horizontal)
        ::copy_2d(bpp * w, h, s, srcStride, dst, dstStride);
    return true;
}

bool filterGaussianRect(const Region& in, const Region& rect, float sx, float sy, const Region& out, uint8_t* dst,
                        size_t dstStride)
{
    if (!dst || in.isEmpty())
        return true;
    Region expected;
    filterGaussianCalcROI(in, sx, sy, expected, false);
    if (!(expected == out))
        return true;
    sx = nonNegative(sx);
    sy = nonNegative(sy);
    const bool horizontal = sx > kNoBlur, vertical = sy > kNoBlur;
    const Lobes lx = lobesOf(sx, false), ly = lobesOf(sy, false);
    const size_t w = in.width(), h = in.height(), outW = out.width(), outH = out.height();
    const Region r = rect.intersect(in);
    if (r.isEmpty()) {
        for (size_t y = 0; y < outH; ++y)
            std::memset(dst + y * dstStride, 0, outW);
        return true;
    }
    // Every row of the rectangle blurs to the same row, zero rows to zero; but the box passes
    // round rows of a group of four apart from the rows left over below the last group, so a
    // rectangle reaching those rows takes them as they come unless the two ways agree.
    std::vector<uint8_t> rows(4 * w + 5 * outW, 0);
    for (int i = 0; i < 4; ++i)
        std::memset(rows.data() + i * w + (r.x0 - in.x0), 255, size_t(r.width()));
    uint8_t* across = rows.data() + 4 * w;
    if (horizontal) {
        if (!blurRows(1, false, sx, lx, w, 4, rows.data(), w, across, outW))
            return false;
        const bool leftOver = size_t(r.y1 - in.y0) > h / 4 * 4 && sx >= 1.5f;
        uint8_t* single = across + 4 * outW;
        if (leftOver && (!blurRows(1, false, sx, lx, w, 1, rows.data(), w, single, outW) ||
                         std::memcmp(single, across, outW) != 0)) {
            std::vector<uint8_t> pixels(w * h, 0);
            for (int y = r.y0; y < r.y1; ++y)
                std::memset(pixels.data() + size_t(y - in.y0) * w + (r.x0 - in.x0), 255, size_t(r.width()));
            return filterGaussian(1, in.x0, in.y0, pixels.data(), w, in, sx, sy, out, false, dst, dstStride);
        }
    } else {
        std::memcpy(across, rows.data(), w);
    }
    // A column is then a step of its row value; columns of one value blur alike, so one column
    // per distinct value goes through the vertical pass.
    int16_t slotOf[256];
    std::fill(std::begin(slotOf), std::end(slotOf), int16_t(-1));
    std::vector<uint8_t> values;
    for (size_t x = 0; x < outW; ++x)
        if (slotOf[across[x]] < 0) {
            slotOf[across[x]] = int16_t(values.size());
            values.push_back(across[x]);
        }
    const size_t k = values.size();
    // An output row sees the input rows reach .. 0 above it, so a tall rectangle blurs as one of
    // 2 reach + 2 rows whose lower edge rows move down by the height cut, the rows between the
    // two edges' reach all as the innermost row of the short one.
    const size_t top = size_t(r.y0 - in.y0), reach = vertical ? size_t(ly.sum()) : 0;
    const size_t cut = size_t(r.height()) > 2 * reach + 2 ? size_t(r.height()) - (2 * reach + 2) : 0;
    const size_t shortH = h - cut, shortOutH = outH - cut;
    std::vector<uint8_t> columns(k * (shortH + shortOutH), 0);
    for (size_t y = top; y < size_t(r.y1 - in.y0) - cut; ++y)
        std::memcpy(columns.data() + y * k, values.data(), k);
    uint8_t* down = columns.data() + k * shortH;
    if (vertical) {
        if (!blurColumns(1, false, sy, ly, k, shortH, columns.data(), k, down, k))
            return false;
    } else {
        std::memcpy(down, columns.data(), k * shortH);
    }
    const auto shortRow = [&](size_t y) {
        const size_t inner = top + 2 * reach + 1;
        if (cut == 0 || y <= inner)
            return y;
        return y >= top + reach + cut ? y - cut : inner;
    };
    // A row of the result: long runs of one value filled, the columns between them looked up.
    struct Run {
        uint32_t x, n, slot;
    };
    std::vector<Run> runs;
    std::vector<uint32_t> singles; // column, slot pairs
    for (size_t x = 0; x < outW;) {
        size_t e = x + 1;
        while (e < outW && across[e] == across[x])
            ++e;
        if (e - x >= 16) {
            runs.push_back(Run{uint32_t(x), uint32_t(e - x), uint32_t(slotOf[across[x]])});
        } else {
            for (size_t i = x; i < e; ++i) {
                singles.push_back(uint32_t(i));
                singles.push_back(uint32_t(slotOf[across[x]]));
            }
        }
        x = e;
    }
    for (size_t y = 0; y < outH; ++y) {
        const uint8_t* v = down + shortRow(y) * k;
        uint8_t* d = dst + y * dstStride;
        if (std::memcmp(v, values.data(), k) == 0) {
            std::memcpy(d, across, outW);
            continue;
        }
        for (const Run& run : runs)
            std::memset(d + run.x, v[run.slot], run.n);
        for (size_t i = 0; i < singles.size(); i += 2)
            d[singles[i]] = v[singles[i + 1]];
    }
    return true;
}

void filterCompositionCalcROI(const Region& filter, int op, const Region& a, float opacityA, const Region& b,
                              float opacityB, Region& out, float& k)
{
    switch (op) {
    case FilterSrcIn:
        out = a.intersect(b);
        k = opacityA * opacityB;
        break;
    case FilterSrcOut:
        out = a;
        k = opacityA;
        break;
    default:
        out = Region{};
        break;
    }
    out = out.intersect(filter);
}

bool filterComposition(const Region& filter, int outType, int op, int ax, int ay, int aType, const uint8_t* a,
                       int aStride, const Region& aRegion, const FilterColor& aColor, float opacityA, int bx, int by,
                       int bType, const uint8_t* b, int bStride, const Region& bRegion, const FilterColor& bColor,
                       float opacityB, const Region& out, uint8_t* dst, int dstStride)
{
    (void)bColor; // B only contributes its alpha; a flood B is opaque
    if ((op != FilterSrcIn && op != FilterSrcOut) || !dst || out.isEmpty() || dstStride <= 0)
        return false;
    Output o{dst, out, static_cast<size_t>(dstStride), bppOfType(outType)};
    Plane pa{a, ax, ay, static_cast<size_t>(std::max(aStride, 0)), bppOfType(aType), aRegion};
    Plane pb{b, bx, by, static_cast<size_t>(std::max(bStride, 0)), bppOfType(bType), bRegion};
    const Plane* A = a ? &pa : nullptr;
    const Plane* B = b ? &pb : nullptr;
    if (op == FilterSrcIn)
        return composeSrcIn(o, aType, A, opacityA, bType, B);
    return composeSrcOut(filter, o, aType, A, aRegion, aColor, bType, B, bRegion, opacityB);
}

void filterColorMatrix(int type, int ox, int oy, const uint8_t* src, int srcStride, const Region& region,
                       const float m[4][5], uint8_t* dst, int dstStride)
{
    if (type == FilterSurfaceA8 || region.isEmpty() || !src || !dst)
        return;
    const float scale = type == FilterSurfaceRGB ? 255.0f : 1.0f;
    float rows[3][4];
    for (int i = 0; i < 3; ++i) {
        rows[i][0] = m[i][0];
        rows[i][1] = m[i][1];
        rows[i][2] = m[i][2];
        rows[i][3] = m[i][4] * scale;
    }
    const uint8_t* s = src + static_cast<ptrdiff_t>(region.y0 - oy) * srcStride + (region.x0 - ox) * 4;
    const size_t w = region.width(), h = region.height();
    if (type == FilterSurfaceRGB) {
        ::color_matrix_RGB24(w, h, s, srcStride, dst, dstStride, &rows[0][0]);
        return;
    }
    ::color_matrix_ARGB32(w, h, words(s), srcStride, words(dst), dstStride, &rows[0][0]);
    // Premultiplied colour never exceeds its alpha, whatever the matrix made of it.
    for (size_t y = 0; y < h; ++y) {
        uint8_t* p = dst + y * static_cast<size_t>(dstStride);
        for (size_t x = 0; x < w; ++x, p += 4)
            for (int c = 0; c < 3; ++c)
                p[c] = std::min(p[c], p[3]);
    }
}

bool filterCompositionHDR(const Region& filter, int outType, int op, int ax, int ay, int aType, const void* a,
                          size_t aStride, const Region& aRegion, const FilterColor& aColor, float opacityA, int bx,
                          int by, int bType, const void* b, size_t bStride, const Region& bRegion,
                          const FilterColor& bColor, float opacityB, const Region& out, void* dst, size_t dstStride)
{
    (void)bColor;
    (void)opacityA; // the caller applies A's opacity (and a flood A's src_in keeps B's alpha as it is)
    if (!halfFloats() || (op != FilterSrcIn && op != FilterSrcOut) || !dst || out.isEmpty() || dstStride == 0)
        return false;
    Output o{static_cast<uint8_t*>(dst), out, dstStride, bppOfTypeHDR(outType)};
    Plane pa{static_cast<const uint8_t*>(a), ax, ay, aStride, bppOfTypeHDR(aType), aRegion};
    Plane pb{static_cast<const uint8_t*>(b), bx, by, bStride, bppOfTypeHDR(bType), bRegion};
    const Plane* A = a ? &pa : nullptr;
    const Plane* B = b ? &pb : nullptr;
    if (op == FilterSrcIn)
        return composeSrcInHDR(o, aType, A, bType, B);
    return composeSrcOutHDR(filter, o, aType, A, aRegion, aColor, bType, B, bRegion, opacityB);
}

void filterColorMatrixHDR(int type, int ox, int oy, const void* src, size_t srcStride, const Region& region,
                          const float m[4][5], void* dst, size_t dstStride)
{
    if (!halfFloats() || type == FilterSurfaceA8 || region.isEmpty() || !src || !dst)
        return;
    float rows[3][4];
    for (int i = 0; i < 3; ++i) {
        rows[i][0] = m[i][0];
        rows[i][1] = m[i][1];
        rows[i][2] = m[i][2];
        rows[i][3] = m[i][4];
    }
    const auto* s = static_cast<const uint8_t*>(src) +
                    static_cast<ptrdiff_t>(region.y0 - oy) * static_cast<ptrdiff_t>(srcStride) +
                    static_cast<ptrdiff_t>(region.x0 - ox) * 8;
    const size_t w = region.width(), h = region.height();
    if (type == FilterSurfaceRGB) {
        ::color_matrix_XBGR64_AVX2(w, h, s, srcStride, dst, dstStride, &rows[0][0]);
        return;
    }
    ::color_matrix_ABGR64_AVX2(w, h, s, srcStride, dst, dstStride, &rows[0][0]);
    // Premultiplied colour never exceeds its alpha, as in the 8-bit form.
    std::vector<float> row(w * 4);
    for (size_t y = 0; y < h; ++y) {
        auto* p = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(dst) + y * dstStride);
        ::fp16_to_fp32_AVX2(p, row.data(), w * 4);
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                row[4 * x + c] = std::min(row[4 * x + c], row[4 * x + 3]);
        ::fp32_to_fp16_AVX2(row.data(), p, w * 4);
    }
}

} // namespace svg
