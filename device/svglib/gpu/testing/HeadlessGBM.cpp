/*
 * Puts a table in place of the GPU code's window system that needs no screen: buffer objects are
 * mapped memfds, windows are pbuffers on Mesa's surfaceless EGL platform, and DMA-BUF imports
 * become texture uploads. Frames are rendered by real EGL and GL into the pbuffer; lockFrontBuffer
 * reads them back, converts them to the surface's format and writes them into a free buffer
 * object, which stays taken until releaseBuffer. With a FakeCard given, the same memfd is imported
 * there, so the card's handle names those pixels. The entry points are plain functions that reach
 * the living HeadlessGBM through g_state, read its failure switches and leave counts and requests
 * in it. The instance therefore has to outlive the calls made through its table.
 */
#include "device/svglib/gpu/testing/HeadlessGBM.h"

#include "device/svglib/gpu/internal/WindowSystem.h"
#include "modeset/testing/FakeCard.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h>
#include <drm_fourcc.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

// Defined at global scope, as the gbm types are declared, so that the table's pointers lead here.
// The descriptor is borrowed: deviceFd hands it back and destroyDevice leaves it open.
struct gbm_device {
    int fd;
};

// One scan-out buffer, an element of its surface's vector and never allocated alone. Between
// lockFrontBuffer and releaseBuffer `locked` keeps it from being handed out again.
struct gbm_bo {
    gbm_surface* surface = nullptr;
    int memfd = -1;
    void* map = nullptr; // the memfd mapped while the object lives, so that a flip takes no page faults
    uint32_t width = 0, height = 0, pitch = 0, format = 0, handle = 0;
    uint64_t modifier = 0;
    bool locked = false;
    void* userData = nullptr;
    void (*destroy)(gbm_bo*, void*) = nullptr;
};

// Owns its buffer objects. The vector is sized once in makeSurface and not resized after, because
// callers hold pointers to its elements until destroySurface.
struct gbm_surface {
    gbm_device* device = nullptr;
    uint32_t width = 0, height = 0, format = 0;
    uint64_t modifier = 0;
    EGLSurface pbuffer = EGL_NO_SURFACE;
    EGLDisplay display = EGL_NO_DISPLAY;
    std::vector<gbm_bo> bos;
    std::vector<uint8_t> readback; // the pbuffer's pixels of the last lock, kept for the next
    int bgra = -1;                  // the pbuffer is read as BGRA (EXT_read_format_bgra); -1: not asked yet
};

namespace svg {

// Shared by the table's functions, which get no instance passed in. The mutex covers making and
// destroying devices and surfaces, and locking and releasing buffers; it is not recursive.
struct HeadlessGBM::State {
    HeadlessGBM* owner = nullptr;
    modeset::testing::FakeCard* card = nullptr;
    std::mutex lock;
    EGLint injectedError = EGL_SUCCESS; // of an injected failure, until read
};

namespace {

HeadlessGBM::State g_state;

// Valid just while an instance lives: without one the owner is null and the reference has nothing
// behind it.
HeadlessGBM& gbm()
{
    return *g_state.owner;
}

// Must agree with the pixel writers in lockFrontBuffer, which step 8 bytes for the half-float
// format and 4 for any other; makeSurface sizes rows by it.
uint32_t bytesPerPixel(uint32_t format)
{
    return format == DRM_FORMAT_XBGR16161616F ? 8 : 4;
}

gbm_device* createDevice(int fd)
{
    std::lock_guard<std::mutex> lock(g_state.lock);
    if (gbm().failDevice)
        return nullptr;
    ++gbm().devices;
    return new gbm_device{fd};
}

void destroyDevice(gbm_device* device)
{
    std::lock_guard<std::mutex> lock(g_state.lock);
    ++gbm().devicesDestroyed;
    delete device;
}

// Called with the state's mutex held, which also guards the static handle counter. A zero width or
// height answers null, like the requested failure, before anything is allocated.
gbm_surface* makeSurface(gbm_device* device, uint32_t width, uint32_t height, uint32_t format, uint64_t modifier)
{
    if (gbm().failSurface || width == 0 || height == 0)
        return nullptr;
    auto* s = new gbm_surface;
    s->device = device;
    s->width = width;
    s->height = height;
    s->format = format;
    s->modifier = modifier;
    // Rows are rounded up to a multiple of 64 bytes: 100 pixels of 4 bytes are 400, plus 63 is
    // 463, masked to 448. Readers have to step by the pitch, not by the width.
    const uint32_t pitch = (width * bytesPerPixel(format) + 63) & ~63u;
    // At least one buffer object, even when zero are asked for.
    s->bos.resize(std::max(1u, gbm().bufferObjects));
    for (gbm_bo& bo : s->bos) {
        bo.surface = s;
        bo.memfd = memfd_create("headless-bo", MFD_CLOEXEC);
        if (bo.memfd < 0 || ftruncate(bo.memfd, off_t(uint64_t(pitch) * height)) != 0)
            throw std::runtime_error("memfd for a buffer object failed");
        bo.map = mmap(nullptr, size_t(pitch) * height, PROT_READ | PROT_WRITE, MAP_SHARED, bo.memfd, 0);
        if (bo.map == MAP_FAILED)
            throw std::runtime_error("mapping a buffer object failed");
        bo.width = width;
        bo.height = height;
        bo.pitch = pitch;
        bo.format = format;
        bo.modifier = modifier;
        static uint32_t s_nextHandle = 0x7000;
        // With a card the handle is the card's own, so a flip naming it finds this memfd. Without
        // one a counter across surfaces gives distinct non-zero handles, the first being 0x7001.
        bo.handle = g_state.card ? g_state.card->importBuffer(bo.memfd, width, height, pitch) : ++s_nextHandle;
    }
    // Counted and recorded after the buffers exist, so a failed creation leaves the last
    // successful surface's size and format in place.
    ++gbm().surfaces;
    gbm().surfaceWidth = width;
    gbm().surfaceHeight = height;
    gbm().surfaceFormat = format;
    return s;
}

gbm_surface* createSurface(gbm_device* device, uint32_t width, uint32_t height, uint32_t format, uint32_t flags)
{
    std::lock_guard<std::mutex> lock(g_state.lock);
    // The request is recorded before the surface is made, so it can be checked after a failed
    // creation too. The modifier list is emptied so that none remains from an earlier call.
    gbm().surfaceWithModifiers = false;
    gbm().surfaceModifiers.clear();
    gbm().surfaceUsage = flags;
    return makeSurface(device, width, height, format, DRM_FORMAT_MOD_LINEAR);
}

gbm_surface* createSurfaceWithModifiers2(gbm_device* device, uint32_t width, uint32_t height, uint32_t format,
                                         const uint64_t* modifiers, unsigned count, uint32_t flags)
{
    std::lock_guard<std::mutex> lock(g_state.lock);
    gbm().surfaceWithModifiers = true;
    // `modifiers` must hold `count` entries. The first becomes the one the buffer objects report;
    // with a count of 0 they report linear.
    gbm().surfaceModifiers.assign(modifiers, modifiers + count);
    gbm().surfaceUsage = flags;
    // The memory stays linear: the stand-in card reads it as such whatever the modifier says.
    return makeSurface(device, width, height, format, count ? modifiers[0] : DRM_FORMAT_MOD_LINEAR);
}

// Frees the buffer objects whether locked or not, so pointers from lockFrontBuffer end here. A
// buffer still locked is not counted as released.
void destroySurface(gbm_surface* s)
{
    std::lock_guard<std::mutex> lock(g_state.lock);
    for (gbm_bo& bo : s->bos) {
        if (bo.destroy) {
            // Runs while pitch, handle and mapping are still intact, as the callback may ask for
            // them. The mutex is held, so the callback must not call an entry point that takes it,
            // such as releaseBuffer.
            bo.destroy(&bo, bo.userData);
            ++gbm().userDataDestroyed;
        }
        if (g_state.card)
            g_state.card->releaseBuffer(bo.handle);
        if (bo.map && bo.map != MAP_FAILED)
            munmap(bo.map, size_t(bo.pitch) * bo.height);
        close(bo.memfd);
    }
    ++gbm().surfacesDestroyed;
    delete s;
}

// Converts a float to a 16-bit half by moving the exponent bias from 127 to 15 and cutting the
// mantissa from 23 to 10 bits, without rounding. 1.0 gives exponent 15 and mantissa 0, so 0x3C00;
// 128/255 gives exponent 14 and mantissa 4, so 0x3804.
uint16_t toHalf(float value)
{
    uint32_t f;
    std::memcpy(&f, &value, 4);
    const uint32_t sign = (f >> 16) & 0x8000;
    const int exponent = int((f >> 23) & 0xFF) - 127 + 15;
    const uint32_t mantissa = (f >> 13) & 0x3FF;
    // Values below the normal half range become a signed zero. The smallest non-zero input here,
    // 1/255, has exponent 7 and stays well above that.
    if (exponent <= 0)
        return uint16_t(sign);
    // Too large values become infinity, and so does NaN, whose exponent field of 255 comes out as
    // 143.
    if (exponent >= 31)
        return uint16_t(sign | 0x7C00);
    return uint16_t(sign | uint32_t(exponent) << 10 | mantissa);
}

// Does the work of a buffer swap: picks the first free buffer object, reads the pbuffer back and
// stores it in scan-out layout. Null means that every buffer is locked or that the pbuffer can't
// be read; nothing is marked or counted then.
gbm_bo* lockFrontBuffer(gbm_surface* s)
{
    std::lock_guard<std::mutex> lock(g_state.lock);
    gbm_bo* free = nullptr;
    for (gbm_bo& bo : s->bos) {
        if (!bo.locked) {
            free = &bo;
            break;
        }
    }
    if (!free)
        return nullptr;
    auto readPixels = reinterpret_cast<PFNGLREADPIXELSPROC>(eglGetProcAddress("glReadPixels"));
    // glReadPixels reads from the context current on the calling thread, so this surface has to be
    // the current draw surface, or another window's pixels would end up in the buffer.
    if (!readPixels || eglGetCurrentSurface(EGL_DRAW) != s->pbuffer || !free->map)
        return nullptr;
    // Asked at the first lock, as the extension string needs a current context, and kept for the
    // surface's later frames.
    if (s->bgra < 0) {
        auto getString = reinterpret_cast<PFNGLGETSTRINGPROC>(eglGetProcAddress("glGetString"));
        const auto* ext = getString ? reinterpret_cast<const char*>(getString(GL_EXTENSIONS)) : nullptr;
        s->bgra = ext && std::strstr(ext, "GL_EXT_read_format_bgra") ? 1 : 0;
    }
    // Read in the scan-out byte order where GL offers it: an 8-bit scan-out row is then a copy.
    const bool bgra = s->bgra == 1;
    // Four bytes a pixel whatever the surface's format, so the deeper formats carry 8-bit
    // precision. The size stays the same from frame to frame, so later locks reuse the allocation.
    s->readback.resize(size_t(s->width) * s->height * 4);
    readPixels(0, 0, GLsizei(s->width), GLsizei(s->height), bgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE,
               s->readback.data());
    // Byte positions of red and blue in a pixel as read; green is at 1 in both orders.
    const int R = bgra ? 2 : 0, B = bgra ? 0 : 2;
    for (uint32_t y = 0; y < s->height; ++y) {
        // GL's rows run bottom up, scan-out rows top down.
        const uint8_t* src = s->readback.data() + size_t(s->height - 1 - y) * s->width * 4;
        uint8_t* row = static_cast<uint8_t*>(free->map) + size_t(y) * free->pitch;
        if (s->format == DRM_FORMAT_XBGR16161616F) {
            for (uint32_t x = 0; x < s->width; ++x) {
                const uint8_t* p = src + 4 * x;
                // Each channel is scaled to 0..1 first: 255 becomes 0x3C00. Alpha is written as
                // 1.0 instead of what the pbuffer holds.
                const uint16_t h[4] = {toHalf(p[R] / 255.0f), toHalf(p[1] / 255.0f), toHalf(p[B] / 255.0f),
                                       toHalf(1.0f)};
                std::memcpy(row + 8 * x, h, 8);
            }
        } else if (s->format == DRM_FORMAT_XRGB2101010) {
            for (uint32_t x = 0; x < s->width; ++x) {
                const uint8_t* p = src + 4 * x;
                const uint32_t r = p[R], g = p[1], b = p[B];
                // Widens 8 bits to 10 by repeating the top two bits at the bottom, so that full
                // range stays full range: 255 gives 1020 | 3 = 1023, 128 gives 512 | 2 = 514. A
                // bare shift would end at 1020. The two top bits, unused by the format, are set.
                const uint32_t word = 0xC0000000u | (r << 2 | r >> 6) << 20 | (g << 2 | g >> 6) << 10 | (b << 2 | b >> 6);
                std::memcpy(row + 4 * x, &word, 4);
            }
        } else if (bgra) {
            // XRGB8888 is B, G, R, X in memory: the row as read, its X bytes set.
            std::memcpy(row, src, size_t(s->width) * 4);
            for (uint32_t x = 0; x < s->width; ++x)
                row[4 * x + 3] = 0xFF;
        } else {
            for (uint32_t x = 0; x < s->width; ++x) {
                const uint8_t* p = src + 4 * x;
                // Reached with RGBA order only, so red is at 0 and blue at 2 without R and B. The
                // word lies in memory as B, G, R, 0xFF on a little-endian machine.
                const uint32_t word = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                std::memcpy(row + 4 * x, &word, 4);
            }
        }
    }
    // Marked last, once the pixels are complete, so that the early returns above leave the buffer
    // free.
    free->locked = true;
    ++gbm().locks;
    return free;
}

// Makes the buffer available to the next lockFrontBuffer, which will overwrite its pixels.
void releaseBuffer(gbm_surface*, gbm_bo* bo)
{
    std::lock_guard<std::mutex> lock(g_state.lock);
    bo->locked = false;
    ++gbm().releases;
}

int planeCount(gbm_bo*)
{
    return 1;
}
uint32_t handleForPlane(gbm_bo* bo, int plane)
{
    // Buffers have a single plane; other indices answer 0, for the stride as well.
    return plane == 0 ? bo->handle : 0;
}
uint32_t strideForPlane(gbm_bo* bo, int plane)
{
    return plane == 0 ? bo->pitch : 0;
}
uint32_t offset(gbm_bo*, int)
{
    return 0;
}
uint64_t modifier(gbm_bo* bo)
{
    return bo->modifier;
}
uint32_t format(gbm_bo* bo)
{
    return bo->format;
}
uint32_t width(gbm_bo* bo)
{
    return bo->width;
}
uint32_t height(gbm_bo* bo)
{
    return bo->height;
}
int deviceFd(gbm_bo* bo)
{
    return bo->surface->device->fd;
}
void* userData(gbm_bo* bo)
{
    return bo->userData;
}
// Replaces data and callback without running the earlier callback; destroySurface runs the one set
// last.
void setUserData(gbm_bo* bo, void* data, void (*destroy)(gbm_bo*, void*))
{
    bo->userData = data;
    bo->destroy = destroy;
}

void* getDisplay(gbm_device*)
{
    if (gbm().failDisplay)
        return nullptr;
    // The final 0 keeps a value already in the environment, so a run can choose its own. Both are
    // set ahead of the display, before the driver starts up.
    setenv("LP_NUM_THREADS", "2", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    return getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                              : nullptr;
}

// An injected failure: what EGL's error query answers next.
unsigned failWith(EGLint code)
{
    g_state.injectedError = code;
    return EGL_FALSE;
}

unsigned initialize(void* display, int32_t* major, int32_t* minor)
{
    if (gbm().failInitialize)
        return failWith(EGL_NOT_INITIALIZED);
    return eglInitialize(display, major, minor);
}

unsigned bindAPI(unsigned api)
{
    if (gbm().failBindAPI)
        return failWith(EGL_BAD_PARAMETER);
    return eglBindAPI(api);
}

void* createContext(void* display, void* config, void* share, const int32_t* attributes)
{
    if (gbm().failContext) {
        failWith(EGL_BAD_MATCH);
        return EGL_NO_CONTEXT;
    }
    return eglCreateContext(display, config, share, attributes);
}

// An injected error wins and is reported once. Reading the real one as well keeps an older EGL
// error from turning up at the next query.
int32_t getError()
{
    const EGLint injected = std::exchange(g_state.injectedError, EGL_SUCCESS);
    const EGLint real = eglGetError(); // read (and cleared) either way
    return injected != EGL_SUCCESS ? injected : real;
}

// Records the caller's attributes, then asks EGL for pbuffer configurations with them.
// `attributes` has to be a list of pairs closed by EGL_NONE.
unsigned chooseConfig(void* display, const int32_t* attributes, void** configs, int32_t size, int32_t* count)
{
    // The device terminates its display, which unloads Mesa's driver; kept loaded, the driver's
    // own allocations stay attributable to it in leak reports.
    static void* pinned = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    (void)pinned;
    std::vector<EGLint> asked;
    for (const int32_t* a = attributes; *a != EGL_NONE; a += 2)
        asked.insert(asked.end(), {a[0], a[1]});
    // Kept without the closing EGL_NONE and without the pbuffer request added below.
    gbm().configAttributes = asked;
    // Surfaceless configurations are pbuffer ones.
    std::vector<EGLint> real = asked;
    real.insert(real.end(), {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE});
    EGLBoolean ok = eglChooseConfig(display, real.data(), configs, size, count);
    // For formats the surfaceless display has no pbuffer configuration for. Rendering is then
    // 8-bit, while the buffer objects keep the surface's own format, as lockFrontBuffer converts.
    if (ok && *count == 0 && gbm().fallBackTo8Bit) {
        const EGLint eight[] = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
        ok = eglChooseConfig(display, eight, configs, size, count);
    }
    // Zero or more overrides the reported count, with 0 looking like no match at all; a negative
    // value keeps EGL's count.
    if (gbm().configCount >= 0)
        *count = gbm().configCount;
    return ok;
}

// A pbuffer of the window's size takes the place of a window surface. It is remembered in the
// gbm_surface, where lockFrontBuffer compares it with the current draw surface.
void* createWindowSurface(void* display, void* config, gbm_surface* window, const int32_t*)
{
    if (gbm().failWindow)
        return nullptr;
    const EGLint attributes[] = {EGL_WIDTH, EGLint(window->width), EGL_HEIGHT, EGLint(window->height), EGL_NONE};
    window->display = display;
    window->pbuffer = eglCreatePbufferSurface(display, config, attributes);
    if (window->pbuffer != EGL_NO_SURFACE)
        ++gbm().windowSurfaces;
    return window->pbuffer;
}

// The uploaded texture formats of the DMA-BUF fourccs.
struct Upload {
    GLint internalFormat;
    GLenum format, type;
    int bytes;
};

// Answers false for other formats and leaves `u` unset, so the caller must test the result before
// reading it.
bool uploadFormat(uint32_t fourcc, Upload& u)
{
    switch (fourcc) {
    case DRM_FORMAT_R8: u = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1}; return true;
    case DRM_FORMAT_GR88: u = {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2}; return true;
    case DRM_FORMAT_ARGB8888: u = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4}; return true;
    case DRM_FORMAT_RGB888: u = {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 3}; return true;
    case DRM_FORMAT_R16: u = {GL_R16_EXT, GL_RED, GL_UNSIGNED_SHORT, 2}; return true;
    case DRM_FORMAT_GR1616: u = {GL_RG16_EXT, GL_RG, GL_UNSIGNED_SHORT, 4}; return true;
    default: return false;
    }
}

// Stands in for a DMA-BUF import by copying plane 0 into a texture and making an EGL image of
// that. The image is a snapshot: later writes to the descriptor's memory don't show in it. The
// descriptor stays the caller's and is not closed. Bad attributes, an unknown format or no current
// context answer EGL_NO_IMAGE_KHR.
EGLImageKHR importByUpload(EGLDisplay display, const EGLint* attributes)
{
    int fd = -1, w = 0, h = 0, pitch = 0, off = 0;
    uint32_t fourcc = 0;
    for (const EGLint* a = attributes; *a != EGL_NONE; a += 2) {
        switch (a[0]) {
        case EGL_DMA_BUF_PLANE0_FD_EXT: fd = a[1]; break;
        case EGL_LINUX_DRM_FOURCC_EXT: fourcc = uint32_t(a[1]); break;
        case EGL_WIDTH: w = a[1]; break;
        case EGL_HEIGHT: h = a[1]; break;
        case EGL_DMA_BUF_PLANE0_PITCH_EXT: pitch = a[1]; break;
        case EGL_DMA_BUF_PLANE0_OFFSET_EXT: off = a[1]; break;
        default: break;
        }
    }
    Upload u;
    // The order matters: uploadFormat fills `u` before its pixel size is used to check the pitch.
    // A 1920 wide GR88 plane needs a pitch of at least 3840.
    if (fd < 0 || w <= 0 || h <= 0 || off < 0 || !uploadFormat(fourcc, u) || pitch < w * u.bytes ||
        eglGetCurrentContext() == EGL_NO_CONTEXT)
        return EGL_NO_IMAGE_KHR;
    const size_t size = size_t(off) + size_t(pitch) * size_t(h);
    // A plane past the end of its buffer is refused, as a driver would, instead of faulting.
    struct stat st = {};
    if (fstat(fd, &st) != 0 || size_t(st.st_size) < size)
        return EGL_NO_IMAGE_KHR;
    // Mapped from the start of the file with the plane offset added later, since mmap takes
    // page-aligned offsets only and a chroma plane may begin anywhere.
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return EGL_NO_IMAGE_KHR;
    // Packed without row padding, which is why the unpack alignment is set to 1 below. With the
    // default of 4, GL would take a 5 pixel wide R8 row as 8 bytes and skew the picture.
    std::vector<uint8_t> pixels(size_t(w) * h * u.bytes);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = static_cast<const uint8_t*>(map) + off + size_t(y) * pitch;
        uint8_t* dst = pixels.data() + size_t(y) * w * u.bytes;
        if (fourcc == DRM_FORMAT_ARGB8888 || fourcc == DRM_FORMAT_RGB888) {
            // Little-endian words: B, G, R(, A) in memory; GL takes R, G, B(, A).
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = src + x * u.bytes;
                uint8_t* q = dst + x * u.bytes;
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
                if (u.bytes == 4)
                    q[3] = p[3];
            }
        } else {
            std::memcpy(dst, src, size_t(w) * u.bytes);
        }
    }
    munmap(map, size);
    auto genTextures = reinterpret_cast<PFNGLGENTEXTURESPROC>(eglGetProcAddress("glGenTextures"));
    auto bindTexture = reinterpret_cast<PFNGLBINDTEXTUREPROC>(eglGetProcAddress("glBindTexture"));
    auto texImage = reinterpret_cast<PFNGLTEXIMAGE2DPROC>(eglGetProcAddress("glTexImage2D"));
    auto deleteTextures = reinterpret_cast<PFNGLDELETETEXTURESPROC>(eglGetProcAddress("glDeleteTextures"));
    auto pixelStore = reinterpret_cast<PFNGLPIXELSTOREIPROC>(eglGetProcAddress("glPixelStorei"));
    auto getInteger = reinterpret_cast<PFNGLGETINTEGERVPROC>(eglGetProcAddress("glGetIntegerv"));
    // The import happens in the middle of the caller's GL work, so the texture binding and unpack
    // alignment it changes are read first and put back after the upload.
    GLint previous = 0, alignment = 4;
    getInteger(GL_TEXTURE_BINDING_2D, &previous);
    getInteger(GL_UNPACK_ALIGNMENT, &alignment);
    GLuint texture = 0;
    genTextures(1, &texture);
    bindTexture(GL_TEXTURE_2D, texture);
    pixelStore(GL_UNPACK_ALIGNMENT, 1);
    texImage(GL_TEXTURE_2D, 0, u.internalFormat, w, h, 0, u.format, u.type, pixels.data());
    pixelStore(GL_UNPACK_ALIGNMENT, alignment);
    bindTexture(GL_TEXTURE_2D, GLuint(previous));
    auto create = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    const EGLint none[] = {EGL_NONE};
    EGLImageKHR image = create(display, eglGetCurrentContext(), EGL_GL_TEXTURE_2D_KHR,
                               reinterpret_cast<EGLClientBuffer>(uintptr_t(texture)), none);
    // The image holds the texture's storage.
    deleteTextures(1, &texture);
    if (image != EGL_NO_IMAGE_KHR)
        ++gbm().importsUploaded;
    return image;
}

// Given out by getProcAddress in place of eglCreateImageKHR, so its signature has to match that
// function's. Calls are recorded before they are decided on, refused ones included.
EGLImageKHR EGLAPIENTRY createImage(EGLDisplay display, EGLContext context, EGLenum target, EGLClientBuffer buffer,
                                    const EGLint* attributes)
{
    HeadlessGBM::ImageCall call;
    call.target = target;
    for (const EGLint* a = attributes; a && *a != EGL_NONE; a += 2)
        call.attributes.insert(call.attributes.end(), {a[0], a[1]});
    gbm().imageCalls.push_back(call);
    // With refuseImports set, a DMA-BUF request goes on to the real EGL function, whose answer is
    // returned.
    if (target == EGL_LINUX_DMA_BUF_EXT && !gbm().refuseImports)
        return importByUpload(display, attributes);
    // Mesa's surfaceless display has no DRM buffers to name (and crashes on the request).
    if (target == EGL_DRM_BUFFER_MESA)
        return EGL_NO_IMAGE_KHR;
    auto real = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    return real(display, context, target, buffer, attributes);
}

// Records the image, then destroys it for real, whether it was made by upload or by EGL.
EGLBoolean EGLAPIENTRY destroyImage(EGLDisplay display, EGLImageKHR image)
{
    gbm().imagesDestroyed.push_back(image);
    auto real = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
    return real(display, image);
}

// Swaps just the two image functions. The code above asks eglGetProcAddress directly and so gets
// the real ones; going through here instead would make createImage call itself.
void* getProcAddress(const char* name)
{
    if (std::strcmp(name, "eglCreateImageKHR") == 0)
        return reinterpret_cast<void*>(&createImage);
    if (std::strcmp(name, "eglDestroyImageKHR") == 0)
        return reinterpret_cast<void*>(&destroyImage);
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

// Filled by position, so the order must follow the members of gpu::WindowSystem. Neighbours of one
// signature, such as width and height, would still compile if swapped.
const gpu::WindowSystem kHeadless = {
    createDevice,  destroyDevice, createSurface, createSurfaceWithModifiers2,
    destroySurface, lockFrontBuffer, releaseBuffer, planeCount,
    handleForPlane, strideForPlane, offset,        modifier,
    format,         width,         height,        deviceFd,
    userData,       setUserData,   getDisplay,    initialize,
    chooseConfig,   bindAPI,       createWindowSurface, createContext,
    getError,       getProcAddress,
};

} // namespace

HeadlessGBM::HeadlessGBM(modeset::testing::FakeCard* card)
{
    // Checked before anything is written, so a second instance throws and leaves the first one
    // working. Its destructor doesn't run then, so the table stays in place too.
    if (g_state.owner)
        throw std::logic_error("one HeadlessGBM at a time");
    g_state.owner = this;
    g_state.card = card;
    // Installed last, when owner and card are set, as the entry points use them at once.
    m_pPrevious = gpu::setWindowSystem(&kHeadless);
}

HeadlessGBM::~HeadlessGBM()
{
    // The reverse order of the constructor: the earlier table goes back first, so that new calls
    // no longer arrive here when the owner becomes null.
    gpu::setWindowSystem(static_cast<const gpu::WindowSystem*>(m_pPrevious));
    g_state.owner = nullptr;
    g_state.card = nullptr;
}

unsigned HeadlessGBM::lockedBuffers() const
{
    // Counted across surfaces: five locks and three releases give 2. Destroying a surface with a
    // locked buffer doesn't lower it.
    return locks - releases;
}

} // namespace svg
