/*
 * Runs a compiled filter program for one element and keeps its results between frames. prerun()
 * comes first: it decodes the program's words into primitives, gives each a pixel region and
 * leaves the box used for culling. animateImages() then updates the element trees that image
 * primitives show, and run() executes the primitives in order, storing one result each, which
 * later primitives read by index. Two region passes use the same list: getPixelBoundingBox() goes
 * forward to find what the output can cover, backPropagateClipToViewport() goes backward to find
 * what the inputs must provide. A result is either a surface or a plain colour with an opacity,
 * and many steps avoid pixel work by keeping the second form.
 */
#include "device/svglib/filters/FilterProgramEngine.h"

#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/internal/DomLimits.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/filters/GreedyOpacityManager.h"
#include "device/svglib/filters/internal/FilterLimits.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/kernels/Blur.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/paint/ModeColour.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/Surface.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT));

using Atom = FilterSpec::Atom;

// Pixel coordinates are kept well inside int: NaN counts as 0, anything else saturates.
int toPixel(double v)
{
    // NaN is the one value that differs from itself. It has to be caught here, because clamp()
    // would let it through and converting it to int is undefined.
    if (!(v == v))
        return 0;
    // The limit is 268435456, so the difference of two coordinates is at most 2^29 and a width or
    // height still fits an int.
    constexpr double kLimit = 1 << 28;
    return static_cast<int>(std::clamp(v, -kLimit, kLimit));
}

// Maps a rectangle to device pixels and rounds outwards, so that partly covered pixels are
// included: with the identity matrix, 1.2 to 3.1 becomes 1 to 4.
Region pixelRound(const Matrix& m, float x0, float y0, float x1, float y1)
{
    float a = 0, b = 0, c = 0, d = 0;
    m.boundingBoxOfRect(x0, y0, x1, y1, &a, &b, &c, &d);
    Region r{toPixel(std::floor(a)), toPixel(std::floor(b)), toPixel(std::ceil(c)), toPixel(std::ceil(d))};
    // An end before its start is pulled up to it, so the region becomes empty and never has a
    // negative size.
    r.x1 = std::max(r.x1, r.x0);
    r.y1 = std::max(r.y1, r.y0);
    return r;
}

// Takes the plain hull and gives empty regions no special treatment: {0,0,0,0} with {10,10,20,20}
// gives {0,0,20,20}. Where an empty operand must not count, the caller tests for it first, as
// prerun() does with its box.
Region unite(const Region& a, const Region& b)
{
    return Region{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Computes in double so that the sum cannot overflow an int before toPixel() limits it; moved()
// does the same.
Region widen(const Region& r, int rx, int ry)
{
    return Region{toPixel(double(r.x0) - rx), toPixel(double(r.y0) - ry), toPixel(double(r.x1) + rx),
                  toPixel(double(r.y1) + ry)};
}

Region moved(const Region& r, int dx, int dy)
{
    return Region{toPixel(double(r.x0) + dx), toPixel(double(r.y0) + dy), toPixel(double(r.x1) + dx),
                  toPixel(double(r.y1) + dy)};
}

// Sides of up to 2^29 multiply to at most 2^58, which needs the 64-bit type.
int64_t area(const Region& r)
{
    return r.isEmpty() ? 0 : int64_t(r.width()) * r.height();
}

// The sign is dropped because deviceVector() can return a negative length under a flip or a
// rotation. The region passes and the blur itself share this function, so they agree on how far a
// blur reaches.
int radiusOf(float deviation)
{
    return computeRadiusForGausianBlur(std::fabs(deviation), false);
}

// Reads one primitive; false when its words run past the end or its kind is unknown.
bool decodeOne(const Atom*& p, const Atom* end, FilterProgramEngine::Decoded& d)
{
    // Each read is preceded by a need() check that covers it, since takeInt() and takeFloat() move
    // p forward without looking at the end. After a failure p may stand in the middle of a
    // primitive, so the caller has to stop there.
    auto need = [&](ptrdiff_t n) { return end - p >= n; };
    auto takeInt = [&]() { return (p++)->asInt(); };
    auto takeFloat = [&]() { return (p++)->asFloat(); };
    if (!need(2))
        return false;
    d.kind = takeInt();
    d.flags = takeInt();
    // A set bit means that the edge was not given and has no word in the program. With flags 12,
    // for example, two floats follow, for sub[0] and sub[1], and the other two keep their initial
    // values.
    for (int e = 0; e < 4; ++e)
        if (!(d.flags & (1 << e))) {
            if (!need(1))
                return false;
            d.sub[e] = takeFloat();
        }
    switch (d.kind) {
    case FilterSpec::Blend:
        if (!need(3))
            return false;
        d.mode = takeInt();
        d.in = takeInt();
        d.in2 = takeInt();
        return true;
    case FilterSpec::ColorMatrix: {
        if (!need(2))
            return false;
        d.mode = takeInt();
        d.in = takeInt();
        // The list has no length word of its own: 20 numbers for type 0, one for types 1 and 2,
        // none for the rest. It must match what was written for that type, or the next primitive
        // is read from the wrong word.
        d.count = d.mode == 0 ? 20 : (d.mode == 1 || d.mode == 2) ? 1 : 0;
        if (!need(d.count))
            return false;
        for (int i = 0; i < d.count; ++i)
            d.values[i] = takeFloat();
        return true;
    }
    case FilterSpec::Composite:
        if (!need(3))
            return false;
        d.mode = takeInt();
        d.in = takeInt();
        d.in2 = takeInt();
        // The four coefficients are present for operator 5 alone; the other operators end after
        // their two inputs.
        if (d.mode == 5) {
            if (!need(4))
                return false;
            d.count = 4;
            for (int i = 0; i < 4; ++i)
                d.values[i] = takeFloat();
        }
        return true;
    case FilterSpec::Flood:
        if (!need(4))
            return false;
        d.count = 4;
        for (int i = 0; i < 4; ++i)
            d.values[i] = takeFloat();
        return true;
    case FilterSpec::GaussianBlur:
        if (!need(4))
            return false;
        d.in = takeInt();
        d.count = 2;
        d.values[0] = takeFloat();
        d.values[1] = takeFloat();
        d.flag = takeInt();
        return true;
    case FilterSpec::Image:
        // Two strings follow, the reference first and then the aspect text, and each is measured
        // before readStr() touches it.
        for (std::string* s : {&d.href, &d.aspect}) {
            if (!need(1))
                return false;
            // The length word counts bytes and the text is padded to whole words: 5 bytes take (5
            // + 3) / 4 = 2 words, 3 with the length word. A negative length turns into a huge
            // unsigned one and fails the test below, and 64-bit arithmetic keeps the + 3 from
            // wrapping.
            const uint64_t words = (uint64_t(static_cast<uint32_t>(p->asInt())) + 3) / 4;
            if (uint64_t(end - p) < words + 1)
                return false;
            FilterSpec::readStr(p, *s);
        }
        return true;
    case FilterSpec::Merge: {
        if (!need(1))
            return false;
        const int32_t n = takeInt();
        // Checked before the resize, so the allocation is bounded by the number of words that are
        // really left.
        if (n < 0 || !need(n))
            return false;
        d.inputs.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i)
            d.inputs[size_t(i)] = takeInt();
        return true;
    }
    case FilterSpec::Offset:
        if (!need(3))
            return false;
        d.in = takeInt();
        d.count = 2;
        d.values[0] = takeFloat();
        d.values[1] = takeFloat();
        return true;
    // The length of an unknown kind is not known either, so nothing after it could be decoded.
    default:
        return false;
    }
}

// Stops at the first primitive that cannot be decoded and returns those before it, so the list may
// be shorter than m_nCount. Callers go by the size of the list.
std::vector<FilterProgramEngine::Decoded> decodeAll(const FilterSpec& spec)
{
    std::vector<FilterProgramEngine::Decoded> out;
    const Atom* p = spec.m_aAtoms.data();
    const Atom* end = p + spec.m_aAtoms.count();
    while (p && p < end && static_cast<int32_t>(out.size()) < spec.m_nCount) {
        FilterProgramEngine::Decoded d;
        if (!decodeOne(p, end, d))
            break;
        out.push_back(std::move(d));
    }
    return out;
}

// The modes whose colours and drawn pixels are linear light.
bool wideMode(RenderingMode m)
{
    return m == DisplayP3 || m == Rec2020 || m == scRGB;
}

// A component made finite (NaN 0, within what a half float holds), not clipped.
float finiteColour(float v)
{
    return v == v ? std::clamp(v, -65504.0f, 65504.0f) : 0.0f;
}

bool sameColor(const ColorSpec& a, const ColorSpec& b)
{
    return a.sameComponents(b);
}

// The rendering mode of the context's device (sRGB without one).
RenderingMode modeOf(PaintCtx* ctx)
{
    const PaintDevice* device = ctx ? ctx->getDevice() : nullptr;
    return device ? device->getRenderingMode() : sRGB;
}

// Expands each type to one 4x5 matrix, so that filterColorMatrix() need not know the types. Rows
// are the output red, green, blue and alpha; columns are the same four inputs and a constant
// offset.
void colorMatrixOf(const FilterProgramEngine::Decoded& d, float m[4][5])
{
    std::fill(&m[0][0], &m[0][0] + 20, 0.0f);
    // Fills the 3x3 colour part and passes alpha through unchanged; the offsets stay at the 0 set
    // above.
    auto rows = [&](std::initializer_list<float> v) {
        auto it = v.begin();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] = *it++;
        m[3][3] = 1;
    };
    if (d.mode == 0) {
        // The list is in row order: value 7 goes to row 1, column 2, the share of blue in green.
        for (int i = 0; i < 20; ++i)
            m[i / 5][i % 5] = d.values[i];
    } else if (d.mode == 1) {
        const float s = d.values[0];
        // At s = 1 the matrix is the identity (0.213 + 0.787 = 1, 0.715 - 0.715 = 0). At s = 0 the
        // three rows are all 0.213, 0.715, 0.072, which gives grey.
        rows({0.213f + 0.787f * s, 0.715f - 0.715f * s, 0.072f - 0.072f * s, 0.213f - 0.213f * s,
              0.715f + 0.285f * s, 0.072f - 0.072f * s, 0.213f - 0.213f * s, 0.715f - 0.715f * s,
              0.072f + 0.928f * s});
    } else if (d.mode == 2) {
        // The value is in degrees and is multiplied by pi / 180: 90 becomes about 1.5708. An angle
        // of 0 has cosine 1 and sine 0 and leaves the identity.
        const float a = d.values[0] * 0.017453292f;
        const float c = std::cos(a), s = std::sin(a);
        rows({0.213f + 0.787f * c - 0.213f * s, 0.715f - 0.715f * c - 0.715f * s, 0.072f - 0.072f * c + 0.928f * s,
              0.213f - 0.213f * c + 0.143f * s, 0.715f + 0.285f * c + 0.140f * s, 0.072f - 0.072f * c - 0.283f * s,
              0.213f - 0.213f * c - 0.787f * s, 0.715f - 0.715f * c + 0.715f * s, 0.072f + 0.928f * c + 0.072f * s});
    } else if (d.mode == 3) {
        // rows() is not called for this type, so the colour rows and m[3][3] stay 0: the output is
        // black, with an alpha made from the input's colours. Such an alpha row sends
        // filterColorMatrix() down its general path.
        m[3][0] = 0.2125f;
        m[3][1] = 0.7154f;
        m[3][2] = 0.0721f;
    }
}

// Mode 0 and unknown numbers both end in plain source-over.
Properties::CompositeOperation blendOperator(int32_t mode)
{
    switch (mode) {
    case 1: return Properties::Multiply;
    case 2: return Properties::Screen;
    case 3: return Properties::Darken;
    case 4: return Properties::Lighten;
    default: return Properties::SrcOver;
    }
}

// Operator 5 is not expected here, because run() sends it to filterArithmetic(). "over" is covered
// by the default.
Properties::CompositeOperation compositeOperator(int32_t mode)
{
    switch (mode) {
    case 1: return Properties::SrcIn;
    case 2: return Properties::SrcOut;
    case 3: return Properties::SrcAtop;
    case 4: return Properties::Xor;
    default: return Properties::SrcOver;
    }
}

// Asked before each debug message, because the arguments, toString() above all, are built even
// when the logger drops the line.
bool debugOn()
{
    return qovlog::isEnabled(s_log, qovlog::Level::Debug);
}

FilterEngine* makeEngine(Locatable* element)
{
    return new FilterProgramEngine(element);
}

} // namespace

// ---- Result ----

FilterProgramEngine::Result::Result(const Result& source, PaintCtx* ctx, SurfaceType t)
    : type(t), x(source.roi.x0), y(source.roi.y0), roi(source.roi), color(source.color),
      opacity(t == SurfaceA8 ? source.opacity : 1.0f)
{
    // With no context or an empty region the members are set but the surface stays null, so a
    // caller has to test `surface` before using the result.
    if (!ctx || roi.isEmpty())
        return;
    std::unique_ptr<PaintCtx> similar(
        ctx->createSimilar(PaintCtx::UsageScene, roi.width(), roi.height(), t, roi.x0, roi.y0));
    if (!similar)
        return;
    if (SVG::profiling())
        similar->setProfilingLabel("Solid surface");
    // The opacity is applied exactly once. An A8 mask is filled at full strength and keeps it in
    // `opacity`; another type gets it in its pixels and has `opacity` 1. A flood at 0.5 is thus
    // either a full mask with opacity 0.5 or half-transparent pixels with opacity 1.
    similar->fillSolidRect(roi.x0, roi.y0, roi.x1, roi.y1, PaintServer(source.color),
                           t == SurfaceA8 ? 1.0f : source.opacity, "flood filter", Properties::SrcOver);
    similar->flushSimple();
    surface = similar->getSurface(ctx->getBackend());
}

// Leaves a fully transparent plain colour. `roi` and `linear` keep their old values, so it is the
// opacity of 0 that makes a cleared result draw nothing.
void FilterProgramEngine::Result::clear()
{
    surface.reset();
    type = SurfaceARGB;
    x = y = 0;
    color = ColorSpec();
    opacity = 0;
}

// This is the rectangle of the surface, which may be larger than `roi`, the part that counts. A
// plain colour has no pixels and gives an empty region.
Region FilterProgramEngine::Result::region() const
{
    if (!surface)
        return Region{0, 0, 0, 0};
    return Region{x, y, x + surface->width, y + surface->height};
}

std::string FilterProgramEngine::Result::toString() const
{
    std::string s;
    if (surface) {
        switch (surface->surfaceType) {
        case SurfaceARGB: s = "RGBA"; break;
        case SurfaceRGB: s = "RGB24"; break;
        case SurfaceA8: s = "A8 " + color.unparse(1); break;
        default: s = "???"; break;
        }
    } else {
        s = "Solid " + color.unparse(1);
    }
    char buf[96];
    if (opacity < 1) {
        // Rounded down, so that an opacity just below 1 shows as 99% and cannot be mistaken for
        // full opacity.
        std::snprintf(buf, sizeof buf, " %d%%", static_cast<int>(std::floor(opacity * 100)));
        s += buf;
    }
    if (surface) {
        std::snprintf(buf, sizeof buf, " %dx%d at %d,%d", surface->width, surface->height, x, y);
        s += buf;
    }
    std::snprintf(buf, sizeof buf, " ROI [%d,%d,%d,%d]", roi.x0, roi.y0, roi.x1, roi.y1);
    return s + buf;
}

// ---- Decoded ----

bool FilterProgramEngine::Decoded::sameAs(const Decoded& o) const
{
    // Decides whether run() may keep an old result. The two strings of an image are left out on
    // purpose of this test's scope: run() asks the image source's `dirty` flag, which
    // instanciate() sets when the aspect text or the instance changes.
    if (kind != o.kind || flags != o.flags || mode != o.mode || in != o.in || in2 != o.in2 || flag != o.flag ||
        count != o.count || inputs != o.inputs)
        return false;
    // Edges that are not given are skipped, as their numbers take no part in the region.
    for (int e = 0; e < 4; ++e)
        if (!(flags & (1 << e)) && !(sub[e] == o.sub[e]))
            return false;
    // NaN is unequal to itself, so a primitive holding one counts as changed and is executed
    // again.
    for (int i = 0; i < count; ++i)
        if (!(values[i] == o.values[i]))
            return false;
    return true;
}

// Looks at direct inputs only, which is enough for run(): reuse ends at the first primitive that
// has to be redone, and one that reads the source indirectly comes after the one that reads it
// directly.
bool FilterProgramEngine::Decoded::readsSource() const
{
    auto src = [](int32_t i) { return i == FilterSpec::SourceGraphic || i == FilterSpec::SourceAlpha; };
    switch (kind) {
    case FilterSpec::Blend:
    case FilterSpec::Composite: return src(in) || src(in2);
    case FilterSpec::ColorMatrix:
    case FilterSpec::GaussianBlur:
    case FilterSpec::Offset: return src(in);
    case FilterSpec::Merge: return std::any_of(inputs.begin(), inputs.end(), src);
    default: return false;
    }
}

// ---- engine ----

FilterProgramEngine::FilterProgramEngine(Locatable* element) : FilterEngine(element) {}

FilterProgramEngine::~FilterProgramEngine()
{
    // Called without a container, clear() leaves m_vImageSources filled, which the loop below then
    // deals with.
    clear();
    // Without the document the instances cannot leave its rendering tree: dropped as they are.
    for (auto& source : m_vImageSources)
        source->clearInstanceRoot();
}

// Takes the instances out through the container while it is at hand, and only then destroys their
// holders. Primitives and results are kept.
void FilterProgramEngine::release(Container* container, const ClockValue& time)
{
    for (auto& source : m_vImageSources)
        source->instanciate(m_pElement, container, time, "", "", 0, 0, 0, 0);
    m_vImageSources.clear();
}

// Sets the hook through which FilterEngine creates engines, so it has to run before the first one
// is wanted.
void FilterProgramEngine::install()
{
    FilterEngine::ms_pfnMake = makeEngine;
}

// Forgets the program, the regions, the results and the last run, so that the next run() starts
// from the first primitive. m_bUnfiltered and m_oDeviceBox are not touched; prerun() relies on
// that when it marks the element as unfiltered and then clears.
void FilterProgramEngine::clear(Container* container)
{
    // The instances can be given up only through a container, so without one the image sources
    // stay.
    if (container) {
        for (auto& source : m_vImageSources)
            source->instanciate(m_pElement, container, ClockValue(), "", "", 0, 0, 0, 0);
        m_vImageSources.clear();
    }
    m_oOutput = Result();
    m_bOutputValid = false;
    m_oRun.clear();
    m_vRunRegions.clear();
    m_bHasRun = false;
    m_oSourceGraphic.clear();
    m_oSourceAlpha.clear();
    m_vResults.clear();
    m_pSource.reset();
    m_oFilterRegion = m_oStaticFilterRegion = Region{0, 0, 0, 0};
    m_vPrimitives.clear();
    m_oRunMatrix = Matrix();
    // No program has a count or a unit of -1, so the next prerun() sees a changed program.
    m_nCount = -1;
    m_iUnits[0] = m_iUnits[1] = -1;
}

// Turns a pair of lengths into device pixels. Only the linear part of the matrix is used, as a
// length has no position: at a scale of 2, (3, 0) becomes (6, 0), and a quarter turn makes it (0,
// 3). With box units the lengths are fractions of the element's box, which prerun() must have
// measured.
void FilterProgramEngine::deviceVector(float px, float py, const Matrix& m, float& dx, float& dy) const
{
    const FilterSpec* s = spec();
    if (s && s->m_iPrimitiveUnits == 0) {
        px *= m_fBoxWidth;
        py *= m_fBoxHeight;
    }
    dx = m.a * px + m.c * py;
    dy = m.b * px + m.d * py;
}

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. This symmetry lets the backward
// pass undo an offset exactly by negating the rounded value.
int FilterProgramEngine::roundOffset(float v)
{
    if (!(v == v))
        return 0;
    // The constant is the largest float below 0.5. Adding 0.5 itself would turn 0.49999997 into 1,
    // because the float sum rounds up; this way it stays 0, while 0.5 still becomes 1.
    const float r = v + std::copysign(0.49999997f, v);
    return toPixel(std::trunc(double(r)));
}

void FilterProgramEngine::prerun(Document* document, const ClockValue& time)
{
    // Set before anything can return early: with an empty box and no unfiltered mark, an element
    // whose filter cannot be used shows nothing.
    m_oDeviceBox = Region{};
    m_bUnfiltered = false;
    Locatable* el = m_pElement;
    bool invertible = false;
    const Matrix ctm = el ? el->frame().ctmCache : Matrix();
    const Matrix inverse = ctm.inv(&invertible);
    m_fBoxWidth = m_fBoxHeight = 0;
    std::fill(m_aUserFilterRegion, m_aUserFilterRegion + 4, 0.0f);
    const FilterSpec* s = spec();
    // Written as !(x > 0) so that NaN is refused along with zero and negative sizes. The matrix
    // must be invertible because pixel regions are mapped back to user units further down.
    if (!el || !s || !invertible || !(s->m_fWidth > 0) || !(s->m_fHeight > 0)) {
        clear(document);
        return;
    }
    // Above the limit the element is painted as if it had no filter, unlike the cases above, which
    // hide it. The warning is logged once per engine, as this runs again for later frames.
    if (s->m_nCount > filter_limits::kMaxPrimitives) {
        if (!m_bLoggedLimit)
            QOVLOG_WARN(s_log, "filter with %d primitives (limit %d): painted unfiltered", s->m_nCount,
                        filter_limits::kMaxPrimitives);
        m_bLoggedLimit = true;
        m_bUnfiltered = true;
        clear(document);
        unfilteredBox(document, time);
        return;
    }
    // Holds two corners (left, top, right, bottom), not an origin and a size.
    float* u = m_aUserFilterRegion;
    float bbx0 = 0, bby0 = 0;
    // When both units are user space the element's box is not needed, so it is not measured and
    // the box sizes stay 0.
    if (s->m_iFilterUnits == 1 && s->m_iPrimitiveUnits == 1) {
        u[0] = s->m_fX, u[1] = s->m_fY, u[2] = s->m_fX + s->m_fWidth, u[3] = s->m_fY + s->m_fHeight;
    } else {
        float bx0, by0, bx1, by1;
        if (!el->getBoundingBox(Matrix(), false, bx0, by0, bx1, by1, document, time)) {
            clear(document);
            return;
        }
        m_fBoxWidth = bx1 - bx0;
        m_fBoxHeight = by1 - by0;
        bbx0 = bx0;
        bby0 = by0;
        if (s->m_iFilterUnits == 1) {
            u[0] = s->m_fX, u[1] = s->m_fY, u[2] = s->m_fX + s->m_fWidth, u[3] = s->m_fY + s->m_fHeight;
        } else {
            // Fractions of the box: for a box at x 10 with width 200, an x of -0.1 and a width of
            // 1.2 give a region from -10 to 230.
            u[0] = bx0 + m_fBoxWidth * s->m_fX;
            u[1] = by0 + m_fBoxHeight * s->m_fY;
            u[2] = bx0 + m_fBoxWidth * (s->m_fX + s->m_fWidth);
            u[3] = by0 + m_fBoxHeight * (s->m_fY + s->m_fHeight);
        }
    }
    // Results of a program with another shape are of no use. This has to precede the assignments
    // below, because clear() resets the count, the units and the filter region.
    if (s->m_nCount != m_nCount || s->m_iFilterUnits != m_iUnits[0] || s->m_iPrimitiveUnits != m_iUnits[1])
        clear(document);
    m_nCount = s->m_nCount;
    m_iUnits[0] = s->m_iFilterUnits;
    m_iUnits[1] = s->m_iPrimitiveUnits;
    m_oFilterRegion = pixelRound(ctm, u[0], u[1], u[2], u[3]);
    // A region of at most two pixels in either direction is treated as nothing to draw.
    if (m_oFilterRegion.width() <= 2 || m_oFilterRegion.height() <= 2) {
        clear(document);
        return;
    }
    m_oStaticFilterRegion = pixelRound(el->frame().staticCtmCache, u[0], u[1], u[2], u[3]);
    // The biggest surface a pass may ask for: a few times the output.
    int64_t limit = int64_t(1) << 26;
    // Without a device region the fixed limit of 2^26, or 67108864 pixels, stays in force.
    if (document && !document->deviceRegion().isEmpty())
        limit = filter_limits::kMaxSurfaceFactor * area(document->deviceRegion());
    // Only noted here; the loop below can also raise it for a blur, and both are handled together
    // after it.
    bool oversize = area(m_oFilterRegion) > limit;

    m_vPrimitives.clear();
    // m_vPrimitives is rebuilt at each call, while results and image sources stay, so that run()
    // can compare the new list with the last one.
    std::vector<Decoded> ops = decodeAll(*s);
    m_vPrimitives.reserve(ops.size());
    // Gives the default region of an input: that of an earlier primitive, or the whole filter
    // region for the standard inputs. The index is compared with the primitives built so far, so a
    // reference to a later one also gets the filter region.
    auto sub = [&](int32_t i, bool st) -> const Region& {
        if (i >= 0 && i < static_cast<int32_t>(m_vPrimitives.size()))
            return st ? m_vPrimitives[size_t(i)].staticRegion : m_vPrimitives[size_t(i)].region;
        return st ? m_oStaticFilterRegion : m_oFilterRegion;
    };
    for (Decoded& d : ops) {
        Primitive p;
        // The first round uses the current matrix and the second the static one, so both regions
        // follow from the same rules.
        for (int st = 0; st < 2; ++st) {
            Region r{0, 0, 0, 0};
            switch (d.kind) {
            case FilterSpec::Blend:
            case FilterSpec::Composite: r = unite(sub(d.in, st), sub(d.in2, st)); break;
            case FilterSpec::ColorMatrix:
            case FilterSpec::GaussianBlur:
            case FilterSpec::Offset: r = sub(d.in, st); break;
            case FilterSpec::Merge:
                if (d.inputs.empty()) {
                    r = st ? m_oStaticFilterRegion : m_oFilterRegion;
                } else {
                    // Starts from the first input and not from an empty region, since unite()
                    // would then stretch the result to the origin.
                    r = sub(d.inputs[0], st);
                    for (int32_t i : d.inputs)
                        r = unite(r, sub(i, st));
                }
                break;
            case FilterSpec::Flood:
            case FilterSpec::Image: r = st ? m_oStaticFilterRegion : m_oFilterRegion; break;
            default: break;
            }
            (st ? p.staticRegion : p.region) = r;
        }
        // The exact user corners are taken where possible. Mapping rounded pixels back would
        // enlarge the rectangle a little, and noticeably under a rotation.
        if (p.region == m_oFilterRegion) {
            std::copy(u, u + 4, p.userRegion);
        } else {
            float a, b, c, e;
            inverse.boundingBoxOfRect(float(p.region.x0), float(p.region.y0), float(p.region.x1),
                                      float(p.region.y1), &a, &b, &c, &e);
            p.userRegion[0] = a, p.userRegion[1] = b, p.userRegion[2] = c, p.userRegion[3] = e;
        }
        // The value 15 means that none of the four edges was given. Otherwise the given ones
        // replace their defaults, and the pixel regions are computed again from the user
        // rectangle.
        if ((d.flags & 15) != 15) {
            float* ur = p.userRegion;
            const bool user = s->m_iPrimitiveUnits == 1;
            if (!(d.flags & FilterSpec::NoX))
                ur[0] = user ? d.sub[0] : bbx0 + m_fBoxWidth * d.sub[0];
            if (!(d.flags & FilterSpec::NoY))
                ur[1] = user ? d.sub[1] : bby0 + m_fBoxHeight * d.sub[1];
            // Right and bottom are measured from ur[0] and ur[1], which must be settled first. For
            // a box at x 10 with width 200, an x of 0.5 and a width of 0.25 give 110 and 160.
            if (!(d.flags & FilterSpec::NoWidth))
                ur[2] = ur[0] + (user ? d.sub[2] : m_fBoxWidth * d.sub[2]);
            if (!(d.flags & FilterSpec::NoHeight))
                ur[3] = ur[1] + (user ? d.sub[3] : m_fBoxHeight * d.sub[3]);
            p.region = pixelRound(ctm, ur[0], ur[1], ur[2], ur[3]);
            p.staticRegion = pixelRound(el->frame().staticCtmCache, ur[0], ur[1], ur[2], ur[3]);
        }
        // Nothing may be drawn outside the filter region, whatever the primitive asks for; the
        // later passes count on this.
        p.region = p.region.intersect(m_oFilterRegion);
        p.staticRegion = p.staticRegion.intersect(m_oStaticFilterRegion);
        if (d.kind == FilterSpec::GaussianBlur) {
            float dx, dy;
            deviceVector(d.values[0], d.values[1], ctm, dx, dy);
            // Two radii are allowed for on each side: a 100 by 100 region with radii of 10 is
            // counted as 140 by 140, or 19600 pixels. This estimate can exceed the limit even when
            // the filter region does not.
            const Region reach = widen(p.region, 2 * radiusOf(dx), 2 * radiusOf(dy));
            if (area(reach) > limit)
                oversize = true;
        }
        // The decoded primitive is moved into the list, so `d` must not be read after this.
        p.op = std::move(d);
        m_vPrimitives.push_back(std::move(p));
    }
    if (oversize) {
        if (!m_bLoggedLimit)
            QOVLOG_WARN(s_log, "filter surface above %lld times the output: painted unfiltered",
                        static_cast<long long>(filter_limits::kMaxSurfaceFactor));
        m_bLoggedLimit = true;
        // Set before clear(), which leaves the mark alone. With no primitives and this mark, the
        // region passes hand their input through unchanged.
        m_bUnfiltered = true;
        clear(document);
        unfilteredBox(document, time);
        return;
    }
    // The culling box: how far the output reaches from the element's own device box.
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool exact = false;
    Region box{0, 0, 0, 0};
    if (el->getDeviceBoundingBox_fast(x0, y0, x1, y1, exact, document, time, nullptr, nullptr))
        box = Region{x0, y0, x1, y1};
    // A group's fast box is its children's of the last frame (they are animated after it): where
    // a script or an animation moved them since, their box now, with strokes, counts too.
    float fx0 = 0, fy0 = 0, fx1 = 0, fy1 = 0;
    if (el->getBoundingBox(ctm, true, fx0, fy0, fx1, fy1, document, time)) {
        // The box is already in device pixels, so the identity matrix is used just to round it
        // outwards.
        const Region fresh = pixelRound(Matrix(), fx0, fy0, fx1, fy1);
        box = box.isEmpty() ? fresh : unite(box, fresh);
    }
    // Without a box yet (a group whose children are not animated for this frame) the whole
    // filter region may be reached.
    if (box.isEmpty())
        box = m_oFilterRegion;
    // The box of the element stands for the source here. Besides the culling box, this call fills
    // the activeRegion of the primitives.
    getPixelBoundingBox(false, box, m_oDeviceBox);
}

// Uses the element's own device box, as no filter will enlarge it; without one the box is empty.
void FilterProgramEngine::unfilteredBox(Document* document, const ClockValue& time)
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool exact = false;
    m_oDeviceBox = Region{0, 0, 0, 0};
    if (m_pElement->getDeviceBoundingBox_fast(x0, y0, x1, y1, exact, document, time, nullptr, nullptr))
        m_oDeviceBox = Region{x0, y0, x1, y1};
}

// Image sources are stored in the order of the image primitives, not by primitive index. In a
// program of flood, image, blend, image, primitive 3 has source 1. Null is returned for other
// kinds and while the source has not been created.
FilterProgramEngine::ImageSource* FilterProgramEngine::imageSourceOf(size_t primitive) const
{
    if (primitive >= m_vPrimitives.size() || m_vPrimitives[primitive].op.kind != FilterSpec::Image)
        return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < primitive; ++i)
        n += m_vPrimitives[i].op.kind == FilterSpec::Image;
    return n < m_vImageSources.size() ? m_vImageSources[n].get() : nullptr;
}

namespace {

// How many instance trees (shown by reference) the element lies in: an instance root hangs
// under its owner without being one of its children.
int instanceDepth(const XMLElement* e)
{
    int n = 0;
    // An ordinary first child has no previous sibling either, but it is its parent's firstChild().
    // An element that fails both tests hangs outside the child list, which marks an instance root.
    for (const XMLElement* p = e; p && p->parent(); p = p->parent())
        if (!p->previousSibling() && p->parent()->firstChild() != p)
            ++n;
    return n;
}

// True when the image would show the element itself, one of its ancestors, or the original of
// a copy it lies in: a chain of images through instances (A shows B, whose copy shows C, whose
// copy shows B again) stops at its first repetition instead of growing a level a frame.
bool showsItsOwnChain(const XMLElement* owner, const std::string& href)
{
    // Only references of the form "#id" within the same document can lead back to the owner.
    if (href.size() < 2 || href[0] != '#' || !owner || !owner->document())
        return false;
    const XMLElement* target = owner->document()->getElementById(href.substr(1));
    if (!target)
        return false;
    // Goes up through instance roots as well, since these have a parent; that is how a repetition
    // is found across several instances.
    for (const XMLElement* p = owner; p; p = p->parent()) {
        if (p == target)
            return true;
        // A copy is a different object from its original, so the original it was made from is
        // compared too.
        if (p->isEngineElement() && static_cast<const Element*>(p)->source() == target)
            return true;
    }
    return false;
}

} // namespace

// Returns true when an image differs from what was last drawn. It needs the primitives and user
// regions from prerun(), and leaves the element's matrices and the document's walk state as it
// found them.
bool FilterProgramEngine::animateImages(Document* document, const ClockValue& time, bool visible)
{
    std::vector<size_t> images;
    for (size_t i = 0; i < m_vPrimitives.size(); ++i)
        if (m_vPrimitives[i].op.kind == FilterSpec::Image)
            images.push_back(i);
    // Hidden elements hold no instances. Giving them up counts as a change, but only if there were
    // some.
    if (!visible || images.empty() || !document) {
        if (m_vImageSources.empty())
            return false;
        release(document, time);
        return true;
    }
    bool changed = false;
    // Chains of distinct images stop at the nesting limit of instances; cycles at their first
    // repetition (showsItsOwnChain).
    const bool tooDeep = instanceDepth(m_pElement) >= dom_limits::kMaxInstanceNesting;
    // Sources are matched to image primitives by order and reused, so an unchanged image keeps its
    // instance from frame to frame.
    for (size_t n = 0; n < images.size(); ++n) {
        if (n >= m_vImageSources.size())
            m_vImageSources.push_back(std::make_unique<ImageSource>());
        const Primitive& p = m_vPrimitives[images[n]];
        const float* u = p.userRegion;
        const bool cycle = !tooDeep && showsItsOwnChain(m_pElement, p.op.href);
        // An image that is nested too deeply or would show itself is passed no reference. The size
        // is derived from the corners of the user region.
        m_vImageSources[n]->instanciate(m_pElement, document, time, tooDeep || cycle ? std::string() : p.op.href,
                                        p.op.aspect, u[0], u[1], u[2] - u[0], u[3] - u[1]);
    }
    // When the program has fewer images than before, the surplus sources give up their instances
    // before they are destroyed.
    while (m_vImageSources.size() > images.size()) {
        m_vImageSources.back()->instanciate(m_pElement, document, time, "", "", 0, 0, 0, 0);
        m_vImageSources.pop_back();
        changed = true;
    }
    // What each image must give: the backward pass under both clips (the last primitive's
    // region is what is seen of the output).
    auto needed = [&](size_t k) {
        // A primitive that no other reads needs no pixels. The last one is exempt: its region
        // comes straight from the clip, and its contributiveEmpty flag stays true.
        const Primitive& p = m_vPrimitives[k];
        return p.contributiveEmpty && k + 1 != m_vPrimitives.size() ? Region{0, 0, 0, 0} : p.contributiveRegion;
    };
    Region out;
    // Both backward passes write to the same fields, so the regions of the first must be collected
    // before the second one runs.
    backPropagateClipToViewport(document->clipRegion(), out);
    for (size_t n = 0; n < images.size(); ++n)
        m_vImageSources[n]->clip = needed(images[n]);
    backPropagateClipToViewport(document->deviceRegion(), out);
    for (size_t n = 0; n < images.size(); ++n)
        m_vImageSources[n]->staticClip = needed(images[n]);
    // ImageSource::animate() starts a walk of its own and overwrites the element's matrices, so
    // both are saved here and put back after the loop.
    const Document::WalkState saved = document->walkState();
    const Matrix current = m_pElement->frame().ctmCache, fixed = m_pElement->frame().staticCtmCache;
    const FilterSpec* s = spec();
    const bool boxUnits = s && s->m_iPrimitiveUnits == 0;
    for (auto& source : m_vImageSources) {
        if (source->instanceRoot()) {
            source->animate(m_pElement, current, fixed, document, time, boxUnits);
        } else {
            // Marked as measured with an empty box, so that the forward pass counts it as drawing
            // nothing instead of filling its subregion.
            source->singleColor = false;
            source->box = source->staticBox = Region{0, 0, 0, 0};
            source->measured = true;
        }
        // The flag stays set until the image is rendered or found to lie outside its region, so a
        // change can be reported for more than one frame.
        changed = changed || source->dirty;
    }
    document->restoreWalkState(saved);
    m_pElement->frame().ctmCache = current;
    m_pElement->frame().staticCtmCache = fixed;
    // Prerun measured the output without this frame's images.
    Region box = m_oDeviceBox;
    getPixelBoundingBox(false, box, box);
    (void)box;
    return changed;
}

void FilterProgramEngine::ImageSource::instanciate(Element* owner, Container* container, const ClockValue& time,
                                                   const std::string& href, const std::string& text, float sx,
                                                   float sy, float sw, float sh)
{
    // A new geometry or aspect text on an existing instance makes the base call run twice, first
    // without a reference and then with it, so that the instance is built anew for the new values.
    if (instanceRoot() && (!(sx == x) || !(sy == y) || !(sw == width) || !(sh == height) || text != aspect))
        InstanceUser::instanciate(owner, container, time, std::string());
    InstanceUser::instanciate(owner, container, time, href);
    // Two things follow from a new instance: the picture must be drawn again, and the old box no
    // longer holds. The base class's flag is reset here so that the change is counted once.
    if (instanceChanged()) {
        dirty = true;
        measured = false;
        setInstanceChanged(false);
    }
    // Has to compare before the members are overwritten below. The !(a == b) form treats NaN as a
    // change.
    if (!(sx == x) || !(sy == y) || !(sw == width) || !(sh == height) || text != aspect) {
        dirty = true;
        measured = false;
    }
    x = sx;
    y = sy;
    width = sw;
    height = sh;
    aspect = text;
    if (!instanceRoot()) {
        singleColor = false;
        box = staticBox = Region{0, 0, 0, 0};
    }
}

// Brings the instance to the current time and measures it on the same walk. It gathers the box of
// what is painted and whether all of it has one colour, which later decides the type of the
// surface. Both clips must have been set by the caller.
void FilterProgramEngine::ImageSource::animate(Locatable* element, const Matrix& current, const Matrix& staticMatrix,
                                               Document* document, const ClockValue& time, bool boundingBoxUnits)
{
    document->beginWalk(staticClip, clip);
    // Moves the instance to the image's origin. In box units it is scaled by the inverse of the
    // size as well, and the tests for a positive size keep zero out of the division.
    const Matrix m = boundingBoxUnits && width > 0 && height > 0 ? Matrix(1 / width, 0, 0, 1 / height, x, y)
                                                                  : Matrix(1, 0, 0, 1, x, y);
    // The instance hangs under the element, so the adjusted matrix is put into the element's own
    // frame for the time of the walk; animateImages() restores it.
    element->frame().ctmCache = current * m;
    element->frame().staticCtmCache = staticMatrix * m;
    singleColor = false;
    box = staticBox = Region{0, 0, 0, 0};
    measured = true;
    Element* root = instanceRoot();
    if (!root)
        return;
    bool any = false;
    DOMIteratorShadow walk(*root);
    bool descend = true;
    // In a do-while loop `continue` jumps to the condition, so a node skipped while `descend` is
    // false has its whole subtree skipped too.
    do {
        XMLNode* n = walk.current();
        descend = false;
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE)
            continue;
        document->walkTo(walk.depth());
        auto* e = static_cast<Element*>(static_cast<XMLElement*>(n));
        if (auto* media = dynamic_cast<MultiMedia*>(e))
            media->applyTimeInMedia(time, document);
        e->applyAnimationAfter(time, document);
        Locatable* g = e->graphic();
        if (!g)
            continue;
        if (g->frame().geometryChanged || g->frame().paintChanged)
            dirty = true;
        const SVGElement k = e->kind();
        // These kinds have no painting of their own to measure; their children are visited and
        // counted instead.
        const bool container = k == SVG_AUDIO || k == SVG_A || k == SVG_G || k == SVG_SWITCH || k == SVG_USE;
        if (!container && g->frame().visible && g->frame().painted) {
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            bool exact = false;
            Region fixedBox;
            if (!g->getDeviceBoundingBox_fast(x0, y0, x1, y1, exact, document, time, nullptr, &fixedBox)) {
                singleColor = false;
                box = staticBox = Region{0, 0, 0, 0};
                return;
            }
            const Region b{x0, y0, x1, y1};
            if (!any) {
                singleColor = g->frame().singleColour;
                color = g->frame().singleColourSpec;
                box = b;
                staticBox = fixedBox;
                any = true;
            } else {
                // Stays true only while each painted element has the first one's colour: two black
                // shapes qualify, and a red one after them ends it for the rest of the walk.
                singleColor =
                    singleColor && g->frame().singleColour && color.sameComponents(g->frame().singleColourSpec);
                box = unite(box, b);
                staticBox = unite(staticBox, fixedBox);
            }
        }
        // Nothing below an invisible element is shown, so its children are not visited.
        descend = g->frame().visible;
    } while (walk.next(descend));
    if (!any) {
        singleColor = false;
        box = staticBox = Region{0, 0, 0, 0};
    }
}

// Paints the visible part of the instance in tree order. It relies on animate() having updated the
// frames, since nothing is animated here.
void FilterProgramEngine::ImageSource::render(PaintCtx* ctx, Document* document, const ClockValue& time)
{
    Element* root = instanceRoot();
    if (root) {
        // The context's own rectangle, in device coordinates, bounds what the manager has to
        // paint.
        const Region region{ctx->getX(), ctx->getY(), ctx->getX() + ctx->getWidth(), ctx->getY() + ctx->getHeight()};
        GreedyOpacityManager manager(ctx, region, region, document, time);
        DOMIteratorShadow walk(*root);
        bool descend = true;
        do {
            XMLNode* n = walk.current();
            descend = false;
            if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE)
                continue;
            Locatable* g = static_cast<Element*>(static_cast<XMLElement*>(n))->graphic();
            if (!g || !g->frame().visible)
                continue;
            manager.paint(g, walk.depth(), false);
            descend = true;
        } while (walk.next(descend));
        // Closes whatever the manager still holds back; without it the last groups could be
        // missing from the surface.
        manager.flushToDepth(0);
    }
    dirty = false;
}

void FilterProgramEngine::filterImage(const Region& region, PaintCtx* ctx, ImageSource* source, Document* document,
                                      const ClockValue& time, Result& out)
{
    if (!source)
        return;
    // The surface covers only the part of the picture that lies within the primitive's region,
    // which keeps it small.
    const Region covered = source->box.intersect(region);
    // Nothing will be rendered, so the flag is reset here; otherwise the image would be reported
    // as changed in each frame. `out` stays an empty result.
    if (covered.isEmpty()) {
        source->dirty = false;
        return;
    }
    // A picture in one colour needs coverage alone. The colour is kept beside the mask, where a
    // later colour matrix can change it without touching pixels.
    const SurfaceType type = source->singleColor ? SurfaceA8 : SurfaceARGB;
    std::unique_ptr<PaintCtx> similar(
        ctx->createSimilar(PaintCtx::UsageRaster, covered.width(), covered.height(), type, covered.x0, covered.y0));
    if (!similar)
        return;
    if (SVG::profiling())
        similar->setProfilingLabel("Fragment image surface");
    // The instance draws with its own opacities; the clips in force at the filtered element
    // apply to the filter output.
    similar->setAlphaOnly(false);
    similar->setClipListOffset(static_cast<int>(m_pElement->frame().clipRegions.count()));
    source->render(similar.get(), document, time);
    // The drawing is flushed before the surface is taken from the context, an order that each pass
    // here with a context of its own keeps.
    similar->flushSimple();
    out.type = type;
    out.color = source->color;
    out.opacity = 1;
    out.x = covered.x0;
    out.y = covered.y0;
    out.roi = covered;
    out.surface = similar->getSurface(ctx->getBackend());
    if (!out.surface)
        out = Result();
    if (debugOn())
        QOVLOG_DEBUG(s_log, "Render fragment image -> %s", out.toString().c_str());
}

// Gives the area an input may cover in the forward pass. activeRegion is written in program order,
// so it is valid only for primitives already visited in the same pass. Inputs other than the
// source or a primitive count as filling the filter region.
Region FilterProgramEngine::resolveForward(int index, const Region& src, bool isStatic) const
{
    if (index == FilterSpec::SourceGraphic || index == FilterSpec::SourceAlpha)
        return src;
    if (index >= 0 && index < static_cast<int>(m_vPrimitives.size()))
        return m_vPrimitives[size_t(index)].activeRegion;
    return isStatic ? m_oStaticFilterRegion : m_oFilterRegion;
}

void FilterProgramEngine::getPixelBoundingBox(bool isStatic, const Region& in, Region& out) const
{
    // An empty list has two meanings: an element painted without its filter keeps its box, and
    // otherwise nothing is drawn.
    if (m_vPrimitives.empty()) {
        out = m_bUnfiltered ? in : Region{0, 0, 0, 0};
        return;
    }
    // A copy, because a caller may pass the same object for `in` and `out`, as animateImages()
    // does.
    const Region src = in;
    const Matrix m = isStatic ? m_pElement->frame().staticCtmCache : m_pElement->frame().ctmCache;
    // The method is const but records an activeRegion in each primitive. A call for the static
    // matrix overwrites the values of one for the current matrix, so they must not be kept across
    // calls.
    auto& prims = const_cast<std::vector<Primitive>&>(m_vPrimitives);
    for (Primitive& p : prims) {
        const Decoded& d = p.op;
        const Region& subregion = isStatic ? p.staticRegion : p.region;
        Region box = subregion;
        switch (d.kind) {
        case FilterSpec::Blend: box = unite(resolveForward(d.in, src, isStatic), resolveForward(d.in2, src, isStatic)); break;
        case FilterSpec::ColorMatrix: box = resolveForward(d.in, src, isStatic); break;
        case FilterSpec::Composite: {
            const Region a = resolveForward(d.in, src, isStatic), b = resolveForward(d.in2, src, isStatic);
            box = d.mode == 1 || d.mode == 3 ? a.intersect(b) : d.mode == 2 ? a : unite(a, b);
            break;
        }
        case FilterSpec::GaussianBlur: {
            float dx, dy;
            deviceVector(d.values[0], d.values[1], m, dx, dy);
            // A blur spreads by its radius on each side: an input from 10 to 20 with a radius of 3
            // can reach from 7 to 23.
            box = widen(resolveForward(d.in, src, isStatic), radiusOf(dx), radiusOf(dy));
            break;
        }
        case FilterSpec::Offset: {
            float dx, dy;
            deviceVector(d.values[0], d.values[1], m, dx, dy);
            box = moved(resolveForward(d.in, src, isStatic), roundOffset(dx), roundOffset(dy));
            break;
        }
        case FilterSpec::Image: {
            // Until the image is measured it may cover its whole subregion.
            const ImageSource* source = imageSourceOf(size_t(&p - prims.data()));
            box = source && source->measured ? (isStatic ? source->staticBox : source->box) : subregion;
            break;
        }
        case FilterSpec::Merge:
            // A merge without inputs draws nothing, although prerun() gives it the whole filter
            // region as its subregion.
            if (d.inputs.empty()) {
                box = Region{0, 0, 0, 0};
            } else {
                box = resolveForward(d.inputs[0], src, isStatic);
                for (int32_t i : d.inputs)
                    box = unite(box, resolveForward(i, src, isStatic));
            }
            break;
        default: break;
        }
        // Clipped before the next primitive looks at it, as the pixels outside the subregion are
        // never produced.
        p.activeRegion = box.intersect(subregion);
    }
    out = m_vPrimitives.back().activeRegion;
}

// Adds to the area that one input has to supply. The first contribution replaces the old region
// instead of joining it, since that one is left from an earlier pass. Inputs other than the source
// and the primitives are ignored, as nothing has to be rendered for them.
void FilterProgramEngine::addContributiveRegion(int index, const Region& r)
{
    if (index == FilterSpec::SourceGraphic || index == FilterSpec::SourceAlpha) {
        m_oContributive = m_bContributiveEmpty ? r : unite(m_oContributive, r);
        m_oContributive = m_oContributive.intersect(m_oFilterRegion);
        m_bContributiveEmpty = false;
    } else if (index >= 0 && index < static_cast<int>(m_vPrimitives.size())) {
        Primitive& p = m_vPrimitives[size_t(index)];
        p.contributiveRegion = p.contributiveEmpty ? r : unite(p.contributiveRegion, r);
        p.contributiveRegion = p.contributiveRegion.intersect(p.region);
        p.contributiveEmpty = false;
    }
}

// Works from the visible area of the output back to the area of the source that is needed for it.
// Alongside, each primitive's contributiveRegion is set, which animateImages() uses to clip the
// images.
void FilterProgramEngine::backPropagateClipToViewport(const Region& clip, Region& out)
{
    if (m_vPrimitives.empty()) {
        if (!m_bUnfiltered)
            out = Region{0, 0, 0, 0};
        else
            out = clip;
        return;
    }
    const Matrix m = m_pElement->frame().ctmCache;
    // The flags, not the regions, mark what has been reached, so the flags alone are reset.
    m_bContributiveEmpty = true;
    for (Primitive& p : m_vPrimitives)
        p.contributiveEmpty = true;
    m_vPrimitives.back().contributiveRegion = m_vPrimitives.back().region.intersect(clip);
    // Runs from last to first, because a primitive's own area is complete only when its readers
    // have been visited. With k-- > 0 the unsigned index stops correctly after 0.
    for (size_t k = m_vPrimitives.size(); k-- > 0;) {
        Primitive& p = m_vPrimitives[k];
        // Skips primitives that nobody reads, so their inputs are not asked for anything. The last
        // one is the output and is processed although its flag is still set.
        if (p.contributiveEmpty && k + 1 != m_vPrimitives.size())
            continue;
        const Region r = p.contributiveRegion;
        const Decoded& d = p.op;
        switch (d.kind) {
        case FilterSpec::Blend:
        case FilterSpec::Composite:
            addContributiveRegion(d.in, r);
            addContributiveRegion(d.in2, r);
            break;
        case FilterSpec::ColorMatrix: addContributiveRegion(d.in, r); break;
        case FilterSpec::GaussianBlur: {
            float dx, dy;
            deviceVector(d.values[0], d.values[1], m, dx, dy);
            // The pixels next to the wanted area flow into it: an output from 10 to 20 with a
            // radius of 3 needs the input from 7 to 23.
            addContributiveRegion(d.in, widen(r, radiusOf(dx), radiusOf(dy)));
            break;
        }
        case FilterSpec::Offset: {
            float dx, dy;
            deviceVector(d.values[0], d.values[1], m, dx, dy);
            // The reverse of the forward move: with an offset of 5, an output from 10 to 20 comes
            // from 5 to 15.
            addContributiveRegion(d.in, moved(r, -roundOffset(dx), -roundOffset(dy)));
            break;
        }
        case FilterSpec::Merge:
            for (int32_t i : d.inputs)
                addContributiveRegion(i, r);
            break;
        default: break;
        }
    }
    // Empty when no primitive reads the source, as in a filter made of a single flood.
    out = m_bContributiveEmpty ? Region{0, 0, 0, 0} : m_oContributive;
}

// ---- standard inputs ----

void FilterProgramEngine::createSourceGraphic(bool regionOnly)
{
    // Everything is cleared first, so without a source the result has no surface and draws
    // nothing.
    m_oSourceGraphic.clear();
    if (!m_pSource)
        return;
    m_oSourceGraphic.type = m_pSource->contentType(m_oSourceGraphic.color);
    m_oSourceGraphic.roi = m_pSource->bbox().intersect(m_oFilterRegion);
    // Stops with the type, the colour and the region known, for a merge that paints the source
    // itself. As the surface is still null, source() renders it later if another reader needs
    // pixels.
    if (regionOnly)
        return;
    m_oSourceGraphic.surface = m_pSource->renderToSurface(false, m_oSourceGraphic.color, m_oSourceGraphic.opacity,
                                                          m_oSourceGraphic.x, m_oSourceGraphic.y);
    if (debugOn())
        QOVLOG_DEBUG(s_log, "Render source graphic -> %s", m_oSourceGraphic.toString().c_str());
}

// Asks the source for coverage only and keeps its colour beside the mask. It has no region-only
// form, since no pass paints the alpha directly.
void FilterProgramEngine::createSourceAlpha()
{
    m_oSourceAlpha.clear();
    if (!m_pSource)
        return;
    m_pSource->contentType(m_oSourceAlpha.color);
    m_oSourceAlpha.type = SurfaceA8;
    m_oSourceAlpha.roi = m_pSource->bbox().intersect(m_oFilterRegion);
    m_oSourceAlpha.surface = m_pSource->renderToSurface(true, m_oSourceAlpha.color, m_oSourceAlpha.opacity,
                                                        m_oSourceAlpha.x, m_oSourceAlpha.y);
    if (debugOn())
        QOVLOG_DEBUG(s_log, "Render source alpha -> %s", m_oSourceAlpha.toString().c_str());
}

// Finds an input by number: from 0 up a result of this run, below that a standard input. The
// pointer leads into the engine's members, and one into m_vResults is valid only until the next
// result is appended.
FilterProgramEngine::Result* FilterProgramEngine::source(int index, bool regionOnly)
{
    // Only primitives that have already run can be read; a reference to a later one gives null,
    // which callers treat as an empty input.
    if (index >= 0)
        return index < static_cast<int>(m_vResults.size()) ? &m_vResults[size_t(index)] : nullptr;
    // What the context draws is in its own space: sRGB-encoded in the sRGB mode, linear light in
    // the wide modes.
    Result* r = nullptr;
    switch (index) {
    case FilterSpec::SourceGraphic:
        // Rendered on first use and shared by later readers. run() clears the result when the
        // source or the filter region has changed.
        if (!m_oSourceGraphic.surface)
            createSourceGraphic(regionOnly);
        r = &m_oSourceGraphic;
        break;
    case FilterSpec::SourceAlpha:
        if (!m_oSourceAlpha.surface)
            createSourceAlpha();
        r = &m_oSourceAlpha;
        break;
    case FilterSpec::FillPaint:
        r = &m_oFillPaint;
        break;
    case FilterSpec::StrokePaint:
        r = &m_oStrokePaint;
        break;
    default: return nullptr;
    }
    // Set at each request, because the mode of the device can differ from one run to the next.
    r->linear = m_bDrawnLinear;
    return r;
}

// ---- primitive operations ----

void FilterProgramEngine::filterFlood(const Region& region, float r, float g, float b, float opacity, Result& out)
{
    // No surface is made: the flood stays a colour, an opacity and a region, and the passes that
    // need pixels make them. The caller sets the colour space.
    out.roi = region;
    out.color = ColorSpec(r, g, b);
    out.opacity = opacity;
    out.type = SurfaceARGB;
    out.surface.reset();
    if (debugOn())
        QOVLOG_DEBUG(s_log, "Flood -> %s", out.toString().c_str());
}

// Chooses the cheapest way that gives the right result: the whole matrix on pixels when alpha and
// colours mix, the colour rows alone on pixels when alpha is merely scaled, and plain arithmetic
// on one colour for masks and floods.
void FilterProgramEngine::filterColorMatrix(const Region& region, PaintCtx* ctx, const float m[4][5],
                                            const Result& in, Result& out)
{
    out.roi = in.roi.intersect(region);
    out.type = in.type;
    const float alpha = m[3][3];
    // An alpha row that reads colour or adds an offset (luminanceToAlpha) is not a scaling of
    // the input's alpha: the whole matrix runs on pixels, single colours made pixels first.
    const bool general = m[3][0] != 0 || m[3][1] != 0 || m[3][2] != 0 || m[3][4] != 0 || m[0][3] != 0 ||
                         m[1][3] != 0 || m[2][3] != 0;
    if (general) {
        Result pixels = in;
        // The matrix needs real colours in each pixel, so a mask or a plain colour is first
        // painted into an ARGB surface. Its opacity goes into the pixels there, which is why
        // pixels.opacity is 1.
        if (!in.surface || in.type == SurfaceA8) {
            pixels = Result();
            pixels.roi = in.roi;
            pixels.x = in.roi.x0;
            pixels.y = in.roi.y0;
            pixels.type = SurfaceARGB;
            pixels.opacity = 1;
            if (!in.roi.isEmpty() && in.opacity > 0) {
                std::unique_ptr<PaintCtx> similar(ctx->createSimilar(PaintCtx::UsageScene, in.roi.width(),
                                                                     in.roi.height(), SurfaceARGB, in.roi.x0,
                                                                     in.roi.y0));
                if (similar) {
                    if (in.surface)
                        similar->fillSurface(in.roi.x0, in.roi.y0, in.roi.x1, in.roi.y1, in.surface, in.region(),
                                             Matrix(), in.color, in.opacity, "colour matrix source", nullptr,
                                             Properties::SrcOver);
                    else
                        similar->fillSolidRect(in.roi.x0, in.roi.y0, in.roi.x1, in.roi.y1, PaintServer(in.color),
                                               in.opacity, "colour matrix source", Properties::SrcOver);
                    similar->flushSimple();
                    pixels.surface = similar->getSurface(ctx->getBackend());
                }
            }
        }
        out.type = SurfaceARGB;
        out.color = ColorSpec();
        out.surface = pixels.surface ? ctx->filterColorMatrix(pixels.x, pixels.y, pixels.surface, out.roi, m) : nullptr;
        out.x = out.roi.x0;
        out.y = out.roi.y0;
        out.opacity = pixels.surface ? std::clamp(pixels.opacity, 0.0f, 1.0f) : 0.0f;
        if (debugOn())
            QOVLOG_DEBUG(s_log, "Color matrix -> %s", out.toString().c_str());
        return;
    }
    if (in.surface && in.type != SurfaceA8) {
        float mm[4][5];
        std::copy(&m[0][0], &m[0][0] + 20, &mm[0][0]);
        // The alpha factor is taken out of the matrix and put on the result's opacity, so it is
        // not applied twice: a factor of 0.5 on an input of opacity 0.8 gives 0.4.
        mm[3][3] = 1;
        out.surface = ctx->filterColorMatrix(in.x, in.y, in.surface, out.roi, mm);
        out.x = out.roi.x0;
        out.y = out.roi.y0;
        out.color = in.color;
        out.opacity = std::clamp(alpha * in.opacity, 0.0f, 1.0f);
        if (debugOn())
            QOVLOG_DEBUG(s_log, "Color matrix -> %s", out.toString().c_str());
        return;
    }
    // For a mask or a plain colour the surface is shared with the input as it is; the matrix
    // changes only the colour beside it.
    out.surface = in.surface;
    out.x = in.x;
    out.y = in.y;
    // On the colour as it is, as the pixel kernels take pixels; the wide modes keep values
    // beyond 0..1.
    const bool wide = wideMode(modeOf(ctx));
    const ColorSpec c = in.color;
    for (int r = 0; r < 3; ++r) {
        // Column 3 is left out because the general path has taken the matrices where it is not 0.
        // Pure red through "saturate" 0 becomes 0.213 in each component.
        const float v = m[r][0] * c[0] + m[r][1] * c[1] + m[r][2] * c[2] + m[r][4];
        out.color[r] = wide ? finiteColour(v) : std::clamp(v == v ? v : 0.0f, 0.0f, 1.0f);
    }
    out.opacity = std::clamp(alpha * in.opacity, 0.0f, 1.0f);
    // clamp() returns NaN unchanged, so it is replaced separately.
    if (!(out.opacity == out.opacity))
        out.opacity = 0;
    if (debugOn())
        QOVLOG_DEBUG(s_log, "Color matrix global -> %s", out.toString().c_str());
}

// Moves a result without touching its pixels: the surface is shared and only its position and
// region differ. The copy brings the colour space of the input along, which run() counts on.
void FilterProgramEngine::filterOffset(const Region& region, float dx, float dy, const Result& in, Result& out)
{
    out = in;
    const int ox = roundOffset(dx), oy = roundOffset(dy);
    out.x = toPixel(double(out.x) + ox);
    out.y = toPixel(double(out.y) + oy);
    // The moved region is cut to the subregion: 0 to 10 moved by 5 within 0 to 12 leaves 5 to 12.
    out.roi = moved(in.roi, ox, oy).intersect(region);
    if (debugOn())
        QOVLOG_DEBUG(s_log, "Offset -> %s", out.toString().c_str());
}

// Tries two forms of "in" that need no pixel work, then decides whether one colour is enough for
// the result, and only then calls the context's compositing pass.
void FilterProgramEngine::filterOperator(const Region& region, PaintCtx* ctx, int op, const Result& in,
                                         const Result& in2, Result& out)
{
    // Against a plain colour, "in" merely cuts the first input to the second one's region and
    // multiplies the opacities: 0.5 and 0.5 give 0.25.
    if (op == Properties::SrcIn && in.surface && !in2.surface) {
        out = in;
        out.roi = in.roi.intersect(in2.roi).intersect(region);
        out.opacity = in.opacity * in2.opacity;
        if (debugOn())
            QOVLOG_DEBUG(s_log, "Clip to ROI -> %s", out.toString().c_str());
        return;
    }
    // The mirrored case: a plain colour seen through a mask is that same mask with the new colour,
    // so the second input's surface is shared.
    if (op == Properties::SrcIn && !in.surface && in2.singleColored()) {
        out.type = in2.type;
        out.surface = in2.surface;
        out.x = in2.x;
        out.y = in2.y;
        out.roi = in2.roi.intersect(in.roi).intersect(region);
        out.color = in.color;
        out.opacity = in2.opacity * in.opacity;
        if (debugOn())
            QOVLOG_DEBUG(s_log, "Change single color -> %s", out.toString().c_str());
        return;
    }
    bool a8 = false;
    // One colour is enough when both inputs have the same one, or for "out", where the second
    // input only removes parts of the first.
    if (in.singleColored() &&
        (op == Properties::SrcOut || (in2.singleColored() && sameColor(in.color, in2.color))))
        a8 = true;
    if (op == Properties::SrcIn && in.surface && in.type == SurfaceA8)
        a8 = true;
    // Of the second input "in" uses the alpha alone, so its colours do not matter and the flood's
    // colour can stand beside a mask.
    if (op == Properties::SrcIn && !in.surface && in2.surface && in2.type != SurfaceA8)
        a8 = true;
    out.type = a8 ? SurfaceA8 : SurfaceARGB;
    out.color = a8 ? in.color : ColorSpec();
    Region area;
    float k = 1;
    out.surface = ctx->filterComposition(region, out.type, static_cast<Properties::CompositeOperation>(op), in.x,
                                         in.y, in.surface, in.roi, in.color, in.opacity, in2.x, in2.y, in2.surface,
                                         in2.roi, in2.color, in2.opacity, area, k);
    out.roi = area;
    out.opacity = k;
    out.x = area.x0;
    out.y = area.y0;
    // Without a surface the result would pass for a plain colour, so its region and opacity are
    // emptied to make it draw nothing.
    if (!out.surface) {
        out.roi = Region{0, 0, 0, 0};
        out.opacity = 0;
    }
    if (debugOn())
        QOVLOG_DEBUG(s_log, "Operator %s -> %s", PaintCtx::operatorName(static_cast<Properties::CompositeOperation>(op)),
                     out.toString().c_str());
}

// Has no short cut for single colours, as the coefficients mix the colours of both inputs; the
// result is an ARGB surface with its opacity already in the pixels.
void FilterProgramEngine::filterArithmetic(const Region& region, PaintCtx* ctx, const float k[4], const Result& in,
                                           const Result& in2, Result& out)
{
    Region area;
    out.type = SurfaceARGB;
    out.surface = ctx->filterArithmetic(region, k, in.x, in.y, in.surface, in.roi, in.color, in.opacity, in2.x,
                                        in2.y, in2.surface, in2.roi, in2.color, in2.opacity, area);
    out.roi = out.surface ? area : Region{0, 0, 0, 0};
    out.x = area.x0;
    out.y = area.y0;
    out.opacity = out.surface ? 1.0f : 0.0f;
    if (debugOn())
        QOVLOG_DEBUG(s_log, "Arithmetic -> %s", out.toString().c_str());
}

// Blurs a surface directly, and a plain colour by way of a mask. The deviations are in device
// pixels and come without a sign from run(). Colour and opacity are carried over, because a blur
// changes coverage and not the colour beside a mask.
void FilterProgramEngine::filterGaussianBlur(const Region& region, PaintCtx* ctx, float sx, float sy, bool flag,
                                             const Result& in, Result& out)
{
    out.color = in.color;
    out.opacity = in.opacity;
    if (!(sx == sx))
        sx = 0;
    if (!(sy == sy))
        sy = 0;
    Region result{0, 0, 0, 0};
    if (in.surface) {
        // Blurred edges are partly transparent, so an input without alpha gets an output with it.
        out.type = in.type == SurfaceRGB ? SurfaceARGB : in.type;
        const int rx = radiusOf(sx), ry = radiusOf(sy);
        // Reads no more than can affect the region: for a region from 10 to 50, a radius of 5 and
        // an input from 0 to 30, it takes 5 to 30.
        Region src{std::max(toPixel(double(region.x0) - rx), in.roi.x0), std::max(toPixel(double(region.y0) - ry), in.roi.y0),
                   std::min(toPixel(double(region.x1) + rx), in.roi.x1), std::min(toPixel(double(region.y1) + ry), in.roi.y1)};
        // Where input and region do not meet, the source area becomes empty instead of negative.
        src.x1 = std::max(src.x1, src.x0);
        src.y1 = std::max(src.y1, src.y0);
        out.surface = ctx->filterGaussian(in.x, in.y, in.surface, src, sx, sy, result, flag);
    } else {
        // A flood has edges to blur at its region's border. The mask is filled at full strength,
        // and the opacity copied above applies it once.
        Result mask(in, ctx, SurfaceA8);
        if (mask.surface) {
            out.type = SurfaceA8;
            out.surface = ctx->filterGaussian(mask.x, mask.y, mask.surface, in.roi, sx, sy, result, flag);
        }
    }
    if (!out.surface)
        result = Region{0, 0, 0, 0};
    out.x = result.x0;
    out.y = result.y0;
    out.roi = result.intersect(region);
    if (debugOn())
        QOVLOG_DEBUG(s_log, "Gaussian blur -> %s", out.toString().c_str());
}

// Paints the inputs over one another, the first at the bottom. Null entries stand for inputs that
// do not exist and count as empty. The source graphic may arrive with a region but no surface,
// which is why it is recognised by its address in several places.
void FilterProgramEngine::filterMerge(const Region& region, PaintCtx* ctx, const std::vector<Result*>& inputs,
                                      Result& out)
{
    static const Result s_empty;
    auto at = [&](size_t i) -> const Result& { return inputs[i] ? *inputs[i] : s_empty; };
    if (inputs.empty())
        return;
    if (inputs.size() == 1) {
        // A single input is passed on without painting, so a source known only by its region needs
        // its pixels after all.
        if (inputs[0] == &m_oSourceGraphic && !m_oSourceGraphic.surface)
            createSourceGraphic(false);
        out = at(0);
        out.roi = out.roi.intersect(region);
        if (debugOn())
            QOVLOG_DEBUG(s_log, "Skipped singleton merge -> %s", out.toString().c_str());
        return;
    }
    const Result& first = at(0);
    // A source graphic without a surface would look like a plain colour, so its content type is
    // asked as well.
    bool a8 = first.singleColored() && !(inputs[0] == &m_oSourceGraphic && m_oSourceGraphic.type != SurfaceA8);
    out.color = first.color;
    Region roi = first.roi;
    for (size_t i = 1; i < inputs.size(); ++i) {
        const Result& r = at(i);
        const bool isSource = inputs[i] == &m_oSourceGraphic;
        // A mask is enough only while all inputs share one colour and none brings coloured pixels;
        // the first exception turns the merge to ARGB.
        if (a8 && (!sameColor(r.color, out.color) || ((r.surface || isSource) && r.type != SurfaceA8)))
            a8 = false;
        roi = unite(roi, r.roi);
    }
    out.type = a8 ? SurfaceA8 : SurfaceARGB;
    out.roi = roi.intersect(region);
    out.opacity = 1;
    out.x = out.roi.x0;
    out.y = out.roi.y0;
    if (out.roi.isEmpty())
        return;
    std::unique_ptr<PaintCtx> similar(
        ctx->createSimilar(PaintCtx::UsageScene, out.roi.width(), out.roi.height(), out.type, out.roi.x0, out.roi.y0));
    if (!similar)
        return;
    if (SVG::profiling())
        similar->setProfilingLabel("Merge filter");
    if (debugOn())
        QOVLOG_DEBUG(s_log, "Merging %d sources -> %s", static_cast<int>(inputs.size()), out.toString().c_str());
    const std::string label = similar->getProfilingLabel();
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Result& r = at(i);
        const int n = static_cast<int>(i);
        if (r.surface) {
            const Region place = r.region();
            similar->fillSurface(r.roi.x0, r.roi.y0, r.roi.x1, r.roi.y1, r.surface, place, Matrix(), r.color,
                                 r.opacity, label, nullptr, Properties::SrcOver);
            if (debugOn())
                QOVLOG_DEBUG(s_log, "  Merge source #%d by painting", n);
        } else if (inputs[i] != &m_oSourceGraphic) {
            // A plain colour with an empty region or no opacity is skipped; an empty input ends up
            // here.
            if (!r.roi.isEmpty() && r.opacity > 0)
                similar->fillSolidRect(r.roi.x0, r.roi.y0, r.roi.x1, r.roi.y1, PaintServer(r.color), r.opacity,
                                       "Flood source", Properties::SrcOver);
            if (debugOn())
                QOVLOG_DEBUG(s_log, "  Merge source #%d by solid fill", n);
        } else if (m_pSource) {
            // Live elements on back ends that cannot paint them into this surface go through
            // one of their own.
            const Backend b = similar->getBackend();
            const bool indirect = m_pSource->hasLocatable(ctx) &&
                                  (inBackendClass(b, kBackendNativeClass) || ctx->getBackend() == BackendList);
            ColorSpec colour;
            float opacity = 1;
            int sx = 0, sy = 0;
            // renderToSurface() reports colour, opacity and position through its arguments, and
            // these place the pixels below. If it gives none, this input adds nothing; direct
            // painting is tried only when the detour was not required.
            SurfacePtr pixels =
                indirect ? m_pSource->renderToSurface(out.type == SurfaceA8, colour, opacity, sx, sy) : nullptr;
            if (pixels) {
                const Region place{sx, sy, sx + pixels->width, sy + pixels->height};
                similar->fillSurface(place.x0, place.y0, place.x1, place.y1, pixels, place, Matrix(), colour, opacity,
                                     label, nullptr, Properties::SrcOver);
                if (debugOn())
                    QOVLOG_DEBUG(s_log, "  Merge source #%d by indirect rendering of source graphic", n);
            } else if (!indirect) {
                m_pSource->renderTo(similar.get());
                if (debugOn())
                    QOVLOG_DEBUG(s_log, "  Merge source #%d by direct rendering of source graphic", n);
            }
        }
    }
    similar->flushSimple();
    out.surface = similar->getSurface(ctx->getBackend());
}

// Executes the program and returns the output, or null when there is nothing to run. The returned
// result belongs to the engine and is good until the next run() or clear(). Leading primitives
// that are unchanged keep their results; from the first difference on, everything is executed
// again.
const FilterProgramEngine::Result* FilterProgramEngine::run(PaintCtx* ctx, GraphicsSource* src, Document* document,
                                                            const ClockValue& time)
{
    // Takes ownership at once, so the source is freed or replaced on every way out.
    std::unique_ptr<GraphicsSource> incoming(src);
    // Inputs cut to another filter region are stale too: a smaller region must not read the
    // pixels the wider one let in.
    const bool stale = !m_pSource || !incoming || m_pSource->isDifferentFrom(*incoming) ||
                       !(m_oSourceFilterRegion == m_oFilterRegion);
    // Stored only after the comparison above, which needs the region of the previous run.
    m_oSourceFilterRegion = m_oFilterRegion;
    if (stale) {
        m_oSourceGraphic.clear();
        m_oSourceAlpha.clear();
    }
    m_pSource = std::move(incoming);
    m_nExecuted = 0;
    ++m_nRuns;
    if (m_vPrimitives.empty() || !ctx)
        return nullptr;
    // Reuse the leading primitives that did not change.
    size_t i = 0;
    if (m_bHasRun) {
        // The stored program is decoded again to be compared; the smallest of the three sizes
        // keeps the index valid in each list.
        std::vector<Decoded> last = decodeAll(m_oRun);
        const size_t n = std::min({last.size(), m_vResults.size(), m_vPrimitives.size()});
        // An image can change while its primitive stays the same, so its source is asked too.
        auto imageClean = [&](size_t k) {
            const ImageSource* source = imageSourceOf(k);
            return m_vPrimitives[k].op.kind != FilterSpec::Image || !source || !source->dirty;
        };
        const size_t m = std::min(n, m_vRunRegions.size());
        // Stops at the first primitive that fails a test. Those after it may read it, so they are
        // redone even if they are equal themselves. With two of five unchanged, i is 2 and three
        // are executed.
        while (i < m && last[i].sameAs(m_vPrimitives[i].op) && m_vRunRegions[i] == m_vPrimitives[i].region &&
               !(stale && m_vPrimitives[i].op.readsSource()) && imageClean(i))
            ++i;
    }
    const Matrix ctm = m_pElement->frame().ctmCache;
    // Offsets, deviations and regions depend on the matrix, so the old results hold only for
    // exactly the same one. resize() then drops the results from the first change on.
    if (i > 0 && m_oRunMatrix == ctm) {
        m_vResults.resize(i);
    } else {
        m_vResults.clear();
        m_oRunMatrix = ctm;
        i = 0;
    }
    if (const FilterSpec* s = spec())
        m_oRun = *s;
    m_bHasRun = true;
    // Recorded for the next run's comparison, because prerun() will have replaced the regions by
    // then.
    m_vRunRegions.clear();
    for (const Primitive& p : m_vPrimitives)
        m_vRunRegions.push_back(p.region);
    m_bDrawnLinear = wideMode(modeOf(ctx));
    const bool drawn = m_bDrawnLinear;
    static const Result s_empty;
    // Captured by reference below, so it must be set for the current primitive before in() is
    // called.
    bool lin = false;
    // An input in the colour space of the primitive that reads it.
    auto in = [&](int32_t index) -> Result {
        const Result* r = source(index, false);
        return r ? inSpace(*r, lin, ctx) : s_empty;
    };
    for (; i < m_vPrimitives.size(); ++i) {
        const Primitive& p = m_vPrimitives[i];
        const Decoded& d = p.op;
        const Region& region = p.region;
        lin = (d.flags & FilterSpec::LinearRGB) != 0;
        Result out;
        // The passes that build a new result leave this mark alone, and those that copy an input
        // get one already converted to the same space.
        out.linear = lin;
        ++m_nExecuted;
        // A primitive with an empty region still gets an empty result, as inputs are found by
        // their position in m_vResults.
        if (!region.isEmpty()) {
            switch (d.kind) {
            case FilterSpec::Blend: filterOperator(region, ctx, blendOperator(d.mode), in(d.in), in(d.in2), out); break;
            case FilterSpec::ColorMatrix: {
                float m[4][5];
                colorMatrixOf(d, m);
                filterColorMatrix(region, ctx, m, in(d.in), out);
                break;
            }
            case FilterSpec::Composite:
                if (d.mode == 5)
                    filterArithmetic(region, ctx, d.values, in(d.in), in(d.in2), out);
                else
                    filterOperator(region, ctx, compositeOperator(d.mode), in(d.in), in(d.in2), out);
                break;
            case FilterSpec::Flood:
                // flood-color is a colour of the mode, as drawn colours are.
                filterFlood(region, d.values[0], d.values[1], d.values[2], d.values[3], out);
                // Marked as the space it was given in, then converted to the one the primitive
                // works in; for the other order the mark would be wrong.
                out.linear = drawn;
                out = inSpace(out, lin, ctx);
                break;
            case FilterSpec::GaussianBlur: {
                float sx = 0, sy = 0;
                deviceVector(d.values[0], d.values[1], ctm, sx, sy);
                // The signs that a flip or a rotation leaves in the vector mean nothing for a
                // blur.
                filterGaussianBlur(region, ctx, std::fabs(sx), std::fabs(sy), d.flag != 0, in(d.in), out);
                break;
            }
            case FilterSpec::Merge: {
                // The last merge of a filter paints a trailing SourceGraphic straight into its
                // surface when nothing rendered it before.
                // (In another space the source is rendered and converted like any input.)
                const bool direct = lin == drawn && i + 1 == m_vPrimitives.size() && !d.inputs.empty() &&
                                    d.inputs.back() == FilterSpec::SourceGraphic;
                std::vector<Result*> inputs;
                // A deque keeps its elements in place when it grows at the end; `inputs` holds
                // pointers to them, which a growing vector would invalidate.
                std::deque<Result> converted;
                for (size_t k = 0; k < d.inputs.size(); ++k) {
                    // The trailing source is left null for the moment, because source() would
                    // render it, which the direct way avoids.
                    Result* r = direct && k + 1 == d.inputs.size() ? nullptr : source(d.inputs[k], false);
                    if (r && r->linear != lin) {
                        converted.push_back(inSpace(*r, lin, ctx));
                        r = &converted.back();
                    }
                    inputs.push_back(r);
                }
                if (direct) {
                    // If no earlier primitive has rendered the source, only its region and type
                    // are fetched; filterMerge() then paints it into its own surface.
                    if (!m_oSourceGraphic.surface)
                        createSourceGraphic(true);
                    m_oSourceGraphic.linear = drawn;
                    inputs.back() = &m_oSourceGraphic;
                }
                filterMerge(region, ctx, inputs, out);
                break;
            }
            case FilterSpec::Image:
                // The picture is drawn as the context draws (in its own space).
                filterImage(region, ctx, imageSourceOf(i), document, time, out);
                out.linear = drawn;
                out = inSpace(out, lin, ctx);
                break;
            case FilterSpec::Offset: {
                float dx = 0, dy = 0;
                deviceVector(d.values[0], d.values[1], ctm, dx, dy);
                // Moving pixels keeps their colours: the input's space is kept.
                const Result* r = source(d.in, false);
                filterOffset(region, dx, dy, r ? *r : s_empty, out);
                break;
            }
            default: break;
            }
        }
        m_vResults.push_back(std::move(out));
    }
    if (m_vResults.empty()) {
        m_oRunMatrix = ctm;
        return nullptr;
    }
    // In the drawing space already, so the stored result is returned itself, without a copy.
    if (m_vResults.back().linear == drawn)
        return &m_vResults.back();
    // The converted output is kept, so a run that executed nothing does not repeat the conversion.
    if (m_nExecuted > 0 || !m_bOutputValid)
        m_oOutput = inSpace(m_vResults.back(), drawn, ctx);
    m_bOutputValid = true;
    return &m_oOutput;
}

// Returns the result in the wanted colour space and leaves the stored one as it is, so several
// primitives can read it in different spaces. The colour beside the surface is always converted,
// the pixels only where they carry colours.
FilterProgramEngine::Result FilterProgramEngine::inSpace(const Result& r, bool linear, PaintCtx* ctx)
{
    if (r.linear == linear)
        return r;
    Result c = r;
    c.linear = linear;
    if (wideMode(modeOf(ctx))) {
        // The curve on the mode's own components, unclipped, as the pixels get it.
        c.color = linear ? decodeSRGBCurve(r.color) : encodeSRGBCurve(r.color);
    } else {
        for (int k = 0; k < 3; ++k) {
            // Outside the wide modes the colour is cut to 0..1 before the standard sRGB curve: an
            // encoded 0.5 becomes about 0.214 in linear light, and the short straight part near 0
            // avoids the power function.
            const float v = std::clamp(r.color[k], 0.0f, 1.0f);
            c.color[k] = linear ? (v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f))
                                : (v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f);
        }
    }
    // A mask holds coverage, which has no colour space; its colour has been converted above.
    if (r.surface && r.type != SurfaceA8 && ctx && !r.roi.isEmpty()) {
        if (SurfacePtr s = ctx->filterColorSpace(r.x, r.y, r.surface, r.roi, linear)) {
            // The new surface begins at the corner of `roi` and not at that of the old surface, so
            // its position has to change with it.
            c.surface = std::move(s);
            c.x = r.roi.x0;
            c.y = r.roi.y0;
        }
    }
    return c;
}

} // namespace svg
