// svg::PulseAudioContext: the player's audio output, the software mixer carried to a PulseAudio
// server. A thread of its own ("PulseAudio") runs its own main loop: it connects (again every
// 10 s while refused, at once after a loss), makes one float32 playback stream "audio" with a
// 250 ms target and a 1/30 s prebuffer, feeds it from a queue of mixed blocks without a second
// copy and tracks the server's timing so the mixer knows when a sample written now is heard.
// The renderer's thread calls write, getRealTimeDelay and setMaxMixingDelay; the display's
// thread makes and destroys it. One lock (the thread's) guards handles, queue, delays and
// snapshots; it is taken before the mixer's format lock.
#pragma once

#include "device/svglib/media/SoftwareAudio.h"
#include "utils/QOVThread.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace svg {

class PulseAudioContext : public SoftwareAudioContext, public QOVThread {
public:
    // channelMask 0: automatic channels. outputId "card/profile/port" (empty: the default sink);
    // volume 1.0 is full. Opens the device (starts the thread) at once.
    PulseAudioContext(uint64_t channelMask, const std::string& name, const std::string& outputId, double volume);
    ~PulseAudioContext() override;

    void setMaxMixingDelay(ticks delay) override;
    bool openDevice() override;
    void closeDevice() override;
    ticks getRealTimeDelay() override;
    // Queues the block from frame `skip` on; false only once the output thread has ended for
    // good (the mixer then recovers, which starts it again).
    bool write(RawAudioBufferPtr block, uint32_t skip) override;
    void wakeup();

    // The mix-format mask of a server channel map given as positions (pa_channel_position_t).
    static uint64_t channelsMapToMask(uint32_t channels, const int* positions);

    const std::string& card() const { return m_strCard; }
    const std::string& profile() const { return m_strProfile; }
    const std::string& port() const { return m_strPort; }
    // The server positions of the mix layout (tests).
    std::vector<int> channelPositions() const;

    struct Pulse; // the server handles and records (PulseAudioContext.cpp)

protected:
    void run() override;

private:
    struct PlayBuf {
        uint32_t frames = 0;
        float* data = nullptr; // owned until handed to the server
        uint32_t consumed = 0;
    };

    void setChannelMap();
    void createStream();
    void streamDisconnected();
    void streamDisconnectedLocked();
    void clearQueueLocked();

    friend struct PulseCallbacks;

    std::string m_strName;
    std::string m_strCard, m_strProfile, m_strPort;
    double m_dVolume;
    bool m_bAutomaticChannels;
    std::string m_strSinkName;
    uint64_t m_uRequestedDelay = 250000000; // ns
    uint64_t m_uAppliedDelay = 0;
    int64_t m_iLastDelayLog = 0;
    int64_t m_iLastDelay = 0;
    bool m_bDelayLogged = false;
    std::list<PlayBuf> m_lQueue;
    uint64_t m_uBytesSinceSnapshot = 0;
    std::unique_ptr<Pulse> m_p;
};

} // namespace svg
