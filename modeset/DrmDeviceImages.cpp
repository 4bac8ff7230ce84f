// The boot-image operations of modeset::DrmDevice: dumb framebuffers made, taken over by id,
// drawn into and removed.
#include "modeset/DrmDevice.h"

#include "modeset/DrmDumbFB.h"
#include "modeset/ImageLoader.h"
#include "modeset/DrmApi.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>

namespace modeset {

// Makes the framebuffers for boot images and draws pictures into them. A new one is created as a
// 32-bit dumb buffer, registered, mapped and wrapped in a DrmDumbFB; an existing one is taken over
// by its id. loadImage, makeEmptyImage and getImage build on these two createFB overloads. A
// failing step builds its exception before the earlier steps are undone, because the clean-up
// calls can change errno.
std::unique_ptr<DrmDumbFB> DrmDevice::createFB(unsigned width, unsigned height)
{
    const auto& api = drmApi();
    drm_mode_create_dumb create = {};
    create.width = width;
    create.height = height;
    create.bpp = 32;
    if (api.ioctl(m_iFd, DRM_IOCTL_MODE_CREATE_DUMB, &create) != 0)
        throw system_error(flog::strfmt("create framebuffer %ux%u", width, height));
    auto destroyHandle = [&] {
        drm_mode_destroy_dumb destroy = {};
        destroy.handle = create.handle;
        int err = errno;
        api.ioctl(m_iFd, DRM_IOCTL_MODE_DESTROY_DUMB, &destroy);
        errno = err;
    };
    uint32_t fbId = 0;
    if (api.addFB(m_iFd, width, height, 24, 32, create.pitch, create.handle, &fbId) != 0) {
        auto e = system_error("add new framebuffer");
        destroyHandle();
        throw e;
    }
    drm_mode_map_dumb map = {};
    map.handle = create.handle;
    if (api.ioctl(m_iFd, DRM_IOCTL_MODE_MAP_DUMB, &map) != 0) {
        auto e = system_error(flog::strfmt("prepare framebuffer %u for mmap", fbId));
        api.rmFB(m_iFd, fbId);
        destroyHandle();
        throw e;
    }
    void* mapping = mmap(nullptr, create.size, PROT_READ | PROT_WRITE, MAP_SHARED, m_iFd, off_t(map.offset));
    if (mapping == MAP_FAILED) {
        auto e = system_error(flog::strfmt("mmap framebuffer %u", fbId));
        api.rmFB(m_iFd, fbId);
        destroyHandle();
        throw e;
    }
    // The framebuffer and the mapping hold their own references to the buffer, so the handle can
    // go; kept, it would stay open until the device is closed. The pitch passed on is the
    // kernel's, which can exceed width times 4.
    destroyHandle();
    return std::make_unique<DrmDumbFB>(fbId, width, height, create.pitch, size_t(create.size), mapping);
}

std::unique_ptr<DrmDumbFB> DrmDevice::createFB(unsigned fbId)
{
    const auto& api = drmApi();
    std::unique_ptr<drmModeFB, void (*)(drmModeFBPtr)> fb(api.getFB(m_iFd, fbId), api.freeFB);
    if (!fb)
        throw system_error(flog::strfmt("getting framebuffer by id %u", fbId));
    // The kernel gives a handle only to the DRM master or a privileged process. Otherwise it is 0,
    // and the framebuffer is wrapped without a mapping.
    if (fb->handle) {
        auto destroyHandle = [&] {
            drm_mode_destroy_dumb destroy = {};
            destroy.handle = fb->handle;
            int err = errno;
            api.ioctl(m_iFd, DRM_IOCTL_MODE_DESTROY_DUMB, &destroy);
            errno = err;
        };
        drm_mode_map_dumb map = {};
        map.handle = fb->handle;
        if (api.ioctl(m_iFd, DRM_IOCTL_MODE_MAP_DUMB, &map) != 0) {
            auto e = system_error(flog::strfmt("prepare framebuffer %u for mmap", fbId));
            destroyHandle();
            throw e;
        }
        // The kernel reports no size here, so it is computed, with the cast first so that the
        // product is not cut to 32 bits.
        const size_t size = size_t(fb->pitch) * fb->height;
        void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_iFd, off_t(map.offset));
        if (mapping == MAP_FAILED) {
            auto e = system_error(flog::strfmt("mmap framebuffer %u", fbId));
            destroyHandle();
            throw e;
        }
        destroyHandle();
        if (m_pLogger)
            m_pLogger->log(flog::Info, "using preloaded image on DRM card %d FB_ID %u (writable)", m_iCard, fbId);
        return std::make_unique<DrmDumbFB>(fbId, fb->width, fb->height, fb->pitch, size, mapping);
    }
    if (m_pLogger)
        m_pLogger->log(flog::Info, "using preloaded image on DRM card %d FB_ID %u (read-only)", m_iCard, fbId);
    return std::make_unique<DrmDumbFB>(fbId, fb->width, fb->height, 0, 0, nullptr);
}

void DrmDevice::removeFB(unsigned fbId)
{
    // If the framebuffer is still on screen, the kernel switches off the plane or CRTC showing it.
    if (drmApi().rmFB(m_iFd, fbId) != 0)
        throw system_error(flog::strfmt("remove framebuffer %u", fbId));
}

std::unique_ptr<FrameBuffer> DrmDevice::loadImage(const std::string& path)
{
    ImageLoader image(path, m_pLogger);
    bool loaded = false;
    try {
        image.load();
        loaded = true;
    } catch (const std::exception& e) {
        if (m_pLogger)
            m_pLogger->log(flog::Warning, "cannot load image %s: %s", path.c_str(), e.what());
    }
    // Only decoding sits in the try block: a bad image file gives a cleared 640x480 buffer and a
    // warning, while a device failure in createFB still throws.
    auto fb = loaded ? createFB(unsigned(image.width), unsigned(image.height)) : createFB(640, 480);
    if (loaded) {
        fb->copy(image);
        if (m_pLogger)
            m_pLogger->log(flog::Info, "using image %s on DRM card %d FB_ID %u", path.c_str(), m_iCard, fb->id);
    } else {
        fb->clear();
    }
    return fb;
}

std::unique_ptr<FrameBuffer> DrmDevice::getImage(const std::string& handle)
{
    const unsigned long id = std::stoul(handle);
    // Where long has 64 bits, 4294967296 would otherwise be cut to id 0. Text that does not start
    // with a number already makes stoul throw.
    if (id > 0xFFFFFFFFul)
        throw std::out_of_range("framebuffer handle");
    return createFB(unsigned(id));
}

std::unique_ptr<FrameBuffer> DrmDevice::makeEmptyImage(unsigned width, unsigned height)
{
    auto fb = createFB(width, height);
    fb->clear();
    return fb;
}

void DrmDevice::unloadImage(std::unique_ptr<FrameBuffer>&& image)
{
    // A null image fails the cast too and ends in the logic_error.
    auto* fb = dynamic_cast<DrmDumbFB*>(image.get());
    if (!fb)
        throw std::logic_error("not a DRM framebuffer");
    removeFB(fb->id);
}

void DrmDevice::replaceImage(FrameBuffer* image, const std::string& path)
{
    auto* fb = dynamic_cast<DrmDumbFB*>(image);
    if (!fb)
        throw std::logic_error("not a DRM framebuffer");
    ImageLoader loader(path, m_pLogger);
    // Unlike in loadImage, a decoding failure reaches the caller, and it does so before the buffer
    // is touched.
    loader.load();
    fb->copy(loader);
    // Clip coordinates have 16 bits, so a width of 70000 is capped at 65535 instead of wrapping to
    // 4464. Some drivers update the screen only when told of the change by this call.
    drmModeClip clip = {0, 0, uint16_t(std::min(fb->width, 65535u)), uint16_t(std::min(fb->height, 65535u))};
    if (drmApi().dirtyFB(m_iFd, fb->id, &clip, 1) != 0)
        throw system_error("failed to notify DRM about framebuffer update");
}

} // namespace modeset
