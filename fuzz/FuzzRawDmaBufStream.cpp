// Raw DMA-BUF streams over arbitrary headers and packets: the header as given (its descriptor
// words optionally pointed at registered frames), then 4-byte and other packets. A surface
// accepts only registered descriptors and only indexes below their count.
#include "device/svglib/gpu/RawDmaBufVideoSurface.h"
#include "device/svglib/media/Packet.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint8_t take(const uint8_t*& data, size_t& size)
{
    if (!size)
        return 0;
    --size;
    return *data++;
}

// Two registered frames for the process's life.
const std::vector<int>& frames()
{
    static const std::vector<int> fds = [] {
        std::vector<int> v;
        for (int i = 0; i < 2; ++i) {
            const int fd = memfd_create("fuzz-frame", MFD_CLOEXEC);
            svg::RawDmaBufVideoSurface::registerDescriptor(fd);
            v.push_back(fd);
        }
        return v;
    }();
    return fds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t head = take(data, size);
    const size_t length = std::min<size_t>(size, size_t(take(data, size)) + (head & 0x40 ? 40 : 0));
    std::vector<uint8_t> header(data, data + length);
    data += length;
    size -= length;
    // Point the descriptor words at the registered frames.
    if (head & 0x80) {
        for (size_t at = 40, i = 0; at + 4 <= header.size(); at += 4, ++i) {
            const uint32_t fd = uint32_t(frames()[i % 2]);
            std::memcpy(&header[at], &fd, 4);
        }
    }
    svg::VideoParams p;
    p.width = p.codedWidth = 16;
    p.height = p.codedHeight = (head & 1) ? 0 : 16;
    svg::RawDmaBufVideoSurface surface(nullptr);
    const bool ok = surface.init(p, header.data(), unsigned(header.size()), false);
    if (!ok && !surface.descriptors().empty())
        std::abort();
    for (uint32_t fd : surface.descriptors())
        if (!svg::RawDmaBufVideoSurface::isRegistered(int(fd)))
            std::abort();
    while (size) {
        const size_t n = std::min<size_t>(size, take(data, size) & 7);
        std::vector<uint8_t> bytes(data, data + n);
        data += n;
        size -= n;
        svg::ConstPacket packet(bytes.data(), uint32_t(bytes.size()));
        const bool accepted = surface.setData(&packet, 0, 0);
        if (accepted && (n != 4 || surface.currentIndex() < 0 ||
                         size_t(surface.currentIndex()) >= surface.descriptors().size()))
            std::abort();
        if (surface.freeBuffers() != (surface.currentIndex() < 0 ? 1u : 0u))
            std::abort();
    }
    return 0;
}
