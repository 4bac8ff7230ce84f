/*
 * Sets up an OpenGL ES context for drawing, brackets each frame and tears the GL objects down
 * again. init checks the version, texture units and extensions, fills the function table that the
 * other methods call through, and builds the colour look-up tables if the mode needs them.
 * gpuBeginFrame opens a timer query and puts the GL state in a known condition; gpuEndFrame
 * reports the frame's errors and picks up the oldest finished timing, which can belong to an
 * earlier frame. Messages go to one GL paint logger, including those GL sends through
 * glDebugCallback.
 */
#include "device/svglib/gpu/GLDevice.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/gpu/GLSurface.h"
#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/gpu/internal/GLLog.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/kernels/HalfFloat.h"
#include "device/svglib/style/ColorTransferFunction.h"
#include "device/svglib/style/DisplayInfo.h"
#include "utils/StringUtils.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <vector>

namespace svg {

const qovlog::LoggerPtr gs_pGLPaintLogger = qovlog::getLogger(qovlog::append(loggerName(PAINT), "gl"));

// Text for a GLSL float literal. GLSL ES does not convert int to float implicitly, so the decimal
// point has to be there: 1 gives "1.000000". std::to_chars ignores the locale, which could
// otherwise put a comma in the shader source. Six decimals are kept, so 1e-7 becomes "0.000000".
std::string glslFloat(double value)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, r.ptr);
}

namespace {

// Known codes return string literals; an unknown one is formatted into scratch and that pointer is
// returned, so the result must not outlive the caller's buffer.
const char* errorName(GLenum error, char* scratch, size_t size)
{
    switch (error) {
    case GL_INVALID_ENUM: return "invalid enum";
    case GL_INVALID_VALUE: return "invalid value";
    case GL_INVALID_OPERATION: return "invalid operation";
    case GL_STACK_OVERFLOW: return "stack overflow";
    case GL_STACK_UNDERFLOW: return "stack underflow";
    case GL_OUT_OF_MEMORY: return "out of memory";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "framebuffer object is not complete";
    default: snprintf(scratch, size, "error code 0x%08x", error); return scratch;
    }
}

// Default for the device's clock. It counts from the system clock's epoch, which leaves a stamp of
// 0 free to mean "never" in rateLimited.
int64_t systemNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Makes no GL call: getProcAddress belongs to the derived device, and a virtual call from this
// constructor would not reach it. That is why init is a separate step.
GLDevice::GLDevice(RenderingMode mode, const std::shared_ptr<DisplayInfo>& displayInfo)
    : PaintDeviceGPU(BackendGL, 0, 0, mode, displayInfo, nullptr), clock(systemNanoseconds),
      m_pGL(std::make_unique<GLFunctions>())
{
    // -1 is GL's answer for an attribute that does not exist, so it marks a location that has not
    // been read yet; 0 would be a valid location.
    m_aWrapTexture.fill(-1);
}

// Does not call uninit. By now the derived part that supplies the context is already destroyed, so
// the GL objects have to be deleted earlier, while the context is current.
GLDevice::~GLDevice()
{
    // An exception leaving a destructor would end the process, so a failure while collecting is
    // dropped.
    try {
        collectGarbage();
    } catch (...) {
    }
}

void GLDevice::setCurrent(bool current)
{
    std::lock_guard<std::mutex> g(m_garbageLock);
    // A default-constructed id equals that of no running thread, so after setCurrent(false)
    // isGLThread answers false everywhere.
    m_idGLThread = current ? std::this_thread::get_id() : std::thread::id();
}

// Takes m_garbageLock, which is not recursive: calling this with the lock already held would
// deadlock.
bool GLDevice::isGLThread() const
{
    std::lock_guard<std::mutex> g(m_garbageLock);
    return m_idGLThread == std::this_thread::get_id();
}

bool GLDevice::logAndClearErrors(const char* operation)
{
    if (!m_pGL->glGetError)
        return false;
    // GL can hold several error flags and hands out one per call, hence the loop. The bound keeps
    // a context that reports errors without end from hanging the thread.
    for (int i = 0; i < 8; ++i) {
        const GLenum error = m_pGL->glGetError();
        // Reaching GL_NO_ERROR on the first pass means nothing was pending. On a later pass an
        // error has already been logged, so the answer is false although the queue is now empty.
        if (error == GL_NO_ERROR)
            return i == 0;
        char scratch[32];
        const char* name = errorName(error, scratch, sizeof scratch);
        if (operation)
            QOVLOG_ERROR(gs_pGLPaintLogger, "%s failed: %s", operation, name);
        else
            QOVLOG_ERROR(gs_pGLPaintLogger, "%s", name);
    }
    return false;
}

void GLDevice::addExtensions(const std::string& list)
{
    std::vector<std::string> pieces;
    split(list, pieces, ' ', true);
    // Empty pieces, as from a doubled or trailing space, are skipped, and the set absorbs
    // duplicates. Repeated calls add to what is already known.
    for (auto& p : pieces)
        if (!p.empty())
            m_aExtensions.insert(std::move(p));
}

bool GLDevice::resolveAll()
{
    // A driver lacking one of these would crash at its first call: refuse the device instead.
    bool ok = true;
// An entry that is already set is kept, so init's early look-ups are not repeated. A miss does not
// stop the run, so one attempt logs every missing name.
#define QOV_GL_RESOLVE(name, type)                                                                                     \
    if (!m_pGL->name) {                                                                                                \
        m_pGL->name = reinterpret_cast<type>(getProcAddress(#name));                                                   \
        if (!m_pGL->name) {                                                                                            \
            QOVLOG_ERROR(gs_pGLPaintLogger, "OpenGL ES entry point %s is missing", #name);                             \
            ok = false;                                                                                                \
        }                                                                                                              \
    }
    QOV_GL_SHARED_FUNCTIONS(QOV_GL_RESOLVE)
    QOV_GL_PRIVATE_FUNCTIONS(QOV_GL_RESOLVE)
#undef QOV_GL_RESOLVE
    return ok;
}

// Guards buildLookUpTables, which dereferences the display info and converts its values with an
// AVX2 routine. In sRGB mode no tables are built.
bool GLDevice::buildsLookUpTables() const
{
    return getRenderingMode() != sRGB && getDisplayInfo() && gs_bHasAVX2 && gs_bHasF16C;
}

// A case-sensitive substring match, because the renderer string can carry version details after
// the name. An empty string gives false.
bool GLDevice::isSoftwareRenderer(const std::string& renderer)
{
    // Mesa's rasterizers on the CPU: "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", and the
    // classic "Software Rasterizer".
    for (const char* name : {"llvmpipe", "softpipe", "Software Rasterizer"})
        if (renderer.find(name) != std::string::npos)
            return true;
    return false;
}

bool GLDevice::init()
{
    // glGetString and glGetIntegerv answer only for a current context, so this comes before any
    // query. The few functions needed for the checks are loaded by hand; the rest wait until the
    // version is accepted.
    makeCurrent(true);
    GLFunctions& gl = *m_pGL;
    gl.glEnable = reinterpret_cast<PFNGLENABLEPROC>(getProcAddress("glEnable"));
    gl.glGetIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(getProcAddress("glGetIntegerv"));
    auto glGetString = reinterpret_cast<PFNGLGETSTRINGPROC>(getProcAddress("glGetString"));
    if (!gl.glEnable || !gl.glGetIntegerv || !glGetString) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "OpenGL ES entry point %s is missing",
                     !gl.glEnable ? "glEnable" : !gl.glGetIntegerv ? "glGetIntegerv" : "glGetString");
        return false;
    }
    // glGetString may return null. The empty string stands in because the results go to "%s" and
    // into a std::string, neither of which accepts null.
    auto str = [&](GLenum name) {
        const GLubyte* s = glGetString(name);
        return s ? reinterpret_cast<const char*>(s) : "";
    };
    gl.glGetIntegerv(GL_MAJOR_VERSION, &m_nMajor);
    gl.glGetIntegerv(GL_MINOR_VERSION, &m_nMinor);
    // Both numbers start at 0, so a context too old to know these queries leaves them there and is
    // refused. 3.1 fails, 3.2 and 4.0 pass.
    if (!(m_nMajor > 3 || (m_nMajor == 3 && m_nMinor >= 2))) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "Insufficent GLES version: %s", str(GL_VERSION));
        return false;
    }
    const char* vendor = str(GL_VENDOR);
    const char* renderer = str(GL_RENDERER);
    m_bDrawsOnCPU = isSoftwareRenderer(renderer);
    const char* version = str(GL_VERSION);
    const char* language = str(GL_SHADING_LANGUAGE_VERSION);
    const GLubyte* extensions = glGetString(GL_EXTENSIONS);
    GLint textureSize = 0, units = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSize);
    gl.glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    // Capped to the size of the per-unit arrays: 192 reported units give 64. With 4 reported, 4 is
    // stored and the check below refuses the device. If the query yields nothing, the default of
    // kMinTextureUnits stays.
    if (units > 0)
        m_nTextureUnits = std::min<unsigned>(static_cast<unsigned>(units), kMaxTextureUnits);
    setMaximumSize(textureSize, textureSize);
    if (extensions)
        addExtensions(reinterpret_cast<const char*>(extensions));
    QOVLOG_DEBUG(gs_pGLPaintLogger, "OpenGL ES version: %d.%d", m_nMajor, m_nMinor);
    QOVLOG_DEBUG(gs_pGLPaintLogger, "OpenGL ES vendor: %s", vendor);
    QOVLOG_DEBUG(gs_pGLPaintLogger, "OpenGL ES renderer: %s", renderer);
    QOVLOG_DEBUG(gs_pGLPaintLogger, "OpenGL ES version string: %s", version);
    QOVLOG_DEBUG(gs_pGLPaintLogger, "OpenGL ES shader language: %s", language);
    QOVLOG_DEBUG(gs_pGLPaintLogger, "OpenGL ES extensions: %s",
                 extensions ? reinterpret_cast<const char*>(extensions) : "");
    QOVLOG_DEBUG(gs_pGLPaintLogger, "OpenGL ES caps: texture size = %d", textureSize);
    QOVLOG_DEBUG(gs_pGLPaintLogger, "OpenGL ES caps: max texture units = %u", m_nTextureUnits);
    if (m_nTextureUnits < kMinTextureUnits) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "OpenGL ES does not have enough texture units: %u/%u", m_nTextureUnits,
                     kMinTextureUnits);
        return false;
    }
    // Has to be loaded before the first logAndClearErrors, which answers false without it.
    gl.glGetError = reinterpret_cast<PFNGLGETERRORPROC>(getProcAddress("glGetError"));
    if (!gl.glGetError) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "OpenGL ES entry point %s is missing", "glGetError");
        return false;
    }
    if (hasExtension("GL_EXT_disjoint_timer_query")) {
        // Drains earlier errors first, so that the check after glGetQueryivEXT can only see an
        // error from that call.
        if (!logAndClearErrors("get gl version, extensions and capabilities"))
            return false;
        auto glGetQueryivEXT = reinterpret_cast<PFNGLGETQUERYIVEXTPROC>(getProcAddress("glGetQueryivEXT"));
        if (glGetQueryivEXT)
            glGetQueryivEXT(GL_TIME_ELAPSED_EXT, GL_QUERY_COUNTER_BITS_EXT, &m_nTimerBits);
        // Failing to read the counter width costs only the timings: with 0 bits startTimer and
        // endTimer return at once and init carries on.
        if (!glGetQueryivEXT || !logAndClearErrors("glGetQueryivEXT")) {
            m_nTimerBits = 0;
            QOVLOG_WARN(gs_pGLPaintLogger,
                        "The number of bits for timer queries cannot be retrieved with glGetQueryivEXT");
        }
    }
    if (m_nTimerBits < 1)
        QOVLOG_WARN(gs_pGLPaintLogger, "GLES implementation does not support timers");
    else
        QOVLOG_WARN(gs_pGLPaintLogger, "timers supported with %d bits", m_nTimerBits);
    if (!resolveAll())
        return false;
    if (!hasExtension("GL_EXT_blend_func_extended")) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "The GL_EXT_blend_func_extended extension required to bind varying out "
                                        "variables to fragment colors is not supported");
        return false;
    }
    gl.glBindFragDataLocationEXT =
        reinterpret_cast<PFNGLBINDFRAGDATALOCATIONEXTPROC>(getProcAddress("glBindFragDataLocationEXT"));
    if (!gl.glBindFragDataLocationEXT) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "OpenGL ES entry point %s is missing", "glBindFragDataLocationEXT");
        return false;
    }
    if (m_nTimerBits > 0) {
        bool timers = true;
// Unlike a failed width query, a missing timer function refuses the device. With a positive bit
// count startTimer and endTimer call these entries without testing them.
#define QOV_GL_RESOLVE_TIMER(name, type)                                                                               \
    gl.name = reinterpret_cast<type>(getProcAddress(#name));                                                           \
    if (!gl.name) {                                                                                                    \
        QOVLOG_ERROR(gs_pGLPaintLogger, "OpenGL ES entry point %s is missing", #name);                                 \
        timers = false;                                                                                                \
    }
        QOV_GL_TIMER_FUNCTIONS(QOV_GL_RESOLVE_TIMER)
#undef QOV_GL_RESOLVE_TIMER
        if (!timers)
            return false;
        // The first spare query, which startTimer takes for the first frame.
        gl.glGenQueries(1, &m_nSpareQuery);
    }
    if (buildsLookUpTables())
        buildLookUpTables();
    if (!logAndClearErrors("finish gl context initialization"))
        return false;
    // Set last, and uninit returns early without it, so a failed init is not followed by calls
    // through a partly filled table.
    m_bInitialised = true;
    return true;
}

void GLDevice::buildLookUpTables()
{
    GLFunctions& gl = *m_pGL;
    const DisplayInfo& display = *getDisplayInfo();
    gl.glGenBuffers(3, m_aLUTBuffers);
    gl.glGenTextures(3, m_aLUTTextures);
    // The texture bindings below go to the active unit, so unit 0 is chosen here and the unbinding
    // at the end clears the same one.
    gl.glActiveTexture(GL_TEXTURE0);
    std::vector<float> values;
    std::vector<uint16_t> halves;
    // Sends values to one slot as half floats, 2 bytes each: 2048 entries take 4096 bytes. A
    // buffer texture refers to its buffer instead of copying it, so buffer and texture of a slot
    // must live equally long.
    auto upload = [&](int slot) {
        halves.resize(values.size());
        fp32_to_fp16_AVX2(values.data(), halves.data(), values.size());
        gl.glBindBuffer(GL_TEXTURE_BUFFER, m_aLUTBuffers[slot]);
        gl.glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(halves.size() * 2), halves.data(), GL_STATIC_DRAW);
        gl.glBindTexture(GL_TEXTURE_BUFFER, m_aLUTTextures[slot]);
        gl.glTexBuffer(GL_TEXTURE_BUFFER, GL_R16F, m_aLUTBuffers[slot]);
    };
    // Spreads 2048 entries over 0 to 1 with both ends included: index 2047 gives 1.
    const float step = 1.0f / 2047.0f;
    for (int slot = 0; slot < 2; ++slot) {
        auto tf = getTransferFunction(slot == 0 ? 16 : 18, display.diffuseWhite, display.exposureBoost);
        // Without a transfer function the loop does not run and the table is uploaded as zeros, so
        // the texture still has storage.
        values.assign(2048, 0.0f);
        for (unsigned i = 0; i < 2048 && tf; ++i)
            values[i] = tf->EOTFChannel(static_cast<float>(i) * step);
        upload(slot);
    }
    // The format decides the size, the curve and the range of the frame buffer table. PQ and HLG
    // extend past diffuse white: with diffuseWhite at 200 the PQ scale is 10000 / 200 = 50. FP16
    // gets no table.
    unsigned entries = 0, transfer = 13;
    float scale = 1;
    switch (display.frameBufferFormat) {
    case DisplayInfo::sRGB8: entries = 512; break;
    case DisplayInfo::FP16: entries = 0; break;
    case DisplayInfo::sRGB10: entries = 2048; break;
    case DisplayInfo::PQ10: entries = 8192, transfer = 16, scale = 10000.0f / display.diffuseWhite; break;
    case DisplayInfo::HLG10: entries = 3072, transfer = 18, scale = 1000.0f / display.diffuseWhite; break;
    default: entries = m_nFBTableEntries; break;
    }
    if (entries > 1) {
        auto tf = getTransferFunction(transfer, display.diffuseWhite, 1.0f);
        values.assign(entries, 0.0f);
        for (unsigned i = 0; i < entries && tf; ++i) {
            // The table is indexed by the square root of the linear value, which spends more
            // entries on dark tones. With 512 entries, index 256 gives r = 0.501 and a linear
            // value of 0.251 times scale. A shader reading the table must take the square root
            // accordingly. The entries > 1 test above keeps the divisor from being 0.
            const float r = static_cast<float>(i) / static_cast<float>(entries - 1);
            values[i] = tf->inverseEOTFChannel(r * r * scale);
        }
        upload(2);
        m_nFBTableEntries = entries;
    }
    gl.glBindTexture(GL_TEXTURE_BUFFER, 0);
    gl.glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

void GLDevice::uninit()
{
    if (!m_bInitialised)
        return;
    m_bInitialised = false;
    GLFunctions& gl = *m_pGL;
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glBindVertexArray(0);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // Passes on only the non-zero names, since these objects are created on demand and some may
    // not exist. kept has room for 8, so count must not exceed that.
    auto deleteSome = [](unsigned* names, int count, auto del) {
        unsigned kept[8];
        int n = 0;
        for (int i = 0; i < count; ++i)
            if (names[i])
                kept[n++] = names[i];
        if (n)
            del(n, kept);
    };
    unsigned vaos[3] = {m_nFillVAO, m_nStrokeVAO, m_nWrapVAO};
    deleteSome(vaos, 3, [&](int n, unsigned* k) { gl.glDeleteVertexArrays(n, k); });
    unsigned buffers[4] = {m_nVertexBuffer, m_nIndexBuffer, m_nArgBlock, m_nMatrixBlock};
    deleteSome(buffers, 4, [&](int n, unsigned* k) { gl.glDeleteBuffers(n, k); });
    {
        // Held until the map is cleared, so that a thread waiting for the lock does not find a
        // deleted program in m_aPrograms. The programs go before the shaders, because GL only
        // flags a shader for deletion while it is attached to a program.
        std::lock_guard<std::mutex> g(m_programLock);
        for (const auto& [key, program] : m_aPrograms)
            gl.glDeleteProgram(program);
        m_aPrograms.clear();
        if (m_nStrokeProgram)
            gl.glDeleteProgram(m_nStrokeProgram);
        if (m_nWrapProgram)
            gl.glDeleteProgram(m_nWrapProgram);
        auto del = [&](unsigned s) {
            if (s)
                gl.glDeleteShader(s);
        };
        del(m_nFillVertexShader);
        del(m_nStrokeVertexShader);
        for (unsigned s : m_aRawVertexShaders)
            del(s);
        for (unsigned s : m_aFillGeometryShaders)
            del(s);
        del(m_nStrokeGeometryShader);
    }
    // Queries whose results were never collected are given up here.
    for (unsigned q : m_aPendingQueries)
        gl.glDeleteQueries(1, &q);
    m_aPendingQueries.clear();
    if (m_nSpareQuery)
        gl.glDeleteQueries(1, &m_nSpareQuery);
    for (unsigned& t : m_aLUTTextures)
        if (t)
            gl.glDeleteTextures(1, &t);
    for (unsigned& b : m_aLUTBuffers)
        if (b)
            gl.glDeleteBuffers(1, &b);
}

bool GLDevice::startTimer()
{
    if (m_nTimerBits < 1)
        return false;
    GLFunctions& gl = *m_pGL;
    // Reuses the query endTimer left behind, and generates one only if earlier results are still
    // outstanding.
    unsigned query = m_nSpareQuery;
    if (!query)
        gl.glGenQueries(1, &query);
    if (!query)
        return false;
    gl.glBeginQueryEXT(GL_TIME_ELAPSED_EXT, query);
    // Newest at the back, while endTimer reads from the front, so results come out in frame order.
    m_aPendingQueries.push_back(query);
    m_nSpareQuery = 0;
    return true;
}

// Ends the running query but reads the oldest one, so it need not wait for the GPU. With queries 5
// and 6 pending, 6 is ended and 5 is read. If 5 is not ready it stays queued for a later call; at
// most one result is taken per call.
bool GLDevice::endTimer(int64_t& microseconds)
{
    microseconds = 0;
    if (m_nTimerBits < 1 || m_aPendingQueries.empty())
        return false;
    GLFunctions& gl = *m_pGL;
    gl.glEndQueryEXT(GL_TIME_ELAPSED_EXT);
    const unsigned query = m_aPendingQueries.front();
    GLuint available = 0;
    gl.glGetQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE_EXT, &available);
    if (available != 1)
        return false;
    m_aPendingQueries.pop_front();
    if (m_nSpareQuery)
        gl.glDeleteQueries(1, &m_nSpareQuery);
    // The query just read becomes the spare; a spare already there is deleted first so that its
    // name is not lost.
    m_nSpareQuery = query;
    GLuint64 ns = 0;
    gl.glGetQueryObjectui64vEXT(query, GL_QUERY_RESULT_EXT, &ns);
    // A counter filled with ones counts as overflowed. With 30 bits the limit is 1073741823 ns,
    // about 1.07 s; 16700000 ns passes and gives 16700 microseconds. The test for 64 comes first
    // because shifting a 64-bit value by 64 is undefined.
    if (m_nTimerBits >= 64 || ns < (uint64_t(1) << m_nTimerBits) - 1) {
        microseconds = static_cast<int64_t>(ns / 1000);
        return true;
    }
    QOVLOG_DEBUG(gs_pGLPaintLogger, "GL timer precision overflow");
    return false;
}

bool GLDevice::gpuBeginFrame()
{
    // The result is ignored: a frame without a timer is still drawn.
    startTimer();
    GLFunctions& gl = *m_pGL;
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_FALSE);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDepthRangef(0.0f, 1.0f);
    gl.glDisable(GL_SAMPLE_SHADING);
    gl.glDisable(GL_BLEND);
    // Created in the first frame and then kept. The room is 16 bytes, one vec4, for each of the 32
    // slots, 512 bytes in all. Binding point 0 is attached only here.
    if (!m_nArgBlock) {
        gl.glGenBuffers(1, &m_nArgBlock);
        gl.glBindBuffer(GL_UNIFORM_BUFFER, m_nArgBlock);
        gl.glBufferData(GL_UNIFORM_BUFFER, kMaxUniforms * 16, nullptr, GL_STREAM_DRAW);
        gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_nArgBlock);
    }
    // 32 bytes for each texture unit, so 64 units take 2048 bytes. It sits on binding point 1,
    // next to the argument block on 0.
    if (!m_nMatrixBlock) {
        gl.glGenBuffers(1, &m_nMatrixBlock);
        gl.glBindBuffer(GL_UNIFORM_BUFFER, m_nMatrixBlock);
        gl.glBufferData(GL_UNIFORM_BUFFER, m_nTextureUnits * 32, nullptr, GL_STREAM_DRAW);
        gl.glBindBufferBase(GL_UNIFORM_BUFFER, 1, m_nMatrixBlock);
    }
    return true;
}

bool GLDevice::gpuEndFrame()
{
    // Read before the clean-up below, so that the result speaks for the frame's own calls.
    const bool result = logAndClearErrors("end frame");
    GLFunctions& gl = *m_pGL;
    gl.glBindVertexArray(0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Clears only the general binding; the indexed points 0 and 1 set in gpuBeginFrame keep their
    // buffers for the next frame.
    gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    bool skip = false;
    useProgram(PaintCtxScene::Program(), GeoPipe::None, skip);
    int64_t us = 0;
    // If no result is ready, the last known frame time stays.
    if (endTimer(us))
        m_nLastGPUFrameTime = us;
    return result;
}

// True means a warning should be held back. The stamp moves only when one is let through, so a
// steady stream still gets out about every 10 seconds: after one at 1 s, calls at 5 s and 11 s are
// held back and one at 11.5 s passes.
bool GLDevice::rateLimited(int64_t& stamp)
{
    const int64_t now = clock();
    if (stamp == 0 || now - stamp > 10'000'000'000LL) {
        stamp = now;
        return false;
    }
    return true;
}

// Uses only its arguments and the logger, no device state, so it does not depend on which thread
// the driver calls it from. The length is ignored and message is read up to its terminating null.
void glDebugCallback(unsigned source, unsigned type, unsigned, unsigned severity, int, const char* message,
                     const void*)
{
    const char* s = "Unkown source";
    switch (source) {
    case GL_DEBUG_SOURCE_API: s = "API"; break;
    case GL_DEBUG_SOURCE_WINDOW_SYSTEM: s = "Window System"; break;
    case GL_DEBUG_SOURCE_SHADER_COMPILER: s = "Shader Compiler"; break;
    case GL_DEBUG_SOURCE_THIRD_PARTY: s = "3rd Party"; break;
    case GL_DEBUG_SOURCE_APPLICATION: s = "Application"; break;
    case GL_DEBUG_SOURCE_OTHER: s = "Other Source"; break;
    }
    const char* t = "Unkown type";
    switch (type) {
    case GL_DEBUG_TYPE_ERROR: t = "Error"; break;
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: t = "Deprecated Behaviour"; break;
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: t = "Undefined Behaviour"; break;
    case GL_DEBUG_TYPE_PORTABILITY: t = "Portability Issue"; break;
    case GL_DEBUG_TYPE_PERFORMANCE: t = "Performance Issue"; break;
    case GL_DEBUG_TYPE_OTHER: t = "Other"; break;
    case GL_DEBUG_TYPE_MARKER: t = "Marker"; break;
    case GL_DEBUG_TYPE_PUSH_GROUP: t = "Push Group"; break;
    case GL_DEBUG_TYPE_POP_GROUP: t = "Pop Group"; break;
    }
    // Severities not matched below, such as notifications, stay at Debug.
    qovlog::Level level = qovlog::Level::Debug;
    if (severity == GL_DEBUG_SEVERITY_HIGH)
        level = qovlog::Level::Error;
    else if (severity == GL_DEBUG_SEVERITY_MEDIUM)
        level = qovlog::Level::Warn;
    else if (severity == GL_DEBUG_SEVERITY_LOW)
        level = qovlog::Level::Info;
    // Tested first so that the text is not built for a level that is switched off.
    if (qovlog::isEnabled(gs_pGLPaintLogger, level))
        qovlog::safeForcedLog(gs_pGLPaintLogger, level,
                              std::string("From ") + s + ": " + t + ": " + (message ? message : ""), __FILE__,
                              __func__, __LINE__);
}

} // namespace svg
