// One VA-API picture submission and its buffers.
#include "device/svglib/gpu/VAPicture.h"

#include "device/svglib/gpu/internal/VAApi.h"
#include "device/svglib/kernels/FillCopy.h"

#include <cstring>

namespace svg {

using gpu::vaApi;

VAPicture::VAPicture(void* display, uint32_t context) : m_pDisplay(display), m_uContext(context) {}

VAPicture::~VAPicture()
{
    for (VABufferID id : m_aBuffers) {
        if (m_bMapped)
            vaApi().unmapBuffer(m_pDisplay, id);
        vaApi().destroyBuffer(m_pDisplay, id);
    }
}

void* VAPicture::getBuffer(int type, size_t size)
{
    if (size > UINT32_MAX)
        return nullptr;
    VABufferID id = VA_INVALID_ID;
    if (vaApi().createBuffer(m_pDisplay, m_uContext, VABufferType(type), unsigned(size), 1, nullptr, &id) !=
        VA_STATUS_SUCCESS)
        return nullptr;
    void* data = nullptr;
    if (vaApi().mapBuffer(m_pDisplay, id, &data) != VA_STATUS_SUCCESS) {
        vaApi().destroyBuffer(m_pDisplay, id);
        return nullptr;
    }
    m_aBuffers.push_back(id);
    if (!data)
        return nullptr;
    memset(data, 0, size);
    return data;
}

bool VAPicture::addSliceData(const unsigned char* data, size_t size)
{
    void* mapped = getBuffer(VASliceDataBufferType, size);
    if (!mapped)
        return false;
    if (size)
        copy_1d(mapped, data, size);
    return true;
}

bool VAPicture::render(uint32_t target)
{
    for (VABufferID id : m_aBuffers)
        vaApi().unmapBuffer(m_pDisplay, id);
    m_bMapped = false;
    if (vaApi().beginPicture(m_pDisplay, m_uContext, target) != VA_STATUS_SUCCESS)
        return false;
    if (vaApi().renderPicture(m_pDisplay, m_uContext, m_aBuffers.data(), int(m_aBuffers.size())) !=
        VA_STATUS_SUCCESS)
        return false;
    return vaApi().endPicture(m_pDisplay, m_uContext) == VA_STATUS_SUCCESS;
}

} // namespace svg
