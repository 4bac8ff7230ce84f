// SVGDisplayFile: a display output without a screen that writes every presented frame to an
// image file named after its place in the run and its document time (raw PPM, 8-bit RGBA PNG),
// or checks it against the PNG of an earlier run named after its document time alone, and hands a
// copy of it to the capture sink when one is set. The document time starts again at 0 with each
// document the player opens; the running number keeps the frames of the documents before from
// being written over.
// Synchronous: the frame is written on the render thread inside queueBuffer, through one buffer
// used again for every frame. Render thread only; setBase and getResults while no frame is
// written.
#pragma once

#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SwapChainExternal.h"
#include "utils/APRPool.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace svg {
class CairoRasterDevice;
}
class FrameBufferRaw;

class SVGDisplayFile : public SVGDisplay, public SwapChainExternal, public APRPool {
public:
    enum FileType : int32_t {
        PPM = 0,      // a raw (P6) PPM file a frame
        PNG = 1,      // a PNG file a frame
        PNGCheck = 2, // compare with the PNG of the same name, or write it when there is none
    };

    // Makes the folder `base` names (with missing parents); a failure shows at the writes.
    SVGDisplayFile(FileType type, const std::string& base);
    ~SVGDisplayFile() override;

    // A new raster device and a buffer of the region's size on it.
    bool startDisplay() override;
    // The buffer, then the device it was painted on.
    void releaseDisplay() override;
    SwapChain* getSwapChain() override { return this; }
    bool variableFPS() override { return false; }
    int capturePixelFormat() const override { return 28; } // AV_PIX_FMT_BGRA
    int64_t bufferQueue() const override { return 0; }

    void setStep(const FrameDuration& step) { frameDuration = step; }
    // A new prefix and the running number back to 0; comparison mode: no results, passed.
    void setBase(const std::string& prefix);
    // Comparison mode: one value per compared frame: -1 no reference (written), -2 another size
    // (rewritten), else the mean squared colour difference per pixel (rewritten when above 0).
    // `passed`: no frame differed since setBase.
    const std::vector<int32_t>& getResults(bool& passed) const;

    // <base><running number of the frame, from 0, at least 8 digits>-<document time in ms, at
    // least 8 digits>.<extension>: in the order written, whatever document each frame showed.
    // Comparison mode: <base><document time in ms, at least 8 digits>.png, the reference an
    // earlier run of the same document wrote for that time, whatever frames came before it.
    std::string fileName(const FrameBuffer2& frame, const char* extension) const;

protected:
    // Writes or compares the frame, then hands its copy to the capture sink; false when its file
    // could not be written or read.
    bool swapBuffer(FrameBuffer2* frame) override;

private:
    bool writeToPPM(const FrameBufferRaw& frame);
    bool writeToPNG(const FrameBufferRaw& frame, const std::string& name);
    bool writeToPNGCheck(const FrameBufferRaw& frame);
    // A copy for the capture sink, since the buffer is painted again for the next frame.
    void capture(const FrameBufferRaw& frame);
    // The size written: the region's, within what the buffer holds.
    void writtenSize(const FrameBufferRaw& frame, uint32_t& w, uint32_t& h) const;

    std::unique_ptr<svg::CairoRasterDevice> rasterDevice;
    std::string base;
    FileType fileType;
    bool checkPassed = false;
    uint64_t frameNumber = 0; // of the next frame written
    std::vector<int32_t> results;
};
