/*
 * Writes a colour matrix as shader statements, through one writer that both languages share and
 * that differs only in the name of the vector type. Stages without a shader form fall back to the
 * base methods, which return empty text.
 */
#include "device/svglib/style/ColorTransform.h"

#include "device/svglib/style/internal/CFormat.h"

namespace svg {

std::string ColorTransform::pixelShader(const char*, const char*, unsigned&) const
{
    return std::string();
}

std::string ColorTransform::fragmentShader(const char*, const char*, unsigned&) const
{
    return std::string();
}

std::string LinearColorTransform::shader(const char* in, const char* out, const char* vec3) const
{
    using internal::cfmt;
    const float* m = m_matrix.m;
    if (m_matrix.isIdentity())
        return cfmt("%s.rgb = %s.rgb;\n", out, in);
    // Identity has been dealt with above, as it is diagonal too and would otherwise cost a
    // multiplication.
    if (m_matrix.isDiagonal())
        return cfmt("%s.rgb = %s.rgb * %s( %f, %f, %f );\n", out, in, vec3, m[0], m[4], m[8]);
    static const char s_channel[3] = {'r', 'g', 'b'};
    std::string s;
    // Later rows read `in` after earlier rows have written `out`; if both were one variable, green
    // would be computed from the converted red.
    for (int r = 0; r < 3; ++r) {
        const float* row = m + r * 3;
        bool unit = true;
        for (int c = 0; c < 3; ++c)
            unit = unit && row[c] == (c == r ? 1.f : 0.f);
        if (unit)
            s += cfmt("%s.%c = %s.%c;\n", out, s_channel[r], in, s_channel[r]);
        else
            s +=
                cfmt("%s.%c = dot( %s.rgb, %s( %f, %f, %f ) );\n", out, s_channel[r], in, vec3, row[0], row[1], row[2]);
    }
    return s;
}

std::string LinearColorTransform::pixelShader(const char* in, const char* out, unsigned&) const
{
    return shader(in, out, "float3");
}

std::string LinearColorTransform::fragmentShader(const char* in, const char* out, unsigned&) const
{
    return shader(in, out, "vec3");
}

} // namespace svg
