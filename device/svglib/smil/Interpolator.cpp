/*
 * Turns an animation's texts into a list of values and, frame by frame, applies the value for one
 * moment to a target. The constructors look at the values, to and (except for view boxes) by texts
 * in that order, note whether the list is to-only, by-only or constant, and have the animation set
 * up its key times, changing it on the way. computeValue then hands raw text to the target, or
 * finds the slot where computeInto picks or blends the entries at index and index + 1. What the
 * slot already holds serves as the underlying value, so the order in which animations run on one
 * target matters.
 */
#include "device/svglib/smil/Interpolator.h"

#include "device/svglib/smil/AnimateCommon.h"
#include "device/svglib/style/AnimationTarget.h"
#include "device/svglib/style/AttributeParsers.h"

#include <cmath>
#include <utility>

namespace svg {

void Interpolator::computeValue(AnimationTarget*, const AnimateCommon*, float, int, float) {}

namespace {

// Key times once the value list is known: paced lists pass their distances.
template <class V, class D>
void initKeys(AnimateCommon* animation, const vector<V>& values, bool constant, D distance, bool toOnly = false)
{
    // A constant list is applied without looking at index or progress, so it needs no key times.
    if (constant || values.empty())
        return;
    if (toOnly && animation->m_calcMode == AnimateCommon::Discrete) {
        // A discrete to-animation runs as the two values underlying;to: `to` from the half of
        // the simple duration on (a single key time would never reach it).
        animation->initKeyTimesAndSplines(2, nullptr, true);
        return;
    }
    const int n = int(values.size());
    // Paced timing needs one distance per gap, one fewer than there are values: 0;10;40 passes 10
    // and 30.
    if (animation->m_calcMode == AnimateCommon::Paced && n > 1) {
        vector<float> d;
        for (int i = 0; i + 1 < n; ++i)
            d.append(distance(values[i], values[i + 1]));
        animation->initKeyTimesAndSplines(n, &d, false);
    } else {
        animation->initKeyTimesAndSplines(n, nullptr, false);
    }
}

// A list of one entry counts as equal, so a single value becomes a constant unless the caller
// excludes it.
template <class V, class E> bool allEqual(const vector<V>& values, E equal)
{
    for (uint64_t i = 1; i < values.size(); ++i)
        if (!equal(values[0], values[i]))
            return false;
    return true;
}

// Per-type value rules of the numerical interpolators.
template <class T> struct Numeric;

// The three specialisations share one set of operations: the substitutes replace a from text that
// does not parse, zeroOf gives the start of a by-only animation, toBlend moves from the underlying
// value, and scaled gives what earlier iterations have accumulated.
template <> struct Numeric<float> {
    static bool parse(const char*& c, float& v) { return parseFloat(c, v); }
    static bool equal(float a, float b) { return a == b; }
    static float distance(float a, float b) { return std::fabs(a - b); }
    static float fromToSubstitute() { return 0; }
    static float fromBySubstitute() { return 0; }
    static float fromBy(float f, float b) { return f + b; }
    static float zeroOf(float) { return 0; }
    static float blend(float x, float y, float e) { return (1 - e) * x + e * y; }
    static float toBlend(float a, float to, float e) { return (1 - e) * a + e * to; }
    static float scaled(float last, float it) { return it * last; }
    static void add(float& a, float b) { a += b; }
};

template <> struct Numeric<LengthSpec> {
    static bool parse(const char*& c, LengthSpec& v) { return parseFloat(c, v); }
    static bool equal(const LengthSpec& a, const LengthSpec& b) { return a == b; }
    static float distance(const LengthSpec& a, const LengthSpec& b)
    {
        // Different units have no common measure here, so such a step counts as no distance; 10 to
        // 30 in one unit is 20.
        return a.unit == b.unit && a.unit != LengthSpec::UnitAuto ? std::fabs(a.value - b.value) : 0;
    }
    static LengthSpec fromToSubstitute() { return LengthSpec::Auto; }
    static LengthSpec fromBySubstitute() { return LengthSpec::Auto; }
    static LengthSpec fromBy(const LengthSpec& f, const LengthSpec& b)
    {
        // With mixed units there is no sum, and the by value alone becomes the end value.
        return f.unit == b.unit ? LengthSpec{f.value + b.value, f.unit} : b;
    }
    // Keeps the unit of the by value, so that the blend from zero to it stays within one unit.
    static LengthSpec zeroOf(const LengthSpec& b) { return LengthSpec{0, b.unit}; }
    static LengthSpec blend(const LengthSpec& x, const LengthSpec& y, float e)
    {
        if (x.unit == y.unit)
            return LengthSpec{(1 - e) * x.value + e * y.value, y.unit};
        // With mixed units the start is dropped and the end grows from zero: towards 50, at e =
        // 0.5, the result is 25 in the end's unit.
        return LengthSpec{e * y.value, y.unit};
    }
    static LengthSpec toBlend(const LengthSpec& a, const LengthSpec& to, float e) { return blend(a, to, e); }
    static LengthSpec scaled(const LengthSpec& last, float it) { return LengthSpec{it * last.value, last.unit}; }
    static void add(LengthSpec& a, const LengthSpec& b) { a += b; }
};

template <> struct Numeric<AutoNumberSpec> {
    static bool parse(const char*& c, AutoNumberSpec& v)
    {
        // The reader takes the end of the text as auto; a value must be present here.
        while (isWsp(*c))
            ++c;
        if (*c == '\0' || *c == ';')
            return false;
        if (!parseFloat(c, v))
            return false;
        // Callers expect the cursor on a semicolon or the end of the text, so blanks after the
        // value are consumed here.
        while (isWsp(*c))
            ++c;
        return true;
    }
    static bool equal(const AutoNumberSpec& a, const AutoNumberSpec& b)
    {
        return a.isNumber == b.isNumber && a.value == b.value;
    }
    static float distance(const AutoNumberSpec& a, const AutoNumberSpec& b)
    {
        return a.isNumber && b.isNumber ? std::fabs(a.value - b.value) : 0;
    }
    static AutoNumberSpec fromToSubstitute() { return AutoNumberSpec{}; }
    static AutoNumberSpec fromBySubstitute() { return AutoNumberSpec{}; }
    static AutoNumberSpec fromBy(const AutoNumberSpec& f, const AutoNumberSpec& b)
    {
        // If either side is auto there is nothing to add, and the by value stands alone.
        return f.isNumber && b.isNumber ? AutoNumberSpec{f.value + b.value, true} : b;
    }
    static AutoNumberSpec zeroOf(const AutoNumberSpec&) { return AutoNumberSpec{0, true}; }
    static AutoNumberSpec blend(const AutoNumberSpec& x, const AutoNumberSpec& y, float e)
    {
        // Nothing lies between a number and auto, so an auto end takes over as soon as the blend
        // starts. An auto start counts as 0: from auto to 8, at e = 0.25, gives 2.
        if (!y.isNumber)
            return AutoNumberSpec{};
        return AutoNumberSpec{e * y.value + (x.isNumber ? (1 - e) * x.value : 0), true};
    }
    static AutoNumberSpec toBlend(const AutoNumberSpec& a, const AutoNumberSpec& to, float e)
    {
        return blend(a, to, e);
    }
    static AutoNumberSpec scaled(const AutoNumberSpec& last, float it)
    {
        return last.isNumber ? AutoNumberSpec{it * last.value, true} : AutoNumberSpec{};
    }
    static void add(AutoNumberSpec& a, const AutoNumberSpec& b) { a += b; }
};

// Succeeds only when the value uses up the whole text. On failure `out` may already have been
// written (12 from "12;13"), which is why callers assign their substitute afterwards.
template <class T> bool parseOne(const std::string& text, T& out)
{
    const char* c = text.c_str();
    return Numeric<T>::parse(c, out) && *c == '\0';
}

// Elements beyond the end of `a` are appended: (1,2) plus (3,4,5) gives (4,6,5).
void addInto(vector<float>& a, const vector<float>& c)
{
    for (uint64_t i = 0; i < c.size(); ++i) {
        if (i < a.size())
            a[i] += c[i];
        else
            a.append(c[i]);
    }
}

// wa·a + wb·b over the longer length, a missing element counting as 0.
vector<float> linear(const vector<float>& a, float wa, const vector<float>& b, float wb)
{
    // The result is a separate vector, so a caller may assign it to one of the inputs. With both
    // weights 0.5, (2,4) and (6) give (4,2).
    vector<float> out;
    const uint64_t n = a.size() > b.size() ? a.size() : b.size();
    for (uint64_t i = 0; i < n; ++i)
        out.append((i < a.size() ? wa * a[i] : 0) + (i < b.size() ? wb * b[i] : 0));
    return out;
}

bool sameVector(const vector<float>& a, const vector<float>& b)
{
    // Length counts: (1) and (1,0) differ, although linear would treat the missing element as 0.
    if (a.size() != b.size())
        return false;
    for (uint64_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

bool sameViewBox(const ViewBoxSpec& a, const ViewBoxSpec& b)
{
    // Two boxes that are none are equal whatever numbers they carry.
    if (a.none || b.none)
        return a.none == b.none;
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

void stripTrailingWsp(std::string& s)
{
    while (!s.empty() && isWsp(s.back()))
        s.pop_back();
}

} // namespace

// ---------------------------------------------------------------------------------------------

vector<std::string> DiscreteInterpolator::split(const std::string& text)
{
    // Splits at semicolons and keeps empty items: "a;b;" gives a, b and an empty text. Blanks are
    // removed before each separator and after it, but those in front of the very first item stay.
    vector<std::string> out;
    std::string item;
    const char* c = text.c_str();
    for (;;) {
        if (*c == ';' || *c == '\0') {
            stripTrailingWsp(item);
            out.append(item);
            item.clear();
            if (*c == '\0')
                return out;
            ++c;
            while (isWsp(*c))
                ++c;
            continue;
        }
        item.push_back(*c++);
    }
}

DiscreteInterpolator::DiscreteInterpolator(AnimateCommon* animation)
{
    if (!animation)
        return;
    AnimateCommon& a = *animation;
    if (!a.m_valuesText.empty()) {
        m_values = split(a.m_valuesText);
    } else if (!a.m_toText.empty()) {
        if (!a.m_fromText.empty()) {
            m_values.append(a.m_fromText);
            m_values.append(a.m_toText);
            // From-to discards the written key times before the set-up below; the to-only case
            // leaves them as they are.
            a.m_keyTimes.clear();
        } else {
            m_values.append(a.m_toText);
            m_bToOnly = true;
        }
    } else if (!a.m_byText.empty()) {
        a.m_keyTimes.clear();
        if (!a.m_fromText.empty()) {
            m_values.append(a.m_fromText);
            m_values.append(a.m_byText);
            // Raw text cannot be summed here, so from and by stay two entries and computeValue
            // applies them one after the other.
            m_bFromBy = true;
        } else {
            m_values.append(a.m_byText);
            m_bByOnly = true;
        }
    }
    if (m_values.empty())
        return;
    // To-only and by-only lists hold one entry and would pass as constant; they are kept apart
    // because computeValue fixes their additive flag instead of taking the animation's.
    m_bConstant = !m_bToOnly && !m_bByOnly && allEqual(m_values, [](const std::string& x, const std::string& y) { return x == y; });
    if (!m_bConstant)
        a.initKeyTimesAndSplines(int(m_values.size()), nullptr, true);
}

void DiscreteInterpolator::computeValue(AnimationTarget* target, const AnimateCommon* animation, float, int index,
                                        float progress)
{
    if (!target || !animation || m_values.empty())
        return;
    const bool additive = animation->m_additiveSum;
    if (m_bConstant) {
        target->setAnimatedValue(additive, m_values[0].c_str());
        return;
    }
    if (m_bToOnly) {
        // To replaces and by adds, whatever m_additiveSum says, and both apply in full at any
        // progress.
        target->setAnimatedValue(false, m_values[0].c_str());
        return;
    }
    if (m_bByOnly) {
        target->setAnimatedValue(true, m_values[0].c_str());
        return;
    }
    const uint64_t n = m_values.size();
    if (index < 0 || uint64_t(index) >= n)
        return;
    // At progress 1 the interval is over and the next entry applies: index 0 of 2 gives entry 1.
    // The last index has no successor and keeps its own entry.
    const uint64_t j = progress >= 1 && uint64_t(index) + 1 < n ? uint64_t(index) + 1 : uint64_t(index);
    if (m_bFromBy && j == 1) {
        // The order matters: from is set first under the animation's own flag, then by is added on
        // top of it.
        target->setAnimatedValue(additive, m_values[0].c_str());
        target->setAnimatedValue(true, m_values[1].c_str());
        return;
    }
    target->setAnimatedValue(additive, m_values[j].c_str());
}

// ---------------------------------------------------------------------------------------------

template <class T> bool NumericalInterpolator<T>::parseValues(const char* text, vector<T>& out)
{
    // All or nothing: one item that does not parse, or a stray character after it, empties the
    // list and returns false, so the constructor can go on to the to or by text.
    out.clear();
    const char* c = text;
    for (;;) {
        T v{};
        if (!Numeric<T>::parse(c, v)) {
            out.clear();
            return false;
        }
        out.append(v);
        if (*c == '\0')
            return true;
        if (*c != ';') {
            out.clear();
            return false;
        }
        ++c;
    }
}

template <class T>
NumericalInterpolator<T>::NumericalInterpolator(AnimateCommon* animation, Slot slot) : m_slot(slot)
{
    if (!animation)
        return;
    AnimateCommon& a = *animation;
    using N = Numeric<T>;
    // A values text that does not parse falls through to the branches below, as if it had been
    // left out.
    if (!a.m_valuesText.empty() && parseValues(a.m_valuesText.c_str(), m_values)) {
        // the list as written
    } else if (!a.m_toText.empty()) {
        m_values.clear();
        T to{};
        // If this fails the list stays empty, by is not tried, and computeInto leaves the slot
        // untouched.
        if (parseOne(a.m_toText, to)) {
            if (!a.m_fromText.empty()) {
                // A from text that does not parse does not cancel the animation: it starts from
                // the type's substitute, 0 for a plain float and auto for the other two.
                T from = N::fromToSubstitute();
                if (!parseOne(a.m_fromText, from))
                    from = N::fromToSubstitute();
                m_values.append(from);
                m_values.append(to);
                a.m_keyTimes.clear();
            } else {
                m_values.append(to);
                m_bToOnly = true;
            }
        }
    } else if (!a.m_byText.empty()) {
        m_values.clear();
        T by{};
        if (parseOne(a.m_byText, by)) {
            a.m_keyTimes.clear();
            if (!a.m_fromText.empty()) {
                T from{};
                if (!parseOne(a.m_fromText, from))
                    from = N::fromBySubstitute();
                m_values.append(from);
                // The list holds absolute values: from 10 by 5 becomes 10;15.
                m_values.append(N::fromBy(from, by));
            } else {
                // By alone runs from zero to the by value as an offset, so by 5 becomes 0;5.
                // m_bByOnly tells computeInto to add the offset to the underlying value.
                m_values.append(N::zeroOf(by));
                m_values.append(by);
                m_bByOnly = true;
            }
        }
    } else {
        m_values.clear();
    }
    if (m_values.empty())
        return;
    // A to-only list has one entry and would pass as constant, which would set the end value at
    // once instead of moving towards it.
    m_bConstant = !m_bToOnly && allEqual(m_values, [](const T& x, const T& y) { return N::equal(x, y); });
    initKeys(animation, m_values, m_bConstant, [](const T& x, const T& y) { return N::distance(x, y); }, m_bToOnly);
}

template <class T>
void NumericalInterpolator<T>::computeInto(T& current, const AnimateCommon* animation, float iteration, int index,
                                           float e) const
{
    using N = Numeric<T>;
    if (m_values.empty() || !animation)
        return;
    const uint64_t n = m_values.size();
    T c{};
    if (m_bConstant) {
        c = m_values[0];
    } else if (m_bToOnly) {
        // To-only starts from what the slot holds: underlying 10, to 30, e = 0.25 gives 15. The
        // slot must therefore hold the underlying value anew each frame, or the blends would
        // compound. In discrete mode index 1 is the second half set up by initKeys. The return
        // below skips accumulation and the additive flag.
        if (e >= 1 || (animation->m_calcMode == AnimateCommon::Discrete && index >= 1))
            current = m_values[0];
        else if (e > 0 && animation->m_calcMode != AnimateCommon::Discrete)
            current = N::toBlend(current, m_values[0], e);
        return;
    } else {
        // An index outside the list leaves the slot as it was.
        if (index < 0 || uint64_t(index) >= n)
            return;
        const uint64_t k = uint64_t(index);
        // From here on, k + 1 is read only when k is not the last entry. A finished interval (e >=
        // 1) yields its end value exactly, without the rounding of a blend.
        if (animation->m_calcMode == AnimateCommon::Discrete)
            c = e >= 1 && k < n - 1 ? m_values[k + 1] : m_values[k];
        else if (k == n - 1 || e <= 0)
            c = m_values[k];
        else if (e >= 1)
            c = m_values[k + 1];
        else
            c = N::blend(m_values[k], m_values[k + 1], e);
    }
    // Each completed iteration contributes the last value of the list: with 0;10, iteration 2 and
    // e = 0.5 the result is 2 * 10 + 5 = 25.
    if (animation->m_accumulateSum && iteration > 0) {
        T acc = N::scaled(m_values[n - 1], iteration);
        N::add(acc, c);
        c = acc;
    }
    // Replaces the underlying value unless the animation is additive or a by-only list varies;
    // then the result is added to it.
    if (!animation->m_additiveSum && (m_bConstant || !m_bByOnly))
        current = c;
    else
        N::add(current, c);
}

template <class T>
void NumericalInterpolator<T>::computeValue(AnimationTarget* target, const AnimateCommon* animation, float iteration,
                                            int index, float progress)
{
    if (!m_slot || !target)
        return;
    // A null slot means there is nothing to write for this target, and the frame is skipped.
    if (T* slot = m_slot(target))
        computeInto(*slot, animation, iteration, index, progress);
}

// The members are defined in this source file, so a type used from elsewhere must be instantiated
// here, or the program will not link. A new type also needs its own Numeric specialisation.
template class NumericalInterpolator<float>;
template class NumericalInterpolator<LengthSpec>;
template class NumericalInterpolator<AutoNumberSpec>;

// ---------------------------------------------------------------------------------------------

VectorInterpolator::VectorInterpolator(AnimateCommon* animation, Slot slot, bool assignOnly, DistanceType type)
    : m_slot(slot), m_bAssignOnly(assignOnly)
{
    if (animation)
        init(animation, type);
}

// Reads as many numbers as it can and reports success even for none; whether the text was well
// formed shows only in where the cursor stops, which callers must check. The position argument is
// not used here.
bool VectorInterpolator::parseVector(const char*& cursor, vector<float>& out, int)
{
    out.clear();
    float v = 0;
    while (parseFloat(cursor, v)) {
        out.append(v);
        if (*cursor == ',')
            ++cursor;
    }
    return true;
}

// The underlying value is `count` zeros here, so the result has the length the caller asked for.
void VectorInterpolator::assignUnderlyingValue(vector<float>& out, uint64_t count)
{
    out.clear();
    for (uint64_t i = 0; i < count; ++i)
        out.append(0);
}

bool VectorInterpolator::parseVector(const std::string& text, vector<float>& out, int position)
{
    const char* c = text.c_str();
    return parseVector(c, out, position) && *c == '\0';
}

// Each item is parsed with its place in the list, 0 for the first. As with single numbers, one bad
// item empties the whole list.
bool VectorInterpolator::parseVectorValues(const char* text, vector<vector<float>>& out)
{
    out.clear();
    const char* c = text;
    for (int position = 0;; ++position) {
        vector<float> v;
        if (!parseVector(c, v, position)) {
            out.clear();
            return false;
        }
        out.append(std::move(v));
        if (*c == '\0')
            return true;
        if (*c != ';') {
            out.clear();
            return false;
        }
        ++c;
        while (isWsp(*c))
            ++c;
        // Accepts a closing semicolon: "0,0;5,5;" has two items. Without this test parseVector
        // would read the empty rest as a third, empty vector.
        if (*c == '\0')
            return true;
    }
}

float VectorInterpolator::distance(const vector<float>& a, const vector<float>& b, DistanceType type)
{
    // Only elements present in both vectors are compared.
    const uint64_t m = a.size() < b.size() ? a.size() : b.size();
    double d = 0;
    switch (type) {
    // (0,0) to (3,4) is 7 here and 5 in the Euclidean case.
    case SumOfDifferences:
        for (uint64_t i = 0; i < m; ++i)
            d += std::fabs(a[i] - b[i]);
        return float(d);
    case Euclidean:
        if (a.size() >= 2 && b.size() >= 2) {
            for (uint64_t i = 0; i < m; ++i)
                d += double(a[i] - b[i]) * (a[i] - b[i]);
            return float(std::sqrt(d));
        }
        // Single numbers use their plain difference; one number against several has no distance.
        if (a.size() == 1 && b.size() == 1)
            return std::fabs(a[0] - b[0]);
        return 0;
    case MeanPointDistance: {
        if (a.size() < 2 || b.size() < 2)
            return 0;
        // The elements are read as x,y pairs and an odd last one is ignored: (0,0,0,0) to
        // (3,4,0,0) averages 5 and 0 to 2.5. Both sizes are at least 2 here, so the division is
        // never by zero.
        const uint64_t pairs = m / 2;
        for (uint64_t j = 0; j < pairs; ++j)
            d += std::hypot(double(a[2 * j]) - b[2 * j], double(a[2 * j + 1]) - b[2 * j + 1]);
        return float(d / double(pairs));
    }
    case RotationDistance:
        if (m == 0)
            return 0;
        if (m == 1)
            return std::fabs(a[0] - b[0]);
        if (m == 2)
            return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]);
        // The first element counts in full and the movement of the next two by half: (0,0,0) to
        // (90,3,4) is 92.5.
        return float(std::fabs(a[0] - b[0]) + 0.5 * std::hypot(double(a[1]) - b[1], double(a[2]) - b[2]));
    }
    return 0;
}

void VectorInterpolator::init(AnimateCommon* animation, DistanceType type)
{
    // Everything is reset first, so the result does not depend on an earlier run.
    m_values.clear();
    m_bToOnly = m_bByOnly = false;
    m_bConstant = false;
    if (!animation)
        return;
    AnimateCommon& a = *animation;
    if (!a.m_valuesText.empty() && parseVectorValues(a.m_valuesText.c_str(), m_values)) {
        // the list as written
    } else if (!a.m_toText.empty()) {
        m_values.clear();
        vector<float> to;
        // The position tells the parser where the value will stand in the list: first when to is
        // alone, second after a from.
        if (parseVector(a.m_toText, to, a.m_fromText.empty() ? 0 : 1)) {
            if (!a.m_fromText.empty()) {
                vector<float> from;
                // A from of another length is replaced as well, so that both entries match element
                // by element.
                if (!parseVector(a.m_fromText, from, 0) || from.size() != to.size())
                    assignUnderlyingValue(from, to.size());
                m_values.append(std::move(from));
                m_values.append(std::move(to));
                a.m_keyTimes.clear();
            } else {
                m_values.append(std::move(to));
                m_bToOnly = true;
            }
        }
    } else if (!a.m_byText.empty()) {
        m_values.clear();
        vector<float> by;
        if (parseVector(a.m_byText, by, 1)) {
            a.m_keyTimes.clear();
            if (!a.m_fromText.empty()) {
                vector<float> from;
                // Zeros, not the class's underlying value: a scale's identity is not what a
                // by-animation counts from.
                if (!parseVector(a.m_fromText, from, 0) || from.size() != by.size())
                    VectorInterpolator::assignUnderlyingValue(from, by.size());
                // Must come before from is moved into the list, since the move may leave it empty.
                vector<float> sum = linear(from, 1, by, 1);
                m_values.append(std::move(from));
                m_values.append(std::move(sum));
            } else {
                vector<float> zero;
                VectorInterpolator::assignUnderlyingValue(zero, by.size());
                m_values.append(std::move(zero));
                m_values.append(std::move(by));
                m_bByOnly = true;
            }
        }
    } else {
        m_values.clear();
    }
    if (m_values.empty())
        return;
    // When resolvedPerFrame is true, several entries that are equal now are still not treated as
    // constant; a single entry is.
    m_bConstant = !m_bToOnly && (m_values.size() == 1 || !resolvedPerFrame()) && allEqual(m_values, sameVector);
    // Vectors of different lengths, such as (1,2) and (1,2,3), are not blended: the animation
    // itself is switched to discrete. This has to happen before initKeys, which reads the mode to
    // choose the key times.
    if (a.m_calcMode != AnimateCommon::Discrete)
        for (const vector<float>& v : m_values)
            if (v.size() != m_values[0].size()) {
                a.m_calcMode = AnimateCommon::Discrete;
                break;
            }
    initKeys(
        animation, m_values, m_bConstant,
        [type](const vector<float>& x, const vector<float>& y) { return distance(x, y, type); }, m_bToOnly);
}

void VectorInterpolator::computeInto(vector<float>& current, const AnimateCommon* animation, float iteration,
                                     int index, float e) const
{
    if (m_values.empty() || !animation)
        return;
    const uint64_t n = m_values.size();
    vector<float> c;
    if (m_bConstant) {
        c = m_values[0];
    } else if (m_bToOnly) {
        // As with single numbers, this starts from the slot's content, and elements it lacks count
        // as 0: from (4) to (8,6), at e = 0.5, gives (6,3).
        if (e >= 1 || (animation->m_calcMode == AnimateCommon::Discrete && index >= 1))
            current = m_values[0];
        else if (e > 0 && animation->m_calcMode != AnimateCommon::Discrete)
            current = linear(current, 1 - e, m_values[0], e);
        return;
    } else {
        if (index < 0 || uint64_t(index) >= n)
            return;
        const uint64_t k = uint64_t(index);
        if (animation->m_calcMode == AnimateCommon::Discrete)
            c = e >= 1 && k < n - 1 ? m_values[k + 1] : m_values[k];
        else if (k == n - 1 || e <= 0)
            c = m_values[k];
        else if (e >= 1)
            c = m_values[k + 1];
        else
            c = linear(m_values[k], 1 - e, m_values[k + 1], e);
    }
    // Adds the last entry once per completed iteration: with (10,20) last, iteration 1 and a
    // current (5,10), the result is (15,30).
    if (animation->m_accumulateSum && iteration > 0)
        c = linear(m_values[n - 1], iteration, c, 1);
    // m_bAssignOnly wins over both the additive flag and by-only, so the slot is then replaced in
    // every case.
    if (m_bAssignOnly || (!animation->m_additiveSum && (m_bConstant || !m_bByOnly)))
        current = std::move(c);
    else
        addInto(current, c);
}

void VectorInterpolator::computeValue(AnimationTarget* target, const AnimateCommon* animation, float iteration,
                                      int index, float progress)
{
    if (!m_slot || !target)
        return;
    if (vector<float>* slot = m_slot(target))
        computeInto(*slot, animation, iteration, index, progress);
}

// ---------------------------------------------------------------------------------------------

void assign_linear(ViewBoxSpec& out, const ViewBoxSpec& a, float wa, const ViewBoxSpec& b, float wb)
{
    // None has no numbers to mix, so it takes over the result as soon as it has any weight; with
    // weight 0 it is ignored.
    if ((a.none && wa > 0) || (b.none && wb > 0)) {
        out = ViewBoxSpec{};
        out.none = true;
        return;
    }
    // Built apart from `out`, which may be the same object as `a`, as in the to-only blend below.
    ViewBoxSpec r;
    r.none = false;
    r.x = wa * a.x + wb * b.x;
    r.y = wa * a.y + wb * b.y;
    r.width = wa * a.width + wb * b.width;
    r.height = wa * a.height + wb * b.height;
    out = r;
}

bool ViewBoxInterpolator::parseValues(const char* text, vector<ViewBoxSpec>& out)
{
    out.clear();
    const char* c = text;
    for (;;) {
        ViewBoxSpec v;
        // The same all-or-nothing rule applies: one bad box empties the list, and init goes on to
        // the to text.
        if (!ViewBoxSpec::parseViewBox(c, v)) {
            out.clear();
            return false;
        }
        out.append(v);
        if (*c == '\0')
            return true;
        if (*c != ';') {
            out.clear();
            return false;
        }
        ++c;
    }
}

float ViewBoxInterpolator::distance(const ViewBoxSpec& a, const ViewBoxSpec& b)
{
    // A step to or from none has no measurable length and adds nothing to paced timing.
    if (a.none || b.none)
        return 0;
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
    const double dw = double(a.width) - b.width, dh = double(a.height) - b.height;
    return float(std::sqrt(dx * dx + dy * dy + dw * dw + dh * dh));
}

ViewBoxInterpolator::ViewBoxInterpolator(AnimateCommon* animation, Slot slot) : m_slot(slot)
{
    if (animation)
        init(animation);
}

// The animation must not be null; the constructor checks that. The by text is not read, so by
// alone leaves the list empty and the slot untouched.
void ViewBoxInterpolator::init(AnimateCommon* animation)
{
    m_values.clear();
    m_bToOnly = false;
    m_bConstant = false;
    AnimateCommon& a = *animation;
    if (!a.m_valuesText.empty() && parseValues(a.m_valuesText.c_str(), m_values)) {
        // the list as written
    } else if (!a.m_toText.empty()) {
        m_values.clear();
        ViewBoxSpec to;
        if (to.parse(a.m_toText.c_str())) {
            if (!a.m_fromText.empty()) {
                ViewBoxSpec from;
                if (!from.parse(a.m_fromText.c_str())) {
                    from = ViewBoxSpec{};
                    // An unreadable from becomes none, which assign_linear passes on: in a blended
                    // animation the box stays none until the interval ends and to applies.
                    from.none = true;
                }
                m_values.append(from);
                m_values.append(to);
                a.m_keyTimes.clear();
            } else {
                m_values.append(to);
                m_bToOnly = true;
            }
        }
    } else {
        m_values.clear();
    }
    if (m_values.empty())
        return;
    m_bConstant = !m_bToOnly && allEqual(m_values, sameViewBox);
    initKeys(animation, m_values, m_bConstant, distance, m_bToOnly);
}

void ViewBoxInterpolator::computeInto(ViewBoxSpec& current, const AnimateCommon* animation, float, int index,
                                      float e) const
{
    if (m_values.empty() || !animation)
        return;
    if (m_bConstant) {
        // View boxes do not accumulate or add: the iteration is unused and m_additiveSum is not
        // consulted, so a result always replaces the slot's content.
        current = m_values[0];
        return;
    }
    if (m_bToOnly) {
        // The slot is both start and result here. If it holds none, it stays none until e reaches
        // 1.
        if (e >= 1 || (animation->m_calcMode == AnimateCommon::Discrete && index >= 1))
            current = m_values[0];
        else if (e > 0 && animation->m_calcMode != AnimateCommon::Discrete)
            assign_linear(current, current, 1 - e, m_values[0], e);
        return;
    }
    const uint64_t n = m_values.size();
    if (index < 0 || uint64_t(index) >= n)
        return;
    const uint64_t k = uint64_t(index);
    // The same choice as for numbers: an entry as it stands at either end of the interval, a blend
    // only strictly between them.
    if (animation->m_calcMode == AnimateCommon::Discrete)
        current = e >= 1 && k < n - 1 ? m_values[k + 1] : m_values[k];
    else if (k == n - 1 || e <= 0)
        current = m_values[k];
    else if (e >= 1)
        current = m_values[k + 1];
    else
        assign_linear(current, m_values[k], 1 - e, m_values[k + 1], e);
}

void ViewBoxInterpolator::computeValue(AnimationTarget* target, const AnimateCommon* animation, float iteration,
                                       int index, float progress)
{
    if (!m_slot || !target)
        return;
    if (ViewBoxSpec* slot = m_slot(target))
        computeInto(*slot, animation, iteration, index, progress);
}

} // namespace svg
