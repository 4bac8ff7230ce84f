// svg::ListSurface: a deferred surface of the display-list back end, standing for a surface that
// is made later: ahead on the swap chain's pool (prepare, upload) or on demand at replay
// (getOut). Always held by std::shared_ptr. Made on the player thread, prepared and uploaded on
// pool workers, asked for its output on the render thread; the swap chain's scheduling keeps
// prepare of a surface from running beside its getOut.
#pragma once

#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/Surface.h"

#include <atomic>
#include <functional>
#include <memory>

namespace svg {

class PaintDevice;
class RasterSurface;

class ListSurface : public Surface {
public:
    enum Type : int32_t {
        TypeSimilarScene = 1,
        TypeSimilarRaster = 2,
        TypeGaussian = 3,
        TypeComposition = 4,
        TypeColorMatrix = 5,
        TypeImage = 6,
        TypeVideoFrame = 7,
        TypeHTMLFrame = 8,
        TypePDFPage = 10,
        TypeBitmap = 11,
    };

    // A render or upload job the swap chain attaches; owned by the surface.
    class Job {
    public:
        virtual ~Job() = default;
        bool isDone() const { return m_bDone.load(); }
        void setDone() { m_bDone.store(true); }

    private:
        std::atomic<bool> m_bDone{false};
    };

    ListSurface(Type type, SurfaceType surfaceType, int width, int height);
    ~ListSurface() override;

    // The real surface for the target context; null when none can be made.
    virtual std::shared_ptr<Surface> getOut(PaintCtx* target) = 0;
    // The software pixels of a prepared result, or null.
    virtual RasterSurface* getRasterOut() = 0;
    // Renders ahead on a pool worker.
    virtual void prepare(PaintDevice* device);
    // Makes the device's back-end surface ahead.
    virtual void upload(PaintDevice* device);
    virtual void readback(PaintDevice* device);
    virtual void setSyncFence(const std::shared_ptr<Surface>& source, std::shared_ptr<PaintCtx::Fence>&& fence);
    // The deferred surfaces this one is made from, in the order the scheduler visits them.
    virtual void forEachInput(const std::function<void(const std::shared_ptr<ListSurface>&)>& visit) const;

    Type getListType() const { return m_eType; }
    Job* renderJob() const { return m_pRenderJob.get(); }
    Job* uploadJob() const { return m_pUploadJob.get(); }
    void setRenderJob(std::unique_ptr<Job> job) { m_pRenderJob = std::move(job); }
    void setUploadJob(std::unique_ptr<Job> job) { m_pUploadJob = std::move(job); }

    // The back end a target draws with: its own, or its device's for scene contexts.
    static Backend targetBackend(PaintCtx* target);
    // Whether a surface made for back end `made` serves a request for `wanted`: both of the
    // Cairo class, both plain, a native back end with the same value, or a request of no class
    // (the list and scene back ends) for a surface of neither the Cairo nor the plain class.
    static bool serves(int32_t made, int32_t wanted);

private:
    Type m_eType;
    std::unique_ptr<Job> m_pRenderJob;
    std::unique_ptr<Job> m_pUploadJob;
};

} // namespace svg
