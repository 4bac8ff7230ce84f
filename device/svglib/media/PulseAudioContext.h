// svg::PulseAudioContext: the player's audio output, the software mixer carried to a PulseAudio
// server. A thread of its own ("PulseAudio") runs its own main loop: it connects (again every
// 10 s while refused, at once after a loss), makes one float32 playback stream "audio" with a
// 250 ms target and a 1/30 s prebuffer, and mixes on its own clock: every 10 ms it mixes the
// voices up to the requested delay ahead (silence without voices, so the stream never runs dry
// and stays on time; the stream holds at least kMinLead of its own, whatever the sink's own
// latency), and at once when a voice comes, feeds the stream from that queue without a second
// copy and tracks the server's timing so the mixer knows when a sample written now is heard. The renderer's frames
// only feed the voices, which decode kFeedAhead and more beyond their frame, so a slow frame
// does not starve the stream. While the thread is down the renderer's playOut mixes as the software mixer
// does (so that a write fails and the mixer recovers the device). The renderer's thread calls
// setMaxMixingDelay; the display's thread makes and destroys it. One lock (the thread's) guards
// handles, queue, delays and snapshots; it is taken before the mixer's format lock; the mix
// lock (one mixer at a time) before both.
//
// With an output id "card/profile/port" it picks that output before it plays: the card by name,
// its profile, the card's first sink, the port on it and the configured volume, as a chain of
// server requests (each reply sends the next), and follows the server's card and sink events so
// that unplugging and replugging moves the stream back to that output. With automatic channels
// (mask 0) the mix takes the layout of the sink found. All of it runs on the output thread.
#pragma once

#include "device/svglib/media/SoftwareAudio.h"
#include "utils/QOVThread.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

struct pa_context;
struct pa_mainloop_api;
namespace soundserver {
class SoundServer;
struct CardInfo;
struct SinkInfo;
} // namespace soundserver

namespace svg {

class PulseAudioContext : public SoftwareAudioContext, public QOVThread {
public:
    // channelMask 0: automatic channels. outputId "card/profile/port" (empty: the default sink);
    // volume 1.0 is full. Opens the device (starts the thread) at once.
    PulseAudioContext(uint64_t channelMask, const std::string& name, const std::string& outputId, double volume);
    ~PulseAudioContext() override;

    // Mixing runs on the output thread; here only while that thread is down.
    void playOut(ticks frameTime, ticks frameDuration) override;
    ticks feedAhead() const override { return ticks(kFeedAhead); }
    void setMaxMixingDelay(ticks delay) override;
    bool openDevice() override;
    void closeDevice() override;
    ticks getRealTimeDelay() override;
    // Queues the block from frame `skip` on; false only once the output thread has ended for
    // good (the mixer then recovers, which starts it again).
    bool write(RawAudioBufferPtr block, uint32_t skip) override;
    void wakeup();

    // How long a frame queued now waits before it is heard, from the last timing report (all in
    // nanoseconds): what is written and not yet played, then the sink's own latency. A stream
    // that had played all it got when the report was made (its read index at its write index)
    // stands until more comes, and plays that from its arrival; one that runs dry after the
    // report has nothing left to play.
    static int64_t estimateDelay(int64_t writtenNs, int64_t reportWrittenNs, int64_t reportReadNs, int64_t sinkNs,
                                 int64_t transportNs, int64_t ageNs);
    // Of that, what the stream itself holds: written and not yet read by the sink.
    static int64_t estimateBuffered(int64_t writtenNs, int64_t reportWrittenNs, int64_t reportReadNs,
                                    int64_t transportNs, int64_t ageNs);
    // The mix-format mask of a server channel map given as positions (pa_channel_position_t).
    static uint64_t channelsMapToMask(uint32_t channels, const int* positions);

    // Audio decoded beyond the frame for this output (ns); a file's sound is fed further still.
    static constexpr int64_t kFeedAhead = 400000000;
    // The stream is kept mixed this far ahead of now: the requested delay within these (ns);
    // and it never holds less than kMinLead of its own, whatever the sink holds.
    static constexpr int64_t kMinLead = 40000000, kMaxLead = 250000000;
    // The output thread mixes at least this often (ns), and at least this much when a voice came.
    static constexpr int64_t kFeedPeriod = 10000000, kMinFeed = 1000000;
    // Beyond these the stream is set right, a preroll when early, a skip when late: at once
    // while nothing sounds, after a while when it stays off while a sound plays (ns).
    static constexpr int64_t kQuietWindow = 2000000, kFeedWindow = 10000000;
    // A voice that starts in audio already written is added to it (rewritten on the server) from
    // this long after the sink's own latency on; what plays sooner stays as it is (ns).
    static constexpr int64_t kRewriteMargin = 8000000;

    const std::string& card() const { return m_strCard; }
    const std::string& profile() const { return m_strProfile; }
    const std::string& port() const { return m_strPort; }
    // The server positions of the mix layout (tests).
    std::vector<int> channelPositions() const;
    // The raw sink volume (0x10000 = full) for a volume factor: full from 1.0 up, 0 from 0 down.
    static uint32_t sinkVolume(double volume);

    // How the output thread sends its selection requests for a new context: the server itself
    // unless a test answers some of them (set it before constructing, reset it after).
    using SoundServerFactory =
        std::function<std::unique_ptr<soundserver::SoundServer>(pa_context*, pa_mainloop_api*)>;
    static SoundServerFactory ms_pfnSoundServer;

    struct Pulse; // the server handles and records (PulseAudioContext.cpp)

protected:
    void run() override;
    void voiceQueued() override;

private:
    struct PlayBuf {
        uint32_t frames = 0;
        float* data = nullptr; // owned until handed to the server
        uint32_t consumed = 0;
    };

    // The delay's parts from the last timing report (the thread's lock held); false before it.
    struct DelayParts {
        int64_t buffered = 0, sink = 0, age = 0; // ns
        uint64_t queuedFrames = 0, frameBytes = 4;
    };
    bool delayPartsLocked(int64_t now, DelayParts& parts) const;
    void setChannelMap();
    // The output selection and hot-plug (output thread, inside main-loop iterations).
    void connectToOutput();
    void onCardInfo(const soundserver::CardInfo* info, bool eol);
    void onSetProfile(bool success);
    void onSinkInfo(const soundserver::SinkInfo* info, bool eol);
    void onSetPort(bool success);
    void onSetVolume(bool success);
    void onHotPlug(uint32_t type, uint32_t index);
    // The selection stopped (busy off): restarts it when an event asked meanwhile, else warns.
    bool stopSelection();
    void reselectOutput();
    void joinOutput();
    bool playsOnSelectedSink() const;
    void createStream();
    // Mixes up to the lead ahead of now (output thread, the thread's lock not held).
    void feed();
    // Adds a late-starting voice's part to what was queued and written (the thread's lock held).
    void addLateStartLocked(const RawAudioBuffer& part);
    void streamDisconnected();
    void streamDisconnectedLocked();
    void clearQueueLocked();

    friend struct PulseCallbacks;

    std::string m_strName;
    std::string m_strCard, m_strProfile, m_strPort;
    double m_dVolume;
    // Output selection, touched only on the output thread.
    uint32_t m_uCardIndex = 0xFFFFFFFFu;
    bool m_bBusy = false, m_bReselectPending = false, m_bSinkFound = false;
    uint32_t m_uSinkIndex = 0xFFFFFFFFu, m_uSinkChannels = 0; // of the sink found
    bool m_bAutomaticChannels;
    std::string m_strSinkName;
    uint64_t m_uRequestedDelay = 250000000; // ns
    uint64_t m_uAppliedDelay = 0;
    int64_t m_iLastDelayLog = 0;
    int64_t m_iLastDelay = 0;
    bool m_bDelayLogged = false;
    std::list<PlayBuf> m_lQueue;
    // The last frames queued for the stream (interleaved, at most 300 ms) and the mix time of
    // their end (none: not known, after a preroll or a skip), for late starts.
    std::vector<float> m_vHistory;
    int64_t m_iHistoryEnd = INT64_MIN;
    uint64_t m_uBytesSinceSnapshot = 0;
    std::unique_ptr<Pulse> m_p;
    std::mutex m_mixMutex;                   // one mixer at a time: the output thread, or playOut
    std::atomic<bool> m_bFreshStream{false}; // a stream became ready: the next mix prerolls
    std::atomic<bool> m_bVoiceQueued{false}; // a voice's first blocks wait: the next feed mixes
};

} // namespace svg
