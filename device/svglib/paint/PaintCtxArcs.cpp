// svg::PaintCtx: the arc decoders shared by the back ends' path code, the canvas and path
// measurement.
#include "device/svglib/paint/PaintCtx.h"

#include <cmath>

namespace svg {

// Rotates half the chord into the ellipse's own axes, finds the centre there, rotates it back and
// then derives the angles.
bool PaintCtx::ellipticalArcDecode(double x1, double y1, double& rx, double& ry, double angle, float largeArc,
                                   float sweep, double x2, double y2, double& cx, double& cy, double& startAngle,
                                   double& sweepAngle, float* cosAngle, float* sinAngle)
{
    if (rx == 0 || ry == 0)
        return false;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    const double phi = angle * 0.0174532925199433;
    const double s = std::sin(phi);
    const double c = std::cos(phi);
    if (sinAngle)
        *sinAngle = static_cast<float>(s);
    if (cosAngle)
        *cosAngle = static_cast<float>(c);
    const double dx = (x1 - x2) / 2;
    const double dy = (y1 - y2) / 2;
    const double xp = c * dx + s * dy;
    const double yp = c * dy - s * dx;
    // At 1 the chord is exactly a diameter; above 1 the radii cannot span it. From (0, 0) to (10,
    // 0) with radii 3 lambda is 25/9, so both radii grow by 5/3 to 5 and the centre stays at the
    // chord's midpoint.
    double lambda = yp * yp / (ry * ry) + xp * xp / (rx * rx);
    double cxp = 0, cyp = 0;
    if (lambda >= 1) {
        const double k = std::sqrt(lambda);
        rx *= k;
        ry *= k;
    } else {
        if (lambda == 0)
            return false;
        const double t = (1 - lambda) / lambda;
        double q = t > 0 ? std::sqrt(t) : 0;
        // Two centres fit, one on each side of the chord, and the flags choose. From (0, 0) to (8,
        // 0) with radii 5, q is 0.75: largeArc 0 with sweep 1 gives centre (4, 3), equal flags
        // give (4, -3).
        if ((largeArc == 0) == (sweep == 0))
            q = -q;
        cxp = q * rx * yp / ry;
        cyp = -q * ry * xp / rx;
    }
    // NaN fails each comparison above and gets this far, hence the negated test.
    if (!(lambda >= 0)) // NaN coordinates: nothing sensible to decode
        return false;
    cx = (x1 + x2) / 2 + c * cxp - s * cyp;
    cy = (y1 + y2) / 2 + s * cxp + c * cyp;
    // Dividing by the radii maps the ellipse to a unit circle, so these are parameter angles, not
    // directions on the page.
    const double theta1 = std::atan2((yp - cyp) / ry, (xp - cxp) / rx);
    startAngle = theta1 * 57.29577951308232;
    const double delta = std::atan2((-yp - cyp) / ry, (-xp - cxp) / rx) - theta1;
    sweepAngle = delta * 57.29577951308232;
    // First brings the difference within half a turn, then lets the sweep flag fix its sign: -106
    // degrees with sweep set becomes 254.
    if (delta < -M_PI)
        sweepAngle += 360;
    else if (delta > M_PI)
        sweepAngle -= 360;
    if (sweep == 0 && sweepAngle > 0)
        sweepAngle -= 360;
    else if (sweep != 0 && sweepAngle < 0)
        sweepAngle += 360;
    return true;
}

namespace {

// Angle of (x, y) in [0, 2π) through the arc cosine, as the canvas geometry states it.
float angleOf(float x, float y)
{
    const float len = std::sqrt(x * x + y * y);
    float a = std::acos(x / len);
    if (y < 0)
        a = 6.2831855f - a;
    return a;
}

} // namespace

bool PaintCtx::arcTangentDecode(float x0, float y0, float x1, float y1, float x2, float y2, float radius, float& cx,
                                float& cy, float& startAngle, float& endAngle, bool& anticlockwise, float& tangentX,
                                float& tangentY)
{
    // Early returns leave the corner as the line's end.
    tangentX = x1;
    tangentY = y1;
    if ((x0 == x1 && y0 == y1) || (x1 == x2 && y1 == y2) || !(radius > 0))
        return false;
    if (x0 * (y1 - y2) + x2 * (y0 - y1) + x1 * (y2 - y0) == 0)
        return false;
    const float u0x = x0 - x1, u0y = y0 - y1;
    const float u2x = x2 - x1, u2y = y2 - y1;
    const float t = std::sqrt(u0x * u0x + u0y * u0y);
    const float u = std::sqrt(u2x * u2x + u2y * u2y);
    const float k = (u0x * u2x + u0y * u2y) / (t * u);
    if (k == -1)
        return false;
    // The exact collinear case has already returned, so this is a near-reversal rounded to 1. The
    // line runs 1000 units from the start towards the corner.
    if (k == 1) {
        tangentX = x0 - u0x * 1000 / t;
        tangentY = y0 - u0y * 1000 / t;
        return false;
    }
    if (!(k > -1 && k < 1)) // rounding outside the cosine range, or NaN: no arc
        return false;
    // Distance from the corner to both tangent points. For (0, 0), (10, 0), (10, 10) and radius 4
    // the angle is 90 degrees, d is 4, the tangent points are (6, 0) and (10, 4), and the centre
    // is (6, 4). It is not limited to the segment lengths.
    const float d = radius / std::tan(std::acos(k) / 2);
    const float t0x = x1 + u0x * d / t, t0y = y1 + u0y * d / t;
    const float t1x = x1 + u2x * d / u, t1y = y1 + u2y * d / u;
    tangentX = t0x;
    tangentY = t0y;
    // The cross product's sign tells on which side of the first leg the second lies; the centre
    // must be on that side.
    if (u0y * u2x - u2y * u0x >= 0) {
        cx = t0x + u0y * radius / t;
        cy = t0y - u0x * radius / t;
    } else {
        cx = t0x - u0y * radius / t;
        cy = t0y + u0x * radius / t;
    }
    startAngle = angleOf(t0x - cx, t0y - cy);
    endAngle = angleOf(t1x - cx, t1y - cy);
    // Picks the shorter way round. In the example above the angles are 4.71 and 0, which differ by
    // more than π, so the flag is false and the arc runs on through 2π.
    anticlockwise = (startAngle > endAngle && startAngle - endAngle < 3.1415927f) ||
                    (endAngle > startAngle && endAngle - startAngle > 3.1415927f);
    return true;
}

} // namespace svg
