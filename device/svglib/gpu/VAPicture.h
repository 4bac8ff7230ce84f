// svg::VAPicture: one VA-API picture submission (a decoded picture, a post-processing step or a
// capture step) with the buffers it made, in creation order, which is the order handed to the
// driver. It owns its buffers: it unmaps (while still mapped) and destroys them when it goes.
// One thread, with the factory's mutex held for its whole life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace svg {

class VAPicture {
public:
    VAPicture(void* display, uint32_t context);
    ~VAPicture();
    VAPicture(const VAPicture&) = delete;
    VAPicture& operator=(const VAPicture&) = delete;

    // A zero-filled, mapped buffer of one T of VA buffer type `type`, or null: a failed create
    // appends nothing, a failed map destroys the new buffer, a null mapping keeps its id.
    template <class T> T* getBuffer(int type) { return static_cast<T*>(getBuffer(type, sizeof(T))); }
    void* getBuffer(int type, size_t size);
    // A slice-data buffer holding a copy of the bytes; false as getBuffer fails.
    bool addSliceData(const unsigned char* data, size_t size);
    // Unmaps every buffer, then begin, render (all buffers in one call), end picture; true when
    // the driver accepted the picture.
    bool render(uint32_t target);

    const std::vector<uint32_t>& buffers() const { return m_aBuffers; }
    bool mapped() const { return m_bMapped; }

private:
    void* m_pDisplay;
    uint32_t m_uContext;
    std::vector<uint32_t> m_aBuffers;
    bool m_bMapped = true;
};

} // namespace svg
