/*
 * Keeps a path as the flat cairo_path_data_t sequence that Cairo reads: a header for each segment,
 * then its points. build() replays a PathSpec through the drawing methods, which also maintain the
 * current point and the start of the subpath, and appendTo() hands the result to a context. In
 * between, the path can be transformed, measured or rewritten by walking from header to header, so
 * a wrong length would make points be read as headers.
 */
#include "device/svglib/paint/internal/CairoPath.h"

#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/PaintCtx.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace svg {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
// A cubic whose control points stray from its chord by at most this share of the chord's
// length counts as in line with it (so within 0.32 % a long curve is drawn straight).
constexpr double kInLineShare = 0.00316;

// The length counts the header itself: 2 for a move or line, 4 for a curve, 1 for a close.
cairo_path_data_t header(cairo_path_data_type_t type, int length)
{
    cairo_path_data_t d;
    d.header.type = type;
    d.header.length = length;
    return d;
}

cairo_path_data_t pointData(double x, double y)
{
    cairo_path_data_t d;
    d.point.x = x;
    d.point.y = y;
    return d;
}

} // namespace

void CairoPath::point(double x, double y)
{
    // A NaN or infinite coordinate is still stored, so the layout stays intact; the flag marks the
    // whole path and later finite points do not set it back.
    if (!std::isfinite(x) || !std::isfinite(y))
        m_bFinite = false;
    m_aData.push_back(pointData(x, y));
}

void CairoPath::moveTo(double x, double y)
{
    m_aData.push_back(header(CAIRO_PATH_MOVE_TO, 2));
    point(x, y);
    // The start is remembered because close() returns the current point to it.
    m_fCurX = m_fStartX = x;
    m_fCurY = m_fStartY = y;
    m_bHasCurrent = true;
}

void CairoPath::lineTo(double x, double y)
{
    // With no current point the line becomes a move and a line to the same place, which
    // forEachSubpath() reports as zero length.
    if (!m_bHasCurrent)
        moveTo(x, y);
    m_aData.push_back(header(CAIRO_PATH_LINE_TO, 2));
    point(x, y);
    m_fCurX = x;
    m_fCurY = y;
}

void CairoPath::curveTo(double x1, double y1, double x2, double y2, double x, double y)
{
    // With no current point the curve starts at its own first control point.
    if (!m_bHasCurrent)
        moveTo(x1, y1);
    m_aData.push_back(header(CAIRO_PATH_CURVE_TO, 4));
    point(x1, y1);
    point(x2, y2);
    point(x, y);
    m_fCurX = x;
    m_fCurY = y;
}

namespace {

// Calls f(begin, end, zero length, start x, start y) for each subpath of the data [begin, end),
// which starts at a move (or at the data's first segment).
template <typename F> void forEachSubpath(const std::vector<cairo_path_data_t>& d, F f)
{
    size_t i = 0;
    while (i < d.size()) {
        const size_t begin = i;
        bool zero = false;
        double x = 0, y = 0;
        // Only a subpath that opens with a move can count as zero length; the walk has no start
        // point to compare with otherwise.
        if (d[i].header.type == CAIRO_PATH_MOVE_TO) {
            x = d[i + 1].point.x;
            y = d[i + 1].point.y;
            zero = true;
        }
        bool segments = false;
        i += static_cast<size_t>(d[i].header.length);
        while (i < d.size() && d[i].header.type != CAIRO_PATH_MOVE_TO) {
            segments = true;
            // The comparison is exact and includes control points, so a curve that leaves its
            // start and returns to it is not zero length. A close has no points and changes
            // nothing.
            for (int k = 1; k < d[i].header.length; ++k)
                if (d[i + static_cast<size_t>(k)].point.x != x || d[i + static_cast<size_t>(k)].point.y != y)
                    zero = false;
            i += static_cast<size_t>(d[i].header.length);
        }
        // A move with nothing after it is not reported; a move followed only by a close is.
        f(begin, i, zero && segments, x, y);
    }
}

} // namespace

bool CairoPath::hasZeroLengthSubpath() const
{
    bool any = false;
    forEachSubpath(m_aData, [&](size_t, size_t, bool zero, double, double) { any = any || zero; });
    return any;
}

// Each zero-length subpath becomes one line of length `step` along x, and a close in it is
// dropped. The others are copied as they are.
CairoPath CairoPath::withZeroLengthAlongX(double step) const
{
    CairoPath out;
    out.m_bFinite = m_bFinite;
    forEachSubpath(m_aData, [&](size_t begin, size_t end, bool zero, double x, double y) {
        if (zero) {
            out.moveTo(x, y);
            out.lineTo(x + step, y);
        } else {
            out.m_aData.insert(out.m_aData.end(), m_aData.begin() + static_cast<std::ptrdiff_t>(begin),
                               m_aData.begin() + static_cast<std::ptrdiff_t>(end));
        }
    });
    // moveTo() and lineTo() above changed the copy's current point, and the plain inserts did not
    // update it, so the source's state is put back at the end.
    out.m_bHasCurrent = m_bHasCurrent;
    out.m_fCurX = m_fCurX;
    out.m_fCurY = m_fCurY;
    out.m_fStartX = m_fStartX;
    out.m_fStartY = m_fStartY;
    return out;
}

namespace {

// Whether the cubic p[0..3] runs along its chord: both control points lie between the ends
// and within the slop of the chord (a share of its length, at most `slop`).
bool cubicInLine(const double (&px)[4], const double (&py)[4], double slop)
{
    const double dx = px[3] - px[0], dy = py[3] - py[0];
    const double length2 = dx * dx + dy * dy;
    // Coinciding ends have no direction to measure against and would divide by zero below. The
    // negated comparisons here and in the loop also turn NaN into a refusal.
    if (!(length2 > 0) || !std::isfinite(length2))
        return false;
    const double length = std::sqrt(length2);
    // With a slop of 0.25, a chord of length 100 allows min(0.25, 0.316) = 0.25, while one of
    // length 10 allows only 0.0316.
    const double reach = std::min(slop, kInLineShare * length);
    for (int i = 1; i <= 2; ++i) {
        const double ux = px[i] - px[0], uy = py[i] - py[0];
        // The position along the chord as a fraction, 0 at the start and 1 at the end. A control
        // point outside that range would make the curve overshoot or double back, which a line
        // cannot show.
        const double along = (ux * dx + uy * dy) / length2;
        if (!(along >= 0 && along <= 1))
            return false;
        // The cross product divided by the chord's length is the distance from the chord.
        if (!(std::fabs(ux * dy - uy * dx) / length <= reach))
            return false;
    }
    return true;
}

} // namespace

bool CairoPath::withCurvesInLineStraight(const Matrix& m, double slop, CairoPath& out) const
{
    // Curves are judged after mapping by `m`, so `slop` is in the mapped units, but the data
    // written out stays in path units.
    auto device = [&](const cairo_path_data_t& p, double& x, double& y) {
        x = m.a * p.point.x + m.c * p.point.y + m.e;
        y = m.b * p.point.x + m.d * p.point.y + m.f;
    };
    bool any = false;
    std::vector<cairo_path_data_t> data;
    double lastX = 0, lastY = 0, startX = 0, startY = 0; // in path units
    for (size_t i = 0; i < m_aData.size();) {
        const cairo_path_data_t& h = m_aData[i];
        const size_t n = static_cast<size_t>(h.header.length);
        // A zero length would never advance, and a segment running past the end would read beyond
        // the data.
        if (n == 0 || i + n > m_aData.size())
            break;
        if (h.header.type == CAIRO_PATH_CURVE_TO) {
            double px[4], py[4];
            cairo_path_data_t start = pointData(lastX, lastY);
            device(start, px[0], py[0]);
            for (int k = 1; k <= 3; ++k)
                device(m_aData[i + static_cast<size_t>(k)], px[k], py[k]);
            if (cubicInLine(px, py, slop)) {
                // Copying begins only at the first replaced curve, with everything before it; a
                // path without such curves costs no copy.
                if (!any)
                    data.assign(m_aData.begin(), m_aData.begin() + static_cast<std::ptrdiff_t>(i));
                any = true;
                data.push_back(header(CAIRO_PATH_LINE_TO, 2));
                data.push_back(m_aData[i + 3]);
                lastX = m_aData[i + 3].point.x;
                lastY = m_aData[i + 3].point.y;
                i += n;
                continue;
            }
        }
        if (any)
            data.insert(data.end(), m_aData.begin() + static_cast<std::ptrdiff_t>(i),
                        m_aData.begin() + static_cast<std::ptrdiff_t>(i + n));
        // A close has no point of its own, so a curve right after it starts where the subpath
        // began.
        if (h.header.type == CAIRO_PATH_CLOSE_PATH) {
            lastX = startX;
            lastY = startY;
        } else {
            lastX = m_aData[i + n - 1].point.x;
            lastY = m_aData[i + n - 1].point.y;
            if (h.header.type == CAIRO_PATH_MOVE_TO) {
                startX = lastX;
                startY = lastY;
            }
        }
        i += n;
    }
    // With nothing replaced, `out` is left untouched and the caller goes on with the original.
    if (!any)
        return false;
    // The flags and the current point carry over unchanged, since a replacing line ends where its
    // curve ended.
    out = *this;
    out.m_aData = std::move(data);
    return true;
}

void CairoPath::close()
{
    if (!m_bHasCurrent)
        return;
    m_aData.push_back(header(CAIRO_PATH_CLOSE_PATH, 1));
    // m_bHasCurrent stays true, so a line drawn next continues from the start point without a new
    // move.
    m_fCurX = m_fStartX;
    m_fCurY = m_fStartY;
}

void CairoPath::arc(double cx, double cy, double rx, double ry, double rotation, double a0, double sweep,
                    bool connect)
{
    // Angles are in radians. A point of the unit circle is scaled by the radii, then rotated, then
    // moved to the centre, so the cubics below can be worked out on the unit circle alone.
    const double cr = std::cos(rotation), sr = std::sin(rotation);
    auto map = [&](double ux, double uy, double& ox, double& oy) {
        const double x = ux * rx, y = uy * ry;
        ox = cx + cr * x - sr * y;
        oy = cy + sr * x + cr * y;
    };
    double sx, sy;
    map(std::cos(a0), std::sin(a0), sx, sy);
    if (connect && m_bHasCurrent)
        lineTo(sx, sy);
    else
        moveTo(sx, sy);
    // Checked before the piece count, since converting an infinite or NaN value to int is
    // undefined. The start point has been added by then, as it is for a zero sweep.
    if (!std::isfinite(sweep)) {
        m_bFinite = false;
        return;
    }
    if (sweep == 0)
        return;
    // A quarter turn per cubic keeps the radial error below 0.03 % of the radius.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
    // A full turn gives 4 pieces, and the 1e-9 keeps rounding noise just above 4 from adding a
    // fifth. The step carries the sign of the sweep, so negative sweeps run the other way.
    const double step = sweep / pieces;
    // The distance of the control points along the tangents of the unit circle; for a quarter turn
    // it is 4/3 * tan(pi/8), about 0.5523.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double t = a0;
    for (int i = 0; i < pieces; ++i) {
        // Computed from a0 each time, so rounding errors do not add up over the pieces.
        const double t1 = a0 + step * (i + 1);
        const double c0 = std::cos(t), s0 = std::sin(t), c1 = std::cos(t1), s1 = std::sin(t1);
        double x1, y1, x2, y2, x, y;
        // The tangent at angle t is (-sin t, cos t): the first control point goes forward from the
        // start, the second backward from the end.
        map(c0 - k * s0, s0 + k * c0, x1, y1);
        map(c1 + k * s1, s1 - k * c1, x2, y2);
        map(c1, s1, x, y);
        curveTo(x1, y1, x2, y2, x, y);
        t = t1;
    }
}

void CairoPath::transform(const Matrix& m)
{
    for (size_t i = 0; i < m_aData.size(); i += static_cast<size_t>(m_aData[i].header.length)) {
        const int n = m_aData[i].header.length;
        for (int j = 1; j < n; ++j) {
            cairo_path_data_t& p = m_aData[i + static_cast<size_t>(j)];
            const double x = p.point.x, y = p.point.y;
            p.point.x = m.a * x + m.c * y + m.e;
            p.point.y = m.b * x + m.d * y + m.f;
        }
        // A length of zero would keep the loop on the same element for ever.
        if (n <= 0)
            break;
    }
    // The current and start points are kept apart from the data, so they must be mapped as well,
    // or later segments would join on in the old coordinates.
    const double x = m_fCurX, y = m_fCurY, sx = m_fStartX, sy = m_fStartY;
    m_fCurX = m.a * x + m.c * y + m.e;
    m_fCurY = m.b * x + m.d * y + m.f;
    m_fStartX = m.a * sx + m.c * sy + m.e;
    m_fStartY = m.b * sx + m.d * sy + m.f;
}

// Control points and lone moves count too, so the box can be larger than the drawn outline. An
// empty path returns false and leaves the four outputs unset.
bool CairoPath::bounds(double& x0, double& y0, double& x1, double& y1) const
{
    bool any = false;
    for (size_t i = 0; i < m_aData.size(); i += static_cast<size_t>(m_aData[i].header.length)) {
        const int n = m_aData[i].header.length;
        for (int j = 1; j < n; ++j) {
            const cairo_path_data_t& p = m_aData[i + static_cast<size_t>(j)];
            if (!any) {
                x0 = x1 = p.point.x;
                y0 = y1 = p.point.y;
                any = true;
            } else {
                x0 = std::min(x0, p.point.x);
                y0 = std::min(y0, p.point.y);
                x1 = std::max(x1, p.point.x);
                y1 = std::max(y1, p.point.y);
            }
        }
        if (n <= 0)
            break;
    }
    return any;
}

void CairoPath::appendTo(cairo_t* cr) const
{
    // The context's earlier path is dropped, even when this one is empty.
    cairo_new_path(cr);
    if (m_aData.empty())
        return;
    cairo_path_t path;
    path.status = CAIRO_STATUS_SUCCESS;
    // Cairo's struct wants a non-const pointer, but cairo_append_path() only reads the data, which
    // stays owned by the vector.
    path.data = const_cast<cairo_path_data_t*>(m_aData.data());
    path.num_data = static_cast<int>(m_aData.size());
    cairo_append_path(cr, &path);
}

// `ctm` is both input and output: the matrix in force at the start, and on return the last one the
// commands set.
CairoPath CairoPath::build(const PathSpec& spec, Matrix& ctm)
{
    CairoPath out;
    const auto& cmds = spec.commands();
    const auto& v = spec.coordinates();
    const uint64_t count = v.count();
    uint64_t k = 0;
    for (uint64_t i = 0; i < cmds.count(); ++i) {
        const PathSpec::Command cmd = cmds[i];
        const int n = PathSpec::coordinateCount(cmd);
        if (n == 0 && cmd != PathSpec::CLOSE)
            continue; // unknown codes take no coordinates
        // When the coordinates run out, building stops, and what the earlier commands drew is
        // kept.
        if (k + static_cast<uint64_t>(n) > count)
            break;
        const float* c = v.data() + k;
        k += static_cast<uint64_t>(n);
        switch (cmd) {
        case PathSpec::MOVE_TO:
            out.moveTo(c[0], c[1]);
            break;
        case PathSpec::LINE_TO:
            out.lineTo(c[0], c[1]);
            break;
        case PathSpec::QUAD_TO: {
            if (!out.m_bHasCurrent)
                out.moveTo(c[2], c[3]);
            // The quadratic is raised to a cubic. The data gives the end first and the control
            // point second: start 0, control 3 and end 6 yield cubic controls 2 and 4.
            const double x0 = out.m_fCurX, y0 = out.m_fCurY;
            out.curveTo(x0 + 2.0 / 3.0 * (c[2] - x0), y0 + 2.0 / 3.0 * (c[3] - y0),
                        c[0] + 2.0 / 3.0 * (c[2] - c[0]), c[1] + 2.0 / 3.0 * (c[3] - c[1]), c[0], c[1]);
            break;
        }
        case PathSpec::CURVE_TO:
            // Here too the end point comes first in the data, so it moves to the last place.
            out.curveTo(c[2], c[3], c[4], c[5], c[0], c[1]);
            break;
        case PathSpec::CLOSE:
            out.close();
            break;
        case PathSpec::ARC_TO: {
            if (!out.m_bHasCurrent)
                out.moveTo(0, 0);
            double rx = c[0], ry = c[1], ccx, ccy, start, sweep;
            // An arc that cannot be decoded becomes a straight line to its end point.
            if (!PaintCtx::ellipticalArcDecode(out.m_fCurX, out.m_fCurY, rx, ry, c[2], c[3], c[4], c[5], c[6], ccx,
                                               ccy, start, sweep, nullptr, nullptr)) {
                out.lineTo(c[5], c[6]);
                break;
            }
            out.arc(ccx, ccy, rx, ry, c[2] * kDegToRad, start * kDegToRad, sweep * kDegToRad, true);
            // Land exactly on the end point the data gives.
            if (out.m_aData.size() > 1 && out.m_bFinite) {
                out.m_aData.back().point.x = c[5];
                out.m_aData.back().point.y = c[6];
                out.m_fCurX = c[5];
                out.m_fCurY = c[6];
            }
            break;
        }
        case PathSpec::ARC_TANGENT: {
            if (!out.m_bHasCurrent)
                out.moveTo(c[0], c[1]);
            float acx, acy, a0, a1, tx, ty;
            bool anticlockwise;
            if (!PaintCtx::arcTangentDecode(static_cast<float>(out.m_fCurX), static_cast<float>(out.m_fCurY), c[0],
                                            c[1], c[2], c[3], c[4], acx, acy, a0, a1, anticlockwise, tx, ty)) {
                out.lineTo(tx, ty);
                break;
            }
            out.lineTo(tx, ty);
            // The sweep must have the sign of the direction. Going clockwise from 3 to -3 radians
            // gives -6, and adding 2 * pi makes it about 0.283.
            double sweep = static_cast<double>(a1) - a0;
            if (anticlockwise && sweep > 0)
                sweep -= 2 * kPi;
            else if (!anticlockwise && sweep < 0)
                sweep += 2 * kPi;
            out.arc(acx, acy, c[4], c[4], 0, a0, sweep, true);
            break;
        }
        case PathSpec::CANVAS_ARC:
        case PathSpec::CANVAS_ARC_ANTICLOCKWISE: {
            float s, sweep;
            PathSpec::canvasArcSweep(c[3], c[4], cmd == PathSpec::CANVAS_ARC_ANTICLOCKWISE, false, s, sweep);
            out.arc(c[0], c[1], c[2], c[2], 0, s * kDegToRad, sweep * kDegToRad, true);
            break;
        }
        case PathSpec::CANVAS_ELLIPSE:
        case PathSpec::CANVAS_ELLIPSE_ANTICLOCKWISE: {
            float s, sweep;
            PathSpec::canvasArcSweep(c[5], c[6], cmd == PathSpec::CANVAS_ELLIPSE_ANTICLOCKWISE, true, s, sweep);
            if (c[4] == 0)
                out.arc(c[0], c[1], c[2], c[3], 0, s * kDegToRad, sweep * kDegToRad, true);
            else
                out.arc(c[0], c[1], c[2], c[3], c[4], s * kDegToRad, sweep * kDegToRad, false);
            break;
        }
        case PathSpec::CANVAS_RECT:
            out.moveTo(c[0], c[1]);
            // Widened before the addition, so the far corner is not rounded to float.
            out.lineTo(static_cast<double>(c[0]) + c[2], c[1]);
            out.lineTo(static_cast<double>(c[0]) + c[2], static_cast<double>(c[1]) + c[3]);
            out.lineTo(c[0], static_cast<double>(c[1]) + c[3]);
            out.close();
            // Opens a new subpath at the corner, so segments that follow do not extend the closed
            // rectangle.
            out.moveTo(c[0], c[1]);
            break;
        case PathSpec::SET_CTM: {
            const Matrix next(c[0], c[1], c[2], c[3], c[4], c[5]);
            // Points drawn so far are in the old matrix's coordinates. They are rewritten for the
            // new one so that they stay in place: going from scale 2 to scale 4, a 10 becomes 5.
            // If the new matrix has no inverse they are kept as they are.
            if (!out.m_aData.empty()) {
                bool invertible = false;
                const Matrix inverse = next.inv(&invertible);
                if (invertible)
                    out.transform(inverse * ctm);
            }
            ctm = next;
            break;
        }
        default:
            break;
        }
    }
    return out;
}

} // namespace svg
