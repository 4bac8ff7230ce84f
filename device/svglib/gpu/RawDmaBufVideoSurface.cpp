// The raw DMA-BUF video surface and the registry of descriptors producers may name.
#include "device/svglib/gpu/RawDmaBufVideoSurface.h"

#include "device/svglib/gpu/EGLDevice.h"
#include "device/svglib/gpu/VAFactory.h"
#include "device/svglib/gpu/internal/VALog.h"
#include "device/svglib/media/Packet.h"

#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace svg {

namespace {

// Maps each registered descriptor number to the device and inode it had at registration. Keeping
// the identity beside the number lets isRegistered notice a number that was closed and reused for
// another file. A raw stream's init checks its header's descriptors against this table, and
// setData and getSurface then work only from the list init kept.
struct Registry {
    std::mutex lock; // guards files
    std::map<int, std::pair<dev_t, ino_t>> files;
};

Registry& registry()
{
    static Registry r;
    return r;
}

// Fails for a negative or closed descriptor, since fstat then has nothing to report; id is left
// untouched in that case.
bool identify(int fd, std::pair<dev_t, ino_t>& id)
{
    struct stat st = {};
    if (fd < 0 || fstat(fd, &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

} // namespace

void RawDmaBufVideoSurface::registerDescriptor(int fd)
{
    std::pair<dev_t, ino_t> id;
    if (!identify(fd, id))
        return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    // Registering the same number again replaces the old identity.
    r.files[fd] = id;
}

void RawDmaBufVideoSurface::unregisterDescriptor(int fd)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    // No identity check here, so the entry goes even if the descriptor is already closed; an
    // unknown number is a no-op.
    r.files.erase(fd);
}

bool RawDmaBufVideoSurface::isRegistered(int fd)
{
    std::pair<dev_t, ino_t> id;
    if (!identify(fd, id))
        return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    auto it = r.files.find(fd);
    // Example: 12 is registered, closed, then reopened on another file. The entry is found but its
    // inode differs, so the answer is false.
    return it != r.files.end() && it->second == id;
}

RawDmaBufVideoSurface::RawDmaBufVideoSurface(VAFactory* factory) : VideoSurface(QOV_CODEC_RAW), m_pFactory(factory) {}

RawDmaBufVideoSurface::~RawDmaBufVideoSurface() = default;

bool RawDmaBufVideoSurface::init(const VideoParams& params, const unsigned char* header, unsigned size,
                                 bool alphaOnly)
{
    if (!VideoSurface::init(params, alphaOnly) || !header || size < sizeof(RawVideoMeta))
        return false;
    RawVideoMeta meta;
    // Copied out because the header bytes need not be aligned for the struct.
    memcpy(&meta, header, sizeof meta);
    const uint64_t n = meta.descriptors;
    if (size < sizeof(RawVideoMeta) + 4 * n)
        return false;
    std::vector<uint32_t> descriptors(n);
    if (n)
        memcpy(descriptors.data(), header + sizeof(RawVideoMeta), 4 * n);
    for (uint32_t fd : descriptors) {
        // The range test comes before the cast: 0xFFFFFFFF would otherwise turn into -1.
        if (fd > uint32_t(INT32_MAX) || !isRegistered(int(fd)))
            return false;
    }
    // Stored only after every descriptor passed, so a refused header leaves the layout and list as
    // they were.
    m_oLayout = meta;
    m_aDescriptors = std::move(descriptors);
    return true;
}

bool RawDmaBufVideoSurface::setData(const Packet* packet, int, uint64_t)
{
    if (!packet || packet->size != 4 || !packet->data)
        return false;
    uint32_t index;
    memcpy(&index, packet->data, 4);
    // With three descriptors, index 2 is accepted and 3 refused; a refused packet keeps the
    // current frame.
    if (index >= m_aDescriptors.size())
        return false;
    m_pHeld.reset(packet->dup());
    m_iCurrent = int(index);
    // Dropped even when the index repeats, so the next getSurface imports the buffer again.
    m_pCached.reset();
    return true;
}

Surface::Ptr RawDmaBufVideoSurface::getSurface(Backend backend, uint64_t)
{
    EGLDevice* device = m_pFactory ? m_pFactory->device() : nullptr;
    if (!device || backend != device->getBackend()) {
        QOVLOG_ERROR(gpu::gs_pPaintLogger, "incompatible video surface get");
        return nullptr;
    }
    if (m_iCurrent < 0)
        return nullptr;
    // A null result isn't remembered: the next call tries the import again. A coded size of zero
    // falls back to the display size.
    if (!m_pCached)
        m_pCached = m_pFactory->makeSurface(int(m_aDescriptors[size_t(m_iCurrent)]), m_oLayout, m_oParams.width,
                                            m_oParams.height, m_oParams.codedWidth ? m_oParams.codedWidth : m_oParams.width,
                                            m_oParams.codedHeight ? m_oParams.codedHeight : m_oParams.height, 1, 1, 1,
                                            8, 0.0f);
    return m_pCached;
}

unsigned RawDmaBufVideoSurface::freeBuffers()
{
    // One until the first accepted packet, zero from then on.
    return m_iCurrent < 0 ? 1 : 0;
}

bool RawDmaBufVideoSurface::isHardwareAccelerated() const
{
    return true;
}

} // namespace svg
