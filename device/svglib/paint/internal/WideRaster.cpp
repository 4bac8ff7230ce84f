/*
 * Blends a paint through an A8 mask into premultiplied half-float pixels, and builds float paint
 * rows from gradients, tinted masks and resampled pictures. composite turns the operator number
 * into a template argument; compositeRows then sends OVER to an AVX2 loop working directly on the
 * halves, while other operators widen each row to floats, blend in scalar code and narrow it
 * again. For gradients stopsOf runs first, since gradientRows relies on offsets that never
 * decrease. Paint holds bare pointers, so the caller keeps the row buffers alive during composite.
 * Blended values are sanitized before they are stored as halves.
 */
#include "device/svglib/paint/internal/WideRaster.h"

#include "device/svglib/kernels/HalfFloat.h"
#include "device/svglib/paint/internal/WideFrame.h"

#include <cairo.h>
#include <immintrin.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace svg::wideraster {

namespace {

// Cairo's operators number from 0, so -1 cannot collide with one in the switches below.
constexpr int kModulate = -1;

// Applied to the alphas in stopsOf and not to the colours, which may lie outside 0..1.
inline float clamp01(float v)
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; // NaN too
}

// One operator on premultiplied RGBA (s the paint at full coverage, d the destination).
template <int Op> inline void blend(const float* s, const float* d, float* r)
{
    const float sa = s[3], da = d[3];
    // Alpha runs through the same formulas as the colours, as channel 3: for IN it becomes sa *
    // da, for XOR sa * (1 - da) + da * (1 - sa).
    for (int k = 0; k < 4; ++k) {
        const float sc = s[k], dc = d[k];
        float v;
        switch (Op) {
        case CAIRO_OPERATOR_CLEAR:
            v = 0;
            break;
        case CAIRO_OPERATOR_SOURCE:
            v = sc;
            break;
        case CAIRO_OPERATOR_IN:
            v = sc * da;
            break;
        case CAIRO_OPERATOR_OUT:
            v = sc * (1 - da);
            break;
        case CAIRO_OPERATOR_ATOP:
            v = sc * da + dc * (1 - sa);
            break;
        case CAIRO_OPERATOR_DEST_OVER:
            v = sc * (1 - da) + dc;
            break;
        case CAIRO_OPERATOR_DEST_IN:
            v = dc * sa;
            break;
        case CAIRO_OPERATOR_DEST_OUT:
            v = dc * (1 - sa);
            break;
        case CAIRO_OPERATOR_DEST_ATOP:
            v = sc * (1 - da) + dc * sa;
            break;
        case CAIRO_OPERATOR_XOR:
            v = sc * (1 - da) + dc * (1 - sa);
            break;
        case CAIRO_OPERATOR_ADD:
            v = sc + dc;
            // Only alpha is capped. Colours may add up past 1, since HDR values are kept.
            if (k == 3)
                v = std::min(v, 1.0f);
            break;
        case kModulate:
            v = sc * dc;
            break;
        case CAIRO_OPERATOR_MULTIPLY: // the separable blend mode
            v = k == 3 ? sa + da - sa * da : sc * (1 - da) + dc * (1 - sa) + sc * dc;
            break;
        case CAIRO_OPERATOR_SCREEN:
            v = sc + dc - sc * dc;
            break;
        case CAIRO_OPERATOR_DARKEN:
            // With both alphas 1 this is min(sc, dc): 0.2 and 0.6 give 0.8 - 0.6 = 0.2. The
            // products weigh each colour by the other's alpha, so the comparison also holds for
            // translucent pixels.
            v = k == 3 ? sa + da - sa * da : sc + dc - std::max(sc * da, dc * sa);
            break;
        case CAIRO_OPERATOR_LIGHTEN:
            v = k == 3 ? sa + da - sa * da : sc + dc - std::min(sc * da, dc * sa);
            break;
        default: // over
            v = sc + dc * (1 - sa);
            break;
        }
        r[k] = v;
    }
}

// Over, two pixels a vector: the row loop every ordinary draw takes. The caller has checked for
// AVX2 and F16C (wideframe::available()); same arithmetic as the scalar rule below.
__attribute__((target("avx2,f16c"))) inline __m256 sanitize8(__m256 v)
{
    // This has to precede the clamp: _mm256_min_ps returns its second operand when one is NaN,
    // which would turn a NaN into 65504 instead of 0.
    v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q)); // NaN -> 0
    return _mm256_max_ps(_mm256_min_ps(v, _mm256_set1_ps(65504.0f)), _mm256_set1_ps(-65504.0f));
}

// One pair of pixels: d16 (and out16) four halves each, the paint as floats, halves or the solid.
__attribute__((target("avx2,f16c"))) inline void overPair(const uint16_t* d16, uint16_t* out16, const float* sf,
                                                          const uint16_t* sh, __m256 solid, bool opaque, unsigned m0,
                                                          unsigned m1)
{
    // Computes d + m/255 * (over(s, d) - d) for both pixels. A pixel with m = 0 keeps a finite
    // destination, which lets a pair hold one covered and one uncovered pixel. Loads and stores
    // are unaligned but always span 16 bytes of halves, so both pixels must exist in memory.
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 s = sf   ? _mm256_loadu_ps(sf)
               : sh ? _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sh)))
                    : solid;
    if (sh) {
        // Halves can hold infinities and NaN, so they are bounded before the arithmetic. Alpha is
        // forced to 1 afterwards, so an opaque layer hides the destination whatever its alpha
        // channel stores.
        s = sanitize8(s);
        if (opaque)
            s = _mm256_blendv_ps(s, one, _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1)));
    }
    const __m256 d = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d16)));
    // The permute works within each 128-bit half, so each pixel is spread with its own alpha.
    const __m256 sa = _mm256_permute_ps(s, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 r = _mm256_add_ps(s, _mm256_mul_ps(d, _mm256_sub_ps(one, sa)));
    const __m256 f = _mm256_mul_ps(
        _mm256_setr_ps(float(m0), float(m0), float(m0), float(m0), float(m1), float(m1), float(m1), float(m1)),
        _mm256_set1_ps(1.0f / 255.0f));
    const __m256 v = sanitize8(_mm256_add_ps(d, _mm256_mul_ps(f, _mm256_sub_ps(r, d))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out16), _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
}

__attribute__((target("avx2,f16c"))) void overRow(const Paint& paint, const float* rowFloats, const uint16_t* rowHalves,
                                                  const uint8_t* cov, uint16_t* dst, int w)
{
    // Two copies of the colour, one a pixel; used when both row pointers are null.
    const __m256 solid = _mm256_setr_ps(paint.solid[0], paint.solid[1], paint.solid[2], paint.solid[3], paint.solid[0],
                                        paint.solid[1], paint.solid[2], paint.solid[3]);
    int x = 0;
    for (; x + 2 <= w; x += 2) {
        // Skips the pair only when both coverages are 0, leaving its stored halves untouched.
        if ((cov[x] | cov[x + 1]) == 0)
            continue;
        overPair(dst + 4 * x, dst + 4 * x, rowFloats ? rowFloats + 4 * x : nullptr,
                 rowHalves ? rowHalves + 4 * x : nullptr, solid, paint.opaque, cov[x], cov[x + 1]);
    }
    // Here x is w - 1. Loading a pair in place would read and write 8 bytes past the row, so the
    // pixel goes through zeroed local arrays with coverage 0 for its partner, and only its own 8
    // bytes are copied back.
    if (x < w && cov[x]) {
        // The last pixel of an odd row through a pair of which only the first is kept.
        uint16_t d16[8] = {}, s16[8] = {};
        float sf[8] = {};
        std::memcpy(d16, dst + 4 * x, 8);
        if (rowHalves)
            std::memcpy(s16, rowHalves + 4 * x, 8);
        if (rowFloats)
            std::memcpy(sf, rowFloats + 4 * x, 16);
        overPair(d16, d16, rowFloats ? sf : nullptr, rowHalves ? s16 : nullptr, solid, paint.opaque, cov[x], 0);
        std::memcpy(dst + 4 * x, d16, 8);
    }
}

// Op is a compile-time constant, so the switch inside blend can be resolved once per instantiation
// rather than for each channel of each pixel.
template <int Op>
void compositeRows(const Paint& paint, const uint8_t* coverage, size_t coverageStride, uint8_t* dst, size_t dstStride,
                   int w, int h)
{
    if (Op == CAIRO_OPERATOR_OVER) {
        for (int y = 0; y < h; ++y)
            overRow(paint, paint.rows ? paint.rows + static_cast<size_t>(y) * paint.rowFloats : nullptr,
                    paint.halves
                        ? reinterpret_cast<const uint16_t*>(paint.halves + static_cast<size_t>(y) * paint.halfStride)
                        : nullptr,
                    coverage + static_cast<size_t>(y) * coverageStride,
                    reinterpret_cast<uint16_t*>(dst + static_cast<size_t>(y) * dstStride), w);
        return;
    }
    // One row of scratch floats, reused for all h rows; the second buffer is needed only when the
    // paint arrives as halves.
    std::vector<float> row(static_cast<size_t>(w) * 4);
    std::vector<float> paintRow(paint.halves ? row.size() : 0);
    for (int y = 0; y < h; ++y) {
        auto* halves = reinterpret_cast<uint16_t*>(dst + static_cast<size_t>(y) * dstStride);
        const uint8_t* cov = coverage + static_cast<size_t>(y) * coverageStride;
        const float* src = paint.rows ? paint.rows + static_cast<size_t>(y) * paint.rowFloats : paint.solid;
        if (paint.halves) {
            halvesToFloats(paint.halves + static_cast<size_t>(y) * paint.halfStride, paint.halfStride, paintRow.data(),
                           paintRow.size(), w, 1);
            if (paint.opaque)
                for (size_t i = 3; i < paintRow.size(); i += 4)
                    paintRow[i] = 1.0f;
            src = paintRow.data();
        }
        // A step of 0 keeps src on the single solid colour for the whole row.
        const size_t step = paint.rows || paint.halves ? 4 : 0;
        // An opaque solid colour drawn over: fully covered pixels become the colour.
        const bool opaqueOver = Op == CAIRO_OPERATOR_OVER && !paint.rows && !paint.halves && paint.solid[3] >= 1.0f;
        fp16_to_fp32_AVX2(halves, row.data(), row.size());
        for (int x = 0; x < w; ++x, src += step) {
            const unsigned m = cov[x];
            // Outside the shape the destination stays as it is for all operators, including CLEAR,
            // SOURCE and IN, which would otherwise erase or replace it.
            if (m == 0)
                continue;
            float* d = &row[static_cast<size_t>(x) * 4];
            if (opaqueOver && m == 255) {
                std::memcpy(d, src, 4 * sizeof(float));
                continue;
            }
            float r[4];
            blend<Op>(src, d, r);
            // Full coverage stores the operator's result directly, avoiding the rounding of d + f
            // * (r - d).
            if (m == 255) {
                for (int k = 0; k < 4; ++k)
                    d[k] = sanitize(r[k]);
                continue;
            }
            // Example with ADD: coverage 51 gives f = 0.2; paint 0.25 on destination 0.5 gives r =
            // 0.75, and the pixel becomes 0.5 + 0.2 * 0.25 = 0.55.
            const float f = static_cast<float>(m) * (1.0f / 255.0f);
            for (int k = 0; k < 4; ++k)
                d[k] = sanitize(d[k] + f * (r[k] - d[k]));
        }
        // The whole row is written back, uncovered pixels included.
        fp32_to_fp16_AVX2(row.data(), halves, row.size());
    }
}

// The colour of the stops at t (already padded to 0..1), premultiplied into out.
struct StopWalker {
    // A reference, so the vector must outlive the walker, and at() needs at least one stop in it.
    const std::vector<Stop>& stops;
    // Interpolates colour and alpha separately and multiplies only at the end. Halfway from opaque
    // red to fully transparent blue, c is (0.5, 0, 0.5, 0.5) and out is (0.25, 0, 0.25, 0.5).
    void at(float t, float* out) const
    {
        const Stop* lo = &stops.front();
        const Stop* hi = &stops.back();
        float c[4];
        if (t <= lo->offset) {
            std::memcpy(c, lo->c, sizeof c);
        } else if (t >= hi->offset) {
            std::memcpy(c, hi->c, sizeof c);
        } else {
            // Finds the first stop after the front one whose offset is at least t. Two inner stops
            // at 0.5 make a hard edge: t = 0.5 ends on the first of them, and anything just above
            // starts from the second.
            size_t i = 1;
            while (i + 1 < stops.size() && stops[i].offset < t)
                ++i;
            const Stop& a = stops[i - 1];
            const Stop& b = stops[i];
            const float span = b.offset - a.offset;
            const float f = span > 0 ? (t - a.offset) / span : 1.0f;
            for (int k = 0; k < 4; ++k)
                c[k] = a.c[k] + f * (b.c[k] - a.c[k]);
        }
        out[0] = c[0] * c[3];
        out[1] = c[1] * c[3];
        out[2] = c[2] * c[3];
        out[3] = c[3];
    }
};

} // namespace

void composite(int op, const Paint& paint, const uint8_t* coverage, size_t coverageStride, uint8_t* dst,
               size_t dstStride, int w, int h)
{
    // Nothing is drawn and dst is left unchanged in these cases; the caller gets no signal. The
    // check also guards the AVX2 and F16C code reached from here.
    if (w <= 0 || h <= 0 || !wideframe::available())
        return;
    switch (op) {
#define QOV_WIDE_OP(o)                                                                                                 \
    case o:                                                                                                            \
        compositeRows<o>(paint, coverage, coverageStride, dst, dstStride, w, h);                                       \
        return;
        QOV_WIDE_OP(CAIRO_OPERATOR_CLEAR)
        QOV_WIDE_OP(CAIRO_OPERATOR_SOURCE)
        QOV_WIDE_OP(CAIRO_OPERATOR_IN)
        QOV_WIDE_OP(CAIRO_OPERATOR_OUT)
        QOV_WIDE_OP(CAIRO_OPERATOR_ATOP)
        QOV_WIDE_OP(CAIRO_OPERATOR_DEST_OVER)
        QOV_WIDE_OP(CAIRO_OPERATOR_DEST_IN)
        QOV_WIDE_OP(CAIRO_OPERATOR_DEST_OUT)
        QOV_WIDE_OP(CAIRO_OPERATOR_DEST_ATOP)
        QOV_WIDE_OP(CAIRO_OPERATOR_XOR)
        QOV_WIDE_OP(CAIRO_OPERATOR_ADD)
        QOV_WIDE_OP(kModulate)
        QOV_WIDE_OP(CAIRO_OPERATOR_MULTIPLY)
        QOV_WIDE_OP(CAIRO_OPERATOR_SCREEN)
        QOV_WIDE_OP(CAIRO_OPERATOR_DARKEN)
        QOV_WIDE_OP(CAIRO_OPERATOR_LIGHTEN)
#undef QOV_WIDE_OP
    default:
        // OVER has no case of its own and arrives here, as does any operator not listed above.
        compositeRows<CAIRO_OPERATOR_OVER>(paint, coverage, coverageStride, dst, dstStride, w, h);
        return;
    }
}

std::vector<Stop> stopsOf(const PaintServer& server, float paintAlpha)
{
    std::vector<Stop> out;
    float previous = 0;
    for (const PaintServer::Stop& stop : server.stops) {
        // A non-finite offset takes the previous stop's position. The next line then keeps the
        // sequence rising within 0..1: offsets 0.5, 0.3, 1.4 become 0.5, 0.5, 1.
        float pos = std::isfinite(stop.offset) ? stop.offset : previous;
        pos = std::min(1.0f, std::max(previous, pos));
        previous = pos;
        const ColorSpec& c = stop.color;
        out.push_back(
            Stop{pos, {sanitize(c[0]), sanitize(c[1]), sanitize(c[2]), clamp01(stop.opacity) * clamp01(paintAlpha)}});
    }
    return out;
}

bool gradientRows(const PaintServer& server, const std::vector<Stop>& stops, const double m[6], int x0, int y0, int w,
                  int h, std::vector<float>& out)
{
    if (stops.empty() || w <= 0 || h <= 0)
        return false;
    // Zero is transparent black, so the radial branches that find no colour can simply skip the
    // pixel.
    out.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0.0f);
    const StopWalker walker{stops};
    const bool linear = server.type == PaintServer::LINEAR;
    // Linear: t along p1 -> p2. Radial: the largest t whose circle (centre and radius moving
    // from the focal circle to the outer one) passes through the point with a radius >= 0.
    const double lx = static_cast<double>(server.x2) - server.x1, ly = static_cast<double>(server.y2) - server.y1;
    const double ll = lx * lx + ly * ly;
    double c1x = server.fx, c1y = server.fy, r1 = server.fr;
    if (server.fx == server.cx && server.fy == server.cy && server.fr == 0) {
        c1x = server.cx;
        c1y = server.cy;
        r1 = 0;
    }
    const double cdx = server.cx - c1x, cdy = server.cy - c1y, dr = server.r - r1;
    // A point p, relative to the first centre, lies on circle t when |p - t * cd| = r1 + t * dr.
    // Squared, that is a * t² - 2 * b * t + c = 0, with b and c computed per pixel below; a
    // depends only on the two circles.
    const double a = cdx * cdx + cdy * cdy - dr * dr;
    for (int y = 0; y < h; ++y) {
        float* row = &out[static_cast<size_t>(y) * static_cast<size_t>(w) * 4];
        const double py = y0 + y + 0.5;
        for (int x = 0; x < w; ++x) {
            const double px = x0 + x + 0.5;
            const double gx = m[0] * px + m[2] * py + m[4], gy = m[1] * px + m[3] * py + m[5];
            double t;
            if (linear) {
                // Written as a negation so that a NaN length also takes this branch instead of
                // reaching the division.
                if (!(ll > 0)) {
                    walker.at(1.0f, row + 4 * x); // a zero-length gradient paints its last stop
                    continue;
                }
                // Projection onto the gradient line as a fraction of its length: from (0, 0) to
                // (10, 0), a point with x = 2.5 gives t = 0.25.
                t = ((gx - server.x1) * lx + (gy - server.y1) * ly) / ll;
            } else {
                const double pdx = gx - c1x, pdy = gy - c1y;
                const double b = pdx * cdx + pdy * cdy + r1 * dr;
                const double c = pdx * pdx + pdy * pdy - r1 * r1;
                // The quadratic term vanishes, leaving t = c / (2 * b). With b also 0 there is no
                // single solution and the pixel stays transparent.
                if (a == 0) {
                    if (b == 0)
                        continue;
                    t = c / (2 * b);
                    // The circle's radius at t is r1 + t * dr; a negative one is no real circle.
                    if (t * dr < -r1)
                        continue;
                } else {
                    const double discr = b * b - a * c;
                    if (discr < 0)
                        continue;
                    const double sq = std::sqrt(discr);
                    // For a > 0, t0 is the larger root and is tried first; for a < 0 the roots lie
                    // on either side of radius zero, so the radius test decides. Concentric
                    // circles with r1 = 0 and r = 10, at distance 5: a = -100, b = 0, c = 25, sq =
                    // 50; t0 = -0.5 means radius -5 and is rejected, t1 = 0.5 is taken.
                    const double t0 = (b + sq) / a, t1 = (b - sq) / a;
                    if (t0 * dr >= -r1)
                        t = t0;
                    else if (t1 * dr >= -r1)
                        t = t1;
                    else
                        continue;
                }
            }
            // std::clamp would pass a NaN on to the stop search.
            if (!std::isfinite(t))
                continue;
            walker.at(static_cast<float>(std::clamp(t, 0.0, 1.0)), row + 4 * x);
        }
    }
    return true;
}

// Output is premultiplied and fits Paint::rows. A mask byte of 51 with tint (1, 0.5, 0) gives
// (0.2, 0.1, 0, 0.2). The tint is not clamped, so channels above 1 survive.
void alphaToFloats(const uint8_t* src, size_t srcStride, const float tint[3], float* dst, size_t dstFloats, int w,
                   int h)
{
    constexpr float k = 1.0f / 255.0f;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
        float* d = dst + static_cast<size_t>(y) * dstFloats;
        for (int x = 0; x < w; ++x, d += 4) {
            const float a = s[x] * k;
            d[0] = tint[0] * a;
            d[1] = tint[1] * a;
            d[2] = tint[2] * a;
            d[3] = a;
        }
    }
}

void halvesToFloats(const uint8_t* src, size_t srcStride, float* dst, size_t dstFloats, int w, int h)
{
    // Without the CPU features dst is left unwritten.
    if (!wideframe::available())
        return;
    for (int y = 0; y < h; ++y) {
        float* d = dst + static_cast<size_t>(y) * dstFloats;
        fp16_to_fp32_AVX2(reinterpret_cast<const uint16_t*>(src + static_cast<size_t>(y) * srcStride), d,
                          static_cast<size_t>(w) * 4);
        // Infinities and NaN from the halves are bounded here, so later arithmetic starts from
        // finite values.
        for (size_t i = 0; i < static_cast<size_t>(w) * 4; ++i)
            d[i] = sanitize(d[i]);
    }
}

bool transformFloats(const float* src, size_t srcFloats, int srcW, int srcH, const double m[6], int x0, int y0, int w,
                     int h, std::vector<float>& out)
{
    if (srcW <= 0 || srcH <= 0 || w <= 0 || h <= 0)
        return false;
    out.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0.0f);
    pixman_f_transform ft;
    // Destination pixel (i, j) of the box is device point (x0 + i, y0 + j).
    ft.m[0][0] = m[0];
    // Pixman's matrix is indexed by row and column while m lists its columns, hence m[2] beside
    // m[0]. The last column is m applied to the box origin: a pure scale of 2 with x0 = 3 gives an
    // offset of 6.
    ft.m[0][1] = m[2];
    ft.m[0][2] = m[0] * x0 + m[2] * y0 + m[4];
    ft.m[1][0] = m[1];
    ft.m[1][1] = m[3];
    ft.m[1][2] = m[1] * x0 + m[3] * y0 + m[5];
    ft.m[2][0] = 0;
    ft.m[2][1] = 0;
    ft.m[2][2] = 1;
    pixman_transform t;
    // Pixman's transform is 16.16 fixed point, so a matrix with entries out of that range fails
    // here, with out already sized and zeroed.
    if (!pixman_transform_from_pixman_f_transform(&t, &ft))
        return false;
    // Pixman's float combiners cap values at 1: brighter pictures are resampled scaled down and
    // scaled back up (the resampling is linear).
    float peak = 1.0f;
    for (int y = 0; y < srcH; ++y)
        for (size_t i = 0; i < static_cast<size_t>(srcW) * 4; ++i)
            peak = std::max(peak, src[static_cast<size_t>(y) * srcFloats + i]);
    // Declared outside the block because pixman reads these floats in place; they must live until
    // the composite is done.
    std::vector<float> scaled;
    if (peak > 1.0f) {
        // Copies full strides, the last row's included, so src must hold srcH * srcFloats floats.
        // With a peak of 4, values 4 and 1 become 1 and 0.25, and are multiplied by 4 again after
        // resampling.
        scaled.resize(static_cast<size_t>(srcH) * srcFloats);
        for (size_t i = 0; i < scaled.size(); ++i)
            scaled[i] = src[i] / peak;
        src = scaled.data();
    }
    // Pixman takes a non-const pointer but only reads the source. Strides are in bytes. Both
    // images borrow their pixels, so releasing them frees neither src nor out.
    pixman_image_t* s =
        pixman_image_create_bits(PIXMAN_rgba_float, srcW, srcH, reinterpret_cast<uint32_t*>(const_cast<float*>(src)),
                                 static_cast<int>(srcFloats * sizeof(float)));
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_rgba_float, w, h, reinterpret_cast<uint32_t*>(out.data()),
                                                 static_cast<int>(static_cast<size_t>(w) * 4 * sizeof(float)));
    const bool ok = s && d;
    if (ok) {
        pixman_image_set_transform(s, &t);
        pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, h);
        if (peak > 1.0f)
            for (float& v : out)
                v = sanitize(v * peak);
    }
    // Either creation may have failed alone, so each image is released separately; out then
    // remains transparent and the result is false.
    if (s)
        pixman_image_unref(s);
    if (d)
        pixman_image_unref(d);
    return ok;
}

} // namespace svg::wideraster
