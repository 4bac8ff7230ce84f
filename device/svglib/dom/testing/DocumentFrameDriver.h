// svg::testing::DocumentFrameDriver: plays a document file through svg::Document as the renderer
// does (render side of the lock, model step, paint pass) into a Cairo raster of a chosen size,
// and writes frames as PNG files for picture comparisons. Tests and benches only; header-only.
#pragma once

#include "device/resac/ContentType.h"
#include "device/resac/ResAcFile.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/media/AudioContext.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/CairoSurface.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/URI.h"

#include <cairo.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace svg::testing {

class DocumentFrameDriver {
public:
    // A white-backed raster of width × height pixels; the document is fitted into it by its own
    // preserveAspectRatio (or `fit`). In a half-float `mode` the caller also sets the thread's
    // colour target (ColorSpec::setRenderingMode) before the document opens.
    DocumentFrameDriver(int width, int height, std::string fit = "xMidYMid meet", RenderingMode mode = sRGB)
        : m_oDevice(mode, width, height, nullptr), m_oRoot(&m_oLock), m_strFit(std::move(fit)),
          m_nWidth(width), m_nHeight(height)
    {
        m_pCtx.reset(createCairoRasterCtx(&m_oDevice, SurfaceARGB, width, height, 0, 0));
    }
    ~DocumentFrameDriver()
    {
        m_oRoot.close();
        m_pFactory.reset();
        if (!m_strTempDir.empty())
            removeTree(m_strTempDir);
    }

    // The resource factory's configuration (its times, the cache's floor), for a test to change
    // before the first open; `cache`: the disk cache on, in the driver's scratch folder.
    ResourceFactoryConfig& factoryConfig(bool cache)
    {
        m_bCache = cache;
        return m_oFactoryConfig;
    }

    // Opens a document file through a resource factory of its own (no disk cache unless
    // factoryConfig turned it on), so that the
    // document's pictures and nested documents open as the player's do; false when the runtime
    // root refuses it.
    bool open(const std::string& path, const std::string& mime = "image/svg+xml")
    {
        if (!m_pFactory) {
            char scratch[] = "/tmp/qov-frame-driver-XXXXXX";
            if (mkdtemp(scratch))
                m_strTempDir = scratch;
            m_oFactoryConfig.enable = m_bCache;
            m_oFactoryConfig.tempDir = m_strTempDir + "/";
            m_oFactoryConfig.root = m_strTempDir + "/cache/";
            m_pFactory = std::make_unique<ResourceFactory>(&m_oFactoryConfig, "");
        }
        std::shared_ptr<ResAc> file;
        try {
            file = m_pFactory->newResAc(URI::fromFileName(path), URI::Empty, -1, ResourceOptions());
            file->get(ResAc::GET_DEFAULT);
        } catch (const std::exception&) {
            return false;
        }
        return open(file, mime);
    }
    // Opens a document from an accessor (one of a resource factory, to reach other schemes).
    bool open(const std::shared_ptr<ResAc>& resource, const std::string& mime = "image/svg+xml")
    {
        if (!m_oLock.mlock())
            return false;
        // Other tests of a binary may have installed a container maker of their own: a document
        // plays in a plain svg::Document; only openPresentation opens a SMIL presentation, in what
        // the installed maker makes (the engine's SMIL player).
        auto saved = TopLevel::ms_pfnMakeContainer;
        if (!m_bPresenting)
            TopLevel::ms_pfnMakeContainer = [](TopLevel* root, Container::Type type) -> Container* {
                return type == Container::TYPE_DOCUMENT ? new Document(root, nullptr, nullptr) : nullptr;
            };
        bool ok = m_oRoot.open(resource, ContentType(mime));
        TopLevel::ms_pfnMakeContainer = saved;
        if (ok && m_oRoot.topContainer())
            m_oRoot.topContainer()->setViewport(static_cast<float>(m_nWidth), static_cast<float>(m_nHeight), m_strFit,
                                                "");
        m_oLock.munlock();
        return ok;
    }

    // Opens a SMIL presentation file; frames then play it as they play a document.
    bool openPresentation(const std::string& path)
    {
        m_bPresenting = true;
        const bool ok = open(path, "application/smil");
        m_bPresenting = false;
        return ok;
    }

    // Sound: from now on each frame's paint context carries `audio` (not owned; null: none) with
    // the frame's wall-clock time (wallStartNs + the document time) and length, and each frame
    // ends with one playOut, as the renderer does.
    void setAudio(AudioContext* audio, int64_t wallStartNs, int64_t frameNs = 20000000)
    {
        m_pAudio = audio;
        m_iWallStart = wallStartNs;
        m_iFrameNs = frameNs;
        m_pCtx->setAudioContext(audio);
    }

    // Moves the wall clock of later frames by `ns` against the document time: a document that
    // jumps (a seek) keeps its wall clock running on when the jump is taken back here.
    void shiftWall(int64_t ns) { m_iWallShift += ns; }

    Document* document() const
    {
        Container* c = m_oRoot.topContainer();
        return c && c->type() == Container::TYPE_DOCUMENT ? static_cast<Document*>(c) : nullptr;
    }
    TopLevel& root() { return m_oRoot; }
    CairoPaintCtx* context() const { return m_pCtx.get(); }

    // One frame at document time `ms`: model step then paint, on a white background unless
    // `clear` is false (a frame painted over the last one shows what the pass left out).
    void frame(int64_t ms, bool clear = true, const Matrix& frameMatrix = Matrix::identity)
    {
        frameAtNs(ms * 1000000, clear, frameMatrix);
    }
    void frameAtNs(int64_t ns, bool clear = true, const Matrix& frameMatrix = Matrix::identity)
    {
        if (clear)
            fillWhite();
        Container* d = m_oRoot.topContainer(); // a document or a SMIL presentation
        if (!d)
            return;
        m_oLock.rlock();
        if (m_pAudio)
            m_pCtx->setFrameTime(ticks(m_iWallStart + m_iWallShift + ns), ticks(m_iFrameNs));
        ClockValue t{ticks(ns)};
        d->animateAt(t, m_pCtx.get(), frameMatrix, frameMatrix, nullptr, 1.0f, SoundAlignBoth);
        vector<Region> dirty;
        d->renderAt(t, m_pCtx.get(), frameMatrix, frameMatrix, 1.0f, dirty, nullptr, 1.0f, SoundAlignBoth);
        m_oLock.runlock(false);
        if (m_pAudio)
            m_pAudio->playOut(ticks(m_iWallStart + m_iWallShift + ns), ticks(m_iFrameNs));
    }

    // One frame at document time `ms` painted into another context (a GPU context, say) instead
    // of the driver's raster; nothing is cleared first.
    void frameInto(PaintCtx* ctx, int64_t ms, const Matrix& frameMatrix = Matrix::identity)
    {
        Container* d = m_oRoot.topContainer();
        if (!d || !ctx)
            return;
        m_oLock.rlock();
        ClockValue t{ticks(ms * 1000000)};
        d->animateAt(t, ctx, frameMatrix, frameMatrix, nullptr, 1.0f, SoundAlignBoth);
        vector<Region> dirty;
        d->renderAt(t, ctx, frameMatrix, frameMatrix, 1.0f, dirty, nullptr, 1.0f, SoundAlignBoth);
        m_oLock.runlock(false);
    }

    // The raster as a PNG file; false when Cairo could not write it.
    bool writePNG(const std::string& path)
    {
        SurfacePtr s = m_pCtx->getSurface(BackendCairo);
        auto* cs = dynamic_cast<CairoSurface*>(s.get());
        return cs && cairo_surface_write_to_png(cs->image(), path.c_str()) == CAIRO_STATUS_SUCCESS;
    }

    // Premultiplied BGRA of one pixel (little-endian ARGB32).
    uint32_t pixel(int x, int y)
    {
        SurfacePtr s = m_pCtx->getSurface(BackendCairo);
        auto* cs = dynamic_cast<CairoSurface*>(s.get());
        if (!cs)
            return 0;
        cairo_surface_t* img = cs->image();
        cairo_surface_flush(img);
        const unsigned char* data = cairo_image_surface_get_data(img);
        int stride = cairo_image_surface_get_stride(img);
        return *reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4);
    }

    void fillWhite()
    {
        PaintServer white{ColorSpec(1, 1, 1)};
        vector<Region> none;
        m_pCtx->fillRectVirtual(0, 0, m_nWidth, m_nHeight, white, 1.0f, none, std::string());
    }

private:
    static void removeTree(const std::string& path)
    {
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..")
                    continue;
                const std::string child = path + "/" + name;
                struct stat st;
                if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    removeTree(child);
                else
                    unlink(child.c_str());
            }
            closedir(d);
        }
        rmdir(path.c_str());
    }

    ResourceFactoryConfig m_oFactoryConfig;
    std::unique_ptr<ResourceFactory> m_pFactory;
    std::string m_strTempDir;
    CairoRasterDevice m_oDevice;
    RenderLock m_oLock;
    TopLevel m_oRoot;
    std::unique_ptr<CairoPaintCtx> m_pCtx;
    std::string m_strFit;
    bool m_bPresenting = false; // openPresentation is opening
    bool m_bCache = false;      // the factory's disk cache on (factoryConfig)
    int m_nWidth, m_nHeight;
    AudioContext* m_pAudio = nullptr; // not owned
    int64_t m_iWallStart = 0;
    int64_t m_iWallShift = 0;
    int64_t m_iFrameNs = 20000000;
};

} // namespace svg::testing
