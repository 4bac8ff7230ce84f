/*
 * Keeps a packet's payload in one reference-counted, 64-byte aligned block, so that copying a
 * packet copies a pointer and not the bytes. A new buffer has a count of 0 and the first
 * RefCountedBufferPtr built on it makes that 1; when the last handle lets go, unref() deletes the
 * buffer. SharedPacket points the data and size of its Packet base into the buffer and holds a
 * handle beside them, which keeps that pointer valid.
 */
#include "device/svglib/media/SharedPacket.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace svg {

namespace {

// Aligned for the vector loads of decoders and kernels.
constexpr size_t kAlignment = 64;

// std::aligned_alloc wants a multiple of the alignment, so payload plus padding is rounded up: 100
// bytes become 164, then 192. A size of 0 still gives 64 bytes, which are just padding. The
// payload itself is left for the caller to fill.
unsigned char* allocatePayload(uint32_t size)
{
    size_t total = static_cast<size_t>(size) + MMSource2::RefCountedBuffer::kPadding;
    total = (total + kAlignment - 1) / kAlignment * kAlignment;
    auto* p = static_cast<unsigned char*>(std::aligned_alloc(kAlignment, total));
    if (!p)
        throw std::bad_alloc();
    std::memset(p + size, 0, MMSource2::RefCountedBuffer::kPadding);
    return p;
}

} // namespace

MMSource2::RefCountedBuffer::RefCountedBuffer(uint32_t size) : m_pData(allocatePayload(size)), m_nSize(size) {}

MMSource2::RefCountedBuffer::RefCountedBuffer(const unsigned char* data, uint32_t size) : RefCountedBuffer(size)
{
    if (data && size)
        std::memcpy(m_pData, data, size);
}

MMSource2::RefCountedBuffer::~RefCountedBuffer()
{
    std::free(m_pData);
}

void MMSource2::RefCountedBuffer::unref()
{
    // fetch_sub returns the count before the decrement, so 1 means the last reference.
    // Acquire-release order makes what other threads did with the payload before their unref()
    // visible here before it is freed.
    if (m_nCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

MMSource2::RefCountedBufferPtr::RefCountedBufferPtr(RefCountedBuffer* buffer) : m_pBuffer(buffer)
{
    if (m_pBuffer)
        m_pBuffer->ref();
}

MMSource2::RefCountedBufferPtr::RefCountedBufferPtr(const RefCountedBufferPtr& other) : m_pBuffer(other.m_pBuffer)
{
    if (m_pBuffer)
        m_pBuffer->ref();
}

MMSource2::RefCountedBufferPtr::RefCountedBufferPtr(RefCountedBufferPtr&& other) noexcept
    : m_pBuffer(std::exchange(other.m_pBuffer, nullptr))
{
}

// The parameter already holds its own reference; after the swap it carries the old buffer and
// drops it on return. Assigning a handle to itself leaves the count unchanged.
MMSource2::RefCountedBufferPtr& MMSource2::RefCountedBufferPtr::operator=(RefCountedBufferPtr other) noexcept
{
    std::swap(m_pBuffer, other.m_pBuffer);
    return *this;
}

MMSource2::RefCountedBufferPtr::~RefCountedBufferPtr()
{
    reset();
}

void MMSource2::RefCountedBufferPtr::reset()
{
    if (RefCountedBuffer* b = std::exchange(m_pBuffer, nullptr))
        b->unref();
}

MMSource2::SharedPacket::SharedPacket(int32_t index, std::shared_ptr<StreamInfo> description, ticks time,
                                      ticks length, int32_t correction, const RefCountedBufferPtr& buffer,
                                      uint32_t offset, uint32_t bytes, bool isKey, int32_t type, int32_t structure,
                                      bool second, int32_t order, std::shared_ptr<DTVCC> cc, float light)
{
    streamIndex = index;
    info = std::move(description);
    pts = time;
    duration = length;
    ppm = correction;
    key = isKey;
    frameType = type;
    picStruct = structure;
    secondField = second;
    poc = order;
    captions = std::move(cc);
    lightLevel = light;
    // offset + bytes must lie within the buffer. A slice that ends early is followed by the rest
    // of the payload, not by the zero padding.
    if (bytes && buffer) {
        m_pBuffer = buffer;
        data = buffer->data() + offset;
        size = bytes;
    }
}

MMSource2::SharedPacket::SharedPacket(int32_t index, std::shared_ptr<StreamInfo> description, ticks time,
                                      ticks length, int32_t correction, const unsigned char* bytes, uint32_t count,
                                      bool isKey, int32_t type, int32_t structure, bool second, int32_t order,
                                      std::shared_ptr<DTVCC> cc, float light)
{
    set(index, std::move(description), time, length, correction, bytes, count, isKey, type, structure, second,
        order, std::move(cc), light);
}

MMSource2::SharedPacket::SharedPacket(const SharedPacket& other) : Packet(other), m_pBuffer(other.m_pBuffer) {}

MMSource2::SharedPacket& MMSource2::SharedPacket::operator=(const SharedPacket& other)
{
    if (this != &other) {
        Packet::operator=(other);
        m_pBuffer = other.m_pBuffer;
    }
    return *this;
}

MMSource2::SharedPacket::~SharedPacket() = default;

Packet* MMSource2::SharedPacket::dup() const
{
    return new SharedPacket(*this);
}

void MMSource2::SharedPacket::set(int32_t index, std::shared_ptr<StreamInfo> description, ticks time, ticks length,
                                  int32_t correction, const unsigned char* bytes, uint32_t count, bool isKey,
                                  int32_t type, int32_t structure, bool second, int32_t order,
                                  std::shared_ptr<DTVCC> cc, float light)
{
    // `bytes` must not point into this packet's own payload unless another handle holds it, since
    // this may free it.
    m_pBuffer.reset();
    streamIndex = index;
    info = std::move(description);
    pts = time;
    duration = length;
    ppm = correction;
    key = isKey;
    frameType = type;
    picStruct = structure;
    secondField = second;
    poc = order;
    captions = std::move(cc);
    lightLevel = light;
    // Cleared before the allocation below, which can throw std::bad_alloc: the packet is then
    // empty instead of pointing into the buffer it released.
    data = nullptr;
    size = 0;
    if (count) {
        m_pBuffer = RefCountedBufferPtr(new RefCountedBuffer(bytes, count));
        data = m_pBuffer->data();
        size = count;
    }
}

} // namespace svg
