// svg::PathSpec: boxes, lengths and points along a path.
#include "device/svglib/graphics/PathSpec.h"

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/graphics/GraphicsLimits.h"
#include "device/svglib/paint/PaintCtx.h"

#include <algorithm>
#include <cmath>

namespace svg {

namespace {

// Walks a path's command list and flat coordinate array in step to find its bounding box or its
// length, and looks points up in the table that the length walk can fill. For the box, each
// command feeds transformed points to Box, with arcs going through arcBox. For the length, Measure
// splits curves and arcs into short pieces and keys each piece by the distance at which it starts.
// computeLength closes that table with an end entry, and getPointOnPath then finds the piece
// around a distance and interpolates inside it. The piece order matters, because a key is the
// running length before the piece is added.
struct Box {
    bool any = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    // Points are compared after the transform, so the box is aligned to the target axes. The first
    // point sets both corners; otherwise the zero defaults would pull the origin into a path that
    // lies far from it.
    void include(const Matrix& m, float x, float y)
    {
        float tx, ty;
        m.apply(x, y, &tx, &ty);
        if (!any) {
            any = true;
            x0 = x1 = tx;
            y0 = y1 = ty;
            return;
        }
        x0 = std::min(x0, tx);
        x1 = std::max(x1, tx);
        y0 = std::min(y0, ty);
        y1 = std::max(y1, ty);
    }
};

// Box of an elliptical arc: the two end points and every axis extreme the arc passes, taken in
// the ellipse's frame and mapped back through m. u is the start angle and w the sweep, degrees.
void arcBox(Box& box, const Matrix& m, float cx, float cy, float rx, float ry, float sx, float sy, float ex, float ey,
            float u, float w, float c, float s)
{
    // Moving the centre to the origin and turning by minus the rotation gives the end points in a
    // frame where the extremes are simply (±rx, 0) and (0, ±ry).
    const float ax = (sx - cx) * c + (sy - cy) * s, ay = (sy - cy) * c - (sx - cx) * s;
    const float bx = (ex - cx) * c + (ey - cy) * s, by = (ey - cy) * c - (ex - cx) * s;
    float lx0 = std::min(ax, bx), lx1 = std::max(ax, bx), ly0 = std::min(ay, by), ly1 = std::max(ay, by);
    auto add = [&](float x, float y) {
        lx0 = std::min(lx0, x);
        lx1 = std::max(lx1, x);
        ly0 = std::min(ly0, y);
        ly1 = std::max(ly1, y);
    };
    // The tests below expect a start from 0 to 360, while a decoded start may be negative: -60
    // becomes 300.
    if (u < 0)
        u += 360;
    // The end is not reduced, so an extreme can be met in the first turn or one turn later. With u
    // = 300 and w = 120, e is 420: only e > 360 holds, and (rx, 0) is added. An end point that
    // lies on an extreme is already in the box.
    const float e = u + w;
    if (w >= 0) {
        if (e > 360)
            add(rx, 0);
        if ((u < 90 && e > 90) || (u > 90 && e > 450))
            add(0, ry);
        if ((u < 180 && e > 180) || (u > 180 && e > 540))
            add(-rx, 0);
        if ((u < 270 && e > 270) || (u > 270 && e > 630))
            add(0, -ry);
    } else {
        // Backward sweeps mirror the tests. With u = 30 and w = -60, e is -30, so the arc passes
        // angle 0 and (rx, 0) is added, while 90 would need e below -270.
        if (e < 0)
            add(rx, 0);
        if ((u < 90 && e < -270) || (u > 90 && e < 90))
            add(0, ry);
        if ((u < 180 && e < -180) || (u > 180 && e < 180))
            add(-rx, 0);
        if ((u < 270 && e < -90) || (u > 270 && e < 270))
            add(0, -ry);
    }
    // All four corners are mapped, since after a rotation any of them can be the outermost. For a
    // tilted ellipse the result still encloses the arc but can be larger than its tightest box.
    const Matrix frame = m * Matrix(c, s, -s, c, cx, cy);
    box.include(frame, lx0, ly0);
    box.include(frame, lx1, ly0);
    box.include(frame, lx0, ly1);
    box.include(frame, lx1, ly1);
}

// Point of the canvas ellipse (cx, cy, rx, ry) rotated by φ (cosine c, sine s) at angle t.
void ellipsePoint(float cx, float cy, float rx, float ry, float c, float s, float t, float& x, float& y)
{
    // The angle is the ellipse's parameter in radians, taken before the rotation: t = 0 without
    // rotation gives (cx + rx, cy).
    const float ct = std::cos(t), st = std::sin(t);
    x = cx + rx * ct * c - ry * st * s;
    y = cy + rx * ct * s + ry * st * c;
}

// Builds the distance table while walking the path.
struct Measure {
    // May be null when only the length is wanted; the walk then adds up the same lengths without
    // storing pieces.
    PathSpec::Table* table;
    // Largest part of a cubic piece's estimated length by which its control polygon may exceed its
    // chord before the piece is split.
    float pieceTolerance;
    // Distance travelled so far, and therefore the key of the next piece.
    float length = 0;
    // Counts cubic and arc pieces over the whole path, so that kMaxPathPieces bounds the path and
    // not each segment.
    std::size_t pieces = 0;

    // Must be called before length grows by the piece. A second piece with the same key replaces
    // the first.
    void add(float key, const PathSpec::QSeg& seg)
    {
        // A NaN key would break the table's ordering; non-finite paths just get no entry.
        if (table && !std::isnan(key))
            (*table)[key] = seg;
    }

    // A zero vector is passed on as it is, which avoids a division by zero.
    static void unit(float x, float y, float& ux, float& uy)
    {
        const float len = std::sqrt(x * x + y * y);
        if (len > 0) {
            ux = x / len;
            uy = y / len;
        } else {
            ux = x;
            uy = y;
        }
    }

    // A line of no length gets no entry, since it has no direction and would share its key with
    // the next piece; its zero still reaches the caller through added.
    void line(float x0, float y0, float x1, float y1, float& added)
    {
        const float dx = x1 - x0, dy = y1 - y0;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d > 0) {
            PathSpec::QSeg seg{x0, y0, dx / d, dy / d, x1, y1, dx / d, dy / d};
            add(length, seg);
        }
        length += d;
        added = d;
    }

    // Measures a cubic by halving it until it is nearly straight. The true length lies between the
    // chord lc and the control polygon lp, and their mean serves as the estimate.
    void cubic(float p0x, float p0y, float p1x, float p1y, float p2x, float p2y, float p3x, float p3y, int depth)
    {
        auto dist = [](float ax, float ay, float bx, float by) { return std::hypot(bx - ax, by - ay); };
        const float lp = dist(p0x, p0y, p1x, p1y) + dist(p1x, p1y, p2x, p2y) + dist(p2x, p2y, p3x, p3y);
        const float lc = dist(p0x, p0y, p3x, p3y);
        const float estimate = (lp + lc) / 2;
        // For the points (0,0), (0,10), (10,10), (10,0), lp is 30, lc is 10 and the estimate 20;
        // the excess of 20 is split at a tolerance of 0.025, which allows only 0.5. Depth and the
        // piece count bound the recursion, and NaN coordinates make the comparison false, which
        // ends it too.
        if (depth != 16 && pieces < kMaxPathPieces && lp - lc > pieceTolerance * estimate) {
            // Repeated midpoints give the control points of both halves, which meet at (mx, my) on
            // the curve.
            const float p01x = (p0x + p1x) / 2, p01y = (p0y + p1y) / 2;
            const float p12x = (p1x + p2x) / 2, p12y = (p1y + p2y) / 2;
            const float p23x = (p2x + p3x) / 2, p23y = (p2y + p3y) / 2;
            const float p012x = (p01x + p12x) / 2, p012y = (p01y + p12y) / 2;
            const float p123x = (p12x + p23x) / 2, p123y = (p12y + p23y) / 2;
            const float mx = (p012x + p123x) / 2, my = (p012y + p123y) / 2;
            // The first half has to be measured first, because its pieces advance length, from
            // which the second half takes its keys.
            cubic(p0x, p0y, p01x, p01y, p012x, p012y, mx, my, depth + 1);
            cubic(mx, my, p123x, p123y, p23x, p23y, p3x, p3y, depth + 1);
            return;
        }
        // A piece whose ends coincide gets no entry, though its estimate still counts towards the
        // length.
        if (table && (p3x != p0x || p3y != p0y)) {
            PathSpec::QSeg seg;
            seg.startX = p0x;
            seg.startY = p0y;
            // A control point lying on its end point gives no tangent there, so the chord's
            // direction is used instead.
            if (p1x == p0x && p1y == p0y)
                unit(p3x - p0x, p3y - p0y, seg.startDX, seg.startDY);
            else
                unit(p1x - p0x, p1y - p0y, seg.startDX, seg.startDY);
            seg.endX = p3x;
            seg.endY = p3y;
            if (p3x == p2x && p3y == p2y)
                unit(p3x - p0x, p3y - p0y, seg.endDX, seg.endDY);
            else
                unit(p3x - p2x, p3y - p2y, seg.endDX, seg.endDY);
            add(length, seg);
        }
        ++pieces;
        length += estimate;
    }

    // Angles are in degrees, c and s are the cosine and sine of the ellipse's rotation. Each piece
    // covers an equal share of the angle, not of the length.
    void arc(double cx, double cy, double rx, double ry, double theta1, double delta, float c, float s, float tolerance)
    {
        // The piece count grows with the sweep and with a finer tolerance: 360 degrees at
        // tolerance 0.01 gives about 12.8, cut to 12 pieces.
        const double raw = 0.0035626383 * std::fabs(delta) / std::sqrt(static_cast<double>(tolerance));
        // The piece budget also keeps a NaN or huge count away from the integer conversion.
        const double budget = pieces < kMaxPathPieces ? static_cast<double>(kMaxPathPieces - pieces) : 1.0;
        const int n = raw >= 1 ? static_cast<int>(std::min(raw, budget)) : 1;
        pieces += static_cast<std::size_t>(n);
        const float frx = static_cast<float>(rx), fry = static_cast<float>(ry);
        const float fcx = static_cast<float>(cx), fcy = static_cast<float>(cy);
        // Directions follow the travel: a negative sweep runs against the angle's derivative.
        const float sign = delta < 0 ? -1.0f : 1.0f;
        for (int i = 0; i < n; ++i) {
            // The length of a piece is the speed along the ellipse at its middle angle times its
            // angle in radians. For a circle of radius 10 and 90 degrees in 3 pieces, each is
            // about 5.236, together 15.708, the exact quarter.
            const float mid = static_cast<float>((theta1 + (i + 0.5) * delta / n) * 0.017453292);
            const float sm = std::sin(mid), cm = std::cos(mid);
            const float piece = std::sqrt((frx * sm) * (frx * sm) + (fry * cm) * (fry * cm)) *
                                static_cast<float>(std::fabs(delta)) * 0.017453292f / static_cast<float>(n);
            if (piece > 0 && table) {
                const float a = static_cast<float>((theta1 + i * delta / n) * 0.017453292);
                const float b = static_cast<float>((theta1 + (i + 1) * delta / n) * 0.017453292);
                PathSpec::QSeg seg;
                ellipsePoint(fcx, fcy, frx, fry, c, s, a, seg.startX, seg.startY);
                ellipsePoint(fcx, fcy, frx, fry, c, s, b, seg.endX, seg.endY);
                // These are derivatives of ellipsePoint and keep its speed as their length, unlike
                // the unit vectors of line and cubic. getPointOnPath normalises the direction it
                // returns.
                seg.startDX = sign * (-frx * std::sin(a) * c - fry * std::cos(a) * s);
                seg.startDY = sign * (-frx * std::sin(a) * s + fry * std::cos(a) * c);
                seg.endDX = sign * (-frx * std::sin(b) * c - fry * std::cos(b) * s);
                seg.endDY = sign * (-frx * std::sin(b) * s + fry * std::cos(b) * c);
                add(length, seg);
            }
            length += piece;
        }
    }
};

void unitOrSame(float& dx, float& dy)
{
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len > 0) {
        dx /= len;
        dy /= len;
    }
}

} // namespace

// Turns start and end angles in radians into a start and a signed sweep in degrees, positive for
// clockwise. From 0 to π/2 gives 90 clockwise and -270 anticlockwise.
void PathSpec::canvasArcSweep(float startAngle, float endAngle, bool anticlockwise, bool ellipse, float& startDeg,
                              float& sweepDeg)
{
    constexpr float kToDeg = 57.2957763671875f;
    constexpr float kFullTurn = 359.99991f;
    const float S = startAngle * kToDeg, E = endAngle * kToDeg;
    // fmod keeps the sign of its argument, so a negative start is lifted by one turn.
    float s = std::fmod(S, 360.0f);
    if (s < 0)
        s += 360;
    const float e = std::fmod(E, 360.0f);
    float sweep = e >= 0 ? e - s : e + 360 - s;
    if (!anticlockwise) {
        // Angles at least a turn apart in the drawing direction give a full turn, held just under
        // 360. This has to be tested on the unreduced angles, as the reduction hides whole turns.
        // From 270 to 450 the reduced difference is 90 - 270 = -180, which the next branch turns
        // into 180. Equal reduced angles leave an ellipse a sweep of 0 but give an arc 360.
        if (E >= S + 360)
            sweep = kFullTurn;
        else if (ellipse ? sweep < 0 : sweep <= 0)
            sweep += 360;
    } else {
        if (S >= E + 360)
            sweep = -kFullTurn;
        else if (ellipse ? sweep > 0 : sweep >= 0)
            sweep -= 360;
    }
    startDeg = s;
    sweepDeg = sweep;
}

// Returns false and leaves the outputs untouched when no command supplied a point. Curves add
// their control points, whose hull encloses the curve, so the box can be larger than the drawn
// shape.
bool PathSpec::getBoundingBox(const Matrix& m, float& xmin, float& ymin, float& xmax, float& ymax) const
{
    Matrix w = m;
    Box box;
    bool hasCur = false, open = false;
    float curX = 0, curY = 0, subX = 0, subY = 0;
    // Remembers where the current subpath began, which is where CLOSE returns to. Only the first
    // call after open was cleared has an effect.
    auto openAt = [&](float x, float y) {
        if (!open) {
            open = true;
            subX = x;
            subY = y;
        }
    };
    const float* all = m_aCoordinates.data();
    uint64_t at = 0;
    for (Command cmd : m_aCommands) {
        const int n = coordinateCount(cmd);
        // Commands and coordinates are separate arrays, so a command whose coordinates are
        // incomplete ends the walk before anything is read past the end.
        if (at + n > m_aCoordinates.count())
            break;
        const float* v = all + at;
        at += n;
        switch (cmd) {
        case MOVE_TO:
            box.include(w, v[0], v[1]);
            // A move always begins a new subpath, so the flag is cleared first to let openAt take
            // the new start.
            open = false;
            openAt(v[0], v[1]);
            curX = v[0], curY = v[1], hasCur = true;
            break;
        case LINE_TO:
            box.include(w, v[0], v[1]);
            openAt(v[0], v[1]);
            curX = v[0], curY = v[1], hasCur = true;
            break;
        // The end point is stored first, followed by the two control points. Without an open
        // subpath, the curve begins one at its first control point.
        case CURVE_TO:
            box.include(w, v[0], v[1]);
            box.include(w, v[2], v[3]);
            box.include(w, v[4], v[5]);
            openAt(v[2], v[3]);
            curX = v[0], curY = v[1], hasCur = true;
            break;
        case QUAD_TO:
            box.include(w, v[0], v[1]);
            box.include(w, v[2], v[3]);
            openAt(v[2], v[3]);
            curX = v[0], curY = v[1], hasCur = true;
            break;
        case ARC_TO: {
            // The radii are handed over as variables and read back after the decode. The centre
            // and angles hold values only when it succeeds; without that, or without a current
            // point, just the end point counts.
            double rx = v[0], ry = v[1], cx, cy, start, sweep;
            float c = 1, s = 0;
            if (hasCur && PaintCtx::ellipticalArcDecode(curX, curY, rx, ry, v[2], v[3], v[4], v[5], v[6], cx, cy, start,
                                                        sweep, &c, &s))
                arcBox(box, w, static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(rx),
                       static_cast<float>(ry), curX, curY, v[5], v[6], static_cast<float>(start),
                       static_cast<float>(sweep), c, s);
            else
                box.include(w, v[5], v[6]);
            openAt(v[5], v[6]);
            curX = v[5], curY = v[6], hasCur = true;
            break;
        }
        case CLOSE:
            if (open) {
                curX = subX, curY = subY, hasCur = true;
            } else {
                hasCur = false;
            }
            break;
        // Replaces the mapping for the points that follow; those already in the box keep the one
        // they were added with.
        case SET_CTM:
            w = Matrix(v[0], v[1], v[2], v[3], v[4], v[5]);
            break;
        case ARC_TANGENT: {
            // Without a current point the arc starts from its own first control point.
            const float sx = hasCur ? curX : v[0], sy = hasCur ? curY : v[1];
            openAt(v[0], v[1]);
            float cx, cy, a, b, tx, ty;
            bool anticlockwise;
            if (PaintCtx::arcTangentDecode(sx, sy, v[0], v[1], v[2], v[3], v[4], cx, cy, a, b, anticlockwise, tx, ty)) {
                const float ex = cx + v[4] * std::cos(b), ey = cy + v[4] * std::sin(b);
                // The arc as drawn: from a to b the short way round in the decoded direction.
                float startDeg, sweepDeg;
                canvasArcSweep(a, b, anticlockwise, true, startDeg, sweepDeg);
                // The current point is passed as the start, so the point that the leading line
                // leaves from is in the box as well.
                arcBox(box, w, cx, cy, v[4], v[4], sx, sy, ex, ey, startDeg, sweepDeg, 1, 0);
                curX = ex, curY = ey;
            } else {
                box.include(w, tx, ty);
                curX = tx, curY = ty;
            }
            hasCur = true;
            break;
        }
        case CANVAS_ARC:
        case CANVAS_ARC_ANTICLOCKWISE:
        case CANVAS_ELLIPSE:
        case CANVAS_ELLIPSE_ANTICLOCKWISE: {
            const bool isEllipse = cmd == CANVAS_ELLIPSE || cmd == CANVAS_ELLIPSE_ANTICLOCKWISE;
            const bool anticlockwise = cmd == CANVAS_ARC_ANTICLOCKWISE || cmd == CANVAS_ELLIPSE_ANTICLOCKWISE;
            // An arc stores centre, radius and two angles; an ellipse stores centre, two radii,
            // rotation and two angles. The indices below depend on this difference.
            const float cx = v[0], cy = v[1], rx = v[2], ry = isEllipse ? v[3] : v[2];
            const float phi = isEllipse ? v[4] : 0;
            const float a = isEllipse ? v[5] : v[3], b = isEllipse ? v[6] : v[4];
            const float c = isEllipse ? std::cos(phi) : 1, s = isEllipse ? std::sin(phi) : 0;
            float sx, sy, ex, ey;
            ellipsePoint(cx, cy, rx, ry, c, s, a, sx, sy);
            ellipsePoint(cx, cy, rx, ry, c, s, b, ex, ey);
            // The sweep as the paint contexts draw it, reduced modulo a full turn.
            float startDeg, sweepDeg;
            canvasArcSweep(a, b, anticlockwise, isEllipse, startDeg, sweepDeg);
            arcBox(box, w, cx, cy, rx, ry, sx, sy, ex, ey, startDeg, sweepDeg, c, s);
            openAt(sx, sy);
            curX = ex, curY = ey, hasCur = true;
            break;
        }
        // All four corners are added, so negative widths and heights need no special case.
        case CANVAS_RECT:
            box.include(w, v[0], v[1]);
            box.include(w, v[0] + v[2], v[1]);
            box.include(w, v[0] + v[2], v[1] + v[3]);
            box.include(w, v[0], v[1] + v[3]);
            hasCur = false;
            open = false;
            break;
        }
    }
    if (!box.any)
        return false;
    xmin = box.x0;
    ymin = box.y0;
    xmax = box.x1;
    ymax = box.y1;
    return true;
}

// Succeeds only for a path that is a single canvas rectangle; one made of lines is not recognised.
// Width and height are returned as stored and may be negative.
bool PathSpec::isRect(float& x, float& y, float& width, float& height) const
{
    if (m_aCommands.count() != 1 || m_aCommands[0] != CANVAS_RECT || m_aCoordinates.count() != 4)
        return false;
    x = m_aCoordinates[0];
    y = m_aCoordinates[1];
    width = m_aCoordinates[2];
    height = m_aCoordinates[3];
    return true;
}

// Returns the total length and optionally fills the table and one length per drawn segment; moves
// add none. A path that does not begin with MOVE_TO yields 0 with both outputs emptied.
float PathSpec::computeLength(float tolerance, Table* table, vector<float>* lengths, Closing closing) const
{
    if (table)
        table->clear();
    if (lengths)
        lengths->clear();
    if (m_aCommands.empty() || m_aCommands[0] != MOVE_TO)
        return 0;
    // A tolerance of 0.01 gives 0.1 / 4 = 0.025 for cubic pieces; arcs use the tolerance itself.
    Measure ms{table, std::sqrt(tolerance) / 4};
    float curX = 0, curY = 0, subX = 0, subY = 0;
    Command last = MOVE_TO;
    const float* all = m_aCoordinates.data();
    uint64_t at = 0;
    auto record = [lengths](float d) {
        if (lengths)
            lengths->append(d);
    };
    for (Command cmd : m_aCommands) {
        const int n = coordinateCount(cmd);
        if (at + n > m_aCoordinates.count())
            break;
        const float* v = all + at;
        at += n;
        // Curves and arcs add many pieces, so their own length is the difference from this value.
        const float before = ms.length;
        switch (cmd) {
        case MOVE_TO:
            curX = subX = v[0];
            curY = subY = v[1];
            break;
        case LINE_TO: {
            float d;
            ms.line(curX, curY, v[0], v[1], d);
            record(d);
            curX = v[0], curY = v[1];
            break;
        }
        case CURVE_TO:
            ms.cubic(curX, curY, v[2], v[3], v[4], v[5], v[0], v[1], 0);
            record(ms.length - before);
            curX = v[0], curY = v[1];
            break;
        case QUAD_TO: {
            // A quadratic is raised to the equivalent cubic, each control point lying two thirds
            // of the way to the shared one: start 0, control 3 and end 6 give 2 and 4.
            const float third = 0.33333334f;
            ms.cubic(curX, curY, (curX + 2 * v[2]) * third, (curY + 2 * v[3]) * third, (2 * v[2] + v[0]) * third,
                     (2 * v[3] + v[1]) * third, v[0], v[1], 0);
            record(ms.length - before);
            curX = v[0], curY = v[1];
            break;
        }
        case ARC_TO: {
            double rx = v[0], ry = v[1], cx, cy, start, sweep;
            float c = 1, s = 0;
            // An arc that cannot be decoded is measured as a straight line to its end point.
            if (PaintCtx::ellipticalArcDecode(curX, curY, rx, ry, v[2], v[3], v[4], v[5], v[6], cx, cy, start, sweep,
                                              &c, &s)) {
                ms.arc(cx, cy, rx, ry, start, sweep, c, s, tolerance);
                record(ms.length - before);
            } else {
                float d;
                ms.line(curX, curY, v[5], v[6], d);
                record(d);
            }
            curX = v[5], curY = v[6];
            break;
        }
        case CLOSE:
            // In the other mode the point still jumps back to the subpath's start, but no length
            // is added or recorded.
            if (closing == Closing::Travelled) {
                float d;
                ms.line(curX, curY, subX, subY, d);
                record(d);
            }
            curX = subX, curY = subY;
            break;
        // The coordinates were already stepped over, so the following commands stay aligned.
        default: // canvas commands are not measured
            continue;
        }
        if (cmd != CLOSE || closing == Closing::Travelled)
            last = cmd;
    }
    // The closing entry has no extent and sits at the total length. It gives the last real piece
    // an upper key: a line from (0,0) to (10,0) has entries at 0 and 10, and distance 4 falls
    // between them. After a trailing move it holds the point moved to.
    if (table) {
        QSeg end;
        if (last == MOVE_TO) {
            end = {curX, curY, 1, 0, curX, curY, 1, 0};
        } else if (!table->empty()) {
            const QSeg& tail = table->rbegin()->second;
            end = {tail.endX, tail.endY, tail.endDX, tail.endDY, tail.endX, tail.endY, tail.endDX, tail.endDY};
        } else {
            end = {curX, curY, 1, 0, curX, curY, 1, 0};
        }
        ms.add(ms.length, end);
    }
    return ms.length;
}

// Expects a table from computeLength. An empty one leaves the outputs untouched, and distances
// outside the path are held to its first or last point.
void PathSpec::getPointOnPath(float distance, const Table& table, float& x, float& y, float& dx, float& dy)
{
    if (table.empty())
        return;
    auto it = table.lower_bound(distance);
    if (it == table.end()) {
        const QSeg& q = table.rbegin()->second;
        x = q.endX;
        y = q.endY;
        dx = q.endDX;
        dy = q.endDY;
        unitOrSame(dx, dy);
        return;
    }
    if (it == table.begin() || it->first == distance) {
        const QSeg& q = it->second;
        x = q.startX;
        y = q.startY;
        dx = q.startDX;
        dy = q.startDY;
        unitOrSame(dx, dy);
        return;
    }
    // lower_bound found the first key above the distance, so the piece containing it is the entry
    // before.
    const float k1 = it->first;
    --it;
    const float k0 = it->first;
    const QSeg& q = it->second;
    const float s = (distance - k0) / (k1 - k0);
    // The bend of each axis makes the speeds at both ends stand in the ratio of the stored
    // directions. From x 0 to 10 with directions 1 and 0, gx is 10, and s = 0.5 gives 7.5 instead
    // of the straight 5. Opposite directions would divide by zero and are treated as straight.
    const float gx = q.startDX == -q.endDX ? 0 : (q.endX - q.startX) * (q.startDX - q.endDX) / (q.startDX + q.endDX);
    const float gy = q.startDY == -q.endDY ? 0 : (q.endY - q.startY) * (q.startDY - q.endDY) / (q.startDY + q.endDY);
    x = (gx * s + q.startX) * (1 - s) + q.endX * s;
    y = (gy * s + q.startY) * (1 - s) + q.endY * s;
    // Derivative of the two formulas above with respect to s.
    dx = q.endX - q.startX + gx * (1 - 2 * s);
    dy = q.endY - q.startY + gy * (1 - 2 * s);
    unitOrSame(dx, dy);
}

// Looks x up among the keys, so it needs a table keyed by the start x of each piece, not by
// distance as computeLength fills it.
void PathSpec::getYforX(float x, const Table& table, float& y)
{
    if (table.empty())
        return;
    auto it = table.lower_bound(x);
    if (it == table.end()) {
        y = table.rbegin()->second.endY;
        return;
    }
    if (it == table.begin() || it->first == x) {
        y = it->second.startY;
        return;
    }
    --it;
    const QSeg& q = it->second;
    const float f = q.startDX == -q.endDX ? 0 : (q.endX - q.startX) * (q.startDX - q.endDX) / (q.startDX + q.endDX);
    const float g = q.startDY == -q.endDY ? 0 : (q.endY - q.startY) * (q.startDY - q.endDY) / (q.startDY + q.endDY);
    float m = -1;
    // Inverts the x curve used by getPointOnPath, a quadratic in m. With start 0, end 10 and f =
    // 10, x = 7.5 gives t = 20, u = 10 and m = 0.5. The second root is tried when the first lies
    // outside the piece.
    if (f != 0) {
        const float t = q.endX - q.startX + f;
        const float u = std::sqrt(t * t - 4 * f * (x - q.startX));
        m = (u - t) / (-2 * f);
        if (!(m >= 0 && m <= 1))
            m = (-t - u) / (-2 * f);
    }
    // Written as a negation so that NaN from a negative root also lands here, where m is taken
    // linearly; a vertical piece uses its start.
    if (!(m >= 0 && m <= 1))
        m = q.endX == q.startX ? 0 : (x - q.startX) / (q.endX - q.startX);
    y = (g * m + q.startY) * (1 - m) + q.endY * m;
}

} // namespace svg
