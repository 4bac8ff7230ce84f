#include "device/svglib/web/chromium/internal/PageAudio.h"

#include "device/svglib/media/AudioContext.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/PlaybackFlags.h"
#include "device/svglib/web/WebKit.h"
#include "utils/qovlog.h"

namespace svg::chromium {

namespace {

constexpr int64_t kSnapNs = 20'000'000;
constexpr int64_t kExtraDelayNs = 40'000'000;

// Capture layouts 2 to 31 as speaker masks (front left 0x1, right 0x2, centre 0x4, LFE 0x8, back
// left 0x10, back right 0x20, left and right of centre 0x40/0x80, back centre 0x100, side left
// and right 0x200/0x400).
constexpr uint64_t kLayoutMasks[30] = {
    0x4,   0x3,   0x103, 0x7,   0x107, 0x603, 0x33,  0x607, 0x60f, 0x37,  0x3f,  0x637, 0x63f, 0x6cf, 0x3,
    0xb,   0xf,   0x10f, 0x707, 0x6c3, 0x137, 0x70f, 0x13f, 0x6cb, 0x6c7, 0xff,  0x737, 0,     0,     0x60b,
};

} // namespace

bool channelLayoutMask(int32_t layout, uint64_t& mask)
{
    if (layout < 2 || layout > 31)
        return false;
    mask = kLayoutMasks[layout - 2];
    return true;
}

PageAudio::PageAudio(Target target) : m_fnTarget(std::move(target)) {}

PageAudio::~PageAudio() = default;

bool PageAudio::audioParameters(int32_t& layout, int32_t sampleRate)
{
    uint64_t mask = 0;
    if (!channelLayoutMask(layout, mask) || mask == 0)
        return false;
    // A stream without a rate has no duration to place its packets by.
    if (sampleRate <= 0)
        return false;
    if (AudioFormat::getNumChannels(mask) > 2)
        layout = kLayoutStereoDownmix;
    AudioContext* context = nullptr;
    float level = 0;
    return m_fnTarget && m_fnTarget(context, level) && context;
}

void PageAudio::streamStarted(int32_t sampleRate, int32_t layout, int32_t channels)
{
    QOVLOG_DEBUG(gs_pWebKitLogger, "HTML Audio stream started with %d channels", channels);
    m_tNextPts = kUnset;
    uint64_t mask = 0;
    if (channelLayoutMask(layout, mask)) {
        if (channels == 0 && mask != 0)
            channels = static_cast<int32_t>(AudioFormat::getNumChannels(mask));
        if (channels != 0 && mask == 0)
            mask = AudioFormat::getDefaultChannelsMask(static_cast<uint32_t>(channels));
    } else {
        mask = channels != 0 ? AudioFormat::getDefaultChannelsMask(static_cast<uint32_t>(channels)) : 0;
    }
    m_pVoice.reset();
    m_pVoiceContext = nullptr;
    m_oFormat = AudioFormat{static_cast<uint32_t>(sampleRate > 0 ? sampleRate : 0),
                            static_cast<uint32_t>(channels > 0 ? channels : 0), mask};
    AudioContext* context = nullptr;
    float level = 0;
    if (sampleRate > 0 && channels > 0 && m_fnTarget && m_fnTarget(context, level) && context) {
        m_pVoice = context->createAudioPlanar(m_oFormat);
        if (m_pVoice)
            m_pVoiceContext = context;
    }
    std::lock_guard<std::mutex> hold(m_countMutex);
    ++m_nStreams;
    m_countCond.notify_all();
}

void PageAudio::streamPacket(const float* const* planes, int32_t frames, int64_t ptsMs)
{
    if (gs_bPaused.load()) {
        m_tNextPts = kUnset;
        return;
    }
    // A stream of rate 0 has no packet duration: nothing of it is placed.
    if (m_oFormat.sampleRate == 0 || frames < 0)
        return;
    int64_t t = ptsMs * 1'000'000;
    if (m_tNextPts != kUnset && t > m_tNextPts - kSnapNs && t < m_tNextPts + kSnapNs)
        t = m_tNextPts;
    m_tNextPts = t + static_cast<int64_t>(frames) * 1'000'000'000LL / static_cast<int64_t>(m_oFormat.sampleRate);
    AudioContext* context = nullptr;
    float level = 0;
    const bool open = m_fnTarget && m_fnTarget(context, level);
    if (!open || !(level > 0) || MediaPlayer::ms_bAudioMute || !m_pVoice || context != m_pVoiceContext)
        return;
    m_pVoice->setMixChannels(context->mixFormat().channelsMask);
    m_tLastPresentation = t + context->maxMixingDelay().count() + kExtraDelayNs;
    m_pVoice->setData(reinterpret_cast<const uint8_t*>(planes), static_cast<uint32_t>(frames), false,
                      ticks(m_tLastPresentation), 0);
    context->mixIn(level, SoundAlignBoth, *m_pVoice);
}

void PageAudio::streamStopped()
{
    QOVLOG_DEBUG(gs_pWebKitLogger, "HTML Audio stream stopped");
    m_oFormat = AudioFormat{0, 0, 0};
    m_tNextPts = kUnset;
    m_pVoice.reset();
    m_pVoiceContext = nullptr;
    std::lock_guard<std::mutex> hold(m_countMutex);
    if (m_nStreams > 0)
        --m_nStreams;
    m_countCond.notify_all();
}

void PageAudio::streamError(const std::string& message)
{
    QOVLOG_WARN(gs_pWebKitLogger, "HTML Audio stream error: %s", message.c_str());
}

int32_t PageAudio::streams()
{
    std::lock_guard<std::mutex> hold(m_countMutex);
    return m_nStreams;
}

bool PageAudio::waitNoStreams(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> hold(m_countMutex);
    return m_countCond.wait_for(hold, bound, [this] { return m_nStreams == 0; });
}

} // namespace svg::chromium
