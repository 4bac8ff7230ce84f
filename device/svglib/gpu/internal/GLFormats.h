// The texture formats and colour descriptions of the gpu folder's textures: rasters and
// framebuffer contexts, by rendering mode, surface type and creation flags. Pure functions.
#pragma once

#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/style/RenderingMode.h"

#include <cstdint>

namespace svg {

struct GLTextureFormat {
    GLint internalFormat = GL_R8;
    GLenum format = GL_RED;
    GLenum type = GL_UNSIGNED_BYTE;
    enum Swizzle { None, AllRed, SwapRedBlue } swizzle = None;
    int bytesPerPixel = 1;
    // Colour description of the surface over the texture.
    int32_t primaries = 1;
    int32_t transfer = 13;
    uint8_t rangeAndDepth = 0x48;
};

// Working primaries of a rendering mode as an H.273 code.
inline int32_t glModePrimaries(RenderingMode mode)
{
    return mode == DisplayP3 ? 12 : mode == Rec2020 ? 9 : mode == scRGB ? 1 : 2;
}

// flags bit 4: 8-bit storage in a wide-gamut mode; `render` for framebuffer contexts, which
// never take it.
inline GLTextureFormat glTextureFormat(RenderingMode mode, SurfaceType type, unsigned flags)
{
    GLTextureFormat f;
    if (mode == sRGB) {
        f.primaries = 1, f.transfer = 13, f.rangeAndDepth = 0x48;
    } else if ((flags & 4) && type != SurfaceA8) {
        f.primaries = 1, f.transfer = 8, f.rangeAndDepth = 0x48;
    } else {
        f.primaries = glModePrimaries(mode), f.transfer = 8, f.rangeAndDepth = 0x40;
    }
    if (type == SurfaceA8) {
        f.internalFormat = GL_R8, f.format = GL_RED, f.type = GL_UNSIGNED_BYTE, f.swizzle = GLTextureFormat::AllRed;
        f.bytesPerPixel = 1;
    } else if (mode == sRGB) {
        f.internalFormat = GL_BGRA_EXT, f.format = GL_BGRA_EXT, f.type = GL_UNSIGNED_BYTE;
        f.bytesPerPixel = 4;
    } else if (flags & 4) {
        f.internalFormat = GL_SRGB8_ALPHA8, f.format = GL_RGBA, f.type = GL_UNSIGNED_BYTE;
        f.swizzle = GLTextureFormat::SwapRedBlue, f.bytesPerPixel = 4;
    } else {
        f.internalFormat = GL_RGBA16F, f.format = GL_RGBA, f.type = GL_HALF_FLOAT, f.bytesPerPixel = 8;
    }
    return f;
}

inline void glApplySwizzle(const GLFunctions& gl, GLTextureFormat::Swizzle swizzle)
{
    if (swizzle == GLTextureFormat::AllRed) {
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_RED);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_RED);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_RED);
    } else if (swizzle == GLTextureFormat::SwapRedBlue) {
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
    }
}

// Selects unit 0 and remembers the 2-D binding; the destructor puts both back.
class GLTextureUnitGuard {
public:
    explicit GLTextureUnitGuard(const GLFunctions& gl) : m_gl(gl)
    {
        m_gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &m_nActive);
        if (m_nActive != GL_TEXTURE0)
            m_gl.glActiveTexture(GL_TEXTURE0);
        m_gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_nBinding);
    }
    ~GLTextureUnitGuard()
    {
        m_gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_nBinding));
        if (m_nActive != GL_TEXTURE0)
            m_gl.glActiveTexture(static_cast<GLenum>(m_nActive));
    }
    GLTextureUnitGuard(const GLTextureUnitGuard&) = delete;
    GLTextureUnitGuard& operator=(const GLTextureUnitGuard&) = delete;

private:
    const GLFunctions& m_gl;
    GLint m_nActive = GL_TEXTURE0, m_nBinding = 0;
};

} // namespace svg
