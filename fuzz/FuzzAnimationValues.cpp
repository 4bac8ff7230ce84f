// Animation attribute texts from arbitrary bytes (values for every interpolator kind, keyTimes,
// keySplines, animateTransform parameter lists, keyPoints, rotate, motion paths, colour lists with
// their keywords and path value lists): no crash, no undefined behaviour; parsed key times never decrease and every key
// spline stays inside the unit square, so eased progress stays within 0..1.
#include "device/svglib/smil/AnimateCommon.h"
#include "device/svglib/smil/ColorInterpolator.h"
#include "device/svglib/smil/Interpolator.h"
#include "device/svglib/smil/MotionInterpolator.h"
#include "device/svglib/smil/PathInterpolator.h"
#include "device/svglib/smil/TransformInterpolator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The copy supplies the terminating NUL that readers of c need; through c the text ends at the
    // first zero byte of the input.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();

    const svg::vector<double> times = svg::AnimateCommon::parseKeyTimes(c);
    for (uint64_t i = 1; i < times.size(); ++i)
        if (times[i] < times[i - 1])
            std::abort();

    svg::vector<svg::AnimateCommon::SplineControl> splines = svg::AnimateCommon::parseKeySplines(c);
    for (auto& s : splines) {
        s.init();
        for (float p : {0.f, 0.1f, 0.5f, 0.9f, 1.f}) {
            const float y = s.apply(p);
            // Written as a negation so that NaN, which fails both comparisons, aborts too.
            if (!(y >= 0 && y <= 1))
                std::abort();
        }
    }

    // Runs the text under the CalcMode values 0 to 3; the same number doubles as the DistanceType
    // of the vector interpolator.
    for (int mode = 0; mode < 4; ++mode) {
        svg::AnimateCommon a;
        a.m_calcMode = svg::AnimateCommon::CalcMode(mode);
        a.m_valuesText = text;
        a.m_keyTimesText = text;
        a.m_keySplinesText = text;
        // Called once the mode and the texts are set, and before the interpolators are built from
        // this object.
        a.parseKeyTimesAndSplines();
        svg::NumericalInterpolator<float> f(&a, nullptr);
        // The length, auto-number and discrete interpolators are only constructed here, while the
        // float, vector and view-box ones also compute values.
        svg::NumericalInterpolator<svg::LengthSpec> l(&a, nullptr);
        svg::NumericalInterpolator<svg::AutoNumberSpec> n(&a, nullptr);
        svg::VectorInterpolator v(&a, nullptr, false, svg::VectorInterpolator::DistanceType(mode));
        svg::ViewBoxInterpolator b(&a, nullptr);
        svg::DiscreteInterpolator d(&a);
        float x = 1;
        svg::vector<float> list;
        svg::ViewBoxSpec box;
        // x, list and box are declared outside the loop, so each k starts from what the previous
        // one left in them.
        for (int k = 0; k < 3; ++k) {
            f.computeInto(x, &a, 1, k, 0.5f);
            v.computeInto(list, &a, 1, k, 0.5f);
            b.computeInto(box, &a, 1, k, 0.5f);
        }
        // Checked after the interpolators have worked with the object, so key times put out of
        // order by them would show as well.
        for (uint64_t i = 1; i < a.m_keyTimes.size(); ++i)
            if (a.m_keyTimes[i] < a.m_keyTimes[i - 1])
                std::abort();
    }
    for (int type = 0; type <= 5; ++type) {
        svg::AnimateCommon a;
        a.m_valuesText = text;
        svg::TransformInterpolator t;
        t.m_specifiedType = type;
        t.init(&a);
        svg::ReffedMatrix m;
        // The matrix is bound by pointer, so it has to stay alive through the computeValue calls
        // below.
        t.m_pBoundMatrix = &m;
        for (int k = 0; k < 3; ++k)
            t.computeValue(nullptr, &a, 2, k, 0.25f);
    }
    // A key point outside 0..1 aborts, and so does NaN.
    for (float k : svg::MotionInterpolator::parseKeyPoints(c))
        if (!(k >= 0 && k <= 1))
            std::abort();
    for (int mode = 0; mode < 4; ++mode) {
        svg::AnimateCommon a;
        a.m_calcMode = svg::AnimateCommon::CalcMode(mode);
        // Values, from, to and by are all filled, and the path text is set below as well, so init
        // has to cope with every source being present at once.
        a.m_valuesText = a.m_fromText = a.m_toText = a.m_byText = text;
        svg::MotionInterpolator m;
        m.parseRotate(c);
        m.m_pathText = text;
        m.m_keyPointsText = text;
        // Comes after the rotate, path and key-point texts are set, so that they are there for
        // init to read.
        m.init(&a);
        svg::Matrix bound;
        m.m_pBoundMatrix = &bound;
        for (int k = 0; k < 3; ++k)
            m.computeValue(&a, 1, k, 0.5f);
    }
    for (int mode = 0; mode < 4; ++mode) {
        svg::AnimateCommon a;
        a.m_calcMode = svg::AnimateCommon::CalcMode(mode);
        a.m_valuesText = text;
        // Unlike the motion round above, only values and to are filled; from and by stay as
        // constructed.
        a.m_toText = text;
        svg::ColorInterpolator colour;
        colour.init(&a, nullptr);
        svg::vector<float> components;
        for (int k = 0; k < 3; ++k)
            colour.computeInto(components, &a, 1, k, 0.5f);
        svg::PathInterpolator path(&a, nullptr, nullptr);
        // With no parsed value the body does not run, so m_values[0] is never read from an empty
        // vector.
        for (const svg::vector<float>& v : path.m_values)
            if (v.size() != path.m_values[0].size())
                std::abort(); // paths of one command list have one number count
    }
    return 0;
}
