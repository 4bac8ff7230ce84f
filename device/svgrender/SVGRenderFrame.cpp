// The frame loop (renderBuffer: pacing, reports and input, the render pass, flush, hand-over,
// statistics, idle passes) and the root render pass (render: reload and end rules, audio level,
// letterbox bars, render-log and report hand-over).
#include "device/svgrender/SVGRender.h"

#include "device/comportfsm/Automaton.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/media/AudioContext.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/Properties.h"
#include "device/svgrender/DisplayClock.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SwapChain.h"
#include "utils/FullIO.h"
#include "utils/StringUtils.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

const qovlog::LoggerPtr& renderLogger()
{
    return SVGDisplay::ms_pLoggerRender;
}

const qovlog::LoggerPtr& comLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::ComPortFsm));
    return s_log;
}

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kInteractionSpan = 30 * kSecond;
constexpr int64_t kIdleSpan = 60 * kSecond;
constexpr int32_t kPipelinedBackend = 1;

// The back end whose contexts finish a frame while the next one is painted.
bool pipelined(const svg::PaintCtx* ctx, bool profiling)
{
    return ctx->getBackend() == kPipelinedBackend && !profiling;
}

// Floor division: the quotient rounded towards minus infinity.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Microseconds between two readings of the steady clock.
int64_t usSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int64_t SVGRender::framePeriodProductNs(uint32_t count) const
{
    if (m_frameDuration.den == 0)
        return 0;
    return int64_t(m_frameDuration.num) * int64_t(count) * 1000000 / int64_t(m_frameDuration.den) * 1000;
}

void SVGRender::lowerLatencies()
{
    if (!m_pSwapChain)
        return;
    const int64_t interact = m_config.interactLatency.isResolved() ? m_config.interactLatency.ticks.count() : 0;
    m_tMaxRenderingDelay = std::min(framePeriodProductNs(m_pSwapChain->nbBuffers), interact);
    m_tMaxMixingDelay = std::min(framePeriodProductNs(m_pSwapChain->nbPresentBuffers), interact);
}

void SVGRender::restoreLatencies()
{
    if (!m_pSwapChain)
        return;
    const int64_t normal = m_config.maxLatency.isResolved() ? m_config.maxLatency.ticks.count() : kSecond;
    m_tMaxRenderingDelay = std::min(framePeriodProductNs(m_pSwapChain->nbBuffers), normal);
    m_tMaxMixingDelay = std::min(framePeriodProductNs(m_pSwapChain->nbPresentBuffers), normal);
}

svg::ticks SVGRender::stepDuration(int64_t frameTime) const
{
    return svg::ticks(m_frameDuration.round(frameTime, 1000000000, 1, static_cast<int32_t>(m_uStepFactor)) -
                      frameTime);
}

void SVGRender::writeProgress(const char* word, bool frameLoop)
{
    if (m_nProgressFd < 0)
        return;
    const size_t length = std::strlen(word) + 1;
    if (::lseek(m_nProgressFd, 0, SEEK_SET) < 0 || write_full(m_nProgressFd, word, length) != 0) {
        if (frameLoop)
            QOVLOG_ERROR(renderLogger(), "failed to update watch file: %s", stringerror(errno).c_str());
        else
            QOVLOG_ERROR(renderLogger(), "Failed to reset watchdog");
    }
}

int64_t SVGRender::nowFollowingClockStep()
{
    auto isStep = [](int64_t d) { return d >= DisplayClock::kClockStepNs || d <= -DisplayClock::kClockStepNs; };
    // Now on the same side of a step as the offset: a step between the two readings would
    // leave a frame time an hour off, and the frame would sleep that long.
    int64_t offset = m_pClock->realtimeOffset(), now = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        now = m_pClock->now();
        const int64_t after = m_pClock->realtimeOffset();
        const bool stepped = isStep(after - offset);
        offset = after;
        if (!stepped)
            break;
    }
    const int64_t last = std::exchange(m_tRealtimeOffset, offset);
    if (last == kNoRealtimeOffset)
        return now;
    const int64_t step = offset - last;
    if (!isStep(step))
        return now;
    // The frames keep their pace and the document its time: the frame clocks, which count on
    // the system clock, move with it (else a step back holds the screen for as long as the step
    // and a step forward skips the document ahead); the wall clock the document reads takes
    // the new time.
    bool wallClockTimed = false;
    {
        std::lock_guard<std::mutex> g(m_timeMutex);
        if (m_tFrameTime > 0)
            m_tFrameTime += step;
        if (m_tNextFrameTime > 0)
            m_tNextFrameTime += step;
        if (m_tWallClock > 0)
            m_tWallClock += step;
        const svg::Container* root = m_pTopLevel ? m_pTopLevel->topContainer() : nullptr;
        wallClockTimed = root && (root->wallClockWatch() || root->reevaluationDeadline() > 0);
    }
    // Script timers wait for durations: they keep the time they had left.
    if (m_pTopLevel)
        m_pTopLevel->noteWallClockStep(step);
    // A document timed by the wall clock follows the new time (it restarts where its timing
    // asks for it); any other plays on as it was.
    if (wallClockTimed)
        QOVLOG_WARN(renderLogger(), "The wall clock stepped by %+.3f s: the document's wall-clock timing follows it",
                    double(step) / 1e9);
    else
        QOVLOG_INFO(renderLogger(), "The wall clock stepped by %+.3f s: the presentation plays on", double(step) / 1e9);
    return now;
}

bool SVGRender::renderBuffer(bool& reload)
{
    // 1-2: a buffer.
    reload = false;
    const bool traceRender = qovlog::isEnabled(renderLogger(), qovlog::Level::Trace);
    const auto callStart = std::chrono::steady_clock::now();
    if (!m_pSwapChain)
        return false;
    std::unique_ptr<FrameBuffer2> buffer = m_pSwapChain->getBuffer();
    if (!buffer)
        return false;
    const int64_t bufferUs = traceRender ? usSince(callStart) : 0;

    // 3: advance the clocks.
    {
        std::lock_guard<std::mutex> g(m_timeMutex);
        const int64_t elapsed = (m_tNextFrameTime > 0 && m_tFrameTime > 0) ? m_tNextFrameTime - m_tFrameTime : 0;
        m_tFrameTime = m_tNextFrameTime;
        if (m_tWallClock > 0)
            m_tWallClock += elapsed;
        m_tDocumentTime += elapsed;
    }
    // 4: now, and a step of the wall clock since the last frame.
    int64_t now = nowFollowingClockStep();
    m_pResourceFactory->setTime(svg::UTCClockValue(now));
    int64_t lateness;
    {
        std::lock_guard<std::mutex> g(m_timeMutex);
        lateness = (now > 0 && m_tFrameTime > 0) ? now - m_tFrameTime : 0;
        // 5: catch up with the display.
        int64_t margin = m_pSwapChain->nbBuffers > 4 ? framePeriodProductNs(m_uStepFactor) : 0;
        // A frame that falls behind is given at least the lead the output lately needed to show
        // a frame from its start (recordings waiting before a slow replay, the GPU, the flip):
        // what it shows, the video picture and the sound mixed for it then meet on the screen
        // at its time, instead of the picture coming late. Never beyond the rendering delay.
        margin = std::max(margin, std::min(m_pSwapChain->presentationLatency(), m_tMaxRenderingDelay));
        if (lateness + margin > 0) {
            const int64_t increment =
                m_frameDuration.ceil(m_tFrameTime + lateness + margin, 1000000000, 1, 0) - m_tFrameTime;
            if (m_config.hurryUp && !m_bPaused) {
                QOVLOG_TRACE(renderLogger(), "Running late: Render %s increased of %s, buffer state: %u",
                             svg::ClockValue(svg::ticks(m_tDocumentTime)).unparse("hms.").c_str(),
                             svg::ClockValue(svg::ticks(increment)).unparse("ms").c_str(),
                             m_pSwapChain->nbBuffers - m_pSwapChain->freeCount());
                if (m_tWallClock > 0)
                    m_tWallClock += increment;
                m_tDocumentTime += increment;
            }
            if (m_tFrameTime > 0) {
                m_tFrameTime += increment;
                lateness = (now > 0 && m_tFrameTime > 0) ? now - m_tFrameTime : 0;
            }
        }
    }
    // 6: the progress file, once a second.
    if (m_nProgressFd >= 0 && now / kSecond != m_tLastAlive / kSecond) {
        writeProgress("alive", true);
        m_tLastAlive = now;
    }
    // 7: wait when early.
    const int64_t sleep = -lateness - m_tMaxRenderingDelay;
    if (sleep > 0 && !m_bFastMode) {
        {
            std::lock_guard<std::mutex> g(m_timeMutex);
            QOVLOG_TRACE(renderLogger(), "Running early: target %s offset %s -> sleep for %dms, buffer state: %u",
                         svg::ClockValue(svg::ticks(m_tDocumentTime)).unparse("hms.").c_str(),
                         svg::ClockValue(svg::ticks(-lateness)).unparse("ms").c_str(),
                         static_cast<int>(sleep / 1000000), m_pSwapChain->nbBuffers - m_pSwapChain->freeCount());
        }
        m_pClock->sleep(sleep);
        now = m_pClock->now();
        m_pResourceFactory->setTime(svg::UTCClockValue(now));
    }
    // 8: the step factor.
    if ((m_fFrameTimeSum > 1000.0f && m_uFrameCount > 9) ||
        m_uFrameCount >= m_uCheckPeriod / std::max(1u, m_uStepFactor))
        updateStepFactor();

    // 9: the buffer's times.
    int64_t frameTime;
    {
        std::lock_guard<std::mutex> g(m_timeMutex);
        frameTime = m_tFrameTime;
    }
    buffer->presentTime = frameTime;
    buffer->startTime = now;
    const svg::ticks step = stepDuration(frameTime);
    buffer->duration = step.count();
    svg::PaintCtx* ctx = buffer->paintCtx.get();
    if (!ctx) {
        // A frame of a size no buffer can have says which size and why; memory short says no more.
        const auto* raw = dynamic_cast<const FrameBufferRaw*>(buffer.get());
        if (raw && (raw->width > FrameBufferRaw::kMaxSide || raw->height > FrameBufferRaw::kMaxSide))
            QOVLOG_ERROR(renderLogger(), "No PaintCTX: a frame of %ux%u pixels is beyond the limit of %u pixels a side",
                         raw->width, raw->height, FrameBufferRaw::kMaxSide);
        else
            QOVLOG_ERROR(renderLogger(), "No PaintCTX");
        m_pSwapChain->discardBuffer(std::move(buffer));
        return false;
    }
    ctx->setFrameTime(svg::ticks(frameTime), step);

    // 10: wall clock and document time.
    int64_t wallClock, docTime;
    {
        std::lock_guard<std::mutex> g(m_timeMutex);
        wallClock = m_tWallClock;
        docTime = m_tDocumentTime;
    }
    buffer->documentTime = docTime;
    m_pTopLevel->setWallClock(svg::UTCClockValue(wallClock), svg::UTCClockValue(now));

    // 11: repetition.
    const svg::ClockValue duration = updateDuration(false);
    int64_t timeInLoop = docTime - m_tLoopStart;
    bool repeatRestart = false;
    if (duration.isResolved() && duration.ticks.count() > 0) {
        const int64_t d = duration.ticks.count();
        if (timeInLoop >= d || timeInLoop < 0) {
            const int64_t k = floorDiv(timeInLoop, d);
            m_tLoopStart += k * d;
            timeInLoop -= k * d;
            repeatRestart = true;
        }
    } else if (timeInLoop < 0) {
        m_tLoopStart = 0;
        timeInLoop = docTime;
    }
    const svg::ClockValue loopTime{svg::ticks(timeInLoop)};

    // 12: caches.
    if (m_bClearCachePending) {
        rlock();
        m_pTopLevel->clearAllCache(ctx);
        runlock(false);
        m_bClearCachePending = false;
    }
    // 13: device reports.
    if (m_pAutomaton) {
        while (svg::ReportPtr report = m_pAutomaton->readReport()) {
            if (report->kind() == svg::OrderedReport::HID_PLUGGED || report->kind() == svg::OrderedReport::HID_REMOVED)
                m_pTopLevel->setHIDList(m_pAutomaton->enumerateHIDDevices());
            if (m_config.allowEvents) {
                lowerLatencies();
                m_tLastInteraction = wallClock;
                m_pTopLevel->postReport(svg::UTCClockValue(wallClock), report);
            }
        }
    }
    // 14: the servers and the D-Bus face, every frame.
    if (m_pSharedVarServer || m_pWebStorageServer)
        m_pTopLevel->setSharedVariables(m_pSharedVarServer, m_pWebStorageServer);
    if (m_config.svgDBusAPI)
        m_pTopLevel->setDBusAPI(static_cast<svg::DBusAPI*>(m_config.svgDBusAPI));
    // 15: user input.
    {
        std::lock_guard<std::mutex> g(m_eventMutex);
        if (m_uiEvents.size() > 0) {
            if (m_config.allowEvents)
                lowerLatencies();
            m_tLastInteraction = wallClock;
            svg::Container* root = m_pTopLevel->topContainer();
            for (uint64_t i = 0; i < m_uiEvents.size(); ++i) {
                std::shared_ptr<svg::EventTrigger>& e = m_uiEvents[i];
                QOVLOG_DEBUG(comLogger(), "%s", e->eventString().c_str());
                if (root)
                    root->postUITrigger(svg::UTCClockValue(wallClock), e);
                if (e->type() == svg::EventTrigger::FOCUSIN)
                    m_bHasFocus = true;
                else if (e->type() == svg::EventTrigger::FOCUSOUT)
                    m_bHasFocus = false;
                e.reset();
            }
            m_uiEvents.clear();
        }
        if (m_bStartOverlay) {
            startOverlay(svg::UTCClockValue(wallClock));
            m_bStartOverlay = false;
        }
    }
    // 16: identity.
    if (!m_config.screenId.empty() && m_config.screenId != "[not defined]")
        m_pTopLevel->setScreenId(m_config.screenId);
    m_pTopLevel->setDeviceName(m_config.deviceName);
    m_pTopLevel->setIgnoreAbsBeginTime(m_config.ignoreAbsBeginTime);

    // 17-24: the frame under the render lock.
    bool result = false;
    float renderMs = 0, flushMs = 0, drawMs = 0;
    const bool profiling = m_config.profiling;
    const bool isPipelined = pipelined(ctx, profiling);
    rlock();
    try {
        {
            std::lock_guard<std::mutex> g(m_timeMutex);
            svg::Container* root = m_pTopLevel->topContainer();
            if (m_bRestartPending && root) {
                m_pTopLevel->setWallClock(svg::UTCClockValue(m_tWallClock), svg::UTCClockValue(now));
                root->restart(svg::ClockValue(svg::ticks(0)), true);
                m_bRestartPending = false;
            }
        }
        if (profiling) {
            svg::SVG::startProfiling(1);
            svg::SVG::addToProfilingReport(strfmt("\n--- Rendering frame at %ld ---", long(timeInLoop / 1000)));
        }
        ctx->setMaxRenderingDelay(svg::ticks(m_tMaxRenderingDelay));
        if (svg::AudioContext* audio = ctx->getAudioContext())
            audio->setMaxMixingDelay(svg::ticks(m_tMaxMixingDelay));

        // 20: render.
        const auto renderStart = std::chrono::steady_clock::now();
        svg::Container* root = m_pTopLevel->topContainer();
        if (repeatRestart && root) {
            if (!root->restart(loopTime, false)) {
                reload = true;
                result = false;
            } else {
                result = render(loopTime, ctx, reload);
            }
        } else {
            result = render(loopTime, ctx, reload);
        }
        // 21: overlays.
        renderOverlay(svg::UTCClockValue(wallClock), ctx);
        renderSafemodeOverlay(loopTime, ctx);
        renderAlertOverlay(svg::UTCClockValue(wallClock), ctx);
        renderMs = usSince(renderStart) * 0.001f;

        // 22: flush.
        const auto flushStart = std::chrono::steady_clock::now();
        if (!isPipelined) {
            if (ctx->flushBlocking() < 0) {
                m_pTopLevel->log(7, loopTime, m_uri, "Rendering failed");
                if (profiling)
                    (void)svg::SVG::stopProfiling();
                result = false;
            } else if (profiling) {
                if (result)
                    ctx->addToProfilingReport();
                (void)svg::SVG::stopProfiling();
            }
            drawMs = ctx->getGPUFrameTime() * 0.001f;
        } else {
            int64_t drawUs = 0;
            if (!flushAll(svg::ticks(timeInLoop), &drawUs))
                result = false;
            drawMs = drawUs * 0.001f;
            if (!reload)
                ctx->flushStart();
        }
        flushMs = usSince(flushStart) * 0.001f;
        // 23: audio.
        if (svg::AudioContext* audio = ctx->getAudioContext(); audio && ctx->getBackend() != svg::BackendList)
            audio->playOut(svg::ticks(frameTime), step);
    } catch (const std::exception& e) {
        // A document that throws while it is painted fails this frame, not the renderer.
        QOVLOG_ERROR(renderLogger(), "Rendering failed: %s", e.what());
        m_pTopLevel->log(7, loopTime, m_uri, "Rendering failed");
        result = false;
    }
    runlock(false);

    // 25: auxiliary commands.
    m_pTopLevel->drainAuxCommands([&](const svg::TopLevel::AuxCommandRecord& c) {
        if (m_pAutomaton) {
            QOVLOG_INFO(comLogger(), "COM port sending command %s started at %s", c.command.c_str(),
                        loopTime.unparse("hms").c_str());
            m_pAutomaton->postCommand(c.target, c.command, svg::UTCClockValue(wallClock), c.arguments);
        } else {
            QOVLOG_INFO(comLogger(), "COM port NOT sending command %s for %s", c.command.c_str(), c.target.c_str());
        }
    });
    // 26: a hyperlink.
    if (svg::Container* root = m_pTopLevel->topContainer()) {
        std::string href;
        int64_t linkTime = 0;
        if (root->getHyperlinkRequest(href, linkTime)) {
            URI target = URI::fromString(href, false);
            target.resolve(m_uri);
            if (openURI(target, nullptr) != 0)
                openURI(URI::fromData(fileNotFoundDocument(href, m_uWidth, m_uHeight), "image/svg+xml"), nullptr);
        }
    }
    // 27: hand the buffer over.
    if (reload) {
        m_pSwapChain->discardBuffer(std::move(buffer));
        std::lock_guard<std::mutex> g(m_timeMutex);
        m_tNextFrameTime = m_tFrameTime;
    } else {
        {
            std::lock_guard<std::mutex> g(m_timeMutex);
            m_tNextFrameTime = m_tFrameTime > 0 ? m_tFrameTime + step.count() : 0;
        }
        if (!isPipelined) {
            serveScreenshot(buffer.get());
            m_pSwapChain->queueBuffer(std::move(buffer));
        } else if (result) {
            m_pPendingBuffer = std::move(buffer);
        } else {
            if (buffer->paintCtx)
                (void)buffer->paintCtx->flushWait();
            m_pSwapChain->queueBuffer(std::move(buffer));
        }
    }
    // 28: the frame's time.
    recordFrameTime(renderMs + flushMs);
    // 29: statistics.
    if (result) {
        if (drawMs == 0.0f)
            drawMs = renderMs + flushMs;
        m_cpuTimer.restart();
        const float cpuMs = m_cpuTimer.total() * 0.001f / static_cast<float>(m_uCpuCount);
        const float queueMs = m_pSwapChain->bufferQueue() * 0.001f;
        stats(svg::ticks(m_tLoopStart + timeInLoop), renderMs, drawMs, cpuMs, step.count() * 0.000001f, queueMs,
              m_uStepFactor);
    }
    // 30: the trace line.
    static const qovlog::LoggerPtr& statsLog = gs_pStatsLogger;
    if (qovlog::isEnabled(statsLog, qovlog::Level::Trace))
        QOVLOG_TRACE(statsLog, "Render : %s in %.1fms [L=%.1f R=%.1f F=%.1f] buf=%u step=%u",
                     loopTime.unparse("hms.").c_str(), traceRender ? usSince(callStart) * 0.001 : 0.0,
                     bufferUs * 0.001, double(renderMs), double(flushMs),
                     m_pSwapChain ? m_pSwapChain->nbBuffers - m_pSwapChain->freeCount() : 0u, m_uStepFactor);
    // 31-32: idle passes.
    if (m_pTopLevel->requireGC()) {
        rlock();
        m_pTopLevel->idle();
        runlock(false);
    }
    if (m_pSwapChain && ((m_pSwapChain->nbBuffers > 4 && m_pSwapChain->freeCount() <= 3) ||
                         (m_tLastIdle > 0 && frameTime > m_tLastIdle + kIdleSpan))) {
        rlock();
        if (m_bPeriodicIdle) {
            m_pTopLevel->idle();
            m_tLastIdle = frameTime;
        }
        runlock(false);
    }
    // 33: the interactive latencies expire.
    if (wallClock > 0 && m_tLastInteraction > 0 && std::llabs(wallClock - m_tLastInteraction) > kInteractionSpan)
        restoreLatencies();
    return result;
}

float SVGRender::frameAudioLevel(bool paused, float configured, bool displayOn, bool audioPowerSave)
{
    if (paused || (!displayOn && audioPowerSave))
        return 0.0f;
    return configured;
}

bool SVGRender::render(const svg::ClockValue& t, svg::PaintCtx* ctx, bool& reload)
{
    reload = false;
    {
        std::lock_guard<std::mutex> g(m_timeMutex);
        if (m_pResAc)
            m_pResAc->setResourceTime(svg::UTCClockValue(m_tWallClock));
    }
    // 2: reload rules.
    if (m_pResAc && documentChanged()) {
        reload = true;
        return false;
    }
    if (t.isResolved() && t.ticks.count() < 0) {
        reload = true;
        return false;
    }
    // 3: the end of the document: it starts again.
    auto endedAt = [this](const svg::ClockValue& at) {
        if (m_duration.kind == svg::ClockValue::Media)
            return false;
        const bool ended = (at.kind == svg::ClockValue::Indefinite && m_duration.isResolved()) ||
                           (at.kind == svg::ClockValue::Unresolved && m_duration.kind != svg::ClockValue::Unresolved) ||
                           (at.isResolved() && m_duration.isResolved() && at.ticks >= m_duration.ticks);
        return ended && !(m_duration.isResolved() && m_duration.ticks.count() == 0);
    };
    auto restartAfterEnd = [&] {
        {
            std::lock_guard<std::mutex> g(m_timeMutex);
            m_tLastRendered = 0;
        }
        reload = true;
        return false;
    };
    if (endedAt(t))
        return restartAfterEnd();
    // 4: a document.
    svg::Container* root = m_pTopLevel->topContainer();
    if (!root || !root->hasRootElement()) {
        QOVLOG_ERROR(renderLogger(), "No SVG decoder");
        return false;
    }
    // 5: audio level and display state.
    const bool displayOn = !m_pAutomaton || m_pAutomaton->isDisplayOn();
    const float audioLevel = frameAudioLevel(m_bPaused, m_config.audioLevel, displayOn, m_config.audioPowerSave);
    (void)m_pTopLevel->exchangeDisplayOn(displayOn);

    // 6: the content rectangle in output pixels.
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    m_transform.apply(0, 0, &x0, &y0);
    m_transform.apply(m_fViewportWidth, m_fViewportHeight, &x1, &y1);
    const int left = static_cast<int>(std::floor(std::min(x0, x1)));
    const int right = static_cast<int>(std::ceil(std::max(x0, x1)));
    const int top = static_cast<int>(std::floor(std::min(y0, y1)));
    const int bottom = static_cast<int>(std::ceil(std::max(y0, y1)));

    // 7: letterbox bars.
    const int X = ctx->getX(), Y = ctx->getY(), W = ctx->getWidth(), H = ctx->getHeight();
    const int R = X + W, B = Y + H;
    const int L = std::max(left, X);
    const int T = std::max(top, Y);
    const int Rc = std::max(std::min(right, R), L);
    const int Bc = std::max(std::min(bottom, B), T);
    const bool all = X < left || Y < top;
    if (all || R != Rc || B != Bc) {
        svg::Properties::PaintParams black;
        black.fill = svg::PaintServer(svg::ColorSpec::black);
        black.fillOpacity = 1.0f;
        const svg::ClipList noClip;
        auto bar = [&](int x, int y, int w, int h) {
            ctx->fillAndStroke(svg::Matrix::identity, svg::PathSpec::Rect(float(x), float(y), float(w), float(h)),
                               black, 1.0f, noClip, false);
        };
        if (all && Y < T)
            bar(X, Y, W, T - Y);
        if (all && X < L)
            bar(X, T, L - X, Bc - T);
        if (Rc < R)
            bar(Rc, T, R - Rc, Bc - T);
        if (Bc < B)
            bar(X, Bc, W, B - Bc);
    }
    // 8: the document.
    root->renderAt(t, ctx, m_transform, m_transform, 1.0f, svg::vector<svg::Region>(), nullptr, audioLevel,
                   static_cast<svg::SoundAlign>(3));
    // A document whose end became known in this pass (a presentation ends when its last item
    // does) and lies at or before the frame: the frame shows what comes after the end, the
    // background alone, so it is dropped and the document starts again; the last picture stays.
    updateDuration(false);
    if (endedAt(t))
        return restartAfterEnd();
    // 9: what the pass collected.
    {
        std::lock_guard<std::mutex> g(m_timeMutex);
        m_tLastRendered = t.ticks.count();
        std::vector<svg::RenderLogEntry> entries = m_pTopLevel->takeRenderLog();
        for (svg::RenderLogEntry& e : entries)
            m_renderLog.push_back(std::move(e));
        m_pTopLevel->drainOutgoingReports([&](const std::shared_ptr<svg::OrderedReport>& r) {
            if (m_pAutomaton)
                m_pAutomaton->postReport(r);
        });
    }
    return true;
}
