// Shader texts, compilation, the program cache and program switching of GLDevice.
#include "device/svglib/gpu/GLDevice.h"

#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/gpu/internal/GLLog.h"
#include "device/svglib/style/DisplayInfo.h"

#include <cstdio>

namespace svg {

namespace {

// Each %u in the format receives the same i, and spare arguments are ignored, so "t%u" with i = 2
// gives "t2". Four placeholders are the limit. Text past 255 characters is cut off, so a long
// piece of shader text has to be split over several calls.
std::string indexed(const char* format, unsigned i)
{
    char buffer[256];
    snprintf(buffer, sizeof buffer, format, i, i, i, i);
    return buffer;
}

} // namespace

// Packs a whole rectangle into one point: gl_Position carries left, top, right and bottom in clip
// space, and the geometry shader spreads them into corners. useProgram sets Viewport to (2 /
// width, -2 / height), so on a 200 × 100 target Rect (50, 25, 150, 75) becomes (-0.5, 0.5, 0.5,
// -0.5). The negative y factor puts row 0 at the top. TLBR passes the unscaled rectangle on,
// because the texture matrices work in those units.
std::string GLDevice::writeFillVertexShader()
{
    return "\n\t#version 320 es\n\t#extension GL_OES_geometry_shader : enable\n\tprecision highp float;\n\tin vec4 "
           "Rect;\n\tin vec2 Viewport;\n\tout vec4 TLBR;\n\n\tvoid main() {\n\t\tgl_Position.x = Rect.x * Viewport.x "
           "- 1.0;\n\t\tgl_Position.y = Rect.y * Viewport.y + 1.0;\n\t\tgl_Position.z = Rect.z * Viewport.x - "
           "1.0;\n\t\tgl_Position.w = Rect.w * Viewport.y + 1.0;\n\t\tTLBR = Rect;\n\t}\n\t";
}

// Packs the rectangle as the fill version does, but passes no TLBR, since the outline has no
// texture coordinates to derive from it.
std::string GLDevice::writeStrokeVertexShader()
{
    return "\n\t#version 320 es\n\t#extension GL_OES_geometry_shader : enable\n\tprecision highp float;\n\tin vec4 "
           "Rect;\n\tin vec2 Viewport;\n\n\tvoid main() {\n\t\tgl_Position.x = Rect.x * Viewport.x - "
           "1.0;\n\t\tgl_Position.y = Rect.y * Viewport.y + 1.0;\n\t\tgl_Position.z = Rect.z * Viewport.x - "
           "1.0;\n\t\tgl_Position.w = Rect.w * Viewport.y + 1.0;\n\t}\n\t";
}

// The fifth vertex repeats the first because a line strip does not close itself; with four the
// left edge would be missing. max_vertices has to cover every EmitVertex call.
std::string GLDevice::writeStrokeGeometryShader()
{
    return "#version 320 es\n\tprecision highp float;\n\tlayout(points) in;\n\tlayout(line_strip, max_vertices = 5) "
           "out;\n\n\tvoid main() {\n\t\tgl_Position = vec4( gl_in[0].gl_Position.x, gl_in[0].gl_Position.y, 1.0, 1.0 "
           ");\n\t\tEmitVertex();\n\t\tgl_Position = vec4( gl_in[0].gl_Position.z, gl_in[0].gl_Position.y, 1.0, 1.0 "
           ");\n\t\tEmitVertex();\n\t\tgl_Position = vec4( gl_in[0].gl_Position.z, gl_in[0].gl_Position.w, 1.0, 1.0 "
           ");\n\t\tEmitVertex();\n\t\tgl_Position = vec4( gl_in[0].gl_Position.x, gl_in[0].gl_Position.w, 1.0, 1.0 "
           ");\n\t\tEmitVertex();\n\t\tgl_Position = vec4( gl_in[0].gl_Position.x, gl_in[0].gl_Position.y, 1.0, 1.0 "
           ");\n\t\tEmitVertex();\n\t}\n";
}

// Serves programs without a geometry stage, so each vertex brings its own position and n texture
// coordinates. The TexCoord outputs have the same names as those of the fill geometry shader,
// which lets fragment text from writeFragmentShader link against either.
std::string GLDevice::writeRawVertexShader(unsigned n)
{
    std::string s = "\n\t\t#version 320 es\n\t\tprecision highp float;\n\t\tin vec2 PointCoord;\n\t\tin vec2 "
                    "Viewport;\n\t";
    for (unsigned i = 0; i < n; ++i)
        s += indexed("\n\t\tin mediump vec2 Texture%u;\n\t\t", i);
    for (unsigned i = 0; i < n; ++i)
        s += indexed("\n\t\tout mediump vec2 TexCoord%u;\n\t\t", i);
    s += "\n\t\tvoid main() {\n\t\t\tgl_Position.x = PointCoord.x * Viewport.x - 1.0;\n\t\t\tgl_Position.y = "
         "PointCoord.y * Viewport.y + 1.0;\n\t\t\tgl_Position.zw = vec2( 1, 1 );\n\t";
    for (unsigned i = 0; i < n; ++i)
        s += indexed("\n\t\t\tTexCoord%u.xy = Texture%u.xy;\n\t\t", i);
    s += "\n\t\t}\n\t";
    return s;
}

// Expands the packed point into a four-vertex strip and computes the coordinates of n textures at
// each corner, so the vertex buffer needs only one rectangle per quad whatever the number of
// textures.
std::string GLDevice::writeFillGeometryShader(unsigned n)
{
    std::string s = "#version 320 es\nprecision highp float;\n\n";
    s += "layout(points) in;\n";
    s += "layout(triangle_strip, max_vertices = 4) out;\n";
    s += "in vec4 TLBR[1];\n";
    for (unsigned i = 0; i < n; ++i)
        s += indexed("out mediump vec2 TexCoord%u;\n", i);
    // GLSL allows no uniform block without members, so the block is left out for n = 0. getProgram
    // makes the same test before it binds MatrixBlock.
    if (n > 0) {
        s += "\nlayout (std140) uniform MatrixBlock {\n";
        // Under std140 each vec4 takes 16 bytes, so the pair for texture i starts at byte 32 * i;
        // bdf1, for example, lies at byte 48. Whatever fills the uniform buffer depends on this
        // interleaved order.
        for (unsigned i = 0; i < n; ++i)
            s += indexed("\tvec4 ace%u;\n", i) + indexed("\tvec4 bdf%u;\n", i);
        s += "};\n";
    }
    s += "\nvoid main() {\n";
    // Corners: right-top, right-bottom, left-top, left-bottom.
    static const char* const pos[4][2] = {{"z", "y"}, {"z", "w"}, {"x", "y"}, {"x", "w"}};
    // p[0] picks the horizontal edge value and p[1] the vertical one, for the clip position and
    // TLBR alike. This order makes two triangles that share a diagonal; another order could fold
    // the strip over itself.
    for (const auto& p : pos) {
        char line[512];
        snprintf(line, sizeof line, "\tgl_Position = vec4( gl_in[0].gl_Position.%s, gl_in[0].gl_Position.%s, 1.0, 1.0 );\n",
                 p[0], p[1]);
        s += line;
        for (unsigned i = 0; i < n; ++i) {
            // An affine map: u = a * x + c * y + e here, and v = b * x + d * y + f below. With ace
            // = (0.01, 0, 0.25), a corner at x = 50 gets u = 0.75. The fourth component of each
            // vector is padding.
            snprintf(line, sizeof line, "\tTexCoord%u.x = ace%u.x * TLBR[0].%s + ace%u.y * TLBR[0].%s + ace%u.z;\n", i, i,
                     p[0], i, p[1], i);
            s += line;
            snprintf(line, sizeof line, "\tTexCoord%u.y = bdf%u.x * TLBR[0].%s + bdf%u.y * TLBR[0].%s + bdf%u.z;\n", i, i,
                     p[0], i, p[1], i);
            s += line;
        }
        s += "\tEmitVertex();\n";
    }
    s += "}\n";
    return s;
}

// Returns 0 on failure, after logging the compiler's message and deleting the shader object, so
// callers have nothing to release. kind and name are used only in the log.
unsigned GLDevice::compileShader(unsigned type, const char* kind, const char* name, const std::string& source)
{
    const GLFunctions& gl = *m_pGL;
    const GLuint shader = gl.glCreateShader(type);
    if (!shader) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "Could not create a new %s shader", kind);
        return 0;
    }
    const GLchar* text = source.c_str();
    gl.glShaderSource(shader, 1, &text, nullptr);
    gl.glCompileShader(shader);
    GLint status = 0;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != 1) {
        char log[2048] = {};
        gl.glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        QOVLOG_ERROR(gs_pGLPaintLogger, "Compile %s %s shader failed: %s", name, kind, log);
        gl.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

unsigned GLDevice::compileVertexShader(const char* name, const std::string& source)
{
    return compileShader(GL_VERTEX_SHADER, "vertex", name, source);
}

unsigned GLDevice::compileGeometryShader(const char* name, const std::string& source)
{
    return compileShader(GL_GEOMETRY_SHADER, "geometry", name, source);
}

unsigned GLDevice::compileFragmentShader(const char* name, const std::string& source)
{
    return compileShader(GL_FRAGMENT_SHADER, "fragment", name, source);
}

// Takes over the fragment shader: it is deleted on failure as well as on success, so callers must
// not use its name afterwards. The vertex and geometry shaders stay with the device, which shares
// them between programs. A geometry of 0 means the program has no such stage.
unsigned GLDevice::linkProgram(const char* name, unsigned vertex, unsigned geometry, unsigned fragment)
{
    const GLFunctions& gl = *m_pGL;
    const GLuint program = gl.glCreateProgram();
    if (!program) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "Could not create a new program");
        if (fragment)
            gl.glDeleteShader(fragment);
        return 0;
    }
    gl.glAttachShader(program, vertex);
    if (geometry)
        gl.glAttachShader(program, geometry);
    gl.glAttachShader(program, fragment);
    gl.glDeleteShader(fragment); // the program keeps it alive
    // Has to come before glLinkProgram, since output locations are fixed at link time.
    gl.glBindFragDataLocationEXT(program, 0, "Color");
    gl.glLinkProgram(program);
    GLint status = 0;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != 1) {
        char log[2048] = {};
        gl.glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
        QOVLOG_ERROR(gs_pGLPaintLogger, "link program %s failed: %s", name, log);
        gl.glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Compiled on first use and kept in the device. A failed compile leaves the field at 0, so the
// next call tries again. The getter takes no lock of its own and relies on getProgram holding
// m_programLock.
unsigned GLDevice::getFillVertexShader()
{
    if (!m_nFillVertexShader)
        m_nFillVertexShader = compileVertexShader("fill", writeFillVertexShader());
    return m_nFillVertexShader;
}

unsigned GLDevice::getStrokeVertexShader()
{
    if (!m_nStrokeVertexShader)
        m_nStrokeVertexShader = compileVertexShader("stroke", writeStrokeVertexShader());
    return m_nStrokeVertexShader;
}

unsigned GLDevice::getStrokeGeometryShader()
{
    if (!m_nStrokeGeometryShader)
        m_nStrokeGeometryShader = compileGeometryShader("stroke", writeStrokeGeometryShader());
    return m_nStrokeGeometryShader;
}

// One shader is kept per texture count, with n itself as the index, so n = 0 has its own slot. The
// range test comes first because n indexes the array.
unsigned GLDevice::getRawVertexShader(unsigned n)
{
    if (n > kMaxTextureUnits)
        return 0;
    if (!m_aRawVertexShaders[n])
        m_aRawVertexShaders[n] = compileVertexShader("raw", writeRawVertexShader(n));
    return m_aRawVertexShaders[n];
}

// Cached per texture count like the raw vertex shaders; fill programs with the same number of
// textures share one geometry shader even when their fragment shaders differ.
unsigned GLDevice::getFillGeometryShader(unsigned n)
{
    if (n > kMaxTextureUnits)
        return 0;
    if (!m_aFillGeometryShaders[n])
        m_aFillGeometryShaders[n] = compileGeometryShader("fill", writeFillGeometryShader(n));
    return m_aFillGeometryShaders[n];
}

// Counts the texture units a program occupies: its own textures plus one for each lookup table the
// rendering mode calls for. Outside sRGB, two textures with pq and fb set need 2 + 1 + 1 = 4
// units. All three flags are written on every call, so callers may pass them uninitialised.
unsigned GLDevice::samplersNeeded(const PaintCtxScene::Program& program, bool& pq, bool& hlg, bool& fb) const
{
    pq = hlg = fb = false;
    unsigned n = program.numTextures();
    if (getRenderingMode() != sRGB) {
        program.hasLUT(pq, hlg);
        const auto& display = getDisplayInfo();
        // With no display information fb is set as well; only a known FP16 frame buffer goes
        // without that table.
        fb = !(display && display->frameBufferFormat == DisplayInfo::FP16);
    }
    return n + (pq ? 1 : 0) + (hlg ? 1 : 0) + (fb ? 1 : 0);
}

size_t GLDevice::cachedPrograms()
{
    std::lock_guard<std::mutex> g(m_programLock);
    return m_aPrograms.size();
}

// Looks the program up in the cache or builds, links and configures it. The lock is held
// throughout, and std::mutex is not recursive, so nothing called from here may ask for a program
// or for cachedPrograms. Failures return 0 and are not cached, so a later request repeats the
// whole attempt.
unsigned GLDevice::getProgram(const PaintCtxScene::Program& program)
{
    std::lock_guard<std::mutex> g(m_programLock);
    const auto it = m_aPrograms.find(program);
    if (it != m_aPrograms.end())
        return it->second;
    const GLFunctions& gl = *m_pGL;
    const unsigned n = program.numTextures();
    const unsigned u = program.numUniforms();
    bool pq, hlg, fb;
    const unsigned needed = samplersNeeded(program, pq, hlg, fb);
    // Tested before anything is compiled. The count includes the lookup tables, so it is stricter
    // than the test on numTextures in useProgram.
    if (needed > m_nTextureUnits) {
        QOVLOG_WARN(gs_pGLPaintLogger, "Asking for too many textures: %u/%u", needed, m_nTextureUnits);
        return 0;
    }
    const unsigned vertex = getFillVertexShader();
    const unsigned geometry = getFillGeometryShader(n);
    if (!vertex || !geometry)
        return 0;
    const std::string text = writeFragmentShader(program);
    if (text.empty())
        return 0;
    const unsigned fragment = compileFragmentShader("fill", text);
    if (!fragment)
        return 0;
    const unsigned name = linkProgram("fill", vertex, geometry, fragment);
    if (!name)
        return 0;
    // glUniform1i acts on the program in use, so the program has to be current while its samplers
    // are assigned.
    gl.glUseProgram(name);
    if (m_nFillRect == -1)
        m_nFillRect = gl.glGetAttribLocation(name, "Rect");
    if (m_nFillViewport == -1)
        m_nFillViewport = gl.glGetAttribLocation(name, "Viewport");
    // Samplers get consecutive units: the textures first, then lutPQ, lutHLG and lutFB, leaving
    // out those not needed. With two textures, pq and fb this gives t0 = 0, t1 = 1, lutPQ = 2 and
    // lutFB = 3. Code that binds the textures has to follow the same order.
    unsigned unit = 0;
    for (; unit < n; ++unit)
        gl.glUniform1i(gl.glGetUniformLocation(name, indexed("t%u", unit).c_str()), static_cast<GLint>(unit));
    if (pq)
        gl.glUniform1i(gl.glGetUniformLocation(name, "lutPQ"), static_cast<GLint>(unit++));
    if (hlg)
        gl.glUniform1i(gl.glGetUniformLocation(name, "lutHLG"), static_cast<GLint>(unit++));
    if (fb)
        gl.glUniform1i(gl.glGetUniformLocation(name, "lutFB"), static_cast<GLint>(unit++));
    // Binding point 0 holds the colour and other arguments, binding point 1 the matrices. Each
    // block is bound only when the program has it, because an invalid block index would raise a GL
    // error.
    if (u > 0)
        gl.glUniformBlockBinding(name, gl.glGetUniformBlockIndex(name, "ArgBlock"), 0);
    if (n > 0)
        gl.glUniformBlockBinding(name, gl.glGetUniformBlockIndex(name, "MatrixBlock"), 1);
    gl.glUseProgram(0);
    m_aPrograms[program] = name;
    return name;
}

// There is one stroke program for everything, built from a fixed colour-only fragment shader. The
// name is stored only after a successful link, so a failure is retried on the next call.
unsigned GLDevice::getStrokeProgram()
{
    std::lock_guard<std::mutex> g(m_programLock);
    const GLFunctions& gl = *m_pGL;
    if (!m_nStrokeProgram) {
        const unsigned vertex = getStrokeVertexShader();
        const unsigned geometry = getStrokeGeometryShader();
        if (!vertex || !geometry)
            return 0;
        PaintCtxScene::Program colour;
        colour.bytes = {PaintCtxScene::OpColor};
        const unsigned fragment = compileFragmentShader("stroke", writeFragmentShader(colour));
        if (!fragment)
            return 0;
        m_nStrokeProgram = linkProgram("stroke", vertex, geometry, fragment);
        if (!m_nStrokeProgram)
            return 0;
    }
    gl.glUseProgram(m_nStrokeProgram);
    if (m_nStrokeRect == -1)
        m_nStrokeRect = gl.glGetAttribLocation(m_nStrokeProgram, "Rect");
    if (m_nStrokeViewport == -1)
        m_nStrokeViewport = gl.glGetAttribLocation(m_nStrokeProgram, "Viewport");
    gl.glUniformBlockBinding(m_nStrokeProgram, gl.glGetUniformBlockIndex(m_nStrokeProgram, "ArgBlock"), 0);
    gl.glUseProgram(0);
    return m_nStrokeProgram;
}

// Uses the raw vertex shader with one texture and no geometry stage, so wrapped quads arrive as
// separate vertices with their own coordinates. Sampler t0 reads unit 0.
unsigned GLDevice::getWrapProgram()
{
    std::lock_guard<std::mutex> g(m_programLock);
    const GLFunctions& gl = *m_pGL;
    if (!m_nWrapProgram) {
        const unsigned vertex = getRawVertexShader(1);
        if (!vertex)
            return 0;
        const unsigned fragment = compileFragmentShader("wrap", writeFragmentShader(wrapSamplerProgram()));
        if (!fragment)
            return 0;
        m_nWrapProgram = linkProgram("wrap", vertex, 0, fragment);
        if (!m_nWrapProgram)
            return 0;
    }
    gl.glUseProgram(m_nWrapProgram);
    if (m_nWrapPointCoord == -1)
        m_nWrapPointCoord = gl.glGetAttribLocation(m_nWrapProgram, "PointCoord");
    if (m_nWrapViewport == -1)
        m_nWrapViewport = gl.glGetAttribLocation(m_nWrapProgram, "Viewport");
    if (m_aWrapTexture[0] == -1)
        m_aWrapTexture[0] = gl.glGetAttribLocation(m_nWrapProgram, "Texture0");
    gl.glUniform1i(gl.glGetUniformLocation(m_nWrapProgram, "t0"), 0);
    gl.glUseProgram(0);
    return m_nWrapProgram;
}

// Leaves the shared buffer bound to GL_ARRAY_BUFFER. That matters to useProgram, because
// glVertexAttribPointer records the buffer bound at that moment in the vertex array. Each
// rectangle takes 16 bytes, four floats.
void GLDevice::ensureVertexBuffer()
{
    const GLFunctions& gl = *m_pGL;
    if (!m_nVertexBuffer) {
        gl.glGenBuffers(1, &m_nVertexBuffer);
        gl.glBindBuffer(GL_ARRAY_BUFFER, m_nVertexBuffer);
        gl.glBufferData(GL_ARRAY_BUFFER, kBatchRects * 16, nullptr, GL_STREAM_DRAW);
    } else {
        gl.glBindBuffer(GL_ARRAY_BUFFER, m_nVertexBuffer);
    }
}

// Switches GL to the program for the given pipe, and on a change of pipe also to its vertex array
// and viewport scale. An unchanged program and pipe return at once without a GL call.
bool GLDevice::useProgram(const PaintCtxScene::Program& program, GeoPipe pipe, bool& skip)
{
    if (pipe == m_eCurrentPipe && program == m_oCurrentProgram) {
        skip = true;
        return true;
    }
    // Saved before the field is overwritten, since the comparison further down decides whether the
    // vertex state has to change.
    const GeoPipe previous = m_eCurrentPipe;
    m_oCurrentProgram = program;
    m_eCurrentPipe = pipe;
    const GLFunctions& gl = *m_pGL;
    const unsigned n = program.numTextures();
    if (n > m_nTextureUnits) {
        if (!rateLimited(m_nLastTextureWarning))
            QOVLOG_WARN(gs_pGLPaintLogger, "Too many textures: %u/%u", n, m_nTextureUnits);
        skip = true;
        return false;
    }
    unsigned name = 0;
    switch (pipe) {
    case GeoPipe::Fill: name = getProgram(program); break;
    case GeoPipe::Stroke: name = getStrokeProgram(); break;
    case GeoPipe::Wrap: name = getWrapProgram(); break;
    default:
        gl.glUseProgram(0);
        skip = pipe == GeoPipe::None;
        return skip;
    }
    gl.glUseProgram(name);
    if (!name) {
        skip = false;
        return false;
    }
    // A new program within the same pipe keeps the vertex array and the viewport factors. A
    // changed target size therefore reaches the shaders here only through a change of pipe.
    if (pipe != previous) {
        ensureVertexBuffer();
        // Scale factors from target pixels to clip space: a target of 800 × 400 gives 0.0025 and
        // -0.005. A zero dimension yields 0 instead of a division by zero.
        const GLfloat vx = m_nTargetWidth ? 2.0f / static_cast<float>(m_nTargetWidth) : 0.0f;
        const GLfloat vy = m_nTargetHeight ? -2.0f / static_cast<float>(m_nTargetHeight) : 0.0f;
        if (pipe == GeoPipe::Fill || pipe == GeoPipe::Stroke) {
            unsigned& vao = pipe == GeoPipe::Fill ? m_nFillVAO : m_nStrokeVAO;
            const int rect = pipe == GeoPipe::Fill ? m_nFillRect : m_nStrokeRect;
            const int viewport = pipe == GeoPipe::Fill ? m_nFillViewport : m_nStrokeViewport;
            // The attribute layout is recorded once, when the vertex array is created; later
            // switches only bind it. ensureVertexBuffer has to run before this.
            if (!vao) {
                gl.glGenVertexArrays(1, &vao);
                gl.glBindVertexArray(vao);
                if (rect >= 0) {
                    gl.glVertexAttribPointer(static_cast<GLuint>(rect), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
                    gl.glEnableVertexAttribArray(static_cast<GLuint>(rect));
                }
            } else {
                gl.glBindVertexArray(vao);
            }
            // The viewport is a constant attribute with no array behind it. Its value belongs to
            // the context and not to the vertex array, so it is set on every change of pipe, even
            // for an existing array.
            if (viewport >= 0)
                gl.glVertexAttrib2f(static_cast<GLuint>(viewport), vx, vy);
        } else {
            if (!m_nWrapVAO) {
                gl.glGenVertexArrays(1, &m_nWrapVAO);
                gl.glBindVertexArray(m_nWrapVAO);
                // A vertex is a position of two floats followed by two floats per texture. With n
                // = 1 the stride is 16 bytes, the position is at offset 0 and the texture
                // coordinate at offset 8.
                const GLsizei stride = static_cast<GLsizei>(8 + 8 * n);
                if (m_nWrapPointCoord >= 0) {
                    gl.glVertexAttribPointer(static_cast<GLuint>(m_nWrapPointCoord), 2, GL_FLOAT, GL_FALSE, stride,
                                             nullptr);
                    gl.glEnableVertexAttribArray(static_cast<GLuint>(m_nWrapPointCoord));
                }
                for (unsigned i = 0; i < n && i < kMaxTextureUnits; ++i) {
                    if (m_aWrapTexture[i] < 0)
                        continue;
                    gl.glVertexAttribPointer(static_cast<GLuint>(m_aWrapTexture[i]), 2, GL_FLOAT, GL_FALSE, stride,
                                             reinterpret_cast<const void*>(static_cast<uintptr_t>(8 * (i + 1))));
                    gl.glEnableVertexAttribArray(static_cast<GLuint>(m_aWrapTexture[i]));
                }
            } else {
                gl.glBindVertexArray(m_nWrapVAO);
            }
            if (m_nWrapViewport >= 0)
                gl.glVertexAttrib2f(static_cast<GLuint>(m_nWrapViewport), vx, vy);
        }
    }
    if (logAndClearErrors("switch program")) {
        skip = true;
        return true;
    }
    skip = false;
    return false;
}

} // namespace svg
