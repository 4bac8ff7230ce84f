// EGL images of the EGL device: DRM buffers and DMA-BUF planes, the image surface, and the
// HTML engine's frames bound to textures.
#include "device/svglib/gpu/EGLDevice.h"
#include "device/svglib/gpu/EGLImageSurface.h"

#include "device/svglib/gpu/internal/EGLModule.h"
#include "device/svglib/gpu/internal/GLFormats.h"
#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/gpu/internal/GLLog.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2ext.h>

namespace svg {

namespace {

// Looks up nothing itself: the entry point arrives untyped and is cast here. A null entry or a
// refused import both end in the logged error and a null result, so callers need only one check.
// The attribute list must end with EGL_NONE, because EGL reads it up to that mark.
void* callCreate(void* entry, void* display, EGLenum target, EGLClientBuffer buffer, const EGLint* attributes)
{
    auto create = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(entry);
    void* image = create ? create(display, EGL_NO_CONTEXT, target, buffer, attributes) : nullptr;
    if (!image)
        QOVLOG_ERROR(gs_pGLPaintLogger, "The EGL image cannot be created: 0x%08x",
                     unsigned(gpu::eglModule().eglGetError()));
    return image;
}

} // namespace

// The stride attribute counts pixels while pitch counts bytes, hence the division by the 4 bytes
// of an ARGB32 pixel: a pitch of 7680 becomes a stride of 1920.
void* EGLDevice::createImage(void* buffer, int width, int height, int pitch)
{
    const EGLint attributes[] = {EGL_WIDTH,
                                 width,
                                 EGL_HEIGHT,
                                 height,
                                 EGL_DRM_BUFFER_STRIDE_MESA,
                                 pitch / 4,
                                 EGL_DRM_BUFFER_FORMAT_MESA,
                                 EGL_DRM_BUFFER_FORMAT_ARGB32_MESA,
                                 EGL_NONE};
    return callCreate(m_pfnCreateImage, m_pDisplay, EGL_DRM_BUFFER_MESA, buffer, attributes);
}

// Imports a single plane, so only plane 0 is described. Pitch and offset stay in bytes here,
// unlike the stride of the overload above. EGL does not take ownership of the descriptor, so
// closing it remains the caller's job.
void* EGLDevice::createImage(int fd, uint32_t fourcc, int width, int height, int pitch, int offset)
{
    const EGLint attributes[] = {EGL_DMA_BUF_PLANE0_FD_EXT,
                                 fd,
                                 EGL_LINUX_DRM_FOURCC_EXT,
                                 EGLint(fourcc),
                                 EGL_WIDTH,
                                 width,
                                 EGL_HEIGHT,
                                 height,
                                 EGL_DMA_BUF_PLANE0_PITCH_EXT,
                                 pitch,
                                 EGL_DMA_BUF_PLANE0_OFFSET_EXT,
                                 offset,
                                 EGL_NONE};
    return callCreate(m_pfnCreateImage, m_pDisplay, EGL_LINUX_DMA_BUF_EXT, nullptr, attributes);
}

// The handle's value is itself the descriptor, not a pointer to one: a handle of 0x25 is
// descriptor 37.
void* EGLDevice::createImage(void* handle, unsigned format, int width, int height, int stride)
{
    // The HTML engine's frames: a DMA-BUF descriptor carried in the handle, offset 0.
    return createImage(int(reinterpret_cast<intptr_t>(handle)), format, width, height, stride, 0);
}

void EGLDevice::destroyImage(void* image)
{
    // Null is accepted, so the result of a failed createImage can be passed on without a check.
    if (!image)
        return;
    auto destroy = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(m_pfnDestroyImage);
    if (!destroy || destroy(m_pDisplay, image) != EGL_TRUE)
        QOVLOG_ERROR(gs_pGLPaintLogger, "The EGL image cannot be destroyed: 0x%08x",
                     unsigned(gpu::eglModule().eglGetError()));
}

// Acts on whichever texture is bound to the target, so the caller binds first. Without the
// extension entry it does nothing.
void EGLDevice::imageTargetTexture2D(unsigned target, void* image)
{
    if (auto bind = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(m_pfnImageTargetTexture2D))
        bind(target, image);
}

Surface::Ptr EGLDevice::wrapImage(void* image, int width, int height, int imageWidth, int imageHeight, bool flag)
{
    const GLFunctions& g = gl();
    GLint unit = 0, previous = 0;
    // The unit has to be saved before switching to unit 0, and the binding read after it, since GL
    // reports GL_TEXTURE_BINDING_2D for the active unit only. The restore below runs in reverse
    // for the same reason.
    g.glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    g.glActiveTexture(GL_TEXTURE0);
    g.glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint texture = 0;
    g.glGenTextures(1, &texture);
    g.glBindTexture(GL_TEXTURE_2D, texture);
    imageTargetTexture2D(GL_TEXTURE_2D, image);
    // The default minifying filter expects mipmaps, which an image-backed texture has none of
    // here; it would be incomplete and could not be sampled.
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g.glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    g.glActiveTexture(GLenum(unit));
    // Errors are checked after the caller's GL state is back, so the failure path only has to
    // delete the texture. The image is not destroyed on either path and is not handed to the
    // surface; it stays with the caller.
    if (!logAndClearErrors("wrapImage")) {
        g.glDeleteTextures(1, &texture);
        return nullptr;
    }
    return std::make_shared<GLSurface>(this, texture, SurfaceRGB, width, height, imageWidth, imageHeight, flag, 0, 1, 0,
                                       1, 13, 0, 0x48, 0.0f);
}

void EGLDevice::recycle(const Surface::Ptr& surface)
{
    // A surface of another type, or a null one, fails the cast and is ignored.
    if (auto gl = std::dynamic_pointer_cast<GLSurface>(surface))
        GLDevice::recycle(std::move(gl), 0);
}

// Plane textures beyond the first are used only when both the plane count and the list allow it:
// planes 2 with three textures takes textures[0] and textures[1] and passes 0 for the third. An
// empty list gives texture 0.
EGLImageSurface::EGLImageSurface(EGLDevice* device, const std::vector<void*>& images,
                                 const std::vector<unsigned>& textures, uint8_t planes, int32_t primaries,
                                 int32_t transfer, int32_t matrix, uint8_t rangeAndDepth, float luminance, int width,
                                 int height, int textureW, int textureH, bool bottomUp)
    : GLSurface(device, textures.empty() ? 0 : textures[0], SurfaceType(1), width, height, textureW, textureH, bottomUp,
                (planes == 2 || planes == 3) && textures.size() > 1 ? textures[1] : 0, planes,
                planes == 3 && textures.size() > 2 ? textures[2] : 0, primaries, transfer, matrix, rangeAndDepth,
                luminance),
      m_pEGLDevice(device), m_aImages(images)
{
}

EGLImageSurface::~EGLImageSurface()
{
    // This surface owns its images, and destroying them goes through the raw device pointer, so
    // the device must outlive every such surface.
    for (void* image : m_aImages)
        m_pEGLDevice->destroyImage(image);
}

} // namespace svg
