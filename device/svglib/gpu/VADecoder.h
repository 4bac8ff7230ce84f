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

#include "device/svglib/bitstream/H264ReferenceDPB.h"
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

struct h264_slice_header;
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

    bool videoDecodeMPEG2(const Packet& packet, const MPEG2BitstreamParser& parser, uint32_t target, uint32_t forward,
                          uint32_t backward, bool secondField) override;
    bool videoDecodeVC1(const Packet& packet, const VC1BitstreamParser& parser, uint32_t target, uint32_t forward,
                        uint32_t backward) override;
    bool videoDecodeMJPEG(const Packet& packet, const MJPEGBitstreamParser& parser, uint32_t target) override;
    bool videoDecodeHEVC(const Packet& packet, const HEVCBitstreamParser& parser, HWFrame& current,
                         HEVCReferenceDPB& references) override;
    bool videoDecodeAV1(const Packet& packet, const AV1BitstreamParser& parser, const av1::frame_header& header,
                        HWFrame& current, HWFrame* const (&slots)[8], HWFrame& output) override;
    bool videoDecodeH264(const Packet& packet, const H264BitstreamParser& parser, uint32_t target,
                         const H264ReferenceDPB& references) override;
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

    // H.264 reference lists (clauses 8.2.4.2 and 8.2.4.3 of the standard): one short-term
    // reference while the initial lists are ordered, and one list entry (PicNum or
    // LongTermPicNum; no slot: no picture).
    struct Ref {
        const H264ReferenceDPB::Slot* slot = nullptr;
        int32_t frameNumWrap = 0;
    };
    struct RefPic {
        const H264ReferenceDPB::Slot* slot = nullptr;
        int32_t picNum = 0;
    };
    // The initial lists of a P or B slice (list 1 for B only), cut or padded to the active
    // counts; `poc` is the current picture's count.
    static void initRefLists(std::vector<RefPic>& list0, std::vector<RefPic>& list1, int32_t poc,
                             const h264_slice_header& header, const H264ReferenceDPB& references);
    // Applies the stored modification operations of one list.
    static void modifyRefList(std::vector<RefPic>& list, const h264_slice_header& header, bool list1,
                              const H264ReferenceDPB& references);
    static const H264ReferenceDPB::Slot* findShortTerm(const h264_slice_header& header,
                                                       const H264ReferenceDPB& references, int32_t picNum);
    static const H264ReferenceDPB::Slot* findLongTerm(const h264_slice_header& header,
                                                      const H264ReferenceDPB& references, int32_t longTermPicNum);

    // One VA entry (a VAPictureH264) from a slot, and a list into 32 VA entries (the entries
    // that name a picture, in order, then invalid ones; fields flagged by their parity).
    void fillH264Picture(void* entry, const H264ReferenceDPB::Slot& slot, uint32_t flags) const;
    void fillH264RefList(void* entries, const h264_slice_header& header, const std::vector<RefPic>& list) const;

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
    // Records the stamp of the write slot and advances it; output mutex held.
    void publishLocked(uint64_t tag);
    bool fillMPEG2PictureParams(VAPicture& picture, const MPEG2BitstreamParser& parser, uint32_t forward,
                                uint32_t backward, bool secondField);
    bool fillMPEG2Matrices(VAPicture& picture, const MPEG2BitstreamParser& parser);
    bool fillMPEG2Slices(VAPicture& picture, const Packet& packet, const MPEG2BitstreamParser& parser);
    bool fillVC1PictureParams(VAPicture& picture, const VC1BitstreamParser& parser, uint32_t forward,
                              uint32_t backward);
    bool fillVC1Slices(VAPicture& picture, const Packet& packet, const VC1BitstreamParser& parser);
    bool fillHEVCPictureParams(VAPicture& picture, const HEVCBitstreamParser& parser, const HWFrame& current,
                               const HEVCReferenceDPB& references);
    bool fillHEVCMatrices(VAPicture& picture, const HEVCBitstreamParser& parser);
    bool fillHEVCSlices(VAPicture& picture, const Packet& packet, const HEVCBitstreamParser& parser,
                        const HEVCReferenceDPB& references);
    bool fillAV1PictureParams(VAPicture& picture, const AV1BitstreamParser& parser, const av1::frame_header& header,
                              const HWFrame& display, HWFrame* const (&slots)[8], const HWFrame& decode);
    bool fillAV1Slices(VAPicture& picture, const Packet& packet, const av1::frame_header& header);
    bool fillMJPEGPictureParams(VAPicture& picture, const MJPEGBitstreamParser& parser);
    bool fillMJPEGSlices(VAPicture& picture, const Packet& packet, const MJPEGBitstreamParser& parser);
    // The surface of a reference index; VA_INVALID_SURFACE for none (0xFFFF).
    uint32_t referenceOf(uint32_t index) const;
    bool fillH264PictureParams(VAPicture& picture, const H264BitstreamParser& parser, uint32_t target,
                               const H264ReferenceDPB& references);
    bool fillH264Matrices(VAPicture& picture, const H264BitstreamParser& parser);
    bool fillH264Slices(VAPicture& picture, const Packet& packet, const H264BitstreamParser& parser,
                        const H264ReferenceDPB& references);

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
    mutable std::mutex m_outputLock; // guards the slots, stamps, output surfaces (progressive) and values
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
