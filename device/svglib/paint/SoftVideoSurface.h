// svg::SoftVideoSurface: the base of software decoders, a small ring of raster buffers that a
// decoder thread fills (setData) while the render thread shows them (getSurface). For GIF with
// two or more buffers record 0 is the decoder's working canvas and is never shown. The indices
// and timestamps are guarded by the surface's mutex; the reader never enters the write buffer.
#pragma once

#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/paint/VideoSurface.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace svg {

class PaintDevice;

class SoftVideoSurface : public VideoSurface {
public:
    SoftVideoSurface(QOVCodecType codec, std::string name);
    ~SoftVideoSurface() override;

    using VideoSurface::setData;
    bool setData(const Packet* packet, int flags, uint64_t timestamp) override;
    Surface::Ptr getSurface(Backend backend, uint64_t timestamp) override;
    bool dropSurface() override;
    unsigned freeBuffers() override;
    RasterSurface* getRasterOut(uint64_t timestamp) override;
    void swapBuffers() override;
    bool clearAllCache(PaintCtx* ctx) override;
    int getAdditionalPipeDepth() const override;
    bool hasPicture() const override { return m_bPicture.load(); }

    // Makes `buffers` rasters of the picture size through the device; false when the size is 0
    // or a raster cannot be made. The frame rate and codec data are the decoder's.
    virtual bool init(PaintDevice* device, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                      const unsigned char* extradata, unsigned extradataLength, unsigned buffers, bool alphaOnly);
    // Decodes the packet into the mapped buffer (pixels, stride in bytes).
    virtual bool decode(const Packet* packet, int flags, unsigned char* pixels, int stride) = 0;

    // The software surface for a codec, not yet initialised, owned by the caller; null for
    // RAW, PDF and the codecs whose decoders the media layer has not supplied.
    static SoftVideoSurface* factory(QOVCodecType codec, std::string name);

    bool isLinear() const { return m_bLinear; }
    unsigned bufferCount() const { return m_nCount; }
    unsigned writeIndex() const;
    unsigned readIndex() const;
    bool hasReservedFirstSlot() const { return m_bReservedFirstSlot; }
    const std::string& getName() const { return m_strName; }
    // The raster of a record, for decoders and tests; null outside the ring.
    RasterSurface* rasterAt(unsigned index) const;
    // For a decoder that runs beside its reader (three buffers or more, not GIF): a published
    // picture never moves the write index onto the buffer last handed out, so the reader may
    // draw it while the next ones are decoded.
    void keepShownBuffer() { m_bKeepShown = true; }
    // The newest picture published, now the one handed out; record m_nRead while none was.
    RasterSurface* showNewest();
    SurfaceType bufferType() const { return m_eBufferType; }

protected:
    bool m_bLinear = false;
    int m_nAdditionalPipeDepth = 0;
    std::string m_strName;

private:
    struct Record {
        std::unique_ptr<RasterSurface> raster;
        uint64_t timestamp = 0; // 0: none
    };

    unsigned firstShowable() const { return m_bReservedFirstSlot ? 1u : 0u; }
    unsigned nextRead(unsigned index) const;

    unsigned m_nCount = 0;
    std::vector<Record> m_aRecords;
    unsigned m_nWrite = 0;
    unsigned m_nRead = 0;
    bool m_bReservedFirstSlot = false;
    bool m_bKeepShown = false;
    SurfaceType m_eBufferType = SurfaceRGB;
    std::atomic<bool> m_bPicture{false}; // a decode has filled a buffer
    mutable std::mutex m_lock; // guards m_nWrite, m_nRead and the records' timestamps
};

} // namespace svg
