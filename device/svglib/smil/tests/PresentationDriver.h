// Test driver of the SMIL player: a runtime root that opens SMIL files or texts through a
// resource factory (so that media references reach their files), frames through the Cairo raster
// context, and the picture written as a PNG file.
#pragma once

#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/smil/SMILPlayer.h"
#include "device/svglib/smil/testing/TimelineHarness.h"
#include "utils/URI.h"

#include <cairo.h>

#include <memory>
#include <string>

namespace playertest {

class PresentationDriver {
public:
    PresentationDriver(int width, int height, std::string aspect = "xMidYMid meet")
        : m_oDevice(svg::sRGB, width, height, nullptr), m_oRoot(&m_oLock), m_strAspect(std::move(aspect)),
          m_nWidth(width), m_nHeight(height)
    {
        ResourceFactory::ms_strReleaseFile = "/nonexistent/release";
        ResourceFactoryConfig config;
        config.enable = false;
        m_pFactory = std::make_unique<ResourceFactory>(&config, "test");
        m_pCtx.reset(svg::createCairoRasterCtx(&m_oDevice, svg::SurfaceARGB, width, height, 0, 0));
        m_oRoot.setLogEnabled(true);
    }
    ~PresentationDriver() { m_oRoot.close(); }

    // Opens a file through the factory as a SMIL presentation.
    bool openFile(const std::string& path)
    {
        std::shared_ptr<ResAc> r = m_pFactory->newResAc(URI::fromFileName(path), URI(), -1, ResourceOptions());
        if (!r->get(ResAc::GET_DEFAULT))
            return false;
        return open(r);
    }
    // Opens a text held in memory (references in it reach no files).
    bool openText(const std::string& text, const char* uri = "file:///mem/doc.smil")
    {
        return open(std::make_shared<smiltest::TextResAc>(text, uri));
    }
    bool open(const std::shared_ptr<ResAc>& resource)
    {
        auto saved = svg::TopLevel::ms_pfnMakeContainer;
        svg::TopLevel::ms_pfnMakeContainer = [](svg::TopLevel* root, svg::Container::Type) -> svg::Container* {
            return new svg::SMILPlayer(root, nullptr, nullptr);
        };
        m_oLock.mlock();
        bool ok = m_oRoot.open(resource, ContentType(std::string("application/smil")));
        m_oLock.munlock();
        svg::TopLevel::ms_pfnMakeContainer = saved;
        if (ok && player())
            player()->setViewport(static_cast<float>(m_nWidth), static_cast<float>(m_nHeight), m_strAspect, "");
        return ok;
    }

    svg::SMILPlayer* player() const { return svg::SMILPlayer::of(m_oRoot.topContainer()); }
    svg::TopLevel& root() { return m_oRoot; }
    svg::CairoPaintCtx* context() const { return m_pCtx.get(); }

    // One frame at `ms` on a white raster: the model step, then the paint.
    void frame(int64_t ms)
    {
        const svg::PaintServer white{svg::ColorSpec(1, 1, 1)};
        m_pCtx->fillRectVirtual(0, 0, m_nWidth, m_nHeight, white, 1.0f, svg::vector<svg::Region>(), std::string());
        svg::SMILPlayer* p = player();
        if (!p)
            return;
        const svg::ClockValue t{svg::ticks(ms * 1000000)};
        m_oLock.rlock();
        p->animateAt(t, m_pCtx.get(), svg::Matrix::identity, svg::Matrix::identity, nullptr, 1.0f, svg::SoundAlignBoth);
        p->renderAt(t, m_pCtx.get(), svg::Matrix::identity, svg::Matrix::identity, 1.0f, svg::vector<svg::Region>(),
                    nullptr, 1.0f, svg::SoundAlignBoth);
        m_oLock.runlock(false);
    }

    // The raster without alpha (the fixtures paint an opaque background; AE counts ignore alpha).
    bool writePNG(const std::string& path) const
    {
        cairo_surface_t* out = cairo_image_surface_create_for_data(m_pCtx->pixels(), CAIRO_FORMAT_RGB24, m_nWidth,
                                                                   m_nHeight, m_pCtx->rowBytes());
        const bool ok = cairo_surface_write_to_png(out, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(out);
        return ok;
    }

    // One pixel as 0xRRGGBB.
    uint32_t rgb(int x, int y) const
    {
        const unsigned char* row = m_pCtx->pixels() + static_cast<size_t>(y) * m_pCtx->rowBytes();
        return *reinterpret_cast<const uint32_t*>(row + static_cast<size_t>(x) * 4) & 0xffffffu;
    }

private:
    svg::CairoRasterDevice m_oDevice;
    svg::RenderLock m_oLock;
    svg::TopLevel m_oRoot;
    std::unique_ptr<ResourceFactory> m_pFactory;
    std::unique_ptr<svg::CairoPaintCtx> m_pCtx;
    std::string m_strAspect;
    int m_nWidth, m_nHeight;
};

} // namespace playertest
