// Lengths, points at a distance and boxes of a fixed path corpus against python3-svg.path.
#include "device/svglib/graphics/PathSpec.h"

#include "device/svglib/dom/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using svg::Matrix;
using svg::PathSpec;

namespace {

// Tolerances, relative to the path's length (points, lengths) or its box size (boxes). The
// engine measures with its motion-path tolerance 0.01: curves are cut until the control polygon
// exceeds the chord by at most sqrt(0.01) / 4 of the piece, arcs into pieces of equal angle
// measured by the midpoint rule (exact on circles, about 0.3 % short on a 2:1 ellipse in 8
// pieces), so lengths and points agree to 0.5 % of the length.
constexpr float kLengthTolerance = 5e-3f;
constexpr float kPointTolerance = 5e-3f;
constexpr float kDirectionMinDot = 0.995f;
constexpr float kBoxTolerance = 1e-3f;

struct RefPoint {
    float fraction, x, y, dx, dy;
    bool smooth;
};

struct Reference {
    std::string d;
    double length = 0;
    std::vector<RefPoint> points;
    float extent[4] = {0, 0, 0, 0};
};

std::vector<Reference> loadReferences()
{
    const std::string corpus = std::string(QOV_TEST_DATA) + "/path-corpus.txt";
    const std::string cmd =
        "/usr/bin/python3 " + std::string(QOV_TEST_DATA) + "/path_reference.py < " + corpus + " 2>&1";
    std::vector<Reference> refs;
    std::ifstream in(corpus);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            refs.emplace_back().d = line;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return {};
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        out.append(buf, n);
    if (pclose(f) != 0) {
        ADD_FAILURE() << "python3-svg.path reference failed:\n" << out;
        return {};
    }
    std::istringstream lines(out);
    int at = -1;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream w(line);
        std::string key;
        w >> key;
        if (key == "length") {
            if (++at >= static_cast<int>(refs.size()))
                break;
            w >> refs[at].length;
        } else if (key == "point" && at >= 0) {
            RefPoint p;
            int smooth = 0;
            w >> p.fraction >> p.x >> p.y >> p.dx >> p.dy >> smooth;
            p.smooth = smooth != 0;
            refs[at].points.push_back(p);
        } else if (key == "extent" && at >= 0) {
            w >> refs[at].extent[0] >> refs[at].extent[1] >> refs[at].extent[2] >> refs[at].extent[3];
        }
    }
    EXPECT_EQ(at + 1, static_cast<int>(refs.size())) << out;
    return refs;
}

// Curves are boxed by their control polygons and rotated arcs by the rotated box of their
// local extremes: both boxes may be larger than the curve. Lines and unrotated arcs are exact.
bool boxIsExact(const PathSpec& p)
{
    uint64_t at = 0;
    for (PathSpec::Command c : p.commands()) {
        if (c == PathSpec::CURVE_TO || c == PathSpec::QUAD_TO)
            return false;
        if (c == PathSpec::ARC_TO && p.coordinates()[at + 2] != 0)
            return false;
        at += PathSpec::coordinateCount(c);
    }
    return true;
}

TEST(PathSpecReferenceTest, corpusAgreesWithTheReferenceImplementation)
{
    const std::vector<Reference> refs = loadReferences();
    ASSERT_FALSE(refs.empty());
    for (const Reference& ref : refs) {
        SCOPED_TRACE(ref.d);
        PathSpec p;
        ASSERT_TRUE(p.parse(ref.d.c_str()));
        PathSpec::Table table;
        const float length = p.computeLength(0.01f, &table, nullptr);
        EXPECT_NEAR(length, ref.length, kLengthTolerance * ref.length);

        for (const RefPoint& rp : ref.points) {
            SCOPED_TRACE(rp.fraction);
            float x = NAN, y = NAN, dx = NAN, dy = NAN;
            PathSpec::getPointOnPath(static_cast<float>(rp.fraction * ref.length), table, x, y, dx, dy);
            EXPECT_NEAR(x, rp.x, kPointTolerance * ref.length);
            EXPECT_NEAR(y, rp.y, kPointTolerance * ref.length);
            EXPECT_NEAR(std::hypot(dx, dy), 1.0f, 1e-4f);
            if (rp.smooth) {
                EXPECT_GE(dx * rp.dx + dy * rp.dy, kDirectionMinDot) << "direction " << dx << ' ' << dy;
            }
        }

        float box[4];
        ASSERT_TRUE(p.getBoundingBox(Matrix::identity, box[0], box[1], box[2], box[3]));
        const float size = std::max(ref.extent[2] - ref.extent[0], ref.extent[3] - ref.extent[1]);
        const float slack = kBoxTolerance * size;
        EXPECT_LE(box[0], ref.extent[0] + slack);
        EXPECT_LE(box[1], ref.extent[1] + slack);
        EXPECT_GE(box[2], ref.extent[2] - slack);
        EXPECT_GE(box[3], ref.extent[3] - slack);
        if (boxIsExact(p)) {
            EXPECT_NEAR(box[0], ref.extent[0], slack);
            EXPECT_NEAR(box[1], ref.extent[1], slack);
            EXPECT_NEAR(box[2], ref.extent[2], slack);
            EXPECT_NEAR(box[3], ref.extent[3], slack);
        }
    }
}

} // namespace
