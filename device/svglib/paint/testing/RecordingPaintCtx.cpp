/*
 * Takes paint, hit test and filter calls and turns each into a Call handed to record(), producing
 * no pixels. Hit tests are the exception in that they also compute a real answer: the path is
 * flattened into device-space polygons, which are then tested by winding or by distance. Filters
 * answer with a null surface, so callers must cope with having no result. Similar contexts either
 * come from the base class or, when recording of them is switched on, are further recording
 * contexts that share one counter.
 */
#include "device/svglib/paint/testing/RecordingPaintCtx.h"

#include <cmath>

namespace svg {

namespace {

// Straight pieces per curve or arc. A full circle gets a corner each 11.25 degrees, so at radius
// 100 the chords stray at most about 0.48 units from the true arc; hit tests closer to an edge
// than that can differ from an exact one.
constexpr int kCurveSteps = 32;

using Polygon = std::vector<std::pair<float, float>>;

// Builds polygons from path commands. Finished ones are in out, the open one in cur, both already
// in device space, while the current point and subpath start stay in user space because later
// curves and arcs are computed from them.
struct Flattener {
    Matrix m;
    std::vector<Polygon> out;
    Polygon cur;
    float cx = 0, cy = 0; // current point, user space
    float sx = 0, sy = 0; // subpath start
    // False before the first point and again after a canvas rectangle. Canvas arcs consult it to
    // choose between a joining line and a new subpath.
    bool hasCur = false;

    void point(float x, float y)
    {
        float dx, dy;
        // Mapped as it is added, so a matrix change later in the path affects only the points that
        // follow.
        m.apply(x, y, &dx, &dy);
        cur.emplace_back(dx, dy);
        cx = x;
        cy = y;
        hasCur = true;
    }
    void finish()
    {
        // A subpath of a single point has no edge and is dropped; a move followed by another move
        // leaves nothing behind.
        if (cur.size() > 1)
            out.push_back(cur);
        cur.clear();
    }
    void moveTo(float x, float y)
    {
        finish();
        point(x, y);
        sx = x;
        sy = y;
    }
    void ellipseArc(float ecx, float ecy, float rx, float ry, float c, float s, float startDeg, float sweepDeg,
                    bool connect)
    {
        // Inclusive bound: 33 points for 32 pieces, so both ends of the arc are present. With a
        // start of 0 and a sweep of 90 degrees, step 16 lies at 45 degrees.
        for (int i = 0; i <= kCurveSteps; ++i) {
            const float t = (startDeg + sweepDeg * i / kCurveSteps) * 0.017453292f;
            // c and s are the cosine and sine of the ellipse's own rotation; 1 and 0 leave its
            // axes upright.
            const float x = ecx + rx * std::cos(t) * c - ry * std::sin(t) * s;
            const float y = ecy + rx * std::cos(t) * s + ry * std::sin(t) * c;
            // When connecting, the first arc point is an ordinary point and so draws a line from
            // the current point to the arc's start.
            if (i == 0 && !connect)
                moveTo(x, y);
            else
                point(x, y);
        }
    }
};

float distanceToSegment(float px, float py, float ax, float ay, float bx, float by)
{
    const float vx = bx - ax, vy = by - ay;
    const float len2 = vx * vx + vy * vy;
    // A segment of zero length would divide by zero; with t at 0 the result is the distance to its
    // single point.
    float t = len2 > 0 ? ((px - ax) * vx + (py - ay) * vy) / len2 : 0;
    // Clamping makes points beyond an end measure to that end. From 13,4 to the segment 0,0 to
    // 10,0, t is 1.3, becomes 1, and the distance is 5.
    t = std::max(0.0f, std::min(1.0f, t));
    return std::hypot(px - (ax + t * vx), py - (ay + t * vy));
}

} // namespace

RecordingPaintCtx::RecordingPaintCtx(int width, int height, SurfaceType type, int x, int y, PaintDevice* device)
    : PaintCtx(device, BackendCairo, type, width, height, x, y)
{
}

// Returns one polygon per subpath in device space. Closed subpaths repeat their first point at the
// end and open ones do not, which is how the stroke test tells them apart.
std::vector<std::vector<std::pair<float, float>>> RecordingPaintCtx::flatten(const PathSpec& path, const Matrix& ctm)
{
    Flattener f;
    f.m = ctm;
    const float* all = path.coordinates().data();
    uint64_t at = 0;
    for (PathSpec::Command cmd : path.commands()) {
        const int n = PathSpec::coordinateCount(cmd);
        // Stops at a command whose coordinates are incomplete, before v could point past the data.
        if (at + n > path.coordinates().count())
            break;
        const float* v = all + at;
        at += n;
        switch (cmd) {
        case PathSpec::MOVE_TO:
            f.moveTo(v[0], v[1]);
            break;
        case PathSpec::LINE_TO:
            f.point(v[0], v[1]);
            break;
        case PathSpec::CURVE_TO:
        case PathSpec::QUAD_TO: {
            // The start is saved because each point() call moves the current point. The loop
            // begins at 1 since the start is already in the polygon.
            const float x0 = f.cx, y0 = f.cy;
            for (int i = 1; i <= kCurveSteps; ++i) {
                const float t = static_cast<float>(i) / kCurveSteps, u = 1 - t;
                // The end point is stored first, in v[0] and v[1], and the controls follow. For a
                // quadratic from x 0 to 10 with control x 10, the middle is 0.5 * 10 + 0.25 * 10 =
                // 7.5.
                if (cmd == PathSpec::CURVE_TO)
                    f.point(u * u * u * x0 + 3 * u * u * t * v[2] + 3 * u * t * t * v[4] + t * t * t * v[0],
                            u * u * u * y0 + 3 * u * u * t * v[3] + 3 * u * t * t * v[5] + t * t * t * v[1]);
                else
                    f.point(u * u * x0 + 2 * u * t * v[2] + t * t * v[0], u * u * y0 + 2 * u * t * v[3] + t * t * v[1]);
            }
            break;
        }
        case PathSpec::ARC_TO: {
            double rx = v[0], ry = v[1], ecx, ecy, start, sweep;
            float c = 1, s = 0;
            if (PaintCtx::ellipticalArcDecode(f.cx, f.cy, rx, ry, v[2], v[3], v[4], v[5], v[6], ecx, ecy, start, sweep,
                                              &c, &s))
                f.ellipseArc(static_cast<float>(ecx), static_cast<float>(ecy), static_cast<float>(rx),
                             static_cast<float>(ry), c, s, static_cast<float>(start), static_cast<float>(sweep), true);
            // Added whether or not the arc could be decoded: it is a straight line to the end when
            // it could not, and otherwise pins the end exactly, free of rounding from the angles.
            f.point(v[5], v[6]);
            break;
        }
        case PathSpec::CLOSE:
            // Nothing is added when no subpath is open, so a second close in a row has no effect.
            if (!f.cur.empty())
                f.point(f.sx, f.sy); // the closing edge is stroked too
            f.finish();
            f.cx = f.sx;
            f.cy = f.sy;
            break;
        case PathSpec::SET_CTM:
            // Replaces the matrix and does not multiply it with ctm, so the path's own matrix must
            // already lead to device space.
            f.m = Matrix(v[0], v[1], v[2], v[3], v[4], v[5]);
            break;
        case PathSpec::ARC_TANGENT: {
            float ecx, ecy, a, b, tx, ty;
            bool anti;
            // Without a current point the arc has nothing to start from, so the first tangent
            // point becomes the start.
            if (!f.hasCur)
                f.moveTo(v[0], v[1]);
            // On success the arc is joined to the current point by a line; otherwise the corner
            // degenerates to a line to tx,ty. The arc is a circle, hence the same radius twice and
            // no rotation.
            if (PaintCtx::arcTangentDecode(f.cx, f.cy, v[0], v[1], v[2], v[3], v[4], ecx, ecy, a, b, anti, tx, ty)) {
                float startDeg, sweepDeg;
                PathSpec::canvasArcSweep(a, b, anti, true, startDeg, sweepDeg);
                f.ellipseArc(ecx, ecy, v[4], v[4], 1, 0, startDeg, sweepDeg, true);
            } else {
                f.point(tx, ty);
            }
            break;
        }
        case PathSpec::CANVAS_ARC:
        case PathSpec::CANVAS_ARC_ANTICLOCKWISE:
        case PathSpec::CANVAS_ELLIPSE:
        case PathSpec::CANVAS_ELLIPSE_ANTICLOCKWISE: {
            // Relies on the enum listing both ellipse commands after both arc commands. Arcs store
            // x, y, radius and two angles; ellipses store x, y, two radii, rotation and two
            // angles, which shifts the indices below.
            const bool ellipse = cmd >= PathSpec::CANVAS_ELLIPSE;
            const bool anti =
                cmd == PathSpec::CANVAS_ARC_ANTICLOCKWISE || cmd == PathSpec::CANVAS_ELLIPSE_ANTICLOCKWISE;
            const float ry = ellipse ? v[3] : v[2];
            const float phi = ellipse ? v[4] : 0;
            const float a = ellipse ? v[5] : v[3], b = ellipse ? v[6] : v[4];
            float startDeg, sweepDeg;
            PathSpec::canvasArcSweep(a, b, anti, ellipse, startDeg, sweepDeg);
            f.ellipseArc(v[0], v[1], v[2], ry, std::cos(phi), std::sin(phi), startDeg, sweepDeg, f.hasCur);
            break;
        }
        case PathSpec::CANVAS_RECT:
            f.moveTo(v[0], v[1]);
            f.point(v[0] + v[2], v[1]);
            f.point(v[0] + v[2], v[1] + v[3]);
            f.point(v[0], v[1] + v[3]);
            f.point(v[0], v[1]);
            f.finish();
            // An arc that follows starts a new subpath instead of being joined to the rectangle by
            // a line.
            f.hasCur = false;
            break;
        }
    }
    // The last subpath may be open, and without this call it would be lost.
    f.finish();
    return f.out;
}

void RecordingPaintCtx::fillAndStroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params,
                                      float opacity, const ClipList& clips, bool unclipped)
{
    Call c;
    c.op = "fillAndStroke";
    c.ctm = ctm;
    // When unclipped is set the caller's clips are ignored and the record shows the rectangle for
    // an empty clip list.
    c.clip = unclipped ? getClipRect(ClipList()) : getClipRect(clips);
    c.path = path;
    c.params = params;
    c.opacity = opacity;
    record(std::move(c));
}

void RecordingPaintCtx::fill(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params,
                             float opacity, const ClipList& clips)
{
    Call c;
    c.op = "fill";
    c.ctm = ctm;
    c.clip = getClipRect(clips);
    c.path = path;
    c.params = params;
    c.opacity = opacity;
    record(std::move(c));
}

void RecordingPaintCtx::stroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params,
                               float opacity, const ClipList& clips)
{
    Call c;
    c.op = "stroke";
    c.ctm = ctm;
    c.clip = getClipRect(clips);
    c.path = path;
    c.params = params;
    c.opacity = opacity;
    record(std::move(c));
}

bool RecordingPaintCtx::isPointIn(InTest test, const Matrix& ctm, const PathSpec& path,
                                  const Properties::PaintParams& params, float x, float y, const ClipList& clips,
                                  bool deviceCoordinates)
{
    // Recorded before the test is made, so the query is on record even when an early return
    // answers it.
    Call c;
    c.op = "isPointIn";
    c.ctm = ctm;
    c.clip = getClipRect(clips);
    c.path = path;
    c.params = params;
    record(std::move(c));

    // Compare in device space: map a user-space point forward instead of the path backward.
    float px = x, py = y;
    if (!deviceCoordinates)
        ctm.apply(x, y, &px, &py);
    if (test == InTestBoundingBox) {
        float x0, y0, x1, y1;
        if (!path.getBoundingBox(ctm, x0, y0, x1, y1))
            return false;
        // Half open: in a box from 0 to 10, x 0 is inside and x 10 is outside, so two boxes
        // sharing an edge never both claim a point.
        return px >= x0 && px < x1 && py >= y0 && py < y1;
    }
    const auto polys = flatten(path, ctm);
    auto inFill = [&] {
        int winding = 0; // signed for nonzero, crossings counted for evenodd
        for (const auto& poly : polys)
            for (size_t i = 0; i < poly.size(); ++i) {
                const auto& a = poly[i];
                // The modulo joins the last point to the first, because filling closes open
                // subpaths implicitly.
                const auto& b = poly[(i + 1) % poly.size()];
                // The sign tells on which side of the edge the point lies. Together with the tests
                // below, only edges crossing the point's height to its right are counted.
                const float side = (b.first - a.first) * (py - a.second) - (px - a.first) * (b.second - a.second);
                // One end of the height range is included and the other is not, so a vertex
                // exactly level with the point is not counted twice.
                if (a.second <= py) {
                    if (b.second > py && side > 0)
                        ++winding;
                } else if (b.second <= py && side < 0) {
                    winding += params.fillRule == 1 ? 1 : -1;
                }
            }
        // Inside two nested squares drawn in the same direction the total is 2: nonzero says
        // inside, evenodd says outside.
        return params.fillRule == 1 ? (winding & 1) != 0 : winding != 0;
    };
    const float halfWidth = params.strokeWidth / 2;
    // Runs over consecutive points only, with no wrap from last to first. A closed subpath still
    // has its last edge, since CLOSE and the canvas rectangle add the start point again.
    auto inStroke = [&] {
        for (const auto& poly : polys)
            for (size_t i = 0; i + 1 < poly.size(); ++i)
                if (distanceToSegment(px, py, poly[i].first, poly[i].second, poly[i + 1].first, poly[i + 1].second) <=
                    halfWidth)
                    return true;
        return false;
    };
    switch (test) {
    case InTestFill:
        return inFill();
    case InTestStroke:
        return inStroke();
    case InTestFillOrStroke:
        return inFill() || inStroke();
    // A part counts only if it has a paint. The width test matters because a width of 0 would
    // otherwise still hit points lying exactly on the line, where the distance is 0.
    case InTestPainted:
        return (params.fill.type != svg::PaintServer::NONE && inFill()) ||
               (params.stroke.type != svg::PaintServer::NONE && params.strokeWidth > 0 && inStroke());
    // The bounding box test was answered above, so what remains here is an unknown mode.
    default:
        return false;
    }
}

void RecordingPaintCtx::fillSolidRect(int x1, int y1, int x2, int y2, const PaintServer& server, float opacity,
                                      const std::string& label, CompositeOperation op)
{
    Call c;
    c.op = "fillSolidRect";
    c.clip = getClipRect(ClipList());
    c.rect = Region{x1, y1, x2, y2};
    // Keeps the address of the caller's server, which must stay valid until describe has read it;
    // the type beside it is stored by value.
    c.server = &server;
    c.serverType = server.type;
    c.opacity = opacity;
    c.label = label;
    c.op2 = op;
    record(std::move(c));
}

void RecordingPaintCtx::fillSurface(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region&,
                                    const Matrix& transform, const ColorSpec&, float opacity, const std::string& label,
                                    const SurfacePtr&, CompositeOperation op)
{
    Call c;
    c.op = "fillSurface";
    // The transform takes the place of the matrix in the record. The source area, colour and
    // second surface are not recorded.
    c.ctm = transform;
    c.clip = getClipRect(ClipList());
    c.rect = Region{x1, y1, x2, y2};
    c.opacity = opacity;
    c.label = label;
    c.op2 = op;
    c.surface = src;
    record(std::move(c));
}

void RecordingPaintCtx::flushStart()
{
    // Flushes are only counted and make no Call, so they do not show up in the recorded sequence.
    ++m_nFlushes;
}

int RecordingPaintCtx::flushWait()
{
    return 0;
}

PaintCtx* RecordingPaintCtx::createSimilar(Usage usage, int width, int height, SurfaceType type, int x, int y)
{
    // Unless recording of similar contexts is switched on, the request goes to the base class and
    // leaves no record.
    if (!m_bRecordsSimilar)
        return PaintCtx::createSimilar(usage, width, height, type, x, y);
    Call c;
    c.op = "createSimilar";
    // Stored as corners: 100 by 50 at 10,20 becomes 10 20 110 70.
    c.rect = Region{x, y, x + width, y + height};
    record(std::move(c));
    auto* child = new RecordingPaintCtx(width, height, type, x, y, getDevice());
    // The counter is shared and not copied, so children of children add to the same total
    // whichever context is asked. The child is a plain new object that the caller must delete.
    child->m_pSimilar = m_pSimilar;
    child->m_bRecordsSimilar = true;
    ++*m_pSimilar;
    return child;
}

SurfacePtr RecordingPaintCtx::filterGaussian(int, int, const SurfacePtr& src, const Region& srcArea, float, float,
                                             Region&, bool)
{
    Call c;
    c.op = "filterGaussian";
    c.rect = srcArea;
    c.surface = src;
    record(std::move(c));
    // The result region is left untouched along with the null surface.
    return nullptr;
}

SurfacePtr RecordingPaintCtx::filterComposition(const Region& clip, SurfaceType, CompositeOperation op, int, int,
                                                const SurfacePtr& a, const Region&, const ColorSpec&, float opacityA,
                                                int, int, const SurfacePtr&, const Region&, const ColorSpec&, float,
                                                Region&, float&)
{
    Call c;
    c.op = "filterComposition";
    // rect holds the clip here, not a source area. Of the two inputs only the first one's surface
    // and opacity are recorded.
    c.rect = clip;
    c.surface = a;
    c.opacity = opacityA;
    c.op2 = op;
    record(std::move(c));
    return nullptr;
}

SurfacePtr RecordingPaintCtx::filterColorMatrix(int, int, const SurfacePtr& src, const Region& area, const float[4][5])
{
    Call c;
    c.op = "filterColorMatrix";
    // Only the area and the source are kept; the matrix values are not part of the record.
    c.rect = area;
    c.surface = src;
    record(std::move(c));
    return nullptr;
}

SurfacePtr RecordingPaintCtx::filterArithmetic(const Region& clip, const float[4], int, int, const SurfacePtr& a,
                                               const Region&, const ColorSpec&, float opacityA, int, int,
                                               const SurfacePtr&, const Region&, const ColorSpec&, float, Region&)
{
    Call c;
    c.op = "filterArithmetic";
    c.rect = clip;
    c.surface = a;
    // As in filterComposition, the second input is left out, and so are the four coefficients.
    c.opacity = opacityA;
    record(std::move(c));
    return nullptr;
}

SurfacePtr RecordingPaintCtx::filterColorSpace(int, int, const SurfacePtr& src, const Region& area, bool)
{
    Call c;
    c.op = "filterColorSpace";
    // The flag argument is not recorded, so calls that differ only in it look alike.
    c.rect = area;
    c.surface = src;
    record(std::move(c));
    return nullptr;
}

} // namespace svg
