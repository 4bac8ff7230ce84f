/*
 * Animates a path as a fixed command list plus a vector of numbers. Reading a value through
 * parseVector can also settle m_commands, so init puts that list back to its starting state before
 * the values are read for good. computeValue then writes the list and the blended numbers onto the
 * path that the slot finds in the target.
 */
#include "device/svglib/smil/PathInterpolator.h"

#include "device/svglib/smil/AnimateCommon.h"

#include <cstring>
#include <string>

namespace svg {

// The base gets no animation: while it is being constructed, a virtual call to parseVector would
// not reach the override here. The values are built by init in the body instead.
PathInterpolator::PathInterpolator(AnimateCommon* animation, PathSlot slot, AnimationTarget* target)
    : VectorInterpolator(nullptr, nullptr, false, MeanPointDistance), m_pathSlot(slot)
{
    if (animation)
        init(animation, target);
}

void PathInterpolator::init(AnimateCommon* animation, AnimationTarget* target)
{
    vector<PathSpec::Command> initial;
    bool initialSet = false;
    // An additive animation adds numbers onto the path being animated: every value must match it.
    if (animation && animation->m_additiveSum && target && m_pathSlot) {
        if (const PathSpec* path = m_pathSlot(target)) {
            initial = path->commands();
            initialSet = true;
        }
    }
    m_commands = initial;
    m_bCommandsSet = initialSet;
    if (!animation) {
        VectorInterpolator::init(animation, MeanPointDistance);
        return;
    }
    // A values list that fails is dropped as a whole, with the command list its first path set,
    // so that to, from and by are read afresh.
    bool valuesFail = false;
    if (!animation->m_valuesText.empty()) {
        // A trial reading whose result is thrown away; it may have set m_commands, hence the
        // restore below.
        vector<vector<float>> probe;
        valuesFail = !parseVectorValues(animation->m_valuesText.c_str(), probe);
        m_commands = initial;
        m_bCommandsSet = initialSet;
    }
    if (valuesFail) {
        std::string values;
        // The text is hidden from the base only during its init and swapped back after, so the
        // animation keeps its attribute.
        values.swap(animation->m_valuesText);
        VectorInterpolator::init(animation, MeanPointDistance);
        animation->m_valuesText.swap(values);
    } else {
        VectorInterpolator::init(animation, MeanPointDistance);
    }
}

namespace {

bool sameCommands(const vector<PathSpec::Command>& a, const vector<PathSpec::Command>& b)
{
    if (a.size() != b.size())
        return false;
    for (uint64_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

} // namespace

// The cursor stops on the ';', not past it, and stays where it was on failure.
bool PathInterpolator::parseVector(const char*& cursor, vector<float>& out, int)
{
    const char* end = std::strchr(cursor, ';');
    const std::string text = end ? std::string(cursor, end) : std::string(cursor);
    PathSpec path;
    if (!path.parse(text.c_str()))
        return false;
    // The flag, not an empty list, tells whether the commands are fixed: an additive target with
    // an empty path still binds every value to an empty list.
    if (!m_bCommandsSet) {
        m_commands = path.commands();
        m_bCommandsSet = true;
    } else if (!sameCommands(path.commands(), m_commands))
        return false;
    out = path.coordinates();
    cursor += text.size();
    return true;
}

void PathInterpolator::computeValue(AnimationTarget* target, const AnimateCommon* animation, float iteration,
                                    int index, float progress)
{
    if (!m_pathSlot || !target || m_values.empty())
        return;
    PathSpec* path = m_pathSlot(target);
    if (!path)
        return;
    path->setCommands(m_commands);
    computeInto(path->mutableCoordinates(), animation, iteration, index, progress);
}

} // namespace svg
