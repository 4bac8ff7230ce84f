// webrtc::CaptureManager: the one bridge from the display's shown frames and the audio context's
// mix to the application sources at the head of every encode pipeline. Frames wait (at most 5)
// for the thread "Streaming Preprocessor", which converts each once per distinct scaling and
// hands the result to every video source of that scaling (each source takes every n-th frame);
// audio is converted on the mixing thread once per distinct output format. Abstract: a subclass
// makes the pipelines and the pre-processors (SoftwareCaptureManager.h, VACaptureManager.h).
// webrtc::LogLimiter: at most 16 lines per message key. gs_pWebRTCLogger: the streaming
// output's logger ("qov.display.webrtc").
// Threads: createCapturePipeline and stop on the main thread; video push on the presenting
// thread (thread lock only); audio push on the mixing thread (audioMutex); the capture thread
// takes preProcessorMutex. Lock order: preProcessorMutex (or audioMutex), then an element's mutex.
#pragma once

#include "device/svglib/dom/RawFrame.h"
#include "device/svglib/media/AudioContext.h"
#include "device/svgrender/StreamingConfig.h"
#include "utils/GLibPtr.h"
#include "utils/QOVThread.h"
#include "utils/qovlog.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class SVGDisplay;
typedef struct _GstElement GstElement;
typedef struct _GstBuffer GstBuffer;
typedef struct _GstCaps GstCaps;
struct SwrContext;

extern const qovlog::LoggerPtr gs_pWebRTCLogger;

namespace webrtc {

class CapturePipeline;

// Each message key is written at most 16 times until the counters are reset; the 16th line is
// followed by "Last message repeated too many times, reporting suppressed.". Any thread.
class LogLimiter {
public:
    // `key` empty: the message is its own key.
    void log(qovlog::Level level, const std::string& message, const std::string& key = std::string());
    void resetLogRepeatCounters();

    static constexpr uint64_t kMaxRepeats = 16;

private:
    std::mutex countersMutex;
    std::map<std::string, uint64_t> counters;
};

// Releases a GStreamer buffer (gst_buffer_unref) held by unique_ptr.
struct BufferUnref {
    void operator()(GstBuffer* b) const;
};
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;

class CaptureManager : public QOVThread, public svg::CaptureAudioOut, public svg::CaptureVideoOut, public LogLimiter {
public:
    struct Scaling {
        uint32_t num = 1;
        uint32_t den = 1;
        // Equal fractions (1/2 and 2/4) are one key.
        bool operator<(const Scaling& o) const { return num * o.den < o.num * den; }
    };

    // One application source ("MyAppSrc") inside one encode pipeline.
    class Source : public LogLimiter {
    public:
        Source() = default;
        virtual ~Source();
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;

        // Makes the element, sets it up (live, time format, never blocking, `maxBytes` queued at
        // most, `latencyNs` minimum latency) and adds it to the pipeline's container. Takes
        // `caps` over. Throws std::runtime_error.
        void init(const char* name, GstCaps* caps, const std::shared_ptr<CapturePipeline>& pipeline, uint64_t latencyNs,
                  uint64_t maxBytes);
        // Times in ns of the monotonic clock. Pushes (or drops) the buffer; false when the
        // pipeline has gone, so the source should go too.
        bool push(BufferPtr&& buffer, int64_t start, int64_t end, uint64_t size);
        void eos();
        virtual void needData();
        virtual void enoughData();
        virtual bool seekData(uint64_t offset);
        // A buffer of silence for a gap before the first buffer, or null; `size` out.
        virtual GstBuffer* fillGap(uint64_t gapNs, uint64_t& size);

    protected:
        // Empties the element's callback hook and waits out a callback already inside it; once
        // only. The most-derived class's destructor calls it first: the destructors of the
        // bases rewrite the object's type, which a callback's virtual call would meet.
        void detach();

    public:
        GstElement* element() const { return appsrc.get(); }
        uint64_t bufferOffset() const { return offset; }

    protected:
        uint64_t offset = 0;
        std::weak_ptr<CapturePipeline> pipeline;
        GLibPtr<GstElement> appsrc;
        std::atomic<bool> full{false};
        bool firstBuffer = true;
        void* hook = nullptr; // the element's callback hook, owned by the element and this source
    };

    class VideoSource : public Source {
    public:
        // The frame rate is the subclass's (its caps).
        VideoSource(uint32_t width, uint32_t height, uint32_t fpsNum, uint32_t fpsDen);
        void init(GstCaps* caps, const std::shared_ptr<CapturePipeline>& pipeline, uint64_t maxBytes);

        static constexpr uint64_t ms_tLatency = 100000000; // ns
        uint32_t width, height;
    };

    class AudioSource : public Source {
    public:
        // Interleaved F32LE at the format's rate and channels; `queueMs` of samples queued at most.
        AudioSource(const svg::AudioFormat& format, const std::shared_ptr<CapturePipeline>& pipeline, uint32_t queueMs);
        ~AudioSource() override;
        GstBuffer* fillGap(uint64_t gapNs, uint64_t& size) override;

        static constexpr uint64_t ms_tLatency = 100000000; // ns
        svg::AudioFormat format;
    };

    class PreProcessor : public LogLimiter {
    public:
        PreProcessor(Scaling scaling, uint32_t srcWidth, uint32_t srcHeight, uint32_t fpsNum, uint32_t fpsDen);
        virtual ~PreProcessor();
        PreProcessor(const PreProcessor&) = delete;
        PreProcessor& operator=(const PreProcessor&) = delete;

        virtual std::unique_ptr<VideoSource> createVideoSrc(uint32_t width, uint32_t height, uint32_t fpsNum,
                                                             uint32_t fpsDen,
                                                             const std::shared_ptr<CapturePipeline>& pipeline) = 0;
        // The converted frame (owned by the caller); throws std::runtime_error.
        virtual GstBuffer* preprocess(const svg::RawFrame* frame) = 0;

        // A new reference to the new source's element.
        GstElement* add(uint32_t divider, const std::shared_ptr<CapturePipeline>& pipeline);
        // False when this pre-processor (and its sources) should go.
        bool push(const svg::RawFrame* frame, int64_t start, int64_t end);
        void eos();
        size_t sourceCount() const;

        uint32_t srcWidth, srcHeight;
        uint32_t fpsNum, fpsDen;
        uint32_t width, height;
        std::map<uint32_t, std::list<std::unique_ptr<VideoSource>>> sources;
        uint64_t frameCount = 0;
    };

    struct SwrContextDeleter {
        void operator()(SwrContext* c) const;
    };

    class AudioFormatHandler : public LogLimiter {
    public:
        AudioFormatHandler(const svg::AudioFormat& in, const svg::AudioFormat& out);
        GstElement* add(const std::shared_ptr<CapturePipeline>& pipeline);
        // False when the handler (and its sources) should go.
        bool push(const svg::AudioFormat& format, const float* const* planes, uint32_t frames, int64_t start,
                  int64_t end);
        // Interleaved F32 of outFormat; null when nothing can be pushed (formats differ and
        // there is no converter). Throws std::runtime_error.
        GstBuffer* convert(const float* const* planes, uint32_t frames);
        void updateConverter();
        void eos();

        svg::AudioFormat inFormat;
        svg::AudioFormat outFormat;
        std::unique_ptr<SwrContext, SwrContextDeleter> converter;
        std::list<AudioSource> sources;
    };

    struct AudioFormatLess {
        bool operator()(const svg::AudioFormat& a, const svg::AudioFormat& b) const
        {
            return a.sampleRate != b.sampleRate ? a.sampleRate < b.sampleRate : a.channelsMask < b.channelsMask;
        }
    };

    // Its maker starts the capture thread (QOVThread::start) once the object is whole
    // (makeCaptureManager): a thread started by a constructor would call run through an object
    // whose type is still changing.
    explicit CaptureManager(SVGDisplay* display);
    ~CaptureManager() override;

    // A new encode pipeline with its sources and chains (main thread). Throws.
    std::shared_ptr<CapturePipeline> createCapturePipeline(const std::string& name, bool watchBus, bool useBin,
                                                           const StreamingConfig::StreamParams& params);
    void push(const svg::AudioFormat& format, const float* const* planes, uint32_t count, svg::ticks start,
              svg::ticks end) override;
    void push(std::unique_ptr<svg::RawFrame>& frame) override;
    // Ends capture, sends end-of-stream on every source and joins the thread. May run again.
    void stop();
    void handleUIEvent(const std::string& event);

    static svg::AudioFormat selectAudioFormat(const svg::AudioFormat& mix, AudioBand band, DownMix downMix);
    static std::pair<Scaling, uint32_t> selectPreProcessing(uint32_t srcWidth, uint32_t srcHeight, uint32_t fpsNum,
                                                             uint32_t fpsDen, uint32_t videoSize, uint32_t videoFPS);
    // The default bit rates and key-frame distance of createCapturePipeline.
    static uint32_t defaultAudioBitrate(const svg::AudioFormat& out);
    static uint32_t defaultVideoBitrate(uint32_t width, uint32_t height, uint32_t fpsNum, uint32_t fpsDen,
                                        VideoCodec codec);
    static int keyFrameDistance(double intervalSeconds, uint32_t fpsNum, uint32_t fpsDen);

    static constexpr size_t kMaxQueuedFrames = 5;

    // For tests: the numbers of pre-processors and audio handlers, and of waiting frames.
    size_t preProcessorCount();
    size_t audioHandlerCount();
    size_t queuedFrames();

protected:
    void run() override;
    virtual std::shared_ptr<CapturePipeline> createPipeline(const std::string& name, bool watchBus, bool useBin) = 0;
    virtual std::unique_ptr<PreProcessor> createPreProcessor(Scaling scaling, uint32_t srcWidth, uint32_t srcHeight,
                                                             uint32_t fpsNum, uint32_t fpsDen) = 0;
    void preprocess(const svg::RawFrame* frame);
    // Subclasses whose constructor fails call this before the exception leaves.
    void stopThread();

    SVGDisplay* display;
    std::deque<std::unique_ptr<svg::RawFrame>> frames;
    std::mutex audioMutex;
    std::map<svg::AudioFormat, AudioFormatHandler, AudioFormatLess> audioHandlers;
    std::mutex preProcessorMutex;
    std::map<Scaling, std::unique_ptr<PreProcessor>> preProcessors;
};

} // namespace webrtc
