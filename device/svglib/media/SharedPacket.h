// svg::MMSource2::RefCountedBuffer (a packet payload with 64 zero bytes of decoder padding
// behind it, freed when its last reference goes), its owning handle RefCountedBufferPtr, and
// svg::MMSource2::SharedPacket, the packet of file and live sources whose copies share one
// payload. The count is atomic: copies may go to decoder threads; one packet object is used by
// one thread at a time.
#pragma once

#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/Packet.h"

#include <atomic>
#include <cstdint>

namespace svg {

class MMSource2::RefCountedBuffer {
public:
    // Zero bytes after the payload that decoders may read past its end.
    static constexpr uint32_t kPadding = 64;

    // `size` bytes of payload (uninitialised) and the padding; count 0.
    explicit RefCountedBuffer(uint32_t size);
    // The same, filled from `data` when it is not null.
    RefCountedBuffer(const unsigned char* data, uint32_t size);
    RefCountedBuffer(const RefCountedBuffer&) = delete;
    RefCountedBuffer& operator=(const RefCountedBuffer&) = delete;

    void ref() { m_nCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one deletes the buffer.
    void unref();
    uint32_t count() const { return m_nCount.load(); }
    unsigned char* data() const { return m_pData; }
    uint32_t size() const { return m_nSize; }

private:
    ~RefCountedBuffer();

    std::atomic<uint32_t> m_nCount{0};
    unsigned char* m_pData;
    uint32_t m_nSize;
};

// One reference to a buffer (or none).
class MMSource2::RefCountedBufferPtr {
public:
    RefCountedBufferPtr() = default;
    // Takes a reference.
    explicit RefCountedBufferPtr(RefCountedBuffer* buffer);
    RefCountedBufferPtr(const RefCountedBufferPtr& other);
    RefCountedBufferPtr(RefCountedBufferPtr&& other) noexcept;
    RefCountedBufferPtr& operator=(RefCountedBufferPtr other) noexcept;
    ~RefCountedBufferPtr();

    RefCountedBuffer* get() const { return m_pBuffer; }
    RefCountedBuffer* operator->() const { return m_pBuffer; }
    explicit operator bool() const { return m_pBuffer != nullptr; }
    void reset();

private:
    RefCountedBuffer* m_pBuffer = nullptr;
};

class MMSource2::SharedPacket : public Packet {
public:
    SharedPacket() = default;
    // Shares `buffer` and points at `size` bytes from `offset` (no buffer when size is 0).
    SharedPacket(int32_t streamIndex, std::shared_ptr<StreamInfo> info, ticks pts, ticks duration, int32_t ppm,
                 const RefCountedBufferPtr& buffer, uint32_t offset, uint32_t size, bool key, int32_t frameType,
                 int32_t picStruct, bool secondField, int32_t poc, std::shared_ptr<DTVCC> captions,
                 float lightLevel);
    // Copies `size` bytes of `data` (when not null) into a new buffer (no buffer when size is 0).
    SharedPacket(int32_t streamIndex, std::shared_ptr<StreamInfo> info, ticks pts, ticks duration, int32_t ppm,
                 const unsigned char* data, uint32_t size, bool key, int32_t frameType, int32_t picStruct,
                 bool secondField, int32_t poc, std::shared_ptr<DTVCC> captions, float lightLevel);
    SharedPacket(const SharedPacket& other);
    SharedPacket& operator=(const SharedPacket& other);
    ~SharedPacket() override;

    // Shares the buffer, the description and the captions.
    Packet* dup() const override;
    // Reassigns every field as the copying constructor does; the old buffer loses its reference
    // first.
    void set(int32_t streamIndex, std::shared_ptr<StreamInfo> info, ticks pts, ticks duration, int32_t ppm,
             const unsigned char* data, uint32_t size, bool key, int32_t frameType, int32_t picStruct,
             bool secondField, int32_t poc, std::shared_ptr<DTVCC> captions, float lightLevel);

    const RefCountedBufferPtr& buffer() const { return m_pBuffer; }

private:
    RefCountedBufferPtr m_pBuffer;
};

} // namespace svg
