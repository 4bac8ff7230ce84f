// svg::VADecoder: the VA-API back end of one hardware-decoded stream (svg::HWVideoDecoder). On the
// factory's VA display it holds the decoder configuration, context and surfaces of the stream's
// profile, for interlaced streams a video processor that deinterlaces into surfaces of its own,
// and a ring of output slots that getSurface exports as DMA-BUF frames for GL.
//
// Made and initialised by svg::VAFactory::create, driven by its hardware surface. Every VA call
// takes the factory's mutex; the output mutex guards only the ring's slots and stamps and is
// never held together with it. getSurface runs on the GL thread. svg::VADecoderLogLimiter keeps
// each decoder's repeated messages to 16 and a warning.
#pragma once

#include "device/svglib/media/HWVideoDecoder.h"
#include "device/svglib/media/QOVCodecType.h"
#include "device/svglib/media/VideoParams.h"
#include "utils/qovlog.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace svg {

class VAFactory;
class VAPicture;

class VADecoder : public HWVideoDecoder {
public:
    // The VA profile of a stream's codec, or -1 (VAProfileNone) when VA-API is not offered.
    static int profile(QOVCodecType codec, const VideoParams& params, const unsigned char* extradata,
                       unsigned extradataLength);

    VADecoder();
    ~VADecoder() override;

    // Sets the decoder up on the factory's display; false when the hardware cannot take the
    // stream (what was made is released by the destructor). Once, right after construction.
    bool init(VAFactory* factory, QOVCodecType codec, const VideoParams& params, const unsigned char* extradata,
              unsigned extradataLength, unsigned outputSlots);

    // Hands the picture to the ring: in place without post-processing, through the video
    // processor (crop, deinterlacing by picStruct 3 and 4) with it. Flag bit 2: do not publish.
    bool videoProcessOut(bool interlaced, uint32_t rateNum, uint32_t rateDen, uint64_t outputCount, int32_t picStruct,
                         bool secondField, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                         uint32_t displayWidth, uint32_t displayHeight, int32_t flags, uint64_t tag,
                         const HWFrame& current, const std::vector<HWFrame*>& past,
                         const std::vector<HWFrame*>& future) override;
    void swapBuffers() override;
    unsigned freeBuffers() override;
    // The read slot's picture (or, for a non-zero stamp, the slot nearest to it) as a GPU
    // surface; empty on failure. GL thread.
    Surface::Ptr getSurface(Backend backend, uint64_t tag) override;

    // Sizes the processor's reference windows (init, with the factory's mutex held).
    bool queryPipelineCaps();
    // Capability descriptions at DEBUG (init calls them only when DEBUG is on).
    void logFormats();
    void logFilters();
    std::string deinterlacingCaps();

    // State, for the tests and the capture step.
    VAFactory* factory() const { return m_pFactory; }
    uint32_t pixelFormat() const { return m_uPixelFormat; }
    bool postProcessing() const { return m_bPostProcessing; }
    unsigned outputSlots() const { return unsigned(m_aOutputSurfaces.size()); }
    unsigned writeSlot() const;
    unsigned readSlot() const;
    const std::vector<uint32_t>& surfaces() const { return m_aSurfaces; }
    const std::vector<uint32_t>& outputSurfaces() const { return m_aOutputSurfaces; }
    uint32_t context() const { return m_uContext; }
    uint32_t processorContext() const { return m_uProcContext; }
    bool fastPipeline() const { return m_bFastPipeline; }
    bool filmGrain() const { return m_bSeparateOutput; }
    const std::map<uint32_t, uint32_t>& referenceMap() const { return m_oReferenceMap; }

private:
    // The common shape of a decode: under the factory's mutex a picture, the fills, the render
    // into the surface `target`; the limited message on failure.
    bool decodePicture(uint32_t target, const char* message, const std::function<bool(VAPicture&)>& fill);
    void publish(uint64_t tag);
    uint32_t surfaceOf(uint32_t index) const;

    std::map<uint32_t, uint32_t> m_oReferenceMap; // picture order count -> ReferenceFrames index
    VAFactory* m_pFactory = nullptr;               // not owned
    int m_iWidth = 0, m_iHeight = 0;
    uint32_t m_uPixelFormat = 0;
    uint32_t m_uPrimaries = 1, m_uTransfer = 1, m_uMatrix = 1;
    unsigned char m_uDepth = 8;
    QOVCodecType m_eCodec = QOV_CODEC_UNKNOWN;
    unsigned m_uWriteSlot = 0; // output mutex
    unsigned m_uReadSlot = 0;  // output mutex
    uint32_t m_uConfig = 0;
    std::vector<uint32_t> m_aSurfaces;
    uint32_t m_uContext = 0;
    bool m_bPostProcessing = false;
    uint32_t m_uProcConfig = 0;
    std::vector<uint32_t> m_aOutputSurfaces;
    unsigned m_uOutputWidth = 0, m_uOutputHeight = 0;
    std::vector<uint64_t> m_aStamps; // output mutex
    std::vector<HWFrame*> m_aHeld;
    std::vector<float> m_aValues;
    uint32_t m_uProcContext = 0;
    std::vector<uint32_t> m_aFilters;
    int m_iDeinterlacingFilter = -1;
    bool m_bFastPipeline = false;
    mutable std::mutex m_outputLock; // guards m_uWriteSlot, m_uReadSlot and m_aStamps
};

// The per-decoder limit on repeated messages: 16 lines per decoder, then one warning, for the
// 100 decoders that logged last. Process-wide; any thread.
class VADecoderLogLimiter {
public:
    static constexpr int kMessages = 16;
    static constexpr size_t kDecoders = 100;

    static void log(const void* decoder, qovlog::Level level, const std::string& message);
    // Forgets a decoder (its destructor), so that a later one at the same address starts anew.
    static void forget(const void* decoder);
    // The message count of a decoder (tests).
    static int count(const void* decoder);
};

} // namespace svg
