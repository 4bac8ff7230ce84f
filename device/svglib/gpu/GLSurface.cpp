/*
 * Holds raster pixels on the CPU side and turns them into GL textures when a GL surface is asked
 * for. Heap rasters keep their pixels in memory and upload them again once a write has marked them
 * dirty; streaming rasters let the writer fill a mapped pixel buffer, from which GL then loads the
 * texture. getSurface does the upload and so has to run on the GL thread, while a raster may be
 * resized, mapped or destroyed elsewhere. Each raster's m_lock guards its dirty flag and GPU
 * objects. GL objects released on another thread wait in the device's garbage list until
 * collectGarbage deletes them.
 */
#include "device/svglib/gpu/GLSurface.h"

#include "device/svglib/gpu/GLDevice.h"
#include "device/svglib/gpu/internal/GLFormats.h"
#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/gpu/internal/GLLog.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace svg {

// ---- GL surfaces ----------------------------------------------------------------------------

GLSurface::GLSurface(GLDevice* device, unsigned texture0, SurfaceType type, int width, int height, int textureW,
                     int textureH, bool bottomUp, unsigned texture1, uint8_t planeLayout, unsigned texture2,
                     int32_t primaries, int32_t transfer, int32_t matrix, uint8_t rangeAndDepth, float luminance)
    : Surface3D(BackendGL, type, width, height, textureW, textureH, false, planeLayout, primaries, transfer, matrix,
                rangeAndDepth, luminance),
      m_pDevice(device), m_aTextures{texture0, texture1, texture2}, m_bBottomUp(bottomUp)
{
}

// Owns its textures and deletes them with one call. The count stops at the first zero name, so {7,
// 9, 0} deletes two; planes therefore have to be filled from the front. The GL context must be
// current here, which is why rasters pass their surfaces through GLDevice::recycle.
GLSurface::~GLSurface()
{
    int n = 0;
    while (n < 3 && m_aTextures[n])
        ++n;
    if (n && m_pDevice && m_pDevice->gl().glDeleteTextures)
        m_pDevice->gl().glDeleteTextures(n, m_aTextures);
}

int glRasterBytesPerPixel(RenderingMode mode, SurfaceType type, unsigned flags)
{
    return glTextureFormat(mode, type, flags).bytesPerPixel;
}

namespace {

// The new surface takes over the texture name and deletes it in its destructor. The texture is
// exactly as large as the raster, with no padding, and its rows are not bottom-up.
std::shared_ptr<GLSurface> makeRasterTexture(GLDevice* device, const GLTextureFormat& f, SurfaceType type, int width,
                                             int height, unsigned texture)
{
    return std::make_shared<GLSurface>(device, texture, type, width, height, width, height, false, 0, 1, 0,
                                       f.primaries, f.transfer, 0, f.rangeAndDepth, 0.0f);
}

} // namespace

// ---- heap rasters ---------------------------------------------------------------------------

GLRasterSurface::GLRasterSurface(GLDevice* device, SurfaceType type, int width, int height, unsigned flags)
    : SoftRasterSurface(device->getRenderingMode(), type, width, height, flags), m_pDevice(device)
{
}

// Queuing the surface may allocate and therefore throw, and an exception must not leave a
// destructor.
GLRasterSurface::~GLRasterSurface()
{
    try {
        m_pDevice->recycle(std::move(m_pSurface), 0);
    } catch (...) {
    }
}

// The flag is set when the memory is handed out, not when writing ends. getSurface clears it, so
// pixels written later through an old pointer are not uploaded until the raster is mapped for
// writing again.
bool GLRasterSurface::map(Access access, unsigned char*& pixels, int& stride)
{
    if (access != AccessRead) {
        std::lock_guard<std::mutex> g(m_lock);
        m_bDirty = true;
    }
    return SoftRasterSurface::map(access, pixels, stride);
}

void GLRasterSurface::resize(int width, int height)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_bDirty = true;
    SoftRasterSurface::resize(width, height);
}

// Makes a new texture and replaces m_pSurface, so anyone still holding the earlier surface keeps
// the old texture and its contents. getSurface calls this with m_lock held. If the raster has no
// pixels, glTexImage2D receives null and only allocates storage.
void GLRasterSurface::createGPU()
{
    const GLFunctions& gl = m_pDevice->gl();
    const GLTextureFormat f = glTextureFormat(m_eRenderingMode, m_eType, m_nFlags);
    unsigned char* pixels = nullptr;
    int stride = 0;
    SoftRasterSurface::map(AccessRead, pixels, stride);
    GLuint texture = 0;
    {
        GLTextureUnitGuard unit(gl);
        gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        GLint rowLength = 0;
        gl.glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        // GL counts row length in pixels, so a stride of 512 bytes at 4 bytes per pixel becomes
        // 128; 0 means rows as wide as the image. The previous value is put back below, because
        // this is context-wide state that other uploads would inherit.
        const GLint wanted = pixels ? stride / f.bytesPerPixel : 0;
        if (wanted != rowLength)
            gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, wanted);
        // The pixels argument counts as a memory address only while no buffer is bound to
        // GL_PIXEL_UNPACK_BUFFER; otherwise GL takes it as an offset. This is why the streaming
        // code has to restore that binding.
        gl.glTexImage2D(GL_TEXTURE_2D, 0, f.internalFormat, m_nWidth, m_nHeight, 0, f.format, f.type, pixels);
        glApplySwizzle(gl, f.swizzle);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        if (wanted != rowLength)
            gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    }
    m_pDevice->logAndClearErrors("upload raster to texture");
    m_pSurface = makeRasterTexture(m_pDevice, f, m_eType, m_nWidth, m_nHeight, texture);
    m_bDirty = false;
}

// Overwrites the existing texture in place, so surfaces already handed out show the new pixels
// too. It needs an m_pSurface of the current size, which getSurface checks first; a larger raster
// would make glTexSubImage2D fail.
void GLRasterSurface::updateGPU()
{
    const GLFunctions& gl = m_pDevice->gl();
    const GLTextureFormat f = glTextureFormat(m_eRenderingMode, m_eType, m_nFlags);
    unsigned char* pixels = nullptr;
    int stride = 0;
    SoftRasterSurface::map(AccessRead, pixels, stride);
    {
        GLTextureUnitGuard unit(gl);
        gl.glBindTexture(GL_TEXTURE_2D, m_pSurface->texture(0));
        GLint rowLength = 0;
        gl.glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        const GLint wanted = pixels ? stride / f.bytesPerPixel : 0;
        if (wanted != rowLength)
            gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, wanted);
        if (pixels)
            gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_nWidth, m_nHeight, f.format, f.type, pixels);
        if (wanted != rowLength)
            gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    }
    m_pDevice->logAndClearErrors("upload raster to texture");
    m_bDirty = false;
}

// A missing texture or a changed size needs new storage; a mere write needs only a refresh. The
// size test comes first because createGPU also uploads the pixels and clears the dirty flag.
Surface::Ptr GLRasterSurface::getSurface(Backend backend)
{
    if (backend != BackendGL && backend != BackendScene)
        return SoftRasterSurface::getSurface(backend);
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_pSurface || m_pSurface->width != m_nWidth || m_pSurface->height != m_nHeight)
        createGPU();
    else if (m_bDirty)
        updateGPU();
    return m_pSurface;
}

// ---- streaming rasters ----------------------------------------------------------------------

namespace {

GLenum usageOf(GLRasterSurfacePBO::UploadMode mode)
{
    switch (mode) {
    case GLRasterSurfacePBO::UploadMode::Stream: return GL_STREAM_DRAW;
    case GLRasterSurfacePBO::UploadMode::Static: return GL_STATIC_DRAW;
    default: return GL_DYNAMIC_DRAW;
    }
}

// stride × height in 64 bits; 0 when it does not fit the GL size type or the address space.
size_t bufferBytes(int stride, int height)
{
    if (stride <= 0 || height <= 0)
        return 0;
    // Both factors are widened before multiplying: 65536 × 32768 is 2147483648, one more than
    // INT32_MAX, and gives 0, whereas the product in int would overflow.
    const uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
    return bytes > static_cast<uint64_t>(INT32_MAX) ? 0 : static_cast<size_t>(bytes);
}

} // namespace

GLRasterSurfacePBO::GLRasterSurfacePBO(GLDevice* device, SurfaceType type, int width, int height, unsigned flags,
                                       UploadMode mode)
    : RasterSurface(device->getRenderingMode(), type, width, height, flags), m_pDevice(device), m_eMode(mode)
{
    resize(width, height);
}

// The texture and the pixel buffer may have to wait for the GL thread, but the staging block is
// plain heap memory and can be freed on any thread.
GLRasterSurfacePBO::~GLRasterSurfacePBO()
{
    try {
        m_pDevice->recycle(std::move(m_pSurface), m_nPBO);
    } catch (...) {
    }
    free(m_pStaging);
}

// On the GL thread the pixel buffer is created at once. On other threads no GL call is possible,
// so writers get a heap staging block and the next upload moves it into a buffer. Earlier contents
// are not carried over, and pointers obtained from map before the call are no longer valid.
void GLRasterSurfacePBO::resize(int width, int height)
{
    std::lock_guard<std::mutex> g(m_lock);
    free(m_pStaging);
    m_pStaging = nullptr;
    m_nWidth = std::max(width, 0);
    m_nHeight = std::max(height, 0);
    m_pMapped = nullptr;
    const int bpp = glRasterBytesPerPixel(m_eRenderingMode, m_eType, m_nFlags);
    // Rows are padded to a multiple of 16 pixels: a width of 100 at 4 bytes per pixel gives 112 *
    // 4 = 448 bytes. The sum is done in 64 bits; a stride beyond int becomes 0, for which
    // bufferBytes returns 0 and no memory is set up.
    const int64_t stride = ((static_cast<int64_t>(m_nWidth) + 15) / 16) * 16 * bpp;
    m_nStride = stride > INT32_MAX ? 0 : static_cast<int>(stride);
    if (m_pDevice->isGLThread()) {
        m_pSurface.reset();
        createPBO();
        return;
    }
    const size_t bytes = bufferBytes(m_nStride, m_nHeight);
    if (bytes) {
        // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 128.
        // If it fails, m_pMapped is null and map reports false.
        m_pStaging = static_cast<unsigned char*>(aligned_alloc(32, (bytes + 31) / 32 * 32));
        m_pMapped = m_pStaging;
    }
    m_bDirty = true;
}

// Replaces the pixel buffer with one of the current size. Staged pixels are copied in by
// glBufferData, after which the staging block is freed and the buffer stays unmapped, ready for
// upload to read. Without staging the new buffer is mapped straight away so that map has memory to
// hand out. The caller holds m_lock, and the previous unpack binding is restored on every path.
void GLRasterSurfacePBO::createPBO()
{
    const GLFunctions& gl = m_pDevice->gl();
    GLint saved = 0;
    gl.glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &saved);
    if (m_nPBO) {
        // Deleting a buffer unmaps it; an explicit unmap of one whose mapping failed would
        // leave an error for the next frame's drain.
        gl.glDeleteBuffers(1, &m_nPBO);
        m_nPBO = 0;
        m_pMapped = nullptr;
    }
    const size_t bytes = bufferBytes(m_nStride, m_nHeight);
    if (!bytes) {
        gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(saved));
        return;
    }
    gl.glGenBuffers(1, &m_nPBO);
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, m_nPBO);
    gl.glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(bytes), m_pStaging, usageOf(m_eMode));
    if (m_pDevice->logAndClearErrors("create texture pbo")) {
        if (m_pStaging) {
            free(m_pStaging);
            m_pStaging = nullptr;
            m_pMapped = nullptr;
        } else {
            GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
            if (!(m_nFlags & 2))
                access |= GL_MAP_READ_BIT;
            m_pMapped = static_cast<unsigned char*>(
                gl.glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), access));
        }
    } else {
        gl.glDeleteBuffers(1, &m_nPBO);
        m_nPBO = 0;
    }
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(saved));
}

// A read request on mapped memory returns true with null pixels and a stride of 0, so callers have
// to check the pointer as well as the result. False means there is no memory to write to.
bool GLRasterSurfacePBO::map(Access access, unsigned char*& pixels, int& stride)
{
    pixels = nullptr;
    stride = 0;
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_pMapped)
        return false;
    if (access == AccessRead)
        return true; // the mapped memory is write-only
    m_bDirty = true;
    pixels = m_pMapped;
    stride = m_nStride;
    return true;
}

// Creates only the texture name and its sampling state; the storage comes with glTexImage2D in
// upload.
void GLRasterSurfacePBO::createGPU()
{
    const GLFunctions& gl = m_pDevice->gl();
    const GLTextureFormat f = glTextureFormat(m_eRenderingMode, m_eType, m_nFlags);
    GLuint texture = 0;
    {
        GLTextureUnitGuard unit(gl);
        gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        glApplySwizzle(gl, f.swizzle);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    if (texture)
        m_pSurface = makeRasterTexture(m_pDevice, f, m_eType, m_nWidth, m_nHeight, texture);
}

// Moves written pixels into the texture and maps the buffer again for the next frame. Both
// getSurface and update call it with m_lock held. Pointers obtained from map earlier are dead
// after an upload, so writers have to map again each time.
bool GLRasterSurfacePBO::upload()
{
    const GLFunctions& gl = m_pDevice->gl();
    // Read before createPBO runs, because that call clears m_pStaging. It is needed again below: a
    // buffer filled from staging was never mapped and must not be unmapped.
    const bool staged = m_pStaging != nullptr;
    if (staged) {
        m_pSurface.reset();
        createPBO();
    }
    if (!m_nPBO)
        return false;
    if (!m_pSurface)
        createGPU();
    if (!m_pSurface)
        return false;
    if (!m_bDirty)
        return true;
    m_bDirty = false;
    const GLTextureFormat f = glTextureFormat(m_eRenderingMode, m_eType, m_nFlags);
    const size_t bytes = bufferBytes(m_nStride, m_nHeight);
    GLint savedBuffer = 0;
    {
        GLTextureUnitGuard unit(gl);
        gl.glBindTexture(GL_TEXTURE_2D, m_pSurface->texture(0));
        GLint rowLength = 0;
        gl.glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        // The padded width in pixels, not the image width: for the 100-pixel row of 448 bytes it
        // is 112. Without it each row would start 12 pixels too early in the buffer and the
        // picture would be sheared.
        const GLint wanted = m_nStride / f.bytesPerPixel;
        if (wanted != rowLength)
            gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, wanted);
        gl.glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &savedBuffer);
        gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, m_nPBO);
        // GL does not read from a buffer while it is mapped this way, so the mapping has to end
        // before the texture is loaded.
        if (!staged && m_pMapped)
            gl.glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        m_pMapped = nullptr;
        // With a pixel buffer bound, the null pointer means offset 0 in that buffer, so GL loads
        // the pixels from there.
        gl.glTexImage2D(GL_TEXTURE_2D, 0, f.internalFormat, m_pSurface->textureWidth, m_pSurface->textureHeight, 0,
                        f.format, f.type, nullptr);
        glApplySwizzle(gl, f.swizzle);
        if (wanted != rowLength)
            gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    }
    m_pDevice->logAndClearErrors("upload raster to texture");
    // Invalidating lets the driver supply fresh memory instead of waiting for the GPU to finish
    // with the old contents. Those contents are then undefined, so a writer has to fill the whole
    // frame. GL forbids combining it with read access, which is why the readable case replaces the
    // flags instead of adding to them.
    GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
    if (!(m_nFlags & 2))
        access = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
    m_pMapped = static_cast<unsigned char*>(
        gl.glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), access));
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(savedBuffer));
    if (!m_pMapped) {
        m_pDevice->logAndClearErrors("map texture pbo");
        return false;
    }
    return true;
}

// There is no fallback to software here: other backends get an empty pointer. The result is also
// null when no buffer or texture could be created, so callers have to test it.
Surface::Ptr GLRasterSurfacePBO::getSurface(Backend backend)
{
    if (backend != BackendGL && backend != BackendScene) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "incompatible surface get");
        return {};
    }
    std::lock_guard<std::mutex> g(m_lock);
    upload();
    return m_pSurface;
}

// Copies the source's texture into this one on the GPU through two temporary framebuffers, without
// touching CPU memory. Needs the GL thread.
void GLRasterSurfacePBO::update(RasterSurface* source)
{
    // Passing the raster itself must be refused before locking, since taking the same std::mutex
    // twice on one thread is undefined.
    auto* other = dynamic_cast<GLRasterSurfacePBO*>(source);
    if (!other || other == this || other->m_pDevice != m_pDevice)
        return; // only streaming rasters of this device are copied on the GPU
    std::lock_guard<std::mutex> g(m_lock);
    std::lock_guard<std::mutex> g2(other->m_lock);
    // The copy runs from texture to texture, so pixels still waiting in either buffer have to be
    // uploaded first.
    upload();
    other->upload();
    if (!m_pSurface || !other->m_pSurface)
        return;
    const GLFunctions& gl = m_pDevice->gl();
    GLint read = 0, draw = 0;
    gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    GLuint fbo[2] = {0, 0};
    gl.glGenFramebuffers(2, fbo);
    m_pDevice->logAndClearErrors("glGenFramebuffers");
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo[0]);
    m_pDevice->logAndClearErrors("glBindFramebuffer");
    gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, other->m_pSurface->texture(0), 0);
    m_pDevice->logAndClearErrors("glFramebufferTexture2D");
    const GLenum readStatus = gl.glCheckFramebufferStatus(GL_READ_FRAMEBUFFER);
    m_pDevice->logAndClearErrors("glCheckFramebufferStatus");
    if (readStatus == GL_FRAMEBUFFER_COMPLETE) {
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo[1]);
        gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_pSurface->texture(0), 0);
        if (gl.glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
            // Sizes may differ: copying 100 × 50 into 200 × 100 doubles each pixel, because the
            // nearest filter does not blend.
            gl.glBlitFramebuffer(0, 0, other->m_pSurface->width, other->m_pSurface->height, 0, 0, m_pSurface->width,
                                 m_pSurface->height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            m_pDevice->logAndClearErrors("copy texture to texture");
        }
    }
    // Read and draw bindings can differ, so each is restored separately. Deleting the framebuffers
    // afterwards leaves the attached textures alone; they still belong to their surfaces.
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    gl.glDeleteFramebuffers(2, fbo);
}

// ---- device side ----------------------------------------------------------------------------

RasterSurface* GLDevice::createRasterSurface(SurfaceType type, int width, int height, unsigned flags)
{
    if (flags & 2)
        return new GLRasterSurfacePBO(this, type, width, height, flags, GLRasterSurfacePBO::UploadMode::Dynamic);
    return new GLRasterSurface(this, type, width, height, flags);
}

// On the GL thread the objects are released at once; on any other they are queued. Only this
// reference to the surface is dropped, so a texture that someone else still holds lives on.
void GLDevice::recycle(std::shared_ptr<GLSurface>&& surface, unsigned pbo)
{
    if (!surface && !pbo)
        return;
    std::unique_lock<std::mutex> g(m_garbageLock);
    if (m_idGLThread == std::this_thread::get_id()) {
        // Unlocked first so that the surface's destructor and the buffer deletion run without the
        // garbage lock.
        g.unlock();
        surface.reset();
        if (pbo)
            deletePBO(pbo);
        return;
    }
    m_aGarbage.push_back({std::move(surface), pbo});
}

// Must run on the GL thread, since dropping the surfaces and buffers issues GL deletes. The lock
// is held throughout, so it calls deletePBO directly; going through recycle would lock the same
// mutex again.
void GLDevice::collectGarbage()
{
    std::lock_guard<std::mutex> g(m_garbageLock);
    for (auto& can : m_aGarbage)
        if (can.pbo) {
            can.surface.reset();
            deletePBO(can.pbo);
        }
    for (auto& can : m_aGarbage)
        can.surface.reset();
    m_aGarbage.clear();
}

size_t GLDevice::pendingGarbage()
{
    std::lock_guard<std::mutex> g(m_garbageLock);
    return m_aGarbage.size();
}

void GLDevice::deletePBO(unsigned pbo)
{
    const GLFunctions& gl = *m_pGL;
    if (!gl.glBindBuffer)
        return;
    // Deleting a mapped buffer unmaps it first; unmapping one that is not mapped (a failed
    // mapping, a buffer never mapped) would raise an error the next frame reports as its own.
    gl.glDeleteBuffers(1, &pbo);
}

} // namespace svg
