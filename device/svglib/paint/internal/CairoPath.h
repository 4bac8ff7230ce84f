// The Cairo raster back end's path: a path specification turned into Cairo path data (moves,
// lines, cubic curves, closes) in the user space of the drawing's final matrix, with its
// bounds. Folder-private; a value built per draw; any thread.
#pragma once

#include "device/svglib/dom/Matrix.h"

#include <cairo.h>

#include <vector>

namespace svg {

class PathSpec;

class CairoPath {
public:
    // ctm is the drawing's matrix; transform records of the path replace it, and the caller
    // draws with the value it holds afterwards.
    static CairoPath build(const PathSpec& path, Matrix& ctm);

    bool isEmpty() const { return m_aData.empty(); }
    // Any coordinate NaN or infinite: the draw is skipped, since Cairo would fail the context.
    bool isFinite() const { return m_bFinite; }
    // Bounds of every point, control points included. False for an empty path.
    bool bounds(double& x0, double& y0, double& x1, double& y1) const;
    // Replaces cr's current path by this one, read in cr's current user space.
    void appendTo(cairo_t* cr) const;
    const std::vector<cairo_path_data_t>& data() const { return m_aData; }

    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void curveTo(double x1, double y1, double x2, double y2, double x, double y);
    void close();
    // Elliptical arc round (cx, cy), radii (rx, ry), rotated by `rotation` (radians), from
    // angle a0 by the signed sweep (radians), in cubic pieces of at most a quarter turn. With
    // connect a line joins the current point to the arc's start (a move on an empty path);
    // without, the arc starts a contour of its own.
    void arc(double cx, double cy, double rx, double ry, double rotation, double a0, double sweep, bool connect);
    // Restates every point through m.
    void transform(const Matrix& m);

    bool hasCurrentPoint() const { return m_bHasCurrent; }

    // Whether a subpath has segments that all stay on its start point (M 5 5 L 5 5).
    bool hasZeroLengthSubpath() const;
    // A copy whose zero-length subpaths run `step` along x instead: Cairo draws no square cap
    // on a subpath without a direction, and one along x is the square SVG asks for there.
    CairoPath withZeroLengthAlongX(double step) const;
    // Cubics that run along their chord, both control points between its ends and within
    // `slop` (measured through m, in the units m maps to) and 0.32 % of its length of it, as
    // lines, into out; false, out untouched, when there is none. For strokes: Cairo offsets such a curve by the tangent
    // of its control points, turning the stroke's caps and joins across the line.
    bool withCurvesInLineStraight(const Matrix& m, double slop, CairoPath& out) const;

private:
    void point(double x, double y);

    std::vector<cairo_path_data_t> m_aData;
    bool m_bFinite = true;
    bool m_bHasCurrent = false;
    double m_fCurX = 0, m_fCurY = 0;
    double m_fStartX = 0, m_fStartY = 0;
};

} // namespace svg
