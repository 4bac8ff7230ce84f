/*
 * Describes a display's signal, luminance and primaries, and chooses the rendering mode that suits
 * its gamut. For that choice each candidate's triangle of primaries is clipped against the
 * display's triangle, and the remaining area is divided by the display's area. The rest names enum
 * values, compares and prints display data, and derives the scale for FP16 frame buffers.
 */
#include "device/svglib/style/DisplayInfo.h"

#include <vector>

#include "device/svglib/style/H273.h"
#include "device/svglib/style/internal/CFormat.h"

namespace svg {

const char* renderingModeName(RenderingMode mode)
{
    switch (mode) {
    case sRGB:
        return "sRGB";
    case DisplayP3:
        return "DisplayP3";
    case Rec2020:
        return "Rec2020";
    case scRGB:
        return "scRGB";
    default:
        return "Unknown";
    }
}

const char* hdrModeName(HDRMode mode)
{
    switch (mode) {
    case Gamma:
        return "Gamma";
    case PQ:
        return "PQ";
    case HLG:
        return "HLG";
    default:
        return "???";
    }
}

const char* DisplayInfo::frameBufferFormatName(FrameBufferFormat format)
{
    switch (format) {
    case sRGB8:
        return "sRGB8";
    case FP16:
        return "FP16";
    case sRGB10:
        return "sRGB10";
    case PQ10:
        return "PQ10";
    case HLG10:
        return "HLG10";
    default:
        return "Unknown";
    }
}

std::shared_ptr<DisplayInfo> DisplayInfo::makeSDR()
{
    return std::make_shared<DisplayInfo>();
}

bool DisplayInfo::operator==(const DisplayInfo& o) const
{
    // Tone mapping, exposure boost and fixedFP16Scale take no part, so displays differing only in
    // these compare equal.
    return hdrMode == o.hdrMode && frameBufferFormat == o.frameBufferFormat && diffuseWhite == o.diffuseWhite &&
           minBrightness == o.minBrightness && maxBrightness == o.maxBrightness &&
           maxFullFrameBrightness == o.maxFullFrameBrightness && redX == o.redX && redY == o.redY &&
           greenX == o.greenX && greenY == o.greenY && blueX == o.blueX && blueY == o.blueY && whiteX == o.whiteX &&
           whiteY == o.whiteY;
}

std::string DisplayInfo::getDescription(RenderingMode mode) const
{
    // The HDR mode is tested first, so the rendering mode decides between SDR and WCG only for a
    // Gamma signal.
    const char* signal = hdrMode == PQ ? "HDR PQ" : hdrMode == HLG ? "HDR HLG" : mode == sRGB ? "SDR" : "WCG";
    const char* tone = hdrMode != Gamma ? "None" : toneMapping == Hable ? "Hable" : "Reinhard";
    return internal::cfmt("%s %s, White reference: %glm, Tone mapping: %s, Exposure boost: %g, Display luminance: "
                          "min=%glm max=%glm full frame=%glm, Display gammut: rx=%.3f ry=%.3f gx=%.3f gy=%.3f "
                          "bx=%.3f by=%.3f wx=%.3f wy=%.3f, FB: %s",
                          renderingModeName(mode), signal, diffuseWhite, tone, exposureBoost, minBrightness,
                          maxBrightness, maxFullFrameBrightness, redX, redY, greenX, greenY, blueX, blueY, whiteX,
                          whiteY, frameBufferFormatName(frameBufferFormat));
}

float DisplayInfo::fp16Multiplier() const
{
    if (hdrMode == Gamma || frameBufferFormat != FP16)
        return 1.0f;
    if (fixedFP16Scale)
        return 128.0f;
    // Peak luminance in units of diffuse white: the values from setDefaultHDRParams give 1000 /
    // 400 = 2.5. diffuseWhite must not be zero here.
    return maxBrightness / diffuseWhite;
}

// Sets the signal and luminance values only; the primaries and white point stay as they were.
DisplayInfo& DisplayInfo::setDefaultHDRParams()
{
    hdrMode = HLG;
    diffuseWhite = 400;
    minBrightness = 0;
    maxBrightness = 1000;
    maxFullFrameBrightness = 1000;
    frameBufferFormat = FP16;
    return *this;
}

namespace {

struct Point {
    float x, y;
};

// Shoelace sum, whose sign follows the winding: (0,0), (1,0), (0,1) runs counter-clockwise and
// gives +1, twice its area. Triangles listed blue, green, red normally run clockwise and give a
// negative value, which cancels when two such areas are divided.
float doubledArea(const std::vector<Point>& poly)
{
    const size_t n = poly.size();
    if (n < 3)
        return 0;
    float a = 0;
    for (size_t i = 0; i < n; ++i) {
        const Point& prev = poly[(i + n - 1) % n];
        const Point& next = poly[(i + 1) % n];
        a += (prev.x - next.x) * poly[i].y;
    }
    return a;
}

bool inside(const Point& s, const Point& e, const Point& q)
{
    // True for points to the right of the direction s to e, or on the line itself. The right side
    // is the interior only for a clockwise triangle, so the edge order in clip matters.
    return (e.x - s.x) * (q.y - s.y) - (e.y - s.y) * (q.x - s.x) <= 0;
}

// Intersection of the line a-b with the line s-e (vertical lines handled by their x).
Point intersect(const Point& a, const Point& b, const Point& s, const Point& e)
{
    if (a.x == b.x) {
        if (s.x == e.x)
            return a; // parallel verticals: no single point; keep the vertex
        const float m2 = (e.y - s.y) / (e.x - s.x);
        return {a.x, s.y + m2 * (a.x - s.x)};
    }
    if (s.x == e.x) {
        const float m1 = (b.y - a.y) / (b.x - a.x);
        return {s.x, a.y + m1 * (s.x - a.x)};
    }
    const float m1 = (b.y - a.y) / (b.x - a.x);
    const float m2 = (e.y - s.y) / (e.x - s.x);
    // Equal slopes would divide by zero below, so the first vertex is kept instead.
    if (m1 == m2)
        return a;
    const float x = (s.y - a.y + m1 * a.x - m2 * s.x) / (m1 - m2);
    return {x, a.y + m1 * (x - a.x)};
}

std::vector<Point> clip(std::vector<Point> poly, const Point (&tri)[3])
{
    // Edges of the display triangle from red to blue, blue to green, green to red; tri is
    // (blue, green, red).
    const Point edges[3][2] = {{tri[2], tri[0]}, {tri[0], tri[1]}, {tri[1], tri[2]}};
    // Each pass keeps the part of the polygon on the inner side of one edge and hands it to the
    // next pass. A side that enters adds the crossing point before its end vertex, and one that
    // leaves adds the crossing point alone, which keeps the vertices in order.
    for (const auto& edge : edges) {
        const Point& s = edge[0];
        const Point& e = edge[1];
        std::vector<Point> out;
        const size_t n = poly.size();
        for (size_t i = 0; i < n; ++i) {
            const Point& cur = poly[i];
            const Point& prev = poly[(i + n - 1) % n];
            const bool curIn = inside(s, e, cur), prevIn = inside(s, e, prev);
            if (curIn) {
                if (!prevIn)
                    out.push_back(intersect(prev, cur, s, e));
                out.push_back(cur);
            } else if (prevIn) {
                out.push_back(intersect(prev, cur, s, e));
            }
        }
        poly = std::move(out);
        if (poly.empty())
            break;
    }
    return poly;
}

} // namespace

RenderingMode DisplayInfo::getBestRenderingMode() const
{
    float coverage = 0;
    return getBestRenderingMode(coverage);
}

RenderingMode DisplayInfo::getBestRenderingMode(float& bestCoverage) const
{
    const Point display[3] = {{blueX, blueY}, {greenX, greenY}, {redX, redY}};
    const float area = doubledArea({display[0], display[1], display[2]});
    bestCoverage = 0;
    // Degenerate primaries, such as all zeros, enclose no area and would make the coverage a
    // division by zero.
    if (area == 0)
        return sRGB;
    RenderingMode best = Rec2020;
    static const struct {
        RenderingMode mode;
        H273ColorPrimaries primaries;
    } s_candidates[] = {{scRGB, H273_CP_BT709}, {DisplayP3, H273_CP_DISPLAYP3}, {Rec2020, H273_CP_BT2020}};
    // The order matters, because the first candidate covering at least 98% of the display wins,
    // even if a later one covers more. On a display with P3 primaries, BT.709 covers about 74%, so
    // the loop goes on and returns DisplayP3. If none reaches 98%, the largest coverage decides,
    // and Rec2020 remains when nothing overlaps.
    for (const auto& c : s_candidates) {
        float rx, ry, gx, gy, bx, by, wx, wy;
        if (!getColorPrimaries(c.primaries, rx, ry, gx, gy, bx, by, wx, wy))
            continue;
        const std::vector<Point> clipped = clip({{bx, by}, {gx, gy}, {rx, ry}}, display);
        const float coverage = doubledArea(clipped) / area;
        if (static_cast<double>(coverage) >= 0.98) {
            bestCoverage = coverage;
            return c.mode;
        }
        if (coverage > bestCoverage) {
            bestCoverage = coverage;
            best = c.mode;
        }
    }
    return best;
}

} // namespace svg
