// svg::AudioSink2: the audio sink of a demux source stream (a voice of the audio context and the
// stream's decoder timing model); svg::AudioMedia: the playing object of an audio resource (the
// audio element, SMIL audio references, animations): it opens a demux source, picks one audio
// stream, demultiplexes once per frame up to the frame's time and mixes the voice in with the
// element's volume, learns the natural duration of files and reconnects live streams that fail
// (at most every 30 s). A file's container is opened on a worker (SourceOpening), as a video's.
// One thread, the one that renders the medium; the learnt durations are
// shared by all (locked, bounded).
#pragma once

#include "device/resac/ContentType.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/RawAudioBuffer.h"
#include "device/svglib/smil/UTCClockValue.h"

#include <cstdint>
#include <memory>
#include <string>

class ResAc;

namespace svg {

class AudioContext;
class AudioStreamInfo;
class SourceOpening;
class AudioVoice;

class AudioSink2 : public MMSource2::Sink {
public:
    AudioSink2();
    ~AudioSink2() override;

    void send(const Packet* packet, ticks delay, int32_t flags, int32_t ppm) override;
    const Frame* sendModel(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending) override;
    uint32_t getPipeDepth() const override;

    bool init(const std::shared_ptr<AudioStreamInfo>& info, AudioContext* ctx, Container* container);
    AudioVoice* endSlice() const { return m_pVoice.get(); }
    // The wall-clock end of the frame being rendered: a dumped, restarted or dropped voice is not
    // heard beyond the last one (what its output decoded ahead of it is dropped, or held by a
    // dump), and the level of the frame's mixIn reaches what the mixer holds of it from there
    // on. `timeLine`: the frame's time minus its media time, where the sound's samples are put.
    void frameEnds(ticks end, ticks timeLine);
    void dumpSlice();
    void restart();
    void reset();

protected:
    void createCodec(const std::shared_ptr<StreamInfo>& info);

    AudioContext* m_pAudioContext = nullptr; // not owned
    Container* m_pSinkContainer = nullptr;   // not owned; media alerts
    std::shared_ptr<StreamInfo> m_pInfo;     // the description the voice was made for
    std::unique_ptr<AudioVoice> m_pVoice;
    std::unique_ptr<MMSource2::CodecModel> m_pModel;
    ticks m_tFrameEnd = kNoAudioTime;

private:
    void markEnd(ticks slack = ticks(0));
};

class AudioMedia : public MediaPlayer::Media, public AudioSink2 {
public:
    // Resources whose learnt durations are kept at most (least recently used go first).
    static constexpr size_t kMaxLearntDurations = 1024;

    explicit AudioMedia(Container* container);
    ~AudioMedia() override;

    bool restart() override;
    void renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const Matrix& staticCtm, float opacity,
                  const vector<Region>& regions, Container* container, float soundLevel, SoundAlign align) override;
    void renderAt(const ClockValue& time, AudioContext* audio, ticks frameTime, ticks frameDuration,
                  const UTCClockValue& utc, float soundLevel, SoundAlign align) override;
    int64_t getNativeFrameDur() override { return -1; }
    void setMaxDemuxingBufferSize(int64_t size) override;
    void openStep() override;
    bool heldForNextPass() const override { return m_bHeldForNextPass; }

    // `openHere`: the asking thread is not the frame loop's, and the open runs on it, waiting for
    // the bytes; otherwise a file opens on a worker.
    bool open(const std::shared_ptr<ResAc>& resource, const ContentType& type, bool flag, ticks buffering,
              StreamingEngine engine, StreamingTransport transport, StreamingPacketization packetization,
              int32_t program, int32_t audioPID, const std::string& audio, const std::string& syncVar,
              bool openHere = false);
    void close();
    void closeSource();
    bool connect(PaintCtx* ctx, AudioContext* audio);
    int getTopAudioStreamIdx() const;
    void renderAt(const ClockValue& time, PaintCtx* ctx, AudioContext* audio, ticks frameTime, ticks frameDuration,
                  const UTCClockValue& utc, float soundLevel, SoundAlign align, Container* container);

    MMSource2* source() const { return m_pSource.get(); }

    // The learnt duration of a resource (tests and tools); false when none is kept.
    static bool learntDuration(const std::string& uri, ticks& duration);
    static void rememberDuration(const std::string& uri, ticks duration);
    static void forgetLearntDurations();

    // The factory behind svg::Audio::audioMediaFactory.
    static MediaPlayer::Media* make(const AudioMediaRequest& request);

private:
    std::string uriKey() const;
    // The duration a source just opened gives (or the one learnt of it).
    void sourceOpened();
    // Takes the worker's source once the open ended; false while there is none to play.
    bool takeOpened(Container* container);
    // A redirection file's text is here (m_pOpening ended): the stream it names opened (the
    // source factory, on this thread); false when none opens.
    bool followRedirection();

    ticks m_tBuffering{0};
    MMSource2UPtr m_pSource;
    // The open of a file on a worker, until a frame takes its source (closeSource cancels it).
    std::unique_ptr<SourceOpening> m_pOpening;
    bool m_bRedirecting = false; // m_pOpening reads a redirection file's text
    int64_t m_iMaxDemux = -1; // the read-ahead bound given while no source was there; -1: none
    bool m_bOpenHere = false;
    // The open is a new pass's (restart), the pass before lasting m_oPassDuration: where its fetch
    // fails the medium stays, silent, that pass's length, and the next pass asks again
    // (m_bHeldForNextPass) rather than the item ending or waiting for a retry that never comes.
    bool m_bNextPass = false;
    bool m_bHeldForNextPass = false;
    ClockValue m_oPassDuration{ClockValue::Indefinite, ticks(0)};
    std::shared_ptr<ResAc> m_pResAc;
    ContentType m_oType;
    bool m_bNeedsConnect = false;
    int64_t m_iLastReconnect = 0; // UTC ns of the last attempt; 0: none
    StreamingEngine m_iEngine = 0;
    StreamingTransport m_iTransport = 0;
    StreamingPacketization m_iPacketization = 0;
    int32_t m_iProgram = -1;
    int32_t m_iAudioPID = -1;
    std::string m_strAudio;
    std::string m_strSyncVar;
};

} // namespace svg
