// svg::TransformInterpolator: the interpolation half of transform animation — parameter lists of
// translate, scale, rotate, skewX and skewY with their filled-in values, and the matrix that
// replaces or multiplies onto the bound transform. Player thread only.
#pragma once

#include "device/svglib/dom/ReffedMatrix.h"
#include "device/svglib/dom/TraitAccess.h"
#include "device/svglib/smil/Interpolator.h"

#include <cstdint>

namespace svg {

class TransformInterpolator : public VectorInterpolator, public virtual TraitAccess {
public:
    enum Type : int32_t { None = 0, Translate = 1, Scale = 2, Rotate = 3, SkewX = 4, SkewY = 5 };

    TransformInterpolator();

    // Exact, case-sensitive keyword; None for anything else.
    static Type parseType(const char* text);
    // The keyword of a type; empty for None.
    static const char* typeKeyword(int32_t type);

    // Makes the specified type effective and builds the value list for the animation.
    void init(AnimateCommon* animation);

    bool parseVector(const char*& cursor, vector<float>& out, int position) override;
    void assignUnderlyingValue(vector<float>& out, uint64_t count) override;
    void computeValue(AnimationTarget* target, const AnimateCommon* animation, float iteration, int index,
                      float progress) override;
    // The matrix of a parameter list; false for type None (no effect).
    static bool buildMatrix(int32_t type, const vector<float>& p, Matrix& out);

    // Trait 0 `type`: the specified type's keyword; a keyword sets it (15 for other text, 9
    // while the element is in the rendering tree or for other ids).
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& value) const;
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    using TraitAccess::getMatrixTrait;
    using TraitAccess::getNumberTrait;
    using TraitAccess::getPathTrait;
    using TraitAccess::getRectTrait;
    using TraitAccess::getRGBColorTrait;
    using TraitAccess::setMatrixTrait;
    using TraitAccess::setNumberTrait;
    using TraitAccess::setPathTrait;
    using TraitAccess::setRectTrait;
    using TraitAccess::setRGBColorTrait;
    virtual bool traitsLocked() const { return false; }

    int32_t m_type = None;
    int32_t m_specifiedType = Translate;
    vector<float> m_parameters;
    ReffedMatrix* m_pBoundMatrix = nullptr; // the animated transform of the bound target
    AnimateCommon* m_pAnimation = nullptr;
};

} // namespace svg
