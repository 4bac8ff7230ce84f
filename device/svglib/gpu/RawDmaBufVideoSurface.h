// svg::RawDmaBufVideoSurface: the video surface of a "RAW" stream, whose frames already lie in
// DMA-BUF memory: the stream header (an svg::RawVideoMeta and n descriptors) names the buffers,
// each 4-byte packet the index of the frame to show, imported once per packet through the
// factory's makeSurface. No VA call.
//
// Only descriptors an in-process producer registered (registerDescriptor: the descriptor with its
// device and inode) are accepted, so a header cannot hand any open file of the process to the
// GPU. setData and getSurface never run concurrently; getSurface on the GL thread.
#pragma once

#include "device/svglib/media/RawVideoMeta.h"
#include "device/svglib/paint/VideoSurface.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace svg {

class VAFactory;

class RawDmaBufVideoSurface : public VideoSurface {
public:
    // The producer side: a DMA-BUF descriptor it owns and may name in a raw stream header, until
    // it unregisters it (before closing it). Any thread.
    static void registerDescriptor(int fd);
    static void unregisterDescriptor(int fd);
    // Whether `fd` is registered and still the same file (device and inode).
    static bool isRegistered(int fd);

    explicit RawDmaBufVideoSurface(VAFactory* factory);
    ~RawDmaBufVideoSurface() override;

    // Reads the stream header; false for a short header, a zero size or an unregistered
    // descriptor.
    bool init(const VideoParams& params, const unsigned char* header, unsigned size, bool alphaOnly);

    bool setData(const Packet* packet, int flags, uint64_t timestamp) override;
    Surface::Ptr getSurface(Backend backend, uint64_t timestamp) override;
    unsigned freeBuffers() override;
    bool isHardwareAccelerated() const override;
    using VideoSurface::setData;

    const RawVideoMeta& layout() const { return m_oLayout; }
    const std::vector<uint32_t>& descriptors() const { return m_aDescriptors; }
    int currentIndex() const { return m_iCurrent; }

private:
    VAFactory* m_pFactory; // not owned; outlives the surface
    RawVideoMeta m_oLayout;
    std::vector<uint32_t> m_aDescriptors; // not owned
    std::unique_ptr<Packet> m_pHeld;
    int m_iCurrent = -1;
    Surface::Ptr m_pCached;
};

} // namespace svg
