// The GIF source over arbitrary files, served in reads of a size chosen by the first byte, and
// its packets through the GIF frame decoder: the packets are consecutive slices of the file
// from its start, times run on by the durations, and nothing crashes. The decode limit is small
// so that each input stays quick.
#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/svglib/media/GIFSource2.h"
#include "device/svglib/media/GIFVideoSurface.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/paint/ImageLimits.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/RenderingMode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Serves the input from memory as the resource the GIF source reads. It borrows the bytes, so the
// fuzzer's buffer must outlive the source, and it refuses every seek, which leaves forward reading
// as the one way through the file.
class Bytes : public ResAc {
public:
    Bytes(const uint8_t* data, size_t size, size_t chunk)
        : ResAc(nullptr, TYPE_FILE, URI::fromString("file:///fuzz.gif"), URI(), -1), m_pData(data), m_nSize(size),
          m_nChunk(chunk)
    {
    }
    size_t read(void* buffer, size_t count, bool) override
    {
        // m_nPos never passes m_nSize, so the subtraction cannot wrap. With 10 bytes left, a chunk
        // of 4 and requests for 8, successive reads give 4, 4, 2 and then 0.
        const size_t n = std::min({count, m_nChunk, m_nSize - m_nPos});
        std::memcpy(buffer, m_pData + m_nPos, n);
        m_nPos += n;
        return n;
    }
    void close() override {}
    int64_t seek(int64_t, Seek) override { return -1; }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t) override { return 0; }
    bool eof() const override { return m_nPos == m_nSize; }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos = 0;
    size_t m_nChunk;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first run and kept for the life of the process; the limit of 262144 pixels (512
    // by 512, say) is set before any source or surface exists.
    static svg::testing::TestDevice* device = [] {
        svg::ImageLimits::setMaxDecodePixels(1 << 18);
        return new svg::testing::TestDevice(64, 64, svg::sRGB);
    }();
    if (size < 1)
        return 0;
    // Zero means unlimited reads: a chunk of 0 would make read return nothing while eof is still
    // false.
    const size_t chunk = data[0] == 0 ? SIZE_MAX : data[0];
    ++data;
    --size;
    auto resAc = std::make_shared<Bytes>(data, size, chunk);
    std::unique_ptr<svg::GIFSource2> source(static_cast<svg::GIFSource2*>(svg::GIFSource2Factory()));
    bool v = false, a = false;
    if (!source->open(resAc, ContentType("image/gif"), "", v, a, svg::ticks(0), 0, 0, -1, -1, -1, -1, "", "", nullptr))
        return 0;
    auto info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(source->streams.at(0)->info);
    if (!info)
        std::abort();
    std::unique_ptr<svg::SoftVideoSurface> surface(svg::SoftVideoSurface::factory(QOV_CODEC_GIF, "fuzz.gif"));
    // A surface that refuses the stream only turns decoding off; the packet checks below run
    // either way.
    const bool decoding = surface && surface->init(device, *info, 0, 0, nullptr, 0, 2, false);
    size_t offset = 0;
    svg::ticks next(0);
    svg::Packet* packet = nullptr;
    for (int i = 0; i < 10000 && source->getNextPacket(&packet) == 0; ++i) {
        // The bounds test comes before memcmp, which would otherwise read past the input. Packets
        // of 20 and 30 bytes must match the file at 0 and 20; durations of 40 and 100 ticks
        // require times 0, 40 and 140. Bytes left after the last packet are accepted.
        if (!packet || packet->size == 0 || offset + packet->size > size ||
            std::memcmp(packet->data, data + offset, packet->size) != 0 || packet->pts != next ||
            packet->duration <= svg::ticks(0))
            std::abort();
        offset += packet->size;
        next += packet->duration;
        if (decoding)
            surface->setData(packet, 0, static_cast<uint64_t>(i) + 1);
    }
    return 0;
}
