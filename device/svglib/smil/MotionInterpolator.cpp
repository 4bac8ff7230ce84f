#include "device/svglib/smil/MotionInterpolator.h"

#include "device/svglib/smil/AnimateCommon.h"
#include "device/svglib/style/AttributeParsers.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace svg {

namespace {

// Number, optional comma directly after it, number; the whole text.
bool parsePoint(const char*& c, float& x, float& y)
{
    if (!parseFloat(c, x))
        return false;
    if (*c == ',')
        ++c;
    return parseFloat(c, y);
}

bool parseWholePoint(const std::string& text, float& x, float& y)
{
    const char* c = text.c_str();
    return parsePoint(c, x, y) && *c == '\0';
}

} // namespace

void MotionInterpolator::parseRotate(const char* text)
{
    if (std::strcmp(text, "auto") == 0) {
        m_rotateMode = RotateAuto;
        return;
    }
    if (std::strcmp(text, "auto-reverse") == 0) {
        m_rotateMode = RotateAutoReverse;
        return;
    }
    m_rotateMode = RotateAngle;
    const char* c = text;
    float angle = 0;
    m_rotateAngle = parseFloat(c, angle) ? angle : 0;
}

vector<float> MotionInterpolator::parseKeyPoints(const char* text)
{
    vector<float> out;
    const char* c = text;
    for (;;) {
        float v = 0;
        if (!parseFloat(c, v))
            return {};
        out.append(!(v > 0) ? 0.f : v > 1 ? 1.f : v);
        if (*c == '\0')
            return out;
        if (*c != ';')
            return {};
        ++c;
    }
}

void MotionInterpolator::setPath(const PathSpec& path)
{
    m_path = path;
    m_pathText = path.unparse();
}

void MotionInterpolator::init(AnimateCommon* animation, const PathSpec* mpathPath)
{
    m_bByAnimation = false;
    if (mpathPath) {
        m_path = *mpathPath;
    } else {
        if (m_pathText.empty() || !m_path.parse(m_pathText.c_str()))
            m_path = PathSpec::empty;
        if (m_path.isEmpty() && animation && !animation->m_valuesText.empty()) {
            const char* c = animation->m_valuesText.c_str();
            bool ok = true;
            for (bool first = true;; first = false) {
                float x, y;
                if (!parsePoint(c, x, y)) {
                    ok = false;
                    break;
                }
                if (first)
                    m_path.moveTo(x, y);
                else
                    m_path.lineTo(x, y);
                if (*c == '\0')
                    break;
                if (*c != ';') {
                    ok = false;
                    break;
                }
                ++c;
            }
            if (!ok)
                m_path.clear();
        }
        if (m_path.isEmpty() && animation) {
            float fx = 0, fy = 0;
            bool fromValid = false;
            if (!animation->m_fromText.empty()) {
                fromValid = parseWholePoint(animation->m_fromText, fx, fy);
                if (!fromValid)
                    fx = fy = 0;
            }
            float px, py;
            if (!animation->m_toText.empty()) {
                if (parseWholePoint(animation->m_toText, px, py)) {
                    m_path.moveTo(fx, fy);
                    m_path.lineTo(px, py);
                }
            } else if (!animation->m_byText.empty()) {
                if (parseWholePoint(animation->m_byText, px, py)) {
                    m_path.moveTo(fx, fy);
                    m_path.lineTo(fx + px, fy + py);
                    m_bByAnimation = !fromValid;
                }
            }
        }
    }
    m_distanceTable.clear();
    vector<float> lengths;
    m_totalLength = m_path.computeLength(0.01f, &m_distanceTable, &lengths, PathSpec::Closing::Travelled);

    m_keyPoints = parseKeyPoints(m_keyPointsText.c_str());
    if (!animation)
        return;
    if (animation->m_calcMode == AnimateCommon::Paced) {
        m_keyPoints.clear();
        animation->m_keyTimes.clear();
        animation->m_keySplines.clear();
        return;
    }
    if (!m_keyPoints.empty() && m_keyPoints.size() == animation->m_keyTimes.size()) {
        if (!animation->m_keySplines.empty()) {
            if (animation->m_keySplines.size() + 1 == m_keyPoints.size())
                for (auto& s : animation->m_keySplines)
                    s.init();
            else
                animation->m_keySplines.clear();
        }
        return;
    }
    m_keyPoints.clear();
    float reached = 0;
    for (float l : lengths) {
        m_keyPoints.append(m_totalLength > 0 ? reached / m_totalLength : 0);
        reached += l;
    }
    m_keyPoints.append(1);
    animation->initKeyTimesAndSplines(int(m_keyPoints.size()), nullptr, false);
}

bool MotionInterpolator::computeMatrix(const AnimateCommon* animation, float iteration, int i, float p,
                                       Matrix& out) const
{
    if (!animation)
        return false;
    float f = p;
    const int n = int(m_keyPoints.size());
    if (animation->m_calcMode != AnimateCommon::Paced && i >= 0 && i < n) {
        if (animation->m_calcMode == AnimateCommon::Discrete)
            f = p >= 1 && i < n - 1 ? m_keyPoints[i + 1] : m_keyPoints[i];
        else if (i == n - 1)
            f = m_keyPoints[i];
        else
            f = p > 0 ? (1 - p) * m_keyPoints[i] + p * m_keyPoints[i + 1] : m_keyPoints[i];
    }
    if (m_distanceTable.empty())
        return false;
    float x = 0, y = 0, dx = 0, dy = 0;
    PathSpec::getPointOnPath(m_totalLength * f, m_distanceTable, x, y, dx, dy);
    float u = 1, v = 0;
    if (m_rotateMode == RotateAngle) {
        if (m_rotateAngle != 0) {
            const float theta = m_rotateAngle * 0.017453292f;
            u = std::cos(theta);
            v = std::sin(theta);
        }
    } else {
        u = dx;
        v = dy;
        if (u == 0 && v == 0)
            u = 1;
        if (m_rotateMode == RotateAutoReverse) {
            u = -u;
            v = -v;
        }
    }
    if (animation->m_accumulateSum && iteration > 0) {
        float ex = 0, ey = 0, edx = 0, edy = 0;
        PathSpec::getPointOnPath(m_totalLength, m_distanceTable, ex, ey, edx, edy);
        x += iteration * ex;
        y += iteration * ey;
    }
    out = Matrix(u, v, -v, u, x, y);
    return true;
}

void MotionInterpolator::computeValue(const AnimateCommon* animation, float iteration, int index, float progress)
{
    Matrix m;
    if (!computeMatrix(animation, iteration, index, progress, m) || !m_pBoundMatrix)
        return;
    if (animation->m_additiveSum || m_bByAnimation)
        *m_pBoundMatrix = *m_pBoundMatrix * m;
    else
        *m_pBoundMatrix = m;
}

int32_t MotionInterpolator::getNumberTrait(int32_t id, bool, const ClockValue&, float& value) const
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    if (m_rotateMode != RotateAngle)
        return TYPE_MISMATCH_ERR;
    value = m_rotateAngle;
    return TRAIT_OK;
}

int32_t MotionInterpolator::getStringTrait(int32_t id, bool, const ClockValue&, std::string& value) const
{
    switch (id) {
    case 0:
        if (m_rotateMode == RotateAuto) {
            value = "auto";
        } else if (m_rotateMode == RotateAutoReverse) {
            value = "auto-reverse";
        } else {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.4f", double(m_rotateAngle));
            value = buf;
        }
        return TRAIT_OK;
    case 2:
        value = m_keyPointsText;
        return TRAIT_OK;
    case 3:
        value = "default";
        return TRAIT_OK;
    default:
        return NOT_SUPPORTED_ERR;
    }
}

int32_t MotionInterpolator::getPathTrait(int32_t id, bool, const ClockValue&, PathSpec& value) const
{
    if (id != 1)
        return NOT_SUPPORTED_ERR;
    value = m_path;
    return TRAIT_OK;
}

int32_t MotionInterpolator::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    m_rotateMode = RotateAngle;
    m_rotateAngle = value;
    return TRAIT_OK;
}

int32_t MotionInterpolator::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    const char* v = value ? value : "";
    switch (id) {
    case 0:
        if (std::strcmp(v, "auto") == 0)
            m_rotateMode = RotateAuto;
        else if (std::strcmp(v, "auto-reverse") == 0)
            m_rotateMode = RotateAutoReverse;
        else
            return INVALID_ACCESS_ERR;
        return TRAIT_OK;
    case 2:
        if (traitsLocked())
            return NOT_SUPPORTED_ERR;
        m_keyPointsText = v;
        return TRAIT_OK;
    case 3:
        return std::strcmp(v, "default") == 0 ? TRAIT_OK : INVALID_ACCESS_ERR;
    default:
        return NOT_SUPPORTED_ERR;
    }
}

int32_t MotionInterpolator::setPathTrait(int32_t id, const PathSpec& value, XMLDocument*)
{
    if (id != 1 || traitsLocked())
        return NOT_SUPPORTED_ERR;
    setPath(value);
    return TRAIT_OK;
}

} // namespace svg
