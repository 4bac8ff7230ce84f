// Frame pacing and statistics: the display step, the step factor that adapts to the measured
// frame times, the statistics line over 1, 10 and 60 seconds, the finish of a pending
// pipelined frame and the system-event request.
#include "device/svgrender/SVGRender.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SwapChain.h"

#include <algorithm>
#include <cmath>

namespace {

const qovlog::LoggerPtr& renderTimeLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::RenderTime));
    return s_log;
}

} // namespace

void SVGRender::setDisplayStep(const FrameDuration& step)
{
    m_frameDuration = step;
    const int64_t p = step.den == 0 ? 0 : int64_t(step.num) * 1000000 / int64_t(step.den);
    // A period below one microsecond is no display's; it is taken as one.
    m_uCheckPeriod = static_cast<unsigned>(1000000 / std::max<int64_t>(p, 1) + 1);
    m_frameTimes.assign(m_uCheckPeriod, 0.0f);
    m_uFrameCount = 0;
    m_fFrameTimeSum = 0;
}

void SVGRender::recordFrameTime(float ms)
{
    // The window holds one check period; the frame loop checks before it is full.
    if (m_uFrameCount < m_frameTimes.size())
        m_frameTimes[m_uFrameCount] = ms;
    ++m_uFrameCount;
    m_fFrameTimeSum += ms;
}

void SVGRender::updateStepFactor()
{
    if (m_config.updateFPS) {
        const unsigned n = std::min<unsigned>(m_uFrameCount, static_cast<unsigned>(m_frameTimes.size()));
        float A = 0.0f;
        if (n == 1) {
            A = m_frameTimes[0];
        } else if (n > 1) {
            float sum = 0.0f, largest = m_frameTimes[0];
            for (unsigned i = 0; i < n; ++i) {
                sum += m_frameTimes[i];
                largest = std::max(largest, m_frameTimes[i]);
            }
            A = (sum - largest) / float(n - 1);
        }
        const float T = m_frameDuration.den == 0 ? 0.0f : float(m_frameDuration.num) / float(m_frameDuration.den) * 1000.0f;
        const unsigned SF = m_uStepFactor, PSF = m_uPrevStepFactor;
        float B = (A - m_fPrevAverage) / (float(SF) - float(PSF));
        if (B < 0.2f * T) {
            QOVLOG_TRACE(renderTimeLogger(), "Beta too small %.3f -> %.3f", double(B), double(0.2f * T));
            B = 0.2f * T;
        }
        if (B > 0.667f * T) {
            QOVLOG_TRACE(renderTimeLogger(), "Beta too large %.3f -> %02f", double(B), double(0.667f * T));
            B = 0.667f * T;
        }
        float alpha = A - float(SF) * B;
        if (alpha < 0) {
            QOVLOG_TRACE(renderTimeLogger(), "Alpha negative %.3f -> %.3f", double(alpha), double(A));
            alpha = A;
            B = 0;
        }
        QOVLOG_TRACE(renderTimeLogger(),
                     "Check step factor: Average %.1fms (previous %.1fms) in %u frames (alpha=%.3f beta=%.3f SF=%u "
                     "PSF=%u SC=%u SCT=%u)",
                     double(A), double(m_fPrevAverage), n, double(alpha), double(B), SF, PSF, m_uStepDownCount,
                     m_uStepDownThreshold);
        unsigned N = SF;
        bool hysteresis = false;
        if (T > 0 && A > (float(SF) - 0.05f) * T) {
            N = static_cast<unsigned>(std::floor(A / T)) + 1;
            const float cap = float(m_tMaxRenderingDelay) * 5.0000006e-7f;
            if (float(N) * T > cap)
                N = static_cast<unsigned>(std::max(0.0f, std::floor(cap / T)));
            if (N != SF)
                m_uStepDownThreshold = m_uStepDownCount != 0 ? 2 : std::min(2 * m_uStepDownThreshold, 32u);
        } else if (SF <= 1) {
            N = SF;
        } else if ((float(SF) - 1.05f) * T > (float(SF) - 1.0f) * B + alpha) {
            const unsigned g = static_cast<unsigned>(std::floor(alpha / (T - B))) + 1;
            if (g != SF) {
                m_uStepDownThreshold = 1;
                m_uStepDownCount = 0;
                N = g;
            } else {
                hysteresis = true;
            }
        } else {
            hysteresis = true;
        }
        if (hysteresis) {
            if (SF == 2 && m_pSwapChain && 2 * m_pSwapChain->freeCount() >= m_pSwapChain->nbBuffers) {
                m_uStepDownCount = 0;
                N = 2;
            } else {
                ++m_uStepDownCount;
                N = m_uStepDownCount > m_uStepDownThreshold ? SF - 1 : SF;
            }
        }
        N = std::min(N, SF + 4);
        N = std::max({N, m_config.minStepFactor, 1u});
        if (N != SF) {
            m_uPrevStepFactor = SF;
            m_fPrevAverage = A;
            QOVLOG_DEBUG(renderTimeLogger(),
                         "Changing step factor from: %u to %u (av=%.1f alpha=%.3f beta=%.3f SC=%u SCT=%u)", SF, N,
                         double(A), double(alpha), double(B), m_uStepDownCount, m_uStepDownThreshold);
            m_uStepFactor = N;
            m_uStepDownCount = 0;
        }
    }
    m_uFrameCount = 0;
    m_fFrameTimeSum = 0;
}

void SVGRender::stats(svg::ticks t, float renderMs, float drawMs, float cpuMs, float stepMs, float queueMs,
                      unsigned stepFactor)
{
    if (t.count() <= 0) {
        m_stats.reset();
        return;
    }
    const float inv = stepMs > 0 ? 1.0f / stepMs : 0.0f;
    m_stats.frames[0] += 1;
    m_stats.repeats[0] += stepFactor > 0 ? stepFactor - 1 : 0;
    m_stats.renderSum[0] += renderMs * inv;
    m_stats.drawSum[0] += drawMs * inv;
    m_stats.cpuSum[0] += cpuMs * inv;
    m_stats.queueSum[0] += queueMs;
    m_stats.peak = std::max({m_stats.peak, cpuMs, renderMs, drawMs});
    if (queueMs < m_stats.minQueue)
        m_stats.minQueue = queueMs;

    static const int64_t kPeriods[3] = {1000000000LL, 10000000000LL, 60000000000LL};
    int chosen = -1;
    unsigned chosenFrames = 0;
    float chosenRender = 0, chosenDraw = 0, chosenCpu = 0, chosenQueue = 0, chosenDrop = 0, chosenMissing = 0;
    for (int i = 0; i < 3; ++i) {
        const int64_t P = kPeriods[i];
        if (t.count() - m_stats.periodStart[i] < P || m_stats.frames[i] == 0)
            continue;
        const uint64_t E = m_frameDuration.den == 0 ? 0 : m_frameDuration.roundFrames(P, 1000000000, 1);
        if (E == 0)
            continue;
        uint64_t J = uint64_t(m_stats.frames[i]) + m_stats.repeats[i];
        uint64_t carry = 0;
        uint64_t I = m_stats.repeats[i];
        if (J > E) {
            carry = J - E;
            J = E;
            I = I > carry ? I - carry : 0;
        }
        const float drop = std::min(float(I) / float(J), 1.0f);
        const float missing = J < E ? std::min(float(E - J + carry) / float(E), 1.0f) : 0.0f;
        if (i < 2) {
            m_stats.frames[i + 1] += m_stats.frames[i];
            m_stats.repeats[i + 1] += static_cast<unsigned>(I);
            m_stats.renderSum[i + 1] += m_stats.renderSum[i];
            m_stats.drawSum[i + 1] += m_stats.drawSum[i];
            m_stats.cpuSum[i + 1] += m_stats.cpuSum[i];
            m_stats.queueSum[i + 1] += m_stats.queueSum[i];
        }
        if ((i == 0 && t.count() < 20000000000LL) || (i == 1 && t.count() < 3000000000000LL) || i == 2) {
            chosen = i;
            chosenFrames = m_stats.frames[i];
            chosenRender = m_stats.renderSum[i];
            chosenDraw = m_stats.drawSum[i];
            chosenCpu = m_stats.cpuSum[i];
            chosenQueue = m_stats.queueSum[i];
            chosenDrop = drop;
            chosenMissing = missing;
        }
        m_stats.frames[i] = 0;
        m_stats.renderSum[i] = m_stats.drawSum[i] = m_stats.cpuSum[i] = m_stats.queueSum[i] = 0;
        m_stats.repeats[i] = static_cast<unsigned>(carry);
        m_stats.periodStart[i] = t.count() / P * P;
    }
    if (chosen < 0)
        return;
    const float u = float(chosenFrames);
    chosenRender = std::min(chosenRender, u);
    chosenDraw = std::min(chosenDraw, u);
    chosenCpu = std::min(chosenCpu, u);
    if (qovlog::isEnabled(gs_pStatsLogger, qovlog::Level::Info))
        QOVLOG_INFO(gs_pStatsLogger,
                    "%s Period: %2ds Pic: %4u Usage: %4.1f%% (%4.1f|%4.1f) Peak: %4.0fms Buffers: %4.0fms (min "
                    "%4.0fms) FPS Drop: %2.0f%% Peak drop: %2.0f%% ",
                    svg::ClockValue(t).unparse("hms").c_str(), static_cast<int>(kPeriods[chosen] / 1000000000),
                    chosenFrames, double(chosenCpu / u * 100), double(chosenRender / u * 100),
                    double(chosenDraw / u * 100), double(m_stats.peak), double(chosenQueue / u),
                    double(m_stats.minQueue), double(chosenDrop * 100), double(chosenMissing * 100));
    m_stats.peak = 0.0f;
    m_stats.minQueue = 10000.0f;
}

bool SVGRender::flushAll(svg::ticks documentTime, int64_t* drawUs)
{
    if (!m_pPendingBuffer)
        return true;
    bool result = true;
    svg::PaintCtx* ctx = m_pPendingBuffer->paintCtx.get();
    const int answer = ctx ? ctx->flushWait() : -1;
    if (answer != 0) {
        m_pTopLevel->log(7, svg::ClockValue(documentTime), m_uri, "Rendering failed");
        if (drawUs && ctx)
            *drawUs = ctx->getGPUFrameTime();
        if (m_config.profiling)
            (void)svg::SVG::stopProfiling();
        result = false;
    } else {
        if (drawUs)
            *drawUs = ctx->getGPUFrameTime();
        if (m_config.profiling) {
            ctx->addToProfilingReport();
            (void)svg::SVG::stopProfiling();
        }
    }
    // A request made while frames take the pipelined path is served by the finished frame, so
    // that it is not left waiting for a frame that never takes the other path.
    serveScreenshot(m_pPendingBuffer.get());
    if (m_pSwapChain)
        m_pSwapChain->queueBuffer(std::move(m_pPendingBuffer));
    m_pPendingBuffer.reset();
    return result;
}

void SVGRender::postSysEvent()
{
    std::lock_guard<std::mutex> g(m_eventMutex);
    m_bStartOverlay = true;
}
