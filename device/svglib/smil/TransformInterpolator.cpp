/*
 * Turns the parameter lists of a transform animation into a matrix and writes it to the bound
 * target transform. The specified type, set through the trait, becomes the effective type only in
 * init, which must run before values are parsed or computed because the parameter counts and
 * neutral values depend on m_type. On each sample, computeValue refills m_parameters with neutral
 * values, lets the base interpolate into them, builds the matrix and either replaces the bound
 * transform or multiplies onto it.
 */
#include "device/svglib/smil/TransformInterpolator.h"

#include "device/svglib/smil/AnimateCommon.h"

#include <cmath>
#include <cstring>

namespace svg {

namespace {

// Indexed by Type, so the order must follow the enum; the empty entry stands for None.
const char* const kTypeKeywords[] = {"", "translate", "scale", "rotate", "skewX", "skewY"};

} // namespace

TransformInterpolator::TransformInterpolator()
    : VectorInterpolator(nullptr, nullptr, true, SumOfDifferences)
{
}

TransformInterpolator::Type TransformInterpolator::parseType(const char* text)
{
    for (int32_t i = Translate; i <= SkewY; ++i)
        if (std::strcmp(text, kTypeKeywords[i]) == 0)
            return Type(i);
    return None;
}

const char* TransformInterpolator::typeKeyword(int32_t type)
{
    return type >= Translate && type <= SkewY ? kTypeKeywords[type] : "";
}

// The effective type has to be in place before the base's init, since the overrides of parseVector
// and assignUnderlyingValue both switch on m_type.
void TransformInterpolator::init(AnimateCommon* animation)
{
    m_type = m_specifiedType;
    m_pAnimation = animation;
    assignUnderlyingValue(m_parameters, m_parameters.size());
    // The distance measure follows the type: translations use the Euclidean one, rotations their
    // own, and scale and skew the plain sum of differences.
    const DistanceType kind = m_type == Translate ? Euclidean : m_type == Rotate ? RotationDistance : SumOfDifferences;
    VectorInterpolator::init(animation, kind);
}

// Accepts a list by how many numbers were written and fills in the optional ones. With translate,
// "5" becomes {5, 0}; with scale, "2" becomes {2, 2}; with rotate, "90" becomes {90, 0, 0}, while
// "90 10" is refused because a centre needs both coordinates.
bool TransformInterpolator::parseVector(const char*& cursor, vector<float>& out, int position)
{
    VectorInterpolator::parseVector(cursor, out, position);
    // Taken before anything is appended, so the checks below judge the written count and not the
    // completed one.
    const uint64_t n = out.size();
    switch (m_type) {
    case Translate:
        if (n == 1)
            out.append(0);
        return n == 1 || n == 2;
    case Scale:
        if (n == 1)
            out.append(out[0]);
        return n == 1 || n == 2;
    case Rotate:
        if (n == 1) {
            out.append(0);
            out.append(0);
        }
        return n == 1 || n == 3;
    case SkewX:
    case SkewY:
        return n == 1;
    default:
        return true;
    }
}

// Gives the parameters that leave a shape unchanged: 1 for scale factors, 0 for offsets, angles
// and centres. The count matters only to the base, which handles type None.
void TransformInterpolator::assignUnderlyingValue(vector<float>& out, uint64_t count)
{
    out.clear();
    switch (m_type) {
    case Translate:
        out.append(0);
        out.append(0);
        return;
    case Scale:
        out.append(1);
        out.append(1);
        return;
    case Rotate:
        out.append(0);
        out.append(0);
        out.append(0);
        return;
    case SkewX:
    case SkewY:
        out.append(0);
        return;
    default:
        VectorInterpolator::assignUnderlyingValue(out, count);
    }
}

bool TransformInterpolator::buildMatrix(int32_t type, const vector<float>& p, Matrix& m)
{
    // Parameters that are not there read as 0, so a short list cannot be read past its end.
    auto at = [&p](uint64_t i) { return i < p.size() ? p[i] : 0.f; };
    m = Matrix::identity;
    switch (type) {
    case Translate:
        m.e = at(0);
        m.f = at(1);
        return true;
    case Scale:
        m.a = at(0);
        m.d = at(1);
        return true;
    case Rotate: {
        // The rightmost matrix applies first: the centre moves to the origin, the rotation happens
        // there, and the centre moves back.
        const float cx = at(1), cy = at(2);
        // A NaN centre also takes the centred form so that it shows in the result.
        if (cx != 0 || cy != 0 || std::isnan(cx) || std::isnan(cy))
            m = Matrix(1, 0, 0, 1, cx, cy) * Matrix::rotation(at(0)) * Matrix(1, 0, 0, 1, -cx, -cy);
        else
            m = Matrix::rotation(at(0));
        return true;
    }
    case SkewX:
        m = Matrix::skewX(at(0));
        return true;
    case SkewY:
        m = Matrix::skewY(at(0));
        return true;
    default:
        return false;
    }
}

void TransformInterpolator::computeValue(AnimationTarget*, const AnimateCommon* animation, float iteration, int index,
                                         float progress)
{
    // Without a usable value the target keeps its transform rather than being reset to the
    // identity.
    if (!m_pBoundMatrix || !animation || m_values.empty())
        return;
    // Drops the previous sample and gives the list the length its type needs before the base
    // writes into it.
    assignUnderlyingValue(m_parameters, m_parameters.size());
    computeInto(m_parameters, animation, iteration, index, progress);
    Matrix m;
    if (!buildMatrix(m_type, m_parameters, m))
        return;
    // Additive and by-only animations multiply onto the transform already there, so the new matrix
    // acts on the coordinates first. The product keeps the bound matrix's ref, whereas a
    // replacement sets it to 0.
    if (animation->m_additiveSum || m_bByOnly) {
        const int32_t ref = m_pBoundMatrix->ref;
        *m_pBoundMatrix = ReffedMatrix(*m_pBoundMatrix * m, ref);
    } else {
        *m_pBoundMatrix = ReffedMatrix(m, 0);
    }
}

int32_t TransformInterpolator::getStringTrait(int32_t id, bool, const ClockValue&, std::string& value) const
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    value = typeKeyword(m_specifiedType);
    return TRAIT_OK;
}

// Null text counts as empty and is refused like any unknown keyword. A successful change stays in
// m_specifiedType and reaches m_type at the next init.
int32_t TransformInterpolator::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    if (id != 0 || traitsLocked())
        return NOT_SUPPORTED_ERR;
    const Type t = parseType(value ? value : "");
    if (t == None)
        return INVALID_ACCESS_ERR;
    m_specifiedType = t;
    return TRAIT_OK;
}

} // namespace svg
