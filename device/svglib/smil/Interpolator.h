// svg::Interpolator and its family: value lists built once from an animation's values/from/to/by
// texts, and the per-frame write of the value at an iteration, key interval and progress into a
// target's animated value (discrete text, float, length, number-or-auto, float lists, viewBox).
// A to-animation or a by-animation is never a constant list (it blends from, or adds to, the
// underlying value); a paced viewBox animation is spaced by the Euclidean distance over the four
// numbers (0 next to none), so every value is shown. Player thread only.
#pragma once

#include "device/svglib/dom/Vector.h"
#include "device/svglib/smil/ViewBoxSpec.h"
#include "device/svglib/style/AutoNumberSpec.h"
#include "device/svglib/style/LengthSpec.h"

#include <cstdint>
#include <string>

namespace svg {

class AnimateCommon;
class AnimationTarget;

class Interpolator {
public:
    using CalcMode = int32_t; // AnimateCommon::CalcMode

    virtual ~Interpolator() = default;
    virtual void computeValue(AnimationTarget* target, const AnimateCommon* animation, float iteration, int index,
                              float progress);

    bool m_bConstant = false;
};

// Text values handed to the target's own parser.
class DiscreteInterpolator : public Interpolator {
public:
    explicit DiscreteInterpolator(AnimateCommon* animation);
    void computeValue(AnimationTarget* target, const AnimateCommon* animation, float iteration, int index,
                      float progress) override;

    // The ';' list with the white space around each ';' and at the end removed.
    static vector<std::string> split(const std::string& text);

    vector<std::string> m_values;
    bool m_bToOnly = false;
    bool m_bFromBy = false;
    bool m_bByOnly = false;
};

// T is float, LengthSpec or AutoNumberSpec. The slot finds the animated value in the target.
template <class T> class NumericalInterpolator : public Interpolator {
public:
    using Slot = T* (*)(AnimationTarget*);

    NumericalInterpolator(AnimateCommon* animation, Slot slot);
    void computeValue(AnimationTarget* target, const AnimateCommon* animation, float iteration, int index,
                      float progress) override;
    // The value written for a target whose animated value is `current` (exposed for testing).
    void computeInto(T& current, const AnimateCommon* animation, float iteration, int index, float progress) const;

    // A ';' list of values; false for anything else (also a ';' at the end).
    static bool parseValues(const char* text, vector<T>& out);

    vector<T> m_values;
    bool m_bToOnly = false;
    bool m_bByOnly = false;
    Slot m_slot;
};

extern template class NumericalInterpolator<float>;
extern template class NumericalInterpolator<LengthSpec>;
extern template class NumericalInterpolator<AutoNumberSpec>;

class VectorInterpolator : public Interpolator {
public:
    using Slot = vector<float>* (*)(AnimationTarget*);
    enum DistanceType : int32_t { SumOfDifferences = 0, Euclidean = 1, MeanPointDistance = 2, RotationDistance = 3 };

    // Without an animation the list stays empty until init is called.
    VectorInterpolator(AnimateCommon* animation, Slot slot, bool assignOnly, DistanceType type);
    void computeValue(AnimationTarget* target, const AnimateCommon* animation, float iteration, int index,
                      float progress) override;
    void computeInto(vector<float>& current, const AnimateCommon* animation, float iteration, int index,
                     float progress) const;

    // One value at the cursor (advanced); `position` is the value's place in its list.
    virtual bool parseVector(const char*& cursor, vector<float>& out, int position);
    // The substitute for a missing or unusable `from`: `count` zeros here.
    virtual void assignUnderlyingValue(vector<float>& out, uint64_t count);
    // Whether a parsed value stands for one known only at each frame (a colour keyword): the
    // list is then never constant, whatever the parsed values are.
    virtual bool resolvedPerFrame() const { return false; }

    bool parseVector(const std::string& text, vector<float>& out, int position);
    bool parseVectorValues(const char* text, vector<vector<float>>& out);
    void init(AnimateCommon* animation, DistanceType type);
    static float distance(const vector<float>& a, const vector<float>& b, DistanceType type);

    vector<vector<float>> m_values;
    Slot m_slot;
    bool m_bToOnly = false;
    bool m_bByOnly = false;
    bool m_bAssignOnly;
};

class ViewBoxInterpolator : public Interpolator {
public:
    using Slot = ViewBoxSpec* (*)(AnimationTarget*);

    ViewBoxInterpolator(AnimateCommon* animation, Slot slot);
    void computeValue(AnimationTarget* target, const AnimateCommon* animation, float iteration, int index,
                      float progress) override;
    void computeInto(ViewBoxSpec& current, const AnimateCommon* animation, float iteration, int index,
                     float progress) const;

    static bool parseValues(const char* text, vector<ViewBoxSpec>& out);
    void init(AnimateCommon* animation);
    // Paced spacing: Euclidean over the four numbers; 0 when either side is none.
    static float distance(const ViewBoxSpec& a, const ViewBoxSpec& b);

    vector<ViewBoxSpec> m_values;
    Slot m_slot;
    bool m_bToOnly = false;
};

// out := wa·a + wb·b, or none when a none value carries a positive weight.
void assign_linear(ViewBoxSpec& out, const ViewBoxSpec& a, float wa, const ViewBoxSpec& b, float wb);

} // namespace svg
