// svg::MotionInterpolator: the interpolation half of motion animation — the motion path from
// path, values or from/to/by, its distance table, key points, the rotate modes, and the matrix
// written onto the bound motion transform. Player thread only.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/TraitAccess.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/smil/Interpolator.h"

#include <cstdint>
#include <string>

namespace svg {

class MotionInterpolator : public Interpolator, public virtual TraitAccess {
public:
    enum RotateMode : int32_t { RotateAngle = 0, RotateAuto = 1, RotateAutoReverse = 2 };

    // The rotate attribute: "auto", "auto-reverse", else a leading number (0 without one).
    void parseRotate(const char* text);
    // keyPoints: numbers clamped to 0..1 separated by ';'; empty on any error.
    static vector<float> parseKeyPoints(const char* text);
    // The path trait: the path and its text change together, so that the path survives the
    // next entry into the rendering tree, which reads the text again.
    void setPath(const PathSpec& path);

    // Builds the path (from `mpathPath` when given, else the path text, values, from/to/by), the
    // distance table and the key points.
    void init(AnimateCommon* animation, const PathSpec* mpathPath = nullptr);
    using Interpolator::computeValue;
    // Writes the motion matrix onto the bound matrix.
    void computeValue(const AnimateCommon* animation, float iteration, int index, float progress);
    // The matrix of the motion at the given iteration, interval and progress; false when the
    // path is empty.
    bool computeMatrix(const AnimateCommon* animation, float iteration, int index, float progress, Matrix& out) const;

    // Traits 0 rotate, 1 path, 2 keyPoints, 3 origin (codes 0, 9, 15, 17); the path and
    // keyPoints writes are refused while the element is in the rendering tree.
    int32_t getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& value) const;
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& value) const;
    int32_t getPathTrait(int32_t id, bool animated, const ClockValue& time, PathSpec& value) const;
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    int32_t setPathTrait(int32_t id, const PathSpec& value, XMLDocument* document);
    using TraitAccess::getMatrixTrait;
    using TraitAccess::getRectTrait;
    using TraitAccess::getRGBColorTrait;
    using TraitAccess::setMatrixTrait;
    using TraitAccess::setRectTrait;
    using TraitAccess::setRGBColorTrait;
    // The element that owns the interpolator says whether it is in the rendering tree.
    virtual bool traitsLocked() const { return false; }

    PathSpec m_path;
    int32_t m_rotateMode = RotateAngle;
    float m_rotateAngle = 0;
    vector<float> m_keyPoints;
    std::string m_pathText;
    std::string m_keyPointsText;
    PathSpec::Table m_distanceTable;
    float m_totalLength = 0;
    Matrix* m_pBoundMatrix = nullptr;
    bool m_bByAnimation = false;
};

} // namespace svg
