// svg::HWAcceleratedVideoSurface: the video surface of a stream the GPU decodes. It parses the
// elementary stream with the codec's bitstream parser, keeps a fixed pool of decode surfaces
// (one svg::HWFrame each), waits for a random-access picture after a start or a seek, hands
// each picture to the back-end (svg::HWVideoDecoder) and outputs the frames in display order
// through the back-end's post-processing, at field rate for deinterlaced video, repeating
// frames at flush packets and keeping the past and future windows the post-processor wants.
// The codec subclasses (below) decide per picture which pool frame is decoded into, which
// frames are its references and when a frame is shown.
//
// Made by `factory` for a back-end that is already initialised for the stream. All calls come
// from the thread that feeds the video sink; nothing is locked.
#pragma once

#include "device/svglib/media/HWVideoDecoder.h"
#include "device/svglib/paint/VideoSurface.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace svg {

class BitstreamParser;
class H264ReorderDPB;

class HWAcceleratedVideoSurface : public VideoSurface {
public:
    // setData flags.
    static constexpr int kDiscontinuity = 1;
    static constexpr int kLate = 2;
    // The surface index of no frame.
    static constexpr uint32_t kNoSurface = HWVideoDecoder::kNoSurface;

    // The surface of the codec over `decoder`, or null for a codec it does not manage (the
    // decoder is then dropped). `alphaOnly` goes to the base, `hevcFullSliceHeaders` to the
    // HEVC parser.
    static VideoSurface* factory(QOVCodecType codec, const VideoParams& params, uint32_t rateNum, uint32_t rateDen,
                                 const unsigned char* extradata, uint32_t extradataSize,
                                 std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly, bool hevcFullSliceHeaders);

    ~HWAcceleratedVideoSurface() override;

    bool setData(const Packet* packet, int flags, uint64_t tag) override;
    Surface::Ptr getSurface(Backend backend, uint64_t tag) override;
    bool dropSurface() override;
    unsigned freeBuffers() override;
    void swapBuffers() override;
    bool isHardwareAccelerated() const override;
    int getAdditionalPipeDepth() const override;
    bool hasPicture() const override { return m_uOutputCount > 0; }
    using VideoSurface::setData;

    // Feeds codec configuration to the parser.
    void setExtraData(const unsigned char* data, int size);

    // The codec's picture management.
    virtual HWFrame* flush() = 0;
    // Prepares picture `index` of the packet: `surface` is its decode target (kNoSurface: none).
    // True when another picture of the packet follows.
    virtual bool begin(const Packet& packet, uint32_t index, uint32_t& surface) = 0;
    virtual bool decode(const Packet& packet, BitstreamParser& parser, uint32_t surface) = 0;
    // The frame to show now, without a reference of its own; null for none.
    virtual HWFrame* end() = 0;
    virtual void flushAfterSeek();
    virtual void updateCrop();

    bool videoProcessOut(HWFrame* frame, bool secondField, int flags, uint64_t tag);
    void releasePastAndFuture();

    // State, for the back-ends' tests and the bench.
    HWVideoDecoder& backend() { return *m_pDecoder; }
    const HWFrame& poolFrame(uint32_t i) const { return *m_aPool[i]; }
    uint32_t poolSize() const { return uint32_t(m_aPool.size()); }
    uint64_t outputCount() const { return m_uOutputCount; }
    bool waitingForRandomAccess() const { return m_bWaitingForRandomAccess; }
    bool configured() const { return m_bConfigured; }
    const HWFrame* currentOutput() const { return m_pCurrentOutput; }
    const std::vector<HWFrame*>& pastFrames() const { return m_aPast; }
    const std::vector<HWFrame*>& futureFrames() const { return m_aFuture; }
    BitstreamParser* parser() { return m_pParser.get(); }

protected:
    HWAcceleratedVideoSurface(QOVCodecType codec, const VideoParams& params, uint32_t rateNum, uint32_t rateDen,
                              std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly);
    // The pool of the back-end's surface count in the codec's frame type, made once by the
    // codec's constructor.
    template <class F> void makePool()
    {
        m_aPool.clear();
        for (uint32_t i = 0; i < m_pDecoder->surfaceCount(); ++i) {
            m_aPool.push_back(std::make_unique<F>());
            m_aPool.back()->surfaceIndex = i;
        }
    }
    // The first free pool frame with one reference, or null.
    HWFrame* takeFreeFrame();
    static void copyPacket(const Packet& packet, Frame& frame);
    static void releaseFrame(HWFrame*& frame);
    // The common part of the teardown, before the pool goes: the shown frames, then the
    // back-end (it never outlives its frames). Each codec's destructor calls it after releasing
    // its own frames.
    void destroy();

    uint32_t m_uRateNum, m_uRateDen;
    int32_t m_iAdditionalPipeDepth = 0;
    std::unique_ptr<BitstreamParser> m_pParser;
    bool m_bConfigured = false;
    std::unique_ptr<HWVideoDecoder> m_pDecoder;
    bool m_bWaitingForRandomAccess = true;
    uint64_t m_uOutputCount = 0;
    uint32_t m_uCropLeft = 0, m_uCropTop = 0;
    HWFrame* m_pPending = nullptr;
    HWFrame* m_pHeld = nullptr;
    int32_t m_iCurrentStructure = 0;
    int32_t m_iLastStructure = 0;
    int32_t m_iRepeatCounter = -1;
    std::vector<HWFrame*> m_aPast;   // most recent first
    HWFrame* m_pCurrentOutput = nullptr;
    std::vector<HWFrame*> m_aFuture; // oldest first
    bool m_bInterlaced = false, m_bFieldRate = false;

private:
    // Step 5e of a packet: a decoded or flushed frame to show.
    bool newFrame(HWFrame* frame, int32_t packetStructure, int flags, uint64_t tag);
    bool interlacedFinish(int flags, uint64_t tag, bool result);

    std::vector<std::unique_ptr<HWFrame>> m_aPool;
};

// MPEG-2, MPEG-4 Part 2 and VC-1: I, P and B pictures with one forward and one backward
// reference frame.
class HWAcceleratedVideoSurfaceIPB : public HWAcceleratedVideoSurface {
public:
    ~HWAcceleratedVideoSurfaceIPB() override;
    HWFrame* flush() override;
    HWFrame* end() override;
    void flushAfterSeek() override;

protected:
    HWAcceleratedVideoSurfaceIPB(QOVCodecType codec, const VideoParams& params, uint32_t rateNum, uint32_t rateDen,
                                 std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly);
    // The picture's target from its kind: `structure` as the codec gives it.
    void beginPicture(bool intra, bool reference, int32_t structure, bool secondField, uint32_t& surface,
                      const Packet& packet);

    HWFrame* m_pCurrent = nullptr;
    HWFrame* m_pForward = nullptr;
    HWFrame* m_pBackward = nullptr;
    HWFrame* m_pFirstField = nullptr; // the frame of the last first field; no reference of its own
    bool m_bSecondField = false;
    bool m_bReference = false;
    bool m_bHasB = false;
    uint32_t m_uForwardIndex = kNoSurface, m_uBackwardIndex = kNoSurface;
};

class HWAcceleratedVideoSurfaceMPEG2 : public HWAcceleratedVideoSurfaceIPB {
public:
    HWAcceleratedVideoSurfaceMPEG2(const VideoParams& params, uint32_t rateNum, uint32_t rateDen,
                                   std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly);
    ~HWAcceleratedVideoSurfaceMPEG2() override;
    bool begin(const Packet& packet, uint32_t index, uint32_t& surface) override;
    bool decode(const Packet& packet, BitstreamParser& parser, uint32_t surface) override;

private:
    int64_t m_iLastTemporalReference = -1;
    uint32_t m_uLastPictureStructure = 0;
};

class HWAcceleratedVideoSurfaceMPEG4 : public HWAcceleratedVideoSurfaceIPB {
public:
    HWAcceleratedVideoSurfaceMPEG4(const VideoParams& params, uint32_t rateNum, uint32_t rateDen,
                                   std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly);
    ~HWAcceleratedVideoSurfaceMPEG4() override;
    bool begin(const Packet& packet, uint32_t index, uint32_t& surface) override;
    bool decode(const Packet& packet, BitstreamParser& parser, uint32_t surface) override;
};

class HWAcceleratedVideoSurfaceVC1 : public HWAcceleratedVideoSurfaceIPB {
public:
    HWAcceleratedVideoSurfaceVC1(QOVCodecType codec, const VideoParams& params, uint32_t rateNum, uint32_t rateDen,
                                 const unsigned char* extradata, uint32_t extradataSize,
                                 std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly);
    ~HWAcceleratedVideoSurfaceVC1() override;
    bool begin(const Packet& packet, uint32_t index, uint32_t& surface) override;
    bool decode(const Packet& packet, BitstreamParser& parser, uint32_t surface) override;
};

class HWAcceleratedVideoSurfaceH264 : public HWAcceleratedVideoSurface {
public:
    class HWH264Frame : public HWFrame {
    public:
        int32_t topPoc = INT32_MIN, bottomPoc = INT32_MIN;
    };

    HWAcceleratedVideoSurfaceH264(const VideoParams& params, uint32_t rateNum, uint32_t rateDen,
                                  std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly);
    ~HWAcceleratedVideoSurfaceH264() override;
    HWFrame* flush() override;
    bool begin(const Packet& packet, uint32_t index, uint32_t& surface) override;
    bool decode(const Packet& packet, BitstreamParser& parser, uint32_t surface) override;
    HWFrame* end() override;
    void flushAfterSeek() override;
    void updateCrop() override;

    const H264ReferenceDPB& referenceDPB() const { return *m_pReference; }

private:
    bool activeParameterSets() const;

    std::unique_ptr<H264ReorderDPB> m_pReorder;
    std::unique_ptr<H264ReferenceDPB> m_pReference;
    HWH264Frame* m_pCurrent = nullptr;
    int32_t m_iPoc = 0;
    bool m_bReset = false;
    unsigned m_uReorderDepth, m_uReferenceFrames;
};

class HWAcceleratedVideoSurfaceHEVC : public HWAcceleratedVideoSurface {
public:
    class HWHEVCFrame : public HWFrame {
    public:
        int32_t poc = 0;
    };

    HWAcceleratedVideoSurfaceHEVC(const VideoParams& params, uint32_t rateNum, uint32_t rateDen,
                                  std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly, bool fullSliceHeaders);
    ~HWAcceleratedVideoSurfaceHEVC() override;
    HWFrame* flush() override;
    bool begin(const Packet& packet, uint32_t index, uint32_t& surface) override;
    bool decode(const Packet& packet, BitstreamParser& parser, uint32_t surface) override;
    HWFrame* end() override;
    void flushAfterSeek() override;
    void updateCrop() override;

private:
    std::unique_ptr<H264ReorderDPB> m_pReorder;
    std::unique_ptr<HEVCReferenceDPB> m_pReference;
    HWHEVCFrame* m_pCurrent = nullptr;
    unsigned m_uReorderDepth, m_uReferenceFrames;
};

class HWAcceleratedVideoSurfaceMJPEG : public HWAcceleratedVideoSurface {
public:
    HWAcceleratedVideoSurfaceMJPEG(const VideoParams& params, uint32_t rateNum, uint32_t rateDen,
                                   std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly);
    ~HWAcceleratedVideoSurfaceMJPEG() override;
    HWFrame* flush() override;
    bool begin(const Packet& packet, uint32_t index, uint32_t& surface) override;
    bool decode(const Packet& packet, BitstreamParser& parser, uint32_t surface) override;
    HWFrame* end() override;
    void flushAfterSeek() override;

private:
    HWFrame* m_pCurrent = nullptr;
};

class HWAcceleratedVideoSurfaceAV1 : public HWAcceleratedVideoSurface {
public:
    HWAcceleratedVideoSurfaceAV1(const VideoParams& params, uint32_t rateNum, uint32_t rateDen,
                                 std::unique_ptr<HWVideoDecoder> decoder, bool alphaOnly);
    ~HWAcceleratedVideoSurfaceAV1() override;
    HWFrame* flush() override;
    bool begin(const Packet& packet, uint32_t index, uint32_t& surface) override;
    bool decode(const Packet& packet, BitstreamParser& parser, uint32_t surface) override;
    HWFrame* end() override;
    void flushAfterSeek() override;

    HWFrame* const (&slots() const)[8] { return m_aSlots; }

private:
    void releaseSlots();

    uint32_t m_uHeaderIndex = 0;
    const av1::frame_header* m_pHeader = nullptr;
    HWFrame* m_pCurrent = nullptr;
    HWFrame* m_pShown = nullptr;
    HWFrame* m_aSlots[8] = {};
    HWFrame* m_pCurrent2 = nullptr;
    HWFrame* m_pShown2 = nullptr;
    HWFrame* m_aSlots2[8] = {};
};

} // namespace svg
