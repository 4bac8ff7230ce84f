#include "device/svglib/web/chromium/internal/PageAudioCapture.h"

#include "device/svglib/web/WebKit.h"
#include "device/svglib/web/chromium/internal/PageAudio.h"
#include "device/svglib/web/chromium/internal/PulseModule.h"
#include "utils/qovlog.h"

#include <chrono>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace svg::chromium {

namespace {

// The module's table: every call below is made on objects made after pulseModule() gave it.
const PulseModule& pulse()
{
    static const PulseModule* const table = pulseModule();
    return *table;
}

constexpr uint32_t kRate = 48000;
constexpr uint32_t kPacketFrames = 480; // 10 ms

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct PageAudioCapture::Impl {
    explicit Impl(PageAudio& a) : audio(a) {}

    PageAudio& audio;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* record = nullptr;
    std::string sink, socket;
    uint32_t sinkModule = PA_INVALID_INDEX, socketModule = PA_INVALID_INDEX, sinkIndex = PA_INVALID_INDEX;
    // Mainloop thread only:
    std::set<uint32_t> inputs; // the browser's streams on the sink
    bool streaming = false;
    std::vector<float> left, right; // samples of the packet being filled

    // Runs `op` and waits for it under the loop's lock (held by the caller).
    void wait(pa_operation* op)
    {
        if (!op)
            return;
        while (pulse().pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pulse().pa_threaded_mainloop_wait(loop);
        pulse().pa_operation_unref(op);
    }
    uint32_t loadModule(const char* name, const std::string& args)
    {
        struct Result {
            Impl* self;
            uint32_t index = PA_INVALID_INDEX;
        } r{this};
        wait(pulse().pa_context_load_module(context, name, args.c_str(),
                                    [](pa_context*, uint32_t idx, void* u) {
                                        auto* r = static_cast<Result*>(u);
                                        r->index = idx;
                                        pulse().pa_threaded_mainloop_signal(r->self->loop, 0);
                                    },
                                    &r));
        return r.index;
    }
    void inputSeen(const pa_sink_input_info* info)
    {
        if (!info || info->sink != sinkIndex)
            return;
        // A paused (corked) stream plays nothing: it counts as ended until it plays again.
        if (info->corked) {
            inputGone(info->index);
            return;
        }
        const bool first = inputs.empty();
        inputs.insert(info->index);
        if (!first)
            return;
        int32_t layout = info->sample_spec.channels == 1 ? 2 : info->sample_spec.channels == 2 ? 3 : 10;
        if (!audio.audioParameters(layout, static_cast<int32_t>(info->sample_spec.rate)))
            return;
        // The monitor is read as stereo at the mix rate, whatever the browser plays.
        audio.streamStarted(static_cast<int32_t>(kRate), 3, 2);
        streaming = true;
        left.clear();
        right.clear();
    }
    void inputGone(uint32_t index)
    {
        if (!inputs.erase(index) || !inputs.empty() || !streaming)
            return;
        streaming = false;
        audio.streamStopped();
    }
    void samples(const float* data, size_t frames)
    {
        for (size_t i = 0; i < frames; ++i) {
            left.push_back(data[2 * i]);
            right.push_back(data[2 * i + 1]);
            if (left.size() == kPacketFrames) {
                if (streaming) {
                    const float* planes[2] = {left.data(), right.data()};
                    // The packet's first sample was played 10 ms before its last one arrived.
                    audio.streamPacket(planes, static_cast<int32_t>(kPacketFrames), nowMs() - 10);
                }
                left.clear();
                right.clear();
            }
        }
    }
};

PageAudioCapture::PageAudioCapture(PageAudio& audio) : m_pImpl(std::make_unique<Impl>(audio)) {}

PageAudioCapture::~PageAudioCapture()
{
    Impl& d = *m_pImpl;
    if (!d.loop)
        return;
    pulse().pa_threaded_mainloop_lock(d.loop);
    if (d.record) {
        pulse().pa_stream_set_read_callback(d.record, nullptr, nullptr);
        pulse().pa_stream_disconnect(d.record);
        pulse().pa_stream_unref(d.record);
    }
    if (d.context && pulse().pa_context_get_state(d.context) == PA_CONTEXT_READY) {
        pulse().pa_context_set_subscribe_callback(d.context, nullptr, nullptr);
        for (uint32_t m : {d.socketModule, d.sinkModule})
            if (m != PA_INVALID_INDEX)
                d.wait(pulse().pa_context_unload_module(
                    d.context, m, [](pa_context*, int, void* u) { pulse().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(u), 0); },
                    d.loop));
    }
    if (d.streaming)
        d.audio.streamStopped();
    if (d.context) {
        pulse().pa_context_disconnect(d.context);
        pulse().pa_context_unref(d.context);
    }
    pulse().pa_threaded_mainloop_unlock(d.loop);
    pulse().pa_threaded_mainloop_stop(d.loop);
    pulse().pa_threaded_mainloop_free(d.loop);
}

const std::string& PageAudioCapture::sinkName() const
{
    return m_pImpl->sink;
}

std::vector<std::string> PageAudioCapture::childEnvironment() const
{
    if (m_pImpl->socketModule == PA_INVALID_INDEX)
        return {};
    return {"PULSE_SERVER=unix:" + m_pImpl->socket, "PULSE_SINK=" + m_pImpl->sink};
}

bool PageAudioCapture::start(const std::string& socketDir, bool switchUser, uid_t uid, gid_t gid)
{
    Impl& d = *m_pImpl;
    auto fail = [](const char* what) {
        QOVLOG_WARN(gs_pWebKitLogger, "No page audio: %s", what);
        return false;
    };
    mkdir(socketDir.c_str(), 0700);
    struct stat st {};
    if (lstat(socketDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("no socket folder");
    if (switchUser && chown(socketDir.c_str(), uid, gid) != 0)
        return fail("the socket folder cannot be handed to the browser's user");
    chmod(socketDir.c_str(), 0700);
    d.loop = pulseModule() ? pulse().pa_threaded_mainloop_new() : nullptr;
    if (!d.loop)
        return fail("no main loop");
    d.context = pulse().pa_context_new(pulse().pa_threaded_mainloop_get_api(d.loop), "telvora pages");
    if (!d.context)
        return fail("no context");
    pulse().pa_context_set_state_callback(
        d.context, [](pa_context*, void* u) { pulse().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(u), 0); },
        d.loop);
    if (pulse().pa_context_connect(d.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pulse().pa_threaded_mainloop_start(d.loop) < 0)
        return fail("no sound server");
    pulse().pa_threaded_mainloop_lock(d.loop);
    for (;;) {
        const pa_context_state_t s = pulse().pa_context_get_state(d.context);
        if (s == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(s)) {
            pulse().pa_threaded_mainloop_unlock(d.loop);
            return fail("no sound server");
        }
        pulse().pa_threaded_mainloop_wait(d.loop);
    }
    d.sink = "qov_pages_" + std::to_string(getpid());
    d.socket = socketDir + "/native";
    unlink(d.socket.c_str());
    d.sinkModule = d.loadModule("module-null-sink", "sink_name=" + d.sink + " rate=48000 channels=2");
    if (d.sinkModule != PA_INVALID_INDEX)
        d.socketModule = d.loadModule("module-native-protocol-unix", "auth-anonymous=1 socket=" + d.socket);
    if (d.sinkModule != PA_INVALID_INDEX)
        d.wait(pulse().pa_context_get_sink_info_by_name(
            d.context, d.sink.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* u) {
                auto* self = static_cast<Impl*>(u);
                if (!eol && info)
                    self->sinkIndex = info->index;
                if (eol)
                    pulse().pa_threaded_mainloop_signal(self->loop, 0);
            },
            &d));
    if (d.socketModule == PA_INVALID_INDEX || d.sinkIndex == PA_INVALID_INDEX) {
        pulse().pa_threaded_mainloop_unlock(d.loop);
        return fail("the sink or the browser's socket could not be loaded");
    }
    pulse().pa_context_set_subscribe_callback(
        d.context,
        [](pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* u) {
            auto* self = static_cast<Impl*>(u);
            if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT)
                return;
            if ((t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
                self->inputGone(index);
            } else {
                if (pa_operation* op = pulse().pa_context_get_sink_input_info(
                        c, index,
                        [](pa_context*, const pa_sink_input_info* info, int eol, void* u2) {
                            if (!eol)
                                static_cast<Impl*>(u2)->inputSeen(info);
                        },
                        self))
                    pulse().pa_operation_unref(op);
            }
        },
        &d);
    if (pa_operation* op = pulse().pa_context_subscribe(d.context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
        pulse().pa_operation_unref(op);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
    d.record = pulse().pa_stream_new(d.context, "pages", &spec, nullptr);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = kPacketFrames * 2 * sizeof(float);
    const std::string monitor = d.sink + ".monitor";
    if (!d.record) {
        pulse().pa_threaded_mainloop_unlock(d.loop);
        return fail("no capture stream");
    }
    pulse().pa_stream_set_read_callback(
        d.record,
        [](pa_stream* s, size_t, void* u) {
            auto* self = static_cast<Impl*>(u);
            const void* data = nullptr;
            size_t bytes = 0;
            while (pulse().pa_stream_readable_size(s) > 0 && pulse().pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
                if (data)
                    self->samples(static_cast<const float*>(data), bytes / (2 * sizeof(float)));
                pulse().pa_stream_drop(s);
            }
        },
        &d);
    if (pulse().pa_stream_connect_record(d.record, monitor.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        pulse().pa_threaded_mainloop_unlock(d.loop);
        return fail("the sink's monitor cannot be read");
    }
    pulse().pa_threaded_mainloop_unlock(d.loop);
    QOVLOG_DEBUG(gs_pWebKitLogger, "Page audio through sink %s", d.sink.c_str());
    return true;
}

} // namespace svg::chromium
