// The EGL device's frames: locked buffers as DRM framebuffers, page flips in passes, the flip
// events and the vsync loop that tunes the display PLLs.
#include "device/svglib/gpu/EGLDevice.h"

#include "device/svglib/gpu/i915_common.h"
#include "device/svglib/gpu/internal/GLLog.h"
#include "device/svglib/gpu/internal/WindowSystem.h"
#include "modeset/DrmApi.h"

#include <drm.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace svg {

using namespace std::chrono_literals;

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000000000;

std::atomic<unsigned> s_servedSlots{0}; // thins the "slot empty" log to one in 60

// Runs when GBM drops the buffer object. It removes the framebuffer that lockBuffer registered and
// frees the heap cell holding its id, so the cell must not be freed elsewhere once it is attached.
void destroyBuffer(gbm_bo* bo, void* data)
{
    auto* cell = static_cast<uint32_t*>(data);
    if (modeset::drmApi().rmFB(gpu::windowSystem().deviceFd(bo), *cell) != 0)
        QOVLOG_ERROR(gs_pGLPaintLogger, "The DRM frame buffer cannot be removed: %s", strerror(errno));
    delete cell;
}

unsigned secs(int64_t ns)
{
    return unsigned(ns / kSecond);
}

unsigned usecs(int64_t ns)
{
    return unsigned(ns % kSecond / 1000);
}

// The flips combine a rotation bit from the cases above with one further bit: 20 is 4 + 16 and 17
// is 1 + 16. An unlisted orientation is treated as horizontal.
uint64_t rotationMask(ScreenOrientation orientation)
{
    switch (orientation) {
    case OrientationHorizontal: return 1;
    case OrientationRotateRight: return 2;
    case OrientationRotate180: return 4;
    case OrientationRotateLeft: return 8;
    case OrientationFlipVert: return 20;
    case OrientationFlipHor: return 17;
    default: return 1;
    }
}

// Frees the request on each way out of a pass in pageFlip, including the exceptions thrown halfway
// through filling it.
struct AtomicReq {
    drmModeAtomicReqPtr req = nullptr;
    ~AtomicReq()
    {
        if (req)
            modeset::drmApi().atomicFree(req);
    }
};

} // namespace

EGLDevice::Buffer::~Buffer()
{
    // The buffer goes back to its GBM surface when the last shared pointer to it goes, so that
    // surface must still exist then. The callback runs afterwards, when the buffer object may
    // already be reused for drawing.
    gpu::windowSystem().releaseBuffer(surface, bo);
    if (releaseCallback)
        releaseCallback(this);
}

int32_t ppmToFixed(double ppm)
{
    const double v = ppm * 65536.0;
    // The addend is the largest double below 0.5. Adding 0.5 itself would carry a value just under
    // one half up to 1.
    const double magnitude = std::trunc(std::fabs(v) + 0.49999999999999994);
    return int32_t(v < 0 ? -magnitude : magnitude);
}

size_t walkDrmEvents(const uint8_t* data, size_t size,
                     const std::function<void(uint32_t, uint32_t, uint32_t, uint32_t)>& flipComplete)
{
    size_t offset = 0;
    // The length check below keeps offset from passing size, so this unsigned subtraction cannot
    // wrap. Headers and events are copied out because the byte buffer need not be aligned for
    // them.
    while (size - offset >= sizeof(drm_event)) {
        drm_event header;
        std::memcpy(&header, data + offset, sizeof header);
        // A length that cannot hold its header, or that runs past the bytes, ends the walk.
        if (header.length < sizeof(drm_event) || header.length > size - offset)
            break;
        // Other event types, and flip events too short for their fields, are stepped over by their
        // stated length. Two 32-byte flip events in 70 bytes give two callbacks and a result of
        // 64.
        if (header.type == DRM_EVENT_FLIP_COMPLETE && header.length >= sizeof(drm_event_vblank)) {
            drm_event_vblank e;
            std::memcpy(&e, data + offset, sizeof e);
            flipComplete(e.sequence, e.tv_sec, e.tv_usec, e.crtc_id);
        }
        offset += header.length;
    }
    return offset;
}

// Turns the frame just swapped into a buffer that can be flipped. GBM surfaces reuse a few buffer
// objects, so the DRM framebuffer is added on the first sight of each one and its id is kept as
// user data; later locks find it there. Returns null on failure.
std::shared_ptr<EGLDevice::Buffer> EGLDevice::lockBuffer()
{
    const gpu::WindowSystem& ws = gpu::windowSystem();
    gbm_bo* bo = ws.lockFrontBuffer(m_pGbmSurface);
    if (!bo) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "The GBM front buffer cannot be locked");
        return nullptr;
    }
    if (!ws.userData(bo)) {
        auto* cell = new uint32_t(0);
        uint32_t handles[4] = {}, pitches[4] = {}, offsets[4] = {};
        uint64_t modifiers[4] = {};
        // The DRM call takes four planes at most, and entries for absent planes stay zero. The
        // modifier belongs to the whole buffer object, so it is repeated for each plane.
        const int planes = std::min(ws.planeCount(bo), 4);
        const uint64_t modifier = ws.modifier(bo);
        for (int i = 0; i < planes; ++i) {
            handles[i] = ws.handleForPlane(bo, i);
            pitches[i] = ws.strideForPlane(bo, i);
            offsets[i] = ws.offset(bo, i);
            modifiers[i] = modifier;
        }
        if (modeset::drmApi().addFB2WithModifiers(m_pDrm->m_iFd, ws.width(bo), ws.height(bo), ws.format(bo), handles,
                                                  pitches, offsets, modifiers, cell, DRM_MODE_FB_MODIFIERS) != 0) {
            QOVLOG_ERROR(gs_pGLPaintLogger, "The DRM frame buffer cannot be added: %s", strerror(errno));
            // The locked buffer is given back, or the surface would have one fewer to draw into.
            // The cell is deleted by hand because it was not attached yet; after setUserData that
            // is destroyBuffer's duty.
            ws.releaseBuffer(m_pGbmSurface, bo);
            delete cell;
            return nullptr;
        }
        ws.setUserData(bo, cell, destroyBuffer);
    }
    return std::make_shared<Buffer>(m_pGbmSurface, bo);
}

// The caller holds m_flipLock. The remembered correction goes back to 0 together with the
// hardware, so that pageFlipHandler sees the next nonzero correction as a change and programs it.
void EGLDevice::resetVsyncLocked()
{
    i915_reset_vsync();
    m_bSkipOneFrame = false;
    m_nLastFreqCorrection = 0;
    m_oVsyncLoop.reset();
}

// Returns false only in power save. True means that the call ended without error, not that the
// frame was shown: a skipped frame and a device without outputs give true as well. A missing
// buffer and failed DRM calls throw.
bool EGLDevice::pageFlip(const std::shared_ptr<Buffer>& buffer, const UTCClockValue& start, const UTCClockValue& end)
{
    // 1-2: power save
    const bool powerSave = m_bPowerSaveRequest;
    if (powerSave != m_bPowerSaveApplied) {
        if (m_bVsyncTuning) {
            // The lock covers only the vsync state and is released before the CRTCs are switched.
            // The applied flag is set last, after the switch has returned.
            std::lock_guard<std::mutex> lock(m_flipLock);
            resetVsyncLocked();
            if (m_bMultiscreenApplied)
                QOVLOG_INFO(gs_pGLPaintLogger, "%s",
                            powerSave ? "Entering power save mode, vsync paused" : "Exiting power save mode, vsync resumed");
            m_nReportBase = m_nNextReportBase = 0;
        }
        deactivateCRTCs(powerSave);
        m_bPowerSaveApplied = powerSave;
    }
    // Leaves before the buffer is checked, so a null buffer is acceptable while power save is on.
    if (powerSave)
        return false;
    // 3: multiscreen
    const bool multiscreen = m_bMultiscreenRequest;
    {
        std::lock_guard<std::mutex> lock(m_flipLock);
        if (multiscreen != m_bMultiscreenApplied) {
            m_bMultiscreenApplied = multiscreen;
            if (m_bVsyncTuning) {
                resetVsyncLocked();
                QOVLOG_INFO(gs_pGLPaintLogger, "%s",
                            multiscreen ? "Entering multiscreen mode, vsync resumed" : "Exiting multiscreen mode, vsync paused");
                m_nReportBase = m_nNextReportBase = 0;
            }
        }
    }
    // 4-7
    if (!buffer)
        throw std::runtime_error("No buffer to display");
    const int64_t s = start.count(), e = end.count();
    {
        std::lock_guard<std::mutex> lock(m_flipLock);
        // The first frame after a reset becomes the base from which pageFlipHandler spaces its
        // reports.
        if (m_bVsyncTuning && m_bMultiscreenApplied && m_nReportBase <= 0)
            m_nReportBase = m_nNextReportBase = s;
    }
    // Set by pageFlipHandler after a flip that came too late. Dropping one frame leaves the
    // previous one on screen and wins back a whole period, far quicker than tuning the clock.
    if (m_bSkipOneFrame) {
        QOVLOG_DEBUG(gs_pGLPaintLogger, "FLIP SKIPPED ONE FRAME TO SPEED UP VSYNC");
        m_bSkipOneFrame = false;
        return true;
    }
    if (m_oOutputs.empty())
        return true;
    // 8: passes
    const modeset::DrmApi& drm = modeset::drmApi();
    // The id is the cell attached by lockBuffer, so the buffer has to come from there.
    const uint32_t fbId = *static_cast<const uint32_t*>(gpu::windowSystem().userData(buffer->bo));
    const bool several = m_oOutputs.size() > 1;
    size_t served = 0;
    // Each pass fills the free slots, commits them together and waits for flip events, which free
    // more slots. It ends once as many slots were served as there are outputs, or earlier when the
    // wait becomes too short.
    do {
        const int64_t now = drm.realTimeNs();
        int64_t wait = kSecond;
        AtomicReq req;
        struct Served {
            Output* output;
            int64_t start, end;
        };
        std::vector<Served> servedNow;
        // A pass that shows nothing leaves its slots as they were before it.
        auto unserve = [&] {
            for (const Served& x : servedNow) {
                x.output->pending.reset();
                x.output->frameStart = x.start;
                x.output->frameEnd = x.end;
            }
        };
        for (auto& [crtc, slot] : m_oOutputs) {
            Output& o = *slot;
            // This output's previous flip has not completed, so it is left for a later pass.
            if (o.pending) {
                QOVLOG_DEBUG(gs_pGLPaintLogger, "FLIP slot occupied now=%u.%06u end=%u.%06u new end=%u.%06u", secs(now),
                             usecs(now), secs(o.frameEnd), usecs(o.frameEnd), secs(e), usecs(e));
                continue;
            }
            // An output served in an earlier pass already carries this frame's start, so the
            // strict comparison keeps it from being served twice. A single output needs no such
            // test, because one service ends the loop.
            if (!several || (o.frameStart > 0 && o.frameStart < s)) {
                if (++s_servedSlots >= 60) {
                    s_servedSlots = 0;
                    QOVLOG_DEBUG(gs_pGLPaintLogger,
                                 "FLIP slot empty at %u.%06u prev end=%u.%06u new start = %u.%06u (%+ldus to now) new "
                                 "end=%u.%06u (%+ldus to previous end)",
                                 secs(now), usecs(now), secs(o.frameEnd), usecs(o.frameEnd), secs(s), usecs(s),
                                 long(s > 0 && now > 0 ? (s - now) / 1000 : 0), secs(e), usecs(e),
                                 long(e / 1000 - o.frameEnd / 1000));
                }
                ++served;
                // Allocated on first need, so a pass with all slots occupied commits nothing and
                // only waits.
                if (!req.req) {
                    req.req = drm.atomicAlloc();
                    if (!req.req)
                        throw std::bad_alloc();
                }
                const int64_t width = int64_t(o.right) - o.left, height = int64_t(o.bottom) - o.top;
                const int64_t hd = o.mode->hdisplay, vd = o.mode->vdisplay;
                int64_t srcW, srcH, crtcW, crtcH;
                // The source size is in buffer pixels and the CRTC size in screen pixels, so a
                // quarter turn crosses them. A 1080x1920 box on a 1920x1080 mode has a source of
                // 1080x1920 and a CRTC area of 1920x1080. The minimum crops instead of scaling.
                if (o.orientation == OrientationRotateRight || o.orientation == OrientationRotateLeft) {
                    srcW = crtcH = std::min(width, vd);
                    srcH = crtcW = std::min(height, hd);
                } else {
                    srcW = crtcW = std::min(width, hd);
                    srcH = crtcH = std::min(height, vd);
                }
                const DrmPlane* plane = o.pipe ? o.pipe->plane : nullptr;
                const uint32_t planeId = plane ? plane->id : 0;
                // Source values are 16.16 fixed point and CRTC values whole pixels. Positions are
                // relative to the surface box, whose corner is the buffer's origin: an output at
                // 1920 in a box starting at 0 gets 1920 << 16, which is 125829120.
                const std::pair<DrmProp, uint64_t> sets[] = {
                    {SRC_X, uint64_t(int64_t(o.left) - m_oSurfaceBox.left) << 16},
                    {SRC_Y, uint64_t(int64_t(o.top) - m_oSurfaceBox.top) << 16},
                    {SRC_W, uint64_t(srcW) << 16},
                    {SRC_H, uint64_t(srcH) << 16},
                    {CRTC_X, 0},
                    {CRTC_Y, 0},
                    {CRTC_W, uint64_t(crtcW)},
                    {CRTC_H, uint64_t(crtcH)},
                    {::rotation, rotationMask(o.orientation)},
                    {FB_ID, fbId},
                };
                for (const auto& [prop, value] : sets) {
                    // A missing plane fails on the first property, before its ids are read.
                    if (!plane || drm.atomicAddProperty(req.req, planeId, plane->prop_ids[prop], value) < 0) {
                        unserve();
                        throw std::runtime_error(strfmt("Failed to add framebuffer to plane %u", planeId));
                    }
                }
                // The old times are saved before being overwritten, for unserve. The slot's shared
                // pointer then keeps the buffer locked while the kernel works with it.
                servedNow.push_back({&o, o.frameStart, o.frameEnd});
                o.pending = buffer;
                o.frameStart = s;
                o.frameEnd = e;
            }
            // With several outputs the wait ends 10 ms after an output's last flip, and the
            // earliest such moment counts. If the last flips were 4 ms and 7 ms ago, the waits are
            // 6 ms and 3 ms, so 3 ms is used. A single output keeps the full second.
            if (several) {
                int64_t t = 10 * kMs;
                if (now > 0 && o.lastFlip > 0)
                    t = std::max<int64_t>(0, 10 * kMs - (now - o.lastFlip));
                wait = std::min(wait, t);
            }
        }
        if (req.req && drm.atomicCommit(m_pDrm->m_iFd, req.req, DRM_MODE_PAGE_FLIP_EVENT, this) != 0) {
            // Saved first, because releasing buffers in unserve may change errno.
            const int err = errno;
            unserve();
            throw std::runtime_error(strfmt("Page flip failed: %s", strerror(err)));
        }
        // Too short for poll, which counts whole milliseconds. Returning here is normal, even if
        // some outputs did not get this frame.
        if (wait < kMs)
            return true;
        handlePageFlipEvent(std::chrono::nanoseconds(wait));
    } while (served < m_oOutputs.size());
    return true;
}

void EGLDevice::handlePageFlipEvent(std::chrono::nanoseconds timeout)
{
    const modeset::DrmApi& drm = modeset::drmApi();
    struct pollfd p = {drm.eventFd(m_pDrm->m_iFd), POLLIN, 0};
    const int ready = drm.poll(&p, 1, int(timeout.count() / kMs));
    if (ready < 0)
        throw std::runtime_error(strfmt("poll failed: %s", strerror(errno)));
    if (ready == 0) {
        // Only the full second used for a single output counts as a failure. The shorter waits
        // between passes may run out without an event, and pageFlip simply looks at the slots
        // again.
        if (timeout == 1s)
            throw std::runtime_error("poll timed out");
        return;
    }
    uint8_t bytes[1024];
    const ssize_t n = read(p.fd, bytes, sizeof bytes);
    if (n < 0) {
        // No data after all, or an interrupted call: the next pass or the next frame will read the
        // event.
        if (errno == EAGAIN || errno == EINTR)
            return;
        throw std::runtime_error(strfmt("read failed: %s", strerror(errno)));
    }
    walkDrmEvents(bytes, size_t(n), [this](uint32_t sequence, uint32_t sec, uint32_t usec, uint32_t crtc) {
        pageFlipHandler(sequence, sec, usec, crtc);
    });
}

void EGLDevice::pageFlipHandler(uint32_t sequence, uint32_t sec, uint32_t usec, uint32_t crtcId)
{
    // An event for a CRTC that is no longer in use is ignored.
    auto it = m_oOutputs.find(crtcId);
    if (it == m_oOutputs.end())
        return;
    Output& o = *it->second;
    const int64_t due = o.frameStart;
    // The new frame is on screen now, so the one shown before loses this output's hold on it.
    // Where that was the last hold, its buffer returns to GBM here.
    o.displayed = std::move(o.pending);
    o.pending.reset();
    o.lastFlip = modeset::drmApi().realTimeNs();
    if (!m_bVsyncTuning || due <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_flipLock);
    if (!m_bMultiscreenApplied)
        return;
    int64_t measured = int64_t((uint64_t(sec) * 1000000 + usec) * 1000);
    // The event may carry monotonic or real time. A value below this bound is taken as monotonic
    // and shifted, since the due time it is compared with is real time.
    if (measured < 1700000000LL * kSecond)
        measured += g_qwMonotonicToRealTimeOffsetNs.load();
    const int64_t diff = measured - due;
    m_nLastVsyncDiff = diff;
    // More than half a period plus 1 ms late, which at 16666666 ns is 9333333 ns, calls for
    // skipping a frame. Smaller errors, and early flips of less than two periods, go to the loop;
    // anything earlier still is only recorded and logged.
    if (diff > m_nFramePeriod / 2 + kMs) {
        m_bSkipOneFrame = true;
    } else if (-2 * m_nFramePeriod < diff && diff < 2 * m_nFramePeriod) {
        m_oVsyncLoop.feedBack(ticks(measured), ticks(due), gs_pGLPaintLogger);
        const int32_t correction = ppmToFixed(m_oVsyncLoop.ppm);
        // The hardware is written only when the fixed-point value changes, not on each flip.
        if (correction != m_nLastFreqCorrection) {
            i915_program_vsync(correction);
            m_nLastFreqCorrection = correction;
        }
        int64_t interval = 10 * kSecond;
        if (m_nReportBase > 0) {
            const int64_t since = due - m_nReportBase;
            // Reports thin out with time since the base: each 10 s for the first two minutes, each
            // 60 s up to ten minutes, then each 300 s. The base advances by the interval and not
            // to the due time, so late frames do not shift the schedule.
            interval = since <= 120 * kSecond ? 10 * kSecond : since <= 600 * kSecond ? 60 * kSecond : 300 * kSecond;
        }
        if (m_nNextReportBase > 0 && due >= m_nNextReportBase + interval) {
            QOVLOG_INFO(gs_pGLPaintLogger, "Vsync diff: %+.2fms, ppm: %+.1f", double(m_nLastVsyncDiff) * 1e-6,
                        m_oVsyncLoop.ppm);
            m_nNextReportBase += interval;
        }
    }
    QOVLOG_TRACE(gs_pGLPaintLogger,
                 "Page flip: sequence: %u, crtc_id: %3u, tv: %u.%06u, et: %u.%06u, diff: %+ldus, ppm: %+.1f", sequence,
                 crtcId, secs(measured), usecs(measured), secs(due), usecs(due), long(measured / 1000 - due / 1000),
                 m_nLastFreqCorrection / 65536.0);
}

// True while at least one output still waits for its flip event; bufferUsed below asks instead
// whether a frame is on screen.
bool EGLDevice::bufferPending() const
{
    for (const auto& [crtc, o] : m_oOutputs) {
        if (o->pending)
            return true;
    }
    return false;
}

bool EGLDevice::bufferUsed() const
{
    for (const auto& [crtc, o] : m_oOutputs) {
        if (o->displayed)
            return true;
    }
    return false;
}

void EGLDevice::getVSyncInfo(bool& locked, std::chrono::nanoseconds& diff, double& ppm) const
{
    std::lock_guard<std::mutex> lock(m_flipLock);
    // Says that tuning is running, not that the difference is small; callers judge that from diff,
    // which is positive when the flip came late.
    locked = m_bVsyncTuning && m_bMultiscreenApplied && !m_bPowerSaveApplied;
    diff = std::chrono::nanoseconds(m_nLastVsyncDiff);
    ppm = m_oVsyncLoop.ppm;
}

void EGLDevice::frameDur(uint32_t& numerator, uint32_t& denominator) const
{
    // If either number exceeds 32 bits, both are divided by 1000 so that the ratio survives:
    // 49500000 over 5940000000 becomes 49500 over 5940000, still 1/120. Remainders are cut off.
    if (m_nFrameNum <= 0xFFFFFFFFull && m_nFrameDen <= 0xFFFFFFFFull) {
        numerator = uint32_t(m_nFrameNum);
        denominator = uint32_t(m_nFrameDen);
    } else {
        numerator = uint32_t(m_nFrameNum / 1000);
        denominator = uint32_t(m_nFrameDen / 1000);
    }
}

} // namespace svg
