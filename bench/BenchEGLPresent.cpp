// The EGL output device's frame path on the stand-in card and the headless window system: CPU per
// frame of lockBuffer + pageFlip + the flip event for 1 and 3 outputs, beside the bare atomic
// commit and event read a presenter cannot do without (x_bare: the bare time over ours; the lock
// includes the stand-in's copy of the pbuffer, which a card does not make). The closed vsync loop
// on a display 40 ppm fast reports its settling time in simulated seconds and the flip error's
// p50 and p99 after settling (counters settle_s, err_p50_us, err_p99_us).
#include "bench/EGLBenchRig.h"
#include "device/svglib/gpu/EGLDevice.h"
#include "device/svglib/gpu/i915_common.h"
#include "device/svglib/gpu/internal/WindowSystem.h"
#include "device/svglib/gpu/testing/HeadlessGBM.h"
#include "device/svglib/gpu/testing/PciRegisterFile.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/style/DisplayInfo.h"
#include "modeset/DrmApi.h"
#include "modeset/DrmDevice.h"
#include "modeset/Logger.h"
#include "modeset/testing/FakeCard.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using eglbench::Rig;

double cpuSeconds()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The bare path on the same card: one commit of FB_ID on every plane with an event, its poll and read.
double bareFrameSeconds(Rig& rig, uint32_t fb, int frames)
{
    const modeset::DrmApi& api = modeset::drmApi();
    const int fd = rig.drm->m_iFd;
    std::vector<uint32_t> fbProps;
    for (const auto& pipe : rig.drm->m_oPipes) {
        if (pipe.plane && pipe.crtc)
            fbProps.push_back(pipe.plane->prop_ids[FB_ID]);
    }
    std::vector<uint32_t> planeIds;
    for (const auto& pipe : rig.drm->m_oPipes) {
        if (pipe.plane && pipe.crtc)
            planeIds.push_back(pipe.plane->id);
    }
    const double start = cpuSeconds();
    for (int n = 0; n < frames; ++n) {
        drmModeAtomicReqPtr req = api.atomicAlloc();
        for (size_t i = 0; i < planeIds.size(); ++i)
            api.atomicAddProperty(req, planeIds[i], fbProps[i], fb);
        api.atomicCommit(fd, req, DRM_MODE_PAGE_FLIP_EVENT, nullptr);
        api.atomicFree(req);
        unsigned got = 0;
        while (got < planeIds.size()) {
            struct pollfd p = {api.eventFd(fd), POLLIN, 0};
            if (api.poll(&p, 1, 1000) <= 0)
                break;
            uint8_t bytes[1024];
            const ssize_t r = read(p.fd, bytes, sizeof bytes);
            got += unsigned(r > 0 ? size_t(r) / sizeof(drm_event_vblank) : 0);
        }
    }
    return (cpuSeconds() - start) / frames;
}

void BM_FlipFrame(benchmark::State& state)
{
    setenv("LP_NUM_THREADS", "2", 0);
    Rig rig(unsigned(state.range(0)));
    if (!rig.ok) {
        state.SkipWithError("the EGL device cannot be created");
        return;
    }
    svg::EGLDevice& d = *rig.device;
    int64_t due = rig.card->now();
    uint32_t fb = 0;
    double cpu = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        auto buffer = d.lockBuffer();
        if (!buffer) {
            state.SkipWithError("no buffer");
            return;
        }
        fb = *static_cast<const uint32_t*>(svg::gpu::windowSystem().userData(buffer->bo));
        due += 16666667;
        d.pageFlip(buffer, svg::UTCClockValue(due), svg::UTCClockValue(due + 16666667));
        while (d.bufferPending())
            d.handlePageFlipEvent(std::chrono::seconds(1));
        buffer.reset();
        cpu += cpuSeconds() - start;
        ++frames;
    }
    const double ours = cpu / double(std::max<int64_t>(frames, 1));
    const double bare = bareFrameSeconds(rig, fb, 200);
    state.counters["cpu_us"] = ours * 1e6;
    state.counters["bare_us"] = bare * 1e6;
    state.counters["x_bare"] = ours > 0 ? bare / ours : 0;
}
BENCHMARK(BM_FlipFrame)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_VsyncLoopSettling(benchmark::State& state)
{
    for (auto _ : state) {
        svg::PciRegisterFile regs = svg::PciRegisterFile::machine("TGL");
        svg::setPciBackend(&regs);
        double settle = -1;
        std::vector<double> errors;
        {
            Rig rig(2);
            rig.card->clockFactor = [&](uint32_t) { return regs.comboFactor(0x164284); };
            if (!rig.ok || !rig.device->vsyncTuning()) {
                state.SkipWithError("no tuned device");
                svg::setPciBackend(nullptr);
                return;
            }
            svg::EGLDevice& d = *rig.device;
            for (uint32_t crtc : rig.crtcs)
                rig.card->setDrift(crtc, 40);
            d.setMultiscreenMode(true);
            auto buffer = d.lockBuffer();
            const int64_t t0 = int64_t(rig.card->nextVblank(rig.crtcs[0])) + 2000000;
            rig.card->nextVblank(rig.crtcs[1]);
            const int64_t frames = 10 * 60 * 60;
            for (int64_t n = 0; n < frames; ++n) {
                const int64_t due = t0 + n * 1000000000 / 60;
                d.pageFlip(buffer, svg::UTCClockValue(due), svg::UTCClockValue(due + d.framePeriod()));
                bool locked;
                std::chrono::nanoseconds diff;
                double ppm;
                d.getVSyncInfo(locked, diff, ppm);
                if (settle < 0 && std::fabs(ppm + 40) < 2 && std::llabs(diff.count()) < 1000000)
                    settle = double(n) / 60;
                if (settle >= 0)
                    errors.push_back(std::fabs(double(diff.count())) * 1e-3);
            }
            buffer.reset();
        }
        svg::setPciBackend(nullptr);
        std::sort(errors.begin(), errors.end());
        state.counters["settle_s"] = settle;
        state.counters["err_p50_us"] = errors.empty() ? 0 : errors[errors.size() / 2];
        state.counters["err_p99_us"] = errors.empty() ? 0 : errors[errors.size() * 99 / 100];
    }
}
BENCHMARK(BM_VsyncLoopSettling)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
