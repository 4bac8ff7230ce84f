// svg::AsyncVideoSurface: a software video decoder with a thread of its own, for the devices
// that paint on the player thread (the file and raster outputs), so that a video too heavy to
// decode never holds the frame loop. The player thread queues packets; each frame names its
// picture, the last packet queued; the thread decodes up to it through a svg::ListVideoDecoder,
// which in real-time play publishes only that picture and, once the video falls behind, decodes
// key pictures only and says so once. A frame waits for its picture without limit where the
// document clock does not run on the wall clock (ListVideoDecoder::ms_bRenderWaits), else at
// most ListVideoDecoder::kPictureWait, and then shows the newest picture decoded. The thread
// never writes into the buffer last handed out. Player thread, but for the decoding thread.
#pragma once

#include "device/svglib/paint/VideoSurface.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace svg {

class ListVideoDecoder;
class SoftVideoSurface;

class AsyncVideoSurface : public VideoSurface {
public:
    // The decoder's buffers: the one drawn, the newest decoded, the one being written.
    static constexpr unsigned kBuffers = 3;
    // The longest a real-time frame of a slow output waits for its picture (a quarter of its
    // last step, at least ListVideoDecoder::kPictureWait): a 3840 x 2160 output's 400 ms steps
    // wait up to it, where a 640 x 360 clip's 16 pictures a step took 20-40 ms to decode.
    static constexpr std::chrono::milliseconds kSlowOutputWait{100};
    // How long a real-time frame waits for its picture after a step of the output of `lastStep`
    // (0: none yet).
    static std::chrono::nanoseconds pictureWait(std::chrono::nanoseconds lastStep);
    // A codec of moving pictures that SoftVideoSurface decodes (no still picture, GIF, raw or PDF).
    static bool suits(QOVCodecType codec);

    // Takes a decoder initialised with kBuffers buffers and starts its thread.
    AsyncVideoSurface(std::unique_ptr<SoftVideoSurface> decoder, unsigned fpsNum, unsigned fpsDen);
    ~AsyncVideoSurface() override;

    bool setData(const Packet* packet, int flags, uint64_t timestamp) override;
    Surface::Ptr getSurface(Backend backend, uint64_t timestamp) override;
    RasterSurface* getRasterOut(uint64_t timestamp) override;
    // The newest picture is always the one shown: nothing to swap or drop.
    void swapBuffers() override {}
    bool dropSurface() override { return false; }
    bool clearAllCache(PaintCtx* ctx) override;
    int getAdditionalPipeDepth() const override { return m_nPipeDepth; }
    bool hasPicture() const override;

    // Tests: packets queued, packets the thread has taken (decoded or dropped), the decoder (read
    // once a frame has waited for its picture).
    uint64_t queued() const;
    uint64_t decoded() const;
    const SoftVideoSurface* decoder() const { return m_pSoft; }

private:
    class Thread;
    // Once a frame: waits for its picture as the play mode allows and tells the decoder
    // whether it was late.
    void settle() const;
    void startThread();
    void stopThread();

    std::shared_ptr<ListVideoDecoder> m_pDecoder;
    SoftVideoSurface* m_pSoft = nullptr; // owned by m_pDecoder
    std::unique_ptr<Thread> m_pThread;
    int m_nPipeDepth = 0;
    uint64_t m_nWanted = 0;          // the last packet queued
    mutable uint64_t m_nSettled = 0; // the last frame's picture, the last settle waited for
    mutable std::chrono::steady_clock::time_point m_tLastSettle; // none yet
};

} // namespace svg
