// Test helpers of the renderer: a swap chain that keeps what it is given, and a renderer set up
// on it with a test clock, a scratch progress file and no device-control automaton.
#pragma once

#include "ConfigTestSupport.h"
#include "DisplayTestSupport.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/ShallowFloor.h"
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/SVGRender.h"
#include "device/svgrender/SwapChain.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <string>
#include <vector>

namespace svgrendertest {

// Hands out raster buffers of its size and keeps the times and the last picture it is given.
class KeepingChain : public SwapChain {
public:
    struct Shown {
        int64_t presentTime, documentTime, duration, startTime;
    };

    KeepingChain(uint32_t buffers, FrameDuration period, uint32_t w, uint32_t h)
        : SwapChain(buffers, buffers), width(w), height(h),
          device(std::make_shared<svg::CairoRasterDevice>(svg::sRGB, 4096, 4096, svg::DisplayInfo::makeSDR()))
    {
        frameDuration = period;
    }
    std::unique_ptr<FrameBuffer2> getBuffer() override
    {
        if (noBuffer)
            return nullptr;
        auto b = std::make_unique<FrameBufferRaw>(device.get(), width, height, nullptr);
        if (!withPaintCtx)
            b->paintCtx.reset();
        return b;
    }
    bool queueBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override
    {
        shown.push_back(Shown{buffer->presentTime, buffer->documentTime, buffer->duration, buffer->startTime});
        last.reset(static_cast<FrameBufferRaw*>(buffer.release()));
        return true;
    }
    void discardBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override
    {
        ++discarded;
        buffer.reset();
    }
    int64_t bufferQueue() const override { return queueUs; }
    unsigned freeCount() const override { return free; }
    bool isAlive() const override { return true; }
    int64_t presentationLatency() const override { return latencyNs; }

    // The last shown picture's pixel as 0xRRGGBB.
    uint32_t pixel(uint32_t x, uint32_t y) const
    {
        const unsigned char* p = last->pixels.get() + size_t(y) * last->stride + size_t(x) * 4;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

    uint32_t width, height;
    std::shared_ptr<svg::CairoRasterDevice> device;
    std::vector<Shown> shown;
    std::unique_ptr<FrameBufferRaw> last;
    int discarded = 0;
    int64_t queueUs = 0;
    int64_t latencyNs = 0; // what the output says a frame needs from its start to the screen
    unsigned free = 1;
    bool noBuffer = false;
    bool withPaintCtx = true;
};

// A renderer on a KeepingChain and a FakeClock, safe mode (no automaton), the progress file in
// a scratch folder, no network faces.
class RenderRig {
public:
    explicit RenderRig(uint32_t buffers = 3, FrameDuration period = FrameDuration(1, 50), uint32_t w = 64,
                       uint32_t h = 48, void (*adjust)(SVGRenderConfig&) = nullptr, bool diskCache = false,
                       bool atTheFloor = false)
        : chain(buffers, period, w, h)
    {
        initEngineNames();
        svg::ColorSpec::setRenderingMode(svg::sRGB, svg::Gamma, 400);
        FT_Init_FreeType(&ft);
        fonts = std::make_unique<svg::FontDB>(ft);
        if (diskCache) {
            // Network content through the disk cache, as the player has it, in the scratch folder.
            ResourceFactoryConfig fc;
            fc.root = scratch.file("cache/");
            fc.tempDir = scratch.file("tmp/");
            fc.cookieDir = scratch.file("cookiejar/");
            fc.credentialsFile = scratch.file("qovpasswd.xml");
            qovtest::shallowFloor(fc);
            if (atTheFloor) {
                fc.minFreeSpace = 1.0f;   // any byte is past the floor: nothing is stored
                fc.minFreeSpaceBytes = 0; // and no minimum size keeps it off
            }
            factory = std::make_unique<ResourceFactory>(&fc, "");
        } else {
            factory = std::make_unique<ResourceFactory>(nullptr, "");
        }
        SVGRenderConfig config;
        config.progressFile = scratch.file("progress");
        config.displayInfoFile = scratch.file("display-info");
        config.allowEvents = true;
        if (adjust)
            adjust(config);
        render = std::make_unique<SVGRender>(fonts.get(), config, factory.get());
        render->setClock(&clock);
        render->setSwapChain(&chain);
        render->setDisplayStep(period);
        render->setDim(w, h, 0, 0, AspectOther, 0, "", 0, 0);
        render->m_tMaxRenderingDelay = 0;
        render->startRendering(true);
    }
    ~RenderRig()
    {
        render->stopRendering();
        render.reset();
        fonts.reset();
        factory.reset();
        FT_Done_FreeType(ft);
    }
    // Opens an SVG document text as a data URI; 0 on success.
    int open(const std::string& text, const char* type = "image/svg+xml")
    {
        return render->openURI(URI::fromData(text, type), nullptr);
    }
    // Renders n frames; false when one of them failed.
    bool frames(int n)
    {
        bool reload = false;
        for (int i = 0; i < n; ++i)
            if (!render->renderBuffer(reload))
                return false;
        return true;
    }

    Scratch scratch;
    FakeClock clock;
    KeepingChain chain;
    FT_Library ft = nullptr;
    std::unique_ptr<svg::FontDB> fonts;
    std::unique_ptr<ResourceFactory> factory;
    std::unique_ptr<SVGRender> render;
};

// A document of the given size filled with one colour, with optional extra content and root
// attributes.
inline std::string filledDocument(unsigned w, unsigned h, const char* fill, const std::string& rootAttrs = "",
                                  const std::string& body = "")
{
    return "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(w) + "' height='" +
           std::to_string(h) + "' viewBox='0 0 " + std::to_string(w) + " " + std::to_string(h) + "' " + rootAttrs +
           "><rect width='" + std::to_string(w) + "' height='" + std::to_string(h) + "' fill='" + fill + "'/>" +
           body + "</svg>";
}

// A SMIL presentation of the given duration on a white 64 × 48 layout.
inline std::string smilOfDuration(const char* dur)
{
    return std::string("<smil xmlns='http://www.w3.org/ns/SMIL'><head><layout><root-layout width='64' height='48' "
                       "backgroundColor='#ffffff'/></layout></head><body dur='") +
           dur + "'><par dur='1s'/></body></smil>";
}

} // namespace svgrendertest
