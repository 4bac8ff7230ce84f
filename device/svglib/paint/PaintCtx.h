// svg::PaintCtx: the abstract drawing context every element paints through, with the generic
// operations shared by all back ends. Player thread; one context per target.
#pragma once

namespace svg {

class PaintCtx {
public:
    virtual ~PaintCtx() = default;

    // SVG endpoint arc to centre form, in double precision, angles in degrees. False (nothing
    // written) for a zero radius or coinciding end points. Negative radii come back positive,
    // radii too small to reach the end point come back scaled up; cosAngle and sinAngle, when
    // given, receive the rotation's cosine and sine.
    static bool ellipticalArcDecode(double x1, double y1, double& rx, double& ry, double angle, float largeArc,
                                    float sweep, double x2, double y2, double& cx, double& cy, double& startAngle,
                                    double& sweepAngle, float* cosAngle, float* sinAngle);

    // Canvas arcTo from the current point (x0, y0) by the corner (x1, y1) towards (x2, y2).
    // False: draw a straight line to the tangent point. True: a line to the tangent point, then
    // the arc of `radius` round (cx, cy) from startAngle to endAngle (radians, both in
    // [0, 2π)), anticlockwise when the flag says so.
    static bool arcTangentDecode(float x0, float y0, float x1, float y1, float x2, float y2, float radius, float& cx,
                                 float& cy, float& startAngle, float& endAngle, bool& anticlockwise, float& tangentX,
                                 float& tangentY);
};

} // namespace svg
