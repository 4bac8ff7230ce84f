// The draws of GLDevice: target selection, shaded rectangles, outlines and wrapped triangles.
#include "device/svglib/gpu/GLDevice.h"

#include "device/svglib/gpu/GLSurface.h"
#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/gpu/internal/GLLog.h"
#include "device/svglib/style/DisplayInfo.h"

#include <cstring>

namespace svg {

// The previous target is copied out before the members change, so a caller may later pass those
// three values back in to return to it. Any of the three pointers may be null. The values come
// from the members, not from a GL query, so a framebuffer bound directly through GL is not
// reflected in them.
bool GLDevice::setTarget(unsigned framebuffer, int width, int height, unsigned* previousFramebuffer,
                         int* previousWidth, int* previousHeight)
{
    if (previousFramebuffer)
        *previousFramebuffer = m_nTarget;
    if (previousWidth)
        *previousWidth = m_nTargetWidth;
    if (previousHeight)
        *previousHeight = m_nTargetHeight;
    const GLFunctions& gl = *m_pGL;
    m_nTarget = framebuffer;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    m_nTargetWidth = width;
    m_nTargetHeight = height;
    // With an empty size only the binding and the members change; the viewport and the program
    // stay as they were.
    if (width > 0 && height > 0) {
        bool skip = false;
        useProgram(PaintCtxScene::Program(), GeoPipe::None, skip);
        gl.glViewport(0, 0, width, height);
    }
    return true;
}

// Sends each rectangle as one point of four floats (x0, y0, x1, y1), at most kBatchRects per draw.
// The caller must already have chosen the program and called ensureVertexBuffer(), since nothing
// is bound here. An empty list draws nothing.
void GLDevice::uploadRects(const std::vector<Region>& rects)
{
    const GLFunctions& gl = *m_pGL;
    float block[kBatchRects * 4];
    for (size_t first = 0; first < rects.size(); first += kBatchRects) {
        const size_t count = std::min<size_t>(kBatchRects, rects.size() - first);
        for (size_t i = 0; i < count; ++i) {
            const Region& r = rects[first + i];
            block[4 * i] = static_cast<float>(r.x0);
            block[4 * i + 1] = static_cast<float>(r.y0);
            block[4 * i + 2] = static_cast<float>(r.x1);
            block[4 * i + 3] = static_cast<float>(r.y1);
        }
        // The whole block is uploaded even for a short batch, so the tail is cleared instead of
        // sending uninitialised floats. With count 3 the clearing starts at float 12 and covers 16
        // bytes for each unused slot.
        std::memset(block + 4 * count, 0, (kBatchRects - count) * 16);
        gl.glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof block, block);
        gl.glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(count));
    }
}

bool GLDevice::gpuFillRects(const PaintCtxScene::Shader& shader, const std::vector<Region>& rects)
{
    bool skip = false;
    // When useProgram() fails, skip becomes the result: true reports the draw as handled with
    // nothing drawn, false reports a failure.
    if (!useProgram(shader.program, GeoPipe::Fill, skip))
        return skip;
    const GLFunctions& gl = *m_pGL;
    const unsigned n = shader.program.numTextures();
    const unsigned u = shader.program.numUniforms();
    if (n != shader.textures.size() || u != shader.uniforms.size())
        return false;
    // An oversized program drops its draw but still returns true. The test must stay ahead of the
    // memcpy below, whose target holds just kMaxUniforms vec4 values.
    if (u > kMaxUniforms) {
        if (!rateLimited(m_nLastUniformWarning))
            QOVLOG_WARN(gs_pGLPaintLogger, "Too many uniforms: %u/%u", u, kMaxUniforms);
        return true;
    }
    float matrices[kMaxTextureUnits * 8] = {};
    for (unsigned i = 0; i < n; ++i) {
        const PaintCtxScene::Texture& t = shader.textures[i];
        const auto* surface = dynamic_cast<const GLSurface*>(t.surface.get());
        if (!surface)
            return false; // a surface of another device cannot be sampled
        bool invertible = false;
        Matrix inv = t.matrix.inv(&invertible);
        // A singular matrix has no inverse; the zero matrix makes every point read the same
        // texture position.
        if (!invertible)
            inv = Matrix(0, 0, 0, 0, 0, 0);
        const float W = static_cast<float>(surface->textureWidth > 0 ? surface->textureWidth : 1);
        const float H = static_cast<float>(surface->textureHeight > 0 ? surface->textureHeight : 1);
        float* ace = matrices + 8 * i;
        float* bdf = ace + 4;
        // Each texture gets two vec4 rows that turn a position into normalised coordinates. With
        // inv.a = 1, inv.c = 0, inv.e = -50, rect[0] = 0 and W = 200, x = 150 gives 150/200 -
        // 50/200 = 0.5.
        ace[0] = inv.a / W, ace[1] = inv.c / W, ace[2] = (inv.e - t.rect[0]) / W, ace[3] = 0;
        // A bottom-up surface stores its last row first, so v is mirrored: for H = 100, rect[1] =
        // 0 and a source y of 30 it is 1 - 0.3 = 0.7 instead of 0.3.
        if (surface->bottomUp()) {
            bdf[0] = -inv.b / H, bdf[1] = -inv.d / H, bdf[2] = 1 + (t.rect[1] - inv.f) / H, bdf[3] = 0;
        } else {
            bdf[0] = inv.b / H, bdf[1] = inv.d / H, bdf[2] = (inv.f - t.rect[1]) / H, bdf[3] = 0;
        }
        gl.glActiveTexture(GL_TEXTURE0 + i);
        gl.glBindTexture(GL_TEXTURE_2D, surface->texture(t.plane));
        GLint wrap = GL_CLAMP_TO_BORDER;
        if (surface->repeat)
            wrap = GL_REPEAT;
        else if (surface->surfaceType == SurfaceRGB) {
            const Matrix& m = t.matrix;
            const bool axes = (m.a == 0 && m.d == 0) || (m.b == 0 && m.c == 0);
            // Under an axis-aligned matrix, or for a surface with a nonzero matrix code, edge
            // clamping keeps filtering from mixing the border colour into the outermost pixels. A
            // rotated or skewed RGB surface keeps the border.
            wrap = axes || surface->matrix != 0 ? GL_CLAMP_TO_EDGE : GL_CLAMP_TO_BORDER;
        }
        // Wrap modes belong to the texture object, and the same surface can be drawn under another
        // matrix, so they are set again for each draw.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    }
    if (n > 0) {
        gl.glBindBuffer(GL_UNIFORM_BUFFER, m_nMatrixBlock);
        gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, m_nTextureUnits * 32, matrices);
    }
    if (getRenderingMode() != sRGB) {
        bool pq = false, hlg = false;
        shader.program.hasLUT(pq, hlg);
        // The tables take the units right after the scene textures, in the order PQ, HLG, frame
        // buffer. With two textures and just HLG, they land on units 2 and 3. The order and
        // conditions have to agree with the lut samplers that writeFragmentShader() declares.
        unsigned unit = n;
        if (pq) {
            gl.glActiveTexture(GL_TEXTURE0 + unit++);
            gl.glBindTexture(GL_TEXTURE_BUFFER, m_aLUTTextures[0]);
        }
        if (hlg) {
            gl.glActiveTexture(GL_TEXTURE0 + unit++);
            gl.glBindTexture(GL_TEXTURE_BUFFER, m_aLUTTextures[1]);
        }
        const auto& display = getDisplayInfo();
        if (!(display && display->frameBufferFormat == DisplayInfo::FP16)) {
            gl.glActiveTexture(GL_TEXTURE0 + unit++);
            gl.glBindTexture(GL_TEXTURE_BUFFER, m_aLUTTextures[2]);
        }
    }
    if (u > 0) {
        float block[kMaxUniforms * 4] = {};
        std::memcpy(block, shader.uniforms.data(), u * 16);
        gl.glBindBuffer(GL_UNIFORM_BUFFER, m_nArgBlock);
        gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof block, block);
    }
    ensureVertexBuffer();
    uploadRects(rects);
    return logAndClearErrors("fill rects");
}

// Runs a one-op program: as the last op, OpColor compiles to "Color = Arg0", so uploading the
// first 16 bytes of the argument block is enough.
bool GLDevice::gpuStrokeRects(const PaintCtxScene::vec4& colour, const std::vector<Region>& rects)
{
    PaintCtxScene::Program program;
    program.bytes = {PaintCtxScene::OpColor};
    bool skip = false;
    if (!useProgram(program, GeoPipe::Stroke, skip))
        return skip;
    const GLFunctions& gl = *m_pGL;
    gl.glBindBuffer(GL_UNIFORM_BUFFER, m_nArgBlock);
    gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, 16, &colour);
    ensureVertexBuffer();
    uploadRects(rects);
    return logAndClearErrors("stroke rects");
}

bool GLDevice::gpuFillTrianglesWrapU(const Point* points, unsigned pointCount, const short* indices,
                                     unsigned triangleCount, Surface3D* texture)
{
    bool skip = false;
    if (!useProgram(wrapSamplerProgram(), GeoPipe::Wrap, skip))
        return skip;
    // A point takes 16 bytes, the same as a rectangle in uploadRects(), so the shared vertex
    // buffer has room for kBatchRects of them.
    if (pointCount > kBatchRects) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "Too many vertices: %u/%u", pointCount, kBatchRects);
        return false;
    }
    // The product is widened first because 3 * 1431655766 would wrap to 2 in 32 bits and pass the
    // test.
    if (3 * static_cast<uint64_t>(triangleCount) > kMaxTriangleIndices) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "Too many indices: %u/%u", 3 * triangleCount, kMaxTriangleIndices);
        return false;
    }
    const auto* surface = dynamic_cast<const GLSurface*>(texture);
    if (!surface)
        return false;
    const GLFunctions& gl = *m_pGL;
    ensureVertexBuffer();
    gl.glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(pointCount) * 16, points);
    // The index buffer is allocated once at full capacity, two bytes per index; later calls rebind
    // it and overwrite the front.
    if (!m_nIndexBuffer) {
        gl.glGenBuffers(1, &m_nIndexBuffer);
        gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_nIndexBuffer);
        gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, kMaxTriangleIndices * 2, nullptr, GL_STREAM_DRAW);
    } else {
        gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_nIndexBuffer);
    }
    gl.glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(triangleCount) * 6, indices);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, surface->texture(0));
    // The pattern repeats along u, while v is clamped so that filtering does not blend the
    // opposite edge in.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glEnable(GL_BLEND);
    gl.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // Source-over for premultiplied colour: a source of 0.5 with alpha 0.5 over 1.0 gives 0.5 +
    // 1.0 * 0.5 = 1.0.
    gl.glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * triangleCount), GL_UNSIGNED_SHORT, nullptr);
    gl.glDisable(GL_BLEND);
    return logAndClearErrors("draw dashed frame");
}

} // namespace svg
